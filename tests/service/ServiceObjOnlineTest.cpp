// The connected road of writes on the real local link: publications by the class of each consumer, and
// object requests from one service to the owner of the object and back.
#include <gtest/gtest.h>

#include "ObjAccessFixture.h"
#include "ServiceGroupFixture.h"
#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>

#include "ddi/ServiceEntry.h"
#include "ddi/transport/LinkFixture.h"
#include "support/SmallDisk.h"

namespace {

using namespace KessVaro;
using namespace KessVaroTest;
using KessTypes::Binary16;
using KessTypes::KVAArray;
using Ids = std::vector<Binary16>;

// A background service on the sample types, linked to the MainUnit end.
class SampleService {
public:
    SampleService(const std::string& dataPath, std::uint16_t port, const Binary16& serviceId) : m_ServiceID(serviceId) {
        m_pApi = ServiceAPIFactory::getInstance();
        ConfigData config;
        config.setResourcesPath(sampleResources());
        config.setDataPath(dataPath);
        config.m_IntComm = quickLink(port);
        m_pApi->setConfig(config);
        EXPECT_EQ(0, m_pApi->initialise(m_pOwn, gid(7), L"svc", serviceId));
        // Linked, and the MainUnit's arrival handled (the framework asked for its system objects), so a
        // state a test sets is not overtaken by it.
        EXPECT_TRUE(eventually([&] {
            return fw().connector()->localMU().m_MainUnitID == gid(1) &&
                   fw().getServiceState() == EServiceState_SYNCHRONISING;
        }));
    }
    ~SampleService() {
        for (ServiceHandle& h : m_Held) m_pApi->releaseObjHandle(h);
        if (m_pOwn) m_pApi->releaseObjList(m_pOwn);
        ServiceAPIFactory::destroyInstance(m_pApi);
    }
    ServiceFramework& fw() { return *static_cast<ServiceFramework*>(m_pApi); }
    ServiceAPI& api() { return *m_pApi; }

    // A sample object registered in this store under the given ObjID and owner (as synchronisation
    // leaves it), without any message.
    ServiceHandle& obj(const Binary16& objId, const Binary16& owner) {
        ObjManager& store = *fw().store();
        ObjHandle* h = nullptr;
        EXPECT_EQ(0, store.newObj(h, SAMPLE_TYPE, objId, 1000, owner));
        EXPECT_EQ(0, store.registerObj(h, owner, false));
        m_Held.push_back(reinterpret_cast<ServiceHandle>(h));
        return m_Held.back();
    }
    std::int32_t level(ServiceHandle h) {
        std::int32_t v = -1;
        Session* none = nullptr;
        m_pApi->getAttrib(h, S_LEVEL, v, 0, none);
        return v;
    }

    Binary16 m_ServiceID;
    ServiceAPI* m_pApi = nullptr;
    ObjList* m_pOwn = nullptr;
    std::deque<ServiceHandle> m_Held;
};

// A service on a raw connection of the link: it sees exactly what the MainUnit end forwards to it.
class RawConsumer {
public:
    RawConsumer(std::uint16_t port, const Binary16& id) : m_ID(id) {
        EXPECT_EQ(0, m_Socket.init(KessTools::Socket::EType_TCP));
        EXPECT_EQ(0, m_Socket.connect(KessTools::Socket::LOCALHOST, port));
        ServiceMsg hello;
        hello.setSystemID(gid(7));
        hello.setSender(EDDIEndpointType_Service, id);
        hello.setReceiver(EDDIEndpointType_MainUnit, Binary16::EMPTY);
        hello.setConnState(EServiceConnState_Connected);
        hello.setServiceID(id);
        EXPECT_EQ(0, sendRaw(m_Socket, hello));
    }
    // The next publication forwarded to this service (other frames skipped); null when none comes.
    std::unique_ptr<PublishMsg> next() {
        for (;;) {
            std::vector<std::uint8_t> frame = readFrame(m_Socket);
            if (frame.empty()) return nullptr;
            if (frame[26] == EDDIMsgType_Publish)
                return std::make_unique<PublishMsg>(frame.data(), static_cast<std::uint32_t>(frame.size()));
        }
    }
    // Its registry entry at the writer, with one subscribing filter.
    void subscribe(ServiceFramework& fw, ObjManager*& store, SelectConf& conf, ObjHandle* filter) {
        MUEntry& mu = fw.connector()->localMU();
        ServiceEntry* s = mu.getService(m_ID);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(0, s->addFilter(store, filter, &conf));
        mu.releaseService(s);
    }

    Binary16 m_ID;
    KessTools::Socket m_Socket;
};

// A subscribing filter selecting the sample objects whose Level equals the value.
ObjHandle* levelFilter(ObjManager& store, std::int32_t value) {
    ObjHandle* h = subscribeFilter(store, SAMPLE_TYPE);
    std::vector<KVAArray> part(6);
    part[0].addByte(0);
    part[1].addByte(7);
    part[2].addByte(S_LEVEL);
    part[3].addByte(0);
    part[4].addBin16(Binary16(value));
    part[5].addString(L"");
    KessTools::CriticalSection::Lock lock(store.getLock());
    EXPECT_EQ(0, store.setGroupUnsave(h, false, 1000, Binary16(), 4, part, false));
    return h;
}

struct Published {
    std::uint32_t publication = 99;
    Ids consumers;
    std::vector<std::uint8_t> payload;  // with the publication class byte cleared
    std::int32_t lastInt32 = 0;         // the value an Int32 attribute record ends with
};

Published published(RawConsumer& c) {
    Published p;
    std::unique_ptr<PublishMsg> m = c.next();
    if (!m) return p;
    p.publication = payloadOf<ObjectPublish>(*m).m_PublishObjPublication;
    m->getConsumers(p.consumers);
    p.payload.assign(m->getPayload(), m->getPayload() + m->getPayloadLength());
    if (p.payload.size() >= 4) std::memcpy(&p.lastInt32, p.payload.data() + p.payload.size() - 4, 4);
    p.payload[2] = 0;  // access specifier, classifier, then the class
    return p;
}

struct CallOuts {
    std::atomic<int> changes{0};
    ChangesMap lastGroups;
    static void onChange(void* ctx, ServiceAPI*, const ServiceHandle&, const ChangesMap& groups, short,
                         const unsigned int&, const EEventOrigin& origin) {
        if (origin != EEventOrigin_Local) return;
        auto* self = static_cast<CallOuts*>(ctx);
        self->lastGroups = groups;
        ++self->changes;
    }
};

TEST(ServiceObjOnline, OwnChangeIsPublishedToEachConsumerByItsClass) {
    ObjManager* store = nullptr;  // outlives the consumers' compiled filters
    SelectConf conf;
    TempFolder data;
    MainUnitEnd mu(gid(1), gid(7));
    SampleService a(data.path(), mu.port(), gid(10));
    RawConsumer s1(mu.port(), gid(31)), s2(mu.port(), gid(32)), s3(mu.port(), gid(33));
    ASSERT_TRUE(eventually([&] {
        for (int id : {31, 32, 33})
            if (!a.fw().connector()->isServiceConnected(gid(id))) return false;
        return true;
    }));
    store = a.fw().store();
    ServiceAPI& api = a.api();
    Session* none = nullptr;
    unsigned int req = 0;
    ServiceHandle& x = a.obj(gid(500), gid(10));
    ObjHandle* levelOne = levelFilter(*store, 1);
    ObjHandle* all = subscribeFilter(*store, SAMPLE_TYPE);
    ObjHandle* levelTwo = levelFilter(*store, 2);
    s1.subscribe(a.fw(), store, conf, levelOne);
    s2.subscribe(a.fw(), store, conf, all);
    s3.subscribe(a.fw(), store, conf, levelTwo);
    CallOuts calls;
    api.addOnObjChange(&CallOuts::onChange, &calls);

    // Before log-on the own object is written and persisted, and nobody hears of it.
    a.fw().sessions().setServiceState(EServiceState_MAINUNITAVAILABLE);
    ASSERT_EQ(0, api.setAttrib(x, S_LEVEL, std::int32_t{1}, req, false, none));
    a.fw().sessions().setServiceState(EServiceState_CONNECTED);
    ASSERT_EQ(0, api.setAttrib(x, S_LEVEL, std::int32_t{2}, req, false, none));  // {31,32} -> {32,33}
    EXPECT_EQ(req, 0u);
    const Published normal = published(s2), last = published(s1), first = published(s3);
    EXPECT_EQ(normal.publication, 0u);
    EXPECT_EQ(normal.consumers, Ids{gid(32)});
    EXPECT_EQ(last.publication, 2u);
    EXPECT_EQ(last.consumers, Ids{gid(31)});
    EXPECT_EQ(first.publication, 1u);
    EXPECT_EQ(first.consumers, Ids{gid(33)});
    EXPECT_EQ(normal.payload, last.payload);
    EXPECT_EQ(normal.payload, first.payload);
    EXPECT_EQ(normal.lastInt32, 2);

    // The same value again: nothing persisted or sent, the call-out still runs; what reaches the
    // consumer next is the next real change.
    const int before = calls.changes;
    EXPECT_EQ(Result::UNCHANGED, api.setAttrib(x, S_LEVEL, std::int32_t{2}, req, true, none));
    EXPECT_EQ(calls.changes, before + 1);
    ASSERT_EQ(0, api.setAttrib(x, S_LEVEL, std::int32_t{1}, req, false, none));  // {32,33} -> {31,32}
    EXPECT_EQ(published(s2).lastInt32, 1);
    EXPECT_EQ(published(s3).publication, 2u);
    EXPECT_EQ(published(s1).publication, 1u);

    // Groups: one "Normal" to those that keep or gain it, one "Last" to those that lose it, no "First".
    GroupValues entry;
    entry.m_nGroupID = 4;
    KVAArray level, note;
    level.addInt32(2);
    note.addResString(KessTypes::ResString(Binary16(), std::u16string(u"moved")));
    entry.m_Values = {level, note};
    ASSERT_EQ(0, api.setGroups(x, 1, &entry, req, true, none));  // {31,32} -> {32,33}
    const Published g2 = published(s2), g3 = published(s3), g1 = published(s1);
    EXPECT_EQ(g2.publication, 0u);
    EXPECT_EQ(g2.consumers, (Ids{gid(32), gid(33)}));
    EXPECT_EQ(g3.publication, 0u);
    EXPECT_EQ(g1.publication, 2u);
    EXPECT_EQ(g1.consumers, Ids{gid(31)});

    // A whole-object update from an equal source changes nothing and sends nothing.
    ServiceHandle copy = 0;
    ASSERT_EQ(0, api.createObj(copy, x, true, none));
    const int beforeUpdate = calls.changes;
    EXPECT_EQ(Result::UNCHANGED, api.updateObj(x, copy, false, req, true, none));
    EXPECT_EQ(calls.changes, beforeUpdate + 1);
    EXPECT_TRUE(calls.lastGroups.empty());
    api.releaseObjHandle(copy);
    ASSERT_EQ(0, api.setAttrib(x, S_LEVEL, std::int32_t{7}, req, false, none));  // {32,33} -> {32}
    EXPECT_EQ(published(s2).lastInt32, 7);

    freeObjHandle(store, levelOne);
    freeObjHandle(store, all);
    freeObjHandle(store, levelTwo);
}

// The owner's application agrees to every change and creation asked of it.
void acceptRequests(ServiceAPI& api) {
    api.addOnObjChangeRequest([](void*, ServiceAPI*, const ServiceHandle&, const ServiceHandle&, const ChangesMap&,
                                 short, int& result) { result = 0; },
                              nullptr);
    api.addOnObjCreateRequest([](void*, ServiceAPI*, const ServiceHandle&, int& result) { result = 0; }, nullptr);
}

TEST(ServiceObjOnline, ChangeOfAnotherServicesObjectGoesToItsOwnerAndBack) {
    // The owner agrees to a change only once the test has seen the asker's copy still unchanged:
    // otherwise the owner's answer could come first. It outlives the services, whose event threads
    // use it.
    struct Gate {
        std::mutex m;
        std::condition_variable cv;
        bool open = false;
        void release() {
            std::lock_guard<std::mutex> lock(m);
            open = true;
            cv.notify_all();
        }
    } gate;
    TempFolder dataA, dataB;
    MainUnitEnd mu(gid(1), gid(7));
    SampleService a(dataA.path(), mu.port(), gid(10));
    SampleService b(dataB.path(), mu.port(), gid(11));
    ASSERT_TRUE(eventually([&] {
        return b.fw().connector()->isServiceConnected(gid(10)) && a.fw().connector()->isServiceConnected(gid(11));
    }));
    a.api().addOnObjChangeRequest(
        [](void* ctx, ServiceAPI*, const ServiceHandle&, const ServiceHandle&, const ChangesMap&, short, int& result) {
            auto& g = *static_cast<Gate*>(ctx);
            std::unique_lock<std::mutex> lock(g.m);
            g.cv.wait(lock, [&] { return g.open; });
            result = 0;
        },
        &gate);
    // Also when an assertion ends the test early: the owner's event thread must not stay held.
    const std::shared_ptr<void> released(nullptr, [&](void*) { gate.release(); });
    ServiceHandle& mine = a.obj(gid(600), gid(10));
    ServiceHandle& theirs = b.obj(gid(600), gid(10));
    Session* none = nullptr;
    unsigned int req = 0;

    // Before log-on another service's object is refused.
    EXPECT_EQ(Result::NOT_CONNECTED, b.api().setAttrib(theirs, S_LEVEL, std::int32_t{4}, req, false, none));

    a.fw().sessions().setServiceState(EServiceState_CONNECTED);
    b.fw().sessions().setServiceState(EServiceState_CONNECTED);
    CallOuts calls;
    b.api().addOnObjChange(&CallOuts::onChange, &calls);
    ASSERT_EQ(0, b.api().beginAction(false));
    ASSERT_EQ(0, b.api().setAttrib(theirs, S_LEVEL, std::int32_t{4}, req, false, none));
    EXPECT_NE(req, 0u);
    EXPECT_EQ(b.level(theirs), 0);  // unchanged until the owner publishes it
    EXPECT_EQ(calls.changes, 0);
    gate.release();
    KessTypes::KVAError::Holder holder;
    EXPECT_EQ(0, b.api().waitAction(holder));
    EXPECT_TRUE(eventually([&] { return a.level(mine) == 4; }));

    // Sizes: a value of 65535 bytes travels, one of 65536 cannot be written into a message.
    std::vector<std::uint8_t> bytes(65535, 7);
    EXPECT_EQ(0, b.api().setAttrib(theirs, S_BLOB, bytes.data(), req, std::uint16_t(65535), false, none));
    EXPECT_NE(req, 0u);
    std::vector<std::int16_t> wide(32768, 1);
    EXPECT_EQ(-1037359, b.api().setAttrib(theirs, S_WIDE, wide.data(), req, std::uint16_t(32768), false, none));
    EXPECT_EQ(req, 0u);

    // A read-only object of another service is refused before anything is sent.
    {
        KessTools::CriticalSection::Lock lock(b.fw().store()->getLock());
        ObjHandle* h = reinterpret_cast<ObjHandle*>(theirs);
        b.fw().store()->setReadOnly(h, true);
    }
    EXPECT_EQ(static_cast<std::int32_t>(0xFFF02B5B), b.api().setAttrib(theirs, S_LEVEL, std::int32_t{5}, req, false, none));
    EXPECT_EQ(static_cast<std::int32_t>(0xFFF02B5C),
              b.api().setAttrib(theirs, S_LABEL, std::wstring(L"read only"), req, false, none));
}

// Owner a and asking service b see each other, are logged on, and a agrees to whatever it is asked.
void linkOwnerAndAsker(SampleService& a, SampleService& b) {
    ASSERT_TRUE(eventually([&] {
        return b.fw().connector()->isServiceConnected(gid(10)) && a.fw().connector()->isServiceConnected(gid(11));
    }));
    a.fw().sessions().setServiceState(EServiceState_CONNECTED);
    b.fw().sessions().setServiceState(EServiceState_CONNECTED);
    acceptRequests(a.api());
}

TEST(ServiceObjOnline, RegistrationAndDeletionForAnotherOwnerTravelAsRequests) {
    TempFolder dataA, dataB;
    MainUnitEnd mu(gid(1), gid(7));
    SampleService a(dataA.path(), mu.port(), gid(10));
    SampleService b(dataB.path(), mu.port(), gid(11));
    linkOwnerAndAsker(a, b);
    Session* none = nullptr;
    unsigned int req = 0;
    std::atomic<int> news{0};
    b.api().addOnObjNew([](void* ctx, ServiceAPI*, const ServiceHandle&, const unsigned int&,
                           const EEventOrigin&) { ++*static_cast<std::atomic<int>*>(ctx); },
                        &news);

    // Registration for the owner: the local copy stays unregistered, read-only and lent to the request.
    ServiceHandle fresh = 0;
    ASSERT_EQ(0, b.api().createObj(fresh, SAMPLE_TYPE, none));
    std::uint16_t refs = 0;
    b.api().getObjAccesses(fresh, refs);
    std::int64_t transaction = 0;
    ASSERT_EQ(0, b.api().beginAction(false));
    ASSERT_EQ(0, b.api().registerObj(fresh, req, gid(10), transaction, none));
    EXPECT_NE(req, 0u);
    std::uint16_t lent = 0;
    b.api().getObjAccesses(fresh, lent);
    EXPECT_EQ(lent, refs + 1);
    bool registered = true;
    b.api().isObjRegistered(fresh, registered);
    EXPECT_FALSE(registered);
    ObjProps props;
    ASSERT_EQ(0, b.api().getObjProperties(fresh, props));
    EXPECT_TRUE(props.m_ReadOnly);
    EXPECT_EQ(news, 0);
    KessTypes::KVAError::Holder holder;
    EXPECT_EQ(0, b.api().waitAction(holder));
    // The answer gives the request's reference back once its record is done.
    EXPECT_TRUE(eventually([&] {
        b.api().getObjAccesses(fresh, lent);
        return lent == refs;
    }));
    Binary16 id;
    b.api().getObjID(fresh, id);
    ServiceHandle created = 0;
    EXPECT_TRUE(eventually([&] {
        std::int64_t t = 0;
        Session* s = nullptr;
        return a.api().getObj(created, SAMPLE_TYPE, id, t, s) == 0;
    }));
    if (created) a.api().releaseObjHandle(created);
    b.api().releaseObjHandle(fresh);

    // Deletion: the owner invalidates its object; an object already invalid sends nothing.
    ServiceHandle& mine = a.obj(gid(700), gid(10));
    ServiceHandle& theirs = b.obj(gid(700), gid(10));
    ASSERT_EQ(0, b.api().beginAction(false));
    ASSERT_EQ(0, b.api().deleteObj(theirs, req, none));
    EXPECT_NE(req, 0u);
    EXPECT_EQ(0, b.api().waitAction(holder));
    EXPECT_TRUE(eventually([&] {
        bool valid = true;
        Session* s = nullptr;
        a.api().getAttrib(mine, S_VALID, valid, 0, s);
        return !valid;
    }));
    {
        KessTools::CriticalSection::Lock lock(b.fw().store()->getLock());
        ObjHandle* h = reinterpret_cast<ObjHandle*>(theirs);
        // The owner's answer may have brought the change already.
        b.fw().store()->invalidObj(h, false, 2000, Binary16());
    }
    EXPECT_EQ(1005002, b.api().deleteObj(theirs, req, none));
    EXPECT_EQ(req, 0u);

    // A group write of the owner's object: the owner applies the group.
    GroupValues entry;
    ServiceHandle& other = b.obj(gid(701), gid(10));
    ServiceHandle& owned = a.obj(gid(701), gid(10));
    KVAArray level, note;
    level.addInt32(3);
    note.addResString(KessTypes::ResString(Binary16(), std::u16string(u"by request")));
    ASSERT_EQ(0, b.api().beginAction(false));
    ASSERT_EQ(0, b.api().setGroup(other, 4, {level, note}, req, false, none));
    EXPECT_NE(req, 0u);
    EXPECT_EQ(0, b.api().waitAction(holder));
    EXPECT_TRUE(eventually([&] { return a.level(owned) == 3; }));
}

// The owner's data on a disk that is full: what its file does not take is neither kept in its store
// nor told to its application as a change, whether it wrote the object itself or was asked to; the
// asking service hears the failure. With room again the same writes go through.
TEST(ServiceObjOnline, WritesTheOwnersFileDoesNotTakeAreTakenBackAndReportedAsFailures) {
    SmallDisk disk(1024 * 1024);
    if (!disk.mounted()) GTEST_SKIP() << disk.reason();
    TempFolder dataB;
    MainUnitEnd mu(gid(1), gid(7));
    SampleService a(disk.path(), mu.port(), gid(10));
    SampleService b(dataB.path(), mu.port(), gid(11));
    linkOwnerAndAsker(a, b);
    CallOuts calls;
    a.api().addOnObjChange(
        [](void* ctx, ServiceAPI*, const ServiceHandle&, const ChangesMap&, short, const unsigned int&,
           const EEventOrigin&) { ++static_cast<CallOuts*>(ctx)->changes; },
        &calls);
    ServiceHandle& mine = a.obj(gid(800), gid(10));
    ServiceHandle& theirs = b.obj(gid(800), gid(10));
    Session* none = nullptr;
    unsigned int req = 0;
    ASSERT_EQ(0, a.api().setAttrib(mine, S_LEVEL, std::int32_t{1}, req, false, none));
    const auto blobSize = [&](ServiceHandle h) {
        KVAArray blob;
        a.api().getAttrib(h, S_BLOB, blob, 0, none);
        return blob.getCount();
    };
    ASSERT_EQ(0u, blobSize(mine));
    const int changesBefore = calls.changes;
    ASSERT_TRUE(disk.fill());

    // Its own write: the group outgrows its page; the new one, larger than what the snapshot's last
    // page of the disk may still hold, is refused.
    std::uint64_t slack = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(disk.path()))
        if (entry.path().extension() == ".osd") slack = std::max(slack, SmallDisk::slack(entry.path()));
    ASSERT_LT(slack, 60000u);
    const auto kBig = static_cast<std::uint16_t>(std::max<std::uint64_t>(10000, slack + 1000));
    const std::vector<std::uint8_t> bytes(kBig, 7);
    EXPECT_GT(0, a.api().setAttrib(mine, S_BLOB, bytes.data(), req, kBig, false, none));
    EXPECT_EQ(0u, blobSize(mine));
    // Asked by another service: the asker's action ends with the failure.
    ASSERT_EQ(0, b.api().beginAction(false));
    ASSERT_EQ(0, b.api().setAttrib(theirs, S_BLOB, bytes.data(), req, kBig, false, none));
    KessTypes::KVAError::Holder holder;
    EXPECT_GT(0, b.api().waitAction(holder));
    EXPECT_EQ(0u, blobSize(mine));
    // A new object asked of it.
    ServiceHandle fresh = 0;
    ASSERT_EQ(0, b.api().createObj(fresh, SAMPLE_TYPE, none));
    ASSERT_EQ(0, b.api().setAttrib(fresh, S_BLOB, bytes.data(), req, kBig, false, none));
    Binary16 freshId;
    b.api().getObjID(fresh, freshId);
    std::int64_t transaction = 0;
    ASSERT_EQ(0, b.api().beginAction(false));
    ASSERT_EQ(0, b.api().registerObj(fresh, req, gid(10), transaction, none));
    EXPECT_GT(0, b.api().waitAction(holder));
    ServiceHandle created = 0;
    std::int64_t t = 0;
    EXPECT_NE(0, a.api().getObj(created, SAMPLE_TYPE, freshId, t, none));
    if (created) a.api().releaseObjHandle(created);
    EXPECT_EQ(changesBefore, calls.changes);

    disk.release();
    EXPECT_EQ(0, a.api().setAttrib(mine, S_BLOB, bytes.data(), req, kBig, false, none));
    EXPECT_EQ(kBig, blobSize(mine));
    b.api().releaseObjHandle(fresh);
}

}  // namespace
