#pragma once
// One system seen on the network.

#include <string>

#include "KessTypes/Binary16.h"

namespace KessVaro {

class SystemNetwork {
public:
    KessTypes::Binary16 SystemID;
    std::wstring SystemName;
};

}  // namespace KessVaro
