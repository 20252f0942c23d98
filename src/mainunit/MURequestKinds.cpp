// The requests the MainUnit serves: their table and a handler for each row.

#include <sstream>

#include "KessTools/Logger.h"
#include "KessVaro/CustomMsgDataClass.h"
#include "KessVaro/MUInstanceMng.h"
#include "KessVaro/Results.h"
#include "ddi/CmdProcessing.h"
#include "ddi/MsgSender.h"
#include "ddi/ParamProcessing.h"
#include "ddi/TCPConnectorMainUnit.h"
#include "ddi/messages/ObjRequestView.h"
#include "mainunit/MUAccessRights.h"
#include "mainunit/MUFrame.h"
#include "mainunit/MURequests.h"
#include "mainunit/MUSystemChange.h"
#include "objstore/ObjManager.h"

namespace KessVaro {

namespace {

// The frame's endpoint as the command handling's sender.
class EndpointSender : public MsgSender {
public:
    // Keeps the DDI by reference and the entry as a pointer, so a sender must not outlive them;
    // both handlers that use it build it on the stack for a single call.
    EndpointSender(DDI& ddi, MUEntry* own) : m_DDI(ddi), m_pOwn(own) {}
    std::int32_t send(DDIMsg& msg) override { return m_DDI.send(&msg); }
    std::int32_t send(DDIMsg& msg, KessTools::Socket* socket) override {
        // Without a socket the message goes out through the endpoint's plain send, as in the
        // one-argument overload.
        return socket ? m_DDI.send(&msg, *socket) : m_DDI.send(&msg);
    }
    MUEntry* getOwnMU() override { return m_pOwn; }
    // The frame sends as a MainUnit, so it names no service of its own.
    ServiceEntry* getOwnService() override { return nullptr; }

private:
    DDI& m_DDI;
    MUEntry* m_pOwn;
};

}  // namespace

// The array is a function-local static, built on the first call and shared afterwards; it has 19
// rows, of which 8 are admitted before log-on (the last field). Backup and restore share a
// handler, and two rows only answer NOT_SERVED.
std::span<const MURequests::Kind> MURequests::kinds() {
    // A short alias, so that each row fits on one line.
    constexpr EDDIMsgType R = EDDIMsgType_Request;
    // Admitted before log-on: what a service sends between connecting and logging on, its
    // synchronisation, its log-on (and log-off, session and switch, which answer a service that has
    // not logged on themselves), and the questions about systems and nodes by which an HMI finds the
    // system to log on to.
    static const Kind kKinds[] = {
        {KVA_MSG_KIND(SyncRequest), R, &MURequests::onSyncRequest, true},
        {KVA_MSG_KIND(FileTransferConfig), R, &MURequests::onFileTransferConfig, false},
        {KVA_MSG_KIND(LogOnRequest), R, &MURequests::onLogOnRequest, true},
        {KVA_MSG_KIND(LogOffRequest), R, &MURequests::onLogOffRequest, true},
        {KVA_MSG_KIND(SessionRequest), R, &MURequests::onSessionRequest, true},
        {KVA_MSG_KIND(SwitchUserRequest), R, &MURequests::onSwitchUserRequest, true},
        {KVA_MSG_KIND(HistRequest), R, &MURequests::onHistRequest, false},
        {KVA_MSG_KIND(TransactionRequest), R, &MURequests::onTransactionRequest, false},
        {KVA_MSG_KIND(ObjectRequest), R, &MURequests::onObjectRequest, false},
        {KVA_MSG_KIND(SystemChangeRequest), R, &MURequests::onSystemChangeRequest, false},
        {KVA_MSG_KIND(BackupRequest), R, &MURequests::onBackupOrRestoreRequest, false},
        {KVA_MSG_KIND(RestoreRequest), R, &MURequests::onBackupOrRestoreRequest, false},
        {KVA_MSG_KIND(BackupFilesRequest), R, &MURequests::onNotServed, false},
        {KVA_MSG_KIND(ReservedRequest), R, &MURequests::onNotServed, false},
        {KVA_MSG_KIND(CommandRequest), R, &MURequests::onCommandRequest, false},
        {KVA_MSG_KIND(NodeInfoRequest), R, &MURequests::onNodeInfoRequest, true},
        {KVA_MSG_KIND(NodesRequest), R, &MURequests::onNodesRequest, true},
        {KVA_MSG_KIND(SystemsInfoRequest), R, &MURequests::onSystemsInfoRequest, true},
        {KVA_MSG_KIND(ParamRequest), R, &MURequests::onParamRequest, false},
    };
    // The span takes its size from the array, so a new row needs no count kept anywhere else.
    return kKinds;
}

std::int32_t MURequests::onSyncRequest(RequestMsg& request, RequestWork&) {
    // Any missing part (synchronisation, DDI, own entry) gives UNHANDLED before the sync turns are
    // reached.
    if (!m_C.synchronisation || !m_C.ddi || !m_C.own) return Result::UNHANDLED;
    return m_Frame.getSyncTurns().onSyncRequest(request);
}

std::int32_t MURequests::onFileTransferConfig(RequestMsg& request, RequestWork& work) {
    const std::int32_t rc = serviceRequestRefusal(m_C.rights, request);
    // The flag is set only for a nonzero refusal; the hand-over part is called only when the
    // rights check returns 0.
    work.refusedRights = rc != 0;
    return rc == 0 ? m_Frame.getHandOver().processFileTransferRequest(request) : rc;
}

std::int32_t MURequests::onLogOnRequest(RequestMsg& request, RequestWork&) {
    // The four authentication handlers share one pattern: without the authentication part or the
    // DDI the request stays UNHANDLED, otherwise that part answers it over the DDI.
    if (!m_C.authentication || !m_C.ddi) return Result::UNHANDLED;
    return m_C.authentication->processLogOnRequest(request, *m_C.ddi);
}

std::int32_t MURequests::onLogOffRequest(RequestMsg& request, RequestWork&) {
    if (!m_C.authentication || !m_C.ddi) return Result::UNHANDLED;
    return m_C.authentication->processLogOffRequest(request, *m_C.ddi);
}

std::int32_t MURequests::onSessionRequest(RequestMsg& request, RequestWork&) {
    if (!m_C.authentication || !m_C.ddi) return Result::UNHANDLED;
    return m_C.authentication->processSessionRequest(request, *m_C.ddi);
}

std::int32_t MURequests::onSwitchUserRequest(RequestMsg& request, RequestWork&) {
    if (!m_C.authentication || !m_C.ddi) return Result::UNHANDLED;
    return m_C.authentication->processSwitchUserRequest(request, *m_C.ddi);
}

std::int32_t MURequests::onHistRequest(RequestMsg& request, RequestWork& work) {
    // A requester waits for the files: every refusal is answered, or it would wait until its time-out.
    work.answerFailure = true;
    // This is checked before the rights, so with history off every requester gets HISTORY_OFF, and
    // answerFailure above makes sure that answer is sent.
    if (!m_C.conf.History.HistEnabled) return Result::HISTORY_OFF;
    const std::int32_t rc = serviceRequestRefusal(m_C.rights, request);
    if (rc != 0) {
        work.refusedRights = true;
        return rc;
    }
    return m_Frame.getHandOver().processHistoryRequest(request);
}

std::int32_t MURequests::onTransactionRequest(RequestMsg& request, RequestWork&) {
    // Without the transaction part or the DDI the request stays UNHANDLED.
    return m_C.transaction && m_C.ddi ? m_C.transaction->processTransactionRequest(request, *m_C.ddi)
                                      : Result::UNHANDLED;
}

std::int32_t MURequests::onObjectRequest(RequestMsg& request, RequestWork& work) {
    // A nonzero viewRead means the request's view could not be read; its code is returned before
    // work.view is dereferenced.
    if (work.viewRead != 0) return work.viewRead;
    ObjRequestView& view = *work.view;
    const std::uint32_t type = view.payload.m_RequestObjType;
    // This is the default for any other request object type. Such a request still reaches the
    // debug log below, with this result.
    std::int32_t rc = Result::REQUEST_TYPE;
    if (type == ERequestObjType_Create || type == ERequestObjType_Register)
        rc = processObjCreateRequest(request, view);
    else if (type == ERequestObjType_Change || type == ERequestObjType_Delete)
        rc = processObjChangeRequest(request, view);
    // The request is printed and logged whatever rc is, including REQUEST_TYPE and failures from
    // the create or change paths.
    std::ostringstream os;
    printObjectRequest(os, view.payload);
    KVA_LOG(KessTools::ELogLevel_DEBUG, KVA_LOC(kLoc), work.name << ": " << os.str());
    return rc;
}

std::int32_t MURequests::onSystemChangeRequest(RequestMsg& request, RequestWork&) {
    // A frame started by the instance manager has no system change of its own.
    if (!m_C.host) return Result::UNHANDLED;
    const std::int32_t rc = serviceRequestRefusal(m_C.rights, request);
    if (rc != 0) {
        // Unlike the file-transfer refusal, this one is answered here through the system change's
        // own answer with m_Response, and rc is also returned.
        MUSystemChange::answer(m_Frame, request, m_Response, rc);
        return rc;
    }
    // The host fills m_Response, the same message the refusal path above uses.
    return m_C.host->processSystemChangeRequest(&m_Frame, &request, &m_Response);
}

std::int32_t MURequests::onBackupOrRestoreRequest(RequestMsg& request, RequestWork&) {
    // One handler serves both the backup row and the restore row; the backups part receives the
    // request and processes it as backup or restore.
    return m_Frame.getBackups().processBackupOrRestore(request);
}

// These rows give their kinds a definite NOT_SERVED result, so they are not left without a row.
std::int32_t MURequests::onNotServed(RequestMsg&, RequestWork&) { return Result::NOT_SERVED; }

std::int32_t MURequests::onCommandRequest(RequestMsg& request, RequestWork&) {
    // The command-processing part is only checked for presence; the static processCommandRequest
    // does the work, replying through the sender.
    if (!m_C.cmdProcessing || !m_C.ddi) return Result::UNHANDLED;
    EndpointSender sender(*m_C.ddi, m_C.own);
    return CmdProcessing::processCommandRequest(request, sender);
}

std::int32_t MURequests::onNodeInfoRequest(RequestMsg& request, RequestWork&) {
    // The three network-info handlers each need the network-info part and the DDI, else UNHANDLED.
    return m_C.networkInfo && m_C.ddi ? m_C.networkInfo->processNodeInfoRequest(request, *m_C.ddi) : Result::UNHANDLED;
}

std::int32_t MURequests::onNodesRequest(RequestMsg& request, RequestWork&) {
    return m_C.networkInfo && m_C.ddi ? m_C.networkInfo->processNodesRequest(request, *m_C.ddi) : Result::UNHANDLED;
}

std::int32_t MURequests::onSystemsInfoRequest(RequestMsg& request, RequestWork&) {
    return m_C.networkInfo && m_C.ddi ? m_C.networkInfo->processSystemsInfoRequest(request, *m_C.ddi)
                                      : Result::UNHANDLED;
}

std::int32_t MURequests::onParamRequest(RequestMsg& request, RequestWork&) {
    // Parameter requests need only the DDI; they log under the frame's location kLoc.
    if (!m_C.ddi) return Result::UNHANDLED;
    EndpointSender sender(*m_C.ddi, m_C.own);
    return ParamProcessing::processParamRequest(request, sender, KVA_LOC(kLoc));
}

}  // namespace KessVaro
