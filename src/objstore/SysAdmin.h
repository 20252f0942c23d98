#pragma once
// The built-in administrator every store holds: its fixed object ID and its access code. The code
// is a setting (environment variable "KVA_SYSADMIN_ACCESS_CODE", else the built-in default) that the
// MainUnit and the services read from here; neither it nor its digest is ever logged or shown.

#include <string>

#include "KessTypes/Binary16.h"

namespace KessVaro {

// Object ID of the administrator's user object (type 1008000).
extern const KessTypes::Binary16 SYSADMIN_ID;
// Its user name.
inline constexpr const wchar_t* SYSADMIN_NAME = L"SysAdmin";

std::wstring getSysAdminAccessCode();

// Digest stored in user objects: MD5 over the UTF-16LE units of the password.
KessTypes::Binary16 buildPasswordDigest(const std::wstring& password);

}  // namespace KessVaro
