// A service's transaction records: what a commit may do in which state, how closing and the
// MainUnit's answers end a record, and how the working copy is sorted into new and changed objects.

#include <gtest/gtest.h>

#include "KessTools/CriticalSection.h"
#include "KessVaro/Results.h"
#include "ddi/messages/TransactionPayloads.h"
#include "objstore/ClassTree.h"
#include "objstore/DataTypes.h"
#include "objstore/Obj.h"
#include "objstore/ObjHandle.h"
#include "objstore/ObjManager.h"
#include "objstore/Select.h"
#include "objstore/Statement.h"
#include "objstore/WherePart.h"
#include "service/ServiceTransaction.h"
#include "support/TypeFixtures.h"

using namespace KessVaro;
using namespace KessVaroTest;
using KessTypes::Binary16;

namespace {

// The app() helper below writes the value that the transaction's filter matches into attribute 5;
// the test changes attribute 3 on the cloned copy, so that change does not move the object out of
// the selection.
constexpr std::uint32_t APP_TYPE = 23;  // attribute 3 an ID, 5 an ID
using State = ServiceTransaction::EState;

// kind lands in the bits above the low byte, so testId(0x0C, 1) is 3 * 1024 + 1 = 3073, and
// identifiers of different kinds stay apart while n is below 256.
Binary16 testId(int kind, int n) { return Binary16(std::int32_t{kind * 256 + n}); }

class ServiceTransactionRecords : public ::testing::Test {
protected:
    // Creates a record in the table under the manager's lock, initialises it against the store
    // with no filter, and then sets its state directly, so a test can start from any state without
    // going through the exchange that would normally lead to it.
    ServiceTransaction& record(State state) {
        KessTools::CriticalSection::Lock lock(store.mng.getLock());
        ServiceTransaction& r = table.create();
        EXPECT_EQ(0, r.init(&store.mng, nullptr));
        r.m_nState = state;
        return r;
    }
    // The MainUnit's answer as it arrives.
    std::int32_t answer(std::uint64_t transId, std::int32_t state, std::int32_t code) {
        // Serialises a response into a message and hands it to the table exactly as a received one
        // would be, returning the table's result code for that answer.
        TransactionResponse r;
        r.m_TransID = transId;
        r.m_State = state;
        r.m_ErrorCode = code;
        ResponseMsg msg;
        EXPECT_TRUE(r.write(msg));
        // Moves reading back to the start of what was just written; processTransactionResponse
        // then parses the fields set above.
        msg.setReadPos(0);
        TransactionResponse read;
        ObjHandle* none = nullptr;
        return table.processTransactionResponse(msg, read, none, Transaction::Link{});
    }
    // Looked up under the same lock the table is changed under; null once a close or an answer has
    // destroyed the record.
    ServiceTransaction* find(std::uint64_t id) {
        KessTools::CriticalSection::Lock lock(store.mng.getLock());
        return table.find(id);
    }

    TestStore store;
    // Every record the table creates initialises against this store's manager.
    Transaction table{&store.mng};
};

// With no transport attached, reaching TRANSACTION_NOT_CONNECTED shows that the state check
// passed. With followUp 0 only Ready and Finished pass; with followUp 1 Requested passes and Ready
// is refused.
TEST_F(ServiceTransactionRecords, ACommitIsAllowedOnlyFromReadyOrFinished) {
    struct Case {
        State state;
        std::uint8_t followUp;
        std::int32_t code;  // not connected: the state allowed the request
    } cases[] = {
        {ServiceTransaction::EState_Ready, 0, KessVaro::Result::TRANSACTION_NOT_CONNECTED},
        {ServiceTransaction::EState_Finished, 0, KessVaro::Result::TRANSACTION_NOT_CONNECTED},
        {ServiceTransaction::EState_Requested, 0, KessVaro::Result::TRANSACTION_STATE},
        {ServiceTransaction::EState_Sent, 0, KessVaro::Result::TRANSACTION_STATE},
        {ServiceTransaction::EState_Ready, 1, KessVaro::Result::TRANSACTION_STATE},
        {ServiceTransaction::EState_Requested, 1, KessVaro::Result::TRANSACTION_NOT_CONNECTED},
    };
    for (const Case& c : cases) {
        // Labels every failure with the state and followUp of the case that produced it.
        SCOPED_TRACE(std::to_string(c.state) + "/" + std::to_string(c.followUp));
        ServiceTransaction& r = record(c.state);
        TransactionRequest request;
        request.m_FollowUp = c.followUp;
        request.m_OriginID = testId(0x0C, 1);
        EXPECT_EQ(c.code, table.sendTransactionRequest(request, r, Transaction::Link{}));
        // Neither outcome moves the record to another state.
        EXPECT_EQ(c.state, r.m_nState);
        // Only a request that got past the state check copies its origin onto the record and
        // receives a commit time and the record's transaction ID.
        if (c.code == KessVaro::Result::TRANSACTION_NOT_CONNECTED) {
            // Stamped although nothing went out.
            EXPECT_EQ(request.m_OriginID, r.m_OriginID);
            EXPECT_NE(0u, r.m_CommitTime);
            EXPECT_EQ(r.getTransID(), request.m_TransID);
        }
    }
}

// Each way of ending a record is checked separately: closing alone, closing followed by an answer,
// an answer without closing, and answers the table cannot match.
TEST_F(ServiceTransactionRecords, ClosingAndAnswersEndRecordsOnce) {
    // Ready: closing destroys it at once.
    const std::uint32_t ready = record(ServiceTransaction::EState_Ready).getTransID();
    // A Ready record has nothing outstanding, so close() removes it right away.
    table.close(ready);
    EXPECT_EQ(nullptr, find(ready));

    // Objects being sent: closing leaves it to the MainUnit's State 2 answer, which destroys it.
    ServiceTransaction& sending = record(ServiceTransaction::EState_Sending);
    const std::uint32_t sendingId = sending.getTransID();
    table.close(sendingId);
    ASSERT_EQ(&sending, find(sendingId));
    // While its objects are still being sent, the record survives the close, but it is no longer
    // held.
    EXPECT_FALSE(sending.m_bHeld);
    // An Executed answer for a record that is no longer held returns 0 and removes the record.
    EXPECT_EQ(0, answer(sendingId, ETransactionState_Executed, 0));
    EXPECT_EQ(nullptr, find(sendingId));

    // A refused commit ends the record like an execution: finished while held, gone when closed.
    ServiceTransaction& held = record(ServiceTransaction::EState_Requested);
    // A non-zero error code with an Answered state moves the record to Finished, and it stays in
    // the table because it is still held.
    EXPECT_EQ(0, answer(held.getTransID(), ETransactionState_Answered, static_cast<std::int32_t>(0xFFF02BC6)));
    EXPECT_EQ(ServiceTransaction::EState_Finished, held.m_nState);
    const std::uint32_t closed = record(ServiceTransaction::EState_Sent).getTransID();
    table.close(closed);
    // Closed first and refused afterwards, the record is removed by the answer, just as an
    // executed one is.
    EXPECT_EQ(0, answer(closed, ETransactionState_Refused, static_cast<std::int32_t>(0xFFF02BC1)));
    EXPECT_EQ(nullptr, find(closed));

    // Answers naming no transaction are not followed; an unreadable one is reported.
    EXPECT_EQ(KessVaro::Result::NO_TRANSACTION, answer(0x123456789ull, ETransactionState_Executed, 0));
    EXPECT_EQ(KessVaro::Result::NO_TRANSACTION, answer(9999, ETransactionState_Executed, 0));
    ResponseMsg empty;
    TransactionResponse read;
    ObjHandle* none = nullptr;
    // A message with nothing written into it cannot be parsed, which is reported with its own code
    // instead of NO_TRANSACTION.
    EXPECT_EQ(KessVaro::Result::TRANSACTION_RESPONSE_READ, table.processTransactionResponse(empty, read, none, Transaction::Link{}));
}

class WorkingCopy : public ::testing::Test {
protected:
    // Creates an object of APP_TYPE in the store at time 10 with attribute 0 set to true and
    // attribute 5 set to value, then registers it so the filter can select it.
    ObjHandle* app(const Binary16& id, const Binary16& value) {
        ObjHandle* h = store.create(APP_TYPE, id, false);
        KessTools::CriticalSection::Lock lock(store.mng.getLock());
        const DT::Bool::type valid = 1;
        EXPECT_LE(0, store.mng.setAttribUnsave<DT::Bool>(h, false, 10, Binary16::EMPTY, 0, &valid, 1, false));
        EXPECT_LE(0, store.mng.setAttribUnsave<DT::ID>(h, false, 10, Binary16::EMPTY, 5, &value, 1, false));
        EXPECT_EQ(0, store.mng.registerObj(h, Binary16::EMPTY, false));
        return h;
    }
    // Reads attribute 0, the flag that app() sets to true and that a removed object loses.
    static bool validOf(ObjManager& m, ObjHandle* h) {
        DT::Bool::type v{};
        m.getAttrib<DT::Bool>(h, 0, &v, 0);
        return v != 0;
    }
    static Binary16 idOf(ObjHandle* h) { return h->getObj()->getObjID(); }

    TestStore store;
    SelectConf conf;
};

TEST_F(WorkingCopy, RemovedObjectsGoOutInvalidAndUnselectedValidOnesAsNew) {
    const Binary16 v = testId(0x0D, 1);
    const Binary16 a = testId(0xA2, 1), b = testId(0xA2, 2), c = testId(0xA2, 3), d = testId(0xA2, 4);
    // a, b and d share v and are selected by the filter; c is never in the store.
    std::vector<ObjHandle*> held{app(a, v), app(b, v), app(d, v)};
    ObjHandle* filter = nullptr;
    {
        KessTools::CriticalSection::Lock lock(store.mng.getLock());
        // Builds a filter that selects objects whose attribute 5 equals v.
        ASSERT_EQ(0, Statement::attribute(store.mng, 5, EOperator_EQ, v, filter, 1, Binary16::EMPTY));
    }
    ServiceTransaction t(1);
    t.m_CreationTime = 100;
    ASSERT_EQ(0, t.init(&store.mng, filter, &conf));
    // init binds the record to the store and the filter; clone then builds the working copy that
    // the edits below go to.
    ASSERT_EQ(0, t.clone());
    ObjManager& copy = *t.getWorkingCopy();
    {
        KessTools::CriticalSection::Lock lock(copy.getLock());
        // a changed, b removed, d untouched, c added.
        ObjHandle* h = nullptr;
        ASSERT_EQ(0, copy.getObj(h, APP_TYPE, a));
        const Binary16 other = testId(0x0D, 2);
        ASSERT_LE(0, copy.setAttribUnsave<DT::ID>(h, false, 200, Binary16::EMPTY, 3, &other, 1, false));
        freeObjHandle(&copy, h);
        ASSERT_EQ(0, copy.getObj(h, APP_TYPE, b));
        copy.removeObj(h);
        freeObjHandle(&copy, h);
        // c is added with an attribute 5 the filter would not select, yet it still comes back as
        // added.
        ASSERT_EQ(0, copy.newObj(h, APP_TYPE, c, 200, Binary16::EMPTY));
        const DT::Bool::type valid = 1;
        const Binary16 elsewhere = testId(0x0D, 3);
        ASSERT_LE(0, copy.setAttribUnsave<DT::Bool>(h, false, 200, Binary16::EMPTY, 0, &valid, 1, false));
        ASSERT_LE(0, copy.setAttribUnsave<DT::ID>(h, false, 200, Binary16::EMPTY, 5, &elsewhere, 1, false));
        ASSERT_EQ(0, copy.registerObj(h, Binary16::EMPTY, false));
        freeObjHandle(&copy, h);
    }
    std::vector<ObjHandle*> added, changed;
    // Collected at time 300; d was not touched, so it appears in neither list.
    ASSERT_EQ(0, t.collectChanges(300, testId(0x0C, 9), added, changed));
    ASSERT_EQ(1u, added.size());
    EXPECT_EQ(c, idOf(added[0]));
    ASSERT_EQ(2u, changed.size());
    EXPECT_EQ(a, idOf(changed[0]));
    EXPECT_TRUE(validOf(copy, changed[0]));
    // The removed object is read through the store's manager, not the working copy.
    EXPECT_EQ(b, idOf(changed[1]));  // the removed one goes last, as invalid
    EXPECT_FALSE(validOf(store.mng, changed[1]));
    // The returned handles, the ones app() gave out and the filter are all released through the
    // store's manager.
    freeObjHandles(&store.mng, added);
    freeObjHandles(&store.mng, changed);
    for (ObjHandle*& h : held) freeObjHandle(&store.mng, h);
    freeObjHandle(&store.mng, filter);
}

}  // namespace
