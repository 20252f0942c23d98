/*
 * Supplies the administrator's fixed object ID, reads its access code from the environment with a
 * built-in fallback, and turns a password into the MD5 digest that user objects store.
 */
#include "objstore/SysAdmin.h"

#include <cstdlib>

#include "KessTools/MD5.h"
#include "KessTypes/Convert.h"

namespace KessVaro {

namespace {
constexpr unsigned char kSysAdminId[16] = {0xF8, 0x63, 0xD1, 0x14, 0x71, 0x6D, 0xEC, 0x46,
                                           0x9E, 0xFA, 0xD3, 0x7D, 0x40, 0x2E, 0xA5, 0x96};
constexpr const char* kAccessCodeVariable = "KVA_SYSADMIN_ACCESS_CODE";
constexpr const wchar_t* kDefaultAccessCode = L"KessVaro#SysAdmin";
}  // namespace

const KessTypes::Binary16 SYSADMIN_ID(kSysAdminId);

std::wstring getSysAdminAccessCode() {
    const char* value = std::getenv(kAccessCodeVariable);
    // An unset variable and an empty one both fall back to the default, so the access code can
    // never be configured as empty.
    if (value && *value) return KessTypes::Convert::toWString(value);
    return kDefaultAccessCode;
}

KessTypes::Binary16 buildPasswordDigest(const std::wstring& password) {
    return KessTools::MD5::digestUtf16(password);
}

}  // namespace KessVaro
