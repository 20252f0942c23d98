// Restores through a real MainUnit: from a set on its own computer on the restore thread, which
// stops the frame, swaps the files and starts it again, and from a set fetched from another node.

#include <gtest/gtest.h>

#include <atomic>
#include <sstream>

#include "KessTools/File.h"
#include "KessTools/KMTime.h"
#include "KessVaro/ObjProps.h"
#include "ddi/messages/GenericResponse.h"
#include "files/BinFileMng.h"
#include "files/SnapshotReader.h"
#include "files/SnapshotRecords.h"
#include "mainunit/BackupFrameFixture.h"
#include "objstore/DataTypes.h"
#include "objstore/ObjHandle.h"
#include "platform/tools/FileSeam.h"
#include "support/LogCapture.h"
#include "support/SmallDisk.h"

using namespace KessVaro;
using namespace KessVaroTest;
using KessTypes::Binary16;
namespace fs = std::filesystem;

namespace {

class MUFrameRestore : public BackupFrameFixture {
protected:
    void SetUp() override {
        BackupFrameFixture::SetUp();
        startFrame(true, true);
        m_pPeer = &remote(m_Remote);
    }

    // A set of this MainUnit's data as it is now.
    std::string makeSet() {
        const std::string set = BackupSet::makeBackupDir(sets());
        BackupRequest request;
        request.m_Dataset = 1;
        EXPECT_EQ(0, frame->backupMainUnitData(request, set));
        return set;
    }
    // An object that exists only after the set was made.
    void addLaterObject() {
        ObjManager& store = *frame->getObjMng();
        KessTools::CriticalSection::Lock lock(store.getLock());
        ObjHandle* h = nullptr;
        ASSERT_EQ(0, store.newObj(h, MUFrame::USER_TYPE, m_Later, 1, Binary16()));
        ASSERT_EQ(0, store.registerObj(h, Binary16(), true));
        ASSERT_LE(0, frame->getBinFileMng()->writeObject(h));
        freeObjHandle(&store, h);
    }
    bool hasLaterObject() {
        ObjManager& store = *frame->getObjMng();
        ObjHandle* h = nullptr;
        if (store.getObj(h, MUFrame::USER_TYPE, m_Later) < 0) return false;
        freeObjHandle(&store, h);
        return true;
    }
    std::int32_t restore(const std::string& path, bool overwrite, const Binary16& source, std::uint32_t reqId = 7) {
        RestoreRequest payload;
        payload.m_Overwrite = overwrite;
        payload.m_Source = source;
        payload.m_Path = path;
        RequestMsg msg = request(EDDIEndpointType_MainUnit, m_Remote, payload, reqId, reqId + 1);
        return fromRemote(msg);
    }
    bool restarted() {
        return waitUntil([&] { return !frame->isRestoreRunning() && frame->getState() == MU_STARTED; });
    }
    // The error code of the next restore answer the remote MainUnit gets.
    std::int32_t answer() {
        return payloadOf<RestoreResponse>(*std::make_unique<ResponseMsg>(nextResponse(*m_pPeer))).m_ErrorCode;
    }

    const Binary16 m_Remote = testId(0x81);
    const Binary16 m_Later = testId(0x33);
    KessTools::Socket* m_pPeer = nullptr;
};

TEST_F(MUFrameRestore, OwnSetReplacesTheDataAndTheFrameRestarts) {
    const std::string set = makeSet();
    addLaterObject();
    const std::string snapshot = frame->getBinFileMng()->getSnapshotPath();
    ASSERT_NE(TempFolder::read(set + BackupSet::mainUnitDirName(muId()) + "/public.osd"), TempFolder::read(snapshot));
    EXPECT_EQ(0, restore(set, false, muId()));
    ResponseMsg answer = nextResponse(*m_pPeer);
    EXPECT_EQ(7u, answer.getReqID());
    EXPECT_EQ(0, payloadOf<RestoreResponse>(answer).m_ErrorCode);
    ASSERT_TRUE(restarted());
    EXPECT_FALSE(hasLaterObject());
    EXPECT_FALSE(fs::exists(systemDir() + "public.os~"));
    // The restore committed: the restarted history drops its transaction copies, keeping the set's.
    EXPECT_EQ(MUHistoryManager::INIT_TRANS_COPIES_COMMITTED, m_pHistory->m_nInitOptions);
}

TEST_F(MUFrameRestore, SnapshotOfTheSetIsTakenOverByteForByteOrWithRenewedTimes) {
    const std::string set = makeSet();
    const std::string inSet = TempFolder::read(set + BackupSet::mainUnitDirName(muId()) + "/public.osd");
    const std::string snapshot = frame->getBinFileMng()->getSnapshotPath();
    // What the restarting frame finds before it writes anything of its own.
    std::string found;
    m_OnHistoryInit = [&] { found = TempFolder::read(snapshot); };
    for (bool overwrite : {false, true}) {
        SCOPED_TRACE(overwrite);
        // A restarted frame has a new transport: the remote MainUnit is known anew.
        if (overwrite) m_pPeer = &remote(m_Remote);
        addLaterObject();
        found.clear();
        const std::uint64_t before = KessTools::KMTime::getCurrentTime();
        EXPECT_EQ(0, restore(set, overwrite, muId()));
        ResponseMsg answer = nextResponse(*m_pPeer);
        EXPECT_EQ(0, payloadOf<RestoreResponse>(answer).m_ErrorCode);
        ASSERT_TRUE(restarted());
        EXPECT_FALSE(hasLaterObject());
        if (!overwrite) {
            EXPECT_EQ(inSet, found);
            continue;
        }
        ASSERT_EQ(inSet.size(), found.size());
        EXPECT_NE(inSet, found);
        EXPECT_GE(frame->getBinFileMng()->getSnapshotCreationTime(), before);
        std::istringstream stream(found);
        ObjDump record;
        std::uint64_t at = 0, scan = 64;
        std::size_t records = 0;
        while (findNextValidObject(stream, scan, record, at)) {
            EXPECT_GE(record.getCreateTime(), before);
            scan = at + 44;
            ++records;
        }
        EXPECT_GT(records, 1u);
    }
}

// A set a backup did not finish - it writes "info.txt" last - or one without the snapshot or the
// origin table its objects need is refused, and nothing changes.
TEST_F(MUFrameRestore, IncompleteSetIsRefusedAndNothingChanges) {
    struct Case {
        const char* missing;
        const char* words;  // what the ERROR says, after the node folder
    } cases[] = {
        {"public.osd", "/public.osd' is a unknown file type, nErr=-1019977"},
        {"info.txt", "' is incomplete, 'info.txt' is missing, nErr=-1019977"},
        {"OriginZip.props", "' is incomplete, 'OriginZip.props' is missing, nErr=-1019977"},
    };
    std::vector<std::string> sets;
    for (std::size_t i = 0; i < std::size(cases); ++i) sets.push_back(makeSet());
    addLaterObject();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.missing);
        const std::string set = sets[static_cast<std::size_t>(&c - cases)];
        const std::string own = set + BackupSet::mainUnitDirName(muId());
        fs::remove(own + "/" + c.missing);
        TempFolder::write(own + "/public.osd.ohd", "not a snapshot");
        const std::string snapshot = frame->getBinFileMng()->getSnapshotPath();
        const std::string bytes = TempFolder::read(snapshot);
        const std::string origins = TempFolder::read(systemDir() + "OriginZip.props");
        LogCapture log;
        EXPECT_EQ(Result::UNKNOWN_FILE_KIND, restore(set, false, muId()));
        ResponseMsg answer = nextResponse(*m_pPeer);
        EXPECT_EQ(Result::UNKNOWN_FILE_KIND, payloadOf<RestoreResponse>(answer).m_ErrorCode);
        const std::string start = std::string(c.missing) == "public.osd" ? "restore faile; the file '"
                                                                         : "restore refused; the backup in '";
        EXPECT_TRUE(log.contains(start + own + c.words, KessTools::ELogLevel_ERROR));
        bool category = false;
        for (const auto& line : log.lines()) category = category || line.location.rfind("Restore(", 0) == 0;
        EXPECT_TRUE(category);
        EXPECT_FALSE(frame->isRestoreRunning());
        EXPECT_EQ(MU_STARTED, frame->getState());
        EXPECT_TRUE(hasLaterObject());
        EXPECT_EQ(bytes, TempFolder::read(snapshot));
        EXPECT_EQ(origins, TempFolder::read(systemDir() + "OriginZip.props"));
        EXPECT_FALSE(fs::exists(systemDir() + "public.os~"));
    }
}

TEST_F(MUFrameRestore, SetOfAnotherNodeIsFetchedFirst) {
    const Binary16 holder = testId(0x82);
    const std::string set = makeSet();
    addLaterObject();
    // Without a pending restore a files answer is only logged.
    {
        ResponseMsg stray;
        stray.setDataType(ECustomMsgDataType_BackupFilesResponse);
        EXPECT_TRUE(BackupFilesResponse(0).write(stray));
        EXPECT_EQ(0, frame->onDDIMsg(&stray));
        EXPECT_FALSE(frame->isRestoreRunning());
    }
    std::string fetchDir = conf.getDataPathA();
    while (fetchDir.back() == '/') fetchDir.pop_back();
    fetchDir = KessTools::File::getFullPathName(fetchDir + "_req");
    fs::create_directories(fetchDir + "/stale");

    EXPECT_EQ(0, restore("/remote/sets/BK_1", false, holder, 20));
    RequestMsg fetch = nextRequest(*m_pPeer);
    ASSERT_EQ(ECustomMsgDataType_BackupFilesRequest, fetch.getDataType());
    EXPECT_EQ(20u, fetch.getReqID());
    EXPECT_EQ(muId(), fetch.getRequesterID());
    EXPECT_EQ(m_Remote, fetch.getReceiverID());
    const BackupFilesRequest files = payloadOf<BackupFilesRequest>(fetch);
    EXPECT_EQ("/remote/sets/BK_1", files.m_Source);
    EXPECT_EQ(fetchDir, files.m_Destination);
    EXPECT_TRUE(fs::is_directory(fetchDir));
    EXPECT_FALSE(fs::exists(fetchDir + "/stale"));
    EXPECT_TRUE(frame->isRestorePending());

    // One restore at a time.
    EXPECT_EQ(Result::REQUEST_BUSY, restore("/remote/sets/BK_2", false, holder, 30));
    EXPECT_EQ(Result::REQUEST_BUSY, answer());

    // The pushed copy arrives, then its answer: the restore reads the fetched copy.
    fs::copy(set, fetchDir, fs::copy_options::recursive);
    ResponseMsg arrived;
    arrived.setDataType(ECustomMsgDataType_BackupFilesResponse);
    arrived.setReqID(20);
    EXPECT_TRUE(BackupFilesResponse(0).write(arrived));
    EXPECT_EQ(0, frame->onDDIMsg(&arrived));
    EXPECT_FALSE(frame->isRestorePending());
    ResponseMsg answer = nextResponse(*m_pPeer);
    EXPECT_EQ(20u, answer.getReqID());
    EXPECT_EQ(0, payloadOf<RestoreResponse>(answer).m_ErrorCode);
    ASSERT_TRUE(restarted());
    EXPECT_FALSE(hasLaterObject());
}

TEST_F(MUFrameRestore, FetchThatFailsReleasesTheRestore) {
    const Binary16 holder = testId(0x82);
    struct Case {
        const char* name;
        std::int32_t code;
    } cases[] = {{"refused", static_cast<std::int32_t>(0xFFF05C2A)}, {"timed out", static_cast<std::int32_t>(0xFFF02BA8)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(0, restore("/remote/sets/BK_1", false, holder, 40));
        RequestMsg fetch = nextRequest(*m_pPeer);
        ASSERT_TRUE(frame->isRestorePending());
        if (c.code == static_cast<std::int32_t>(0xFFF02BA8)) {
            frame->onRequestTimeout(&fetch, 30000);
        } else {
            ResponseMsg refusal;
            refusal.setDataType(ECustomMsgDataType_GenericResponse);
            EXPECT_TRUE(GenericResponse(ECustomMsgDataType_BackupFilesRequest, c.code).write(refusal));
            frame->onDDIMsg(&refusal);
        }
        EXPECT_FALSE(frame->isRestorePending());
        ResponseMsg answer = nextResponse(*m_pPeer);
        EXPECT_EQ(40u, answer.getReqID());
        EXPECT_EQ(c.code, payloadOf<RestoreResponse>(answer).m_ErrorCode);
    }
}

TEST_F(MUFrameRestore, FailingCopyPutsTheOldDataBack) {
    const std::string set = makeSet();
    // The set's origin file cannot be copied: it is a folder.
    const std::string origins = set + BackupSet::mainUnitDirName(muId()) + "/OriginZip.props";
    fs::remove(origins);
    fs::create_directories(origins + "/x");
    addLaterObject();
    EXPECT_EQ(0, restore(set, false, muId()));
    EXPECT_EQ(0, answer());
    ASSERT_TRUE(restarted());
    EXPECT_TRUE(hasLaterObject());
    EXPECT_FALSE(fs::exists(systemDir() + "public.os~"));
    // The restart found the safety copy: the history puts its copies back as well.
    EXPECT_EQ(0, m_pHistory->m_nInitOptions);
}

TEST_F(MUFrameRestore, PushOfASetForARestoreElsewhereIsAnsweredToTheRestoringNode) {
    const Binary16 service = testId(0x61);
    connectService(service);
    for (std::int32_t code : {0, -5}) {
        SCOPED_TRACE(code);
        auto* kept = new RequestMsg;
        kept->setRequester(EDDIEndpointType_Service, service);
        kept->setSender(EDDIEndpointType_Service, service);
        FileTransfer::FileTransferConfig config;
        config.m_RespResponseType = ECustomMsgDataType_BackupFilesResponse;
        config.m_RespRequesterID = m_Remote;
        config.m_RespRequestID = 61;
        config.m_RespWaitID = 62;
        KessTypes::KVAError::Holder holder;
        if (code) holder.setError(std::make_unique<KessTypes::KVAError>(code));
        frame->getHandOver().onFilePushEOF(FileTransfer::FilePushFinishedEventArgs(testId(0x72), frame->getObjMng(), config, kept,
                                                                    L"/t", std::move(holder)));
        ResponseMsg answer = nextResponse(*m_pPeer);
        ASSERT_EQ(ECustomMsgDataType_BackupFilesResponse, answer.getDataType());
        EXPECT_EQ(61u, answer.getReqID());
        EXPECT_EQ(62u, answer.getWaitID());
        EXPECT_EQ(m_Remote, answer.getRequesterID());
        EXPECT_EQ(service, answer.getResponderID());
        EXPECT_EQ(code, payloadOf<BackupFilesResponse>(answer).m_ErrorCode);
    }
}

TEST_F(MUFrameRestore, HistoryFoldersOfTheSetReplaceTheListedHistory) {
    fs::create_directories(m_Dir / "hist/hist_old");
    TempFolder::write(m_Dir / "hist/hist_old/1.ohd", "old history");
    const std::string set = BackupSet::makeBackupDir(sets());
    BackupRequest both;
    both.m_Dataset = 3;
    ASSERT_EQ(0, frame->backupMainUnitData(both, set));
    EXPECT_EQ(0, restore(set, false, muId()));
    EXPECT_EQ(0, answer());
    ASSERT_TRUE(restarted());
    EXPECT_FALSE(fs::exists(m_Dir / "hist/hist_old/1.ohd"));
    EXPECT_EQ("history", TempFolder::read(m_Dir / "hist/hist_1/1.ohd"));
}

TEST_F(MUFrameRestore, OneRestoreAtATimeAndAFrameGoingAwayWaitsForIt) {
    const std::string set = makeSet();
    {
        // The started restore waits for the store, which this thread holds.
        KessTools::CriticalSection::Lock lock(frame->getObjMng()->getLock());
        EXPECT_EQ(0, restore(set, false, muId(), 7));
        EXPECT_TRUE(frame->isRestoreRunning());
        EXPECT_EQ(Result::REQUEST_BUSY, restore(set, false, muId(), 9));
    }
    ResponseMsg first = nextResponse(*m_pPeer);
    ResponseMsg second = nextResponse(*m_pPeer);
    EXPECT_EQ(7u, first.getReqID());
    EXPECT_EQ(0, payloadOf<RestoreResponse>(first).m_ErrorCode);
    EXPECT_EQ(9u, second.getReqID());
    EXPECT_EQ(Result::REQUEST_BUSY, payloadOf<RestoreResponse>(second).m_ErrorCode);
    // Destroyed while the restore runs: the thread ends before the frame's parts go.
    frame.reset();
}

// The host takes the frame down while a restore runs: the restore ends first and does not bring the
// frame back, whichever of the two reaches the frame first; the next init may restore again.
TEST_F(MUFrameRestore, HostDeinitDuringARestoreLeavesTheFrameDown) {
    const std::string set = makeSet();
    EXPECT_EQ(0, restore(set, false, muId()));
    frame->deinit();
    EXPECT_FALSE(frame->isRestoreRunning());
    EXPECT_EQ(MU_NONE, frame->getState());
    EXPECT_EQ(nullptr, frame->getObjMng());

    ASSERT_EQ(0, frame->init());
    ASSERT_EQ(0, frame->start());
    m_pPeer = &remote(m_Remote);  // the registry went with the frame
    EXPECT_EQ(0, restore(set, false, muId(), 9));
    EXPECT_TRUE(restarted());
}

// The swap fails and the snapshot cannot be put back either (its renames refused): the MainUnit is
// tried again, with an ERROR each time, and comes back on its old data once the disk lets it; or it
// stays down when the host takes it down meanwhile, and the host's deinit does not wait for the tries.
TEST_F(MUFrameRestore, AMainUnitThatCannotComeBackIsTriedAgainUntilItRuns) {
    const std::string set = makeSet();
    for (bool hostStops : {false, true}) {
        SCOPED_TRACE(hostStops);
        if (!hasLaterObject()) addLaterObject();
        std::atomic<bool> refuse{true};
        KessTools::Detail::setFileStepHook([&](KessTools::Detail::FileStep step, const std::string& path) {
            return !(refuse && step == KessTools::Detail::FileStep::Rename && path.size() >= 11 &&
                     path.compare(path.size() - 11, 11, "/public.osd") == 0);
        });
        LogCapture log(KessTools::ELogLevel_ERROR);
        EXPECT_EQ(0, restore(set, false, muId()));
        EXPECT_EQ(0, answer());
        EXPECT_TRUE(waitUntil([&] { return log.count("reinit failed, nErr=") >= 2; }));
        EXPECT_TRUE(frame->isRestoreRunning());
        if (hostStops) {
            frame->deinit();
            EXPECT_FALSE(frame->isRestoreRunning());
            EXPECT_EQ(MU_NONE, frame->getState());
        }
        refuse = false;
        KessTools::Detail::setFileStepHook({});
        if (hostStops) {
            ASSERT_EQ(0, frame->init());
            ASSERT_EQ(0, frame->start());
        }
        ASSERT_TRUE(restarted());
        EXPECT_TRUE(hasLaterObject());
        EXPECT_FALSE(fs::exists(systemDir() + "public.os~"));
        m_pPeer = &remote(m_Remote);
    }
}

// ------------------------------------------------------------------ a nearly full disk

// The frame's data on a small disk of its own; a set of 1500 objects (about 170 KiB) on another
// disk, 200 more objects in the store that only the data before the restore holds.
class MUFrameRestoreSmallDisk : public MUFrameRestore {
protected:
    // Started on the small disk, not where MUFrameRestore starts its frame.
    void SetUp() override {
        BackupFrameFixture::SetUp();
        if (!disk.mounted()) GTEST_SKIP() << disk.reason();
        conf.setDataPath(disk.path() + "/");
        startFrame(true, true);
        m_pPeer = &remote(m_Remote);
        addObjects(1, 1500);
        m_Set = BackupSet::makeBackupDir(sets());
        BackupRequest request;
        request.m_Dataset = 1;
        ASSERT_EQ(0, frame->backupMainUnitData(request, m_Set));
    }
    static Binary16 objectId(int tag, int n) { return Binary16(std::int32_t{tag * 65536 + n}); }
    void addObjects(int tag, int count) {
        ObjManager& store = *frame->getObjMng();
        KessTools::CriticalSection::Lock lock(store.getLock());
        for (int n = 0; n < count; ++n) {
            ObjHandle* h = nullptr;
            ASSERT_EQ(0, store.newObj(h, MUFrame::USER_TYPE, objectId(tag, n), 1, Binary16()));
            ASSERT_EQ(0, store.registerObj(h, Binary16(), true));
            ASSERT_LE(0, frame->getBinFileMng()->writeObject(h));
            freeObjHandle(&store, h);
        }
    }
    bool hasLaterObjects() {
        ObjManager& store = *frame->getObjMng();
        KessTools::CriticalSection::Lock lock(store.getLock());
        return store.isObjRegistered(MUFrame::USER_TYPE, objectId(2, 0));
    }
    void addLaterObjects() {
        if (!hasLaterObjects()) addObjects(2, 200);
    }
    std::int32_t restore() { return MUFrameRestore::restore(m_Set, false, muId()); }
    std::string snapshot() { return frame->getBinFileMng()->getSnapshotPath(); }

    SmallDisk disk{2 * 1024 * 1024};
    std::string m_Set;
};

// Whatever room the disk leaves, a restore is either refused before the MainUnit stops (the named
// code, an ERROR naming the folder and the bytes missing, the data untouched) or it runs and the
// MainUnit runs afterwards, on the set's data or on the data before it.
TEST_F(MUFrameRestoreSmallDisk, ARestoreIsRefusedOrRunsAndTheMainUnitRunsAfterwards) {
    bool refused = false, restored = false;
    for (std::uint64_t room = 0; room <= 512 * 1024; room += 32 * 1024) {
        SCOPED_TRACE(room);
        addLaterObjects();
        const std::string before = TempFolder::read(snapshot());
        const ObjManager* store = frame->getObjMng();
        disk.release();
        ASSERT_TRUE(disk.fill(room));
        LogCapture log;
        const std::int32_t code = restore();
        EXPECT_EQ(code, answer());
        if (code == Result::NO_ROOM_FOR_RESTORE) {
            refused = true;
            EXPECT_TRUE(log.contains("' needs ", KessTools::ELogLevel_ERROR));
            EXPECT_TRUE(log.contains(" bytes free in '" + systemDir() + "', ", KessTools::ELogLevel_ERROR));
            EXPECT_TRUE(log.contains(" bytes are missing, nErr=-1019947", KessTools::ELogLevel_ERROR));
            EXPECT_FALSE(frame->isRestoreRunning());
            EXPECT_EQ(store, frame->getObjMng());
            EXPECT_EQ(MU_STARTED, frame->getState());
            EXPECT_TRUE(before == TempFolder::read(snapshot()));
            EXPECT_TRUE(hasLaterObjects());
        } else {
            ASSERT_EQ(0, code);
            ASSERT_TRUE(restarted());
            restored = restored || !hasLaterObjects();
            EXPECT_FALSE(fs::exists(systemDir() + "public.os~"));
            EXPECT_FALSE(log.contains("reinit failed"));
            m_pPeer = &remote(m_Remote);  // the restarted frame has a new transport
        }
    }
    EXPECT_TRUE(refused);
    EXPECT_TRUE(restored);
}

// The disk fills up after the check, before the MainUnit stops: without room for the safety copies
// the MainUnit goes on as it was; with room for them but not for the set's snapshot the swap fails
// and the MainUnit comes back on the data before it, while the process runs on.
TEST_F(MUFrameRestoreSmallDisk, ARestoreThatRunsOutOfRoomOnTheWayLeavesTheMainUnitRunningOnItsData) {
    addLaterObjects();
    const std::uint64_t size = fs::file_size(snapshot());
    struct Case {
        const char* name;
        std::uint64_t room;
        const char* says;
        bool stops;
    } cases[] = {
        {"no room for the safety copy", 0, "no safety copy of the snapshot", false},
        {"room for the safety copies only", size + 64 * 1024, "failed at copying", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string before = TempFolder::read(snapshot());
        LogCapture log;
        {
            // The restore thread waits for the store: the check has passed, the disk fills up.
            KessTools::CriticalSection::Lock lock(frame->getObjMng()->getLock());
            EXPECT_EQ(0, restore());
            ASSERT_TRUE(disk.fill(c.room));
        }
        EXPECT_EQ(0, answer());
        ASSERT_TRUE(restarted());
        EXPECT_TRUE(log.contains(c.says, KessTools::ELogLevel_ERROR));
        EXPECT_FALSE(log.contains("reinit failed"));
        EXPECT_TRUE(hasLaterObjects());
        // The MainUnit that restarted has written its state since.
        if (!c.stops) {
            EXPECT_TRUE(before == TempFolder::read(snapshot()));
        }
        EXPECT_FALSE(fs::exists(systemDir() + "public.os~"));
        if (c.stops) m_pPeer = &remote(m_Remote);
        disk.release();
    }
}

}  // namespace
