// The rights a MainUnit's request handling asks for: MainUnits of the system and background
// services are unrestricted, an interactive user's session has that user's rights, and whoever has
// no session, or left, has none.

#include "KessVaro/Results.h"
#include "sync/AccessRights.h"

#include <gtest/gtest.h>


#include "KessVaro/DDIMsg.h"
#include "ddi/MUEntry.h"
#include "ddi/ServiceEntry.h"
#include "support/NumberedId.h"
#include "sync/Session.h"

namespace {

using KessTypes::Binary16;
using KessVaro::AccessRights;
using KessVaro::MUAccessRights;
using KessVaro::MUEntry;
using KessVaro::ObjManager;
using KessVaro::ServiceEntry;
using KessVaroTest::id;

// The type passed to every createAccess call.
constexpr std::uint32_t ANY_TYPE = 1008000;

// Which session remember() stores for the service: none, a background one (third argument true) or
// an interactive one.
enum class Kept { None, Background, Interactive };
// The service's entry in the own MainUnit: absent, authenticated, or added with m_bAuthenticated
// false, which stands for having left.
enum class Entry { Absent, LoggedOn, Left };

struct Case {
    const char* name;
    std::uint8_t requesterType;
    Kept kept;
    Entry entry;
    // The expected answers of each case.
    bool unrestricted;   // createAccess and writeAccess pass without asking a session
    bool administrator;
    bool authenticated;
};

TEST(AccessRights, RequestersByTheirSessionAndEntry) {
    const Binary16 svc = id(7);
    // For example, "service never logged on" has an authenticated entry but no session and gets
    // nothing. "Of another MainUnit" has a background session but no entry and is still
    // unrestricted. "That left" keeps its session, but its unauthenticated entry takes every right
    // away.
    const Case cases[] = {
        {"MainUnit of the system", KessVaro::EDDIEndpointType_MainUnit, Kept::None, Entry::Absent, true, true, true},
        {"undefined requester", KessVaro::EDDIEndpointType_Undefined, Kept::Background, Entry::Absent, false, false,
         false},
        {"service never logged on", KessVaro::EDDIEndpointType_Service, Kept::None, Entry::LoggedOn, false, false,
         false},
        {"background service", KessVaro::EDDIEndpointType_Service, Kept::Background, Entry::LoggedOn, true, true, true},
        {"background service of another MainUnit", KessVaro::EDDIEndpointType_Service, Kept::Background,
         Entry::Absent, true, true, true},
        {"background service that left", KessVaro::EDDIEndpointType_Service, Kept::Background, Entry::Left, false,
         false, false},
        {"interactive user without rights", KessVaro::EDDIEndpointType_Service, Kept::Interactive, Entry::LoggedOn,
         false, false, true},
    };
    // Every case builds a fresh MUEntry and AccessRights, so no session carries over from one case
    // to the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ObjManager* store = nullptr;
        MUEntry own(id(1));
        if (c.entry != Entry::Absent) {
            ServiceEntry* s = own.addService(svc);
            s->m_bAuthenticated = c.entry == Entry::LoggedOn;
            own.releaseService(s);
        }
        // There is no store, and the lambda hands out the own MainUnit entry built for this case.
        AccessRights rights(store, nullptr, [&]() -> MUEntry* { return &own; });
        if (c.kept != Kept::None) rights.remember(svc, Binary16::EMPTY, c.kept == Kept::Background);
        MUAccessRights& asked = rights;
        // The interactive user is neither unrestricted nor unauthenticated, so its create and
        // write answers are not checked; only the administrator and authentication answers are.
        if (c.unrestricted) {
            EXPECT_EQ(0, asked.createAccess(c.requesterType, svc, ANY_TYPE));
            EXPECT_EQ(0, asked.writeAccess(c.requesterType, svc, nullptr, 0));
        } else if (!c.authenticated) {
            EXPECT_EQ(KessVaro::Result::NO_WRITE_ACCESS, asked.createAccess(c.requesterType, svc, ANY_TYPE));
            EXPECT_EQ(KessVaro::Result::NO_WRITE_ACCESS, asked.writeAccess(c.requesterType, svc, nullptr, 0));
        }
        EXPECT_EQ(c.administrator, asked.isAdministrator(c.requesterType, svc));
        EXPECT_EQ(c.authenticated, asked.isAuthenticated(c.requesterType, svc));
    }
}

TEST(AccessRights, ALogOnReplacesTheSessionAndALogOffEndsIt) {
    ObjManager* store = nullptr;
    // The lambda returns no MainUnit entry, so only the remembered sessions decide the answers.
    AccessRights rights(store, nullptr, [] { return nullptr; });
    const Binary16 svc = id(7);
    rights.remember(svc, Binary16::EMPTY, false);
    rights.remember(id(8), Binary16::EMPTY, true);
    EXPECT_EQ(2u, rights.getSessionCount());
    EXPECT_FALSE(rights.isAdministrator(KessVaro::EDDIEndpointType_Service, svc));

    // The same service logs on again, now as a background service: one session, the new one.
    rights.remember(svc, Binary16::EMPTY, true);
    // The count stays at 2: logging on again replaces the session instead of adding a second one.
    EXPECT_EQ(2u, rights.getSessionCount());
    ASSERT_NE(nullptr, rights.getServiceSession(svc));
    EXPECT_FALSE(rights.getServiceSession(svc)->isHMI());
    EXPECT_TRUE(rights.isAdministrator(KessVaro::EDDIEndpointType_Service, svc));

    rights.forget(svc);
    rights.forget(id(9));  // never logged on: nothing to end
    // forget for an ID that never logged on changes nothing, so only svc's session is gone and the
    // count drops from 2 to 1.
    EXPECT_EQ(1u, rights.getSessionCount());
    EXPECT_EQ(nullptr, rights.getServiceSession(svc));
    EXPECT_FALSE(rights.isAuthenticated(KessVaro::EDDIEndpointType_Service, svc));
    EXPECT_TRUE(rights.isAuthenticated(KessVaro::EDDIEndpointType_Service, id(8)));
}

}  // namespace
