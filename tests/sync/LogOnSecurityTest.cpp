// What a process on the computer can do with a raw connection to the MainUnit's local link, tried
// the way an attacker would: learn password digests, log on with them, guess passwords, log on as
// the administrator with the built-in code, change users before logging on, and leave sessions
// behind.

#include <gtest/gtest.h>

#include "sync/LogOnFixture.h"

#include <cstdlib>
#include <optional>

#include "KessTypes/Convert.h"
#include "KessVaro/Results.h"
#include "KessVaro/SystemsInfo.h"
#include "ddi/TCPConnectorMainUnit.h"
#include "ddi/messages/GenericResponse.h"
#include "ddi/messages/ObjMsgLayout.h"
#include "objstore/Statement.h"
#include "support/LogCapture.h"

using namespace KessVaro;
using namespace KessVaroTest;
using KessTypes::Binary16;

namespace {

constexpr std::uint32_t SERVICE_OBJ_TYPE = 1010000;

// An environment variable set for the test's scope and restored afterwards.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : m_Name(name) {
        if (const char* old = std::getenv(name)) m_Old = old;
        ::setenv(name, value, 1);
    }
    ~ScopedEnv() {
        if (m_Old)
            ::setenv(m_Name, m_Old->c_str(), 1);
        else
            ::unsetenv(m_Name);
    }

private:
    const char* m_Name;
    std::optional<std::string> m_Old;
};

class LogOnSecurity : public LogOnFixture {
protected:
    // The frames on the socket up to and including the next answer.
    static std::vector<std::vector<std::uint8_t>> untilAnswer(KessTools::Socket& s) {
        std::vector<std::vector<std::uint8_t>> frames;
        for (;;) {
            std::vector<std::uint8_t> bytes = next(s);
            if (bytes.empty()) {
                ADD_FAILURE() << "no answer";
                return frames;
            }
            frames.push_back(bytes);
            if (bytes[26] == EDDIMsgType_Response) return frames;
        }
    }

    // The digest a frame carries for a user object, if it carries one.
    std::optional<Binary16> digestIn(const std::vector<std::uint8_t>& bytes) {
        std::unique_ptr<DDIMsg> msg;
        if (bytes[26] == EDDIMsgType_Publish)
            msg = std::make_unique<PublishMsg>(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
        else if (bytes[26] == EDDIMsgType_Response)
            msg = std::make_unique<ResponseMsg>(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
        else
            return std::nullopt;
        const WithheldAttrib& withheld = frame->getWithheldAttrib();
        ObjMsgLayout layout;
        if (!readObjMsgLayout(*msg, layout) || layout.typeId != USER_TYPE) return std::nullopt;
        for (const ObjDumpPart& part : layout.parts)
            if (withheld.holds(part) && part.size == Binary16::SIZE) return Binary16(bytes.data() + part.offset);
        return std::nullopt;
    }

    // A user object as a service would send it (not in the MainUnit's store).
    ObjHandle* scratchUser(const Binary16& id, const std::wstring& name, const Binary16& digest, std::uint8_t rights) {
        KessTools::CriticalSection::Lock lock(store().getLock());
        ObjHandle* h = nullptr;
        EXPECT_EQ(0, store().newObj(h, USER_TYPE, id, 1, Binary16::EMPTY));
        EXPECT_LE(0, store().setAttribUnsave(h, false, 5, Binary16::EMPTY, 3, name, false));
        EXPECT_LE(0, store().setAttribUnsave<DT::Binary16>(h, false, 5, Binary16::EMPTY, 4, &digest, 1, false));
        EXPECT_LE(0, store().setAttribUnsave<DT::Byte>(h, false, 5, Binary16::EMPTY, 8, &rights, 1, false));
        return h;
    }

    // The whole object published by a service, the way each of the MainUnit's publication roads takes it.
    enum class Road { Publication, NodeObject, Synchronisation };
    void publish(KessTools::Socket& s, const Binary16& service, ObjHandle* object, Road road) {
        PublishMsg msg;
        msg.setSystemID(conf.getSystemID());
        msg.setSender(EDDIEndpointType_Service, service);
        msg.setPublisher(EDDIEndpointType_Service, service);
        msg.setReceiver(EDDIEndpointType_MainUnit, muId());
        {
            KessTools::CriticalSection::Lock lock(store().getLock());
            ObjProps props;
            ASSERT_EQ(0, store().getObjProperties(object, props));
            if (road == Road::Synchronisation) {
                SyncPublishObj payload(EObjAccessSpecifier_Public, EObjClassifier_Standard, 0);
                ASSERT_EQ(0, ObjMsgReaderWriter::writeSyncObjPublish(payload, &store(), object, msg, nullptr));
            } else {
                ObjectPublish payload(EObjAccessSpecifier_Private,
                                      road == Road::NodeObject ? EObjClassifier_System : EObjClassifier_Standard,
                                      EObjPublication_First);
                ASSERT_EQ(0,
                          ObjMsgReaderWriter::writeObjPublish(payload, &store(), object, props, msg, nullptr, false));
            }
        }
        ASSERT_EQ(0, s.send(msg.getFrame(), msg.getSize()));
    }

    // A whole-object request of a service: creation or change.
    void objectRequest(KessTools::Socket& s, const Binary16& service, ObjHandle* object, ERequestObjType kind,
                       std::uint32_t reqId) {
        RequestMsg msg = addressedRequest(service, reqId);
        {
            KessTools::CriticalSection::Lock lock(store().getLock());
            ObjProps props;
            ASSERT_EQ(0, store().getObjProperties(object, props));
            ObjectRequest payload(kind);
            ASSERT_EQ(0, ObjMsgReaderWriter::writeObjRequest(payload, &store(), object, props, msg, false));
        }
        ASSERT_EQ(0, s.send(msg.getFrame(), msg.getSize()));
    }

    // The frame has handled everything the service sent before: the local link hands a service's
    // messages to the frame in order, and this question is answered in every state.
    void settle(KessTools::Socket& s, const Binary16& service) {
        request(s, service, SystemsInfoRequest(ESystemsInfoZone_Localhost), 99);
        untilAnswer(s);
    }

    bool stored(const Binary16& id) { return store().isObjRegistered(USER_TYPE, id); }

    std::int32_t logOnAs(KessTools::Socket& s, const Binary16& service, const std::wstring& user,
                         const Binary16& digest) {
        LogOnRequest r = hmiLogOn(service, conf.getSystemID(), user, L"");
        r.m_Passwd = digest;
        request(s, service, r);
        return answer<LogOnResponse>(s).m_ErrorCode;
    }
};

// At an HMI's log-on the MainUnit sends the user objects the HMI may list: not one of them carries
// a digest, so nothing an HMI reads logs it on as anybody else. MainUnits still get the digests.
TEST_F(LogOnSecurity, NoServiceLearnsAPasswordDigest) {
    enableMainUnitLink();
    startFrame();
    const Binary16 anna = addUser(testId(0x61), L"anna", L"pw", 1);
    const Binary16 boss = addUser(testId(0x62), L"boss", L"secret", 16);
    const Binary16 hmi = testId(0x41);
    KessTools::Socket& s = connectService(hmi, false);
    request(s, hmi, hmiLogOn(hmi, conf.getSystemID(), L"anna", L"pw"));
    std::vector<Binary16> seen;
    std::optional<Binary16> read;
    for (const auto& bytes : untilAnswer(s)) {
        if (bytes[26] != EDDIMsgType_Publish) continue;
        PublishMsg msg(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
        ObjMsgLayout layout;
        ASSERT_TRUE(readObjMsgLayout(msg, layout));
        seen.push_back(layout.id);
        const std::optional<Binary16> digest = digestIn(bytes);
        if (layout.typeId != USER_TYPE) continue;
        ASSERT_TRUE(digest.has_value());
        EXPECT_EQ(Binary16(), *digest) << layout.id;
        if (layout.id == boss) read = digest;
    }
    EXPECT_NE(seen.end(), std::find(seen.begin(), seen.end(), anna));
    ASSERT_TRUE(read.has_value()) << "the administrator boss is among the users an HMI lists";
    EXPECT_TRUE(authenticated(hmi));

    // What it read of boss's object does not log on as boss.
    const Binary16 other = testId(0x42);
    KessTools::Socket& s2 = connectService(other, false);
    EXPECT_EQ(KessVaro::Result::WRONG_PASSWORD, logOnAs(s2, other, L"boss", *read));

    // A new user's digest reaches a MainUnit whose service subscribes to users, but no local service.
    const Binary16 remote = testId(0x90), remoteService = testId(0x91), admin = testId(0x43);
    KessTools::Socket& peer = addRemoteMainUnit(remote);
    ObjHandle* users = nullptr;
    {
        KessTools::CriticalSection::Lock lock(store().getLock());
        ASSERT_EQ(0, Statement::objecttype(store(), USER_TYPE, users, 1, remoteService));
        const unsigned char subscription = EFilterKind_SUBSCRIBE;
        ASSERT_LE(0, store().setAttribUnsave<DT::Byte>(users, false, 1, remoteService, 15, &subscription, 1, false));
        ASSERT_EQ(0, store().registerObj(users, remoteService, false));
        ServiceEntry* entry = frame->getDDI()->addRemoteService(remote, remoteService);
        ASSERT_NE(nullptr, entry);
        entry->setConnected();
        ASSERT_EQ(0, entry->addFilter(frame->getObjMng(), users, frame->getSelectConf()));
        MUEntry* holder = frame->getDDI()->getMU(remote);
        holder->releaseService(entry);
        frame->getDDI()->releaseMU(holder);
        ServiceEntry* local = frame->getOwnMUEntry()->getService(hmi);
        ASSERT_EQ(0, local->addFilter(frame->getObjMng(), users, frame->getSelectConf()));
        frame->getOwnMUEntry()->releaseService(local);
    }
    KessTools::Socket& creator = connectService(admin);
    const Binary16 carl = testId(0x63), carlDigest = buildPasswordDigest(L"carl's");
    ObjHandle* made = scratchUser(carl, L"carl", carlDigest, 1);
    objectRequest(creator, admin, made, ERequestObjType_Register, 12);
    EXPECT_EQ(std::optional<Binary16>(Binary16()), digestIn(untilAnswer(creator).back()));
    EXPECT_EQ(carlDigest, (attrib<DT::Binary16>(USER_TYPE, carl, 4)));
    std::optional<Binary16> toMainUnit, toService;
    while (!toMainUnit) {
        const std::vector<std::uint8_t> bytes = next(peer);
        ASSERT_FALSE(bytes.empty());
        toMainUnit = digestIn(bytes);
    }
    EXPECT_EQ(carlDigest, *toMainUnit);
    while (!toService) {
        const std::vector<std::uint8_t> bytes = next(s);
        ASSERT_FALSE(bytes.empty());
        toService = digestIn(bytes);
    }
    EXPECT_EQ(Binary16(), *toService);

    // A service that changes carl sends his object back as it has it, without a digest: the stored
    // one stays, and the MainUnit passes that one on.
    const std::uint8_t rights = 2;
    {
        KessTools::CriticalSection::Lock lock(store().getLock());
        const Binary16 none;
        ASSERT_LE(0, store().setAttribUnsave<DT::Binary16>(made, false, 6, Binary16::EMPTY, 4, &none, 1, false));
        ASSERT_LE(0, store().setAttribUnsave<DT::Byte>(made, false, 6, Binary16::EMPTY, 8, &rights, 1, false));
    }
    objectRequest(creator, admin, made, ERequestObjType_Change, 13);
    untilAnswer(creator);
    EXPECT_EQ(rights, (attrib<DT::Byte>(USER_TYPE, carl, 8)));
    EXPECT_EQ(carlDigest, (attrib<DT::Binary16>(USER_TYPE, carl, 4)));
    toMainUnit.reset();
    while (!toMainUnit) {
        const std::vector<std::uint8_t> bytes = next(peer);
        ASSERT_FALSE(bytes.empty());
        toMainUnit = digestIn(bytes);
    }
    EXPECT_EQ(carlDigest, *toMainUnit);
    freeObjHandle(&store(), made);
    freeObjHandle(&store(), users);
}

// A service that has not logged on can describe itself and synchronise, nothing more: a user with
// every right that it publishes or asks for by any road does not come to exist, and a logged-on
// user may change users only within his rights.
TEST_F(LogOnSecurity, AServiceThatHasNotLoggedOnChangesNoUser) {
    startFrame();
    addUser(testId(0x61), L"clerk", L"pw", 1);
    const Binary16 svc = testId(0x44);
    KessTools::Socket& s = connectService(svc, false);
    const Binary16 mallory = testId(0x66), digest = buildPasswordDigest(L"mine");
    ObjHandle* user = scratchUser(mallory, L"mallory", digest, 16);
    LogCapture log;
    for (Road road : {Road::Publication, Road::NodeObject, Road::Synchronisation}) {
        publish(s, svc, user, road);
        settle(s, svc);
        EXPECT_FALSE(stored(mallory)) << static_cast<int>(road);
    }
    EXPECT_EQ(3u, log.count("publication of service " + svc.toString() + " refused, the service has not logged on",
                            KessTools::ELogLevel_WARN));
    objectRequest(s, svc, user, ERequestObjType_Register, 21);
    ResponseMsg refused = [&] {
        const std::vector<std::uint8_t> bytes = untilAnswer(s).back();
        return ResponseMsg(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    }();
    GenericResponse generic;
    ASSERT_TRUE(generic.read(refused));
    EXPECT_EQ(Result::NOT_AUTHENTICATED, generic.m_ErrorCode);
    EXPECT_FALSE(stored(mallory));
    passBackOff();
    EXPECT_EQ(KessVaro::Result::UNKNOWN_USER, logOnAs(s, svc, L"mallory", digest));

    // Logged on as clerk (rights 1), who may not create users: refused on every road.
    passBackOff();
    EXPECT_EQ(0, logOnAs(s, svc, L"clerk", buildPasswordDigest(L"pw")));
    for (Road road : {Road::Publication, Road::Synchronisation}) {
        publish(s, svc, user, road);
        settle(s, svc);
        EXPECT_FALSE(stored(mallory)) << static_cast<int>(road);
    }
    objectRequest(s, svc, user, ERequestObjType_Register, 22);
    untilAnswer(s);
    EXPECT_FALSE(stored(mallory));

    // A background service is not restricted: its publication creates the user.
    const Binary16 background = testId(0x45);
    KessTools::Socket& b = connectService(background);
    publish(b, background, user, Road::Publication);
    settle(b, background);
    EXPECT_TRUE(stored(mallory));
    freeObjHandle(&store(), user);
}

// 500 wrong passwords in a row: the first is checked and starts a wait of 100 ms, every one in the
// wait is refused unchecked (not blocking anything), and so is the right one; each refusal is a WARN
// with user and service and never the digest. Once the wait is over the right one logs on.
TEST_F(LogOnSecurity, WrongPasswordsBackOffPerServiceAndUserName) {
    startFrame();
    addUser(testId(0x61), L"anna", L"pw");
    addUser(testId(0x62), L"bert", L"pw");
    const Binary16 svc = testId(0x46);
    KessTools::Socket& s = connectService(svc, false);
    const Binary16 wrong = buildPasswordDigest(L"guess"), right = buildPasswordDigest(L"pw");
    LogCapture log;
    for (int i = 0; i < 500; ++i)
        ASSERT_EQ(KessVaro::Result::WRONG_PASSWORD, logOnAs(s, svc, L"anna", wrong)) << i;
    EXPECT_EQ(KessVaro::Result::WRONG_PASSWORD, logOnAs(s, svc, L"anna", right));
    const std::string who = "log-on of user anna from service " + svc.toString() + " refused";
    EXPECT_EQ(501u, log.count(who, KessTools::ELogLevel_WARN));
    EXPECT_EQ(1u, log.count(who + ", wrong password, next check in 100 ms", KessTools::ELogLevel_WARN));
    for (const auto& line : log.lines()) {
        EXPECT_EQ(std::string::npos, line.message.find(wrong.toString())) << line.message;
        EXPECT_EQ(std::string::npos, line.message.find(right.toString())) << line.message;
    }
    // The name waits for any service, and the service for any name.
    const Binary16 other = testId(0x47);
    KessTools::Socket& s2 = connectService(other, false);
    EXPECT_EQ(KessVaro::Result::WRONG_PASSWORD, logOnAs(s2, other, L"anna", right));
    EXPECT_EQ(KessVaro::Result::WRONG_PASSWORD, logOnAs(s, svc, L"bert", right));

    passBackOff(99);
    EXPECT_EQ(KessVaro::Result::WRONG_PASSWORD, logOnAs(s, svc, L"anna", right));
    passBackOff(1);
    EXPECT_EQ(0, logOnAs(s, svc, L"anna", right));
    EXPECT_TRUE(authenticated(svc));
}

// The built-in administrator logs on with the code configured for the system, checked by the
// MainUnit: the compiled-in default only where no code is configured, the day's code for the
// asking service's log-on random number where a variant is.
TEST_F(LogOnSecurity, TheAdministratorsCodeIsTheConfiguredOne) {
    startFrame();  // the administrator's stored digest is that of the compiled-in default
    const std::wstring builtIn = getSysAdminAccessCode();
    ScopedEnv configured("KVA_SYSADMIN_ACCESS_CODE", "farm-7");
    std::uint8_t tag = 0x50;
    auto tryCode = [&](const std::wstring& code, std::uint16_t random) {
        passBackOff();
        const Binary16 hmi = testId(++tag);
        KessTools::Socket& s = connectService(hmi, false);
        // Its own Service object carries its log-on random number.
        ObjHandle* own = nullptr;
        {
            KessTools::CriticalSection::Lock lock(store().getLock());
            EXPECT_EQ(0, store().newObj(own, SERVICE_OBJ_TYPE, testId(tag, 0x77), 1, hmi));
            const std::uint8_t category = 2;
            EXPECT_LE(0, store().setAttribUnsave<DT::ID>(own, false, 1, hmi, 6, &hmi, 1, false));
            EXPECT_LE(0, store().setAttribUnsave<DT::Byte>(own, false, 1, hmi, 8, &category, 1, false));
            EXPECT_LE(0, store().setAttribUnsave<DT::UInt16>(own, false, 1, hmi, 13, &random, 1, false));
        }
        publish(s, hmi, own, Road::NodeObject);
        freeObjHandle(&store(), own);
        return logOnAs(s, hmi, L"SysAdmin", buildPasswordDigest(code));
    };
    EXPECT_EQ(KessVaro::Result::WRONG_PASSWORD, tryCode(builtIn, 1234));
    EXPECT_EQ(0, tryCode(L"farm-7", 1234));

    {
        KessTools::CriticalSection::Lock lock(store().getLock());
        const std::uint8_t variant = 2;
        ASSERT_LE(0, store().setAttribUnsave<DT::Byte>(frame->getOwnMUEntry()->m_pObjHandle, false, 2,
                                                      Binary16::EMPTY, 53, &variant, 1, false));
    }
    const std::wstring today = auth().currentAccessCode(*frame->getOwnMUEntry(), 4321);
    ASSERT_FALSE(today.empty());
    EXPECT_EQ(KessVaro::Result::WRONG_PASSWORD, tryCode(L"farm-7", 4321));
    EXPECT_EQ(KessVaro::Result::WRONG_PASSWORD, tryCode(today, 1111));
    EXPECT_EQ(0, tryCode(today, 4321));
}

// The MainUnit keeps a user session for every service logged on; one that leaves without logging
// off takes its session with it.
TEST_F(LogOnSecurity, SessionsGoWithTheirServices) {
    startFrame();
    addUser(testId(0x61), L"anna", L"pw");
    for (std::uint8_t round = 0; round < 3; ++round) {
        for (std::uint8_t i = 0; i < 10; ++i) {
            const Binary16 svc = testId(0x10 + i, round);
            KessTools::Socket& s = connectService(svc, false);
            if (i % 2 == 0) {
                EXPECT_EQ(0, logOnAs(s, svc, L"anna", buildPasswordDigest(L"pw")));
            } else {
                request(s, svc, backgroundLogOn(svc, conf.getSystemID()));
                EXPECT_EQ(0, answer<LogOnResponse>(s).m_ErrorCode);
            }
        }
        EXPECT_EQ(10u, auth().rights().getSessionCount());
        for (KessTools::Socket& s : m_Sockets) s.close();
        EXPECT_TRUE(waitFor([&] { return auth().rights().getSessionCount() == 0; })) << auth().rights().getSessionCount();
    }
}

}  // namespace
