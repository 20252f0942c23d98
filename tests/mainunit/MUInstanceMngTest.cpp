// The MainUnit host interface: configuration, single mode and the instance manager with real
// frames and raw services over loopback.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <poll.h>

#include <cstdlib>
#include <deque>
#include <filesystem>

#include "KessVaro/MUInstanceMng.h"
#include "KessVaro/Results.h"
#include "KessVaro/WellKnownIDs.h"
#include "ddi/MUEntry.h"
#include "ddi/ServiceEntry.h"
#include "ddi/TCPConnectorMUInt.h"
#include "ddi/TCPConnectorMainUnit.h"
#include "ddi/messages/GenericResponse.h"
#include "KessTypes/Convert.h"
#include "ddi/messages/LogOnPayloads.h"
#include "objstore/SysAdmin.h"
#include "mainunit/MUFrame.h"
#include "mainunit/MUInstanceMngCore.h"
#include "ddi/messages/SyncPayloads.h"
#include "mainunit/MUInstanceMngFixture.h"
#include "objstore/DataTypes.h"
#include "objstore/ObjHandle.h"
#include "objstore/ObjManager.h"

namespace KessVaroTest {
namespace {

using KessTypes::Binary16;
using KessVaro::MUFrame;
using KessVaro::MUInstanceMng;
using KessVaro::MUInstanceMngCore;

class MUInstanceMngTest : public HostConfFixture {
protected:
    // Puts the program name in front as argv[0], so callers pass only the options, then hands the
    // count and the array to configure.
    std::int32_t configure(MUInstanceMng& mng, const std::string& dir, std::vector<const char*> args = {}) {
        args.insert(args.begin(), "KessVaroMainUnit");
        return mng.configure(KessTypes::Convert::toWString(dir), hostVersion(), static_cast<int>(args.size()),
                             args.data());
    }

    // Reads a string attribute of the frame's own MainUnit object under the store lock.
    std::wstring mainUnitText(MUFrame& frame, std::uint8_t index) {
        KessVaro::ObjManager& store = *frame.getObjMng();
        std::wstring value;
        KessTools::CriticalSection::Lock lock(store.getLock());
        EXPECT_LE(0, store.getAttribUnsave(frame.getOwnMUEntry()->m_pObjHandle, index, value, 0));
        return value;
    }
};

// When the folder is missing, configure creates it and reports a new configuration file on stderr.
// With an empty folder argument, the folder comes from KVA_MU_DATA_DIR, shown with a trailing
// slash. The variable is removed afterwards so it does not reach later tests.
TEST_F(MUInstanceMngTest, ConfigureCreatesAMissingFolderAndDefaultsToTheDataFolderOfTheEnvironment) {
    const std::string dir = m_Dir / "new/cfg";
    {
        MUInstanceMng mng;
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(0, configure(mng, dir));
        EXPECT_EQ("Creating new MainUnit configuration file in '" + dir + "'\n",
                  ::testing::internal::GetCapturedStderr());
        EXPECT_TRUE(std::filesystem::is_directory(dir));
    }
    const std::string env = m_Dir / "env";
    ::setenv("KVA_MU_DATA_DIR", env.c_str(), 1);
    {
        MUInstanceMng mng;
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(0, mng.configure(L"", hostVersion(), 0, nullptr));
        EXPECT_EQ("Creating new MainUnit configuration file in '" + env + "/'\n",
                  ::testing::internal::GetCapturedStderr());
        EXPECT_TRUE(std::filesystem::is_directory(env));
    }
    ::unsetenv("KVA_MU_DATA_DIR");
}

// With no arguments the system ID comes from the written file; -sysid replaces it. Only index 0
// names a system: indexes 1 and -1 give EMPTY.
TEST_F(MUInstanceMngTest, ConfiguredSystemAndItsCommandLineOverride) {
    writeConf();
    const Binary16 other = testId(0x6B, 0x25);
    struct Case {
        std::vector<const char*> args;
        Binary16 expected;
    };
    const std::string otherText = other.toString();
    for (const Case& c : {Case{{}, conf.getSystemID()}, Case{{"-sysid", otherText.c_str()}, other}}) {
        MUInstanceMng mng;
        ::testing::internal::CaptureStdout();
        EXPECT_EQ(0, configure(mng, cfgDir(), c.args));
        EXPECT_EQ("MainUnit configuration file in '" + cfgDir() + "' read\n", ::testing::internal::GetCapturedStdout());
        EXPECT_TRUE(mng.isSingleModeEnabled());
        EXPECT_EQ(c.expected, mng.getSystemID(0));
        EXPECT_EQ(Binary16::EMPTY, mng.getSystemID(1));
        EXPECT_EQ(Binary16::EMPTY, mng.getSystemID(-1));
    }
}

// A second configure with another folder neither creates that folder nor adds a frame. Start
// before init fails with MU_WRONG_STATE, and the MainUnit ID stays EMPTY until init assigns one.
// Attribute 8 then carries the host version's four numbers, stage, and build date and time. A
// second deinit also returns 0, and the assigned MainUnit ID is found in the saved configuration
// file.
TEST_F(MUInstanceMngTest, SingleModeRunsOneFrameFromConfigureToDeinit) {
    writeConf();
    MUInstanceMng mng;
    ::testing::internal::CaptureStdout();
    ASSERT_EQ(0, configure(mng, cfgDir()));
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(0, configure(mng, m_Dir / "elsewhere"));  // a second configure changes nothing
    ASSERT_EQ(1u, mng.getFrames().size());
    EXPECT_FALSE(std::filesystem::exists(m_Dir / "elsewhere"));

    EXPECT_EQ(Binary16::EMPTY, mng.getMainUnitID(0));
    EXPECT_EQ(KessVaro::Result::MU_WRONG_STATE, mng.start());
    ASSERT_EQ(0, mng.init());
    MUFrame& frame = *mng.getFrames()[0];
    const Binary16 mainUnit = mng.getMainUnitID(0);
    EXPECT_NE(Binary16::EMPTY, mainUnit);
    EXPECT_EQ(frame.getConf().MainUnitID, mainUnit);
    EXPECT_EQ(Binary16::EMPTY, mng.getMainUnitID(1));
    EXPECT_EQ(L"3.1.4.1 Beta, Dec 14 2026 16:30:00", mainUnitText(frame, 8));
    EXPECT_EQ(0, mng.start());
    EXPECT_EQ(KessVaro::MU_STARTED, frame.getState());

    EXPECT_EQ(0, mng.deinit());
    EXPECT_TRUE(mng.getFrames().empty());
    EXPECT_EQ(0, mng.deinit());
    EXPECT_EQ(Binary16::EMPTY, mng.getMainUnitID(0));
    KessVaro::MUConf saved;
    ASSERT_TRUE(KessVaro::MUConfSerializer::loadFile(saved, cfgDir(), false));
    EXPECT_EQ(mainUnit, saved.MainUnitID);
}

// --MultipleSystems switches to the instance manager. Configure makes no frame, reports no system,
// and turns the external link off in the process-wide configuration even though the written file
// enables it.
TEST_F(MUInstanceMngTest, MultipleSystemsConfigureMakesNoFrameAndSwitchesTheExternalLinkOff) {
    conf.ExternalCommunication.Enabled = true;
    writeConf();
    MUInstanceMng mng;
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(0, configure(mng, cfgDir(), {"--MultipleSystems"}));
    ::testing::internal::GetCapturedStdout();
    EXPECT_FALSE(mng.isSingleModeEnabled());
    EXPECT_TRUE(mng.getFrames().empty());
    EXPECT_EQ(Binary16::EMPTY, mng.getSystemID(0));
    EXPECT_FALSE(KessVaro::getProcessMUConf().ExternalCommunication.Enabled);
}

// ------------------------------------------------------------------ instance manager

class InstanceManagerTest : public MUInstanceMngTest {
protected:
    // Every manager in these tests runs with multiple systems. The flag is set here so that
    // startManager writes it into the file.
    void SetUp() override {
        MUInstanceMngTest::SetUp();
        conf.MultipleSystems = true;
    }
    void TearDown() override {
        // The manager, with its frames and links, is destroyed before the base tear-down.
        mng.reset();
        MUInstanceMngTest::TearDown();
    }

    // Writes the configuration, then configures, inits and starts a new manager, discarding
    // configure's stdout. The core is returned for direct access to the manager's own entry and
    // DDI.
    MUInstanceMngCore& startManager() {
        writeConf();
        mng = std::make_unique<MUInstanceMng>();
        ::testing::internal::CaptureStdout();
        EXPECT_EQ(0, configure(*mng, cfgDir()));
        ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(0, mng->init());
        EXPECT_EQ(0, mng->start());
        return *mng->getCore();
    }

    // A system folder as a MainUnit leaves it: its snapshot, and its configuration elsewhere.
    void makeSystemFolder(const Binary16& systemId) {
        // A single-mode frame for the system writes its snapshot into the shared data folder. Its
        // configuration goes to a separate "single" folder, so the system's own folder holds no
        // mu.ini.
        KessVaro::MUConf single = conf;
        single.MultipleSystems = false;
        single.setSystemID(systemId);
        single.setCfgPath((m_Dir / "single").c_str());
        std::filesystem::create_directories(m_Dir / "single");
        MUFrame frame;
        frame.setConf(single);
        ASSERT_EQ(0, frame.init());
        frame.deinit();
    }

    // A raw service on the manager's local link, registered with its ServiceID.
    KessTools::Socket& registeredService(const Binary16& service) {
        // Each raw service gets its own socket in m_Sockets. The socket count also lets logOn give
        // every service a distinct ID.
        m_Sockets.emplace_back();
        KessTools::Socket& s = m_Sockets.back();
        registerService(s, mng->getCore()->getDDI()->getLocalLink()->getListenPort(), service, Binary16::EMPTY);
        return s;
    }
    // A request of that service to the manager.
    KessVaro::RequestMsg serviceRequest(const Binary16& service, std::uint32_t reqId, std::uint32_t waitId) {
        // Sender and requester are the service; receiver and responder are the manager's own
        // MainUnit ID. The answer must echo reqId and waitId.
        const Binary16 manager = mng->getCore()->getMainUnitID();
        KessVaro::RequestMsg request;
        request.setSender(KessVaro::EDDIEndpointType_Service, service);
        request.setReceiver(KessVaro::EDDIEndpointType_MainUnit, manager);
        request.setRequester(KessVaro::EDDIEndpointType_Service, service);
        request.setResponder(KessVaro::EDDIEndpointType_MainUnit, manager);
        request.setReqID(reqId);
        request.setWaitID(waitId);
        return request;
    }

    // The manager's answer to a log-on of a raw service for the system.
    // A user name other than " " logs on as an HMI with that password.
    KessVaro::LogOnResponse logOn(const Binary16& systemId, const std::wstring& user = L" ",
                                  const std::wstring& password = {}) {
        // The second byte of the service ID is the socket count plus one, so each log-on in a test
        // comes from a new service. ServiceCat 1 is used for the " " user; otherwise it is 2 and a
        // password digest is sent. RequestID 41 and WaitID 42 in the payload match the header and
        // are checked on the answer.
        const Binary16 service = testId(0x33, static_cast<unsigned char>(m_Sockets.size() + 1));
        KessTools::Socket& s = registeredService(service);
        KessVaro::RequestMsg request = serviceRequest(service, 41, 42);
        KessVaro::LogOnRequest payload;
        payload.m_Username = user;
        payload.m_SystemID = systemId;
        payload.m_ServiceID = service;
        payload.m_ServiceCat = user == L" " ? 1 : 2;
        if (user != L" ") payload.m_Passwd = KessVaro::buildPasswordDigest(password);
        payload.m_RequestID = 41;
        payload.m_WaitID = 42;
        EXPECT_TRUE(payload.write(request));
        EXPECT_EQ(0, s.send(request.getFrame(), request.getSize()));
        KessVaro::LogOnResponse answer;
        for (;;) {
            // Starting a frame loads a whole store first.
            pollfd pfd{s.getHandle(), POLLIN, 0};
            ::poll(&pfd, 1, 60000);
            // Frames whose message type byte at offset 26 is not a response are skipped. An empty
            // read ends the wait with a failure and an empty answer.
            std::vector<std::uint8_t> frame = readFrameSkippingHeartbeats(s);
            if (frame.empty()) {
                ADD_FAILURE() << "no answer to the log-on";
                return answer;
            }
            if (frame[26] != KessVaro::EDDIMsgType_Response) continue;
            KessVaro::ResponseMsg response(frame.data(), static_cast<std::uint32_t>(frame.size()));
            EXPECT_EQ(KessVaro::ECustomMsgDataType_LogOnResponse, response.getDataType());
            EXPECT_EQ(41u, response.getReqID());
            EXPECT_EQ(42u, response.getWaitID());
            EXPECT_EQ(service, response.getRequesterID());
            EXPECT_TRUE(answer.read(response));
            return answer;
        }
    }

    std::unique_ptr<MUInstanceMng> mng;
};

// A SyncRequest from a MainUnit is refused with SYNC_NOT_FROM_SERVICE, and onDDIMsg itself returns
// that code. The answer goes to the request's socket, client, and is read at the accepted peer. It
// is a GenericResponse sent by the manager back to the remote, carrying the same request and wait
// IDs.
TEST_F(InstanceManagerTest, SyncRequestOfAMainUnitGetsTheCommonResponse) {
    MUInstanceMngCore& core = startManager();
    EXPECT_TRUE(mng->getFrames().empty());
    // listener, client and peer form a connected loopback pair, so the answer can be read without
    // a DDI link.
    KessTools::Socket listener, client, peer;
    listener.init(KessTools::Socket::EType_TCP);
    listener.bind(KessTools::Socket::LOCALHOST, 0);
    listener.listen(1);
    client.init(KessTools::Socket::EType_TCP);
    ASSERT_EQ(0, client.connect(KessTools::Socket::LOCALHOST, listener.getLocalPort()));
    ASSERT_EQ(0, listener.accept(peer));

    const Binary16 remote = testId(0x77, 0x01);
    KessVaro::RequestMsg request;
    request.setDataType(KessVaro::ECustomMsgDataType_SyncRequest);
    request.setSender(KessVaro::EDDIEndpointType_MainUnit, remote);
    request.setRequester(KessVaro::EDDIEndpointType_MainUnit, remote);
    request.setResponder(KessVaro::EDDIEndpointType_MainUnit, core.getMainUnitID());
    request.setReqID(7001);
    request.setWaitID(7002);
    request.setSocket(&client);
    EXPECT_EQ(KessVaro::Result::SYNC_NOT_FROM_SERVICE, mng->onDDIMsg(&request));

    std::vector<std::uint8_t> frame = readFrame(peer);
    ASSERT_FALSE(frame.empty());
    KessVaro::ResponseMsg response(frame.data(), static_cast<std::uint32_t>(frame.size()));
    EXPECT_EQ(KessVaro::EDDIEndpointType_MainUnit, response.getSenderType());
    EXPECT_EQ(core.getMainUnitID(), response.getSenderID());
    EXPECT_EQ(remote, response.getReceiverID());
    EXPECT_EQ(remote, response.getRequesterID());
    EXPECT_EQ(7001u, response.getReqID());
    EXPECT_EQ(7002u, response.getWaitID());
    KessVaro::GenericResponse payload;
    ASSERT_TRUE(payload.read(response));
    EXPECT_EQ(256, payload.m_ResponseType);
    EXPECT_EQ(static_cast<std::int32_t>(0xFFF02C55), payload.m_ErrorCode);
    for (KessTools::Socket* s : {&listener, &client, &peer}) s->close();
}

// No folder exists for this system, so the log-on is answered with an error code. The system ID is
// echoed back, and no frame appears.
TEST_F(InstanceManagerTest, LogOnWithoutAReadableSystemStartsNothing) {
    startManager();
    const KessVaro::LogOnResponse answer = logOn(testId(0x44, 0x01));
    EXPECT_EQ(static_cast<std::int32_t>(0xFFF06FCC), answer.m_ErrorCode);
    EXPECT_EQ(testId(0x44, 0x01), answer.m_SystemID);
    EXPECT_TRUE(mng->getFrames().empty());
    EXPECT_EQ(Binary16::EMPTY, mng->getSystemID(0));
}

// The log-on starts one frame for the system and writes its mu.ini, with the web server on and
// logging off. The frame runs with port 0 in all three link settings. Attribute 9 of its own
// MainUnit object publishes the port the local link actually listens on. A second log-on is
// answered by the running frame without adding a second one.
TEST_F(InstanceManagerTest, LogOnStartsOneFrameForTheSystemAndWritesItsConfiguration) {
    const Binary16 system = testId(0x45, 0x02);
    makeSystemFolder(system);
    const std::string systemDir = dataDir() + "/System_" + system.toString();
    ASSERT_FALSE(std::filesystem::exists(systemDir + "/mu.ini"));
    startManager();

    EXPECT_EQ(0, logOn(system).m_ErrorCode);
    ASSERT_EQ(1u, mng->getFrames().size());
    EXPECT_EQ(system, mng->getSystemID(0));
    EXPECT_NE(Binary16::EMPTY, mng->getMainUnitID(0));
    KessVaro::MUConf written;
    ASSERT_TRUE(KessVaro::MUConfSerializer::loadFile(written, systemDir, false));
    EXPECT_TRUE(written.WebServer.Enabled);
    EXPECT_FALSE(written.Logging.Enabled);
    EXPECT_EQ(system, written.getSystemID());

    MUFrame& frame = *mng->getFrames()[0];
    EXPECT_EQ(KessVaro::MU_STARTED, frame.getState());
    EXPECT_EQ(0, frame.getConf().InternalCommunication.Port);
    EXPECT_EQ(L"127.0.0.1:0", frame.getConf().WebServer.Listen);
    EXPECT_EQ(L"0.0.0.0:0", frame.getConf().ExternalCommunication.Listen);
    std::uint16_t port = 0;
    {
        KessVaro::ObjManager& store = *frame.getObjMng();
        KessTools::CriticalSection::Lock lock(store.getLock());
        EXPECT_EQ(0, store.getAttrib<KessVaro::DT::UInt16>(frame.getOwnMUEntry()->m_pObjHandle, 9, &port, 0));
    }
    EXPECT_NE(0, port);
    EXPECT_EQ(frame.getDDI()->getLocalLink()->getListenPort(), port);

    // The running frame answers a second log-on; no second frame.
    EXPECT_EQ(0, logOn(system).m_ErrorCode);
    EXPECT_EQ(1u, mng->getFrames().size());
    mng->deinit();
    EXPECT_TRUE(mng->getFrames().empty());
}

// A system whose "mu.ini" is no regular file is not started with a new configuration in its place:
// the log-on is refused and the file is left as it is.
TEST_F(InstanceManagerTest, LogOnToASystemWhoseConfigurationIsNoRegularFileStartsNothing) {
    const Binary16 system = testId(0x45, 0x03);
    makeSystemFolder(system);
    const std::string ini = dataDir() + "/System_" + system.toString() + "/mu.ini";
    // A FIFO takes the place of the configuration file. symlink_status inspects the path itself,
    // showing that it is still a FIFO after the refused log-on.
    ASSERT_EQ(0, ::mkfifo(ini.c_str(), 0600));
    startManager();
    EXPECT_EQ(static_cast<std::int32_t>(0xFFF06FAE), logOn(system).m_ErrorCode);
    EXPECT_TRUE(mng->getFrames().empty());
    EXPECT_EQ(std::filesystem::file_type::fifo, std::filesystem::symlink_status(ini).type());
}

// The system's frame checks the user of every log-on the manager answers.
TEST_F(InstanceManagerTest, LogOnCountsOnlyForAUserTheSystemKnows) {
    // The answers come from the system's frame, which the first log-on starts. An unknown user,
    // SysAdmin with its access code, SysAdmin with a wrong password, and the anonymous " " user
    // each get their expected code. All four run against the one frame.
    const Binary16 system = testId(0x46, 0x02);
    makeSystemFolder(system);
    startManager();
    const struct {
        std::wstring user, password;
        std::int32_t code;
    } cases[] = {
        // A wrong password makes the user name wait before its next check: the right one comes first.
        {L"nobody", L"pw", static_cast<std::int32_t>(0xFFF02B63)},
        {L"SysAdmin", KessVaro::getSysAdminAccessCode(), 0},
        {L"SysAdmin", L"wrong", static_cast<std::int32_t>(0xFFF02B64)},
        {L" ", L"", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.code, logOn(system, c.user, c.password).m_ErrorCode) << KessTypes::Convert::toAString(c.user);
    }
    EXPECT_EQ(1u, mng->getFrames().size());
}

// The service is marked connected, authenticated and synchronised by hand. A Connected message,
// and a Disconnected message for another ID, leave it untouched. Only a Disconnected message with
// its own ID clears the three flags and sets the disconnection time. No log folder may appear
// under the data folder's enterprise path.
TEST_F(InstanceManagerTest, DisconnectedServiceIsMarkedInTheOwnEntryAndNoLogFolderAppears) {
    MUInstanceMngCore& core = startManager();
    KessVaro::MUEntry& own = *core.getOwnEntry();
    const Binary16 id = testId(0x51, 0x01);
    KessVaro::ServiceEntry* service = own.addService(id);
    ASSERT_NE(nullptr, service);
    service->m_bConnected = true;
    service->m_bAuthenticated = true;
    service->m_bSynchronized = true;
    service->m_nTimeDisconnected = 0;

    auto send = [&](std::uint8_t state, const Binary16& serviceId) {
        KessVaro::ServiceMsg msg;
        msg.setConnState(state);
        msg.setServiceID(serviceId);
        mng->onDDIMsg(&msg);
    };
    send(KessVaro::EServiceConnState_Connected, id);
    send(KessVaro::EServiceConnState_Disconnected, testId(0x52, 0x01));
    EXPECT_TRUE(service->m_bConnected);
    EXPECT_TRUE(service->m_bAuthenticated);
    EXPECT_EQ(0u, service->m_nTimeDisconnected.load());

    send(KessVaro::EServiceConnState_Disconnected, id);
    EXPECT_FALSE(service->m_bConnected);
    EXPECT_FALSE(service->m_bAuthenticated);
    EXPECT_FALSE(service->m_bSynchronized);
    EXPECT_NE(0u, service->m_nTimeDisconnected.load());
    own.releaseService(service);
    EXPECT_FALSE(std::filesystem::exists(dataDir() + "/enterprise/log"));
}

// A service synchronising with the instance manager when it goes: the synchronisation sends through the
// manager's link and holds the service's entry there, so it ends before the link does.
TEST_F(InstanceManagerTest, DeinitAfterASynchronisationWithAServiceEndsItBeforeTheLink) {
    // The service asks for system objects and waits for a SyncResponse, skipping other frames by
    // their type byte. The deinit that follows has to end that synchronisation, which sends
    // through the manager's link, before the link itself goes.
    startManager();
    const Binary16 service = testId(0x33, 0x09);
    KessTools::Socket& s = registeredService(service);
    KessVaro::RequestMsg request = serviceRequest(service, 51, 52);
    ASSERT_TRUE(KessVaro::SyncRequest(51, 52, KessVaro::ESyncData_SystemObjects).write(request));
    ASSERT_EQ(0, s.send(request.getFrame(), request.getSize()));
    for (;;) {
        std::vector<std::uint8_t> frame = readFrameSkippingHeartbeats(s);
        ASSERT_FALSE(frame.empty()) << "no answer to the synchronisation request";
        if (frame[26] != KessVaro::EDDIMsgType_Response) continue;
        KessVaro::ResponseMsg response(frame.data(), static_cast<std::uint32_t>(frame.size()));
        ASSERT_EQ(KessVaro::ECustomMsgDataType_SyncResponse, response.getDataType());
        break;
    }
    mng->deinit();
}

}  // namespace
}  // namespace KessVaroTest
