#pragma once
// A started MainUnit frame with the real log-on handling, raw services on its local link, and user
// objects in its store.

#include <gtest/gtest.h>

#include <atomic>

#include "KessTools/CriticalSection.h"
#include "KessTypes/KVAArray.h"
#include "ddi/ServiceEntry.h"
#include "ddi/messages/LogOnPayloads.h"
#include "ddi/messages/ObjMsgReaderWriter.h"
#include "ddi/messages/ObjPayloads.h"
#include "ddi/messages/SessionPayloads.h"
#include "mainunit/FrameFixture.h"
#include "mainunit/MUInstanceMngCore.h"
#include "objstore/DataTypes.h"
#include "objstore/SysAdmin.h"
#include "sync/Authentication.h"

namespace KessVaroTest {

constexpr std::uint32_t USER_TYPE = 1008000;

class LogOnFixture : public FrameFixture {
protected:
    // The frame with the log-on handling of the build; auth() is that collaborator.
    KessVaro::MUFrame& startFrame() {
        KessVaro::MUFeatureSet features = KessVaro::getMUFrameFeatures();
        features.makeAuthentication = [this](KessVaro::MUFrame& f) {
            auto made = std::make_unique<KessVaro::Authentication>(f);
            made->getBackOff().setClock([this] { return m_BackOffClock.load(); });
            m_pAuth = made.get();
            return made;
        };
        return makeFrame(true, std::move(features));
    }
    KessVaro::Authentication& auth() { return *m_pAuth; }
    // The clock of the back-off after wrong passwords moves only when a test moves it: past the
    // longest wait (by default), the next password is checked whatever came before.
    void passBackOff(std::uint64_t ms = KessVaro::LogOnBackOff::MAX_DELAY_MS) { m_BackOffClock += ms; }
    KessVaro::ObjManager& store() { return *frame->getObjMng(); }

    // A registered user object with name, password digest, rights and filters.
    KessTypes::Binary16 addUser(const KessTypes::Binary16& id, const std::wstring& name, const std::wstring& password,
                                std::uint8_t rights = 1, const std::vector<KessTypes::Binary16>& filters = {},
                                const std::vector<std::uint8_t>& modes = {}) {
        return addUserTo(store(), id, name, password, rights, filters, modes);
    }
    // The same in the store of another MainUnit.
    static KessTypes::Binary16 addUserTo(KessVaro::ObjManager& store, const KessTypes::Binary16& id,
                                         const std::wstring& name, const std::wstring& password,
                                         std::uint8_t rights = 1, const std::vector<KessTypes::Binary16>& filters = {},
                                         const std::vector<std::uint8_t>& modes = {}) {
        using namespace KessVaro;
        KessTools::CriticalSection::Lock lock(store.getLock());
        ObjHandle* h = nullptr;
        EXPECT_EQ(0, store.newObj(h, USER_TYPE, id, 1, KessTypes::Binary16::EMPTY));
        EXPECT_LE(0, store.setAttribUnsave(h, false, 1, KessTypes::Binary16::EMPTY, 3, name, false));
        const KessTypes::Binary16 digest = buildPasswordDigest(password);
        EXPECT_LE(0, store.setAttribUnsave<DT::Binary16>(h, false, 1, KessTypes::Binary16::EMPTY, 4, &digest, 1, false));
        EXPECT_LE(0, store.setAttribUnsave<DT::Byte>(h, false, 1, KessTypes::Binary16::EMPTY, 8, &rights, 1, false));
        KessTypes::KVAArray ids(13), modeValues(2);
        for (const auto& f : filters) ids.add(f);
        for (std::uint8_t m : modes) modeValues.add(m);
        if (!filters.empty()) {
            EXPECT_LE(0, store.setAttribUnsave(h, false, 1, KessTypes::Binary16::EMPTY, 10, ids, false));
            EXPECT_LE(0, store.setAttribUnsave(h, false, 1, KessTypes::Binary16::EMPTY, 9, modeValues, false));
        }
        // User names are unique; two users of one name arrive only the way loading does it.
        EXPECT_EQ(0, store.registerObjImplicit(h, KessTypes::Binary16::EMPTY, false));
        KessVaro::freeObjHandle(&store, h);
        return id;
    }

    // The next answer on the socket; the publications before it are counted into published.
    template <class P>
    P answer(KessTools::Socket& s, std::vector<KessTypes::Binary16>* published = nullptr) {
        P payload;
        for (;;) {
            std::vector<std::uint8_t> bytes = next(s);
            if (bytes.empty()) {
                ADD_FAILURE() << "no answer";
                return payload;
            }
            if (bytes[26] == KessVaro::EDDIMsgType_Publish && published) {
                KessVaro::PublishMsg msg(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
                KessVaro::ObjectPublish publish;
                if (publish.read(msg) && KessVaro::readObjHeader(publish.m_ObjHeader, msg))
                    published->push_back(publish.m_ObjHeader.ID);
            }
            if (bytes[26] != KessVaro::EDDIMsgType_Response) continue;
            KessVaro::ResponseMsg msg(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
            EXPECT_TRUE(payload.read(msg));
            return payload;
        }
    }

    static KessVaro::LogOnRequest backgroundLogOn(const KessTypes::Binary16& service, const KessTypes::Binary16& system,
                                                  std::uint8_t guest = 0) {
        KessVaro::LogOnRequest r;
        r.m_Username = L" ";
        r.m_ServiceID = service;
        r.m_SystemID = system;
        r.m_ServiceCat = 1;
        r.m_ConnectAsGuest = guest;
        return r;
    }
    static KessVaro::LogOnRequest hmiLogOn(const KessTypes::Binary16& service, const KessTypes::Binary16& system,
                                           const std::wstring& user, const std::wstring& password) {
        KessVaro::LogOnRequest r;
        r.m_Username = user;
        r.m_Passwd = KessVaro::buildPasswordDigest(password);
        r.m_ServiceID = service;
        r.m_SystemID = system;
        r.m_ServiceCat = 2;
        return r;
    }

    bool authenticated(const KessTypes::Binary16& service) {
        KessVaro::ServiceEntry* e = frame->getOwnMUEntry()->getService(service);
        const bool on = e && e->m_bAuthenticated;
        if (e) frame->getOwnMUEntry()->releaseService(e);
        return on;
    }

    KessVaro::Authentication* m_pAuth = nullptr;
    std::atomic<std::uint64_t> m_BackOffClock{1000000};
};

}  // namespace KessVaroTest
