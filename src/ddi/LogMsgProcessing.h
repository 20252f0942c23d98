#pragma once
// Sends a service's log entry and reads received ones.

#include <cstdint>

#include "KessVaro/DDIMsg.h"
#include "KessVaro/LogEntryPush.h"
#include "ddi/MsgSender.h"

namespace KessVaro {

class LogMsgProcessing {
public:
    static constexpr std::int32_t ERR_RECEIVER_TYPE = static_cast<std::int32_t>(0xFFF02C1C);
    static constexpr std::int32_t ERR_WRITE_ENTRY = static_cast<std::int32_t>(0xFFF02C1D);
    static constexpr std::int32_t ERR_MU_NOT_CONNECTED = static_cast<std::int32_t>(0xFFF02C1E);
    static constexpr std::int32_t ERR_READ_ENTRY = static_cast<std::int32_t>(0xFFF02C1F);

    static std::int32_t sendLogEntryPush(const LogEntryPush& entry, PublishMsg& msg, MsgSender& transport);
    static std::int32_t readLogEntryPush(PublishMsg& msg, LogEntryPush& entry);
};

}  // namespace KessVaro
