// The MainUnit's execution of a service's transaction over its local link: all of the changes or
// none of them, in the store, in "public.osd" and in the history folders.

#include <gtest/gtest.h>

#include <filesystem>

#include "sync/TransactionFixture.h"

using namespace KessVaro;
using namespace KessVaroTest;
using KessTypes::Binary16;

namespace {
// Named, as the collection tests use the same identifier names for other values.
namespace execution {

using TransactionExecution = TransactionFixture;

const Binary16 kRequester = testId(0x5E, 0x01);
const Binary16 kA = testId(0xA0, 0x01), kB = testId(0xA0, 0x02), kC = testId(0xA0, 0x03);
const Binary16 kOld = testId(0x1D, 0x01), kNew = testId(0x1D, 0x02);

TEST_F(TransactionExecution, CommittedChangesReachStoreFilesAndEveryServiceThatSeesThemBeforeOrAfter) {
    startTransactionFrame();
    registerApp(kA, kOld);
    const Binary16 s1 = testId(0x5E, 0x11), s2 = testId(0x5E, 0x12), s3 = testId(0x5E, 0x13);
    KessTools::Socket& sock1 = connectService(s1);
    KessTools::Socket& sock2 = connectService(s2);
    KessTools::Socket& sock3 = connectService(s3);
    subscribe(s1, kOld);
    subscribe(s1, kNew);
    subscribe(s2, kNew);
    subscribe(s3, kOld);
    KessTools::Socket& s = loggedOnService(kRequester);
    const auto historyBefore = m_pHistory->content();
    m_pHistory->m_SnapshotCopy = std::filesystem::path(snapshotPath()).replace_extension(".os~");

    ASSERT_EQ(0, commit(s, kRequester, 77, {keep(appObject(kA, kNew, 1500)), keep(appObject(kC, kNew, 1500))}));
    std::vector<TransPublished> own;
    const TransactionResponse done = transAnswer(s, &own);
    EXPECT_EQ(ETransactionState_Executed, done.m_State);
    EXPECT_EQ(0, done.m_ErrorCode);
    EXPECT_EQ(77u, done.m_TransID);
    EXPECT_EQ(41u, done.m_RequestID);  // the follow-up refreshed the entry
    EXPECT_EQ(kNew, appValue(kA));
    EXPECT_EQ(kNew, appValue(kC));

    // The requester's filters select neither object; it still receives both.
    ASSERT_EQ(2u, own.size());
    EXPECT_EQ(kA, own[0].id);
    EXPECT_EQ(0u, own[0].state);
    EXPECT_EQ(kC, own[1].id);

    struct Case {
        KessTools::Socket* socket;
        std::vector<std::uint32_t> statesOfA;
        std::size_t total;
    } cases[] = {{&sock1, {0}, 2}, {&sock2, {1}, 2}, {&sock3, {0}, 1}};
    for (const Case& c : cases) {
        std::vector<TransPublished> got = pendingTransPublishes(*c.socket);
        EXPECT_EQ(c.total, got.size());
        std::vector<std::uint32_t> statesOfA;
        for (const TransPublished& p : got)
            if (p.id == kA) statesOfA.push_back(p.state);
        EXPECT_EQ(c.statesOfA, statesOfA);
    }

    // The safety copies are gone; the change reached the history.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(snapshotPath()).replace_extension(".os~")));
    EXPECT_TRUE(m_pHistory->folders("hist-trans").empty());
    EXPECT_NE(historyBefore, m_pHistory->content());
    // The snapshot's copy is the commit marker: taken after the history's copies, removed before them.
    EXPECT_FALSE(m_pHistory->m_bSnapshotCopyAtCopy);
    EXPECT_FALSE(m_pHistory->m_bSnapshotCopyAtDrop);

    const TransactionStatistics stats = transactions().copyStatistics();
    EXPECT_EQ(1u, stats.SuccessfulProcessed);
    EXPECT_EQ(1u, stats.ObjectsAdded);
    EXPECT_EQ(1u, stats.ObjectsModified);
    ASSERT_EQ(1u, stats.Records.size());
    EXPECT_EQ(kRequester, stats.Records[0].RequesterID);
}

TEST_F(TransactionExecution, AFailureAtTheLastNewObjectPutsStoreSnapshotAndHistoryBack) {
    startTransactionFrame();
    registerApp(kA, kOld);
    KessTools::Socket& s = loggedOnService(kRequester);
    const std::string before = FolderHistory::readAll(snapshotPath());
    const auto historyBefore = m_pHistory->content();
    const auto periodsBefore = m_pHistory->periods();
    m_pHistory->m_SnapshotCopy = std::filesystem::path(snapshotPath()).replace_extension(".os~");

    // The second object of the same ObjID cannot be registered once the first one is.
    ASSERT_EQ(0, commit(s, kRequester, 78,
                        {keep(appObject(kA, kNew, 1500)), keep(appObject(kB, kNew, 1500)),
                         keep(appObject(kB, kOld, 1500))}));
    const TransactionResponse done = transAnswer(s, nullptr);
    EXPECT_EQ(ETransactionState_Executed, done.m_State);
    EXPECT_NE(0, done.m_ErrorCode);
    EXPECT_EQ(kB, done.m_ObjID);
    EXPECT_EQ(APP_TYPE, done.m_ObjTypeID);

    EXPECT_EQ(kOld, appValue(kA));
    EXPECT_FALSE(store().isObjRegistered(APP_TYPE, kB));
    EXPECT_EQ(before, FolderHistory::readAll(snapshotPath()));
    EXPECT_EQ(periodsBefore, m_pHistory->periods());
    EXPECT_EQ(historyBefore, m_pHistory->content());
    EXPECT_TRUE(m_pHistory->folders("hist-trans").empty());
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(snapshotPath()).replace_extension(".os~")));
    // Until the history is back the snapshot's copy stands, so a start in between would put both back.
    EXPECT_TRUE(m_pHistory->m_bSnapshotCopyAtPutBack);

    const TransactionStatistics stats = transactions().copyStatistics();
    ASSERT_EQ(1u, stats.Records.size());
    EXPECT_EQ(0u, stats.Records[0].ObjectsAdded);
    EXPECT_EQ(0u, stats.Records[0].ObjectsModified);
    EXPECT_EQ(done.m_ErrorCode, stats.Records[0].ErrorCode);
    EXPECT_EQ(0u, stats.SuccessfulProcessed);
    EXPECT_EQ(0u, stats.Active);
}

// The copies go only once the history's writes are on the disk: a disk that fails them fails the
// commit, and everything is put back.
TEST_F(TransactionExecution, AHistoryThatDoesNotReachTheDiskPutsEverythingBack) {
    startTransactionFrame();
    registerApp(kA, kOld);
    KessTools::Socket& s = loggedOnService(kRequester);
    const std::string before = FolderHistory::readAll(snapshotPath());
    const auto historyBefore = m_pHistory->content();
    m_pHistory->m_bSyncFails = true;

    ASSERT_EQ(0, commit(s, kRequester, 80, {keep(appObject(kA, kNew, 1500))}));
    const TransactionResponse done = transAnswer(s, nullptr);
    EXPECT_EQ(ETransactionState_Executed, done.m_State);
    EXPECT_NE(0, done.m_ErrorCode);
    EXPECT_EQ(kOld, appValue(kA));
    EXPECT_EQ(before, FolderHistory::readAll(snapshotPath()));
    EXPECT_EQ(historyBefore, m_pHistory->content());
    EXPECT_TRUE(m_pHistory->folders("hist-trans").empty());
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(snapshotPath()).replace_extension(".os~")));
}

// A copy left standing would roll the change back at the next start: a commit whose copy cannot
// be removed is answered as failed and put back.
TEST_F(TransactionExecution, ACopyThatCannotBeRemovedFailsTheCommit) {
    startTransactionFrame();
    registerApp(kA, kOld);
    KessTools::Socket& s = loggedOnService(kRequester);
    const auto copy = std::filesystem::path(snapshotPath()).replace_extension(".os~");
    m_pHistory->m_OnSync = [&] {
        // The removal of a file refuses a directory in its place.
        std::filesystem::remove(copy);
        std::filesystem::create_directory(copy);
    };

    ASSERT_EQ(0, commit(s, kRequester, 81, {keep(appObject(kA, kNew, 1500))}));
    const TransactionResponse done = transAnswer(s, nullptr);
    EXPECT_EQ(ETransactionState_Executed, done.m_State);
    EXPECT_NE(0, done.m_ErrorCode);
    EXPECT_EQ(kOld, appValue(kA));
    EXPECT_TRUE(m_pHistory->folders("hist-trans").empty());
}

TEST_F(TransactionExecution, WithoutHistoryManagerTheSnapshotAloneIsSaved) {
    startTransactionFrame(false);
    registerApp(kA, kOld);
    KessTools::Socket& s = loggedOnService(kRequester);
    ASSERT_EQ(0, commit(s, kRequester, 79, {keep(appObject(kA, kNew, 1500))}));
    const TransactionResponse done = transAnswer(s, nullptr);
    EXPECT_EQ(0, done.m_ErrorCode);
    EXPECT_EQ(kNew, appValue(kA));
}

}  // namespace execution
}  // namespace
