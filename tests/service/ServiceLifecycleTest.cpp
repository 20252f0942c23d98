/*
 * Drives the service framework through its fixture from construction to deinitialise: refused
 * initialise calls, a background start that makes its folder, settings file, configuration store
 * and Service object, settings files with a bad value or an unknown key, an unknown event type,
 * state changes and their publication, the HMI start, and configuration copied into and back out
 * of a Service object. Each test builds its own ServiceFixture and gives it a configuration before
 * initialise, directly or through initBackground. Results are read back through the framework's
 * store and own entry, and log lines or stderr are captured around the calls to check the exact
 * text written.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "KessVaro/Version.h"
#include "ServiceFixture.h"
#include "ddi/TCPConnectorService.h"
#include "objstore/DataTypes.h"
#include "objstore/ObjManager.h"
#include "KessTools/KMTime.h"
#include "KessVaro/WellKnownIDs.h"
#include "service/ServiceConf.h"
#include "support/LogCapture.h"
#include "support/TempFolder.h"

namespace {

using namespace KessVaro;
using namespace KessVaroTest;
using KessTypes::Binary16;
namespace fs = std::filesystem;

// fs::is_empty throws a filesystem_error when the path is missing, so this only fits a folder that
// already exists.
bool emptyFolder(const std::string& path) { return fs::is_empty(path); }

// The folder of the fixture's background service, with "sv.ini" of that text written into it.
std::string withSettingsFile(ServiceFixture& f, const Binary16& sys, const Binary16& sid, const std::string& text) {
    const std::string dir = f.serviceDir(sys, sid);
    // create_directories makes the whole chain and does nothing if it exists, so the file can be
    // placed before initialise has made the folder itself.
    fs::create_directories(dir);
    TempFolder::write(dir + "/sv.ini", text);
    return dir;
}

TEST(ServiceInitialise, RefusalsComeBeforeAnyFolderIsTouched) {
    ServiceFixture f;
    f.m_pApi->setConfig(f.m_Config);
    ObjList* own = nullptr;
    // Each refusal uses a different overload or leaves a different argument empty, and each is
    // checked against its own code.
    EXPECT_EQ(static_cast<std::int32_t>(0xFFF02BA9), f.m_pApi->initialise(own, Binary16(), L"svc", Binary16()));
    EXPECT_EQ(static_cast<std::int32_t>(0xFFF02BAC), f.m_pApi->initialise(own, f.m_Data.path(), L"svc", Binary16()));
    EXPECT_EQ(static_cast<std::int32_t>(0xFFF02B61), f.m_pApi->initialise(own, std::wstring(), 1));
    EXPECT_EQ(static_cast<std::int32_t>(0xFFF02BB0), f.m_pApi->initialise(own, testId(7), L""));
    // None of the four refused calls may leave a file or folder behind, fill the list or move the
    // state off NONE.
    EXPECT_TRUE(emptyFolder(f.m_Data.path()));
    EXPECT_EQ(own, nullptr);
    EXPECT_EQ(f.fw().getServiceState(), EServiceState_NONE);
}

TEST(ServiceInitialise, BackgroundServiceGetsItsFolderFilesAndServiceObject) {
    ServiceFixture f;
    // No MainUnit answers: the state stays where initialise leaves it.
    f.m_MU.stop();
    // Captures from INFO upward so the start banner lines are among the captured ones.
    LogCapture log(KessTools::ELogLevel_INFO);
    const Binary16 sys = testId(7), sid = testId(42);
    ASSERT_EQ(0, f.initBackground(sys, sid));
    EXPECT_EQ(f.fw().getServiceState(), EServiceState_INITIALISED);
    EXPECT_EQ(f.fw().getMode(), 2);
    const std::string dir = f.serviceDir(sys, sid);
    EXPECT_TRUE(fs::exists(dir + "/sv.ini"));
    EXPECT_TRUE(fs::exists(dir + "/service-conf.osd"));

    ObjManager* store = f.fw().store();
    ObjHandle* own = f.fw().ownEntry()->m_pObjHandle;
    ASSERT_NE(own, nullptr);
    Binary16 serviceId;
    // Attribute 6 of the Service object holds the service ID that was passed to initialise.
    EXPECT_EQ(0, store->getAttrib<DT::ID>(own, 6, &serviceId, 0));
    EXPECT_EQ(serviceId, sid);
    std::wstring name;
    {
        // The Unsave read is done under the store's lock; the scoped Lock is dropped at the
        // closing brace.
        KessTools::CriticalSection::Lock lock(store->getLock());
        EXPECT_EQ(0, store->getAttribUnsave(own, 16, name, 0));
    }
    EXPECT_EQ(name, L"svc");

    // The start banner: dashes, legal notice, versions, dashes (other threads' lines may follow it).
    std::vector<std::string> banner;
    // rfind(prefix, 0) == 0 is a starts-with test, keeping only INFO lines from a ServiceFramework
    // location.
    for (const auto& line : log.lines())
        if (line.level == KessTools::ELogLevel_INFO && line.location.rfind("ServiceFramework", 0) == 0)
            banner.push_back(line.message);
    const auto notice = std::find(banner.begin(), banner.end(), mc_Version.getLegalCopyright());
    ASSERT_NE(notice, banner.end());
    // These two asserts guard the notice[-1] and notice[2] reads below; e.g. banner [dashes,
    // notice, version, dashes] gives notice - begin = 1 and end - notice = 3.
    ASSERT_GE(notice - banner.begin(), 1);
    ASSERT_GE(banner.end() - notice, 3);
    EXPECT_EQ(notice[-1], std::string(45, '-'));
    EXPECT_EQ(notice[1].rfind(" KessVaro version ", 0), 0u);
    EXPECT_EQ(notice[2], std::string(45, '-'));

    // A second initialise is refused.
    ObjList* again = nullptr;
    // The log prints the returned code as a signed decimal: 0xFFF0AA9E is -1004898.
    EXPECT_EQ(static_cast<std::int32_t>(0xFFF0AA9E), f.m_pApi->initialise(again, sys, L"svc", sid));
    EXPECT_TRUE(log.contains(
        "Initialisation of ServiceFramework failed, it is already initialised. Error code: -1004898",
        KessTools::ELogLevel_ERROR));
    EXPECT_EQ(again, nullptr);

    // setConfig after initialise fails, seen through the action.
    f.m_pApi->beginAction(false);
    // Inside an action the failure is both returned and recorded, so getActionResult and the
    // holder give the same code.
    EXPECT_EQ(static_cast<std::int32_t>(0xFFF02B48), f.m_pApi->setConfig(f.m_Config));
    KessTypes::KVAError::Holder holder;
    EXPECT_EQ(static_cast<std::int32_t>(0xFFF02B48), f.m_pApi->getActionResult(holder));
    EXPECT_EQ(holder.getCode(), static_cast<std::int32_t>(0xFFF02B48));

    // The own list is released before deinitialise, which then takes the state back to NONE.
    f.m_pApi->releaseObjList(f.m_pOwn);
    EXPECT_EQ(0, f.m_pApi->deinitialise());
    EXPECT_EQ(f.fw().getServiceState(), EServiceState_NONE);
    // Initialising again reads the same private store and finds the Service object again.
    ASSERT_EQ(0, f.initBackground(sys, sid));
    // The new own list again has one entry, the Service object found in the store.
    EXPECT_EQ(f.m_pOwn->size(), 1u);
}

// A value of "sv.ini" set wrong ends initialise with its own code and one line naming it; nothing is
// made and the file keeps what its user wrote. Mended, the service starts.
TEST(ServiceInitialise, AValueOfItsSettingsFileSetWrongRefusesTheStart) {
    ServiceFixture f;
    f.m_MU.stop();
    const Binary16 sys = testId(7), sid = testId(42);
    // 70000 lies above 65535, the highest port the message names.
    const std::string written = "[InternalCommunication]\nPort=70000\n[Logging]\nEnabled=true\n";
    const std::string dir = withSettingsFile(f, sys, sid, written);
    // This failure is written to stderr, read back whole to compare the exact text.
    testing::internal::CaptureStderr();
    EXPECT_EQ(static_cast<std::int32_t>(0xFFF06FAB), f.initBackground(sys, sid));
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ("ServiceFramework Error: reading service configuration file failed, '" + dir +
                  "/sv.ini' [InternalCommunication] Port=70000: allowed is a port from 0 to 65535 (0: the system "
                  "chooses one). Error code: -1019989\n",
              said);
    EXPECT_EQ(f.fw().getServiceState(), EServiceState_NONE);
    EXPECT_EQ(f.m_pOwn, nullptr);
    EXPECT_EQ(written, TempFolder::read(dir + "/sv.ini"));
    std::vector<std::string> made;
    // Only files count: the settings file must be the sole one, so no service-conf.osd or other
    // file was made.
    for (const auto& entry : fs::recursive_directory_iterator(f.m_Data.path()))
        if (!entry.is_directory()) made.push_back(entry.path().string());
    EXPECT_EQ(std::vector<std::string>{dir + "/sv.ini"}, made);

    // Rewrites the file with the fixture's own port, a value in range, and the same fixture then
    // starts.
    TempFolder::write(dir + "/sv.ini", "[InternalCommunication]\nPort=" + std::to_string(f.m_Config.m_IntComm.Port) + "\n");
    EXPECT_EQ(0, f.initBackground(sys, sid));
}

// A key of "sv.ini" the service does not know is named in one WARN line, also in the log file the
// file asks for (the logger runs only once the file is read), and the start goes on; the file the
// service saves leaves the key out.
TEST(ServiceInitialise, AnUnknownKeyOfItsSettingsFileIsNamedAndTheStartGoesOn) {
    ServiceFixture f;
    f.m_MU.stop();
    const Binary16 sys = testId(7), sid = testId(42);
    const std::string dir =
        withSettingsFile(f, sys, sid, "[Logging]\nEnabled=true\nLogOutChannels=2\nLevel=30\nLevelFile=30\nLevle=10\n");
    LogCapture log;
    ASSERT_EQ(0, f.initBackground(sys, sid));
    const std::string line = "unknown key in service configuration file, '" + dir +
                             "/sv.ini' [Logging] Levle: not read, and left out when the service saves the file";
    // Exactly one WARN line names the key.
    EXPECT_EQ(1u, log.count(line, KessTools::ELogLevel_WARN));
    // The logger's file path is read after initialise, once the settings file has switched file
    // logging on.
    const std::string logFile = KessTools::Logger::getInstance().getFilePath();
    EXPECT_NE(std::string::npos, TempFolder::read(logFile).find(" WARN ServiceConf(")) << logFile;
    EXPECT_NE(std::string::npos, TempFolder::read(logFile).find(line)) << logFile;
    // The file as saved by the service no longer holds the unknown key.
    EXPECT_EQ(std::string::npos, TempFolder::read(dir + "/sv.ini").find("Levle"));
    f.m_pApi->releaseObjList(f.m_pOwn);
    EXPECT_EQ(0, f.m_pApi->deinitialise());
    // Still one line after deinitialise, so tearing down does not name the key again.
    EXPECT_EQ(1u, log.count(line, KessTools::ELogLevel_WARN));
}

TEST(ServiceInitialise, UnknownEventTypeFailsAndLeavesTheFrameworkAsConstructed) {
    ServiceFixture f;
    // Event type 3 is refused; 1, set further down, is accepted.
    f.m_Config.m_EvtType = 3;
    EXPECT_EQ(static_cast<std::int32_t>(0xFFF02BA7), f.initBackground(testId(7), testId(42)));
    EXPECT_EQ(f.fw().getServiceState(), EServiceState_NONE);
    // A failed initialise leaves no store, connector or event handler behind.
    EXPECT_EQ(f.fw().store(), nullptr);
    EXPECT_EQ(f.fw().connector(), nullptr);
    EXPECT_EQ(f.fw().eventHandler(), nullptr);
    EXPECT_EQ(f.m_pOwn, nullptr);  // the list of the failed initialise went with it
    f.m_Config.m_EvtType = 1;
    // The same fixture initialises once the event type is valid, so the failed attempt left
    // nothing in the way.
    EXPECT_EQ(0, f.initBackground(testId(7), testId(42)));
}

TEST(ServiceState, ChangesAreWrittenAndConnectedIsPublished) {
    ServiceFixture f;
    LogCapture log(KessTools::ELogLevel_INFO);
    f.fw().sessions().setServiceState(EServiceState_INITIALISED);  // from 0: nothing else happens
    EXPECT_FALSE(log.contains("State of Service set from"));
    // Back to NONE so initBackground starts from the constructed state.
    f.fw().sessions().setServiceState(EServiceState_NONE);

    const Binary16 sys = testId(7), sid = testId(42);
    ASSERT_EQ(0, f.initBackground(sys, sid));
    // Wait until the MainUnit end has accepted the service and the service has asked for its system objects.
    ASSERT_TRUE(eventually([&] {
        return f.fw().connector()->localMU().m_MainUnitID == testId(1) && f.m_MUOwner.count("request") == 1;
    }));

    ObjManager* store = f.fw().store();
    ObjHandle* own = f.fw().ownEntry()->m_pObjHandle;
    auto state = [&] {
        unsigned char v = 0;
        // Attribute 10 of the Service object holds the state as a byte: MAINUNITAVAILABLE reads as
        // 4, CONNECTED as 6.
        store->getAttrib<DT::Byte>(own, 10, &v, 0);
        return v;
    };
    f.fw().sessions().setServiceState(EServiceState_SYNCHRONISING);
    f.fw().sessions().setServiceState(EServiceState_MAINUNITAVAILABLE);
    EXPECT_EQ(state(), 4);
    f.fw().sessions().setServiceState(EServiceState_LOGON);
    // Nothing is published before CONNECTED.
    EXPECT_EQ(f.m_MUOwner.count("publish"), 0u);
    f.fw().sessions().setServiceState(EServiceState_CONNECTED);
    EXPECT_EQ(state(), 6);
    // Waits for the owner to see a call, then for exactly one publish.
    EXPECT_TRUE(f.m_MUOwner.waitFor(1));
    EXPECT_TRUE(eventually([&] { return f.m_MUOwner.count("publish") == 1; }));
    EXPECT_TRUE(log.contains("State of Service set from Logon to Connected", KessTools::ELogLevel_INFO));
}

TEST(ServiceInitialise, HmiGetsALogOnRandomNumberBackgroundServicesNever) {
    ServiceFixture f;
    f.m_pApi->setConfig(f.m_Config);
    // An HMI is initialised with a system ID and a name, without a service ID.
    ASSERT_EQ(0, f.m_pApi->initialise(f.m_pOwn, testId(7), L"panel"));
    // The HMI's folder is HMI_<name>/System_<system ID>, holding service-conf.osd.
    EXPECT_TRUE(fs::exists(f.m_Data.path() + "/HMI_panel/System_" + testId(7).toString() + "/service-conf.osd"));
    ObjManager* store = f.fw().store();
    ObjHandle* own = f.fw().ownEntry()->m_pObjHandle;
    unsigned short random = 0;
    unsigned char category = 0;
    // Attribute 13 holds the log-on random number, attribute 8 the category.
    EXPECT_EQ(0, store->getAttrib<DT::UInt16>(own, 13, &random, 0));
    EXPECT_EQ(0, store->getAttrib<DT::Byte>(own, 8, &category, 0));
    // The random number has four digits, 1000 to 9999.
    EXPECT_GE(random, 1000);
    EXPECT_LE(random, 9999);
    EXPECT_EQ(category, 2);
    Binary16 generated;
    EXPECT_EQ(0, store->getAttrib<DT::ID>(own, 6, &generated, 0));
    EXPECT_FALSE(generated.isEmpty());  // an HMI gets a ServiceID of its own

    ServiceFixture bg;
    ASSERT_EQ(0, bg.initBackground(testId(7), testId(42)));
    // Starting at 1 makes sure the read really wrote 0, rather than leaving the value alone.
    unsigned short none = 1;
    ObjHandle* bgOwn = bg.fw().ownEntry()->m_pObjHandle;
    EXPECT_EQ(0, bg.fw().store()->getAttrib<DT::UInt16>(bgOwn, 13, &none, 0));
    EXPECT_EQ(none, 0);
}

TEST(ServiceObjectSettings, MirrorRoundTripAndFloatTruncation) {
    ServiceFixture f;
    f.m_pApi->setConfig(f.m_Config);
    // Initialised with no arguments; only the store is needed here.
    ASSERT_EQ(0, f.m_pApi->initialise());
    ObjManager* store = f.fw().store();
    ObjHandle* obj = nullptr;
    // A bare object of type 1010000 with ID 3 stands as the Service object for the write and read.
    ASSERT_EQ(0, store->newObj(obj, 1010000, testId(3), KessTools::KMTime::getCurrentTime(), SERVICEAPI_ID));
    ConfigData out;
    out.m_ServiceName = L"mirror";
    out.setSystemID(testId(9));
    out.m_History.HistSwapTime = 120000;
    out.m_Logging.FileSwapSize = 4096;
    out.m_History.FilterIDs.addID(testId(5));
    // The lock is entered by hand and held across every write and read below, and left before the
    // handle is freed.
    store->getLock().enter();
    EXPECT_EQ(0, writeConfigToServiceObj(out, reinterpret_cast<ObjList::Handle>(obj), *store));
    ConfigData back;
    EXPECT_EQ(0, readConfigFromServiceObj(back, reinterpret_cast<ObjList::Handle>(obj), *store));
    EXPECT_EQ(back.m_ServiceName, L"mirror");
    EXPECT_EQ(back.getSystemID(), testId(9));
    EXPECT_EQ(back.m_History.HistSwapTime, 120000u);
    EXPECT_EQ(back.m_Logging.FileSwapSize, 4096u);
    EXPECT_EQ(back.m_History.FilterIDs.getCount(), 1);
    const float seconds = 59.9f;
    // Writes attribute 25 directly as 59.9 seconds to see how a fraction is read.
    store->setAttribUnsave<DT::Float>(obj, false, 1, SERVICEAPI_ID, 25, &seconds, 1, false);
    EXPECT_EQ(0, readConfigFromServiceObj(back, reinterpret_cast<ObjList::Handle>(obj), *store));
    // 59.9 s is cut to 59 whole seconds and read as 59 × 1000 = 59000 ms, matching the 120000
    // round trip above.
    EXPECT_EQ(back.m_History.HistSwapTime, 59000u);
    store->getLock().leave();
    freeObjHandle(store, obj);
}

}  // namespace
