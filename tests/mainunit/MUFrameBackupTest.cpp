// Backups through a real MainUnit: its own copies, requests of services and MainUnits, their
// forwarding and counting, the final answer or push, and the timer's backups with pruning.

#include <gtest/gtest.h>
#undef BLOCK_SIZE  // a name of the history reader's as well

#include <cerrno>
#include <cstring>

#include "KessTools/File.h"
#include "ddi/messages/GenericResponse.h"
#include "mainunit/BackupFrameFixture.h"
#include "objstore/DataTypes.h"
#include "objstore/ObjHandle.h"
#include "mainunit/RestoreLab.h"
#include "support/FileCutter.h"
#include "support/LogCapture.h"
#include "support/SmallDisk.h"

using namespace KessVaro;
using namespace KessVaroTest;
using KessTypes::Binary16;
namespace fs = std::filesystem;

namespace {


// Builds a BackupRequest. reqApp defaults to an empty id and dataset to 1. The tests use m_Type 0
// for a whole system, 2 for one application and 1, 3 and 5 for other kinds.
BackupRequest backup(std::uint32_t type, const Binary16& destNode, const std::string& path,
                     const Binary16& reqApp = Binary16(), std::int32_t dataset = 1) {
    BackupRequest r;
    r.m_Dataset = dataset;
    r.m_Type = type;
    r.m_ReqApp = reqApp;
    r.m_DestNode = destNode;
    r.m_Path = path;
    return r;
}

// Counts direct entries whose name starts with "BK_". rfind(..., 0) == 0 is a prefix test, and the
// bool adds as 0 or 1. The ".BK_incomplete" working folder and unrelated folders are not counted.
std::size_t setsIn(const std::string& base) {
    std::size_t n = 0;
    for (const auto& entry : fs::directory_iterator(base)) n += entry.path().filename().string().rfind("BK_", 0) == 0;
    return n;
}

class MUFrameBackup : public BackupFrameFixture {};


TEST_F(MUFrameBackup, OwnDataGoesIntoTheMainUnitFolderOfTheSet) {
    startFrame(true, true);
    // A file placed in the system folder lets its copy in the set be compared byte for byte.
    TempFolder::write(systemDir() + "OriginZip.props", "origins");
    const std::string set = BackupSet::makeBackupDir(sets());
    // Dataset 1 copies the snapshot and OriginZip.props but makes no history backup, so m_nBackups
    // stays 0.
    ASSERT_EQ(0, frame->backupMainUnitData(backup(1, muId(), sets()), set));
    const std::string own = ownFolder(set);
    EXPECT_EQ(TempFolder::read(frame->getBinFileMng()->getSnapshotPath()), TempFolder::read(own + "/public.osd"));
    EXPECT_EQ("origins", TempFolder::read(own + "/OriginZip.props"));
    EXPECT_TRUE(fs::exists(own + "/info.txt"));
    EXPECT_EQ(0, m_pHistory->m_nBackups);

    // Which copies each dataset makes; a failing snapshot copy fails the whole, history or not.
    struct Case {
        std::int32_t dataset;
        bool blockSnapshot;
        bool snapshot, history;
        std::int32_t result;  // 1: negative
    } cases[] = {
        {2, false, false, true, 0}, {3, false, true, true, 0}, {0, false, false, false, 0},
        {5, false, false, false, 0}, {3, true, false, false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dataset);
        const std::string other = BackupSet::makeBackupDir(sets());
        // A directory with a child at public.osd's place stops the snapshot file from being
        // written there.
        if (c.blockSnapshot) fs::create_directories(ownFolder(other) + "/public.osd/x");
        const int before = m_pHistory->m_nBackups;
        const std::int32_t rc = frame->backupMainUnitData(backup(1, muId(), sets(), {}, c.dataset), other);
        if (c.result) EXPECT_LT(rc, 0);
        else EXPECT_EQ(0, rc);
        EXPECT_EQ(c.snapshot, fs::is_regular_file(ownFolder(other) + "/public.osd"));
        EXPECT_EQ(c.snapshot, fs::is_regular_file(ownFolder(other) + "/OriginZip.props"));
        EXPECT_EQ(c.history, m_pHistory->m_nBackups > before);
        // "info.txt" marks a whole part; a part that failed is not left behind, nor the set folder
        // made for it alone.
        EXPECT_EQ(!c.result, fs::exists(ownFolder(other) + "/info.txt"));
        EXPECT_EQ(!c.result, fs::exists(other));
    }

    // A node folder that cannot be made.
    TempFolder::write(m_Dir / "blocked", "a file");
    LogCapture log;
    EXPECT_EQ(Result::DIR_CREATE_FAILED, frame->backupMainUnitData(backup(1, muId(), sets()), m_Dir / "blocked/"));
    EXPECT_TRUE(log.contains("creating directory '" + ownFolder(m_Dir / "blocked/") +
                                 "' for backup failed, error code -1019987",
                             KessTools::ELogLevel_ERROR));
}

TEST_F(MUFrameBackup, RequestToThisMainUnitWithoutServicesIsAnsweredAtOnce) {
    startFrame();
    const Binary16 m = testId(0x81);
    KessTools::Socket& peer = remote(m);
    // Types 1 and 5 are both answered at once with error 0, echoing the request and wait ids, here
    // 41/51 and 45/55.
    for (std::uint32_t type : {1u, 5u}) {
        SCOPED_TRACE(type);
        BackupRequest payload = backup(type, muId(), sets());
        RequestMsg msg = request(EDDIEndpointType_MainUnit, m, payload, 40 + type, 50 + type);
        LogCapture log;
        EXPECT_EQ(0, fromRemote(msg));
        ResponseMsg answer = nextResponse(peer);
        EXPECT_EQ(40 + type, answer.getReqID());
        EXPECT_EQ(50 + type, answer.getWaitID());
        EXPECT_EQ(m, answer.getRequesterID());
        EXPECT_EQ(muId(), answer.getResponderID());
        EXPECT_EQ(0, payloadOf<BackupResponse>(answer).m_ErrorCode);
        EXPECT_TRUE(log.contains("processing Backup request " + std::to_string(40 + type) + " successful",
                                 KessTools::ELogLevel_DEBUG));
    }
    // Only the type 1 request made a set.
    EXPECT_EQ(1u, setsIn(sets()));  // type 5 made nothing
    EXPECT_EQ(0u, frame->pendingBackupCount());
}

TEST_F(MUFrameBackup, WholeSystemBackupForwardsUnderOneNumberAndAnswersWhenAllHaveAnswered) {
    startFrame();
    const Binary16 s1 = testId(0x61), s2 = testId(0x62), m = testId(0x81);
    KessTools::Socket& sock1 = connectService(s1);
    KessTools::Socket& sock2 = connectService(s2);
    KessTools::Socket& peer = remote(m);
    // Type 0 is requested by service s1 itself, with s1 as reqApp. It is still forwarded to every
    // connected service and to the remote MainUnit.
    BackupRequest payload = backup(0, muId(), sets(), s1);
    send(sock1, request(EDDIEndpointType_Service, s1, payload, 70, 71));

    RequestMsg toS1 = nextRequest(sock1), toS2 = nextRequest(sock2), toM = nextRequest(peer);
    const BackupRequest part1 = payloadOf<BackupRequest>(toS1), part2 = payloadOf<BackupRequest>(toS2),
                        partM = payloadOf<BackupRequest>(toM);
    // Services get their part as type 2 and the other MainUnit gets type 3.
    EXPECT_EQ(2u, part1.m_Type);
    EXPECT_EQ(2u, part2.m_Type);
    EXPECT_EQ(3u, partM.m_Type);
    // One set: this MainUnit's folder is in it, every part writes below it.
    EXPECT_EQ(part1.m_Path, part2.m_Path);
    EXPECT_EQ(part1.m_Path, partM.m_Path);
    // Written in its working folder until every part has answered.
    const std::string working = KessTools::File::getFullPathName(sets()) + "/.BK_incomplete/";
    EXPECT_EQ(0u, part1.m_Path.rfind(working + "BK_", 0));
    // This MainUnit's own part is already written when the parts go out, before any of them has
    // answered.
    EXPECT_TRUE(fs::exists(ownFolder(part1.m_Path) + "/public.osd"));
    EXPECT_EQ(0u, setsIn(sets()));
    // One number the MainUnit drew, not the requester's; the MainUnit is the requester.
    EXPECT_EQ(toS1.getReqID(), toS2.getReqID());
    EXPECT_EQ(toS1.getReqID(), toM.getReqID());
    EXPECT_EQ(muId(), toS1.getRequesterID());
    EXPECT_EQ(muId(), toM.getRequesterID());
    EXPECT_EQ(m, toM.getReceiverID());
    EXPECT_EQ(s2, toS2.getReceiverID());
    // The whole request is one pending entry, however many parts it has.
    EXPECT_EQ(1u, frame->pendingBackupCount());

    // s2 fails with -5 and m succeeds. s1 has not answered yet, so no final answer goes out.
    send(sock2, answerTo(toS2, EDDIEndpointType_Service, -5));
    ResponseMsg fromM = answerTo(toM, EDDIEndpointType_MainUnit, 0);
    // The MainUnit's answer is fed straight to onDDIMsg rather than through a socket.
    EXPECT_EQ(0, frame->onDDIMsg(&fromM));
    EXPECT_FALSE(hasPendingAnswer(sock1));
    send(sock1, answerTo(toS1, EDDIEndpointType_Service, 0));
    ResponseMsg done = nextResponse(sock1);
    EXPECT_EQ(70u, done.getReqID());
    EXPECT_EQ(71u, done.getWaitID());
    EXPECT_EQ(s1, done.getRequesterID());
    // The later successes do not overwrite -5.
    EXPECT_EQ(-5, payloadOf<BackupResponse>(done).m_ErrorCode);  // the first failure reported
    EXPECT_EQ(0u, frame->pendingBackupCount());
    // Nothing is pushed, because the destination node is this MainUnit.
    EXPECT_EQ(0, m_pAgent->m_nPushes.load());
    // Complete, the set has its place and name in the base.
    const std::string name = KessTools::File::getFileName(part1.m_Path.substr(0, part1.m_Path.size() - 1));
    EXPECT_TRUE(fs::exists(sets() + "/" + name + "/" + BackupSet::mainUnitDirName(muId()) + "/info.txt"));
    EXPECT_FALSE(fs::exists(part1.m_Path));
    EXPECT_EQ(1u, setsIn(sets()));
}

TEST_F(MUFrameBackup, ApplicationBackupReachesOnlyTheNamedService) {
    startFrame();
    const Binary16 s1 = testId(0x61), s2 = testId(0x62);
    KessTools::Socket& sock1 = connectService(s1);
    KessTools::Socket& sock2 = connectService(s2);
    BackupRequest payload = backup(2, muId(), sets(), s2);
    send(sock1, request(EDDIEndpointType_Service, s1, payload, 80, 81));
    RequestMsg forwarded = nextRequest(sock2);
    const BackupRequest part = payloadOf<BackupRequest>(forwarded);
    EXPECT_EQ(2u, part.m_Type);
    EXPECT_EQ(s2, part.m_ReqApp);
    // An application backup is written directly in the base, not in the working folder.
    EXPECT_EQ(0u, part.m_Path.rfind(KessTools::File::getFullPathName(sets()) + "/BK_", 0));
    // The service answers the requester itself, under the requester's own numbers.
    EXPECT_EQ(80u, forwarded.getReqID());
    EXPECT_EQ(81u, forwarded.getWaitID());
    EXPECT_EQ(s1, forwarded.getRequesterID());
    EXPECT_EQ(s2, forwarded.getReceiverID());
    // The MainUnit sends no answer of its own for this request.
    EXPECT_FALSE(hasPendingAnswer(sock1));
    EXPECT_EQ(0u, setsIn(sets()));  // the MainUnit copies nothing of its own
    EXPECT_EQ(0u, frame->pendingBackupCount());

    // An application nobody knows: the requester is told.
    payload.m_ReqApp = testId(0x6F);
    send(sock1, request(EDDIEndpointType_Service, s1, payload, 82, 83));
    ResponseMsg unknown = nextResponse(sock1);
    EXPECT_EQ(82u, unknown.getReqID());
    EXPECT_EQ(static_cast<std::int32_t>(0xFFF05C2E), payloadOf<BackupResponse>(unknown).m_ErrorCode);
}

TEST_F(MUFrameBackup, RefusedRequestsGetTheirOwnAnswer) {
    struct Case {
        const char* name;
        bool admin;
        std::string path;
        std::int32_t code;
    } cases[] = {
        {"no administrator", false, "/abs", Result::NO_READ_ACCESS},
        {"relative path", true, "relative/sets", Result::INVALID_ARGUMENT},
        {"parent part", true, "/tmp/../etc", Result::INVALID_ARGUMENT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The frame is rebuilt for each case so that startFrame can take that case's admin flag.
        frame.reset();
        startFrame(c.admin);
        const Binary16 s = testId(0x61);
        KessTools::Socket& sock = connectService(s);
        BackupRequest b = backup(1, muId(), c.path);
        send(sock, request(EDDIEndpointType_Service, s, b, 90, 91));
        ResponseMsg answer = nextResponse(sock);
        ASSERT_EQ(ECustomMsgDataType_BackupResponse, answer.getDataType());
        EXPECT_EQ(90u, answer.getReqID());
        EXPECT_EQ(c.code, payloadOf<BackupResponse>(answer).m_ErrorCode);

        // A restore request with the same path is refused with the same code.
        RestoreRequest r;
        r.m_Source = muId();
        r.m_Path = c.path;
        send(sock, request(EDDIEndpointType_Service, s, r, 92, 93));
        answer = nextResponse(sock);
        ASSERT_EQ(ECustomMsgDataType_RestoreResponse, answer.getDataType());
        EXPECT_EQ(92u, answer.getReqID());
        EXPECT_EQ(c.code, payloadOf<RestoreResponse>(answer).m_ErrorCode);
        EXPECT_FALSE(hasPendingAnswer(sock));  // one answer each, no common answer besides
        EXPECT_FALSE(frame->isRestoreRunning());
    }
}

TEST_F(MUFrameBackup, APartThatTimesOutCountsOnceAndTheFirstFailureIsAnswered) {
    startFrame();
    const Binary16 s1 = testId(0x61), s2 = testId(0x62);
    KessTools::Socket& sock1 = connectService(s1);
    KessTools::Socket& sock2 = connectService(s2);
    // Type 1 from s1 is forwarded to both services, so two parts are outstanding.
    BackupRequest payload = backup(1, muId(), sets(), s1);
    send(sock1, request(EDDIEndpointType_Service, s1, payload, 100, 101));
    RequestMsg toS1 = nextRequest(sock1), toS2 = nextRequest(sock2);

    // The timeout counts as s2's answer.
    EXPECT_EQ(0, frame->onRequestTimeout(&toS2, 30000));
    // A part that cannot back up answers with the common answer; it counts like an answer.
    ResponseMsg refusal = answerTo(toS1, EDDIEndpointType_Service, 0);
    // The refusal is s1's answer rewritten as a generic response to a BackupRequest carrying -7.
    EXPECT_TRUE(GenericResponse(ECustomMsgDataType_BackupRequest, -7).write(refusal));
    // The late answer and a repeated one of the other part count no more.
    LogCapture log;
    // The late answer is only logged. The wait makes sure the frame has handled it before the
    // count is checked.
    send(sock2, answerTo(toS2, EDDIEndpointType_Service, 0));
    ASSERT_TRUE(waitUntil([&] { return log.contains("Receive backup-response: "); }));
    EXPECT_EQ(1u, frame->pendingBackupCount());
    send(sock1, refusal);
    ResponseMsg done = nextResponse(sock1);
    EXPECT_EQ(100u, done.getReqID());
    // The timeout came before the refusal, so NOT_ANSWERED is the first failure and is reported
    // instead of -7.
    EXPECT_EQ(Result::NOT_ANSWERED, payloadOf<BackupResponse>(done).m_ErrorCode);
    // Repeated answers after completion produce no further answer and no new pending entry.
    send(sock1, answerTo(toS1, EDDIEndpointType_Service, 0));
    send(sock2, answerTo(toS2, EDDIEndpointType_Service, 0));
    EXPECT_FALSE(hasPendingAnswer(sock1));
    EXPECT_EQ(0u, frame->pendingBackupCount());
}

TEST_F(MUFrameBackup, BackupForAnotherNodeIsPushedThereAndRemovedHere) {
    startFrame();
    const Binary16 m = testId(0x81);
    KessTools::Socket& peer = remote(m);
    const std::string target = m_Dir / "remote";
    // The destination node is m, not this MainUnit, so the set is made here and then pushed.
    BackupRequest payload = backup(1, m, target);
    RequestMsg msg = request(EDDIEndpointType_MainUnit, m, payload, 110, 111);
    EXPECT_EQ(0, fromRemote(msg));
    ASSERT_EQ(1, m_pAgent->m_nPushes.load());
    const FileTransfer::FileTransferConfig config = m_pAgent->config();
    EXPECT_EQ(m, config.m_TargetNode);
    EXPECT_EQ(m, config.m_RespRequesterID);
    // The push carries the requester and request id, so the final answer can be addressed to the
    // original request.
    EXPECT_EQ(110u, config.m_RespRequestID);
    // The set lands in a set folder of its own below the requested path.
    const std::string pushedTo = KessTypes::Convert::toAString(config.m_TargetRoot);
    EXPECT_EQ(0u, pushedTo.rfind(KessTools::File::getFullPathName(target) + "/BK_", 0));
    // pushedTo ends in '/'. The test expects the set's own folder, with the snapshot, below it.
    EXPECT_TRUE(fs::exists(pushedTo + BackupSet::mainUnitDirName(muId()) + "/public.osd"));
    // The local copy is gone once the push has been made.
    EXPECT_FALSE(fs::exists(KessTypes::Convert::toAString(config.m_SourceRoot)));
    ResponseMsg done = nextResponse(peer);
    EXPECT_EQ(110u, done.getReqID());
    EXPECT_EQ(0, payloadOf<BackupResponse>(done).m_ErrorCode);
}

TEST_F(MUFrameBackup, TimerBackupKeepsCountSetsAndAsksOnlyServicesTakingPart) {
    conf.Backup.BackupEnabled = true;
    conf.Backup.BackupData = 3;
    // A period of 1.0 means a timer backup every 1000 ms, and at most 2 sets are kept.
    conf.Backup.BackupPeriod = 1.0f;
    conf.Backup.BackupCount = 2;
    conf.Backup.BackupPath = KessTypes::Convert::toWString(sets());
    fs::create_directories(sets());
    // Three old complete sets with dates in 2000, plus an unrelated "other" folder that pruning
    // must leave alone.
    for (const char* old : {"BK_20000101_000000_000", "BK_20000102_000000_000", "BK_20000103_000000_000"}) {
        fs::create_directories(sets() + "/" + old + "/MainUnit_x");
        TempFolder::write(sets() + "/" + old + "/MainUnit_x/info.txt", "");
    }
    fs::create_directories(sets() + "/other");
    startFrame();
    const Binary16 in = testId(0x61), out = testId(0x62);
    {
        ObjManager& store = *frame->getObjMng();
        // The store lock is held while the object is created, given its attribute and registered.
        // The test relies on that object, owned by in with attribute 44 true, to mark in as taking
        // part.
        KessTools::CriticalSection::Lock lock(store.getLock());
        const bool takesPart = true;
        ObjHandle* h = nullptr;
        ASSERT_EQ(0, store.newObj(h, 1010000, in, 1, in));
        ASSERT_LE(0, store.setAttribUnsave<DT::Bool>(h, false, 1, in, 44, &takesPart, 1, false));
        ASSERT_EQ(0, store.registerObj(h, in, false));
        freeObjHandle(&store, h);
    }
    KessTools::Socket& sockIn = connectService(in);
    KessTools::Socket& sockOut = connectService(out);
    // A set is complete, and the sets pruned, once the services taking part have answered.
    for (int answered = 0; answered < 3; ++answered) {
        RequestMsg asked = nextRequest(sockIn);
        const BackupRequest part = payloadOf<BackupRequest>(asked);
        EXPECT_EQ(2u, part.m_Type);
        EXPECT_EQ(muId(), asked.getRequesterID());
        EXPECT_EQ(0u, part.m_Path.rfind(KessTools::File::getFullPathName(sets()) + "/.BK_incomplete/BK_", 0));
        send(sockIn, answerTo(asked, EDDIEndpointType_Service, 0));
    }
    // The new sets sort after the 2000 names, so keeping 2 removes every old one. Once the newest
    // old one is gone, pruning has run for all of them.
    ASSERT_TRUE(waitUntil([&] { return !fs::exists(sets() + "/BK_20000103_000000_000"); }));
    EXPECT_LE(setsIn(sets()), 2u);
    EXPECT_TRUE(fs::exists(sets() + "/other"));
    frame->stop();
    // The service not taking part was never asked.
    EXPECT_FALSE(hasPendingAnswer(sockOut));
}

TEST_F(MUFrameBackup, TimerBackupForAnotherNodeIsMadeInTheDataPathAndPushed) {
    const Binary16 m = testId(0x81);
    conf.Backup.BackupEnabled = true;
    conf.Backup.BackupPeriod = 1.0f;
    conf.Backup.BackupCount = 7;
    conf.Backup.BackupNode = m;
    conf.Backup.BackupPath = KessTypes::Convert::toWString(m_Dir / "at-remote");
    fs::create_directories(dataDir());
    // With three old sets in the data path, the test expects the oldest to be pruned and the new
    // pushed set to be removed, leaving two even though BackupCount is 7.
    for (const char* old : {"BK_20000101_000000_000", "BK_20000102_000000_000", "BK_20000103_000000_000"}) {
        fs::create_directories(dataDir() + "/" + old + "/MainUnit_x");
        TempFolder::write(dataDir() + "/" + old + "/MainUnit_x/info.txt", "");
    }
    startFrame();
    remote(m);
    // Stopping after the first push keeps another timer backup from changing the counts.
    ASSERT_TRUE(waitUntil([&] { return m_pAgent->m_nPushes > 0; }));
    frame->stop();
    // Two sets stay in the data path; the pushed one went once it had arrived.
    EXPECT_FALSE(fs::exists(dataDir() + "/BK_20000101_000000_000"));
    EXPECT_TRUE(fs::exists(dataDir() + "/BK_20000102_000000_000"));
    EXPECT_TRUE(fs::exists(dataDir() + "/BK_20000103_000000_000"));
    EXPECT_EQ(2u, setsIn(dataDir()));
    EXPECT_EQ(m, m_pAgent->config().m_TargetNode);
    const std::string pushedTo = KessTypes::Convert::toAString(m_pAgent->config().m_TargetRoot);
    EXPECT_EQ(0u, pushedTo.rfind(KessTools::File::getFullPathName(m_Dir / "at-remote") + "/BK_", 0));
    EXPECT_TRUE(fs::exists(pushedTo + BackupSet::mainUnitDirName(muId()) + "/public.osd"));
}

// A backup on a full disk leaves nothing behind and says why; once there is room again, the next
// backup is complete and rotation counts it with the good sets before, never a failed attempt.
TEST_F(MUFrameBackup, AFullDiskLeavesNoSetAndSaysWhy) {
    startFrame();
    const std::uint64_t snapshot = fs::file_size(frame->getBinFileMng()->getSnapshotPath());
    // Room for four snapshots plus 1 MiB, enough for the first backup. Without a mount the test is
    // skipped.
    KessVaroTest::SmallDisk small(4 * snapshot + (1u << 20));
    if (!small.mounted()) GTEST_SKIP() << small.reason();
    const std::string disk = small.path();
    const Binary16 m = testId(0x81);
    KessTools::Socket& peer = remote(m);
    // Sends a type 1 backup to disk, using reqId as both request and wait id, and returns the
    // answer's error code.
    const auto backupNow = [&](std::uint32_t reqId) {
        RequestMsg msg = request(EDDIEndpointType_MainUnit, m, backup(1, muId(), disk), reqId, reqId);
        fromRemote(msg);
        ResponseMsg answer = nextResponse(peer);
        EXPECT_EQ(reqId, answer.getReqID());
        return payloadOf<BackupResponse>(answer).m_ErrorCode;
    };
    const auto setsOnDisk = [&] {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(disk))
            if (entry.path().filename().string().rfind("BK_", 0) == 0) names.push_back(entry.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    };
    ASSERT_EQ(0, backupNow(1));
    const std::vector<std::string> good = setsOnDisk();
    ASSERT_EQ(1u, good.size());

    // The disk fills up: room for less than half a snapshot is left.
    const std::string filler = disk + "/filler";
    {
        std::ofstream out(filler, std::ios::binary);
        const std::string block(4096, 'x');
        // Writing 4096-byte blocks until a write fails fills the disk completely.
        while (out.write(block.data(), static_cast<std::streamsize>(block.size()))) {
        }
    }
    // Shrinking the filler by half a snapshot leaves less than one snapshot free, so the copy
    // fails partway.
    fs::resize_file(filler, fs::file_size(filler) - snapshot / 2);
    // Two failed attempts in a row must each leave the good set untouched and the working folder
    // empty.
    for (std::uint32_t attempt = 2; attempt <= 3; ++attempt) {
        LogCapture log;
        EXPECT_EQ(static_cast<std::int32_t>(0xFFF06FAC), backupNow(attempt));
        EXPECT_TRUE(log.contains("No space left on device", KessTools::ELogLevel_ERROR));
        EXPECT_EQ(good, setsOnDisk());
        EXPECT_TRUE(fs::is_empty(disk + "/.BK_incomplete"));
    }

    fs::remove(filler);
    ASSERT_EQ(0, backupNow(4));
    std::vector<std::string> both = setsOnDisk();
    ASSERT_EQ(2u, both.size());
    // Pruning to 2 keeps both sets, and pruning to 1 keeps only the last name in sort order.
    EXPECT_TRUE(BackupSet::pruneBackups(disk, 2));
    EXPECT_EQ(both, setsOnDisk());
    EXPECT_TRUE(BackupSet::pruneBackups(disk, 1));
    EXPECT_EQ(std::vector<std::string>{both.back()}, setsOnDisk());
    EXPECT_TRUE(fs::exists(disk + "/" + both.back() + "/" + BackupSet::mainUnitDirName(muId()) + "/info.txt"));
}

// A backup cut short at any step leaves no set a restore would take for whole: a set in the base
// is complete, what an attempt left in the working folder goes with the next backup.
TEST_F(MUFrameBackup, ABackupCutShortAnywhereLeavesOnlyCompleteSets) {
    startFrame();
    const Binary16 m = testId(0x81);
    KessTools::Socket& peer = remote(m);
    const std::string base = m_Dir / "cut";
    const std::string working = base + "/.BK_incomplete";
    std::uint32_t reqId = 1;
    // Runs one backup under a FileCutter with an optional cut index and returns how many steps the
    // cutter recorded. reqId advances on each call.
    const auto backupNow = [&](std::optional<std::size_t> cut) {
        FileCutter cutter(cut);
        RequestMsg msg = request(EDDIEndpointType_MainUnit, m, backup(1, muId(), base), reqId, reqId);
        fromRemote(msg);
        ResponseMsg answer = nextResponse(peer);
        EXPECT_EQ(reqId++, answer.getReqID());
        return cutter.steps().size();
    };
    LogCapture quiet;
    const std::size_t cuts = backupNow(std::nullopt);
    ASSERT_GT(cuts, 6u);
    // The cut index runs up to and including the recorded count, so the last case cuts after the
    // final step.
    for (std::size_t cut = 0; cut <= cuts; ++cut) {
        SCOPED_TRACE(cut);
        backupNow(cut);
        for (const auto& entry : fs::directory_iterator(base)) {
            const std::string name = entry.path().filename().string();
            if (name.rfind("BK_", 0) != 0) continue;
            // Every set in the base must pass restore preparation.
            RestoreSteps check;
            EXPECT_EQ(0, check.prepare(entry.path().string(), BackupSet::mainUnitDirName(muId()), systemDir(), false))
                << name;
        }
        // At most one leftover stays in the working folder, since each backup clears what the
        // attempt before it left.
        EXPECT_LE(std::distance(fs::directory_iterator(working), fs::directory_iterator()), 1);
    }
    const std::size_t complete = setsIn(base);
    backupNow(std::nullopt);
    // An uncut backup adds exactly one set and leaves the working folder empty.
    EXPECT_EQ(complete + 1, setsIn(base));
    EXPECT_TRUE(fs::is_empty(working));
}

}  // namespace
