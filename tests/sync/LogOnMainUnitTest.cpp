// The MainUnit's answers to log-on, log-off, session and switch-user requests, and the rights its
// request handling gets for the services' users.

#include <gtest/gtest.h>

#include "sync/LogOnFixture.h"

#include <algorithm>

#include "KessTypes/Convert.h"
#include "KessVaro/Results.h"
#include "ddi/TCPConnectorMainUnit.h"
#include "objstore/Statement.h"
#include "objstore/WherePart.h"
#include "sync/Session.h"

using namespace KessVaro;
using namespace KessVaroTest;
using KessTypes::Binary16;

namespace {

// An empty subclass gives these tests their own suite name; startFrame, connectService, request,
// answer, addUser, auth and store all come from LogOnFixture.
class LogOnMainUnit : public LogOnFixture {};

TEST_F(LogOnMainUnit, BackgroundServiceLogsOnOnceWithoutUser) {
    startFrame();
    const Binary16 svc = testId(0x31);
    KessTools::Socket& s = connectService(svc, false);

    // The request ID 21 and wait ID 5 are passed so that the checks below can confirm the answer
    // echoes both back unchanged.
    request(s, svc, backgroundLogOn(svc, conf.getSystemID()), 21, 5);
    LogOnResponse first = answer<LogOnResponse>(s);
    EXPECT_EQ(0, first.m_ErrorCode);
    EXPECT_EQ(21u, first.m_RequestID);
    EXPECT_EQ(5u, first.m_WaitID);
    // A background log-on names no user, so the answer carries an empty user ID and only the
    // requester's service ID.
    EXPECT_TRUE(first.m_UserID.isEmpty());
    EXPECT_EQ(svc, first.m_ServiceID);
    EXPECT_TRUE(authenticated(svc));
    // With no user named, the rights layer counts the service itself as an administrator.
    EXPECT_TRUE(auth().rights().isAdministrator(EDDIEndpointType_Service, svc));

    // A second log-on is refused and leaves the first in place.
    request(s, svc, backgroundLogOn(svc, conf.getSystemID()));
    // The refusal comes back as ALREADY_LOGGED_ON, and the next check shows that it does not undo
    // the first authentication.
    EXPECT_EQ(KessVaro::Result::ALREADY_LOGGED_ON, answer<LogOnResponse>(s).m_ErrorCode);
    EXPECT_TRUE(authenticated(svc));

    // Log-off clears it; a second log-off is refused.
    request(s, svc, LogOffRequest(31, 0));
    EXPECT_EQ(0, answer<LogOffResponse>(s).m_ErrorCode);
    EXPECT_FALSE(authenticated(svc));
    // The fixture's authenticated() and the rights layer's isAuthenticated must agree once the
    // log-off is done.
    EXPECT_FALSE(auth().rights().isAuthenticated(EDDIEndpointType_Service, svc));
    // A fresh request ID is used so that this answer cannot be mistaken for the previous one.
    request(s, svc, LogOffRequest(32, 0));
    EXPECT_EQ(KessVaro::Result::NOT_LOGGED_ON, answer<LogOffResponse>(s).m_ErrorCode);
}

TEST_F(LogOnMainUnit, UserCheckFindsTheUserWhoseDigestMatches) {
    startFrame();
    // Two users share the name anna but have different passwords, so the check has to pick the
    // user whose digest matches, not the first one with that name.
    const Binary16 first = addUser(testId(0x61), L"anna", L"one");
    const Binary16 second = addUser(testId(0x62), L"anna", L"two");
    addUser(testId(0x63), L"empty", L"");
    {
        // A user whose stored digest is empty never matches, even an all-zero one.
        KessTools::CriticalSection::Lock lock(store().getLock());
        ObjHandle* h = nullptr;
        // getObj fills h while the store lock is held, and the handle is freed at the end of the
        // same lock scope.
        ASSERT_EQ(0, store().getObj(h, USER_TYPE, testId(0x63)));
        const Binary16 none;
        // A default-constructed Binary16 is written over this user's digest, the attribute the
        // comment above calls the stored digest.
        ASSERT_LE(0, store().setAttribUnsave<DT::Binary16>(h, false, 2, Binary16::EMPTY, 4, &none, 1, false));
        freeObjHandle(&store(), h);
    }

    struct Case {
        std::wstring user, password;
        Binary16 digest;
        std::int32_t code;
        Binary16 userId;
    };
    // Each case gives the expected error code and user ID; the digest field is used only when the
    // password is empty, and then it goes straight into the request.
    const Case cases[] = {
        {L"anna", L"two", {}, 0, second},
        {L"anna", L"one", {}, 0, first},
        {L"anna", L"three", {}, Result::WRONG_PASSWORD, {}},
        {L"nobody", L"one", {}, Result::UNKNOWN_USER, {}},
        {L"empty", L"", Binary16(), Result::WRONG_PASSWORD, {}},
        // The background shortcut is no HMI's way in.
        {L" ", L"", Binary16(), Result::UNKNOWN_USER, {}},
    };
    // tag is pre-incremented, so the cases use services 0x41 to 0x46, and each case gets a new
    // connection that no earlier case has logged on.
    unsigned char tag = 0x40;
    for (const Case& c : cases) {
        SCOPED_TRACE(KessTypes::Convert::toAString(c.user + L"/" + c.password));
        const Binary16 svc = testId(++tag);
        KessTools::Socket& s = connectService(svc, false);
        LogOnRequest r = hmiLogOn(svc, conf.getSystemID(), c.user, c.password);
        // For the empty-password cases the request carries the case's default-constructed digest
        // instead of one built from a password.
        if (c.password.empty()) r.m_Passwd = c.digest;
        request(s, svc, r);
        std::vector<Binary16> published;
        // answer also collects, in published, the IDs of the objects that were published before
        // the response.
        const LogOnResponse a = answer<LogOnResponse>(s, &published);
        EXPECT_EQ(c.code, a.m_ErrorCode);
        EXPECT_EQ(c.userId, a.m_UserID);
        // The service counts as authenticated exactly when the code is 0.
        EXPECT_EQ(c.code == 0, authenticated(svc));
        // An accepted HMI gets the user objects before its answer.
        if (c.code == 0) {
            EXPECT_NE(published.end(), std::find(published.begin(), published.end(), c.userId));
        }
        if (c.code != 0) {
            EXPECT_TRUE(published.empty());
        }
    }
}

TEST_F(LogOnMainUnit, GuestRulesFollowTheExternalSettings) {
    struct Case {
        bool external, option;
        std::uint8_t guest;
        std::int32_t code;
    };
    // With external communication on, ConnectAsGuest set refuses a non-guest (GUESTS_ONLY) and
    // cleared refuses a guest (NO_GUESTS); with it off, both flag values pass.
    const Case cases[] = {
        {true, true, 0, KessVaro::Result::GUESTS_ONLY},
        {true, true, 1, 0},
        {true, false, 0, 0},
        {true, false, 1, KessVaro::Result::NO_GUESTS},
        {false, false, 0, 0},
        {false, false, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.external) + std::to_string(c.option) + std::to_string(c.guest));
        // The previous case's frame is destroyed so that startFrame builds a new one with this
        // case's configuration.
        frame.reset();
        if (c.external) enableMainUnitLink();
        conf.ExternalCommunication.Enabled = c.external;
        conf.ExternalCommunication.ConnectAsGuest = c.option;
        startFrame();
        // Reusing the same service ID is possible because each case has its own frame.
        const Binary16 svc = testId(0x33);
        KessTools::Socket& s = connectService(svc, false);
        // A guest log-on without a Connection is checked here like any other.
        request(s, svc, backgroundLogOn(svc, conf.getSystemID(), c.guest));
        EXPECT_EQ(c.code, answer<LogOnResponse>(s).m_ErrorCode);
        EXPECT_EQ(c.code == 0, authenticated(svc));
    }
}

TEST_F(LogOnMainUnit, SessionsAndSwitchesCheckTheUserAndKeepTheSessionID) {
    startFrame();
    const Binary16 anna = addUser(testId(0x61), L"anna", L"pw");
    const Binary16 svc = testId(0x34);
    KessTools::Socket& s = connectService(svc, false);

    // A session request sent before any log-on is refused with NOT_AUTHENTICATED.
    SessionRequest early(L"anna", L"", 1);
    early.m_Passwd = buildPasswordDigest(L"pw");
    request(s, svc, early);
    EXPECT_EQ(KessVaro::Result::NOT_AUTHENTICATED, answer<SessionResponse>(s).m_ErrorCode);

    request(s, svc, backgroundLogOn(svc, conf.getSystemID()));
    ASSERT_EQ(0, answer<LogOnResponse>(s).m_ErrorCode);

    struct Case {
        std::wstring user, password;
        std::int32_t session, switched;
    };
    const Case cases[] = {
        {L"anna", L"pw", 0, 0},
        {L"bert", L"pw", Result::UNKNOWN_USER, KessVaro::Result::SWITCH_UNKNOWN_USER},
        {L"anna", L"xx", Result::WRONG_PASSWORD, KessVaro::Result::SWITCH_WRONG_PASSWORD},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(KessTypes::Convert::toAString(c.user + L"/" + c.password));
        // The back-off is cleared before each request, so the wrong-password case is checked
        // rather than refused unchecked because of an earlier failure.
        passBackOff();
        SessionRequest sr;
        sr.m_Username = c.user;
        sr.m_Passwd = buildPasswordDigest(c.password);
        // Request ID 41 names the session, and the switch below refers to it as m_SessionID.
        request(s, svc, sr, 41);
        std::vector<Binary16> published;
        const SessionResponse a = answer<SessionResponse>(s, &published);
        EXPECT_EQ(c.session, a.m_ErrorCode);
        EXPECT_EQ(41u, a.m_RequestID);
        EXPECT_EQ(c.session == 0 ? anna : Binary16(), a.m_UserID);
        // Only a successful session publishes anything, and then only anna's object.
        EXPECT_EQ(c.session == 0 ? std::vector<Binary16>{anna} : std::vector<Binary16>{}, published);

        passBackOff();
        SwitchUserRequest sw;
        sw.m_Username = c.user;
        sw.m_Passwd = buildPasswordDigest(c.password);
        sw.m_SessionID = 41;
        request(s, svc, sw, 42);
        const SwitchUserResponse b = answer<SwitchUserResponse>(s);
        EXPECT_EQ(c.switched, b.m_ErrorCode);
        // The session ID is echoed even when the switch is refused.
        EXPECT_EQ(41u, b.m_SessionID);
        EXPECT_EQ(c.switched == 0 ? anna : Binary16(), b.m_NewUserID);
    }
    // A switch of an opened session leaves the service's own user (a background service) as it was.
    EXPECT_TRUE(auth().rights().isAdministrator(EDDIEndpointType_Service, svc));

    // The background shortcut names no user: no session and no switch get one with it.
    SessionRequest shortcut;
    // " " is the background shortcut; a session asked for with it is refused as an unknown user.
    shortcut.m_Username = L" ";
    request(s, svc, shortcut);
    EXPECT_EQ(Result::UNKNOWN_USER, answer<SessionResponse>(s).m_ErrorCode);
    SwitchUserRequest sw;
    sw.m_Username = L" ";
    request(s, svc, sw);
    // The switch with the same shortcut name is refused with SWITCH_UNKNOWN_USER, the switch's own
    // form of that refusal.
    EXPECT_EQ(KessVaro::Result::SWITCH_UNKNOWN_USER, answer<SwitchUserResponse>(s).m_ErrorCode);
}

TEST_F(LogOnMainUnit, RightsOfTheRequestHandlingFollowTheLoggedOnUser) {
    startFrame();
    // Anna may write only objects her mode-1 filter selects: users named "anna".
    ObjHandle* statement = nullptr;
    Binary16 filterId;
    {
        KessTools::CriticalSection::Lock lock(store().getLock());
        // The statement is built while the lock is held, registered, and its ID read into filterId
        // before the handle is freed.
        ASSERT_EQ(0, Statement::authenticateUser(store(), L"anna", statement, 1, Binary16::EMPTY));
        ASSERT_EQ(0, store().registerObj(statement, Binary16::EMPTY, false));
        store().getObjPropID(statement, filterId);
        freeObjHandle(&store(), statement);
    }
    // anna gets the registered filter; bert, added next, gets none.
    const Binary16 anna = addUser(testId(0x61), L"anna", L"pw", 1, {filterId}, {1});
    const Binary16 bert = addUser(testId(0x62), L"bert", L"pw", 1);
    const Binary16 svc = testId(0x35);
    KessTools::Socket& s = connectService(svc, false);

    // Before any log-on, the service may not create user objects.
    EXPECT_EQ(Result::NO_WRITE_ACCESS,
              auth().rights().createAccess(EDDIEndpointType_Service, svc, USER_TYPE));
    request(s, svc, hmiLogOn(svc, conf.getSystemID(), L"anna", L"pw"));
    std::vector<Binary16> published;
    ASSERT_EQ(0, answer<LogOnResponse>(s, &published).m_ErrorCode);
    // The filter goes first, then the user objects.
    ASSERT_FALSE(published.empty());
    // The filter object has to come first, ahead of the user objects.
    EXPECT_EQ(filterId, published.front());

    std::shared_ptr<UserSession> session = auth().rights().getServiceSession(svc);
    ASSERT_NE(nullptr, session);
    EXPECT_EQ(anna, session->getUserID());
    ObjHandle* own = nullptr;
    ObjHandle* other = nullptr;
    ASSERT_EQ(0, store().getObj(own, USER_TYPE, anna));
    ASSERT_EQ(0, store().getObj(other, USER_TYPE, bert));
    std::uint8_t group = 0;
    // The group is read from anna's object and used for both writeAccess checks.
    ASSERT_EQ(0, ObjManager::getGroupPropID(own, 3, group));
    const bool ownWritable = auth().rights().writeAccess(EDDIEndpointType_Service, svc, own, group) == 0;
    // bert's object falls outside the filter, so writing it is refused.
    EXPECT_EQ(Result::NO_WRITE_ACCESS,
              auth().rights().writeAccess(EDDIEndpointType_Service, svc, other, group));
    EXPECT_EQ(ownWritable, session->writeAccess(own, group) == 0);
    EXPECT_FALSE(auth().rights().isAdministrator(EDDIEndpointType_Service, svc));
    EXPECT_TRUE(auth().rights().isAuthenticated(EDDIEndpointType_Service, svc));
    freeObjHandle(&store(), own);
    freeObjHandle(&store(), other);
    // The session reference is dropped before the switch, so the test holds nothing of anna's
    // session afterwards.
    session.reset();

    // Switching its own user moves the service's rights to the new user; log-off ends them.
    SwitchUserRequest sw;
    sw.m_Username = L"bert";
    sw.m_Passwd = buildPasswordDigest(L"pw");
    request(s, svc, sw);
    EXPECT_EQ(bert, answer<SwitchUserResponse>(s).m_NewUserID);
    // After the switch, the session found for the service belongs to bert.
    EXPECT_EQ(bert, auth().rights().getServiceSession(svc)->getUserID());
    request(s, svc, LogOffRequest(1, 0));
    EXPECT_EQ(0, answer<LogOffResponse>(s).m_ErrorCode);
    // Log-off removes the service's session, so getServiceSession returns null.
    EXPECT_EQ(nullptr, auth().rights().getServiceSession(svc));
}

}  // namespace

namespace {

TEST_F(LogOnMainUnit, ForwardedLogOnsComeOnlyFromAConnectedMainUnitOfTheSystem) {
    enableMainUnitLink();
    startFrame();
    const Binary16 anna = addUser(testId(0x61), L"anna", L"pw");
    const Binary16 remote = testId(0x90), svc = testId(0x91), stranger = testId(0x92);
    KessTools::Socket& peer = addRemoteMainUnit(remote);
    // Both remote services are registered on the remote MainUnit's entry; the returned entries are
    // released at the end.
    TCPConnectorMainUnit* ddi = frame->getDDI();
    ServiceEntry* entry = ddi->addRemoteService(remote, svc);
    ServiceEntry* other = ddi->addRemoteService(remote, stranger);
    MUEntry* holder = ddi->getMU(remote);
    ASSERT_NE(nullptr, holder);
    // The lambda builds a request that looks as if the remote MainUnit forwarded it for the
    // payload's service, and sets the holder's socket so the frame treats it as coming from that
    // peer.
    auto forward = [&](const LogOnRequest& payload) {
        RequestMsg msg;
        msg.setSystemID(conf.getSystemID());
        msg.setSender(EDDIEndpointType_MainUnit, remote);
        msg.setReceiver(EDDIEndpointType_MainUnit, muId());
        msg.setRequester(EDDIEndpointType_Service, payload.m_ServiceID);
        msg.setResponder(EDDIEndpointType_MainUnit, muId());
        msg.setReqID(3);
        // An ASSERT failing inside the lambda returns only from the lambda, not from the test.
        ASSERT_TRUE(payload.write(msg));
        msg.setSocket(&holder->m_Socket);
        EXPECT_EQ(0, frame->onDDIMsg(&msg));
    };

    // The user's objects go to the forwarding MainUnit twice: as they are, then for the service.
    forward(hmiLogOn(svc, conf.getSystemID(), L"anna", L"pw"));
    std::vector<Binary16> published;
    const LogOnResponse a = answer<LogOnResponse>(peer, &published);
    EXPECT_EQ(0, a.m_ErrorCode);
    EXPECT_EQ(anna, a.m_UserID);
    // anna's object is expected exactly twice among the frames sent to the peer.
    EXPECT_EQ(2, std::count(published.begin(), published.end(), anna));
    EXPECT_TRUE(entry->m_bAuthenticated);

    // Not from a MainUnit of another system.
    holder->m_SystemID = testId(0x5B);
    forward(backgroundLogOn(stranger, conf.getSystemID()));
    EXPECT_EQ(KessVaro::Result::NO_MU_ENTRY, answer<LogOnResponse>(peer).m_ErrorCode);
    EXPECT_FALSE(other->m_bAuthenticated);

    // The entries are released in reverse order of how they were obtained: first the services,
    // then the MainUnit entry.
    holder->releaseService(entry);
    holder->releaseService(other);
    ddi->releaseMU(holder);
}

}  // namespace
