#pragma once
// Sends a service's log entry and reads received ones.

#include <cstdint>

#include "KessVaro/DDIMsg.h"
#include "KessVaro/LogEntryPush.h"
#include "ddi/MsgSender.h"

namespace KessVaro {

class LogMsgProcessing {
public:

    static std::int32_t sendLogEntryPush(const LogEntryPush& entry, PublishMsg& msg, MsgSender& transport);
    static std::int32_t readLogEntryPush(PublishMsg& msg, LogEntryPush& entry);
};

}  // namespace KessVaro
