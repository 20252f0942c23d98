#pragma once
// Named parameters asked of a receiver, and the answer.

#include <cstdint>
#include <iosfwd>
#include <string>
#include <utility>
#include <vector>

#include "KessTypes/Binary16.h"
#include "KessVaro/CustomMsgDataClass.h"

namespace KessVaro {

using ParamList = std::vector<std::pair<std::wstring, std::wstring>>;  // (Key, Value) in order

class ParamRequest : public CustomMsgDataClass {
public:
    ParamRequest() : CustomMsgDataClass(ECustomMsgDataType_ParamRequest, 1) {}
    ParamRequest(const ParamRequest&) = default;
    ParamRequest& operator=(const ParamRequest&) = default;
    ~ParamRequest() = default;

    // Received pairs are appended to those already held.
    bool read(CustomMsg& msg);
    bool write(CustomMsg& msg) const;

    std::uint32_t m_ParamAccess = 1;
    ParamList m_Params;
    std::uint32_t m_ReceiverType = 1;
    KessTypes::Binary16 m_ReceiverID;
};

class ParamResponse : public CustomMsgDataClass {
public:
    ParamResponse() : CustomMsgDataClass(ECustomMsgDataType_ParamResponse, 1) {}
    ParamResponse(const ParamResponse&) = default;
    ParamResponse& operator=(const ParamResponse&) = default;
    ~ParamResponse() = default;

    bool read(CustomMsg& msg);
    bool write(CustomMsg& msg) const;

    ParamList m_Params;
    std::int32_t m_ErrorCode = 0;
};

// The bodies, without the data type and version step.
bool writeParamRequest(const ParamRequest& request, CustomMsg& msg);
bool readParamRequest(CustomMsg& msg, ParamRequest& request);
bool writeParamResponse(const ParamResponse& response, CustomMsg& msg);
bool readParamResponse(CustomMsg& msg, ParamResponse& response);

// "ParamAccess: 1, Key[0]: a, Value[0]: 1, ..., ReceiverType: 1, ReceiverID: <id>".
std::ostream& printParamRequest(std::ostream& os, const ParamRequest& request);
// "Parameter vector: , Key[0]: a, Value[0]: 1, ..., ErrorCode: 0".
std::ostream& printParamResponse(std::ostream& os, const ParamResponse& response);

}  // namespace KessVaro
