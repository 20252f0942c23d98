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
#include "service/ServiceInternals.h"

namespace KessVaro {

using KessTools::ELogLevel_ERROR;
using KessTools::ELogLevel_INFO;
using KessTypes::Binary16;

namespace {

Evt* responseEvent(EEvtType type, const ResponseMsg& msg) {
    Evt* evt = new Evt(type, nullptr, msg.getReqID(), msg.getWaitID());
    evt->m_pResponseMsg = recordCopy(msg);
    return evt;
}

}  // namespace

// ---- requests

// Refusals common to the questions; 0 when the question may go out, else the recorded code. A
// framework in no known mode does nothing (positive 1, answered as 0).
std::int32_t ServiceFramework::checkNetworkQuestion(const char* operation, bool connectedOnly,
                                                    const std::function<std::int32_t()>& extraCheck) {
    const EServiceState state = m_state.load();
    if (connectedOnly && state < EServiceState_CONNECTED) {
        KVA_LOG(ELogLevel_ERROR, KVA_LOC("ServiceFramework"),
                operation << " failed, Service Framework is not connected to a local MainUnit. Error code: "
                          << Result::NOT_CONNECTED);
        return setActionError(Result::NOT_CONNECTED, 0, 0, 0);
    }
    if (!connectedOnly && state <= EServiceState_INITIALISED) {
        KVA_LOG(ELogLevel_INFO, KVA_LOC("ServiceFramework"),
                operation << " failed, neither online mode nor offline mode is active. "
                          << " Error code: " << Result::NO_MODE);
        return setActionError(Result::NO_MODE, 0, 0, 0);
    }
    if (extraCheck) {
        if (const std::int32_t rc = extraCheck(); rc != 0) return setActionError(rc, 0, 0, 0);
    }
    if (m_mode == EServiceMode_OFFLINE) {
        const std::string text = connectedOnly ? std::string("sending parameter request failed, not supported in offline-mode")
                                               : std::string(operation) + " failed, not supported in offline-mode";
        KVA_LOG(ELogLevel_ERROR, KVA_LOC("ServiceFramework"), text);
        return setActionError(Result::OFFLINE_MODE, 0, 0, 0);
    }
    return m_mode == EServiceMode_ONLINE ? 0 : 1;
}

std::int32_t ServiceFramework::sendNetworkQuestion(unsigned int& requestId, bool withWait,
                                                  const std::function<std::int32_t(RequestMsg&)>& send) {
    std::int32_t rc;
    std::uint32_t id = 0;
    std::uint32_t waitId = 0;
    {
        KessTools::CriticalSection::Lock lock(m_objMng->getLock());
        connector()->getNextReqID(id);
        requestId = id;
        waitId = withWait ? actions().attachWaitId(id) : 0;
        m_requestMsg->setReqID(id);
        m_requestMsg->setWaitID(waitId);
        rc = send(*m_requestMsg);
    }
    if (rc != 0) {
        // Nothing will answer a request that never left: the caller's action must not wait for it.
        if (waitId) actions().releaseWaitId(waitId, id, nullptr);
        requestId = 0;
        return setActionError(rc, 0, 0, 0);
    }
    return 0;
}

std::int32_t ServiceFramework::getSystemsInfo(const SystemsInfoRequest& request, unsigned int& requestId) {
    requestId = 0;
    if (const std::int32_t rc = questions().checkNetworkQuestion("getSystemsInfo", false, nullptr); rc != 0) return rc < 0 ? rc : 0;
    return questions().sendNetworkQuestion(requestId, true, [&](RequestMsg& msg) {
        return NetworkInfo::sendSystemsInfoRequest(request, msg, connector(), m_ddiProps.m_pMUEntry,
                                                   ownEntry()->m_ServiceID);
    });
}

std::int32_t ServiceFramework::getNodes(const NodesRequest& request, unsigned int& requestId) {
    requestId = 0;
    const auto systemGiven = [&]() -> std::int32_t {
        if (!request.m_SystemID.isEmpty()) return 0;
        KVA_LOG(ELogLevel_INFO, KVA_LOC("ServiceFramework"),
                "getNodes failed, SystemID of request invalid. " << " Error code: " << Result::SYSTEMID_REFUSED);
        return Result::SYSTEMID_REFUSED;
    };
    if (const std::int32_t rc = questions().checkNetworkQuestion("getNodes", false, systemGiven); rc != 0) return rc < 0 ? rc : 0;
    return questions().sendNetworkQuestion(requestId, true, [&](RequestMsg& msg) {
        return NetworkInfo::sendNodesRequest(request, msg, connector(), m_ddiProps.m_pMUEntry,
                                             ownEntry()->m_ServiceID);
    });
}

std::int32_t ServiceFramework::getNodeInfo(const NodeInfoRequest& request, unsigned int& requestId) {
    requestId = 0;
    if (const std::int32_t rc = questions().checkNetworkQuestion("getNodeInfo", false, nullptr); rc != 0) return rc < 0 ? rc : 0;
    return questions().sendNetworkQuestion(requestId, true, [&](RequestMsg& msg) {
        return NetworkInfo::sendNodeInfoRequest(request, msg, connector(), m_ddiProps.m_pMUEntry,
                                                ownEntry()->m_ServiceID);
    });
}

std::int32_t ServiceFramework::paramRequest(const ParamRequest& request, unsigned int& requestId) {
    requestId = 0;
    if (const std::int32_t rc = questions().checkNetworkQuestion("paramRequest", true, nullptr); rc != 0) return rc < 0 ? rc : 0;
    return questions().sendNetworkQuestion(requestId, false, [&](RequestMsg& msg) {
        ConnectorSender sender(connector(), m_ddiProps.m_pMUEntry, ownEntry());
        return ParamProcessing::sendParamRequest(request, msg, sender);
    });
}

// ---- what reaches the service

std::int32_t ServiceFramework::processNetworkResponse(ResponseMsg* msg) {
    std::int32_t rc = 0;
    switch (msg->getDataType()) {
    case ECustomMsgDataType_SystemsInfoResponse: {
        SystemsInfoResponse response;
        rc = NetworkInfo::receiveSystemsInfoResponse(*msg, response);
        if (rc == 0) post(responseEvent(OnSystemInfoResponse, *msg));
        break;
    }
    case ECustomMsgDataType_NodesResponse: {
        NodesResponse response;
        rc = NetworkInfo::receiveNodesResponse(*msg, response);
        if (rc == 0) post(responseEvent(OnNodesResponse, *msg));
        break;
    }
    case ECustomMsgDataType_NodeInfoResponse: {
        NodeInfoResponse response;
        rc = NetworkInfo::receiveNodeInfoResponse(*msg, response);
        if (rc == 0) post(responseEvent(OnNodeInfoResponse, *msg));
        break;
    }
    default: break;
    }
    return rc;
}

std::int32_t ServiceFramework::processParamRequest(RequestMsg* msg) {
    if (!connector()) return Result::NOT_INITIALISED;
    ConnectorSender sender(connector(), m_ddiProps.m_pMUEntry, ownEntry());
    return ParamProcessing::processParamRequest(*msg, sender, KVA_LOC("ServiceFramework"));
}

std::int32_t ServiceFramework::processParamResponse(ResponseMsg* msg) {
    ParamResponse response;
    const std::int32_t rc = ParamProcessing::receiveParamResponse(*msg, response);
    if (rc == 0) post(responseEvent(OnParamResponse, *msg));
    return rc;
}

std::int32_t ServiceFramework::processShortMessage(PublishMsg* msg) {
    ShortMessage message;
    const std::int32_t rc = ShortMsgProcessing::receiveShortMessage(*msg, message);
    if (rc == 0) {
        Evt* evt = new Evt(OnShortMessage);
        evt->m_pPublishMsg = recordCopy(*msg);
        post(evt);
    }
    return rc;
}

// On the delivering thread: the answer is read again from the event's copy of the message.
void ServiceFramework::processFeatureEvent(Evt* evt, bool& commonEnd) {
    commonEnd = true;
    ResponseMsg* response = evt->m_pResponseMsg.get();
    const std::uint32_t requestId = response ? response->getReqID() : 0;
    switch (evt->m_type) {
    case OnSystemInfoResponse: {
        SystemsInfoResponse answer;
        if (response && NetworkInfo::receiveSystemsInfoResponse(*response, answer) == 0)
            callouts().callOnSystemInfoResponse(answer, requestId);
        break;
    }
    case OnNodesResponse: {
        NodesResponse answer;
        if (response && NetworkInfo::receiveNodesResponse(*response, answer) == 0) callouts().callOnNodesResponse(answer, requestId);
        break;
    }
    case OnNodeInfoResponse: {
        NodeInfoResponse answer;
        if (response && NetworkInfo::receiveNodeInfoResponse(*response, answer) == 0)
            callouts().callOnNodeInfoResponse(answer, requestId);
        break;
    }
    case OnParamResponse: {
        ParamResponse answer;
        if (response && ParamProcessing::receiveParamResponse(*response, answer) == 0)
            callouts().callOnParamResponse(answer, requestId);
        break;
    }
    case OnSystemChange: administration().processSystemChangeEvent(evt); break;
    case OnShortMessage: {
        ShortMessage message;
        if (evt->m_pPublishMsg && ShortMsgProcessing::receiveShortMessage(*evt->m_pPublishMsg, message) == 0)
            callouts().callOnShortMessage(message);
        break;
    }
    default: break;
    }
}

}  // namespace KessVaro
