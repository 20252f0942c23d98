/*
 * Static entry points: sendCommandRequest on the requesting side, and processCommandRequest on the
 * receiving side, which reads, runs and answers through sendCommandResponse. readCommandResponse
 * decodes the answer. Each returns 0 or a Result code.
 */
#pragma once
// Addresses, sends, reads, executes and answers command requests. Holds no state.

#include <cstdint>

#include "KessVaro/CommandRequest.h"
#include "KessVaro/DDIMsg.h"
#include "ddi/MsgSender.h"

namespace KessVaro {

class CmdProcessing {
public:

    static std::int32_t sendCommandRequest(const CommandRequest& request, RequestMsg& msg, MsgSender& transport);
    static std::int32_t readCommandRequest(RequestMsg& msg, CommandRequest& request);
    static std::int32_t readCommandResponse(ResponseMsg& msg, CommandResponse& response);
    static std::int32_t processCommandRequest(RequestMsg& msg, MsgSender& transport);
    static std::int32_t sendCommandResponse(const CommandResponse& response, const RequestMsg& request,
                                            MsgSender& transport);
};

}  // namespace KessVaro
