#pragma once
// UTF-16 texts of stored attributes to narrow (UTF-8) strings for names and dumps.

#include <string>

namespace KessVaro {

std::string utf16ToNarrow(const std::u16string& text);

}  // namespace KessVaro
