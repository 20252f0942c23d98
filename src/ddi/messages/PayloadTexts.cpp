// Log texts of the parameter, short-message, systems and nodes payloads.
#include <ostream>

#include "KessTypes/Convert.h"
#include "KessVaro/ParamRequest.h"
#include "KessVaro/ShortMessage.h"
#include "KessVaro/SystemsInfo.h"

namespace KessVaro {

using KessTypes::Convert;

namespace {

// Each pair prints as Key[i] and Value[i] after a leading comma and space, so it follows the field
// printed before it; an empty list adds nothing.
void printPairs(std::ostream& os, const ParamList& params) {
    for (std::size_t i = 0; i < params.size(); ++i)
        os << ", Key[" << i << "]: " << Convert::toAString(params[i].first) << ", Value[" << i
           << "]: " << Convert::toAString(params[i].second);
}

// A user's password digest is a secret: log lines only show that one was given.
void printCredentials(std::ostream& os, const std::wstring& user, const KessTypes::Binary16& system) {
    // Only the user name and system ID are passed in, so the digest cannot reach the line.
    os << "Username: " << Convert::toAString(user) << ", Passwd: ***, SystemID: " << Convert::toAString(system);
}

}  // namespace

std::ostream& printParamRequest(std::ostream& os, const ParamRequest& request) {
    // The access value prints as its number.
    os << "ParamAccess: " << request.m_ParamAccess;
    printPairs(os, request.m_Params);
    return os << ", ReceiverType: " << request.m_ReceiverType
              << ", ReceiverID: " << Convert::toAString(request.m_ReceiverID);
}

std::ostream& printParamResponse(std::ostream& os, const ParamResponse& response) {
    // printPairs supplies each pair's leading separator.
    os << "Parameter vector: ";
    printPairs(os, response.m_Params);
    return os << ", ErrorCode: " << response.m_ErrorCode;
}

std::ostream& printShortMessage(std::ostream& os, const ShortMessage& message) {
    return os << "Identifier: " << Convert::toAString(message.m_Identifier)
              << ", ShortMsg: " << Convert::toAString(message.m_ShortMsg) << ", ReceiverType: " << message.m_ReceiverType
              << ", ReceiverID: " << Convert::toAString(message.m_ReceiverID);
}

std::ostream& printSystemsInfoRequest(std::ostream& os, const SystemsInfoRequest& request) {
    // The cast makes the zone print as a number whatever its declared type.
    return os << "SystemsInfoZone: " << static_cast<std::uint32_t>(request.m_Zone);
}

std::ostream& printSystemLocalhost(std::ostream& os, const SystemLocalhost& system) {
    // EnterpriseMode prints as 1 or 0 rather than depending on the stream's boolalpha setting.
    return os << "SystemID: " << Convert::toAString(system.SystemID)
              << ", SystemName: " << Convert::toAString(system.SystemName) << ", Path: " << Convert::toAString(system.Path)
              << ", EnterpriseMode: " << (system.EnterpriseMode ? 1 : 0) << ", MetadataVersion: " << system.MetadataVersion;
}

std::ostream& printSystemNetwork(std::ostream& os, const SystemNetwork& system) {
    return os << "SystemID: " << Convert::toAString(system.SystemID)
              << ", SystemName: " << Convert::toAString(system.SystemName);
}

std::ostream& printNodesRequest(std::ostream& os, const NodesRequest& request) {
    // A nodes request logs only its credentials.
    printCredentials(os, request.m_Username, request.m_SystemID);
    return os;
}

std::ostream& printNodeInfoRequest(std::ostream& os, const NodeInfoRequest& request) {
    printCredentials(os, request.m_Username, request.m_SystemID);
    // The node ID follows the credentials.
    return os << ", NodeID: " << Convert::toAString(request.m_NodeID);
}

std::ostream& printNodesResponse(std::ostream& os, const NodesResponse& response) {
    os << "ErrorCode: " << response.m_ErrorCode << ", SystemID: " << Convert::toAString(response.m_SystemID)
       << ", Nodes: ";
    // Each node's fields carry the node's index, e.g. MainUnitID[0] and Hostname[0] for the first
    // node.
    for (std::size_t i = 0; i < response.m_Nodes.size(); ++i) {
        const NodeInfo& node = response.m_Nodes[i];
        os << ", MainUnitID[" << i << "]: " << Convert::toAString(node.MainUnitID) << ", Hostname[" << i
           << "]: " << Convert::toAString(node.Hostname) << ", MetadataVersion[" << i << "]: " << node.MetadataVersion
           << ", NodeType[" << i << "]: " << node.NodeType << ", Connectivity[" << i << "]: " << node.Connectivity;
    }
    return os;
}

std::ostream& printNodeInfoResponse(std::ostream& os, const NodeInfoResponse& response) {
    os << "ErrorCode: " << response.m_ErrorCode << ", SystemID: " << Convert::toAString(response.m_SystemID)
       << ", SystemName: " << Convert::toAString(response.m_SystemName)
       << ", MetadataVersion: " << response.m_MetadataVersion
       << ", MainUnitID: " << Convert::toAString(response.m_MainUnitID) << ", Services: ";
    for (std::size_t i = 0; i < response.m_Services.size(); ++i) {
        // Services, app types and apps are each numbered by their index in their own list, so each
        // list starts again at 0.
        const ServiceInfo& s = response.m_Services[i];
        os << "ServiceVersion[" << i << "]: " << Convert::toAString(s.ServiceVersion) << ", ServiceName[" << i
           << "]: " << Convert::toAString(s.ServiceName) << ", ServiceID[" << i << "]: " << Convert::toAString(s.ServiceID);
    }
    os << ", AppTypes: ";
    for (std::size_t i = 0; i < response.m_AppTypes.size(); ++i) {
        const AppTypeInfo& t = response.m_AppTypes[i];
        // AppTypeName goes to the stream as it is, without Convert::toAString.
        os << "AppTypeID[" << i << "]: " << Convert::toAString(t.AppTypeID) << ", AppTypeCompany[" << i
           << "]: " << Convert::toAString(t.AppTypeCompany) << ", AppTypeName[" << i << "]: " << t.AppTypeName;
    }
    os << ", Apps: ";
    for (std::size_t i = 0; i < response.m_Apps.size(); ++i) {
        const AppInfo& a = response.m_Apps[i];
        // AppLocations and Services are streamed directly rather than converted.
        os << "AppTypeID[" << i << "]: " << Convert::toAString(a.AppTypeID) << ", AppLocations[" << i
           << "]: " << a.AppLocations << ", AppName[" << i << "]: " << Convert::toAString(a.AppName) << ", AppID[" << i
           << "]: " << Convert::toAString(a.AppID) << ", Services[" << i << "]: " << a.Services;
    }
    return os;
}

}  // namespace KessVaro
