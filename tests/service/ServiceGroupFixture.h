#pragma once
// Several service frameworks on one MainUnit end of the real local link. The MainUnit end sends what a
// MainUnit sends its services (connection notices of the others, publications, requests) and the link
// forwards service-to-service requests, answers and addressed publications as it does in a MainUnit.

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "KessTools/KMTime.h"
#include "KessVaro/DDIMsg.h"
#include "KessVaro/MsgInterface.h"
#include "KessVaro/ObjProps.h"
#include "KessVaro/ServiceAPI.h"
#include "ddi/MUEntry.h"
#include "ddi/ReqQueue.h"
#include "ddi/TCPConnectorService.h"
#include "ddi/messages/ObjMsgReaderWriter.h"
#include "ddi/transport/LinkFixture.h"
#include "objstore/DataTypes.h"
#include "objstore/ObjManager.h"
#include "objstore/Statement.h"
#include "service/ServiceFramework.h"
#include "support/Eventually.h"
#include "support/ShippedTypes.h"
#include "support/TempFolder.h"
#include "support/TypeFixtures.h"

namespace KessVaroTest {

// The context type whose objects the tests' services own.
inline constexpr std::uint32_t kContext = 1025000;

inline KessTypes::Binary16 gid(int n) { return KessTypes::Binary16(std::int32_t{n}); }

// The MainUnit's message handling: keeps a copy of everything the services send it and, like a MainUnit,
// tells every service about the others.
class MainUnitEnd : public KessVaro::MsgInterface {
public:
    MainUnitEnd(const KessTypes::Binary16& mainUnitId, const KessTypes::Binary16& systemId)
        : m_MainUnitID(mainUnitId), m_Side(mainUnitId, systemId) {
        KessVaro::IntCommunicationConf conf;
        conf.Port = 0;
        conf.MsgQueueSize = 256;
        conf.ReqTimeout = 5000;
        conf.HeartbeatInterval = 100;
        conf.HeartbeatConsumerTime = 5000;
        EXPECT_EQ(0, m_Side.init(conf, this));
        EXPECT_EQ(0, m_Side.start());
    }
    ~MainUnitEnd() override { m_Side.deinit(); }

    std::uint16_t port() { return m_Side.link().getListenPort(); }
    // The stand-in has taken the service as logged on (its arrival has been handled).
    bool loggedOn(const KessTypes::Binary16& service) {
        KessVaro::ServiceEntry* entry = m_Side.ownMU().getService(service);
        const bool on = entry && entry->m_bAuthenticated;
        if (entry) m_Side.ownMU().releaseService(entry);
        return on;
    }
    const KessTypes::Binary16& id() const { return m_MainUnitID; }

    std::int32_t onDDIMsg(KessVaro::ResponseMsg* m) override { return keep(new KessVaro::ResponseMsg(*m)); }
    std::int32_t onDDIMsg(KessVaro::RequestMsg* m) override { return keep(new KessVaro::RequestMsg(*m)); }
    std::int32_t onDDIMsg(KessVaro::PublishMsg* m) override { return keep(new KessVaro::PublishMsg(*m)); }
    std::int32_t onDDIMsg(KessVaro::MainUnitMsg* m) override { return keep(new KessVaro::MainUnitMsg(*m)); }
    std::int32_t onDDIMsg(KessVaro::ServiceMsg* m) override {
        if (m->getConnState() == KessVaro::EServiceConnState_Connected) {
            const KessTypes::Binary16 newcomer = m->getServiceID();
            // Log-ons are no business of this stand-in: every service counts as logged on, so the
            // link passes on what it sends to the other services.
            if (KessVaro::ServiceEntry* entry = m_Side.ownMU().getService(newcomer)) {
                entry->m_bAuthenticated = true;
                m_Side.ownMU().releaseService(entry);
            }
            std::vector<KessTypes::Binary16> others;
            {
                std::lock_guard<std::mutex> lock(m_Mutex);
                others = m_Services;
                m_Services.push_back(newcomer);
            }
            for (const auto& other : others) {
                notifyService(other, newcomer, KessVaro::EServiceConnState_Connected);
                notifyService(newcomer, other, KessVaro::EServiceConnState_Connected);
            }
        }
        return keep(new KessVaro::ServiceMsg(*m));
    }
    std::int32_t onRequestTimeout(KessVaro::RequestMsg*, std::uint64_t) override { return 0; }

    // A ServiceMsg about `about` to service `to`.
    std::int32_t notifyService(const KessTypes::Binary16& to, const KessTypes::Binary16& about, std::uint8_t state,
                               const KessTypes::Binary16* mainUnit = nullptr) {
        KessVaro::ServiceMsg msg;
        msg.setSender(KessVaro::EDDIEndpointType_MainUnit, m_MainUnitID);
        msg.setReceiver(KessVaro::EDDIEndpointType_Service, to);
        msg.setConnState(state);
        msg.setServiceID(about);
        msg.setMainUnitID(mainUnit ? *mainUnit : m_MainUnitID);
        return m_Side.send(&msg);
    }
    std::int32_t notifyMainUnit(const KessTypes::Binary16& to, const KessTypes::Binary16& mainUnit,
                                std::uint8_t state) {
        KessVaro::MainUnitMsg msg;
        msg.setSender(KessVaro::EDDIEndpointType_MainUnit, m_MainUnitID);
        msg.setReceiver(KessVaro::EDDIEndpointType_Service, to);
        msg.setConnState(state);
        msg.setMainUnitID(mainUnit);
        return m_Side.send(&msg);
    }
    // Any message to one service.
    std::int32_t sendTo(const KessTypes::Binary16& to, KessVaro::DDIMsg& msg) {
        msg.setSender(KessVaro::EDDIEndpointType_MainUnit, m_MainUnitID);
        msg.setReceiver(KessVaro::EDDIEndpointType_Service, to);
        return m_Side.send(&msg);
    }

    // Waits until a kept message satisfies the condition; a copy of it, or null after the limit.
    template <class Msg>
    std::unique_ptr<Msg> waitFor(std::function<bool(const Msg&)> match, int limitMs = HANG_GUARD_MS) {
        std::unique_lock<std::mutex> lock(m_Mutex);
        std::unique_ptr<Msg> found;
        m_Cond.wait_for(lock, std::chrono::milliseconds(limitMs), [&] {
            for (auto& m : m_Kept) {
                if (auto* typed = dynamic_cast<Msg*>(m.get()); typed && match(*typed)) {
                    found = std::make_unique<Msg>(*typed);
                    return true;
                }
            }
            return false;
        });
        return found;
    }
    // Copies of every kept message that matches, in arrival order.
    template <class Msg>
    std::vector<Msg> all(std::function<bool(const Msg&)> match) {
        std::lock_guard<std::mutex> lock(m_Mutex);
        std::vector<Msg> out;
        for (auto& m : m_Kept)
            if (auto* typed = dynamic_cast<Msg*>(m.get()); typed && match(*typed)) out.push_back(*typed);
        return out;
    }
    template <class Msg>
    std::size_t count(std::function<bool(const Msg&)> match) {
        std::lock_guard<std::mutex> lock(m_Mutex);
        std::size_t n = 0;
        for (auto& m : m_Kept)
            if (auto* typed = dynamic_cast<Msg*>(m.get()); typed && match(*typed)) ++n;
        return n;
    }

private:
    std::int32_t keep(KessVaro::DDIMsg* copy) {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Kept.emplace_back(copy);
        m_Cond.notify_all();
        return 0;
    }

    KessTypes::Binary16 m_MainUnitID;
    MainUnitSide m_Side;
    std::mutex m_Mutex;
    std::condition_variable m_Cond;
    std::vector<std::unique_ptr<KessVaro::DDIMsg>> m_Kept;
    std::vector<KessTypes::Binary16> m_Services;
};

// The system synchronisation a framework asked the MainUnit end for, taken out of its request queue:
// the end never answers it, and its time-out would set back a state the test set itself (at any
// moment of a test that runs longer than the request time-out, as on a loaded machine).
inline void dropPendingSync(KessVaro::ServiceFramework& fw, MainUnitEnd& mu) {
    const KessTypes::Binary16 service = fw.config().m_ServiceID;
    const std::function<bool(const KessVaro::RequestMsg&)> asked = [&](const KessVaro::RequestMsg& m) {
        return m.getDataType() == KessVaro::ECustomMsgDataType_SyncRequest && m.getRequesterID() == service;
    };
    ASSERT_TRUE(mu.waitFor<KessVaro::RequestMsg>(asked));
    ASSERT_TRUE(fw.connector()->getReqQueue()->remove(mu.all<KessVaro::RequestMsg>(asked).back()));
}

// One background service framework on the group's MainUnit end (an HMI named "svc" with hmi; its
// ServiceID is the one it makes itself), recording history into historyRoot when one is given and
// reading its types from the folder "metadata" of resourcesDir (the shipped types without one).
class GroupService {
public:
    GroupService(const std::string& dataPath, std::uint16_t port, const KessTypes::Binary16& systemId,
                 const KessTypes::Binary16& serviceId, std::int32_t evtType = 1, bool hmi = false,
                 const std::string& historyRoot = std::string(), const std::string& resourcesDir = std::string())
        : m_ServiceID(serviceId) {
        m_pApi = KessVaro::ServiceAPIFactory::getInstance();
        KessVaro::ConfigData config;
        config.setResourcesPath(resourcesDir.empty()
                                    ? std::filesystem::path(shippedMetadataDir()).parent_path().string()
                                    : resourcesDir);
        config.setDataPath(dataPath);
        config.m_IntComm.Port = port;
        config.m_IntComm.MsgQueueSize = 256;
        config.m_IntComm.ReqTimeout = 5000;
        config.m_IntComm.HeartbeatInterval = 100;
        config.m_IntComm.HeartbeatConsumerTime = 5000;
        config.m_EvtType = evtType;
        if (!historyRoot.empty()) {
            config.m_History.HistEnabled = true;
            config.m_History.HistPath = std::wstring(historyRoot.begin(), historyRoot.end());
            config.m_History.HistSwapTime = 3600000;
            config.m_History.HistDirCount = 4;
        }
        m_pApi->setConfig(config);
        if (hmi) {
            EXPECT_EQ(0, m_pApi->initialise(m_pOwn, systemId, L"svc"));
            m_ServiceID = fw().config().m_ServiceID;
        } else {
            EXPECT_EQ(0, m_pApi->initialise(m_pOwn, systemId, L"svc", serviceId));
        }
    }
    ~GroupService() {
        if (m_pOwn) m_pApi->releaseObjList(m_pOwn);
        KessVaro::ServiceAPIFactory::destroyInstance(m_pApi);
    }

    KessVaro::ServiceFramework& fw() { return *static_cast<KessVaro::ServiceFramework*>(m_pApi); }
    KessVaro::ServiceAPI& api() { return *m_pApi; }
    KessVaro::ObjManager& store() { return *fw().store(); }
    KessVaro::TCPConnectorService& connector() { return *fw().connector(); }
    // Linked, and the framework has handled the MainUnit's arrival (it asked for the system objects).
    bool linked(const KessTypes::Binary16& mainUnit) {
        return connector().localMU().m_MainUnitID == mainUnit &&
               fw().getServiceState() == KessVaro::EServiceState_SYNCHRONISING;
    }
    // Linked, and from now on Connected without a log-on: the synchronisation it asked for, which the
    // end never answers, is dropped first (see dropPendingSync).
    void actConnected(MainUnitEnd& mu) {
        ASSERT_TRUE(eventually([&] { return linked(mu.id()); }));
        ASSERT_NO_FATAL_FAILURE(dropPendingSync(fw(), mu));
        fw().sessions().setServiceState(KessVaro::EServiceState_CONNECTED);
    }

    // A registered object of the store with the given owner.
    KessVaro::ObjHandle* own(std::uint32_t type, const KessTypes::Binary16& objId, const KessTypes::Binary16& owner) {
        KessVaro::ObjHandle* h = nullptr;
        EXPECT_EQ(0, store().newObj(h, type, objId, 1000, owner));
        EXPECT_EQ(0, store().registerObj(h, owner, false));
        return h;
    }

    KessTypes::Binary16 m_ServiceID;
    KessVaro::ServiceAPI* m_pApi = nullptr;
    KessVaro::ObjList* m_pOwn = nullptr;
};

// Payload of a custom message as a given class (read from a copy, so the caller's message is untouched).
template <class Payload, class Msg>
Payload payloadOf(const Msg& msg) {
    Msg copy(msg);
    Payload payload;
    payload.read(copy);
    return payload;
}

// An ObjectPublish of the whole object with the owner written into its header.
inline std::int32_t wholeObjectPublish(KessVaro::ObjManager& store, KessVaro::ObjHandle* h,
                                       const KessTypes::Binary16& owner, KessVaro::EObjAccessSpecifier access,
                                       KessVaro::EObjClassifier classifier, KessVaro::PublishMsg& msg,
                                       KessVaro::EObjPublication publication = KessVaro::EObjPublication_Normal) {
    using namespace KessVaro;
    KessTools::CriticalSection::Lock lock(store.getLock());
    ObjProps props;
    std::int32_t rc = store.getObjProperties(h, props);
    if (rc < 0) return rc;
    ObjectPublish payload(access, classifier, publication);
    payload.m_ObjContentType = EObjContentType_Object;
    if (!payload.write(msg)) return -1;
    payload.m_ObjHeader.assignFromProps(props);
    payload.m_ObjHeader.OwnerID = owner;
    if (!writeObjHeader(payload.m_ObjHeader, msg)) return -1;
    return ObjMsgReaderWriter::writeObj(props, &store, h, msg, false);
}

}  // namespace KessVaroTest

namespace KessVaroTest {

// A subscribing filter of the store (unregistered) selecting the objects of a type, or, with a value,
// the objects whose attribute holds that identifier.
inline KessVaro::ObjHandle* subscribeFilter(KessVaro::ObjManager& store, std::uint32_t type,
                                            const KessTypes::Binary16* attribValue = nullptr, std::uint8_t attrib = 2) {
    using namespace KessVaro;
    KessTools::CriticalSection::Lock lock(store.getLock());
    ObjHandle* h = nullptr;
    const std::int32_t rc = attribValue
                                ? Statement::attribute(store, attrib, 0, *attribValue, h, 1000, KessTypes::Binary16())
                                : Statement::objecttype(store, type, h, 1000, KessTypes::Binary16());
    EXPECT_GE(rc, 0);
    const std::uint8_t subscribe = 2;
    EXPECT_GE(store.setAttribUnsave<DT::Byte>(h, false, 1000, KessTypes::Binary16(), 15, &subscribe, 1, false), 0);
    return h;
}

}  // namespace KessVaroTest

namespace KessVaroTest {

// A service played over a raw socket, to see exactly what other services send it.
class RawService {
public:
    RawService(std::uint16_t port, const KessTypes::Binary16& serviceId, const KessTypes::Binary16& systemId)
        : m_ServiceID(serviceId) {
        using namespace KessVaro;
        EXPECT_EQ(0, m_Socket.init(KessTools::Socket::EType_TCP));
        EXPECT_EQ(0, m_Socket.connect(KessTools::Socket::LOCALHOST, port));
        ServiceMsg hello;
        hello.setSystemID(systemId);
        hello.setSender(EDDIEndpointType_Service, serviceId);
        hello.setReceiver(EDDIEndpointType_MainUnit, KessTypes::Binary16::EMPTY);
        hello.setConnState(EServiceConnState_Connected);
        hello.setServiceID(serviceId);
        EXPECT_EQ(0, sendRaw(m_Socket, hello));
        auto answer = readFrame(m_Socket);
        EXPECT_EQ(82u, answer.size());
    }
    ~RawService() { m_Socket.close(); }

    // The next publication of the data type (others skipped); empty after the limit.
    std::vector<std::uint8_t> nextPublish(std::uint16_t dataType, int limitMs = 5000) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
        while (std::chrono::steady_clock::now() < end) {
            auto frame = readFrame(m_Socket, limitMs);
            if (frame.size() < 67 || frame[26] != KessVaro::EDDIMsgType_Publish) continue;
            std::uint16_t type = 0;
            std::memcpy(&type, frame.data() + 65, 2);
            if (type == dataType || dataType == 0) return frame;
        }
        return {};
    }

    KessTypes::Binary16 m_ServiceID;
    KessTools::Socket m_Socket;
};

}  // namespace KessVaroTest
