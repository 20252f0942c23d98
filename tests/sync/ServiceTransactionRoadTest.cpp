// A real service commits a transaction through a real MainUnit frame over the local link.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>

#include "KessVaro/ServiceAPI.h"
#include "objstore/Obj.h"
#include "service/LocalServiceFixture.h"
#include "service/ServiceFramework.h"
#include "sync/TransactionFixture.h"

using namespace KessVaro;
using namespace KessVaroTest;
using KessTypes::Binary16;

namespace {

constexpr std::uint32_t SERVICE_TYPE = 1010000;
constexpr std::uint8_t TEXT_ATTRIB = 12;  // a string attribute of the service object

// Notes the transaction messages that reach the MainUnit, in their order.
class RecordingFrame : public CountingFrame {
public:
    using CountingFrame::CountingFrame;
    using CountingFrame::onDDIMsg;
    // Its threads end before the record below goes (see CountingFrame).
    ~RecordingFrame() override { deinit(); }
    // Reading the transaction request moves the message's read position, so it is reset to 0
    // before CountingFrame sees the message; otherwise the base class would read from where
    // TransactionRequest::read stopped. A request that fails to read is not noted but is still
    // passed on.
    std::int32_t onDDIMsg(RequestMsg* msg) override {
        if (msg && msg->getDataType() == ECustomMsgDataType_TransactionRequest) {
            TransactionRequest r;
            if (r.read(*msg)) note("R" + std::to_string(r.m_FollowUp));
            msg->setReadPos(0);
        }
        return CountingFrame::onDDIMsg(msg);
    }
    // Notes "P" plus the state of each TransPublishObj. For any state other than 2 the object
    // header is read as well and its ID is appended, so the closing message of a transaction shows
    // as a bare "P2" and a changed object as "P0:<id>".
    std::int32_t onDDIMsg(PublishMsg* msg) override {
        if (msg && msg->getDataType() == ECustomMsgDataType_TransPublishObj) {
            TransPublishObj p;
            if (p.read(*msg)) {
                std::string text = "P" + std::to_string(p.m_State);
                if (p.m_State != 2 && readObjHeader(p.m_ObjHeader, *msg)) text += ":" + p.m_ObjHeader.ID.toString();
                note(text);
            }
            msg->setReadPos(0);
        }
        return CountingFrame::onDDIMsg(msg);
    }
    // Returns a copy taken under the mutex, because note runs on the frame's threads while the
    // test thread reads.
    std::vector<std::string> seen() {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Seen;
    }

private:
    void note(const std::string& text) {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Seen.push_back(text);
    }
    std::mutex m_Mutex;
    std::vector<std::string> m_Seen;
};

// Filled by the service's transaction and error callbacks on the API's threads; the test reads it
// only under the mutex.
struct Seen {
    std::mutex mutex;
    std::vector<int> transactionStates;
    std::vector<int> errors;
};

class ServiceTransactionRoad : public LocalServiceFixture<TransactionFixture> {
protected:

    // The history is made when the frame calls makeHistory, and the lambda keeps a raw pointer in
    // m_pHistory before ownership moves into MUHistoryParts. The returned reference stays valid as
    // long as frame owns the RecordingFrame. init and start use EXPECT, so a failure is reported
    // while the test still goes on.
    RecordingFrame& startRecordingFrame() {
        MUFeatureSet features = getMUFrameFeatures();
        features.makeHistory = [this](MUFrame&) {
            auto made = std::make_unique<FolderHistory>(m_Dir / "history");
            m_pHistory = made.get();
            return MUHistoryParts{std::move(made), nullptr};
        };
        auto made = std::make_unique<RecordingFrame>(nullptr, std::move(features));
        RecordingFrame& recording = *made;
        m_pCounting = made.get();
        frame = std::move(made);
        frame->setConf(conf);
        EXPECT_EQ(0, frame->init());
        EXPECT_EQ(0, frame->start());
        return recording;
    }


    // A background service on the frame's local link, logged on.
    void connectedService(const Binary16& serviceId) {
        // Both callbacks are added before initialise, so no event of the log-on is missed. A
        // failed ASSERT here ends only this helper, and the calling test carries on. logOn is sent
        // only once the MainUnit is seen as available, and the helper returns once the state is
        // CONNECTED.
        const ConfigData config = serviceConfig();
        m_pApi = ServiceAPIFactory::getInstance();
        m_pApi->setConfig(config);
        m_pApi->addOnTransaction(
            [](void* c, ServiceAPI*, const unsigned int&, const std::int64_t&, const int& value) {
                // The last callback argument is the transaction state. A commit is expected to
                // report three of them.
                auto* s = static_cast<Seen*>(c);
                std::lock_guard<std::mutex> lock(s->mutex);
                s->transactionStates.push_back(value);
            },
            &seen);
        m_pApi->addOnError(
            [](void* c, ServiceAPI*, const int& code) {
                auto* s = static_cast<Seen*>(c);
                std::lock_guard<std::mutex> lock(s->mutex);
                s->errors.push_back(code);
            },
            &seen);
        ASSERT_EQ(0, m_pApi->initialise(m_pOwn, conf.getSystemID(), L"svc", serviceId));
        ASSERT_TRUE(waitFor([&] { return state() == EServiceState_MAINUNITAVAILABLE; }));
        unsigned int requestId = 0;
        ASSERT_EQ(0, m_pApi->logOn(requestId));
        ASSERT_TRUE(waitFor([&] { return state() == EServiceState_CONNECTED; }));
    }
    std::vector<int> transactionStates() {
        std::lock_guard<std::mutex> lock(seen.mutex);
        return seen.transactionStates;
    }
    using FrameFixture::text;
    // A negative result from getAttrib fails the expectation and leaves the returned string empty.
    std::wstring text(const ServiceHandle& h) {
        std::wstring value;
        Session* none = nullptr;
        EXPECT_LE(0, m_pApi->getAttrib(h, TEXT_ATTRIB, value, 0, none));
        return value;
    }
    // A filter object of the service's store selecting the service objects.
    ServiceHandle serviceFilter() {
        // The statement is built under the store's lock. Its handle is kept in m_pFilter so the
        // test can free it with freeObjHandle at its end, because the ServiceHandle given out is
        // only the same pointer cast.
        ObjManager& s = *fw().store();
        KessTools::CriticalSection::Lock lock(s.getLock());
        ObjHandle* h = nullptr;
        EXPECT_EQ(0, Statement::objecttype(s, SERVICE_TYPE, h, 1, Binary16::EMPTY));
        m_pFilter = h;
        return reinterpret_cast<ServiceHandle>(h);
    }

    ObjHandle* m_pFilter = nullptr;
    Seen seen;
};

TEST_F(ServiceTransactionRoad, ACommittedChangeOfTheWorkingCopyReachesTheMainUnitAndComesBack) {
    RecordingFrame& mainUnit = startRecordingFrame();
    const Binary16 svc = testId(0x5E, 0x31);
    connectedService(svc);
    Session* none = nullptr;

    ServiceHandle own = 0;
    ASSERT_EQ(0, m_pApi->getMyServiceObj(own));
    // The object's ID is what getObj needs later to open the same object inside the transaction.
    const Binary16 ownId = reinterpret_cast<ObjHandle*>(own)->getObj()->getObjID();
    const std::wstring before = text(own);

    std::int64_t transaction = 0;
    // The transaction ID comes back nonzero on success.
    ASSERT_EQ(0, m_pApi->transactionStart(serviceFilter(), transaction));
    ASSERT_NE(0, transaction);
    std::int64_t again = transaction;
    // A second start with the same filter while the first transaction is open fails with this
    // code, and the ID passed in is left as it was.
    EXPECT_EQ(static_cast<std::int32_t>(0xFFF02BB5), m_pApi->transactionStart(reinterpret_cast<ServiceHandle>(m_pFilter), again));
    EXPECT_EQ(transaction, again);

    ServiceHandle bound = 0;
    // Passing the transaction ID makes getObj return a handle bound to the working copy, which
    // getObjTransaction then reports.
    ASSERT_EQ(0, m_pApi->getObj(bound, ownId, transaction, none));
    std::int64_t binding = 0;
    ASSERT_EQ(0, m_pApi->getObjTransaction(bound, binding));
    EXPECT_EQ(transaction, binding);
    unsigned int requestId = 0;
    // A change through the bound handle goes into the working copy only. A requestId of 0 shows
    // that no request was sent, so neither the own handle nor the MainUnit sees the new text yet.
    ASSERT_EQ(0, m_pApi->setAttrib(bound, TEXT_ATTRIB, std::wstring(L"from the transaction"), requestId, false, none));
    EXPECT_EQ(0u, requestId);
    EXPECT_EQ(L"from the transaction", text(bound));
    EXPECT_EQ(before, text(own));  // the store has not seen it yet
    EXPECT_EQ(before, FrameFixture::text(SERVICE_TYPE, ownId, TEXT_ATTRIB));

    // The commit is what sends a request, so the requestId is now nonzero. The states 4, 5 and 6
    // arrive through the transaction callback, after which both the MainUnit and the service's own
    // handle hold the new text.
    ASSERT_EQ(0, m_pApi->transactionCommit(transaction, requestId, none));
    EXPECT_NE(0u, requestId);
    ASSERT_TRUE(waitFor([&] { return transactionStates().size() == 3; }));
    EXPECT_EQ((std::vector<int>{4, 5, 6}), transactionStates());
    EXPECT_EQ(L"from the transaction", FrameFixture::text(SERVICE_TYPE, ownId, TEXT_ATTRIB));
    EXPECT_TRUE(waitFor([&] { return text(own) == L"from the transaction"; }));

    // One follow-up, the changed object alone, one closing message.
    const std::vector<std::string> expected{"R0", "R1", "P0:" + ownId.toString(), "P2"};
    // The expected record: a TransactionRequest with m_FollowUp 0, one with m_FollowUp 1, a
    // publish of the changed object alone, and a closing publish.
    EXPECT_EQ(expected, mainUnit.seen());

    // A finished transaction may be committed again.
    ASSERT_EQ(0, m_pApi->transactionCommit(transaction, requestId, none));
    // The second commit reports three more states, so the count reaches 6.
    ASSERT_TRUE(waitFor([&] { return transactionStates().size() == 6; }));

    EXPECT_EQ(0, m_pApi->releaseObjHandle(bound));
    EXPECT_EQ(0, m_pApi->releaseObjHandle(own));
    // Closing also sets the caller's transaction variable back to 0.
    EXPECT_EQ(0, m_pApi->transactionClose(transaction));
    EXPECT_EQ(0, transaction);
    freeObjHandle(fw().store(), m_pFilter);
}

// Each case forces the framework state directly. The filter form of transactionStart fails with
// the case's code and leaves t at 0 in LOGON and SYNCHRONISING, and it opens a transaction only in
// CONNECTED.
TEST_F(ServiceTransactionRoad, StartRulesByFrameworkState) {
    startRecordingFrame();
    connectedService(testId(0x5E, 0x32));
    ServiceHandle filter = serviceFilter();
    struct Case {
        EServiceState state;
        std::int32_t filterForm;
    } cases[] = {{EServiceState_LOGON, static_cast<std::int32_t>(0xFFF02B50)},
                 {EServiceState_SYNCHRONISING, static_cast<std::int32_t>(0xFFF02B50)},
                 {EServiceState_CONNECTED, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state);
        fw().sessions().setServiceState(c.state);
        std::int64_t t = 0;
        EXPECT_EQ(c.filterForm, m_pApi->transactionStart(filter, t));
        EXPECT_EQ(c.filterForm == 0, t != 0);
        if (t) {
            EXPECT_EQ(0, m_pApi->transactionClose(t));
        }
        // The list form with a null list: an empty working copy, in any state.
        ObjList* noList = nullptr;
        std::int64_t l = 0;
        EXPECT_EQ(0, m_pApi->transactionStart(noList, l));
        EXPECT_NE(0, l);
        EXPECT_EQ(0, m_pApi->transactionClose(l));
    }
    std::int64_t zero = 0;
    unsigned int requestId = 0;
    Session* none = nullptr;
    // A transaction ID of 0 is refused by both commit and close with the same code.
    EXPECT_EQ(static_cast<std::int32_t>(0xFFF02BB6), m_pApi->transactionCommit(zero, requestId, none));
    EXPECT_EQ(static_cast<std::int32_t>(0xFFF02BB6), m_pApi->transactionClose(zero));
    freeObjHandle(fw().store(), m_pFilter);
}

// The response has only a data type and a version and no body. It is handed straight to the
// framework, bypassing the link, and must raise the error callback once without reporting any
// transaction state.
TEST_F(ServiceTransactionRoad, AnUnreadableAnswerRaisesOnlyAnError) {
    startRecordingFrame();
    connectedService(testId(0x5E, 0x33));
    ResponseMsg msg;
    msg.setDataType(ECustomMsgDataType_TransactionResponse);
    msg.setDataVersion(1);
    fw().onDDIMsg(&msg);
    ASSERT_TRUE(waitFor([&] {
        std::lock_guard<std::mutex> lock(seen.mutex);
        return !seen.errors.empty();
    }));
    std::lock_guard<std::mutex> lock(seen.mutex);
    EXPECT_EQ(std::vector<int>{-1037379}, seen.errors);
    EXPECT_TRUE(seen.transactionStates.empty());
}


TEST_F(ServiceTransactionRoad, ObjectsCreatedAndDeletedInTheWorkingCopyReachTheMainUnit) {
    startRecordingFrame();
    connectedService(testId(0x5E, 0x34));
    Session* none = nullptr;
    ObjList* noList = nullptr;
    std::int64_t transaction = 0;
    // The null-list form opens an empty working copy, so the object created below is the working
    // copy's only content.
    ASSERT_EQ(0, m_pApi->transactionStart(noList, transaction));

    ServiceHandle created = 0;
    ASSERT_EQ(0, m_pApi->createObj(created, APP_TYPE, none));
    const Binary16 id = reinterpret_cast<ObjHandle*>(created)->getObj()->getObjID();
    unsigned int requestId = 0;
    KessTypes::KVAArray value(KessTypes::EDataType_ID);
    value.add(testId(0x1F, 1));
    // Attribute 5 gets one ID, which appValue is expected to return from the committed object.
    ASSERT_EQ(0, m_pApi->setAttrib(created, 5, value, requestId, false, none));
    // Registering with the transaction ID binds the new object to the working copy only: no
    // request is sent, and the store does not see the object until the commit.
    ASSERT_EQ(0, m_pApi->registerObj(created, requestId, fw().ownEntry()->m_ServiceID, transaction, none));
    EXPECT_EQ(0u, requestId);
    std::int64_t binding = 0;
    ASSERT_EQ(0, m_pApi->getObjTransaction(created, binding));
    EXPECT_EQ(transaction, binding);
    EXPECT_FALSE(store().isObjRegistered(APP_TYPE, id));

    ASSERT_EQ(0, m_pApi->transactionCommit(transaction, requestId, none));
    ASSERT_TRUE(waitFor([&] { return transactionStates().size() == 3; }));
    EXPECT_EQ(testId(0x1F, 1), appValue(id));
    // The service's own store receives it from the MainUnit.
    ASSERT_TRUE(waitFor([&] {
        ServiceHandle found = 0;
        std::int64_t plain = 0;
        // A transaction variable of 0 makes getObj search the service's own store, outside any
        // transaction, and the found handle is released on each try.
        if (m_pApi->getObj(found, id, plain, none) != 0) return false;
        m_pApi->releaseObjHandle(found);
        return true;
    }));

    // Deleting through the bound handle invalidates it at the MainUnit with the next commit.
    ASSERT_EQ(0, m_pApi->deleteObj(created, requestId, none));
    EXPECT_EQ(0u, requestId);
    EXPECT_TRUE((attrib<DT::Bool>(APP_TYPE, id, 0)));
    ASSERT_EQ(0, m_pApi->transactionCommit(transaction, requestId, none));
    ASSERT_TRUE(waitFor([&] { return transactionStates().size() == 6; }));
    EXPECT_FALSE((attrib<DT::Bool>(APP_TYPE, id, 0)));

    EXPECT_EQ(0, m_pApi->releaseObjHandle(created));
    EXPECT_EQ(0, m_pApi->transactionClose(transaction));
}

}  // namespace
