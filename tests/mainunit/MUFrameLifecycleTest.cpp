// Start-up and shut-down of a frame: the objects init creates, state errors, configuration.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "KessVaro/Results.h"
#include "KessVaro/WellKnownIDs.h"
#include "files/BinFileMng.h"
#include "mainunit/FrameFixture.h"
#include "mainunit/MUConfSerializer.h"
#include "KessTypes/Convert.h"
#include "objstore/SysAdmin.h"
#include "support/LogCapture.h"

using namespace KessVaro;
using namespace KessVaroTest;
using KessTypes::Binary16;

namespace {

class MUFrameLifecycle : public FrameFixture {};

TEST_F(MUFrameLifecycle, InitOnAnEmptyFolderCreatesTheWellKnownObjects) {
    MUFrame& mu = makeFrame();
    ASSERT_EQ(MU_INITIALISED, mu.getState());
    const MUConf& c = mu.getConf();
    const std::string systemDir = dataDir() + "/System_" + conf.getSystemID().toString();
    EXPECT_TRUE(std::filesystem::exists(systemDir + "/public.osd"));
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(c.getCfgPath()) / "mu.ini"));

    // MainUnit object
    EXPECT_NE(Binary16::EMPTY, muId());
    EXPECT_EQ(c.getCfgPath(), text(MUFrame::MAINUNIT_TYPE, muId(), 5));
    EXPECT_EQ(c.getResourcesPath(), text(MUFrame::MAINUNIT_TYPE, muId(), 6));
    EXPECT_EQ(c.getDataPath(), text(MUFrame::MAINUNIT_TYPE, muId(), 7));
    EXPECT_EQ(1, attrib<DT::Byte>(MUFrame::MAINUNIT_TYPE, muId(), 49));

    // built-in administrator
    EXPECT_EQ(L"SysAdmin", text(MUFrame::USER_TYPE, SYSADMIN_ID, 3));
    EXPECT_EQ(16, attrib<DT::Byte>(MUFrame::USER_TYPE, SYSADMIN_ID, 8));
    EXPECT_EQ(buildPasswordDigest(getSysAdminAccessCode()), attrib<DT::Binary16>(MUFrame::USER_TYPE, SYSADMIN_ID, 4));
    {
        ObjManager& store = *mu.getObjMng();
        ObjHandle* admin = nullptr;
        ASSERT_EQ(0, store.getObj(admin, MUFrame::USER_TYPE, SYSADMIN_ID));
        bool readOnly = false;
        store.getReadOnly(admin, readOnly);
        EXPECT_TRUE(readOnly);
        freeObjHandle(&store, admin);
    }

    // System object
    EXPECT_EQ(conf.getSystemID(), attrib<DT::ID>(MUFrame::SYSTEM_TYPE, SYSTEMOBJECT_ID, 3));
    EXPECT_EQ(L"KessVaro System", text(MUFrame::SYSTEM_TYPE, SYSTEMOBJECT_ID, 4));

    // A second run over the same folder finds everything and makes nothing twice.
    const Binary16 first = muId();
    EXPECT_EQ(0, mu.deinit());
    EXPECT_EQ(MU_NONE, mu.getState());
    MUConf saved;
    ASSERT_TRUE(MUConfSerializer::loadFile(saved, c.getCfgPath(), false));
    EXPECT_EQ(first, saved.MainUnitID);
    saved.setResourcesPath(conf.getResourcesPath());
    saved.InternalCommunication = conf.InternalCommunication;
    ASSERT_EQ(0, mu.setConf(saved));
    ASSERT_EQ(0, mu.init());
    EXPECT_EQ(first, muId());
    EXPECT_EQ(1u, countOfType(MUFrame::MAINUNIT_TYPE));
    EXPECT_EQ(1u, countOfType(MUFrame::USER_TYPE));
    EXPECT_EQ(1u, countOfType(MUFrame::SYSTEM_TYPE));
}

TEST_F(MUFrameLifecycle, StateErrorsAndLateConfiguration) {
    MUFrame& mu = makeFrame();
    EXPECT_EQ(KessVaro::Result::MU_NOT_STARTED, mu.stop());

    MUConf other = conf;
    other.Name = L"changed";
    EXPECT_EQ(0, mu.setConf(other));
    EXPECT_EQ(L"test node", mu.getConf().Name);

    EXPECT_EQ(0, mu.start());
    EXPECT_EQ(MU_STARTED, mu.getState());
    EXPECT_EQ(KessVaro::Result::MU_WRONG_STATE, mu.start());
    EXPECT_EQ(0, mu.stop());
    EXPECT_EQ(MU_INITIALISED, mu.getState());
    EXPECT_EQ(0, mu.deinit());
    EXPECT_EQ(KessVaro::Result::MU_WRONG_STATE, mu.deinit());
}

TEST_F(MUFrameLifecycle, ConfiguredMainUnitWithoutItsObjectIsReplaced) {
    const Binary16 configured = testId(0x77);
    conf.MainUnitID = configured;
    MUFrame& mu = makeFrame();
    const Binary16 replaced = muId();
    EXPECT_NE(configured, replaced);
    EXPECT_NE(Binary16::EMPTY, replaced);
    EXPECT_EQ(1u, countOfType(MUFrame::MAINUNIT_TYPE));
    MUConf saved;
    ASSERT_TRUE(MUConfSerializer::loadFile(saved, mu.getConf().getCfgPath(), false));
    EXPECT_EQ(replaced, saved.MainUnitID);
}

TEST_F(MUFrameLifecycle, InitWithoutTypeDefinitionsFails) {
    std::filesystem::remove(resources() + "/metadata/metadata.osd");
    LogCapture log;
    frame = std::make_unique<MUFrame>();
    frame->setConf(conf);
    const std::int32_t rc = frame->init();
    EXPECT_LT(rc, 0);
    const std::string file = conf.getResourcesPathA() + "metadata/metadata.osd";
    EXPECT_TRUE(log.contains("configure failed, can not retrieve required Object Type definitions from '" + file +
                                 "'. Error code: " + std::to_string(rc),
                             KessTools::ELogLevel_ERROR));
    EXPECT_EQ(MU_NONE, frame->getState());
    EXPECT_EQ(KessVaro::Result::MU_WRONG_STATE, frame->deinit());
}

// An init that fails at the endpoint after the clean-up thread and the store were made, then deinit.
TEST_F(MUFrameLifecycle, FailedInitThenDeinitReleasesEverything) {
    conf.CleanupInvalidObjs = true;
    conf.CleanupUnusedObjs = true;
    MUFrame& mu = makeFrame();
    // Another listener on the same port makes the second frame's local link fail at init.
    MUConf second = conf;
    second.InternalCommunication.Port = localPort();
    second.setDataPath(m_Dir / "data2/");
    second.setCfgPath("");
    MUFrame other;
    other.setConf(second);
    EXPECT_NE(0, other.init());
    EXPECT_EQ(MU_NONE, other.getState());
    EXPECT_EQ(KessVaro::Result::MU_WRONG_STATE, other.deinit());
    EXPECT_EQ(0, mu.start());
}

// Stands in for the status web site.
class StubWeb : public MUWebSite {
public:
    std::int32_t init(MUFrame&, ObjManager* store, SelectConf*) override {
        initialised = store != nullptr;
        return 0;
    }
    std::int32_t start() override {
        ++starts;
        return startResult;
    }
    void stop() override { ++stops; }
    std::string getListen() override { return "127.0.0.1:8088"; }
    std::int32_t waitServing() override { return 0; }

    bool initialised = false;
    int starts = 0, stops = 0;
    std::int32_t startResult = 0;
};

TEST_F(MUFrameLifecycle, AbsentCollaboratorsAreSkippedThePresentWebSiteRuns) {
    StubWeb* web = nullptr;
    MUFeatureSet features;
    features.makeWebSite = [&web](MUFrame&) {
        auto w = std::make_unique<StubWeb>();
        web = w.get();
        return w;
    };
    conf.WebServer.Enabled = true;
    LogCapture log;
    MUFrame& mu = makeFrame(true, std::move(features));
    ASSERT_NE(nullptr, web);
    EXPECT_TRUE(web->initialised);
    EXPECT_EQ(1, web->starts);
    EXPECT_EQ(L"127.0.0.1:8088", text(MUFrame::MAINUNIT_TYPE, muId(), 24));
    for (const char* line : {"history manager not available, initHistory skipped",
                             "synchronisation not available, Synchronisation skipped",
                             "filter thread not available, ObjFilterThread::start skipped"})
        EXPECT_TRUE(log.contains(line, KessTools::ELogLevel_INFO)) << line;
    web->startResult = static_cast<std::int32_t>(0xFFD7F201);
    EXPECT_EQ(static_cast<std::int32_t>(0xFFD7F201), mu.startWeb());
    EXPECT_EQ(0, mu.stop());
    EXPECT_LE(1, web->stops);
}

// The process's logger stays with whoever started it: a frame's deinit ends it only when that frame
// started it, so the instance manager and other frames keep logging.
TEST_F(MUFrameLifecycle, DeinitEndsTheLoggerOnlyWhenTheFrameStartedIt) {
    KessTools::Logger& logger = KessTools::Logger::getInstance();
    const bool before = logger.isInitialised();
    const struct {
        const char* what;
        bool startedBefore;  // by the process, as the instance manager does
        bool frameLogs;
        bool runsAfter;
    } cases[] = {
        {"started by the process, frame without logging", true, false, true},
        {"started by the process, frame with logging", true, true, true},
        {"started by the frame", false, true, false},
    };
    for (const auto& c : cases) {
        KessTools::LoggingConf process;
        process.Enabled = false;
        if (c.startedBefore) ASSERT_EQ(0, logger.init(process)) << c.what;
        else logger.deInitialise();
        conf.Logging.Enabled = c.frameLogs;
        conf.Logging.LogOutChannels = 0;
        conf.Logging.FilePath = KessTypes::Convert::toWString(m_Dir / "log");
        makeFrame();
        frame->deinit();
        frame.reset();
        EXPECT_EQ(c.runsAfter, logger.isInitialised()) << c.what;
    }
    if (before) logger.init(KessTools::LoggingConf());
    else logger.deInitialise();
}

TEST_F(MUFrameLifecycle, SystemChangeRewritesThePathsOfTheMainUnitObject) {
    conf.History.HistEnabled = true;
    MUFrame& mu = makeFrame();
    const Binary16 old = conf.getSystemID(), replacement = testId(0x5B, 0x02);
    EXPECT_EQ(0, mu.replaceSystemInPaths(old, replacement));
    EXPECT_EQ(replacement, attrib<DT::ID>(MUFrame::MAINUNIT_TYPE, muId(), 4));
    bool rewritten = false;
    for (std::uint8_t index : {26, 33, 43, 59}) {
        const std::wstring path = text(MUFrame::MAINUNIT_TYPE, muId(), index);
        EXPECT_EQ(std::wstring::npos, path.find(L"System_" + KessTypes::Convert::toWString(old.toString())));
        rewritten |= path.find(L"System_" + KessTypes::Convert::toWString(replacement.toString())) != std::wstring::npos;
    }
    EXPECT_TRUE(rewritten);
}

TEST_F(MUFrameLifecycle, ASnapshotIsConvertedToASingletonFile) {
    makeFrame();
    const std::string snapshot = frame->getBinFileMng()->getPublicSnapshotPath();
    frame.reset();
    // The offline tool's store is that of another (new) system, so the objects are not there yet.
    MUConf tool = conf;
    tool.setSystemID(testId(0x5C, 0x03));
    MUFrame offline;
    offline.setConf(tool);
    EXPECT_EQ(0, offline.convertToSingleton(snapshot));
    EXPECT_TRUE(std::filesystem::exists(snapshot + ".singleton"));
}


// A frame that a static object holds goes while the process exits, after the main thread's
// thread-local objects: its last state and pages are still written, by a thread whose reused
// buffers are gone. The child process must end as cleanly as the frame would otherwise.
TEST_F(MUFrameLifecycle, AFrameTakenDownWhileTheProcessExitsStopsCleanly) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            // The child's fixture made a folder of its own and is never destroyed: the folder
            // goes after the frame, which writes into it at the exit.
            static const FolderRemoval childFolder(m_Dir.path());
            static std::unique_ptr<MUFrame> held;
            held = std::make_unique<MUFrame>(nullptr, MUFeatureSet{});
            held->setConf(conf);
            if (held->init() != 0 || held->start() != 0) std::_Exit(3);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}
}  // namespace

namespace {

TEST(SysAdminAccess, TheAccessCodeIsASetting) {
    const std::wstring builtIn = getSysAdminAccessCode();
    EXPECT_FALSE(builtIn.empty());
    ::setenv("KVA_SYSADMIN_ACCESS_CODE", "farm-7", 1);
    EXPECT_EQ(L"farm-7", getSysAdminAccessCode());
    EXPECT_NE(buildPasswordDigest(builtIn), buildPasswordDigest(getSysAdminAccessCode()));
    ::unsetenv("KVA_SYSADMIN_ACCESS_CODE");
    EXPECT_EQ(builtIn, getSysAdminAccessCode());
}

}  // namespace
