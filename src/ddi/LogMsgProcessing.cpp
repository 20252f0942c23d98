/*
 * Encodes and decodes a log entry pushed to a MainUnit, and sends it over a given transport. The
 * entry's fields travel in one fixed order, and read and write keep that order alike.
 * sendLogEntryPush first checks that the transport's own MainUnit and service are known and
 * connected. It then fills the message header from them and from the entry's receiver, writes the
 * body, and hands the message to the transport.
 */
#include "ddi/LogMsgProcessing.h"

#include <ostream>

#include "KessTools/KMTime.h"
#include "KessTools/Logger.h"
#include "KessTypes/Convert.h"
#include "KessVaro/Results.h"
#include "ddi/MUEntry.h"
#include "ddi/ServiceEntry.h"
#include "ddi/messages/MsgFields.h"

namespace KessVaro {

using KessTypes::Convert;

bool LogEntryPush::read(CustomMsg& msg) {
    CustomMsgDataClass::read(msg);
    std::uint32_t level = 0;
    if (!readUInt32(level, msg)) return false;
    // The level travels as an unsigned 32-bit value and is taken back as signed, so a written -1
    // goes out as 0xFFFFFFFF and reads back as -1.
    m_Level = static_cast<std::int32_t>(level);
    // Each field must be read in the order write puts it in; the first read that fails stops the
    // chain and makes the result false.
    return readUInt64(m_Time, msg) && readWString(m_Origin, msg) && readWString(m_Text, msg) &&
           readUInt16(m_ReceiverType, msg) && readBinary16(m_ReceiverID, msg);
}

bool LogEntryPush::write(CustomMsg& msg) const {
    return CustomMsgDataClass::write(msg) && writeUInt32(static_cast<std::uint32_t>(m_Level), msg) &&
           writeUInt64(m_Time, msg) && writeWString(m_Origin, msg) && writeWString(m_Text, msg) &&
           writeUInt16(m_ReceiverType, msg) && writeBinary16(m_ReceiverID, msg);
}

std::ostream& printLogEntryPush(std::ostream& os, const LogEntryPush& entry) {
    return os << "Level: " << entry.m_Level << ", Time: " << KessTools::KMTime::toStringWithMilli(entry.m_Time)
              << ", Origin: " << Convert::toAString(entry.m_Origin) << ", Text: " << Convert::toAString(entry.m_Text)
              << ", ReceiverType: " << entry.m_ReceiverType << ", ReceiverID: " << Convert::toAString(entry.m_ReceiverID);
}

std::int32_t LogMsgProcessing::sendLogEntryPush(const LogEntryPush& entry, PublishMsg& msg, MsgSender& transport) {
    MUEntry* ownMU = transport.getOwnMU();
    ServiceEntry* ownService = transport.getOwnService();
    if (ownMU == nullptr || ownService == nullptr || !ownMU->m_bConnected) {
        KVA_LOG(KessTools::ELogLevel_ERROR, "LogMsgProcessing",
                "Sending LogEntryPush failed, receiver is not available. Error code: " << Result::LOG_MU_NOT_CONNECTED);
        return Result::LOG_MU_NOT_CONNECTED;
    }
    // Only receiver types 0 and 1 are accepted; any other is refused before the message is
    // touched.
    if (entry.m_ReceiverType != 0 && entry.m_ReceiverType != 1) return Result::LOG_RECEIVER_TYPE;

    msg.setSenderService(ownService->m_ServiceID);
    msg.setReceiverMU(ownMU->m_MainUnitID);
    // Type 1 names no consumer; type 0 names the entry's receiver ID as the one service consumer,
    // and a failure there is reported as a write error.
    if (entry.m_ReceiverType == 1)
        msg.clearConsumers();
    else if (msg.setConsumers({entry.m_ReceiverID}, EDDIEndpointType_Service) < 0)
        return Result::LOG_WRITE_ENTRY;
    if (!entry.write(msg)) return Result::LOG_WRITE_ENTRY;
    return transport.send(msg);
}

std::int32_t LogMsgProcessing::readLogEntryPush(PublishMsg& msg, LogEntryPush& entry) {
    return entry.read(msg) ? 0 : Result::LOG_READ_ENTRY;
}

}  // namespace KessVaro
