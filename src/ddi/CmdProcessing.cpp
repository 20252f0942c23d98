/*
 * Sends command requests from the own service to the own MainUnit and handles incoming ones: read,
 * log a known command, then answer along the request's route with the result. Every function
 * returns 0 on success or a Result code. Known commands cause no action here beyond a debug log.
 */
#include "ddi/CmdProcessing.h"

#include "KessTools/Logger.h"
#include "KessVaro/Results.h"
#include "ddi/AnswerRoute.h"
#include "ddi/MUEntry.h"
#include "ddi/ServiceEntry.h"

namespace KessVaro {

using KessTools::ELogLevel_DEBUG;
using KessTools::ELogLevel_ERROR;

namespace {

// Wrapper that lets KVA_LOG stream a request through printCommandRequest.
struct RequestText {
    const CommandRequest& request;
};
std::ostream& operator<<(std::ostream& os, const RequestText& text) { return printCommandRequest(os, text.request); }

// A MainUnit only logs the commands it accepts.
std::int32_t executeCommand(const CommandRequest& request) {
    const char* name = nullptr;
    // ECommand_None returns 0 without a log entry. An unknown command returns CMD_UNKNOWN_COMMAND,
    // which becomes the response's error code.
    switch (request.m_Cmd) {
    case ECommand_None: return 0;
    case ECommand_Start: name = "commandStart: "; break;
    case ECommand_Stop: name = "commandStop: "; break;
    case ECommand_Restart: name = "commandRestart: "; break;
    case ECommand_Status: name = "commandStatus: "; break;
    case ECommand_Reboot: name = "commandReboot: "; break;
    case ECommand_Shutdown: name = "commandShutdown: "; break;
    default: return Result::CMD_UNKNOWN_COMMAND;
    }
    KVA_LOG(ELogLevel_DEBUG, "CmdProcessing", name << RequestText{request});
    return 0;
}

}  // namespace

std::int32_t CmdProcessing::sendCommandRequest(const CommandRequest& request, RequestMsg& msg, MsgSender& transport) {
    MUEntry* ownMU = transport.getOwnMU();
    ServiceEntry* ownService = transport.getOwnService();
    // Needs both the own MainUnit and the own service, and the MainUnit link connected.
    if (ownMU == nullptr || ownService == nullptr || !ownMU->m_bConnected) {
        KVA_LOG(ELogLevel_ERROR, "CmdProcessing",
                "Sending CommandRequest request failed, receiver is not available. Error code: "
                    << Result::CMD_MU_NOT_CONNECTED);
        return Result::CMD_MU_NOT_CONNECTED;
    }
    // Type 0 addresses a service, 1 a MainUnit; any other value is refused before msg is touched.
    if (request.m_ReceiverType != 0 && request.m_ReceiverType != 1)
        return Result::CMD_RECEIVER_TYPE;

    msg.setSenderService(ownService->m_ServiceID);
    msg.setReceiverMU(ownMU->m_MainUnitID);
    msg.setRequesterService(ownService->m_ServiceID);
    // A MainUnit receiver with an empty ID means the own MainUnit.
    if (request.m_ReceiverType == 1)
        msg.setResponder(EDDIEndpointType_MainUnit,
                         request.m_ReceiverID == KessTypes::Binary16::EMPTY ? ownMU->m_MainUnitID.load() : request.m_ReceiverID);
    else
        msg.setResponder(EDDIEndpointType_Service, request.m_ReceiverID);
    if (!request.write(msg)) return Result::CMD_WRITE_REQUEST;
    return transport.send(msg);
}

std::int32_t CmdProcessing::readCommandRequest(RequestMsg& msg, CommandRequest& request) {
    return request.read(msg) ? 0 : Result::CMD_READ_REQUEST;
}

std::int32_t CmdProcessing::readCommandResponse(ResponseMsg& msg, CommandResponse& response) {
    return response.read(msg) ? 0 : Result::CMD_READ_RESPONSE;
}

std::int32_t CmdProcessing::processCommandRequest(RequestMsg& msg, MsgSender& transport) {
    CommandRequest request;
    CommandResponse response;
    std::int32_t result = readCommandRequest(msg, request);
    // When reading fails, nothing is executed, but an answer still goes back with the read error
    // and the command of a default request.
    if (result == 0) result = executeCommand(request);
    response.m_Cmd = request.m_Cmd;
    response.m_ErrorCode = result;
    KVA_LOG(ELogLevel_DEBUG, "CmdProcessing", "CommandRequest processed: " << RequestText{request});
    return sendCommandResponse(response, msg, transport);
}

std::int32_t CmdProcessing::sendCommandResponse(const CommandResponse& response, const RequestMsg& request,
                                                MsgSender& transport) {
    ResponseMsg answer;
    // An answer that does not fit into a frame cannot be sent at all.
    if (!response.write(answer)) return Result::CMD_SEND_RESPONSE;
    routeAnswer(answer, request);
    // A request that came to a MainUnit is answered on the socket it arrived on; any other uses
    // the default route.
    const std::int32_t result = request.getReceiverType() == EDDIEndpointType_MainUnit
                                    ? transport.send(answer, request.getSocket())
                                    : transport.send(answer);
    // Any nonzero transport result becomes CMD_SEND_RESPONSE.
    return result != 0 ? Result::CMD_SEND_RESPONSE : 0;
}

}  // namespace KessVaro
