// What the MainUnit does with the messages of a commit before the execution: accepting, counting,
// collecting and refusing.

#include "support/LogCapture.h"
#include "sync/TransactionFixture.h"

using namespace KessVaro;
using namespace KessVaroTest;
using KessTypes::Binary16;

namespace {

using TransactionCollection = TransactionFixture;

const Binary16 kRequester = testId(0x5E, 0x21);
const Binary16 kA = testId(0xA1, 0x01), kB = testId(0xA1, 0x02);
const Binary16 kOld = testId(0x1E, 0x01), kNew = testId(0x1E, 0x02);

TEST_F(TransactionCollection, FirstRequestsCountAndAFollowUpKeepsTheObjectsWithoutAnAnswer) {
    startTransactionFrame();
    registerApp(kA, kOld);
    KessTools::Socket& s = loggedOnService(kRequester);

    for (std::uint32_t reqId : {50u, 51u}) {
        request(s, kRequester, commitRequest(90, 0), reqId, 3);
        const TransactionResponse accepted = transAnswer(s, nullptr);
        EXPECT_EQ(0, accepted.m_State);
        EXPECT_EQ(0, accepted.m_ErrorCode);
        EXPECT_EQ(reqId, accepted.m_RequestID);
        EXPECT_EQ(90u, accepted.m_TransID);
    }
    TransactionStatistics stats = transactions().copyStatistics();
    EXPECT_EQ(2u, stats.TotalCount);
    EXPECT_EQ(2u, stats.Active);

    publish(s, kRequester, 90, 0, keep(appObject(kA, kNew, 1500)));
    request(s, kRequester, commitRequest(90, 1), 52, 3);
    publish(s, kRequester, 90, 0, keep(appObject(kB, kNew, 1500)));
    publish(s, kRequester, 90, 2);
    // The next answer is the execution's: the follow-up got none.
    const TransactionResponse done = transAnswer(s, nullptr);
    EXPECT_EQ(ETransactionState_Executed, done.m_State);
    EXPECT_EQ(0, done.m_ErrorCode);
    EXPECT_EQ(52u, done.m_RequestID);
    EXPECT_EQ(kNew, appValue(kA));
    EXPECT_EQ(kNew, appValue(kB));

    stats = transactions().copyStatistics();
    ASSERT_EQ(1u, stats.Records.size());
    EXPECT_EQ(1u, stats.Records[0].ObjectsModified);
    EXPECT_EQ(1u, stats.Records[0].ObjectsAdded);
    EXPECT_EQ(1u, stats.Active);
}

TEST_F(TransactionCollection, ARefusedObjectEndsTheTransactionAndItsClosingMessageFindsNone) {
    startTransactionFrame();
    registerApp(kA, kOld);
    const Binary16 guest = testId(0x5E, 0x22);
    KessTools::Socket& s = loggedOnService(kRequester);
    // Logged on as a user who may write no application object.
    addUser(testId(0x5E, 0x23), L"clerk", L"pw", 1);
    KessTools::Socket& g = connectService(guest, false);
    request(g, guest, hmiLogOn(guest, conf.getSystemID(), L"clerk", L"pw"), 3, 0);
    ASSERT_EQ(0, answer<LogOnResponse>(g).m_ErrorCode);
    struct Case {
        const char* what;
        KessTools::Socket* socket;
        Binary16 service;
        bool withObject;
        std::int32_t code;
    } cases[] = {
        {"unreadable object", &s, kRequester, false, TransactionMU::ERR_HEADER_READ},
        {"no rights", &g, guest, true, MUAccessRights::ERR_NO_WRITE_ACCESS},
    };
    std::uint64_t transId = 100;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ++transId;
        request(*c.socket, c.service, commitRequest(transId, 0), 60, 0);
        ASSERT_EQ(0, transAnswer(*c.socket, nullptr).m_ErrorCode);
        publish(*c.socket, c.service, transId, 0, c.withObject ? keep(appObject(kB, kNew)) : nullptr);
        const TransactionResponse refused = transAnswer(*c.socket, nullptr);
        EXPECT_EQ(ETransactionState_Refused, refused.m_State);
        EXPECT_EQ(c.code, refused.m_ErrorCode);
        EXPECT_EQ(transId, refused.m_TransID);
        if (c.withObject) {
            EXPECT_EQ(kB, refused.m_ObjID);
            EXPECT_EQ(APP_TYPE, refused.m_ObjTypeID);
        }

        LogCapture log;
        publish(*c.socket, c.service, transId, 2);
        const TransactionResponse late = transAnswer(*c.socket, nullptr);
        EXPECT_EQ(TransactionMU::ERR_UNKNOWN_TRANSACTION, late.m_ErrorCode);
        EXPECT_EQ(transId, late.m_TransID);
        EXPECT_TRUE(log.contains("exeTansaction failed, unknown transaction. Error code: ", KessTools::ELogLevel_ERROR));
    }
    EXPECT_FALSE(store().isObjRegistered(APP_TYPE, kB));
    EXPECT_EQ(0u, transactions().copyStatistics().Active);
}

// A transaction of one service is not reachable from another, even with the same TransID.
TEST_F(TransactionCollection, AClosingMessageOfAnotherServiceDoesNotExecuteTheTransaction) {
    startTransactionFrame();
    const Binary16 other = testId(0x5E, 0x23);
    KessTools::Socket& s = loggedOnService(kRequester);
    KessTools::Socket& o = loggedOnService(other);
    request(s, kRequester, commitRequest(120, 0), 70, 0);
    ASSERT_EQ(0, transAnswer(s, nullptr).m_ErrorCode);
    publish(o, other, 120, 2);
    EXPECT_EQ(TransactionMU::ERR_UNKNOWN_TRANSACTION, transAnswer(o, nullptr).m_ErrorCode);
    publish(s, kRequester, 120, 2);
    EXPECT_EQ(0, transAnswer(s, nullptr).m_ErrorCode);
}

TEST(TransactionStatisticsRecords, TheSeventeenthRecordDropsTheOldestAndACopyKeepsSixteen) {
    TransactionStatistics stats;
    for (std::uint64_t id = 1; id <= 17; ++id) {
        TransactionRecord r;
        r.TransID = id;
        stats.addRecord(r);
    }
    ASSERT_EQ(16u, stats.Records.size());
    EXPECT_EQ(2u, stats.Records.front().TransID);
    EXPECT_EQ(17u, stats.Records.back().TransID);
    stats.TotalCount = 5;
    const TransactionStatistics copy(stats);
    EXPECT_EQ(16u, copy.Records.size());
    EXPECT_EQ(2u, copy.Records.front().TransID);
    EXPECT_EQ(5u, copy.TotalCount);
}

}  // namespace
