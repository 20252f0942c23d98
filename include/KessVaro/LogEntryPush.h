#pragma once
// One log entry of a service, pushed to a MainUnit or to another service.

#include <cstdint>
#include <iosfwd>
#include <string>

#include "KessTypes/Binary16.h"
#include "KessVaro/CustomMsgDataClass.h"

namespace KessVaro {

class LogEntryPush : public CustomMsgDataClass {
public:
    LogEntryPush() : CustomMsgDataClass(ECustomMsgDataType_LogEntryPush, 1) {}
    LogEntryPush(const LogEntryPush&) = default;
    LogEntryPush& operator=(const LogEntryPush&) = default;
    ~LogEntryPush() = default;

    bool read(CustomMsg& msg);
    bool write(CustomMsg& msg) const;

    std::int32_t m_Level = 0;
    std::uint64_t m_Time = 0;  // ms since 1970
    std::wstring m_Origin;
    std::wstring m_Text;
    std::uint16_t m_ReceiverType = 1;  // 1: the own MainUnit, 0: the service ReceiverID
    KessTypes::Binary16 m_ReceiverID;
};

std::ostream& printLogEntryPush(std::ostream& os, const LogEntryPush& entry);

}  // namespace KessVaro
