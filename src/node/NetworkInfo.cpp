/*
 * Asks and answers questions about systems and nodes. On the service side, the static send
 * functions route a request from the service to its local MainUnit, and the receive functions only
 * decode answers. On the MainUnit side, each process function reads the request and fills a
 * response, then sends it back along the request's route. Local systems come from the data
 * folder's subfolders, network systems from the transport, nodes from the connector, and this
 * node's app types, apps and services from the object store. A node-info question about another
 * connected node of the own system is forwarded to that node instead. Any question about another
 * system passes the credential check first.
 */
#include "node/NetworkInfo.h"

#include <algorithm>
#include <sstream>

#include "KessTools/File.h"
#include "KessTools/KMTime.h"
#include "KessTools/Logger.h"
#include "KessTypes/Convert.h"
#include "KessTypes/KVAArray.h"
#include "KessVaro/DDIMsg.h"
#include "KessVaro/Results.h"
#include "KessVaro/SystemLocalhost.h"
#include "KessVaro/SystemsInfo.h"
#include "ddi/AnswerRoute.h"
#include "ddi/DDI.h"
#include "ddi/MUEntry.h"
#include "ddi/TCPConnectorMainUnit.h"
#include "ddi/WellKnownAttribs.h"
#include "files/BinFileMng.h"
#include "objstore/DataTypes.h"
#include "objstore/ObjHandle.h"
#include "objstore/ObjManager.h"
#include "objstore/Select.h"
#include "objstore/Statement.h"

namespace KessVaro {

using KessTools::ELogLevel_DEBUG;
using KessTools::ELogLevel_ERROR;
using KessTypes::Binary16;
using KessTypes::Convert;

namespace {

// From this service to its local MainUnit, answered by responder.
void routeToMainUnit(RequestMsg& msg, const Binary16& service, const Binary16& mainUnit, const Binary16& responder) {
    // The requester is the service as well, so the answer returns to it. The responder may differ
    // from the receiver, as for a node-info question about another node.
    msg.setSender(EDDIEndpointType_Service, service);
    msg.setReceiver(EDDIEndpointType_MainUnit, mainUnit);
    msg.setRequester(EDDIEndpointType_Service, service);
    msg.setResponder(EDDIEndpointType_MainUnit, responder);
}

// True, and logged with the code, when there is no transport, no local MainUnit entry, or that
// entry is not connected. Callers then return the code without touching the message.
bool unavailable(const DDI* transport, MUEntry* localMU, const std::string& location, const char* text, std::int32_t code) {
    if (transport && localMU && localMU->m_bConnected) return false;
    KVA_LOG(ELogLevel_ERROR, location, text << code);
    return true;
}

// Back along the request's route, on the connection it came in on. The payload is written by the caller.
std::int32_t answer(ResponseMsg& response, const RequestMsg& request, DDI& transport) {
    // routeAnswer turns the request's route around. A request that came in on a known socket is
    // answered on that socket; otherwise the transport sends without one.
    routeAnswer(response, request);
    KessTools::Socket* socket = request.getSocket();
    return socket ? transport.send(&response, *socket) : transport.send(&response);
}

// Reads one record per handle, in order. The first negative result stops the loop and is returned,
// and the records read before it stay in the list. Non-negative results count as success, so a
// last read returning 1 still yields 0. Example: with three handles and a second read failing with
// -5, one record is kept and -5 is returned.
template <class Record, class Reader>
std::int32_t readAll(std::vector<ObjHandle*>& handles, std::vector<Record>& list, Reader read) {
    std::int32_t rc = 0;
    for (ObjHandle* handle : handles) {
        Record record;
        rc = read(handle, record);
        if (rc < 0) break;
        list.push_back(record);
    }
    return rc < 0 ? rc : 0;
}

}  // namespace

// The store, file manager and select configuration are held by reference, so they must outlive
// this object; the data path is copied.
NetworkInfo::NetworkInfo(ObjManager& objMng, BinFileMng& fileMng, SelectConf& selectConf,
                         const std::wstring& dataPath)
    : m_ObjMng(objMng), m_FileMng(fileMng), m_SelectConf(selectConf), m_DataPath(dataPath) {}

// Reads the folder's system record into a throwaway object, only to see whether it can be read.
std::int32_t NetworkInfo::checkSystemPath(BinFileMng& fileMng, const std::string& path) {
    SystemLocalhost system;
    return fileMng.getSystemLocalhost(path, system) ? Result::OK : Result::NO_SYSTEM_IN_PATH;
}

// The same check on the running system's own folder, this time keeping the record that was read.
std::int32_t NetworkInfo::getLocalSystemInfo(SystemLocalhost& system) {
    return m_FileMng.getSystemLocalhost(m_FileMng.getSystemDir(), system) ? Result::OK
                                                                           : Result::NO_LOCAL_SYSTEM;
}

// ------------------------------------------------------------------ service side

std::int32_t NetworkInfo::sendSystemsInfoRequest(const SystemsInfoRequest& request, RequestMsg& msg, DDI* transport,
                                                 MUEntry* localMU, const Binary16& ownServiceId) {
    // All three send methods share one shape. They refuse without touching the message when the
    // local MainUnit is unreachable. Otherwise they route the message, write the request body and
    // send on the MainUnit entry's socket. Any nonzero send result becomes the method's own send
    // code.
    if (unavailable(transport, localMU, KVA_LOC("NetworkInfo"),
                    "Sending SystemsInfoRequest request failed, receiver is not available. Error code: ",
                    Result::SYSTEMS_MU_NOT_CONNECTED))
        return Result::SYSTEMS_MU_NOT_CONNECTED;
    routeToMainUnit(msg, ownServiceId, localMU->m_MainUnitID, localMU->m_MainUnitID);
    if (!request.write(msg)) return Result::SYSTEMS_WRITE;
    return transport->send(&msg, localMU->m_Socket) != 0 ? Result::SYSTEMS_SEND : 0;
}

std::int32_t NetworkInfo::sendNodesRequest(const NodesRequest& request, RequestMsg& msg, DDI* transport,
                                           MUEntry* localMU, const Binary16& ownServiceId) {
    if (unavailable(transport, localMU, KVA_LOC("NetworkInfo"),
                    "Sending NodesRequest request failed, receiver is not available. Error code: ",
                    Result::NODES_MU_NOT_CONNECTED))
        return Result::NODES_MU_NOT_CONNECTED;
    routeToMainUnit(msg, ownServiceId, localMU->m_MainUnitID, localMU->m_MainUnitID);
    if (!request.write(msg)) return Result::NODES_WRITE;
    return transport->send(&msg, localMU->m_Socket) != 0 ? Result::NODES_SEND : 0;
}

std::int32_t NetworkInfo::sendNodeInfoRequest(const NodeInfoRequest& request, RequestMsg& msg, DDI* transport,
                                              MUEntry* localMU, const Binary16& ownServiceId) {
    if (unavailable(transport, localMU, KVA_LOC("NetworkInfo"),
                    "Sending NodeInfoRequest request failed, receiver is not available. Error code: ",
                    Result::NODE_NOT_CONNECTED))
        return Result::NODE_NOT_CONNECTED;
    // The local MainUnit receives the question, while the node asked about is named as responder,
    // since that node answers it itself when the question is forwarded.
    routeToMainUnit(msg, ownServiceId, localMU->m_MainUnitID, request.m_NodeID);
    if (!request.write(msg)) return Result::NODEINFO_WRITE;
    // The frame names the system asked about, so a MainUnit can tell a foreign question.
    return transport->send(&msg, localMU->m_Socket, request.m_SystemID) != 0 ? Result::NODEINFO_SEND : 0;
}

// The receive functions only decode. The error code carried in the response is left for the caller
// to check.
std::int32_t NetworkInfo::receiveSystemsInfoResponse(ResponseMsg& msg, SystemsInfoResponse& response) {
    return response.read(msg) ? 0 : Result::SYSTEMS_READ_RESPONSE;
}

std::int32_t NetworkInfo::receiveNodesResponse(ResponseMsg& msg, NodesResponse& response) {
    return response.read(msg) ? 0 : Result::NODES_READ_RESPONSE;
}

std::int32_t NetworkInfo::receiveNodeInfoResponse(ResponseMsg& msg, NodeInfoResponse& response) {
    return response.read(msg) ? 0 : Result::NODEINFO_READ_RESPONSE;
}

// ------------------------------------------------------------------ MainUnit side: systems

std::int32_t NetworkInfo::processSystemsInfoRequest(RequestMsg& msg, TCPConnectorMainUnit& transport) {
    SystemsInfoRequest request;
    SystemsInfoResponse response;
    // The read-failure code stands unless the request reads, so an unreadable request still gets
    // an answer that carries this code.
    std::int32_t code = Result::SYSTEMS_READ_REQUEST;
    if (request.read(msg)) {
        code = 0;
        // An unknown zone answers with code 0 and nothing set here. For All, network systems are
        // added only after the local ones succeed; getLocalSystems always returns 0, so both get
        // filled.
        switch (request.m_Zone) {
        case ESystemsInfoZone_Localhost: code = getLocalSystems(m_DataPath, response); break;
        case ESystemsInfoZone_Network: code = getNetworkSystems(transport, response); break;
        case ESystemsInfoZone_All:
            code = getLocalSystems(m_DataPath, response);
            if (code == 0) code = getNetworkSystems(transport, response);
            break;
        default: break;
        }
    }
    response.m_ErrorCode = code;
    ResponseMsg out;
    response.write(out);
    // The result only says whether the answer went out; the request's own outcome travels in
    // m_ErrorCode.
    return answer(out, msg, transport) != 0 ? Result::SYSTEMS_SEND_RESPONSE : 0;
}

std::int32_t NetworkInfo::getLocalSystems(const std::wstring& folder, SystemsInfoResponse& response) {
    // Lists the folder's subfolders, sorted by name, and keeps each one whose system record reads;
    // unreadable ones are skipped without error. Example: root "data" with subfolders b and a
    // gives "data/a", then "data/b". A root that is empty or ends in '/' gets no extra separator.
    response.clearSystemsLocalhost();
    std::vector<std::string> names;
    const std::string root = Convert::toAString(folder);
    KessTools::File::getDirs(names, root);
    std::sort(names.begin(), names.end());
    std::vector<SystemLocalhost> systems;
    for (const std::string& name : names) {
        const std::string path = root.empty() || root.back() == '/' ? root + name : root + "/" + name;
        SystemLocalhost system;
        if (m_FileMng.getSystemLocalhost(path, system)) systems.push_back(system);
    }
    response.setSystemsLocalhost(systems);
    // The response is formatted only when debug logging is on, so the dump costs nothing
    // otherwise.
    if (KessTools::Logger::getInstance().getLogLevel() <= ELogLevel_DEBUG) {
        std::ostringstream os;
        printSystemsInfoResponse(os, response);
        KVA_LOG(ELogLevel_DEBUG, KVA_LOC("NetworkInfo"),
                "getLocalSystems: info about local systems prepared, " << os.str());
    }
    return 0;
}

// Always 0: whatever the transport reports is taken as the whole list.
std::int32_t NetworkInfo::getNetworkSystems(DDI& transport, SystemsInfoResponse& response) {
    std::vector<SystemNetwork> systems;
    transport.getSystemsNetwork(systems);
    response.setSystemsNetwork(systems);
    return 0;
}

// ------------------------------------------------------------------ MainUnit side: nodes

std::int32_t NetworkInfo::checkForeignCredentials(const std::wstring& user, const Binary16& digest,
                                                  const Binary16& requester) {
    return m_CheckCredentials ? m_CheckCredentials(user, digest, requester) : Result::UNKNOWN_USER;
}

std::int32_t NetworkInfo::processNodesRequest(RequestMsg& msg, TCPConnectorMainUnit& transport) {
    NodesRequest request;
    NodesResponse response;
    std::int32_t code = Result::NODES_READ_REQUEST;
    if (request.read(msg)) {
        // Nothing about another system goes out without valid credentials.
        code = request.m_SystemID != transport.getSystemID()
                   ? checkForeignCredentials(request.m_Username, request.m_Passwd, msg.getRequesterID())
                   : 0;
        // The nodes are looked up only for the own system or after a foreign check passed.
        if (code == 0) code = transport.getNodes(request.m_SystemID, response.m_Nodes);
        // Set even when the check or the lookup failed, so every readable request's answer names
        // the system it asked about.
        response.m_SystemID = request.m_SystemID;
    }
    response.m_ErrorCode = code;
    ResponseMsg out;
    writeNodesResponse(response, out);
    return answer(out, msg, transport) != 0 ? Result::NODES_SEND_RESPONSE : 0;
}

std::int32_t NetworkInfo::processNodeInfoRequest(RequestMsg& msg, TCPConnectorMainUnit& transport) {
    NodeInfoRequest request;
    NodeInfoResponse response;
    std::int32_t code = Result::NODEINFO_READ_REQUEST;
    // Read once, before the request is decoded. Without an own MainUnit entry, the own ID is
    // EMPTY.
    const Binary16 ownSystem = transport.getSystemID();
    const Binary16 ownId = transport.getOwnMU() ? transport.getOwnMU()->m_MainUnitID.load() : Binary16::EMPTY;
    if (request.read(msg)) {
        // Checked whenever the question is about another system, whatever system the frame names.
        code = msg.getSystemID() != ownSystem || request.m_SystemID != ownSystem
                   ? checkForeignCredentials(request.m_Username, request.m_Passwd, msg.getRequesterID())
                   : 0;
        // A question about the own system has three outcomes. About this node, it is answered
        // here. About a known, connected node, it is forwarded on that node's socket, with this
        // MainUnit as sender. Otherwise the answer is NODE_UNKNOWN or NODE_NOT_CONNECTED. A
        // question about another system that passes the check gets NOT_SUPPORTED.
        if (code == 0 && request.m_SystemID == ownSystem) {
            if (request.m_NodeID == ownId) {
                code = getOwnNodeInfo(transport, request.m_SystemID, request.m_NodeID, response);
            } else {
                MUEntry* node = transport.getMU(request.m_NodeID);
                bool forwarded = false;
                if (node == nullptr) {
                    code = Result::NODE_UNKNOWN;
                } else if (!node->m_bConnected) {
                    code = Result::NODE_NOT_CONNECTED;
                } else {
                    // The original sender is saved before the route is rewritten, so that a failed
                    // forward can restore it and answer the service here.
                    const Binary16 sender = msg.getSenderID();
                    const std::uint8_t senderType = msg.getSenderType();
                    msg.setSender(EDDIEndpointType_MainUnit, ownId);
                    msg.setReceiver(EDDIEndpointType_MainUnit, node->m_MainUnitID);
                    // A failed forward answers with the transport's raw send result as the error
                    // code.
                    code = transport.send(&msg, node->m_Socket);
                    forwarded = code == 0;
                    if (!forwarded) {
                        // Answered here after all: back to the service along the original route.
                        msg.setReceiver(EDDIEndpointType_MainUnit, ownId);
                        msg.setSender(senderType, sender);
                    }
                }
                // getMU holds the entry it returns. The hold is released on every path after the
                // lookup, including before the early return of a forward.
                if (node) transport.releaseMU(node);
                // The node asked answers the service itself.
                if (forwarded) return 0;
            }
        } else if (code == 0) {
            // A MainUnit's connector does not hand questions over to other systems.
            code = Result::NOT_SUPPORTED;
        }
    }
    response.m_ErrorCode = code;
    ResponseMsg out;
    writeNodeInfoResponse(response, out);
    return answer(out, msg, transport) != 0 ? Result::NODEINFO_SEND_RESPONSE : 0;
}

// Refuses with NOT_THIS_NODE, filling nothing, unless both IDs name this node. App types, apps and
// services are read in that order, and the first failure skips the rest. The identity fields are
// filled whatever the code, and the code is also stored in the response.
std::int32_t NetworkInfo::getOwnNodeInfo(TCPConnectorMainUnit& transport, const Binary16& systemId,
                                         const Binary16& nodeId, NodeInfoResponse& response) {
    const Binary16 ownId = transport.getOwnMU() ? transport.getOwnMU()->m_MainUnitID.load() : Binary16::EMPTY;
    if (systemId != transport.getSystemID() || nodeId != ownId) return Result::NOT_THIS_NODE;
    std::int32_t code = getAppTypes(response);
    if (code == 0) code = getApps(response);
    if (code == 0) code = getServices(response);
    response.m_ErrorCode = code;
    response.m_MainUnitID = nodeId;
    response.m_SystemName = transport.getSystemName();
    response.m_MetadataVersion = m_FileMng.getMetadataVersion();
    response.m_SystemID = transport.getSystemID();
    return code;
}

// Frees whatever out held, then builds an object-class statement under the store lock.
// Select::checkType then fills out with the matching handles. The statement handle is freed
// whether or not the select failed, and positive select results become 0.
std::int32_t NetworkInfo::getClassObjs(std::uint16_t classId, std::vector<ObjHandle*>& out) {
    freeObjHandles(&m_ObjMng, out);
    ObjManager* store = &m_ObjMng;
    ObjHandle* statement = nullptr;
    std::int32_t rc;
    {
        KessTools::CriticalSection::Lock lock(m_ObjMng.getLock());
        rc = Statement::objectclass(m_ObjMng, classId, 1, statement, KessTools::KMTime::getCurrentTime(),
                                    Binary16::EMPTY);
    }
    if (rc < 0) return rc;
    rc = Select::checkType(statement, store, &m_SelectConf, out);
    freeObjHandle(&m_ObjMng, statement);
    return rc < 0 ? rc : 0;
}

std::int32_t NetworkInfo::getAppTypes(NodeInfoResponse& response) {
    response.m_AppTypes.clear();
    std::vector<ObjHandle*> handles;
    // The handles of class 45 are read as app type records. Every handle is freed afterwards, also
    // after a failure, and records read before a failure stay in the response.
    std::int32_t rc = getClassObjs(45, handles);
    if (rc == 0)
        rc = readAll(handles, response.m_AppTypes, [&](ObjHandle* h, AppTypeInfo& t) {
            // The store lock is taken per object, not across the loop, so the store is free
            // between reads.
            KessTools::CriticalSection::Lock lock(m_ObjMng.getLock());
            std::int32_t r = m_ObjMng.getObjPropID(h, t.AppTypeID);
            // The chain stops at the first negative result. The name is read as an array, and
            // getResString with index 0 gives its text.
            if (r >= 0) r = m_ObjMng.getAttribUnsave(h, AppTypeAttrib::APP_TYPE_COMPANY, t.AppTypeCompany, 0);
            KessTypes::KVAArray name;
            if (r >= 0) r = m_ObjMng.getAttrib(h, AppTypeAttrib::APP_TYPE_NAME, name, 0);
            if (r >= 0) r = name.getResString(0, t.AppTypeName);
            return r;
        });
    freeObjHandles(&m_ObjMng, handles);
    return rc;
}

std::int32_t NetworkInfo::getApps(NodeInfoResponse& response) {
    response.m_Apps.clear();
    std::vector<ObjHandle*> handles;
    std::int32_t rc = getClassObjs(31, handles);
    if (rc == 0)
        rc = readAll(handles, response.m_Apps, [&](ObjHandle* h, AppInfo& a) {
            KessTools::CriticalSection::Lock lock(m_ObjMng.getLock());
            // The same pattern for apps: type ID, locations, name, own ID and service IDs,
            // stopping at the first failure.
            std::int32_t r = m_ObjMng.getAttrib<DT::ID>(h, ApplicationAttrib::APP_TYPE_ID, &a.AppTypeID, 0);
            if (r >= 0) r = m_ObjMng.getAttrib(h, CommonAttrib::LOCATION, a.AppLocations, 0);
            if (r >= 0) r = m_ObjMng.getAttribUnsave(h, ApplicationAttrib::APP_NAME, a.AppName, 0);
            if (r >= 0) r = m_ObjMng.getObjPropID(h, a.AppID);
            if (r >= 0) r = m_ObjMng.getAttrib(h, ApplicationAttrib::SERVICE_IDS, a.Services, 0);
            return r;
        });
    freeObjHandles(&m_ObjMng, handles);
    return rc;
}

std::int32_t NetworkInfo::getServices(NodeInfoResponse& response) {
    response.m_Services.clear();
    std::vector<ObjHandle*> handles;
    // Services are read last, so a failure here leaves the app types and apps already in the
    // response.
    std::int32_t rc = getClassObjs(14, handles);
    if (rc == 0)
        rc = readAll(handles, response.m_Services, [&](ObjHandle* h, ServiceInfo& s) {
            KessTools::CriticalSection::Lock lock(m_ObjMng.getLock());
            std::int32_t r = m_ObjMng.getAttribUnsave(h, ServiceAttrib::SERVICE_VERSION, s.ServiceVersion, 0);
            if (r >= 0) r = m_ObjMng.getAttribUnsave(h, ServiceAttrib::SERVICE_NAME, s.ServiceName, 0);
            if (r >= 0) r = m_ObjMng.getAttrib<DT::ID>(h, ServiceAttrib::SERVICE_ID, &s.ServiceID, 0);
            return r;
        });
    freeObjHandles(&m_ObjMng, handles);
    return rc;
}

}  // namespace KessVaro
