#pragma once
// Settings of the link between a MainUnit and the services on its own computer (loopback TCP).

#include <cstdint>
#include <iosfwd>

namespace KessVaro {

// Largest receive queue a configuration may ask for: a slot takes 8 bytes, so the queue stays
// within 8 MB however the file reads.
constexpr std::uint32_t MAX_MSG_QUEUE_SIZE = 1000000;

class IntCommunicationConf {
public:
    IntCommunicationConf() { setDefault(); }
    void setDefault();

    std::uint16_t Port;                   // the MainUnit listens on 127.0.0.1 at this port
    std::uint32_t MsgQueueSize;           // slots of the link's receive queue
    std::uint32_t ReqTimeout;             // ms
    std::uint32_t HeartbeatInterval;      // ms
    std::uint32_t HeartbeatConsumerTime;  // ms of silence after which the other end counts as lost
};

// One line, no line end: "IcPort: 49148, IcMsgQueueSize: 1500, ...".
std::ostream& operator<<(std::ostream& os, const IntCommunicationConf& conf);

}  // namespace KessVaro
