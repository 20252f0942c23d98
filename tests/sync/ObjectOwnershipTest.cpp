// Objects that another node owns, asked of the MainUnit by a raw HMI whose user's rights allow the
// groups: the MainUnit leaves them to their owner, whichever way the change comes; and what it
// applies of a transaction carries the requesting service and the MainUnit's own time.

#include <gtest/gtest.h>

#include <functional>

#include "KessTools/CriticalSection.h"
#include "KessTools/KMTime.h"
#include "KessVaro/GroupProps.h"
#include "KessVaro/Results.h"
#include "sync/TransactionFixture.h"

using namespace KessVaro;
using namespace KessVaroTest;
using KessTypes::Binary16;

namespace {

// Object type under which the statement is created, looked up and read; every `getObj` and
// `attrib` call in this file passes it.
constexpr std::uint32_t STATEMENT_TYPE = 1015000;
constexpr std::uint8_t SERVICE_ID_ATTRIB = 17;  // in group 7, which every user may write
// Group whose properties the second test reads after its transaction; it is the group that holds
// `SERVICE_ID_ATTRIB`.
constexpr std::uint8_t SERVICE_ID_GROUP = 7;

class ObjectOwnership : public TransactionFixture {
protected:
    void SetUp() override {
        TransactionFixture::SetUp();
        // The transaction frame is started after the base setup, so `store()` and `frame` are
        // ready before any helper below uses them.
        startTransactionFrame();
    }

    // A raw HMI logged on as a user with rights 1.
    KessTools::Socket& clerk(const Binary16& service) {
        // The user has to exist before the log-on request below, or the log-on would find no such
        // user to check the password against.
        addUser(testId(0x2A, 0x05), L"clerk", L"pw", 1);
        KessTools::Socket& s = connectService(service, false);
        // Log-on with request ID 1; a nonzero error code is recorded as a failure, but the socket
        // is still returned.
        request(s, service, hmiLogOn(service, conf.getSystemID(), L"clerk", L"pw"), 1);
        EXPECT_EQ(0, answer<LogOnResponse>(s).m_ErrorCode);
        return s;
    }

    // A statement object registered at the MainUnit as the owner's, written to its snapshot.
    Binary16 statementOf(const Binary16& owner) {
        // The lock is held from creation through freeing, so no other thread sees the object half
        // registered.
        KessTools::CriticalSection::Lock lock(store().getLock());
        ObjHandle* h = nullptr;
        EXPECT_EQ(0, Statement::attribute(store(), 5, EOperator_EQ, owner, h, 1, Binary16::EMPTY));
        // The ID is copied out before the handle is freed, so it is still valid after the free.
        const Binary16 id = h->getObj()->getObjID();
        // The owner passed here makes the object another node's for every requester but that
        // owner.
        EXPECT_EQ(0, store().registerObj(h, owner, false));
        EXPECT_EQ(0, frame->getBinFileMng()->writeObject(h));
        // The unlocked free variant is used because the store lock is already held by this scope.
        freeObjHandleUnsave(&store(), h);
        return id;
    }
    Binary16 serviceIdOf(const Binary16& statement) {
        // Reads the service-ID attribute of the registered statement; it stays `EMPTY` until some
        // request that was carried out names a service.
        return attrib<DT::ID>(STATEMENT_TYPE, statement, SERVICE_ID_ATTRIB);
    }

    // An object request of the service for the statement: one attribute with the value.
    RequestMsg objRequest(const Binary16& service, const Binary16& statement, std::uint32_t type,
                          std::uint8_t attrib, const KessTypes::KVAArray& value, std::uint32_t reqId) {
        RequestMsg msg = addressedRequest(service, reqId, reqId + 1);
        KessTools::CriticalSection::Lock lock(store().getLock());
        ObjHandle* h = nullptr;
        // The registered statement is looked up so the request can be serialised against its
        // current state.
        EXPECT_EQ(0, store().getObj(h, STATEMENT_TYPE, statement));
        ObjectRequest payload(type);
        // Serialises exactly one attribute with the given value into the request's payload.
        EXPECT_EQ(0, ObjMsgReaderWriter::writeAttrRequest(payload, &store(), h, msg, attrib, value));
        freeObjHandleUnsave(&store(), h);
        return msg;
    }
    RequestMsg naming(const Binary16& service, const Binary16& statement, const Binary16& named, std::uint32_t reqId) {
        KessTypes::KVAArray value(KessTypes::EDataType_ID);
        value.addID(named);
        return objRequest(service, statement, ERequestObjType_Change, SERVICE_ID_ATTRIB, value, reqId);
    }
    // A transaction's copy of the statement naming another service, changed now.
    ObjHandle* namingCopy(const Binary16& statement, const Binary16& named) {
        KessTools::CriticalSection::Lock lock(store().getLock());
        ObjHandle *registered = nullptr, *copy = nullptr;
        EXPECT_EQ(0, store().getObj(registered, STATEMENT_TYPE, statement));
        // The copy takes the statement's own ID, so committing it targets the registered object.
        EXPECT_EQ(0, store().newObj(copy, registered, statement, 1, Binary16::EMPTY, false));
        // `EXPECT_LE(0, …)` accepts any non-negative result; only negative codes count as a
        // failure.
        EXPECT_LE(0, store().setAttribUnsave<DT::ID>(copy, false, KessTools::KMTime::getCurrentTime(), Binary16::EMPTY,
                                                    SERVICE_ID_ATTRIB, &named, 1, false));
        freeObjHandleUnsave(&store(), registered);
        return keep(copy);
    }
    // An `ASSERT` here only leaves this helper, so a failed send lets the caller go on to wait for
    // an answer.
    static void sendFrame(KessTools::Socket& s, const DDIMsg& msg) { ASSERT_EQ(0, s.send(msg.getFrame(), msg.getSize())); }
    static std::int32_t objectAnswer(KessTools::Socket& s) {
        for (;;) {
            const std::vector<std::uint8_t> bytes = next(s);
            // An empty read means nothing more arrived; returning 0 after recording the failure
            // keeps the caller's code comparison failing as well.
            if (bytes.empty()) {
                ADD_FAILURE() << "no answer";
                return 0;
            }
            // Frames whose message-type byte is not a response are skipped, and the loop reads the
            // next frame.
            if (bytes[26] != EDDIMsgType_Response) continue;
            ResponseMsg msg(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
            ObjectResponse response;
            EXPECT_TRUE(response.read(msg));
            return response.m_ErrorCode;
        }
    }
};

TEST_F(ObjectOwnership, AnotherServicesStatementIsLeftToItsOwner) {
    const Binary16 owner = testId(0x31, 0x01), hmi = testId(0x32, 0x01);
    KessTools::Socket& o = loggedOnService(owner);
    KessTools::Socket& s = clerk(hmi);
    // The statement is created after both log-ons and is owned by `owner`, not by the HMI that
    // asks.
    const Binary16 statement = statementOf(owner);
    struct Case {
        const char* name;
        std::function<std::int32_t()> ask;
    };
    const Case cases[] = {
        {"change",
         [&] {
             sendFrame(s, naming(hmi, statement, hmi, 20));
             return objectAnswer(s);
         }},
        {"delete",
         [&] {
             // The delete carries attribute 0 as false; after each case the check that attribute 0
             // still reads 1 shows nothing of the delete was applied.
             KessTypes::KVAArray invalid(KessTypes::EDataType_BOOL);
             invalid.addBool(false);
             sendFrame(s, objRequest(hmi, statement, ERequestObjType_Delete, 0, invalid, 21));
             return objectAnswer(s);
         }},
        {"transaction",
         [&] {
             // `commit` returning 0 only means the transaction was sent; the refusal comes back in
             // the transaction answer.
             EXPECT_EQ(0, commit(s, hmi, 300, {namingCopy(statement, hmi)}));
             const TransactionResponse refused = transAnswer(s, nullptr);
             EXPECT_EQ(ETransactionState_Refused, refused.m_State);
             return refused.m_ErrorCode;
         }},
    };
    // All cases run on the same statement, so each check also proves that no earlier case left a
    // change behind for the next one.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Result::NO_WRITE_ACCESS, c.ask());
        EXPECT_EQ(Binary16::EMPTY, serviceIdOf(statement));
        EXPECT_EQ(1, attrib<DT::Bool>(STATEMENT_TYPE, statement, 0));
    }

    // Its owner changes it through the MainUnit all the same.
    sendFrame(o, naming(owner, statement, owner, 30));
    // The same kind of change refused to the HMI gives 0 for the owner, so the refusals come from
    // ownership and not from the request itself.
    EXPECT_EQ(0, objectAnswer(o));
    EXPECT_EQ(owner, serviceIdOf(statement));
}

TEST_F(ObjectOwnership, ATransactionIsStampedWithTheRequesterAndTheMainUnitsTime) {
    const Binary16 hmi = testId(0x32, 0x02), named = testId(0x33, 0x02);
    KessTools::Socket& s = clerk(hmi);
    // This time the statement is owned by the requesting HMI, so its transaction may change it.
    const Binary16 statement = statementOf(hmi);
    const std::uint64_t before = KessTools::KMTime::getCurrentTime();
    // The request names another changer and a time fifty years ahead.
    const std::uint64_t future = before + 50ULL * 365 * 24 * 3600 * 1000;
    ASSERT_EQ(0, commit(s, hmi, 301, {namingCopy(statement, named)}, future));
    const TransactionResponse done = transAnswer(s, nullptr);
    ASSERT_EQ(ETransactionState_Executed, done.m_State);
    ASSERT_EQ(0, done.m_ErrorCode);
    // Read only after the answer, so `before` and `after` together bracket the moment the MainUnit
    // applied the change.
    const std::uint64_t after = KessTools::KMTime::getCurrentTime();
    // The named service is applied as the value even though it is not the requester; only the
    // group's origin records who asked.
    EXPECT_EQ(named, serviceIdOf(statement));

    GroupProps props;
    {
        KessTools::CriticalSection::Lock lock(store().getLock());
        ObjHandle* h = nullptr;
        ASSERT_EQ(0, store().getObj(h, STATEMENT_TYPE, statement));
        EXPECT_EQ(0, store().getGroupProperties(h, SERVICE_ID_GROUP, props));
        freeObjHandleUnsave(&store(), h);
    }
    EXPECT_EQ(hmi, props.m_OriginID);
    // Lying between `before` and `after` shows the future time sent with the request was not used.
    EXPECT_LE(before, props.m_ChangeTime);
    EXPECT_GE(after, props.m_ChangeTime);
}

}  // namespace
