#include "platform/tools/WideText.h"

#include "platform/types/Utf.h"

namespace KessTools::Detail {

// One conversion for the whole library: the text value types own it.
std::string wideToUtf8(const std::wstring& text) { return KessTypes::Utf::wideToUtf8(text); }
std::wstring utf8ToWide(const std::string& text) { return KessTypes::Utf::utf8ToWide(text); }

}  // namespace KessTools::Detail
