#pragma once
// What a MainUnit (node) of a system is and what it runs.

#include <cstdint>
#include <string>

#include "KessTypes/Binary16.h"
#include "KessTypes/KVAArray.h"
#include "KessTypes/ResString.h"
#include "KessVaro/NodeType.h"

namespace KessVaro {

class NodeInfo {
public:
    KessTypes::Binary16 MainUnitID;
    std::wstring Hostname;
    std::uint64_t MetadataVersion = 0;
    ENodeType NodeType = ENodeType_UNDEFINED;  // 16 bits travel
    std::int32_t Connectivity = 0;             // heartbeat flag set; 16 bits travel
};

class ServiceInfo {
public:
    std::wstring ServiceVersion;
    std::wstring ServiceName;
    KessTypes::Binary16 ServiceID;
};

class AppTypeInfo {
public:
    KessTypes::Binary16 AppTypeID;
    std::wstring AppTypeCompany;
    KessTypes::ResString AppTypeName;
};

class AppInfo {
public:
    KessTypes::Binary16 AppTypeID;
    KessTypes::KVAArray AppLocations;
    std::wstring AppName;
    KessTypes::Binary16 AppID;
    KessTypes::KVAArray Services;
};

}  // namespace KessVaro
