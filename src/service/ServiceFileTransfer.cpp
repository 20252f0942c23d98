// A service asks a MainUnit to push files; the reports of each file and the end arrive as events.
#include "KessTools/Logger.h"
#include "KessVaro/Results.h"
#include "ddi/TCPConnectorService.h"
#include "ddi/messages/FileTransferPayloads.h"
#include "objstore/ObjManager.h"
#include "service/ServiceFramework.h"
#include "service/ServiceQuestions.h"

namespace KessVaro {

// The interface's operation, carried out by the questions path.
std::int32_t ServiceFramework::transferFiles(const FileTransfer::FileTransferConfig& config, unsigned int& requestId) {
    // Forwards to the questions part, which does the state checks and the send.
    return questions().transferFiles(config, requestId);
}

// Sends the order on the shared request message and returns without waiting for the transfer;
// requestId gets the connector's request ID only on success, and every failure goes through
// setActionError.
std::int32_t ServiceQuestions::transferFiles(const FileTransfer::FileTransferConfig& config, unsigned int& requestId) {
    const EServiceState state = m_link.serviceState();
    if (state <= EServiceState_NONE) {
        KVA_LOG(KessTools::ELogLevel_ERROR, KVA_LOC("ServiceFramework"),
                "transferFiles" << " failed, Service Framework is not initialised. Error code: " << Result::NOT_INITIALISED);
        return m_parts.actions().setActionError(Result::NOT_INITIALISED, 0, 0, 0);
    }
    // Sending needs the connected state plus a connector and a local MainUnit entry; any of them
    // missing ends with NOT_CONNECTED.
    if (state < EServiceState_CONNECTED || !m_link.connector() || !m_link.localMainUnit()) {
        KVA_LOG(KessTools::ELogLevel_ERROR, KVA_LOC("ServiceFramework"),
                "transferFiles" << " failed, Service Framework is not connected to a local MainUnit. Error code: "
                                << Result::NOT_CONNECTED);
        return m_parts.actions().setActionError(Result::NOT_CONNECTED, 0, 0, 0);
    }
    // The lock covers the shared request message, whose responder is changed below and set back
    // before the lock is left.
    KessTools::CriticalSection::Lock lock(m_store.objects->getLock());
    TCPConnectorService* const connector = m_link.connector();
    RequestMsg& msg = m_store.request();
    // A copy, because the response fields are filled in for this one request while the caller's
    // config stays unchanged.
    FileTransfer::FileTransferConfig order = config;
    const KessTypes::Binary16 local = m_link.localMainUnit()->m_MainUnitID;
    // An empty source is the local MainUnit.
    const KessTypes::Binary16 source = order.m_SourceNode.isEmpty() ? local : order.m_SourceNode;
    if (source != local) {
        // A remote source must be known to the connector; its entry is only looked up and released
        // at once.
        MUEntry* known = connector->getMU(source);
        if (!known) return m_parts.actions().setActionError(Result::TRANSFER_NOT_SOURCE_NODE, 0, 0, 0);
        connector->releaseMU(known);
    }
    msg.setResponder(EDDIEndpointType_MainUnit, source);
    std::uint32_t id = 0;
    connector->getNextReqID(id);
    // The wait ID is tied to this request ID; it may be 0, which is why its release below is
    // guarded.
    const std::uint32_t waitId = m_parts.actions().attachWaitId(id);
    msg.setReqID(id);
    msg.setWaitID(waitId);
    // Only when the target is the local MainUnit do the reports carry this service's ID and the
    // request and wait IDs; otherwise the requester ID is reset to a default value.
    if (order.m_TargetNode == local) {
        order.m_RespRequesterID = m_setup.config.m_ServiceID;
        order.m_RespRequestID = id;
        order.m_RespResponseType = ECustomMsgDataType_FileTransferConfig;
        order.m_RespFlags = 0;
        order.m_RespWaitID = waitId;
    } else {
        order.m_RespRequesterID = KessTypes::Binary16();
    }
    // A write failure becomes TRANSFER_SEND_FAILED and skips the send; a negative send result is
    // reported as it is.
    std::int32_t rc = order.write(msg) ? 0 : Result::TRANSFER_SEND_FAILED;
    if (rc == 0) rc = connector->send(&msg);
    // The prepared request goes to the local MainUnit again for the next caller.
    msg.setResponder(EDDIEndpointType_MainUnit, local);
    if (rc < 0) {
        // Nothing will answer a request that never left.
        if (waitId) m_parts.actions().releaseWaitId(waitId, id, nullptr);
        return m_parts.actions().setActionError(rc, 0, 0, 0);
    }
    requestId = id;
    return 0;
}

}  // namespace KessVaro
