/*
 * Addresses a short message from the own service through its MainUnit, writes it into a publish
 * message and hands that to the transport; reading only decodes the message back.
 */
#include "ddi/ShortMsgProcessing.h"

#include "KessTools/Logger.h"
#include "KessVaro/Results.h"
#include "ddi/MUEntry.h"
#include "ddi/ServiceEntry.h"

namespace KessVaro {

namespace {
constexpr std::uint8_t CONSUMER_SERVICE = 2;
}

std::int32_t ShortMsgProcessing::sendShortMessage(const ShortMessage& message, PublishMsg& msg, MsgSender& transport) {
    MUEntry* ownMU = transport.getOwnMU();
    ServiceEntry* ownService = transport.getOwnService();
    // Nothing is sent without the own MainUnit and service, or while that MainUnit is not
    // connected.
    if (ownMU == nullptr || ownService == nullptr || !ownMU->m_bConnected) {
        KVA_LOG(KessTools::ELogLevel_ERROR, "ShortMsgProcessing",
                "Sending ShortMessage failed, receiver is not available. Error code: " << Result::SHORT_MU_NOT_CONNECTED);
        return Result::SHORT_MU_NOT_CONNECTED;
    }
    msg.setSenderService(ownService->m_ServiceID);
    msg.setReceiverMU(ownMU->m_MainUnitID);
    // ReceiverType 1 clears the consumers, which addresses the MainUnit itself; 0 names the one
    // receiving service; any other type is refused.
    if (message.m_ReceiverType == 1)
        msg.clearConsumers();
    else if (message.m_ReceiverType == 0) {
        if (msg.setConsumers({message.m_ReceiverID}, CONSUMER_SERVICE) < 0) return Result::SHORT_WRITE_MESSAGE;
    } else
        return Result::SHORT_RECEIVER_TYPE;
    if (!message.write(msg)) return Result::SHORT_WRITE_MESSAGE;
    return transport.send(msg);
}

std::int32_t ShortMsgProcessing::receiveShortMessage(PublishMsg& msg, ShortMessage& message) {
    return message.read(msg) ? 0 : Result::SHORT_READ_MESSAGE;
}

}  // namespace KessVaro
