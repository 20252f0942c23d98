// Questions about systems and nodes and parameter requests of a service, the answers to them, the
// parameter requests that reach the service and the short messages published to it.

#include <sstream>

#include "KessTools/Logger.h"
#include "KessVaro/ParamRequest.h"
#include "KessVaro/Results.h"
#include "KessVaro/ShortMessage.h"
#include "KessVaro/SystemsInfo.h"
#include "ddi/MUEntry.h"
#include "ddi/ParamProcessing.h"
#include "ddi/ServiceEntry.h"
#include "ddi/ShortMsgProcessing.h"
#include "ddi/TCPConnectorService.h"
#include "node/NetworkInfo.h"
#include "objstore/ObjManager.h"
#include "service/ConnectorSender.h"
#include "service/Evt.h"
#include "service/ServiceFramework.h"
#include "service/ServiceQuestions.h"
#include "service/ServiceInternals.h"

namespace KessVaro {

using KessTools::ELogLevel_ERROR;
using KessTools::ELogLevel_INFO;
using KessTypes::Binary16;

namespace {

// Forwards the framework's network questions and parameter requests to ServiceQuestions, sends
// them, and turns their answers into events. Each request first passes checkNetworkQuestion, which
// refuses by state, then by an optional extra check, then by mode. sendNetworkQuestion then takes
// a request id, and for the three questions a wait id, and fills the request message under the
// store lock. Arriving answers and short messages are decoded into an Evt posted to the actions
// queue. processFeatureEvent later takes the decoded payload out of the event and calls the
// matching callout with the request id.
template <class Answer>
Evt* answerEvent(EEvtType type, const ResponseMsg& msg, Answer&& answer) {
    Evt* evt = new Evt(type, nullptr, msg.getReqID(), msg.getWaitID());
    evt->m_pDecoded = std::make_unique<DecodedPayload>(std::forward<Answer>(answer));
    return evt;
}

}  // namespace

// ---- the interface's questions, carried out by the questions path

std::int32_t ServiceFramework::getSystemsInfo(const SystemsInfoRequest& request, unsigned int& requestId) {
    return questions().getSystemsInfo(request, requestId);
}

std::int32_t ServiceFramework::getNodes(const NodesRequest& request, unsigned int& requestId) {
    return questions().getNodes(request, requestId);
}

std::int32_t ServiceFramework::getNodeInfo(const NodeInfoRequest& request, unsigned int& requestId) {
    return questions().getNodeInfo(request, requestId);
}

std::int32_t ServiceFramework::paramRequest(const ParamRequest& request, unsigned int& requestId) {
    return questions().paramRequest(request, requestId);
}

// ---- requests

// Refusals common to the questions; 0 when the question may go out, else the recorded code. A
// framework in no known mode does nothing (positive 1, answered as 0).
std::int32_t ServiceQuestions::checkNetworkQuestion(const char* operation, bool connectedOnly,
                                                    const std::function<std::int32_t()>& extraCheck) {
    const EServiceState state = m_link.serviceState();
    // Parameter requests need a live connection. The other questions accept any state above
    // INITIALISED, including offline until the mode check below.
    if (connectedOnly && state < EServiceState_CONNECTED) {
        KVA_LOG(ELogLevel_ERROR, KVA_LOC("ServiceFramework"),
                operation << " failed, Service Framework is not connected to a local MainUnit. Error code: "
                          << Result::NOT_CONNECTED);
        return m_parts.actions().setActionError(Result::NOT_CONNECTED, 0, 0, 0);
    }
    if (!connectedOnly && state <= EServiceState_INITIALISED) {
        // This refusal is logged at INFO, unlike the others, which are logged as errors.
        KVA_LOG(ELogLevel_INFO, KVA_LOC("ServiceFramework"),
                operation << " failed, neither online mode nor offline mode is active. "
                          << " Error code: " << Result::NO_MODE);
        return m_parts.actions().setActionError(Result::NO_MODE, 0, 0, 0);
    }
    // The extra check runs only after the state checks pass, and any nonzero result it gives is
    // recorded as the action error.
    if (extraCheck) {
        if (const std::int32_t rc = extraCheck(); rc != 0) return m_parts.actions().setActionError(rc, 0, 0, 0);
    }
    if (m_link.mode.load() == EServiceMode_OFFLINE) {
        // Offline mode refuses every question; a parameter request, the only connectedOnly caller
        // here, gets its own wording.
        const std::string text = connectedOnly ? std::string("sending parameter request failed, not supported in offline-mode")
                                               : std::string(operation) + " failed, not supported in offline-mode";
        KVA_LOG(ELogLevel_ERROR, KVA_LOC("ServiceFramework"), text);
        return m_parts.actions().setActionError(Result::OFFLINE_MODE, 0, 0, 0);
    }
    // In neither online nor offline mode, 1 tells the callers to return 0 without sending
    // anything.
    return m_link.mode.load() == EServiceMode_ONLINE ? 0 : 1;
}

std::int32_t ServiceQuestions::sendNetworkQuestion(unsigned int& requestId, bool withWait,
                                                  const std::function<std::int32_t(RequestMsg&)>& send) {
    std::int32_t rc;
    std::uint32_t id = 0;
    std::uint32_t waitId = 0;
    {
        // The id, the wait id and the message from m_store are taken and filled under the store
        // lock, and the send runs inside it.
        KessTools::CriticalSection::Lock lock(m_store.objects->getLock());
        m_link.connector()->getNextReqID(id);
        requestId = id;
        waitId = withWait ? m_parts.actions().attachWaitId(id) : 0;
        RequestMsg& msg = m_store.request();
        msg.setReqID(id);
        msg.setWaitID(waitId);
        rc = send(msg);
    }
    if (rc != 0) {
        // Nothing will answer a request that never left: the caller's action must not wait for it.
        if (waitId) m_parts.actions().releaseWaitId(waitId, id, nullptr);
        requestId = 0;
        return m_parts.actions().setActionError(rc, 0, 0, 0);
    }
    return 0;
}

std::int32_t ServiceQuestions::getSystemsInfo(const SystemsInfoRequest& request, unsigned int& requestId) {
    requestId = 0;
    // A positive check result means no mode is active; it is answered as 0 with requestId left at
    // 0.
    if (const std::int32_t rc = checkNetworkQuestion("getSystemsInfo", false, nullptr); rc != 0) return rc < 0 ? rc : 0;
    return sendNetworkQuestion(requestId, true, [&](RequestMsg& msg) {
        return NetworkInfo::sendSystemsInfoRequest(request, msg, m_link.connector(), m_link.localMainUnit(),
                                                   m_link.ownEntry()->m_ServiceID);
    });
}

std::int32_t ServiceQuestions::getNodes(const NodesRequest& request, unsigned int& requestId) {
    requestId = 0;
    const auto systemGiven = [&]() -> std::int32_t {
        // A request without a SystemID is refused with SYSTEMID_REFUSED, but only after the state
        // checks have passed.
        if (!request.m_SystemID.isEmpty()) return 0;
        KVA_LOG(ELogLevel_INFO, KVA_LOC("ServiceFramework"),
                "getNodes failed, SystemID of request invalid. " << " Error code: " << Result::SYSTEMID_REFUSED);
        return Result::SYSTEMID_REFUSED;
    };
    if (const std::int32_t rc = checkNetworkQuestion("getNodes", false, systemGiven); rc != 0) return rc < 0 ? rc : 0;
    return sendNetworkQuestion(requestId, true, [&](RequestMsg& msg) {
        return NetworkInfo::sendNodesRequest(request, msg, m_link.connector(), m_link.localMainUnit(),
                                             m_link.ownEntry()->m_ServiceID);
    });
}

std::int32_t ServiceQuestions::getNodeInfo(const NodeInfoRequest& request, unsigned int& requestId) {
    requestId = 0;
    if (const std::int32_t rc = checkNetworkQuestion("getNodeInfo", false, nullptr); rc != 0) return rc < 0 ? rc : 0;
    return sendNetworkQuestion(requestId, true, [&](RequestMsg& msg) {
        return NetworkInfo::sendNodeInfoRequest(request, msg, m_link.connector(), m_link.localMainUnit(),
                                                m_link.ownEntry()->m_ServiceID);
    });
}

std::int32_t ServiceQuestions::paramRequest(const ParamRequest& request, unsigned int& requestId) {
    requestId = 0;
    if (const std::int32_t rc = checkNetworkQuestion("paramRequest", true, nullptr); rc != 0) return rc < 0 ? rc : 0;
    // A parameter request attaches no wait id, so a failed send has none to release.
    return sendNetworkQuestion(requestId, false, [&](RequestMsg& msg) {
        ConnectorSender sender(m_link.connector(), m_link.localMainUnit(), m_link.ownEntry());
        return ParamProcessing::sendParamRequest(request, msg, sender);
    });
}

// ---- what reaches the service

std::int32_t ServiceQuestions::processNetworkResponse(ResponseMsg* msg) {
    std::int32_t rc = 0;
    // A message of any other data type returns 0. A failed decode returns its code and posts
    // nothing.
    switch (msg->getDataType()) {
    case ECustomMsgDataType_SystemsInfoResponse: {
        SystemsInfoResponse response;
        rc = NetworkInfo::receiveSystemsInfoResponse(*msg, response);
        if (rc == 0) m_parts.actions().post(answerEvent(OnSystemInfoResponse, *msg, std::move(response)));
        break;
    }
    case ECustomMsgDataType_NodesResponse: {
        NodesResponse response;
        rc = NetworkInfo::receiveNodesResponse(*msg, response);
        if (rc == 0) m_parts.actions().post(answerEvent(OnNodesResponse, *msg, std::move(response)));
        break;
    }
    case ECustomMsgDataType_NodeInfoResponse: {
        NodeInfoResponse response;
        rc = NetworkInfo::receiveNodeInfoResponse(*msg, response);
        if (rc == 0) m_parts.actions().post(answerEvent(OnNodeInfoResponse, *msg, std::move(response)));
        break;
    }
    default: break;
    }
    return rc;
}

std::int32_t ServiceQuestions::processParamRequest(RequestMsg* msg) {
    // Without a connector nothing could carry the reply, so the request is refused as
    // NOT_INITIALISED.
    if (!m_link.connector()) return Result::NOT_INITIALISED;
    ConnectorSender sender(m_link.connector(), m_link.localMainUnit(), m_link.ownEntry());
    return ParamProcessing::processParamRequest(*msg, sender, KVA_LOC("ServiceFramework"));
}

std::int32_t ServiceQuestions::processParamResponse(ResponseMsg* msg) {
    ParamResponse response;
    const std::int32_t rc = ParamProcessing::receiveParamResponse(*msg, response);
    // The response's request and wait ids travel in the event with the decoded answer.
    if (rc == 0) m_parts.actions().post(answerEvent(OnParamResponse, *msg, std::move(response)));
    return rc;
}

std::int32_t ServiceQuestions::processShortMessage(PublishMsg* msg) {
    ShortMessage message;
    const std::int32_t rc = ShortMsgProcessing::receiveShortMessage(*msg, message);
    if (rc == 0) {
        // A short message answers no request, so its event carries no request or wait id.
        Evt* evt = new Evt(OnShortMessage);
        evt->m_pDecoded = std::make_unique<DecodedPayload>(std::move(message));
        m_parts.actions().post(evt);
    }
    return rc;
}

// On the delivering thread: the answer as its arrival decoded it.
void ServiceQuestions::processFeatureEvent(Evt* evt, bool& commonEnd) {
    // commonEnd is set true for every event type, including types not handled here.
    commonEnd = true;
    const std::uint32_t requestId = evt->m_unReferenceID;
    switch (evt->m_type) {
    case OnSystemInfoResponse:
        // An event whose payload is missing, or holds another type, calls no callout.
        if (const auto* answer = evt->decoded<SystemsInfoResponse>())
            m_parts.callouts().callOnSystemInfoResponse(*answer, requestId);
        break;
    case OnNodesResponse:
        if (const auto* answer = evt->decoded<NodesResponse>())
            m_parts.callouts().callOnNodesResponse(*answer, requestId);
        break;
    case OnNodeInfoResponse:
        if (const auto* answer = evt->decoded<NodeInfoResponse>())
            m_parts.callouts().callOnNodeInfoResponse(*answer, requestId);
        break;
    case OnParamResponse:
        if (const auto* answer = evt->decoded<ParamResponse>())
            m_parts.callouts().callOnParamResponse(*answer, requestId);
        break;
    // System changes are handed to the administration part with the whole event.
    case OnSystemChange: m_parts.administration().processSystemChangeEvent(evt); break;
    case OnShortMessage:
        if (const auto* message = evt->decoded<ShortMessage>()) m_parts.callouts().callOnShortMessage(*message);
        break;
    default: break;
    }
}

}  // namespace KessVaro
