/*
 * Carries one short text message, with its identifier and receiver addressing, as a versioned
 * custom message payload. read and write move it out of and into a CustomMsg and report success as
 * bool. The free functions do the same for an existing message and also give a one-line text form.
 */
#pragma once
// A short text from one application to another.

#include <cstdint>
#include <iosfwd>
#include <string>

#include "KessTypes/Binary16.h"
#include "KessVaro/CustomMsgDataClass.h"

namespace KessVaro {

class ShortMessage : public CustomMsgDataClass {
public:
    ShortMessage() : CustomMsgDataClass(ECustomMsgDataType_ShortMessage, 1) {}
    ShortMessage(const ShortMessage&) = default;
    ShortMessage& operator=(const ShortMessage&) = default;
    ~ShortMessage() = default;

    bool read(CustomMsg& msg);
    bool write(CustomMsg& msg) const;

    KessTypes::Binary16 m_Identifier;
    std::wstring m_ShortMsg;
    std::uint32_t m_ReceiverType = 1;
    KessTypes::Binary16 m_ReceiverID;
};

bool writeShortMessage(const ShortMessage& message, CustomMsg& msg);
bool readShortMessage(CustomMsg& msg, ShortMessage& message);

// "Identifier: <id>, ShortMsg: <text>, ReceiverType: 0, ReceiverID: <id>".
std::ostream& printShortMessage(std::ostream& os, const ShortMessage& message);

}  // namespace KessVaro
