// What the MainUnit does with the messages of a commit before the execution: accepting, counting,
// collecting and refusing.

#include <gtest/gtest.h>

#include "KessTools/KMTime.h"
#include "KessVaro/Results.h"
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
        {"unreadable object", &s, kRequester, false, KessVaro::Result::TRANSACTION_HEADER_READ},
        {"no rights", &g, guest, true, KessVaro::Result::NO_WRITE_ACCESS},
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
        EXPECT_EQ(KessVaro::Result::UNKNOWN_TRANSACTION, late.m_ErrorCode);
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
    EXPECT_EQ(KessVaro::Result::UNKNOWN_TRANSACTION, transAnswer(o, nullptr).m_ErrorCode);
    publish(s, kRequester, 120, 2);
    EXPECT_EQ(0, transAnswer(s, nullptr).m_ErrorCode);
}

// A follow-up continues what a first request opened; one for a transaction the MainUnit does not
// hold opens none, so its objects and closing message change nothing.
TEST_F(TransactionCollection, AFollowUpForATransactionNotOpenOpensNone) {
    startTransactionFrame();
    registerApp(kA, kOld);
    KessTools::Socket& s = loggedOnService(kRequester);
    request(s, kRequester, commitRequest(130, 1), 80, 0);
    publish(s, kRequester, 130, 0, keep(appObject(kA, kNew, 1500)));
    const TransactionResponse refused = transAnswer(s, nullptr);
    EXPECT_EQ(KessVaro::Result::UNKNOWN_TRANSACTION, refused.m_ErrorCode);
    publish(s, kRequester, 130, 2);
    EXPECT_EQ(KessVaro::Result::UNKNOWN_TRANSACTION, transAnswer(s, nullptr).m_ErrorCode);
    EXPECT_EQ(kOld, appValue(kA));
    const TransactionStatistics stats = transactions().copyStatistics();
    EXPECT_EQ(0u, stats.Active);
    EXPECT_TRUE(stats.Records.empty());
}

// Services can keep the MainUnit holding only so many open transactions, each and all together: a
// first request beyond either bound is refused and logged with the count; a transaction that ends
// makes room again.
TEST_F(TransactionCollection, FirstRequestsBeyondTheBoundsAreRefusedUntilATransactionEnds) {
    startTransactionFrame();
    const std::size_t perService = TransactionMU::MAX_OPEN_PER_SERVICE;
    const std::size_t services = TransactionMU::MAX_OPEN / perService;
    std::vector<std::pair<Binary16, KessTools::Socket*>> open;
    for (std::size_t i = 0; i <= services; ++i) {
        const Binary16 id = testId(0x6E, static_cast<unsigned char>(i + 1));
        open.emplace_back(id, &loggedOnService(id));
    }
    std::uint32_t reqId = 1000;
    auto firstRequest = [&](std::size_t service, std::uint64_t transId) {
        auto& [id, socket] = open[service];
        request(*socket, id, commitRequest(transId, 0), ++reqId, 0);
        return transAnswer(*socket, nullptr);
    };
    for (std::size_t t = 0; t < perService; ++t) ASSERT_EQ(0, firstRequest(0, 1 + t).m_ErrorCode) << t;
    {
        LogCapture log;
        const TransactionResponse refused = firstRequest(0, 1 + perService);
        EXPECT_EQ(0, refused.m_State);
        EXPECT_EQ(KessVaro::Result::UNKNOWN_TRANSACTION, refused.m_ErrorCode);
        EXPECT_TRUE(log.contains(std::to_string(perService) + " transactions are open (" + std::to_string(perService) +
                                     " of this Service",
                                 KessTools::ELogLevel_WARN));
    }
    // Its follow-up opens nothing either: the table has room for every other service's.
    request(*open[0].second, open[0].first, commitRequest(1 + perService, 1), ++reqId, 0);

    for (std::size_t i = 1; i < services; ++i)
        for (std::size_t t = 0; t < perService; ++t) ASSERT_EQ(0, firstRequest(i, 1 + t).m_ErrorCode) << i << " " << t;
    {
        LogCapture log;
        EXPECT_EQ(KessVaro::Result::UNKNOWN_TRANSACTION, firstRequest(services, 1).m_ErrorCode);
        EXPECT_TRUE(log.contains(std::to_string(TransactionMU::MAX_OPEN) + " transactions are open (0 of this Service",
                                 KessTools::ELogLevel_WARN));
    }
    TransactionStatistics stats = transactions().copyStatistics();
    EXPECT_EQ(TransactionMU::MAX_OPEN, stats.Active);
    EXPECT_EQ(TransactionMU::MAX_OPEN + 2, stats.TotalCount);

    // One transaction executes and makes room for another service's.
    publish(*open[0].second, open[0].first, 1, 2);
    EXPECT_EQ(0, transAnswer(*open[0].second, nullptr).m_ErrorCode);
    EXPECT_EQ(0, firstRequest(services, 1).m_ErrorCode);
}

// A transaction that nothing more comes for (its service closed it while the commit was under way
// and sends no follow-up) is closed once the request time-out has passed without a word of it, and
// those of a service whose connection is lost go at once.
TEST_F(TransactionCollection, QuietTransactionsAndThoseOfALostServiceAreClosed) {
    startTransactionFrame();
    const Binary16 other = testId(0x5E, 0x24);
    KessTools::Socket& s = loggedOnService(kRequester);
    KessTools::Socket& o = loggedOnService(other);
    const std::uint64_t quiet = frame->getConf().InternalCommunication.ReqTimeout;
    ASSERT_NE(0u, quiet);

    const std::uint64_t before = KessTools::KMTime::getCurrentTime();
    request(s, kRequester, commitRequest(140, 0), 90, 0);
    ASSERT_EQ(0, transAnswer(s, nullptr).m_ErrorCode);
    request(o, other, commitRequest(141, 0), 91, 0);
    ASSERT_EQ(0, transAnswer(o, nullptr).m_ErrorCode);
    ASSERT_EQ(2u, transactions().copyStatistics().Active);

    // Within the time-out both stay; past it, counted from the latest message, they go.
    transactions().dropStale(before + quiet);
    EXPECT_EQ(2u, transactions().copyStatistics().Active);
    {
        LogCapture log;
        transactions().dropStale(KessTools::KMTime::getCurrentTime() + quiet + 1);
        EXPECT_TRUE(log.contains("transaction 140 of Service ", KessTools::ELogLevel_INFO));
    }
    EXPECT_EQ(0u, transactions().copyStatistics().Active);
    publish(s, kRequester, 140, 2);
    EXPECT_EQ(KessVaro::Result::UNKNOWN_TRANSACTION, transAnswer(s, nullptr).m_ErrorCode);

    request(s, kRequester, commitRequest(142, 0), 92, 0);
    ASSERT_EQ(0, transAnswer(s, nullptr).m_ErrorCode);
    request(o, other, commitRequest(143, 0), 93, 0);
    ASSERT_EQ(0, transAnswer(o, nullptr).m_ErrorCode);
    o.close();
    EXPECT_TRUE(waitFor([&] { return transactions().copyStatistics().Active == 1; }));
    publish(s, kRequester, 142, 2);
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
