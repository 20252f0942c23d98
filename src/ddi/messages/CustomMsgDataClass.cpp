/*
 * Base of the payload classes: write empties the payload and stamps data type and version, read
 * rewinds, and the validators compare an incoming message's stamp against this object's, returning
 * 0 on a match.
 */
#include "KessVaro/CustomMsgDataClass.h"

namespace KessVaro {

bool CustomMsgDataClass::write(CustomMsg& msg) const {
    msg.resizePayload(0, false);
    msg.setDataType(m_nDataType);
    msg.setDataVersion(m_nVersion);
    return true;
}

bool CustomMsgDataClass::read(CustomMsg& msg) {
    msg.setReadPos(0);
    return true;
}

std::int32_t CustomMsgDataClass::validateVersion(const CustomMsg& msg) const {
    const std::uint16_t version = msg.getDataVersion();
    // The low byte is compared as the major version and the high byte as the minor: 0x0201 against
    // 0x0101 gives a minor difference.
    if ((version & 0xFFu) != (m_nVersion & 0xFFu)) return Result::CUSTOM_MAJOR_VERSION_DIFFERS;
    if ((version >> 8) != (m_nVersion >> 8)) return Result::CUSTOM_MINOR_VERSION_DIFFERS;
    return 0;
}

std::int32_t CustomMsgDataClass::validateCustomDataType(const CustomMsg& msg) const {
    return msg.getDataType() == m_nDataType ? 0 : Result::CUSTOM_DATA_TYPE_DIFFERS;
}

}  // namespace KessVaro
