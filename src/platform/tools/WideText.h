#pragma once
// UTF-8 <-> wchar_t (UTF-32 on this platform) for the wide twins of the path and text operations.
// Locale-independent on purpose: paths must convert the same way in every process.

#include <string>

namespace KessTools::Detail {

std::string wideToUtf8(const std::wstring& text);
std::wstring utf8ToWide(const std::string& text);

}  // namespace KessTools::Detail
