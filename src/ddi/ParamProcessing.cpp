/*
 * Static helpers built on ParamRequest, ParamResponse and the MsgSender transport. A service
 * addresses a request and sends it through its MainUnit. The receiving side reads the request and
 * answers with a default ParamResponse sent back along the request's route. The read helpers map a
 * failed read to its Result code, and nothing is kept between calls.
 */
#include "ddi/ParamProcessing.h"

#include <sstream>

#include "KessTools/Logger.h"
#include "KessVaro/Results.h"
#include "ddi/AnswerRoute.h"
#include "ddi/MUEntry.h"
#include "ddi/ServiceEntry.h"

namespace KessVaro {

using KessTools::ELogLevel_DEBUG;
using KessTools::ELogLevel_ERROR;

std::int32_t ParamProcessing::sendParamRequest(const ParamRequest& request, RequestMsg& msg, MsgSender& transport) {
    MUEntry* ownMU = transport.getOwnMU();
    ServiceEntry* ownService = transport.getOwnService();
    // All three conditions must hold: both own entries are known and the MainUnit is connected.
    // Only this refusal is logged.
    if (ownMU == nullptr || ownService == nullptr || !ownMU->m_bConnected) {
        KVA_LOG(ELogLevel_ERROR, "ParamProcessing",
                "Sending ParamRequest failed, receiver is not available. Error code: " << Result::PARAM_MU_NOT_CONNECTED);
        return Result::PARAM_MU_NOT_CONNECTED;
    }
    // Only 0 (service) and 1 (MainUnit) are accepted. Any other value returns before the message
    // is touched.
    if (request.m_ReceiverType != 0 && request.m_ReceiverType != 1) return Result::PARAM_RECEIVER_TYPE;

    msg.setSenderService(ownService->m_ServiceID);
    msg.setReceiverMU(ownMU->m_MainUnitID);
    msg.setRequesterService(ownService->m_ServiceID);
    if (request.m_ReceiverType == 1)
        msg.setResponder(EDDIEndpointType_MainUnit,
                         request.m_ReceiverID.isEmpty() ? ownMU->m_MainUnitID.load() : request.m_ReceiverID);
    else
        msg.setResponder(EDDIEndpointType_Service, request.m_ReceiverID);
    // A failed write returns before anything is sent.
    if (!request.write(msg)) return Result::PARAM_WRITE_REQUEST;
    return transport.send(msg);
}

std::int32_t ParamProcessing::receiveParamRequest(RequestMsg& msg, ParamRequest& request) {
    return request.read(msg) ? 0 : Result::PARAM_READ_REQUEST;
}

std::int32_t ParamProcessing::receiveParamResponse(ResponseMsg& msg, ParamResponse& response) {
    return response.read(msg) ? 0 : Result::PARAM_READ_RESPONSE;
}

std::int32_t ParamProcessing::sendParamResponse(const ParamResponse& response, const RequestMsg& request,
                                                MsgSender& transport) {
    ResponseMsg answer;
    if (!response.write(answer)) return Result::PARAM_SEND_RESPONSE;
    routeAnswer(answer, request);
    // A request that was received by a MainUnit is answered on the socket it arrived on. Any other
    // request is sent to the receiver set in the answer's header.
    const std::int32_t result = request.getReceiverType() == EDDIEndpointType_MainUnit
                                    ? transport.send(answer, request.getSocket())
                                    : transport.send(answer);
    // Any nonzero transport result becomes PARAM_SEND_RESPONSE.
    return result != 0 ? Result::PARAM_SEND_RESPONSE : 0;
}

std::int32_t ParamProcessing::processParamRequest(RequestMsg& msg, MsgSender& transport, const std::string& location) {
    ParamRequest request;
    const std::int32_t rc = receiveParamRequest(msg, request);
    if (rc != 0) return rc;
    // The request is formatted only when DEBUG output is enabled.
    if (KessTools::Logger::getInstance().getLogLevel() <= ELogLevel_DEBUG) {
        std::ostringstream os;
        printParamRequest(os, request);
        KVA_LOG(ELogLevel_DEBUG, location, "ParamRequest processed: " << os.str());
    }
    return sendParamResponse(ParamResponse(), msg, transport);
}

}  // namespace KessVaro
