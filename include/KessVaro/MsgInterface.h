#pragma once
// Handler interface through which the transport hands every received message to its owner.

#include <cstdint>

namespace KessVaro {

class ResponseMsg;
class RequestMsg;
class PublishMsg;
class MainUnitMsg;
class ServiceMsg;

// The message passed in belongs to the caller and is deleted when the call returns; a handler
// copies what it wants to keep. Results are not used by the transport.
class MsgInterface {
public:
    // A response after it was matched against the pending requests (RequestTimedOut set when none matched).
    virtual std::int32_t onDDIMsg(ResponseMsg* msg) = 0;
    virtual std::int32_t onDDIMsg(RequestMsg* msg) = 0;
    virtual std::int32_t onDDIMsg(PublishMsg* msg) = 0;
    virtual std::int32_t onDDIMsg(MainUnitMsg* msg) = 0;
    virtual std::int32_t onDDIMsg(ServiceMsg* msg) = 0;
    // A copy of a request that got no response in time; elapsed: milliseconds since it was sent.
    virtual std::int32_t onRequestTimeout(RequestMsg* msg, std::uint64_t elapsed) = 0;
    virtual ~MsgInterface() = default;
};

}  // namespace KessVaro
