#pragma once
// Addresses, sends, reads and answers parameter requests. Holds no state.

#include <cstdint>
#include <string>

#include "KessVaro/DDIMsg.h"
#include "KessVaro/ParamRequest.h"
#include "ddi/MsgSender.h"

namespace KessVaro {

class ParamProcessing {
public:

    // Service side: from this service through its MainUnit to the receiver the request names. The
    // message's RequestID and WaitID are the caller's.
    static std::int32_t sendParamRequest(const ParamRequest& request, RequestMsg& msg, MsgSender& transport);
    static std::int32_t receiveParamRequest(RequestMsg& msg, ParamRequest& request);
    static std::int32_t receiveParamResponse(ResponseMsg& msg, ParamResponse& response);
    // Back along the request's route.
    static std::int32_t sendParamResponse(const ParamResponse& response, const RequestMsg& request,
                                          MsgSender& transport);
    // A MainUnit and a service answer every request alike: without parameters, ErrorCode 0. location
    // names the answering side in the log.
    static std::int32_t processParamRequest(RequestMsg& msg, MsgSender& transport, const std::string& location);
};


}  // namespace KessVaro
