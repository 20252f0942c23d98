#pragma once
// One system kept on this computer.

#include <cstdint>
#include <string>

#include "KessTypes/Binary16.h"

namespace KessVaro {

class SystemLocalhost {
public:
    KessTypes::Binary16 SystemID;
    std::wstring SystemName;
    std::wstring Path;
    bool EnterpriseMode = false;
    std::uint64_t MetadataVersion = 0;
};

}  // namespace KessVaro
