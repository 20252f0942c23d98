#pragma once
// Addresses, sends and reads short messages. Holds no state.

#include <cstdint>

#include "KessVaro/DDIMsg.h"
#include "KessVaro/ShortMessage.h"
#include "ddi/MsgSender.h"

namespace KessVaro {

class ShortMsgProcessing {
public:
    static constexpr std::int32_t ERR_RECEIVER_TYPE = static_cast<std::int32_t>(0xFFF02C27);
    static constexpr std::int32_t ERR_WRITE_MESSAGE = static_cast<std::int32_t>(0xFFF02C28);
    static constexpr std::int32_t ERR_MU_NOT_CONNECTED = static_cast<std::int32_t>(0xFFF02C29);
    static constexpr std::int32_t ERR_READ_MESSAGE = static_cast<std::int32_t>(0xFFF02C2A);

    // Service side: to the own MainUnit (ReceiverType 1) or through it to the service ReceiverID (0).
    static std::int32_t sendShortMessage(const ShortMessage& message, PublishMsg& msg, MsgSender& transport);
    static std::int32_t receiveShortMessage(PublishMsg& msg, ShortMessage& message);
};


}  // namespace KessVaro
