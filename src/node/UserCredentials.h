#pragma once
// What a MainUnit and a service both know of users and their passwords: the user name's limit, the
// password digest, the built-in administrator's access code, and the user objects of the store.
//
// Access code of the built-in administrator, by attribute 53 of the MainUnit object:
//   0   the installation's fixed code (getSysAdminAccessCode());
//   1-4 decimal digits derived from the current UTC date D (yyyymmdd as a number) and the service's
//       log-on random number R (1000-9999):
//       1: (D + R) mod 10000, four digits      2: (D * R) mod 100000, five digits
//       3: (D mod 9973 + R * 7) mod 10000      4: (D / 100 * R + 4711) mod 1000000, six digits
//       (shorter values padded with leading zeros);
//   above 4 no code is accepted.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "KessTypes/Binary16.h"
#include "KessVaro/WellKnownIDs.h"

namespace KessVaro {

class MUEntry;
class ObjHandle;
class ObjManager;
class SelectConf;

class UserCredentials {
public:

    static constexpr std::size_t MAX_USERNAME = 64;
    static constexpr std::uint32_t USER_TYPE = TypeID::USER;

    // Bound to the owner's store pointer (the owner may reopen its store), which outlives this.
    UserCredentials(ObjManager*& store, SelectConf* conf) : m_ppStore(&store), m_pSelectConf(conf) {}
    virtual ~UserCredentials() = default;

    static std::int32_t checkUsername(const std::wstring& username);
    static KessTypes::Binary16 buildPasswordHash(const std::wstring& text);
    // The expected administrator code for a variant on a day (yyyymmdd) with a log-on random number;
    // empty for a variant without a code.
    static std::wstring buildAccessCode(std::uint8_t variant, std::uint32_t date, std::uint16_t random);
    // 0 when text is the current administrator code of the MainUnit (attribute 53 of its object).
    std::int32_t checkAccessCode(MUEntry& mainUnit, const std::wstring& text, std::uint16_t random);
    // That code; empty when the variant has none or the MainUnit object cannot be read.
    std::wstring currentAccessCode(MUEntry& mainUnit, std::uint16_t random);

    // A counted handle of the user object (type 1008000); out must be empty.
    std::int32_t getUserObj(const KessTypes::Binary16& userId, ObjHandle*& out);
    // The first user object with that name; out must be empty.
    std::int32_t findUser(const std::wstring& username, ObjHandle*& out);
    // The user objects whose rights byte compares with the value by the operator (0 ==, 1 <, 2 <=,
    // 3 >, 4 >=, 5 !=), each with a reference; out is emptied first.
    std::int32_t getUserObjs(std::vector<ObjHandle*>& out, std::int32_t value, std::uint8_t op);

protected:
    ObjManager* store() const { return m_ppStore ? *m_ppStore : nullptr; }
    // The user objects of that name, each with a reference; the caller holds the store lock.
    std::int32_t selectUsers(const std::wstring& username, std::vector<ObjHandle*>& users);

    ObjManager** m_ppStore = nullptr;
    SelectConf* m_pSelectConf = nullptr;
};

}  // namespace KessVaro
