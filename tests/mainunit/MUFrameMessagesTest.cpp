// The write road through a MainUnit: publications, filter objects, requests, responses and time-outs,
// with raw services on the frame's local link.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "KessTools/KMTime.h"
#include "KessTools/Tools.h"
#include "KessTools/UUIDGen.h"
#include "KessVaro/Results.h"
#include "ddi/ServiceEntry.h"
#include "ddi/messages/ObjMsgReaderWriter.h"
#include "ddi/messages/ObjRequestView.h"
#include "files/BinFileMng.h"
#include "mainunit/FrameFixture.h"
#include "mainunit/MUAccessRights.h"
#include "objstore/Statement.h"
#include "objstore/WherePart.h"
#include "support/LogCapture.h"
#include "support/SmallDisk.h"

using namespace KessVaro;
using namespace KessVaroTest;
using KessTypes::Binary16;

namespace {

// The object type behind makeApp, attribPublish, createRequest and changeRequest; the full-disk
// test expects "ObjTypeID=23" in its failure log, so changing this value also changes that
// expected text.
constexpr std::uint32_t APP_TYPE = 23;  // attribute 5 an ID, 10 an ID array

// Log-on collaborator that grants or refuses every right.
class Rights : public MUAuthentication, public MUAccessRights {
public:
    // m_bGrant is fixed at construction and decides every rights answer; startWithRights creates
    // one instance per frame, so a frame either grants all writes or refuses all of them.
    explicit Rights(bool grant) : m_bGrant(grant) {}
    // The log-on, log-off, session and switch-user handlers accept each request with 0 and never
    // read it, so a granting and a refusing instance differ only in the rights queries below.
    std::int32_t processLogOnRequest(RequestMsg&, DDI&) override { return 0; }
    std::int32_t processLogOffRequest(RequestMsg&, DDI&) override { return 0; }
    std::int32_t processSessionRequest(RequestMsg&, DDI&) override { return 0; }
    std::int32_t processSwitchUserRequest(RequestMsg&, DDI&) override { return 0; }
    // When refusing, create requests fail with NO_WRITE_ACCESS, and
    // RightsOwnersAndFileRequestsAreChecked expects exactly that code in the answer to a creation.
    std::int32_t createAccess(std::uint8_t, const Binary16&, std::uint32_t) override {
        return m_bGrant ? 0 : KessVaro::Result::NO_WRITE_ACCESS;
    }
    // The same refusal code for change requests; the object handle and the attribute index are
    // ignored, so no object is ever singled out.
    std::int32_t writeAccess(std::uint8_t, const Binary16&, ObjHandle*, std::uint8_t) override {
        return m_bGrant ? 0 : KessVaro::Result::NO_WRITE_ACCESS;
    }
    // With grant false the frame treats the requester as no administrator; the file-transfer
    // config request is then answered with NO_READ_ACCESS in
    // RightsOwnersAndFileRequestsAreChecked.
    bool isAdministrator(std::uint8_t, const Binary16&) override { return m_bGrant; }
    bool isAuthenticated(std::uint8_t, const Binary16&) override { return m_bGrant; }
    // Returns itself, so the frame's access-rights queries reach the same instance and its
    // m_bGrant.
    MUAccessRights* getAccessRights() override { return this; }
    bool m_bGrant;
};

// Synchronisation collaborator: reads the payloads the frame hands it and records what it was asked.
class SyncStandIn : public MUSynchronisation {
public:
    // Records the frame's state while the request is being processed;
    // SyncRequestsRunOnlyInTheStartedState expects MU_SYNCHRONISING here, so the frame must switch
    // state before it calls in. m_pFrame must be set first.
    std::int32_t processServiceSyncRequest(RequestMsg&, DDI&, MUEntry&) override {
        m_nStateSeen = m_pFrame->getState();
        return m_nResult;
    }
    // Same recording for a MainUnit's synchronisation request, returning the same configurable
    // m_nResult.
    std::int32_t processMUSyncRequest(RequestMsg&, DDI&) override {
        m_nStateSeen = m_pFrame->getState();
        return m_nResult;
    }
    // Only counts calls; the late-response test expects zero, which shows that a response flagged
    // as timed out never reaches this handler.
    std::int32_t processSyncResponseMU(ResponseMsg&, DDI&, MUFrame&) override {
        ++m_nResponses;
        return 0;
    }
    // Rewinds the message to read position 0 so the payload and then the object header are read
    // from the start, whatever position the frame left. It returns 0 only when both reads succeed
    // and -1 otherwise.
    std::int32_t processSyncPublishMU(SyncPublishObj& payload, PublishMsg& msg, MUFrame&) override {
        msg.setReadPos(0);
        return payload.read(msg) && readObjHeader(payload.m_ObjHeader, msg) ? 0 : -1;
    }
    // Always fails, so no synchronisation request is ever sent from these tests.
    std::int32_t sendSyncRequestToRemoteMU(std::uint32_t, ESyncData, MUEntry&, MUEntry&, DDI&) override { return -1; }
    // Stores the refusal code and hands it back unchanged, so the value returned by onDDIMsg for a
    // refused request equals m_nRejected.
    std::int32_t rejectSyncRequest(DDI&, RequestMsg&, std::int32_t code) override {
        m_nRejected = code;
        return code;
    }
    // Counted so the time-out test can check that the frame stops the synchronisation exactly
    // once.
    void stop() override { ++m_nStops; }
    std::int32_t getState() override { return 0; }
    bool isSyncingWithMU(const MUEntry*) override { return false; }
    bool isSyncingWithService(const ServiceEntry*) override { return false; }
    // Stands for a synchronisation that waits for whichever answer times out.
    bool awaitsAnswer(std::uint32_t, const Binary16&) override { return true; }

    // Set by the factory lambdas right after construction; the process handlers dereference it, so
    // it must not stay null once the frame delivers requests.
    MUFrame* m_pFrame = nullptr;
    // What both sync-request handlers return: with 1 the frame falls back to MU_STARTED, with 0 it
    // stays MU_SYNCHRONISING, as SyncRequestsRunOnlyInTheStartedState shows.
    std::int32_t m_nResult = 0;
    std::int32_t m_nStateSeen = 0;
    std::int32_t m_nRejected = 0;
    int m_nResponses = 0;
    int m_nStops = 0;
};

// ok is true only when both the publication head and the object header were read. payloadBytes
// keeps the raw payload so a forwarded publication can be compared byte for byte with the one
// sent.
struct Publication {
    bool ok = false;
    ObjectPublish payload;
    std::vector<std::uint8_t> payloadBytes;
};

// Byte 26 of a frame holds the message type. A frame of 26 bytes or fewer, or one of another type,
// gives ok false with empty payloadBytes; for example, an empty vector from a read that got
// nothing yields that default.
Publication readPublication(const std::vector<std::uint8_t>& bytes) {
    Publication p;
    if (bytes.size() <= 26 || bytes[26] != EDDIMsgType_Publish) return p;
    PublishMsg msg(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    // The payload is read before the object header, in the order the writers put them into the
    // message.
    p.ok = p.payload.read(msg) && readObjHeader(p.payload.m_ObjHeader, msg);
    // The payload is copied even when the reads failed, so callers must check ok before trusting
    // payload fields.
    p.payloadBytes.assign(msg.getPayload(), msg.getPayload() + msg.getPayloadLength());
    return p;
}

// Adds message-level helpers to FrameFixture: builders for publications, filters and objects in
// the frame's own store, and socket readers that pick out publications and responses.
class MUFrameMessages : public FrameFixture {
protected:
    // Every test starts its frame through this, optionally with collaborator factories
    // (authentication, synchronisation) in the feature set.
    MUFrame& start(MUFeatureSet features = {}) { return makeFrame(true, std::move(features)); }

    // ASSERT_EQ inside a void helper returns only from the helper; the calling test keeps running
    // after a failed send, with the failure recorded.
    static void sendFrame(KessTools::Socket& s, const DDIMsg& msg) {
        ASSERT_EQ(0, s.send(msg.getFrame(), msg.getSize()));
    }

    // The next publication on the socket, skipping connection messages.
    static Publication nextPublication(KessTools::Socket& s) {
        // Anything that is not a publication is read and thrown away, responses included. An empty
        // read ends the search with a default Publication whose ok is false.
        for (;;) {
            std::vector<std::uint8_t> bytes = next(s);
            if (bytes.empty()) return {};
            if (bytes[26] == EDDIMsgType_Publish) return readPublication(bytes);
        }
    }
    // The mirror of nextPublication: publications arriving before the response on this socket are
    // discarded, so drain them first if they matter.
    static std::vector<std::uint8_t> nextResponse(KessTools::Socket& s) {
        for (;;) {
            std::vector<std::uint8_t> bytes = next(s);
            if (bytes.empty() || bytes[26] == EDDIMsgType_Response) return bytes;
        }
    }
    // Whether a publication or response waits on the socket (connection messages are dropped).
    static bool hasPublicationOrResponse(KessTools::Socket& s) {
        // Looks only at frames already readable and never waits. Frames of other types are
        // consumed; it stops at the first publication or response, leaving any later frames on the
        // socket.
        while (readable(s)) {
            std::vector<std::uint8_t> bytes = readFrame(s);
            if (bytes.size() > 26 && (bytes[26] == EDDIMsgType_Publish || bytes[26] == EDDIMsgType_Response))
                return true;
        }
        return false;
    }

    // Every object built by the helpers lives in this store, so the store lock is taken around
    // each of them.
    ObjManager& store() { return *frame->getObjMng(); }

    // An object of APP_TYPE with attribute 5 = value, registered and written.
    void makeApp(const Binary16& id, const Binary16& value, std::uint64_t time = 1000) {
        // The lock is held from creation through registration, so the frame never sees the object
        // half written.
        KessTools::CriticalSection::Lock lock(store().getLock());
        ObjHandle* h = nullptr;
        // Created at time 1 with an empty origin; attribute 5 carries `time`, which the time rule
        // compares against later publications (TransactionPublications uses 5000 so its time-100
        // publications are older).
        ASSERT_EQ(0, store().newObj(h, APP_TYPE, id, 1, Binary16::EMPTY));
        // ASSERT_LE(0, …) accepts any non-negative result of the attribute write, not just 0.
        ASSERT_LE(0, store().setAttribUnsave<DT::ID>(h, false, time, Binary16::EMPTY, 5, &value, 1, false));
        ASSERT_EQ(0, store().registerObj(h, Binary16::EMPTY, false));
        // The handle is given back once the object is registered; the store keeps the object.
        freeObjHandle(&store(), h);
    }

    // A subscription of the service: a registered statement object filed in its entry.
    void subscribe(const Binary16& service, ObjHandle* statement) {
        // A reference to the frame's store pointer; subscribe frees the statement handle through
        // it once the lock is released.
        ObjManager*& s = frame->getObjMng();
        // getService must be paired with releaseService at the end; if it returns null the
        // assertion leaves before anything needs releasing.
        ServiceEntry* entry = frame->getOwnMUEntry()->getService(service);
        ASSERT_NE(nullptr, entry);
        {
            KessTools::CriticalSection::Lock lock(s->getLock());
            // Attribute 15 is set to the subscribe kind, with time 1 and the service as origin,
            // before registering, so the statement is registered as a subscription (filterCounts
            // shows such a filter in the second list).
            const unsigned char kind = EFilterKind_SUBSCRIBE;
            ASSERT_LE(0, s->setAttribUnsave<DT::Byte>(statement, false, 1, service, 15, &kind, 1, false));
            ASSERT_EQ(0, s->registerObj(statement, service, false));
            // addFilter files the statement in the entry's filter lists using the frame's select
            // configuration; these are the lists filterCounts reads.
            ASSERT_EQ(0, entry->addFilter(s, statement, frame->getSelectConf()));
        }
        // subscribe takes over the handle from typeFilter or valueFilter and frees it here.
        freeObjHandle(s, statement);
        frame->getOwnMUEntry()->releaseService(entry);
    }
    // Returns an unregistered statement that selects objects of `type`; the caller owns the
    // handle. EXPECT is used instead of ASSERT because the helper returns a value.
    ObjHandle* typeFilter(std::uint32_t type) {
        KessTools::CriticalSection::Lock lock(store().getLock());
        ObjHandle* h = nullptr;
        EXPECT_EQ(0, Statement::objecttype(store(), type, h, 1, Binary16::EMPTY));
        return h;
    }
    // A statement selecting objects whose attribute 5 equals `value`, so a change of attribute 5
    // can move an object into or out of it.
    ObjHandle* valueFilter(const Binary16& value) {
        KessTools::CriticalSection::Lock lock(store().getLock());
        ObjHandle* h = nullptr;
        EXPECT_EQ(0, Statement::attribute(store(), 5, EOperator_EQ, value, h, 1, Binary16::EMPTY));
        return h;
    }

    // A service's (or another node's) publication of attribute 5 of an APP_TYPE object (the header
    // from a scratch object), made for the filter named if any.
    PublishMsg attribPublish(const Binary16& service, const Binary16& id, const Binary16& value, std::uint64_t time,
                             std::uint32_t reason, std::uint8_t senderType = EDDIEndpointType_Service,
                             const Binary16& filterId = Binary16::EMPTY) {
        // Sends a single-element ID array for attribute 5 through idsPublish.
        return idsPublish(service, id, 5, {value}, time, reason, senderType, filterId);
    }
    // The same for any ID attribute of the type and its values (attribute 10 takes an array).
    PublishMsg idsPublish(const Binary16& service, const Binary16& id, std::uint8_t attr,
                          const std::vector<Binary16>& values, std::uint64_t time, std::uint32_t reason,
                          std::uint8_t senderType = EDDIEndpointType_Service,
                          const Binary16& filterId = Binary16::EMPTY) {
        PublishMsg msg;
        msg.setSystemID(conf.getSystemID());
        msg.setSender(senderType, service);
        msg.setPublisher(senderType, service);
        // Addressed to this frame's MainUnit ID, whether it is then sent over a service socket or
        // passed to onDDIMsg directly.
        msg.setReceiver(EDDIEndpointType_MainUnit, muId());
        KessTools::CriticalSection::Lock lock(store().getLock());
        ObjHandle* h = nullptr;
        // The scratch object only supplies the object header with the given ID. It is made in the
        // frame's store under the lock, not registered here, and freed right after building.
        EXPECT_EQ(0, store().newObj(h, APP_TYPE, id, 1, Binary16::EMPTY));
        ObjectPublish payload(EObjAccessSpecifier_Public, EObjClassifier_Standard, EObjPublication_Normal);
        // The distribution reason decides forcing: in TimeRuleForcingAndCreationOfUnknownObjects,
        // reasons 0 and 7 apply older values while reason 1 does not.
        payload.m_ObjDistributionReason = reason;
        payload.m_FilterID = filterId;
        // Each value is sizeof(Binary16) bytes and the count is values.size(); `time` stamps the
        // attribute and `service` is written as its origin.
        EXPECT_EQ(0, ObjMsgReaderWriter::buildPublishMsg(DT::ID::code, payload, &store(), h, msg, time, service, attr,
                                                         sizeof(Binary16), values.data(), values.size(), nullptr));
        freeObjHandle(&store(), h);
        return msg;
    }

    // Reads attribute 5 of the stored APP_TYPE object; this is how each test checks whether a
    // change was applied or undone.
    Binary16 storedValue(const Binary16& id) { return attrib<DT::ID>(APP_TYPE, id, 5); }
};

TEST_F(MUFrameMessages, KeepLoseAndGainReceiveWhatTheirFiltersSay) {
    start();
    const Binary16 p = testId(0x60), s1 = testId(0x61), s2 = testId(0x62), s3 = testId(0x63), s4 = testId(0x64);
    const Binary16 obj = testId(0x70), before = testId(0x71), after = testId(0x72);
    KessTools::Socket& sp = connectService(p);
    KessTools::Socket& k1 = connectService(s1);
    KessTools::Socket& k2 = connectService(s2);
    KessTools::Socket& k3 = connectService(s3);
    KessTools::Socket& k4 = connectService(s4);
    // The object starts with attribute 5 = before, so s2's filter selects it and s3's does not
    // until the change.
    makeApp(obj, before);
    // s1 selects by type and keeps the object, s2 loses it, s3 gains it, s4 selects another type,
    // and the publisher p also subscribes by type.
    subscribe(s1, typeFilter(APP_TYPE));
    subscribe(s2, valueFilter(before));
    subscribe(s3, valueFilter(after));
    subscribe(s4, typeFilter(MUFrame::SYSTEM_TYPE));
    subscribe(p, typeFilter(APP_TYPE));

    // The current time is newer than makeApp's default stamp of 1000, and reason 0 is used, so the
    // change is applied.
    PublishMsg change = attribPublish(p, obj, after, KessTools::KMTime::getCurrentTime(), 0);
    sendFrame(sp, change);

    // A keeping subscriber gets the publication exactly as sent.
    Publication keep = nextPublication(k1);
    ASSERT_TRUE(keep.ok);
    EXPECT_EQ(std::vector<std::uint8_t>(change.getPayload(), change.getPayload() + change.getPayloadLength()),
              keep.payloadBytes);
    // The losing subscriber gets the whole object marked as its last publication.
    Publication lose = nextPublication(k2);
    ASSERT_TRUE(lose.ok);
    EXPECT_EQ(EObjPublication_Last, lose.payload.m_PublishObjPublication);
    EXPECT_EQ(EObjContentType_Object, lose.payload.m_ObjContentType);
    // The gaining subscriber gets the whole object marked first, with the object's ID in its
    // header.
    Publication gain = nextPublication(k3);
    ASSERT_TRUE(gain.ok);
    EXPECT_EQ(EObjPublication_First, gain.payload.m_PublishObjPublication);
    EXPECT_EQ(EObjContentType_Object, gain.payload.m_ObjContentType);
    EXPECT_EQ(obj, gain.payload.m_ObjHeader.ID);
    // The gain step was the last send of the change.
    EXPECT_FALSE(hasPublicationOrResponse(sp));
    // The frame's system type does not match APP_TYPE, so the s4 socket stays silent.
    EXPECT_FALSE(hasPublicationOrResponse(k4));
    EXPECT_EQ(after, storedValue(obj));
}

// A MainUnit's change sent for a local service's filter: that service counts as holding the object
// whatever its filters said before, so it keeps the change while it selects the object (rather than
// gaining it) and gets the whole object as the last one when it does not (rather than nothing); a
// service selecting the object throughout keeps it either way.
TEST_F(MUFrameMessages, FilterOwnerNamedByAMainUnitKeepsOrLosesTheObject) {
    // onDDIMsg is called directly here, so each change is fully handled before the sockets are
    // read.
    MUFrame& mu = start();
    const Binary16 remote = testId(0x90), bystander = testId(0x61);
    KessTools::Socket& kb = connectService(bystander);
    subscribe(bystander, typeFilter(APP_TYPE));
    struct Case {
        bool ownerSelectsAfter;
        EObjPublication expected;  // the owner's publication
        EObjContentType content;
    };
    // One case per outcome: the owner's filter selects the object after the change, or it selects
    // it at neither time.
    const Case cases[] = {{true, EObjPublication_Normal, EObjContentType_Attrib},
                          {false, EObjPublication_Last, EObjContentType_Object}};
    for (std::uint8_t i = 0; i < 2; ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.ownerSelectsAfter ? "owner selects after" : "owner never selects");
        // Fresh owner, object and values for each round, so the first round's filter and object do
        // not affect the second.
        const Binary16 owner = testId(0x65 + i), obj = testId(0x70 + i);
        const Binary16 before = testId(0x80 + 2 * i), after = testId(0x81 + 2 * i);
        KessTools::Socket& ko = connectService(owner);
        makeApp(obj, before);
        // Neither filter selects the object before the change.
        ObjHandle* filter = valueFilter(c.ownerSelectsAfter ? after : testId(0xA0 + i));
        Binary16 filterId;
        {
            KessTools::CriticalSection::Lock lock(store().getLock());
            ObjHandle* h = filter;
            // The filter's ID is read before subscribe frees the handle; the remote publication
            // names it as the filter it was made for.
            ASSERT_LE(0, store().getObjPropID(h, filterId));
        }
        subscribe(owner, filter);

        // A MainUnit sender with the filter's ID makes the owner count as holding the object
        // whatever its filter said before.
        PublishMsg change = attribPublish(remote, obj, after, KessTools::KMTime::getCurrentTime(), 0,
                                          EDDIEndpointType_MainUnit, filterId);
        ASSERT_EQ(0, mu.onDDIMsg(&change));

        const std::vector<std::uint8_t> asSent(change.getPayload(), change.getPayload() + change.getPayloadLength());
        Publication toOwner = nextPublication(ko);
        ASSERT_TRUE(toOwner.ok);
        EXPECT_EQ(c.expected, toOwner.payload.m_PublishObjPublication);
        EXPECT_EQ(c.content, toOwner.payload.m_ObjContentType);
        // Only a keeping owner receives the bytes as sent; a losing one gets a rebuilt
        // whole-object publication.
        if (c.ownerSelectsAfter) {
            EXPECT_EQ(asSent, toOwner.payloadBytes);
        }
        Publication toBystander = nextPublication(kb);
        ASSERT_TRUE(toBystander.ok);
        // The type-selecting bystander keeps the object either way and so gets the payload
        // unchanged.
        EXPECT_EQ(asSent, toBystander.payloadBytes);
        EXPECT_FALSE(hasPublicationOrResponse(ko));
        EXPECT_FALSE(hasPublicationOrResponse(kb));
        EXPECT_EQ(after, storedValue(obj));
    }
}

TEST_F(MUFrameMessages, TimeRuleForcingAndCreationOfUnknownObjects) {
    start();
    const Binary16 p = testId(0x60), s1 = testId(0x61), value = testId(0x71), other = testId(0x72);
    KessTools::Socket& sp = connectService(p);
    KessTools::Socket& k1 = connectService(s1);
    subscribe(s1, typeFilter(APP_TYPE));

    // Unknown object, a filter result (not forced): created, applied and distributed.
    const Binary16 fresh = testId(0x73);
    // An unknown object published with reason 1 at time 5000 is created; its stored time 5000 is
    // what the cases below compare against.
    sendFrame(sp, attribPublish(p, fresh, value, 5000, 1));
    ASSERT_TRUE(nextPublication(k1).ok);
    EXPECT_EQ(value, storedValue(fresh));

    // Older and not forced: nothing changes and nothing is sent; older and forced: applied.
    struct Case {
        std::uint64_t time;
        std::uint32_t reason;
        bool applied;
    } cases[] = {{4000, 1, false}, {6000, 1, true}, {10, 0, true}, {10, 7, true}};
    Binary16 expected = value;
    unsigned char tag = 0x80;
    for (const Case& c : cases) {
        // Only applied cases draw a new value from tag (0x80, 0x81, 0x82 in turn); a refused case
        // sends `other`, which must never become the stored value.
        const Binary16 sent = c.applied ? testId(tag++) : other;
        sendFrame(sp, attribPublish(p, fresh, sent, c.time, c.reason));
        // A request behind the publication shows when the publication was handled.
        RequestMsg probe;
        probe.setSystemID(conf.getSystemID());
        probe.setSender(EDDIEndpointType_Service, p);
        probe.setRequester(EDDIEndpointType_Service, p);
        probe.setReceiver(EDDIEndpointType_MainUnit, muId());
        probe.setResponder(EDDIEndpointType_MainUnit, muId());
        // Data type 400 is served by nobody, so the frame answers at once with an error; that
        // answer coming back means the publication sent before it was handled.
        probe.setDataType(400);
        sendFrame(sp, probe);
        ASSERT_FALSE(nextResponse(sp).empty());
        if (c.applied) expected = sent;
        // expected follows the last applied value, so a refused case must leave the previous one
        // in place.
        EXPECT_EQ(expected, storedValue(fresh)) << c.time << "/" << c.reason;
        // k1 hears of the change exactly when it was applied; nextResponse has already dropped
        // nothing from k1, only from sp.
        EXPECT_EQ(c.applied, hasPublicationOrResponse(k1)) << c.time << "/" << c.reason;
    }
}

TEST_F(MUFrameMessages, UnservedRequestsGetTheCommonAnswer) {
    start();
    const Binary16 p = testId(0x60);
    KessTools::Socket& sp = connectService(p);
    struct Case {
        std::uint16_t type;
        std::int32_t code;
        std::vector<std::uint8_t> tail;  // bytes 65.. of the answer
    } cases[] = {
        {290, static_cast<std::int32_t>(0xFFF05C2A),
         {0x28, 0x01, 0x01, 0x00}},
        {400, static_cast<std::int32_t>(0xFFF05C29), {0x28, 0x01, 0x01, 0x00}},
    };
    for (const Case& c : cases) {
        RequestMsg request;
        request.setSystemID(conf.getSystemID());
        request.setSender(EDDIEndpointType_Service, p);
        request.setRequester(EDDIEndpointType_Service, p);
        request.setReceiver(EDDIEndpointType_MainUnit, muId());
        request.setResponder(EDDIEndpointType_MainUnit, muId());
        request.setDataType(c.type);
        request.setReqID(7);
        request.setWaitID(9);
        // The capture starts before sending so the error line for this request is the one checked.
        LogCapture log;
        sendFrame(sp, request);
        std::vector<std::uint8_t> bytes = nextResponse(sp);
        // 121 bytes covers the 10-byte body compared at offset 111.
        ASSERT_GE(bytes.size(), 121u);
        ResponseMsg answer(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
        // The answer carries back the request's ReqID 7 and WaitID 9 and is addressed to the
        // requester p.
        EXPECT_EQ(7u, answer.getReqID());
        EXPECT_EQ(9u, answer.getWaitID());
        EXPECT_EQ(p, answer.getRequesterID());
        EXPECT_EQ(p, answer.getReceiverID());
        EXPECT_EQ(c.tail, std::vector<std::uint8_t>(bytes.begin() + 65, bytes.begin() + 69));
        std::uint8_t body[10];
        const std::uint32_t code = static_cast<std::uint32_t>(c.code);
        // The body is the data type in two bytes, low byte first, then the code in four bytes, low
        // byte first, then 0, 0, 2, 0. For type 400 (0x0190) the first two bytes are 0x90 and
        // 0x01.
        body[0] = static_cast<std::uint8_t>(c.type), body[1] = static_cast<std::uint8_t>(c.type >> 8);
        for (int i = 0; i < 4; ++i) body[2 + i] = static_cast<std::uint8_t>(code >> (8 * i));
        body[6] = 0, body[7] = 0, body[8] = 2, body[9] = 0;
        EXPECT_EQ(0, std::memcmp(body, bytes.data() + 111, 10)) << c.type;
        // The failure is logged as an error with the code printed as a signed decimal number.
        EXPECT_TRUE(log.contains("processing RequestMsg failed, Error code: " + std::to_string(c.code) +
                                     ", RequestMsg: ",
                                 KessTools::ELogLevel_ERROR));
    }
}


// ------------------------------------------------------------------ filters

class MUFrameFilters : public MUFrameMessages {
protected:
    // A whole filter object (statement on APP_TYPE) published by `sender`, owned by `owner`; as a
    // record of a synchronisation when asked, and executed by the MainUnit when asked.
    PublishMsg filterPublish(std::uint8_t senderType, const Binary16& sender, const Binary16& owner, bool valid,
                             unsigned char kind, const Binary16& target, Binary16& filterId, bool asRecord = false,
                             bool byMainUnit = false) {
        // The frame builds the filter for the given sender and owner: attribute 0 holds validity,
        // 15 the kind, 16 whether the MainUnit executes it, and 17 the target service, all at time
        // 2 with the owner as origin.
        PublishMsg msg;
        msg.setSystemID(conf.getSystemID());
        msg.setSender(senderType, sender);
        msg.setPublisher(senderType, sender);
        msg.setReceiver(EDDIEndpointType_MainUnit, muId());
        KessTools::CriticalSection::Lock lock(store().getLock());
        ObjHandle* h = nullptr;
        EXPECT_EQ(0, Statement::objecttype(store(), APP_TYPE, h, 1, Binary16::EMPTY));
        // Single bytes are passed as the Bool type by pointer cast; 1 means true.
        const unsigned char validByte = valid ? 1 : 0, noSync = byMainUnit ? 1 : 0;
        EXPECT_LE(0, store().setAttribUnsave<DT::Bool>(h, false, 2, owner, 0,
                                                      reinterpret_cast<const DT::Bool::type*>(&validByte), 1, false));
        EXPECT_LE(0, store().setAttribUnsave<DT::Byte>(h, false, 2, owner, 15, &kind, 1, false));
        EXPECT_LE(0, store().setAttribUnsave<DT::Bool>(h, false, 2, owner, 16,
                                                      reinterpret_cast<const DT::Bool::type*>(&noSync), 1, false));
        EXPECT_LE(0, store().setAttribUnsave<DT::ID>(h, false, 2, owner, 17, &target, 1, false));
        // The object's owner becomes the owner's origin index, which the frame compares with the
        // sender; a mismatch is refused in LocalFiltersBecomeSubscriptionsAndLeaveWhenInvalid.
        store().setObjOwner(h, store().m_OriginIdMap.getOriginIndex(owner));
        // filterId returns the statement's ID to the caller, who uses it to find the filter in the
        // store or in forwarded publications.
        store().getObjPropID(h, filterId);
        // A record is written as a private synchronisation publication; otherwise the statement
        // goes out as a whole-object publication with the Filter classifier.
        if (asRecord) {
            SyncPublishObj record(EObjAccessSpecifier_Private, EObjClassifier_Filter, 0);
            EXPECT_EQ(0, ObjMsgReaderWriter::writeSyncObjPublish(record, &store(), h, msg, nullptr));
        } else {
            ObjProps props;
            EXPECT_EQ(0, store().getObjProperties(h, props));
            ObjectPublish payload(EObjAccessSpecifier_Private, EObjClassifier_Filter, EObjPublication_Normal);
            EXPECT_EQ(0, ObjMsgReaderWriter::writeObjPublish(payload, &store(), h, props, msg, nullptr, false));
        }
        freeObjHandle(&store(), h);
        return msg;
    }
    // Returns {query-once count, subscribe count}. {99, 99} marks a service missing from the
    // holder, a pair no real check expects. The own MainUnit's entry is used when no holder is
    // given.
    std::pair<std::size_t, std::size_t> filterCounts(const Binary16& service, MUEntry* holder = nullptr) {
        if (!holder) holder = frame->getOwnMUEntry();
        ServiceEntry* entry = holder->getService(service);
        if (!entry) return {99, 99};
        KessTools::CriticalSection::Lock lock(store().getLock());
        // List sizes are read under the store lock; the service is released only afterwards.
        std::pair<std::size_t, std::size_t> counts{entry->m_QueryOnceFilters.size(), entry->m_SubscribeFilters.size()};
        holder->releaseService(entry);
        return counts;
    }
    // A request nobody serves, answered at once: everything sent before it has been handled.
    void settle(KessTools::Socket& socket, const Binary16& service) {
        RequestMsg probe;
        probe.setSystemID(conf.getSystemID());
        probe.setSender(EDDIEndpointType_Service, service);
        probe.setRequester(EDDIEndpointType_Service, service);
        probe.setReceiver(EDDIEndpointType_MainUnit, muId());
        probe.setResponder(EDDIEndpointType_MainUnit, muId());
        probe.setDataType(400);
        sendFrame(socket, probe);
        ASSERT_FALSE(nextResponse(socket).empty());
    }
};

TEST_F(MUFrameFilters, LocalFiltersBecomeSubscriptionsAndLeaveWhenInvalid) {
    start();
    const Binary16 s = testId(0x60), t = testId(0x61);
    KessTools::Socket& ss = connectService(s);
    KessTools::Socket& st = connectService(t);

    // New, valid, kind 2: subscribed only, and passed on to the service it names.
    Binary16 filterId;
    // A valid kind-2 filter owned by its sender is filed as a subscription and forwarded to its
    // target service t.
    sendFrame(ss, filterPublish(EDDIEndpointType_Service, s, s, true, 2, t, filterId));
    Publication passed = nextPublication(st);
    ASSERT_TRUE(passed.ok);
    EXPECT_EQ(filterId, passed.payload.m_ObjHeader.ID);
    EXPECT_EQ((std::pair<std::size_t, std::size_t>{0, 1}), filterCounts(s));

    // Turns invalid, same kind: removed and not passed on.
    PublishMsg invalid;
    {
        KessTools::CriticalSection::Lock lock(store().getLock());
        ObjHandle* h = nullptr;
        ASSERT_EQ(0, store().getObj(h, Statement::mc_TypeID, filterId));
        invalid.setSystemID(conf.getSystemID());
        invalid.setSender(EDDIEndpointType_Service, s);
        invalid.setPublisher(EDDIEndpointType_Service, s);
        invalid.setReceiver(EDDIEndpointType_MainUnit, muId());
        ObjectPublish payload(EObjAccessSpecifier_Private, EObjClassifier_Filter, EObjPublication_Normal);
        const unsigned char no = 0;
        // One value of one byte (element size 1, count 1) for attribute 0.
        ASSERT_EQ(0, ObjMsgReaderWriter::buildPublishMsg(DT::Bool::code, payload, &store(), h, invalid, 5, s, 0, 1,
                                                         &no, 1, nullptr));
        freeObjHandle(&store(), h);
    }
    sendFrame(ss, invalid);
    settle(ss, s);
    // An invalid filter leaves both lists and is not passed on to t.
    EXPECT_EQ((std::pair<std::size_t, std::size_t>{0, 0}), filterCounts(s));
    EXPECT_FALSE(hasPublicationOrResponse(st));

    // New and invalid of kind 1: no subscription changes.
    Binary16 other;
    // A new filter that is invalid from the start is filed nowhere.
    sendFrame(ss, filterPublish(EDDIEndpointType_Service, s, s, false, 1, t, other));
    settle(ss, s);
    EXPECT_EQ((std::pair<std::size_t, std::size_t>{0, 0}), filterCounts(s));
    EXPECT_FALSE(hasPublicationOrResponse(st));

    // In another service's name: refused, nothing applied.
    LogCapture log;
    Binary16 foreign;
    // Sender s publishes a filter owned by t: the frame refuses it with NO_WRITE_ACCESS, which
    // goes to the log; the filter is not registered and t gets no filter.
    sendFrame(ss, filterPublish(EDDIEndpointType_Service, s, t, true, 2, t, foreign));
    settle(ss, s);
    EXPECT_FALSE(store().isObjRegistered(Statement::mc_TypeID, foreign));
    EXPECT_EQ((std::pair<std::size_t, std::size_t>{0, 0}), filterCounts(t));
    EXPECT_TRUE(log.contains("Error code: " + std::to_string(KessVaro::Result::NO_WRITE_ACCESS),
                             KessTools::ELogLevel_ERROR));
}

TEST_F(MUFrameFilters, FilterChangingItsKindMovesListsAndStaysInTheStore) {
    start();
    const Binary16 s = testId(0x62), t = testId(0x63);
    KessTools::Socket& ss = connectService(s);
    // The target service only has to be connected for the filter to be accepted; its socket is not
    // read.
    connectService(t);
    Binary16 filterId;
    sendFrame(ss, filterPublish(EDDIEndpointType_Service, s, s, true, 2, t, filterId));
    settle(ss, s);
    // Kind 2 files the filter as a subscription.
    ASSERT_EQ((std::pair<std::size_t, std::size_t>{0, 1}), filterCounts(s));

    PublishMsg toQueryOnce;
    {
        KessTools::CriticalSection::Lock lock(store().getLock());
        ObjHandle* h = nullptr;
        ASSERT_EQ(0, store().getObj(h, Statement::mc_TypeID, filterId));
        toQueryOnce.setSystemID(conf.getSystemID());
        toQueryOnce.setSender(EDDIEndpointType_Service, s);
        toQueryOnce.setPublisher(EDDIEndpointType_Service, s);
        toQueryOnce.setReceiver(EDDIEndpointType_MainUnit, muId());
        ObjectPublish payload(EObjAccessSpecifier_Private, EObjClassifier_Filter, EObjPublication_Normal);
        const std::uint8_t queryOnce = 1;
        // Attribute 15 becomes 1 at time 5, newer than the filter's time 2, so the change applies.
        ASSERT_EQ(0, ObjMsgReaderWriter::buildPublishMsg(DT::Byte::code, payload, &store(), h, toQueryOnce, 5, s, 15,
                                                         1, &queryOnce, 1, nullptr));
        freeObjHandle(&store(), h);
    }
    sendFrame(ss, toQueryOnce);
    settle(ss, s);
    // Kind 1 moves the filter to the query-once list; the statement itself stays registered.
    EXPECT_EQ((std::pair<std::size_t, std::size_t>{1, 0}), filterCounts(s));
    EXPECT_TRUE(store().isObjRegistered(Statement::mc_TypeID, filterId));
}

TEST_F(MUFrameFilters, EqualFilterOfAnotherRemoteServiceIsDroppedAtOnce) {
    // Set before start so the frame is built with equal-filter dropping switched on.
    conf.IgnoreEqualFilters = true;
    start();
    const Binary16 remote = testId(0x90), r1 = testId(0x91), r2 = testId(0x92);
    addRemoteMainUnit(remote);
    TCPConnectorMainUnit* ddi = frame->getDDI();
    // Both remote entries come back held and are released through the holder once the first filter
    // is filed.
    ServiceEntry* e1 = ddi->addRemoteService(remote, r1);
    ServiceEntry* e2 = ddi->addRemoteService(remote, r2);
    MUEntry* holder = ddi->getMU(remote);
    ASSERT_NE(nullptr, holder);
    Binary16 kept;
    // The first filter for r1 is filed as a subscription and kept registered.
    PublishMsg first = filterPublish(EDDIEndpointType_MainUnit, remote, r1, true, 2, Binary16::EMPTY, kept);
    EXPECT_EQ(0, frame->onDDIMsg(&first));
    EXPECT_EQ((std::pair<std::size_t, std::size_t>{0, 1}), filterCounts(r1, holder));
    holder->releaseService(e1);
    holder->releaseService(e2);

    Binary16 filterId;
    // The same statement (APP_TYPE, kind 2, valid, empty target) owned by r2 counts as equal to
    // r1's and is dropped: not registered and not filed, while r1's filter stays.
    PublishMsg msg = filterPublish(EDDIEndpointType_MainUnit, remote, r2, true, 2, Binary16::EMPTY, filterId);
    EXPECT_EQ(0, frame->onDDIMsg(&msg));
    EXPECT_FALSE(store().isObjRegistered(Statement::mc_TypeID, filterId));
    EXPECT_EQ((std::pair<std::size_t, std::size_t>{0, 0}), filterCounts(r2, holder));
    EXPECT_TRUE(store().isObjRegistered(Statement::mc_TypeID, kept));
    // The holder from getMU is given back with releaseMU.
    ddi->releaseMU(holder);
}

// A filter of another MainUnit's service that comes in the synchronisation of the two MainUnits goes
// on to the service here that executes it (not the MainUnit: attribute 16 false, 17 the service), as
// a published one does; one the MainUnit executes, or one for a service that is not here, goes nowhere.
TEST_F(MUFrameFilters, SynchronisedFilterGoesOnToTheServiceThatExecutesIt) {
    MUFeatureSet features;
    // The factory lambda gives each frame a SyncStandIn wired to it; the frame owns it.
    features.makeSynchronisation = [](MUFrame& f) {
        auto sync = std::make_unique<SyncStandIn>();
        sync->m_pFrame = &f;
        return sync;
    };
    start(std::move(features));
    const Binary16 remote = testId(0x93), subscriber = testId(0x94), writer = testId(0x64), elsewhere = testId(0x65);
    KessTools::Socket& sw = connectService(writer);
    addRemoteMainUnit(remote);
    MUEntry* holder = frame->getDDI()->getMU(remote);
    ServiceEntry* entry = frame->getDDI()->addRemoteService(remote, subscriber);
    // The remote subscriber must be connected for its filters to be filed.
    entry->setConnected();
    holder->releaseService(entry);
    struct Case {
        bool byMainUnit;
        Binary16 target;
        bool passedOn;
    } const cases[] = {{false, writer, true}, {true, writer, false}, {false, elsewhere, false}};
    std::size_t filed = 0;
    for (const Case& c : cases) {
        Binary16 filterId;
        PublishMsg record =
            filterPublish(EDDIEndpointType_MainUnit, remote, subscriber, true, 2, c.target, filterId, true, c.byMainUnit);
        EXPECT_EQ(0, frame->onDDIMsg(&record));
        // Every record is filed as the subscriber's subscription whatever happens to it
        // afterwards, so the count grows by one per case: 1, 2, 3.
        EXPECT_EQ((std::pair<std::size_t, std::size_t>{0, ++filed}), filterCounts(subscriber, holder));
        if (!c.passedOn) {
            EXPECT_FALSE(hasPublicationOrResponse(sw));
            continue;
        }
        Publication passed = nextPublication(sw);
        ASSERT_TRUE(passed.ok);
        EXPECT_EQ(filterId, passed.payload.m_ObjHeader.ID);
        EXPECT_EQ(EObjClassifier_Filter, passed.payload.m_ObjClassifier);
        EXPECT_EQ(EObjAccessSpecifier_Private, passed.payload.m_ObjAccessSpecifier);
    }
    frame->getDDI()->releaseMU(holder);
}

// ------------------------------------------------------------------ synchronisation, responses, time-outs

class MUFrameSyncMessages : public MUFrameMessages {
protected:
    MUFrame& startWithSync() {
        MUFeatureSet features;
        features.makeSynchronisation = [this](MUFrame& f) {
            auto sync = std::make_unique<SyncStandIn>();
            sync->m_pFrame = &f;
            m_pSync = sync.get();
            return sync;
        };
        return start(std::move(features));
    }
    RequestMsg syncRequest(std::uint8_t requesterType, const Binary16& requester) {
        RequestMsg request;
        request.setSystemID(conf.getSystemID());
        request.setSender(requesterType, requester);
        request.setRequester(requesterType, requester);
        request.setReceiver(EDDIEndpointType_MainUnit, muId());
        // The responder ID is testId(0x90), not this MainUnit's own ID; the receiver is still
        // muId().
        request.setResponder(EDDIEndpointType_MainUnit, testId(0x90));
        request.setDataType(ECustomMsgDataType_SyncRequest);
        return request;
    }
    SyncStandIn* m_pSync = nullptr;
};

TEST_F(MUFrameSyncMessages, SyncRequestsRunOnlyInTheStartedState) {
    MUFrame& mu = startWithSync();
    ASSERT_EQ(MU_STARTED, mu.getState());
    RequestMsg request = syncRequest(EDDIEndpointType_Service, testId(0x60));
    m_pSync->m_nResult = 1;
    {
        LogCapture log;
        EXPECT_EQ(0, mu.onDDIMsg(&request));
        EXPECT_EQ(MU_SYNCHRONISING, m_pSync->m_nStateSeen);
        EXPECT_EQ(MU_STARTED, mu.getState());
        EXPECT_FALSE(log.contains("processing RequestMsg failed"));
    }
    m_pSync->m_nResult = 0;
    // A result of 0 leaves the frame in MU_SYNCHRONISING.
    EXPECT_EQ(0, mu.onDDIMsg(&request));
    EXPECT_EQ(MU_SYNCHRONISING, mu.getState());

    // Busy: refused, a service's and a MainUnit's request each with its own code.
    EXPECT_EQ(static_cast<std::int32_t>(0xFFF02C53), mu.onDDIMsg(&request));
    EXPECT_EQ(static_cast<std::int32_t>(0xFFF02C53), m_pSync->m_nRejected);
    RequestMsg fromMU = syncRequest(EDDIEndpointType_MainUnit, testId(0x90));
    EXPECT_EQ(static_cast<std::int32_t>(0xFFF02C54), mu.onDDIMsg(&fromMU));
    EXPECT_EQ(MU_SYNCHRONISING, mu.getState());
}

TEST_F(MUFrameSyncMessages, LateSyncResponseIsOnlyLoggedAndATimeOutMakesTheRetryDue) {
    MUFrame& mu = startWithSync();
    const Binary16 remote = testId(0x90);
    addRemoteMainUnit(remote);
    ResponseMsg late;
    late.setSystemID(conf.getSystemID());
    late.setDataType(ECustomMsgDataType_SyncResponse);
    // A response whose request timed out is only logged as a warning and never reaches
    // processSyncResponseMU.
    late.setRequestTimedOut(true);
    {
        LogCapture log;
        EXPECT_EQ(0, mu.onDDIMsg(&late));
        EXPECT_EQ(0, m_pSync->m_nResponses);
        EXPECT_TRUE(log.contains("processing ResponseMsg warning, corresponding request timed out, ResponseMsg: ",
                                 KessTools::ELogLevel_WARN));
        EXPECT_FALSE(log.contains("processing ResponseMsg failed"));
    }

    MUEntry* entry = mu.getDDI()->getMU(remote);
    ASSERT_NE(nullptr, entry);
    // Non-zero start and end marks plus a next-request time far in the future show what the
    // time-out resets.
    entry->m_nTimeSyncStart = 5;
    entry->m_nTimeSyncEnd = 6;
    entry->m_nNextSyncRequest = KessTools::KMTime::getCurrentTime() + 600000;
    mu.setState(MU_SYNCHRONISING);
    // The requester is this MainUnit's own ID, so the time-out concerns its own synchronisation
    // with the remote.
    RequestMsg request = syncRequest(EDDIEndpointType_MainUnit, mu.getConf().MainUnitID);
    LogCapture log;
    const std::uint64_t before = KessTools::KMTime::getCurrentTime();
    // 1234 is the elapsed span and appears in the warning as timeSpan=1234ms.
    mu.onRequestTimeout(&request, 1234);
    EXPECT_EQ(1, m_pSync->m_nStops);
    EXPECT_EQ(0u, entry->m_nTimeSyncStart.load());
    EXPECT_EQ(0u, entry->m_nTimeSyncEnd.load());
    // The next request becomes due now: its time lies between the moment before the call and the
    // moment after it. The start and end marks return to 0 and the state to MU_STARTED.
    EXPECT_GE(entry->m_nNextSyncRequest.load(), before);
    EXPECT_LE(entry->m_nNextSyncRequest.load(), KessTools::KMTime::getCurrentTime());
    EXPECT_EQ(MU_STARTED, mu.getState());
    EXPECT_TRUE(log.contains("Request timeout event processed, timeSpan=1234ms, RequestMsg: ", KessTools::ELogLevel_WARN));
    mu.getDDI()->releaseMU(entry);
}

// ------------------------------------------------------------------ create and change requests

class MUFrameObjRequests : public MUFrameFilters {
protected:
    MUFrame& startWithRights(bool grant) {
        MUFeatureSet features;
        // Each frame gets a Rights instance that grants or refuses everything, depending on
        // `grant`.
        features.makeAuthentication = [grant](MUFrame&) { return std::make_unique<Rights>(grant); };
        return start(std::move(features));
    }
    // WaitID is always ReqID + 1; creations use 11, changes 21 and file requests 31, so an answer
    // can be matched to its request kind.
    void address(RequestMsg& msg, const Binary16& service, std::uint32_t reqId) {
        msg.setSystemID(conf.getSystemID());
        msg.setSender(EDDIEndpointType_Service, service);
        msg.setRequester(EDDIEndpointType_Service, service);
        msg.setReceiver(EDDIEndpointType_MainUnit, muId());
        msg.setResponder(EDDIEndpointType_MainUnit, muId());
        msg.setReqID(reqId);
        msg.setWaitID(reqId + 1);
    }
    // A whole-object creation request of an APP_TYPE object with attribute 5 = value.
    RequestMsg createRequest(const Binary16& service, const Binary16& id, const Binary16& value,
                             std::uint64_t created) {
        // The scratch object carries `created` as its creation time and the service as origin; it
        // is written as a Register request and freed without being registered.
        RequestMsg msg;
        address(msg, service, 11);
        KessTools::CriticalSection::Lock lock(store().getLock());
        ObjHandle* h = nullptr;
        EXPECT_EQ(0, store().newObj(h, APP_TYPE, id, created, service));
        EXPECT_LE(0, store().setAttribUnsave<DT::ID>(h, false, created, service, 5, &value, 1, false));
        ObjProps props;
        EXPECT_EQ(0, store().getObjProperties(h, props));
        ObjectRequest payload(ERequestObjType_Register);
        EXPECT_EQ(0, ObjMsgReaderWriter::writeObjRequest(payload, &store(), h, props, msg, false));
        freeObjHandle(&store(), h);
        return msg;
    }
    // An attribute change request: attribute index with the given ID values.
    RequestMsg changeRequest(const Binary16& service, const Binary16& id, std::uint8_t attr,
                             const std::vector<Binary16>& values) {
        RequestMsg msg;
        address(msg, service, 21);
        KessTools::CriticalSection::Lock lock(store().getLock());
        ObjHandle* h = nullptr;
        // A registered object is reused so the request names its real header; an unknown ID gets
        // an unregistered scratch object, which is how the unknown-object case is built.
        if (store().getObj(h, APP_TYPE, id) < 0) {
            EXPECT_EQ(0, store().newObj(h, APP_TYPE, id, 1, service));
        }
        // Values travel as an ID array, so attribute 5 gets one element and attribute 10 any
        // number.
        KessTypes::KVAArray array(KessTypes::EDataType_ID);
        for (const Binary16& v : values) array.addID(v);
        ObjectRequest payload(ERequestObjType_Change);
        EXPECT_EQ(0, ObjMsgReaderWriter::writeAttrRequest(payload, &store(), h, msg, attr, array));
        freeObjHandle(&store(), h);
        return msg;
    }
    // Frames of 26 bytes or fewer, such as an empty read, give a default response, whose error
    // code the caller then compares.
    static ObjectResponse answerOf(const std::vector<std::uint8_t>& bytes) {
        ObjectResponse response;
        if (bytes.size() <= 26) return response;
        ResponseMsg msg(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
        EXPECT_TRUE(response.read(msg));
        return response;
    }
};

TEST_F(MUFrameObjRequests, CreationOfExistingAndRevivedLocationObjects) {
    startWithRights(true);
    const Binary16 p = testId(0x60), s1 = testId(0x61);
    KessTools::Socket& sp = connectService(p);
    KessTools::Socket& k1 = connectService(s1);
    subscribe(p, typeFilter(APP_TYPE));
    subscribe(s1, typeFilter(APP_TYPE));

    const Binary16 plain = testId(0x70), first = testId(0x71), second = testId(0x72);
    makeApp(plain, first);
    // Creating an object that already exists fails with 0xFFF02BEA and leaves attribute 5 at
    // first.
    sendFrame(sp, createRequest(p, plain, second, 77));
    ObjectResponse exists = answerOf(nextResponse(sp));
    EXPECT_EQ(static_cast<std::int32_t>(0xFFF02BEA), exists.m_ErrorCode);
    EXPECT_EQ(first, storedValue(plain));

    // An invalid location object comes back with the request's content.
    const Binary16 location = KessTools::Tools::locationMakeChild(KessTools::Tools::LOCATION_EMPTY, 0x1005);
    ASSERT_TRUE(KessTools::UUIDGen::isLocationUuid(location));
    makeApp(location, first);
    {
        KessTools::CriticalSection::Lock lock(store().getLock());
        ObjHandle* h = nullptr;
        ASSERT_EQ(0, store().getObj(h, APP_TYPE, location));
        const unsigned char no = 0;
        // Attribute 0 set to false at time 2000 marks the stored location object invalid.
        ASSERT_LE(0, store().setAttribUnsave<DT::Bool>(h, false, 2000, Binary16::EMPTY, 0,
                                                      reinterpret_cast<const DT::Bool::type*>(&no), 1, false));
        freeObjHandle(&store(), h);
    }
    // The creation is accepted for the invalid location object: it takes the request's value, and
    // attribute 0 is 1 again.
    sendFrame(sp, createRequest(p, location, second, 4242));
    ObjectResponse revived = answerOf(nextResponse(sp));
    EXPECT_EQ(0, revived.m_ErrorCode);
    EXPECT_EQ(second, storedValue(location));
    EXPECT_EQ(1, attrib<DT::Bool>(APP_TYPE, location, 0));
    Publication toOther = nextPublication(k1);
    ASSERT_TRUE(toOther.ok);
    // The other subscriber hears of it as a first publication, as if the object were new.
    EXPECT_EQ(EObjPublication_First, toOther.payload.m_PublishObjPublication);
    EXPECT_EQ(location, toOther.payload.m_ObjHeader.ID);
    // The requester learns the outcome from the answer only.
    EXPECT_FALSE(hasPublicationOrResponse(sp));
}

TEST_F(MUFrameObjRequests, ChangeAnswersPublishesAndStampsWithTheMainUnitsTime) {
    startWithRights(true);
    const Binary16 p = testId(0x60), loser = testId(0x62), gainer = testId(0x63);
    const Binary16 obj = testId(0x70), before = testId(0x71), after = testId(0x72);
    KessTools::Socket& sp = connectService(p);
    KessTools::Socket& kl = connectService(loser);
    KessTools::Socket& kg = connectService(gainer);
    // The stored time 10 lies before the change below, so the change applies.
    makeApp(obj, before, 10);
    subscribe(p, valueFilter(before));
    subscribe(loser, valueFilter(before));
    subscribe(gainer, valueFilter(after));

    const std::uint64_t t0 = KessTools::KMTime::getCurrentTime();
    // p and loser select the object before the change, gainer after it.
    sendFrame(sp, changeRequest(p, obj, 5, {after}));
    ObjectResponse answer = answerOf(nextResponse(sp));
    EXPECT_EQ(0, answer.m_ErrorCode);
    // The requester's own filter no longer selects the object, and the answer carries that as the
    // Last distribution case.
    EXPECT_EQ(EObjPublication_Last, answer.m_ObjDistributionCase);
    EXPECT_EQ(after, storedValue(obj));

    Publication lost = nextPublication(kl);
    ASSERT_TRUE(lost.ok);
    EXPECT_EQ(EObjContentType_Attrib, lost.payload.m_ObjContentType);
    EXPECT_EQ(EObjPublication_Normal, lost.payload.m_PublishObjPublication);
    {
        // The change travels with the time the MainUnit processed it (publication head 22 bytes,
        // then the object header, then the attribute header with its time at offset 8).
        std::uint64_t time = 0;
        // The payload must reach past the 8 time bytes at offset 22 + ObjHeader::WIRE_SIZE + 8 for
        // the memcpy to stay inside it.
        ASSERT_GT(lost.payloadBytes.size(), 22 + ObjHeader::WIRE_SIZE + 16);
        std::memcpy(&time, lost.payloadBytes.data() + 22 + ObjHeader::WIRE_SIZE + 8, 8);
        // A time at or after t0 shows that the stamp is the MainUnit's processing time.
        EXPECT_GE(time, t0);
    }
    Publication gained = nextPublication(kg);
    ASSERT_TRUE(gained.ok);
    EXPECT_EQ(EObjContentType_Object, gained.payload.m_ObjContentType);
    EXPECT_EQ(EObjPublication_Normal, gained.payload.m_PublishObjPublication);
    EXPECT_FALSE(hasPublicationOrResponse(sp));

    // An array that changes its length travels as its whole group.
    sendFrame(sp, changeRequest(p, obj, 10, {testId(1), testId(2)}));
    ObjectResponse grown = answerOf(nextResponse(sp));
    EXPECT_EQ(0, grown.m_ErrorCode);
    EXPECT_EQ(EObjContentType_Group, grown.m_ObjContentType);
    Publication grownToGainer = nextPublication(kg);
    ASSERT_TRUE(grownToGainer.ok);
    EXPECT_EQ(EObjContentType_Group, grownToGainer.payload.m_ObjContentType);

    // Unknown object; request type 4 gets no answer at all.
    sendFrame(sp, changeRequest(p, testId(0x7F), 5, {after}));
    EXPECT_EQ(static_cast<std::int32_t>(0xFFF02BEC), answerOf(nextResponse(sp)).m_ErrorCode);
    RequestMsg four = changeRequest(p, obj, 5, {before});
    // The byte at payload offset 2 holds the request type (the test below writes
    // ERequestObjType_Change there); 4 is answered not at all and only logged with 0xFFF02BE8.
    four.getFrame()[four.getPayloadBase() + 2] = 4;
    LogCapture log;
    sendFrame(sp, four);
    // settle reads the type-400 answer; no further frame on sp shows that request type 4 got no
    // response.
    settle(sp, p);
    EXPECT_TRUE(log.contains("processing RequestMsg failed, Error code: " +
                                 std::to_string(static_cast<std::int32_t>(0xFFF02BE8)),
                             KessTools::ELogLevel_ERROR));
    EXPECT_FALSE(hasPublicationOrResponse(sp));
    // Attribute 5 keeps after, so the type-4 request changed nothing.
    EXPECT_EQ(after, storedValue(obj));
}

TEST_F(MUFrameObjRequests, RightsOwnersAndFileRequestsAreChecked) {
    startWithRights(false);
    const Binary16 p = testId(0x60), owner = testId(0x61);
    KessTools::Socket& sp = connectService(p);
    const Binary16 obj = testId(0x70), first = testId(0x71), second = testId(0x72);
    makeApp(obj, first);

    // With rights refused, changes and creations are answered with NO_WRITE_ACCESS, and nothing is
    // stored.
    sendFrame(sp, changeRequest(p, obj, 5, {second}));
    EXPECT_EQ(KessVaro::Result::NO_WRITE_ACCESS, answerOf(nextResponse(sp)).m_ErrorCode);
    sendFrame(sp, createRequest(p, testId(0x73), second, 5));
    EXPECT_EQ(KessVaro::Result::NO_WRITE_ACCESS, answerOf(nextResponse(sp)).m_ErrorCode);
    EXPECT_FALSE(store().isObjRegistered(APP_TYPE, testId(0x73)));
    EXPECT_EQ(first, storedValue(obj));

    // Files only for administrators: answered at once with the refusal.
    RequestMsg files;
    address(files, p, 31);
    files.setDataType(ECustomMsgDataType_FileTransferConfig);
    sendFrame(sp, files);
    std::vector<std::uint8_t> refused = nextResponse(sp);
    ASSERT_GE(refused.size(), 117u);
    std::int32_t code = 0;
    // The code sits at offset 113, right after the two data-type bytes that start the body at 111
    // (see UnservedRequestsGetTheCommonAnswer); 117 bytes covers it.
    std::memcpy(&code, refused.data() + 113, 4);
    EXPECT_EQ(KessVaro::Result::NO_READ_ACCESS, code);

    // Another node's object is not a service's to publish.
    {
        KessTools::CriticalSection::Lock lock(store().getLock());
        ObjHandle* h = nullptr;
        ASSERT_EQ(0, store().getObj(h, APP_TYPE, obj));
        // The object now belongs to another origin, so p's publication below is not applied.
        store().setObjOwner(h, store().m_OriginIdMap.getOriginIndex(owner));
        freeObjHandle(&store(), h);
    }
    sendFrame(sp, attribPublish(p, obj, second, KessTools::KMTime::getCurrentTime(), 0));
    settle(sp, p);
    EXPECT_EQ(first, storedValue(obj));
}

// A change whose body ends inside a dump header or inside an object's group is refused with the
// read failure before anything is applied: the object keeps its value and nobody hears of it.
TEST_F(MUFrameObjRequests, AChangeCutShortIsRefusedWithItsReadFailureAndChangesNothing) {
    startWithRights(true);
    const Binary16 p = testId(0x60), watcher = testId(0x61);
    KessTools::Socket& sp = connectService(p);
    KessTools::Socket& kw = connectService(watcher);
    const Binary16 obj = testId(0x70), before = testId(0x71), after = testId(0x72);
    makeApp(obj, before);
    subscribe(watcher, typeFilter(APP_TYPE));

    // The attribute request is cut inside its header; the object request, a Register request
    // turned into a Change by its type byte, is cut inside its last group.
    RequestMsg attribute = changeRequest(p, obj, 5, {after});
    RequestMsg object = createRequest(p, obj, after, 1);
    object.getFrame()[object.getPayloadBase() + 2] = ERequestObjType_Change;
    struct Case {
        const char* what;
        RequestMsg* msg;
        std::uint32_t cutFromEnd;  // bytes taken off the payload
        std::int32_t code;
    };
    const Case cases[] = {
        {"attribute header", &attribute, 0, Result::ATTR_HEADER_READ},
        {"object's last group", &object, 3, Result::GRP_HEADER_READ},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case builds its message from the original's frame and size, then shortens it.
        RequestMsg cut(c.msg->getFrame(), c.msg->getSize());
        ObjRequestView view;
        ASSERT_EQ(0, readObjRequestView(cut, view));
        ASSERT_FALSE(view.parts.empty());
        // The attribute's cut lies inside its header, the object's inside its last group's dump.
        const std::uint32_t length =
            c.cutFromEnd ? cut.getPayloadLength() - c.cutFromEnd : view.bodyStart + ObjAttrHeader::WIRE_SIZE / 2;
        // The second argument is passed as true; the resize must succeed for the cut frame to be
        // sent.
        ASSERT_TRUE(cut.resizePayload(length, true));
        sendFrame(sp, cut);
        // The answer names the read failure; attribute 5 keeps before and the watcher hears
        // nothing.
        EXPECT_EQ(c.code, answerOf(nextResponse(sp)).m_ErrorCode);
        EXPECT_EQ(before, storedValue(obj));
        EXPECT_FALSE(hasPublicationOrResponse(kw));
    }
    // The same requests whole go through.
    sendFrame(sp, object);
    EXPECT_EQ(0, answerOf(nextResponse(sp)).m_ErrorCode);
    EXPECT_EQ(after, storedValue(obj));
    EXPECT_TRUE(nextPublication(kw).ok);
}

TEST_F(MUFrameSyncMessages, TransactionPublicationsOfAMainUnitAreForcedSynchronisedOnesNot) {
    MUFrame& mu = startWithSync();
    const Binary16 remote = testId(0x90), obj = testId(0x70), first = testId(0x71);
    addRemoteMainUnit(remote);
    // The stored time is 5000 while both publications carry time 100, so only a forced publication
    // can apply.
    makeApp(obj, first, 5000);
    // A whole object with an older time stamp than the stored one.
    auto build = [&](PublishMsg& msg, bool transaction, const Binary16& value) {
        msg.setSystemID(conf.getSystemID());
        msg.setSender(EDDIEndpointType_MainUnit, remote);
        msg.setPublisher(EDDIEndpointType_MainUnit, remote);
        msg.setReceiver(EDDIEndpointType_MainUnit, muId());
        KessTools::CriticalSection::Lock lock(store().getLock());
        ObjHandle* h = nullptr;
        ASSERT_EQ(0, store().newObj(h, APP_TYPE, obj, 1, Binary16::EMPTY));
        ASSERT_LE(0, store().setAttribUnsave<DT::ID>(h, false, 100, Binary16::EMPTY, 5, &value, 1, false));
        ObjProps props;
        ASSERT_EQ(0, store().getObjProperties(h, props));
        if (transaction) {
            // A transaction publication is written in order: TransPublishObj head, object header,
            // then the whole object.
            TransPublishObj payload;
            payload.m_ObjHeader.assignFromProps(props);
            ASSERT_TRUE(payload.write(msg));
            ASSERT_TRUE(writeObjHeader(payload.m_ObjHeader, msg));
            ASSERT_EQ(0, ObjMsgReaderWriter::writeObj(props, &store(), h, msg, false));
        } else {
            SyncPublishObj payload;
            ASSERT_EQ(0, ObjMsgReaderWriter::writeSyncObjPublish(payload, &store(), h, msg, nullptr));
        }
        freeObjHandle(&store(), h);
    };
    PublishMsg synced, transacted;
    build(synced, false, testId(0x72));
    build(transacted, true, testId(0x73));
    EXPECT_EQ(0, mu.onDDIMsg(&synced));
    // The synchronisation publication is older than the stored value and is ignored.
    EXPECT_EQ(first, storedValue(obj));
    EXPECT_EQ(0, mu.onDDIMsg(&transacted));
    // The transaction publication from a MainUnit is forced despite its older time and replaces
    // the value.
    EXPECT_EQ(testId(0x73), storedValue(obj));
}

class MUFrameNodeObjects : public MUFrameFilters {
protected:
    // The object type used for service objects in
    // ServiceObjectsAreCreatedByWholeObjectsOnlyAndOnlyByTheirService.
    static constexpr std::uint32_t SERVICE_TYPE = 1010000;
    // A service object naming `named` in attribute 6, published by `sender` as a group or whole object.
    PublishMsg servicePublish(const Binary16& sender, const Binary16& id, const Binary16& named, bool whole) {
        PublishMsg msg;
        msg.setSystemID(conf.getSystemID());
        msg.setSender(EDDIEndpointType_Service, sender);
        msg.setPublisher(EDDIEndpointType_Service, sender);
        msg.setReceiver(EDDIEndpointType_MainUnit, muId());
        KessTools::CriticalSection::Lock lock(store().getLock());
        ObjHandle* h = nullptr;
        // The scratch service object has the sender as origin; attribute 6, stamped 100, names the
        // service it stands for.
        EXPECT_EQ(0, store().newObj(h, SERVICE_TYPE, id, 1, sender));
        EXPECT_LE(0, store().setAttribUnsave<DT::ID>(h, false, 100, sender, 6, &named, 1, false));
        ObjProps props;
        EXPECT_EQ(0, store().getObjProperties(h, props));
        ObjectPublish payload(EObjAccessSpecifier_Private, EObjClassifier_System, EObjPublication_Normal);
        if (whole) {
            EXPECT_EQ(0, ObjMsgReaderWriter::writeObjPublish(payload, &store(), h, props, msg, nullptr, false));
        } else {
            std::uint8_t group = 0;
            // A group publication carries only the group holding attribute 6, found with
            // getGroupPropID.
            EXPECT_EQ(0, ObjManager::getGroupPropID(h, 6, group));
            EXPECT_EQ(0, ObjMsgReaderWriter::writeGrpPublish(payload, &store(), h, msg, group, nullptr));
        }
        freeObjHandle(&store(), h);
        return msg;
    }
};

TEST_F(MUFrameNodeObjects, ServiceObjectsAreCreatedByWholeObjectsOnlyAndOnlyByTheirService) {
    start();
    const Binary16 s = testId(0x60), t = testId(0x61), object = testId(0x65), foreign = testId(0x66);
    KessTools::Socket& ss = connectService(s);
    KessTools::Socket& st = connectService(t);

    // A group publication alone does not create the service object.
    sendFrame(ss, servicePublish(s, object, s, false));
    settle(ss, s);
    EXPECT_FALSE(store().isObjRegistered(SERVICE_TYPE, object));

    // A whole object from the service it names is created, forwarded to t, and linked into s's
    // service entry.
    sendFrame(ss, servicePublish(s, object, s, true));
    Publication toOther = nextPublication(st);
    ASSERT_TRUE(toOther.ok);
    EXPECT_EQ(object, toOther.payload.m_ObjHeader.ID);
    EXPECT_TRUE(store().isObjRegistered(SERVICE_TYPE, object));
    ServiceEntry* entry = frame->getOwnMUEntry()->getService(s);
    ASSERT_NE(nullptr, entry);
    EXPECT_NE(nullptr, entry->m_pObjHandle);
    frame->getOwnMUEntry()->releaseService(entry);

    // One naming another service is refused: nothing registered, nothing passed on.
    sendFrame(ss, servicePublish(s, foreign, t, true));
    settle(ss, s);
    EXPECT_FALSE(store().isObjRegistered(SERVICE_TYPE, foreign));
    EXPECT_FALSE(hasPublicationOrResponse(st));
}

// ------------------------------------------------------------------ a full disk

// The frame's data on a small disk of its own, which the test fills and empties again.
class MUFrameFullDisk : public MUFrameObjRequests {
protected:
    void SetUp() override {
        // The base setup runs first; a disk that did not mount skips the test with its reason, and
        // the data path must point to the disk before any frame starts.
        MUFrameObjRequests::SetUp();
        if (!disk.mounted()) GTEST_SKIP() << disk.reason();
        conf.setDataPath(disk.path() + "/");
    }
    // The second byte varies with n, so each n below 256 gives a distinct object ID.
    static Binary16 fresh(int n) { return testId(0x80, static_cast<unsigned char>(n)); }
    // The objects of the publications waiting on the socket, in their order.
    static std::vector<Binary16> published(KessTools::Socket& s) {
        // Drains every readable frame; frames that do not parse as publications are dropped
        // without a trace.
        std::vector<Binary16> ids;
        while (readable(s)) {
            const Publication p = readPublication(readFrame(s));
            if (p.ok) ids.push_back(p.payload.m_ObjHeader.ID);
        }
        return ids;
    }
    std::string snapshot() { return frame->getBinFileMng()->getPublicSnapshotPath(); }
    // IDs enough that their page is larger than what the snapshot's last page of the disk still
    // takes, and at least `least`.
    std::vector<Binary16> arrayBeyondSlack(std::size_t least) {
        // needed = slack / sizeof(Binary16) + 1; for example, with 1000 bytes of slack and a
        // 16-byte ID that is 62 + 1 = 63 IDs, more than least = 40.
        const std::size_t needed = SmallDisk::slack(snapshot()) / sizeof(Binary16) + 1;
        std::vector<Binary16> ids;
        for (std::size_t i = 0; i < std::max(least, needed); ++i)
            ids.push_back(testId(0x90, static_cast<unsigned char>(i)));
        return ids;
    }
    // Attribute 10 of an APP_TYPE object of the frame's store.
    KessTypes::KVAArray arrayOf(const Binary16& id) {
        // An object that is missing gives an empty array, so a count of 0 covers both a missing
        // object and an undone change.
        KessTypes::KVAArray array;
        KessTools::CriticalSection::Lock lock(store().getLock());
        ObjHandle* h = nullptr;
        EXPECT_EQ(0, store().getObj(h, APP_TYPE, id));
        if (h) {
            EXPECT_EQ(0, store().getAttrib(h, 10, array, 0));
            freeObjHandle(&store(), h);
        }
        return array;
    }

    // A 2 MiB disk; the test fills it and releases it again.
    SmallDisk disk{2 * 1024 * 1024};
};

// What the snapshot did not take is neither kept in the store nor passed on, and the failure names
// the object; once there is room again the same publications go through without a restart, and a
// restart finds exactly what was passed on, with no damage reported. (The snapshot's last page of
// the disk may still take a few objects after the disk is full: those count as written.)
TEST_F(MUFrameFullDisk, PublicationsTheSnapshotCannotTakeAreUndoneAndNotPassedOn) {
    start();
    const Binary16 p = testId(0x60), s1 = testId(0x61);
    const Binary16 existing = testId(0x70), value = testId(0x72);
    KessTools::Socket& sp = connectService(p);
    KessTools::Socket& k1 = connectService(s1);
    subscribe(s1, typeFilter(APP_TYPE));
    const std::uint64_t now = KessTools::KMTime::getCurrentTime();
    // Everything written at startup is settled before the snapshot size is measured.
    settle(sp, p);
    const std::uintmax_t before = std::filesystem::file_size(snapshot());
    // existing is unknown, so this publication creates it; the snapshot's growth then gives
    // perObject.
    sendFrame(sp, attribPublish(p, existing, value, now, 0));
    settle(sp, p);
    ASSERT_EQ(std::vector<Binary16>{existing}, published(k1));
    const std::uintmax_t perObject = std::filesystem::file_size(snapshot()) - before;

    LogCapture log(KessTools::ELogLevel_ERROR);
    ASSERT_TRUE(disk.fill());
    // Twice as many as the rest of the snapshot's last page of the disk can take, and 60 more.
    const int kNew = 60 + 2 * static_cast<int>(SmallDisk::slack(snapshot()) / perObject);
    // All are stamped now + 1, so the retries at now + 2 below are newer and apply.
    for (int n = 0; n < kNew; ++n) sendFrame(sp, attribPublish(p, fresh(n), value, now + 1, 0));
    settle(sp, p);
    // An array that outgrows the existing object's page.
    const std::vector<Binary16> array = arrayBeyondSlack(40);
    sendFrame(sp, idsPublish(p, existing, 10, array, now + 1, 0));
    settle(sp, p);
    const std::vector<Binary16> passed = published(k1);
    int refused = 0;
    for (int n = 0; n < kNew; ++n) {
        const bool wasPassed = std::find(passed.begin(), passed.end(), fresh(n)) != passed.end();
        // Passed on exactly when kept in the store: a refused object is neither registered nor
        // forwarded.
        EXPECT_EQ(wasPassed, store().isObjRegistered(APP_TYPE, fresh(n))) << n;
        if (!wasPassed) {
            ++refused;
            EXPECT_TRUE(log.contains("processObjPublish failed, Object ObjTypeID=23, ObjID=" + fresh(n).toString() +
                                     " could not be written to the snapshot"))
                << n;
        }
    }
    // More than half must be refused, so a disk that never filled cannot pass.
    ASSERT_GT(refused, kNew / 2) << "on the full disk no publication was held back";
    EXPECT_EQ(passed.end(), std::find(passed.begin(), passed.end(), existing));
    EXPECT_EQ(0u, arrayOf(existing).getCount());
    // Each refused object counts once, plus the refused array change.
    EXPECT_EQ(static_cast<std::uint64_t>(refused + 1), frame->getUnwrittenChanges());
    // The out-of-space error is logged only once however many writes fail.
    EXPECT_EQ(1u, log.count("No space left on device"));

    disk.release();
    // After release, every publication and the array go through without a restart, and recovery is
    // logged once.
    for (int n = 0; n < kNew; ++n) sendFrame(sp, attribPublish(p, fresh(n), value, now + 2, 0));
    sendFrame(sp, idsPublish(p, existing, 10, array, now + 2, 0));
    settle(sp, p);
    EXPECT_EQ(static_cast<std::size_t>(kNew + 1), published(k1).size());
    EXPECT_EQ(array.size(), arrayOf(existing).getCount());
    EXPECT_EQ(1u, log.count("works again"));

    // The log is cleared so only the restart's messages are checked.
    log.clear();
    // Destroying and starting the frame again reloads the store from the snapshot on the disk.
    frame.reset();
    start();
    EXPECT_EQ(array.size(), arrayOf(existing).getCount());
    for (int n = 0; n < kNew; ++n) EXPECT_EQ(value, storedValue(fresh(n))) << n;
    EXPECT_FALSE(log.contains("reading snapshot stopped"));
    EXPECT_FALSE(log.contains("Reading snapshot failed"));
}

// Requests whose change the snapshot cannot take are answered with the failure and leave the store
// as it was: a created object does not appear, a changed one keeps its value; nobody else hears.
TEST_F(MUFrameFullDisk, RequestsTheSnapshotCannotTakeAreAnsweredWithTheFailureAndUndone) {
    startWithRights(true);
    const Binary16 p = testId(0x60), s1 = testId(0x61);
    const Binary16 obj = testId(0x70), value = testId(0x72);
    KessTools::Socket& sp = connectService(p);
    KessTools::Socket& k1 = connectService(s1);
    subscribe(s1, typeFilter(APP_TYPE));
    // The first creation happens before the fill and succeeds.
    sendFrame(sp, createRequest(p, obj, value, 5));
    ASSERT_EQ(0, answerOf(nextResponse(sp)).m_ErrorCode);
    // The publication follows the answer: it has gone once the next request is answered.
    settle(sp, p);
    ASSERT_EQ(std::vector<Binary16>{obj}, published(k1));

    ASSERT_TRUE(disk.fill());
    // Creations until one is refused: the snapshot's last page of the disk takes a few more.
    int n = 0;
    std::int32_t refusal = 0;
    // n is incremented after the refused attempt too, so the refused object is fresh(n - 1). For
    // example, if fresh(2) is refused, n ends at 3 and two objects were passed on.
    for (; n < 200 && refusal == 0; ++n) {
        sendFrame(sp, createRequest(p, fresh(n), value, 6));
        refusal = answerOf(nextResponse(sp)).m_ErrorCode;
    }
    // A refusal must be a negative code; running out of 200 attempts leaves refusal at 0 and fails
    // here.
    ASSERT_GT(0, refusal);
    settle(sp, p);
    const Binary16 refused = fresh(n - 1);
    EXPECT_FALSE(store().isObjRegistered(APP_TYPE, refused));
    const std::vector<Binary16> passed = published(k1);
    EXPECT_EQ(static_cast<std::size_t>(n - 1), passed.size());
    EXPECT_EQ(passed.end(), std::find(passed.begin(), passed.end(), refused));

    // An array that outgrows the object's page.
    const std::vector<Binary16> array = arrayBeyondSlack(4);
    // A change request whose array outgrows the object's page is answered with a negative code and
    // is undone.
    sendFrame(sp, changeRequest(p, obj, 10, array));
    EXPECT_GT(0, answerOf(nextResponse(sp)).m_ErrorCode);
    settle(sp, p);
    EXPECT_TRUE(published(k1).empty());
    EXPECT_EQ(0u, arrayOf(obj).getCount());
    // Two writes are outstanding: the refused creation and the refused change.
    EXPECT_EQ(2u, frame->getUnwrittenChanges());

    disk.release();
    // After release, the same change and the refused creation are both accepted.
    sendFrame(sp, changeRequest(p, obj, 10, array));
    EXPECT_EQ(0, answerOf(nextResponse(sp)).m_ErrorCode);
    EXPECT_EQ(array.size(), arrayOf(obj).getCount());
    sendFrame(sp, createRequest(p, refused, value, 7));
    EXPECT_EQ(0, answerOf(nextResponse(sp)).m_ErrorCode);
    EXPECT_TRUE(store().isObjRegistered(APP_TYPE, refused));
}

}  // namespace
