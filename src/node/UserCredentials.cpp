/*
 * Implements the user checks that a MainUnit and a service share, on top of the object store
 * reached through the owner's store pointer. The administrator code is computed from three inputs:
 * the variant stored on the MainUnit object, today's UTC date and the log-on random number. That
 * code is then compared with the given text. User lookups build a statement in the store, run it
 * through Select::checkType and hand out handles with references. findUser and getUserObjs take
 * the store lock themselves; selectUsers expects it to be held already.
 */
#include "node/UserCredentials.h"

#include <ctime>

#include "KessTools/CriticalSection.h"
#include "KessTools/KMTime.h"
#include "KessTools/Logger.h"
#include "KessTypes/Convert.h"
#include "KessVaro/Results.h"
#include "KessVaro/WellKnownIDs.h"
#include "ddi/MUEntry.h"
#include "ddi/WellKnownAttribs.h"
#include "objstore/DataTypes.h"
#include "objstore/ObjHandle.h"
#include "objstore/ObjManager.h"
#include "objstore/Select.h"
#include "objstore/Statement.h"
#include "objstore/SysAdmin.h"
#include "objstore/WherePart.h"

namespace KessVaro {

using KessTools::ELogLevel_INFO;
using KessTypes::Binary16;
using Lock = KessTools::CriticalSection::Lock;

namespace {
using namespace StatementAttrib;

std::uint32_t utcDate() {
    // getCurrentTime divided by 1000 is used as seconds since the epoch.
    const std::time_t t = static_cast<std::time_t>(KessTools::KMTime::getCurrentTime() / 1000);
    std::tm utc{};
    gmtime_r(&t, &utc);
    // Year Y, month M and day D give Y*10000 + M*100 + D, the yyyymmdd number the access code
    // variants use.
    return static_cast<std::uint32_t>((utc.tm_year + 1900) * 10000 + (utc.tm_mon + 1) * 100 + utc.tm_mday);
}

std::wstring digits(std::uint64_t value, int width) {
    std::wstring text = std::to_wstring(value);
    // Only shorter values are padded; a longer one is kept whole. For example, 42 with width 4
    // gives 0042.
    if (static_cast<int>(text.size()) < width) text.insert(0, static_cast<std::size_t>(width) - text.size(), L'0');
    return text;
}

}  // namespace

std::int32_t UserCredentials::checkUsername(const std::wstring& username) {
    // The length counts wide characters, so exactly MAX_USERNAME is still accepted.
    if (username.size() <= MAX_USERNAME) return 0;
    KVA_LOG(ELogLevel_INFO, KVA_LOC("Authentication"),
            "username " << KessTypes::Convert::toAString(username) << " ist too long, length=" << username.size()
                        << ",  max. length=" << MAX_USERNAME << ". Error code: " << Result::NAME_TOO_LONG);
    return Result::NAME_TOO_LONG;
}

Binary16 UserCredentials::buildPasswordHash(const std::wstring& text) { return buildPasswordDigest(text); }

std::wstring UserCredentials::buildAccessCode(std::uint8_t variant, std::uint32_t date, std::uint16_t random) {
    // Widened to 64 bits so that D * R in variant 2 cannot overflow.
    const std::uint64_t d = date;
    const std::uint64_t r = random;
    switch (variant) {
    // Variant 0 ignores date and random number.
    case 0: return getSysAdminAccessCode();
    // Example with D = 12345678 and R = 1234: 12346912 mod 10000 gives 6912.
    case 1: return digits((d + r) % 10000, 4);
    case 2: return digits((d * r) % 100000, 5);
    // Same D and R: 12345678 mod 9973 is 9077, plus 8638 gives 17715, mod 10000 gives 7715.
    case 3: return digits((d % 9973 + r * 7) % 10000, 4);
    // Same D and R: 123456 * 1234 + 4711 = 152349415, mod 1000000 gives 349415.
    case 4: return digits((d / 100 * r + 4711) % 1000000, 6);
    default: return std::wstring();
    }
}

std::wstring UserCredentials::currentAccessCode(MUEntry& mainUnit, std::uint16_t random) {
    ObjManager* s = store();
    // Without a store there is no code, so checkAccessCode refuses every text.
    if (!s) return std::wstring();
    std::uint8_t variant = 0;
    {
        // An entry takes its object after it is listed, under the store lock.
        KessTools::CriticalSection::Lock lock(s->getLock());
        // A MainUnit without an object handle, or an unreadable variant attribute, gives an empty
        // code.
        if (!mainUnit.m_pObjHandle ||
            s->getAttrib<DT::Byte>(mainUnit.m_pObjHandle, MainUnitAttrib::ACCESS_CODE_VARIANT, &variant, 0) < 0)
            return std::wstring();
    }
    // The store lock is released before the code is computed; the date is read at each check.
    return buildAccessCode(variant, utcDate(), random);
}

std::int32_t UserCredentials::checkAccessCode(MUEntry& mainUnit, const std::wstring& text, std::uint16_t random) {
    const std::wstring expected = currentAccessCode(mainUnit, random);
    // An empty expected code refuses even an empty text.
    return !expected.empty() && expected == text ? 0 : Result::WRONG_PASSWORD;
}

std::int32_t UserCredentials::getUserObj(const Binary16& userId, ObjHandle*& out) {
    // A non-null out is refused rather than overwritten.
    if (out) return Result::TARGET_RESERVED;
    ObjManager* s = store();
    // A missing store is reported as an unknown user.
    if (!s) return Result::UNKNOWN_USER;
    return s->getObj(out, USER_TYPE, userId);
}

std::int32_t UserCredentials::selectUsers(const std::wstring& username, std::vector<ObjHandle*>& users) {
    ObjManager*& s = *m_ppStore;
    // Its callers hold the store lock.
    s->getLock().assertHeld();
    ObjHandle* statement = nullptr;
    std::int32_t rc = Statement::authenticateUser(*s, username, statement, KessTools::KMTime::getCurrentTime(), SERVICEAPI_ID);
    if (rc < 0) return rc;
    rc = Select::checkType(statement, s, m_pSelectConf, users);
    // The statement is freed whatever checkType returned; the handles in users keep their
    // references for the caller.
    freeObjHandleUnsave(s, statement);
    return rc;
}

std::int32_t UserCredentials::findUser(const std::wstring& username, ObjHandle*& out) {
    if (out) return Result::TARGET_RESERVED;
    ObjManager*& s = *m_ppStore;
    if (!s) return Result::UNKNOWN_USER;
    Lock lock(s->getLock());
    std::vector<ObjHandle*> users;
    const std::int32_t rc = selectUsers(username, users);
    if (rc < 0) return rc;
    if (users.empty()) return Result::UNKNOWN_USER;
    // Only the first match is kept. It gets its own reference before all selected handles, that
    // one included, drop theirs.
    out = addObjHandleRef(s, users.front());
    freeObjHandlesUnsave(s, users);
    return 0;
}

std::int32_t UserCredentials::getUserObjs(std::vector<ObjHandle*>& out, std::int32_t value, std::uint8_t op) {
    out.clear();
    ObjManager*& s = *m_ppStore;
    if (!s) return Result::UNKNOWN_USER;
    Lock lock(s->getLock());
    ObjHandle* statement = nullptr;
    std::int32_t rc = Statement::objecttype(*s, USER_TYPE, statement, KessTools::KMTime::getCurrentTime(), SERVICEAPI_ID);
    const std::uint64_t t = KessTools::KMTime::getCurrentTime();
    // The where part is set byte by byte: condition 0, kind attribute, attribute 8 and the
    // operator; then the compared value follows as a Binary16.
    const std::uint8_t bytes[][2] = {{PART_COND, 0}, {PART_KIND, EWhereKind_ATTRIB}, {PART_ATTRIB, 8}, {PART_OP, op}};
    for (const auto& [index, byte] : bytes)
        if (rc >= 0) rc = s->setAttribUnsave<DT::Byte>(statement, false, t, SERVICEAPI_ID, index, &byte, 1, false);
    const Binary16 compared(value);
    if (rc >= 0)
        rc = s->setAttribUnsave<DT::Binary16>(statement, false, t, SERVICEAPI_ID, PART_VALUE, &compared, 1, false);
    if (rc >= 0) rc = Select::checkType(statement, s, m_pSelectConf, out);
    // The statement stays null if creating it failed, so it is freed only when present.
    if (statement) freeObjHandleUnsave(s, statement);
    // A positive code from the last step is reported as 0.
    return rc < 0 ? rc : 0;
}

}  // namespace KessVaro
