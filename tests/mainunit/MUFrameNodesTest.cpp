// State publication, services and MainUnits coming and going, command fan-out.

#include <gtest/gtest.h>

#include "KessTools/KMTime.h"
#include "KessVaro/Filters.h"
#include "KessVaro/Results.h"
#include "KessVaro/WellKnownIDs.h"
#include "ddi/NetworkRegistry.h"
#include "ddi/WellKnownAttribs.h"
#include "ddi/messages/ObjDumpHeaders.h"
#include "ddi/messages/ObjPayloads.h"
#include "mainunit/FrameFixture.h"
#include "objstore/Statement.h"
#include "support/LogCapture.h"

using namespace KessVaro;
using namespace KessVaroTest;
using KessTypes::Binary16;

namespace {

// The state an ObjectPublish of the MainUnit object carries; -1 when the frame is something else.
int publishedState(const std::vector<std::uint8_t>& bytes, const Binary16& mainUnit) {
    // Offset 26 holds the message type, so it must exist before anything is parsed. A frame that
    // is too short or of another type yields -1, so callers can compare the result directly.
    if (bytes.size() <= 26 || bytes[26] != EDDIMsgType_Publish) return -1;
    PublishMsg msg(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    ObjectPublish payload;
    ObjHeader header;
    ObjAttrHeader attr;
    // The payload, object header and attribute header are read in this order from the same
    // message. If any read fails, the frame counts as no publication.
    if (!payload.read(msg) || !readObjHeader(header, msg) || !readObjAttrHeader(attr, msg)) return -1;
    EXPECT_EQ(EObjAccessSpecifier_Public, payload.m_ObjAccessSpecifier);
    EXPECT_EQ(EObjClassifier_System, payload.m_ObjClassifier);
    EXPECT_EQ(EObjPublication_Normal, payload.m_PublishObjPublication);
    EXPECT_EQ(mainUnit, header.ID);
    EXPECT_EQ(MainUnitAttrib::STATE, attr.AttrIdx);
    // The state byte follows the attribute header, so reading starts where the header reads left
    // the position; exactly one byte is read.
    std::uint32_t pos = msg.getReadPos();
    std::uint8_t value = 0;
    if (!msg.readPayload(pos, &value, 1)) return -1;
    return value;
}

// Holds the fields a test may check on a received frame. For a type that is neither Service nor
// MainUnit, only type and sender are filled; connState stays 0 and both IDs stay default.
struct Seen {
    std::uint8_t type = 0;
    std::uint8_t connState = 0;
    Binary16 id;  // ServiceID or MainUnitID the message is about
    Binary16 mainUnit;
    Binary16 sender;
};

// A frame of 26 bytes or fewer returns an all-default Seen, so type 0 means nothing was
// recognised.
Seen seen(const std::vector<std::uint8_t>& bytes) {
    Seen s;
    if (bytes.size() <= 26) return s;
    s.type = bytes[26];
    if (s.type == EDDIMsgType_Service) {
        ServiceMsg m(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
        s.connState = m.getConnState();
        s.id = m.getServiceID();
        s.mainUnit = m.getMainUnitID();
        s.sender = m.getSenderID();
    } else if (s.type == EDDIMsgType_MainUnit) {
        MainUnitMsg m(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
        s.connState = m.getConnState();
        s.id = m.getMainUnitID();
        s.sender = m.getSenderID();
    } else {
        // For any other message type the sender is taken straight from the 16 bytes at offset 28,
        // without parsing the message.
        s.sender = Binary16(bytes.data() + 28);
    }
    return s;
}

class MUFrameNodes : public FrameFixture {
protected:
    // The MainUnit link is enabled after the base setup in every test of this suite, so
    // addRemoteMainUnit has a transport to attach to.
    void SetUp() override {
        FrameFixture::SetUp();
        enableMainUnitLink();
    }
};

// Before start() the frame stores each state without publishing it, so the log capture in the
// block below covers only the change from 1 to 2.
TEST_F(MUFrameNodes, StatesAreStoredAndOnlyRunningStatesPublished) {
    MUFrame& mu = makeFrame();
    {
        LogCapture log;
        mu.setState(MU_STARTUP);
        // The state is read back from attribute 49 of the MainUnit object even though nothing is
        // connected to receive a publication yet.
        EXPECT_EQ(2, attrib<DT::Byte>(MUFrame::MAINUNIT_TYPE, muId(), 49));
        EXPECT_TRUE(log.contains("State of MU set from 1 to 2", KessTools::ELogLevel_INFO));
        mu.setState(MU_INITIALISED);
    }
    ASSERT_EQ(0, mu.start());
    KessTools::Socket& service = connectService(testId(0x10));
    KessTools::Socket& remote = addRemoteMainUnit(testId(0x20));

    // MU_STARTUP is set after both peers are connected, yet the next frame on each socket carries
    // the later state, so the start-up state produced no frame.
    mu.setState(MU_STARTUP);
    mu.setState(MU_STARTED);
    // The first publication either peer sees is the running state: the start-up one was not sent.
    EXPECT_EQ(4, publishedState(next(service), muId()));
    EXPECT_EQ(4, publishedState(next(remote), muId()));
    // Each running state reaches the local service and the remote MainUnit and is also stored as
    // the attribute.
    mu.setState(MU_SYNCHRONISING);
    EXPECT_EQ(8, publishedState(next(service), muId()));
    EXPECT_EQ(8, publishedState(next(remote), muId()));
    EXPECT_EQ(8, attrib<DT::Byte>(MUFrame::MAINUNIT_TYPE, muId(), 49));
}

TEST_F(MUFrameNodes, ANewLocalServiceIsIntroducedToEveryNode) {
    makeFrame(true);
    const Binary16 first = testId(0x11), second = testId(0x12), remoteService = testId(0x31);
    const Binary16 remoteMU = testId(0x21);
    KessTools::Socket& a = connectService(first);
    KessTools::Socket& remote = addRemoteMainUnit(remoteMU);
    {
        // The remote service is added and marked connected directly in the DDI before the second
        // local service arrives, so the newcomer is told about it.
        ServiceEntry* s = frame->getDDI()->addRemoteService(remoteMU, remoteService);
        ASSERT_NE(nullptr, s);
        s->setConnected();
        MUEntry* m = frame->getDDI()->getMU(remoteMU);
        // The service is released through its MainUnit entry before that entry itself is released.
        m->releaseService(s);
        frame->getDDI()->releaseMU(m);
    }
    KessTools::Socket& b = connectService(second);

    // The newcomer receives three frames in this order: the connected local service, then the
    // remote MainUnit, then that MainUnit's service. The reads below depend on this order.
    Seen s1 = seen(next(b));
    EXPECT_EQ(EDDIMsgType_Service, s1.type);
    EXPECT_EQ(first, s1.id);
    EXPECT_EQ(muId(), s1.mainUnit);
    EXPECT_EQ(EServiceConnState_Connected, s1.connState);
    Seen s2 = seen(next(b));
    EXPECT_EQ(EDDIMsgType_MainUnit, s2.type);
    EXPECT_EQ(remoteMU, s2.id);
    EXPECT_EQ(EMUConnState_Connected, s2.connState);
    Seen s3 = seen(next(b));
    EXPECT_EQ(EDDIMsgType_Service, s3.type);
    EXPECT_EQ(remoteService, s3.id);
    EXPECT_EQ(remoteMU, s3.mainUnit);

    // The first service learns of the newcomer with this MainUnit as the sender.
    Seen toFirst = seen(next(a));
    EXPECT_EQ(EDDIMsgType_Service, toFirst.type);
    EXPECT_EQ(second, toFirst.id);
    EXPECT_EQ(muId(), toFirst.sender);
    // The remote MainUnit hears of both local services, nothing else.
    EXPECT_EQ(second, seen(next(remote)).id);
    EXPECT_FALSE(hasPendingMessage(b));
}

TEST_F(MUFrameNodes, ALostLocalServiceIsForwardedAndReleasesItsFilters) {
    makeFrame(true);
    const Binary16 stays = testId(0x13), goes = testId(0x14);
    KessTools::Socket& a = connectService(stays);
    KessTools::Socket& lost = connectService(goes);
    KessTools::Socket& remote = addRemoteMainUnit(testId(0x22));
    // Drops the frame announcing the second service, so the next read on a is the loss notice.
    next(a);  // the arrival of the second service

    ObjManager*& store = frame->getObjMng();
    ObjHandle* filter = nullptr;
    Binary16 filterId;
    ServiceEntry* entry = frame->getOwnMUEntry()->getService(goes);
    ASSERT_NE(nullptr, entry);
    {
        // While holding the store lock, this creates a SUBSCRIBE filter object, registers it under
        // the service that will be lost, and attaches it to that service's entry.
        KessTools::CriticalSection::Lock lock(store->getLock());
        ASSERT_EQ(0, Statement::objecttype(*store, MUFrame::SYSTEM_TYPE, filter, 1, goes));
        const unsigned char kind = EFilterKind_SUBSCRIBE;
        ASSERT_LE(0, store->setAttribUnsave<DT::Byte>(filter, false, 1, goes, FILTER_ATTRIB_MODE, &kind, 1, false));
        ASSERT_EQ(0, store->registerObj(filter, goes, false));
        store->getObjPropID(filter, filterId);
        ASSERT_EQ(0, entry->addFilter(store, filter, frame->getSelectConf()));
    }
    // Only the handle is freed here. The filter stays registered and reachable through the entry,
    // which the loss must undo.
    freeObjHandle(store, filter);

    LogCapture log;
    lost.close();
    // The log line shows the frame has handled the closed socket; messages are read only after it
    // appears.
    EXPECT_TRUE(waitUntil([&] {
        return log.contains("service [" + goes.toString() + "] on node [" + muId().toString() + "] lost, Objects released",
                            KessTools::ELogLevel_INFO);
    }));
    Seen toA = seen(next(a));
    EXPECT_EQ(goes, toA.id);
    EXPECT_EQ(EServiceConnState_Disconnected, toA.connState);
    // The remote MainUnit may still have Connected notices queued for the earlier services, so
    // these are skipped until another message arrives.
    Seen toRemote;
    do toRemote = seen(next(remote));
    while (toRemote.type == EDDIMsgType_Service && toRemote.connState == EServiceConnState_Connected);
    EXPECT_EQ(goes, toRemote.id);
    EXPECT_EQ(EServiceConnState_Disconnected, toRemote.connState);
    EXPECT_TRUE(entry->m_SubscribeFilters.empty());
    EXPECT_FALSE(store->isObjRegistered(Statement::mc_TypeID, filterId));
    // Releases the reference that getService took above.
    frame->getOwnMUEntry()->releaseService(entry);
}

// A service of another MainUnit that its MainUnit reports lost and then back: the frame takes it
// as gone in between, and takes the return as news, registering it and passing it on to its own
// services (which would otherwise keep it as gone and publish nothing to it).
TEST_F(MUFrameNodes, AServiceOfAnotherMainUnitThatComesBackIsPassedOnAgain) {
    makeFrame(true);
    const Binary16 local = testId(0x15), remoteService = testId(0x32), remoteMU = testId(0x23);
    KessTools::Socket& a = connectService(local);
    addRemoteMainUnit(remoteMU);
    ServiceMsg report;
    report.setSystemID(conf.getSystemID());
    report.setSender(EDDIEndpointType_MainUnit, remoteMU);
    report.setServiceID(remoteService);
    report.setMainUnitID(remoteMU);
    // Reports are sent as connected, disconnected, connected. After each one, availability must
    // match the report and the local service must get one Service frame with that state. This
    // shows that the second connect is passed on even though the service was known before.
    auto connected = [&] { return frame->getDDI()->isServiceAvailable(remoteService); };
    for (const std::uint8_t state :
         {EServiceConnState_Connected, EServiceConnState_Disconnected, EServiceConnState_Connected}) {
        report.setConnState(state);
        ASSERT_EQ(0, frame->onDDIMsg(&report));
        EXPECT_EQ(state == EServiceConnState_Connected, connected());
        Seen toA = seen(next(a));
        EXPECT_EQ(EDDIMsgType_Service, toA.type);
        EXPECT_EQ(remoteService, toA.id);
        EXPECT_EQ(state, toA.connState);
        EXPECT_EQ(muId(), toA.sender);
    }
}

TEST_F(MUFrameNodes, CommandRequestsGoToTheirReceiveGroups) {
    makeFrame(true);
    const Binary16 requester = testId(0x15), other = testId(0x16);
    KessTools::Socket& r = connectService(requester);
    KessTools::Socket& o = connectService(other);
    KessTools::Socket& remote = addRemoteMainUnit(testId(0x23));
    // Drains the introductions so the later hasPendingMessage checks see only requests.
    next(r);       // arrival of the other service
    next(o);       // introduction of the requester

    KessTypes::KVAArray ids(KessTypes::EDataType_ID);
    RequestMsg request;
    request.setRequester(EDDIEndpointType_Service, requester);

    // Receive group 1 with only this MainUnit's ID reaches neither the other service nor the
    // remote MainUnit.
    ids.addID(muId());
    EXPECT_EQ(0, frame->distributeCmdRequest(request, conf.getSystemID(), 1, ids));
    EXPECT_FALSE(hasPendingMessage(o));
    EXPECT_FALSE(hasPendingMessage(remote));

    LogCapture log;
    // An unknown receive group returns UNKNOWN_RECEIVE_GROUP and is logged as an ERROR.
    EXPECT_EQ(KessVaro::Result::UNKNOWN_RECEIVE_GROUP, frame->distributeCmdRequest(request, conf.getSystemID(), 7, ids));
    EXPECT_TRUE(log.contains("distribute cmd request failed, unknown receiveGrp=7, error code -1044977",
                             KessTools::ELogLevel_ERROR));

    // From another MainUnit: only the own services, never back to the MainUnits.
    request.setSender(EDDIEndpointType_MainUnit, testId(0x23));
    // With a MainUnit as sender, group 3 reaches the other local service but neither the requester
    // nor the remote MainUnit.
    EXPECT_EQ(0, frame->distributeCmdRequest(request, conf.getSystemID(), 3, ids));
    EXPECT_EQ(EDDIMsgType_Request, seen(next(o)).type);
    EXPECT_FALSE(hasPendingMessage(r));
    EXPECT_FALSE(hasPendingMessage(remote));

    // From a local service the MainUnits get it as well.
    request.setSender(EDDIEndpointType_Service, requester);
    // With a local service as sender, both the other local service and the remote MainUnit get the
    // request.
    EXPECT_EQ(0, frame->distributeCmdRequest(request, conf.getSystemID(), 3, ids));
    EXPECT_EQ(EDDIMsgType_Request, seen(next(o)).type);
    EXPECT_EQ(EDDIMsgType_Request, seen(next(remote)).type);
}

// MainUnits that were linked, had services and went away make room for new ones once they have
// been silent for the consumer time: the frame's handling of their arrival and loss leaves nothing
// that keeps their entries.
TEST_F(MUFrameNodes, MainUnitsThatWentAwayMakeRoomForNewOnes) {
    // Setting the consumer time before makeFrame makes the frame use 300 for the silence the
    // newcomer waits out below.
    conf.ExternalCommunication.HeartbeatConsumerTime = 300;
    makeFrame(true);
    TCPConnectorMainUnit& ddi = *frame->getDDI();
    // Each arrival connects a raw MainUnit with its own ID and address, reports one service of it,
    // and waits until the frame holds that service as connected, so every entry also carries a
    // service.
    auto arrive = [&](int i, KessTools::Socket& peer) {
        const Binary16 id = testId(0x01, static_cast<unsigned char>(i));
        ASSERT_NO_FATAL_FAILURE(connectRawMainUnit(peer, id, "127.0.1." + std::to_string(i)));
        ServiceMsg service;
        service.setSystemID(conf.getSystemID());
        service.setSender(EDDIEndpointType_MainUnit, id);
        service.setReceiver(EDDIEndpointType_MainUnit, muId());
        service.setConnState(EServiceConnState_Connected);
        service.setServiceID(testId(0x02, static_cast<unsigned char>(i)));
        service.setMainUnitID(id);
        ASSERT_EQ(0, peer.send(service.getFrame(), service.getFrameLength()));
        ASSERT_TRUE(waitUntil([&] { return ddi.isRemoteServiceConnected(testId(0x02, static_cast<unsigned char>(i))); }))
            << i;
    };
    const int full = static_cast<int>(NetworkRegistry::MAX_MUS_PER_SYSTEM);
    // Uses up every MainUnit slot one at a time, each closed and seen as disconnected before the
    // next arrives. With a limit of 4, IDs 1 to 4 take the slots, and arrival 5 needs one of them
    // freed.
    for (int i = 1; i <= full; ++i) {
        KessTools::Socket peer;
        ASSERT_NO_FATAL_FAILURE(arrive(i, peer));
        peer.close();
        ASSERT_TRUE(waitUntil([&] { return !ddi.isMUConnected(testId(0x01, static_cast<unsigned char>(i))); })) << i;
    }
    // The wait counts from the last loss, so every lost MainUnit has been silent for more than 300
    // when the newcomer arrives.
    const std::uint64_t lastLost = KessTools::KMTime::getCurrentTime();
    ASSERT_TRUE(waitUntil([&] { return KessTools::KMTime::getCurrentTime() > lastLost + 300; }));
    KessTools::Socket newcomer;
    // The newcomer can only connect if the lost MainUnits' entries have been cleared from the full
    // registry.
    ASSERT_NO_FATAL_FAILURE(arrive(full + 1, newcomer));
    EXPECT_TRUE(ddi.isMUConnected(testId(0x01, static_cast<unsigned char>(full + 1))));
    newcomer.close();
}

}  // namespace
