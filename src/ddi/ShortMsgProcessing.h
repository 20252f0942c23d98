#pragma once
// Addresses, sends and reads short messages. Holds no state.

#include <cstdint>

#include "KessVaro/DDIMsg.h"
#include "KessVaro/ShortMessage.h"
#include "ddi/MsgSender.h"

namespace KessVaro {

class ShortMsgProcessing {
public:

    // Service side: to the own MainUnit (ReceiverType 1) or through it to the service ReceiverID (0).
    static std::int32_t sendShortMessage(const ShortMessage& message, PublishMsg& msg, MsgSender& transport);
    static std::int32_t receiveShortMessage(PublishMsg& msg, ShortMessage& message);
};


}  // namespace KessVaro
