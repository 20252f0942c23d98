/*
 * Serializes the systems, nodes and node-info messages and the record lists inside them. Each
 * record type has a writeElement/readElement pair in field order. Two templates carry a list as a
 * 16-bit count followed by its records: writeList refuses lists over 65535 records, and appendList
 * adds decoded records to a vector. SystemsInfoResponse holds local and network system lists plus
 * an error code. Its setters cap a list at 65535 entries so it can be written, and each setter or
 * clear resets the error code to 0.
 */
#include "KessVaro/SystemsInfo.h"

#include <ostream>

#include "KessTypes/Convert.h"
#include "ddi/messages/MsgFields.h"

namespace KessVaro {

using KessTypes::Convert;

namespace {

// The largest count a 16-bit list header can hold, 65535. It is used to refuse oversized lists on
// write and to cap lists handed to the setters.
constexpr std::size_t MAX_RECORDS = 0xFFFF;

// 32-bit in memory, the low 16 bits on the wire, zero-extended when read.
bool readWord(std::int32_t& value, CustomMsg& msg) {
    // Zero extension means a wire word of 0xFFFF becomes 65535, not -1, even though the member is
    // signed.
    std::uint16_t word = 0;
    if (!readUInt16(word, msg)) return false;
    value = word;
    return true;
}

// The enterprise flag is one byte on the wire, and any non-zero byte maps to true. A failure
// leaves fields read before it changed.
bool readElement(CustomMsg& msg, SystemLocalhost& system) {
    std::uint8_t enterprise = 0;
    if (!readBinary16(system.SystemID, msg) || !readWString(system.SystemName, msg) || !readWString(system.Path, msg) ||
        !readUInt8(enterprise, msg) || !readUInt64(system.MetadataVersion, msg))
        return false;
    system.EnterpriseMode = enterprise != 0;
    return true;
}
bool readElement(CustomMsg& msg, SystemNetwork& system) {
    return readBinary16(system.SystemID, msg) && readWString(system.SystemName, msg);
}
bool writeElement(const NodeInfo& node, CustomMsg& msg) {
    return writeBinary16(node.MainUnitID, msg) && writeWString(node.Hostname, msg) &&
           writeUInt64(node.MetadataVersion, msg) && writeUInt16(static_cast<std::uint16_t>(node.NodeType), msg) &&
           writeUInt16(static_cast<std::uint16_t>(node.Connectivity), msg);
}
// NodeType passes through a signed temporary and is then cast to ENodeType, so any 16-bit value is
// accepted.
bool readElement(CustomMsg& msg, NodeInfo& node) {
    std::int32_t type = 0;
    if (!readBinary16(node.MainUnitID, msg) || !readWString(node.Hostname, msg) ||
        !readUInt64(node.MetadataVersion, msg) || !readWord(type, msg) || !readWord(node.Connectivity, msg))
        return false;
    node.NodeType = static_cast<ENodeType>(type);
    return true;
}
bool writeElement(const ServiceInfo& service, CustomMsg& msg) {
    return writeWString(service.ServiceVersion, msg) && writeWString(service.ServiceName, msg) &&
           writeBinary16(service.ServiceID, msg);
}
bool readElement(CustomMsg& msg, ServiceInfo& service) {
    return readWString(service.ServiceVersion, msg) && readWString(service.ServiceName, msg) &&
           readBinary16(service.ServiceID, msg);
}
// The type name uses the ResString helpers rather than the plain wide-string ones, and readElement
// must do the same.
bool writeElement(const AppTypeInfo& type, CustomMsg& msg) {
    return writeBinary16(type.AppTypeID, msg) && writeWString(type.AppTypeCompany, msg) &&
           writeResString(type.AppTypeName, msg);
}
bool readElement(CustomMsg& msg, AppTypeInfo& type) {
    return readBinary16(type.AppTypeID, msg) && readWString(type.AppTypeCompany, msg) &&
           readResString(type.AppTypeName, msg);
}
// Two KVA arrays sit in the record: locations after the type ID, and services at the end.
// readElement mirrors this order.
bool writeElement(const AppInfo& app, CustomMsg& msg) {
    return writeBinary16(app.AppTypeID, msg) && writeKVAArray(app.AppLocations, msg) && writeWString(app.AppName, msg) &&
           writeBinary16(app.AppID, msg) && writeKVAArray(app.Services, msg);
}
bool readElement(CustomMsg& msg, AppInfo& app) {
    return readBinary16(app.AppTypeID, msg) && readKVAArray(msg, app.AppLocations) && readWString(app.AppName, msg) &&
           readBinary16(app.AppID, msg) && readKVAArray(msg, app.Services);
}
// System records delegate to the public writers below, so single records and list entries share
// one layout.
bool writeElement(const SystemLocalhost& system, CustomMsg& msg) { return writeSystemLocalhost(system, msg); }
bool writeElement(const SystemNetwork& system, CustomMsg& msg) { return writeSystemNetwork(system, msg); }

// A list longer than its 16-bit count can say is refused rather than sent with a wrong count.
template <class T>
bool writeList(const std::vector<T>& list, CustomMsg& msg) {
    // For example, a list of 70000 records exceeds 65535, so no count is written and false is
    // returned instead of a count that would wrap to 4464.
    if (list.size() > MAX_RECORDS || !writeUInt16(static_cast<std::uint16_t>(list.size()), msg)) return false;
    for (const T& element : list)
        if (!writeElement(element, msg)) return false;
    return true;
}

// Appends decoded records after any already in the vector. On a failed record, those decoded
// earlier remain and the failing one is dropped.
template <class T>
bool appendList(CustomMsg& msg, std::vector<T>& list) {
    std::uint16_t count = 0;
    if (!readUInt16(count, msg)) return false;
    for (std::uint16_t i = 0; i < count; ++i) {
        T element;
        if (!readElement(msg, element)) return false;
        list.push_back(std::move(element));
    }
    return true;
}

template <class T>
void assignLimited(std::vector<T>& target, const std::vector<T>& source) {
    // Copies at most the first 65535 entries, so a list of 70000 keeps 65535 and writeList will
    // accept it.
    target.assign(source.begin(), source.begin() + static_cast<std::ptrdiff_t>(std::min(source.size(), MAX_RECORDS)));
}

}  // namespace

bool writeSystemNetwork(const SystemNetwork& system, CustomMsg& msg) {
    return writeBinary16(system.SystemID, msg) && writeWString(system.SystemName, msg);
}

bool writeSystemLocalhost(const SystemLocalhost& system, CustomMsg& msg) {
    return writeBinary16(system.SystemID, msg) && writeWString(system.SystemName, msg) &&
           writeWString(system.Path, msg) && writeUInt8(system.EnterpriseMode ? 1 : 0, msg) &&
           writeUInt64(system.MetadataVersion, msg);
}

SystemsInfoRequest::~SystemsInfoRequest() = default;

// Any 16-bit zone value is cast to ESystemsInfoZone without a range check.
bool SystemsInfoRequest::read(CustomMsg& msg) {
    CustomMsgDataClass::read(msg);
    std::uint16_t zone = 0;
    if (!readUInt16(zone, msg)) return false;
    m_Zone = static_cast<ESystemsInfoZone>(zone);
    return true;
}

bool SystemsInfoRequest::write(CustomMsg& msg) const {
    return CustomMsgDataClass::write(msg) && writeUInt16(static_cast<std::uint16_t>(m_Zone), msg);
}

// An out-of-range index returns a default-constructed record rather than failing.
SystemLocalhost SystemsInfoResponse::getSystemLocalhost(std::uint16_t index) const {
    return index < m_Localhost.size() ? m_Localhost[index] : SystemLocalhost();
}

SystemNetwork SystemsInfoResponse::getSystemNetwork(std::uint16_t index) const {
    return index < m_Network.size() ? m_Network[index] : SystemNetwork();
}

// Capping here keeps m_Localhost within what writeList accepts.
void SystemsInfoResponse::setSystemsLocalhost(const std::vector<SystemLocalhost>& systems) {
    assignLimited(m_Localhost, systems);
    m_ErrorCode = 0;
}

void SystemsInfoResponse::setSystemsNetwork(const std::vector<SystemNetwork>& systems) {
    assignLimited(m_Network, systems);
    m_ErrorCode = 0;
}

void SystemsInfoResponse::clearSystemsLocalhost() {
    m_Localhost.clear();
    m_ErrorCode = 0;
}

void SystemsInfoResponse::clearSystemsNetwork() {
    m_Network.clear();
    m_ErrorCode = 0;
}

void SystemsInfoResponse::clear() {
    m_Localhost.clear();
    m_Network.clear();
    m_ErrorCode = 0;
}

// Each list is decoded into a temporary and moved in only once it is fully read, so a failed list
// leaves its member as it was. The error code, though, is already updated by then.
bool SystemsInfoResponse::read(CustomMsg& msg) {
    CustomMsgDataClass::read(msg);
    if (!readInt32(m_ErrorCode, msg)) return false;
    std::vector<SystemLocalhost> local;
    if (!appendList(msg, local)) return false;
    m_Localhost = std::move(local);
    std::vector<SystemNetwork> network;
    if (!appendList(msg, network)) return false;
    m_Network = std::move(network);
    return true;
}

// Order is error code, local systems list, network systems list; either list over 65535 records
// makes the write fail.
bool SystemsInfoResponse::write(CustomMsg& msg) const {
    return CustomMsgDataClass::write(msg) && writeInt32(m_ErrorCode, msg) && writeList(m_Localhost, msg) &&
           writeList(m_Network, msg);
}

// Order is user name, password digest, then SystemID; write emits the same order.
bool NodesRequest::read(CustomMsg& msg) {
    CustomMsgDataClass::read(msg);
    return readWString(m_Username, msg) && readBinary16(m_Passwd, msg) && readBinary16(m_SystemID, msg);
}

bool NodesRequest::write(CustomMsg& msg) const {
    return CustomMsgDataClass::write(msg) && writeWString(m_Username, msg) && writeBinary16(m_Passwd, msg) &&
           writeBinary16(m_SystemID, msg);
}

// appendList adds to m_Nodes without clearing it, so reading into a reused object keeps old nodes
// ahead of the new ones.
bool NodesResponse::read(CustomMsg& msg) {
    CustomMsgDataClass::read(msg);
    return readInt32(m_ErrorCode, msg) && readBinary16(m_SystemID, msg) && appendList(msg, m_Nodes);
}

// The base header is written through a qualified call on the response, followed by the fields
// NodesResponse::read expects.
bool writeNodesResponse(const NodesResponse& response, CustomMsg& msg) {
    return response.CustomMsgDataClass::write(msg) && writeInt32(response.m_ErrorCode, msg) &&
           writeBinary16(response.m_SystemID, msg) && writeList(response.m_Nodes, msg);
}

bool NodeInfoRequest::read(CustomMsg& msg) {
    CustomMsgDataClass::read(msg);
    return readWString(m_Username, msg) && readBinary16(m_Passwd, msg) && readBinary16(m_SystemID, msg) &&
           readBinary16(m_NodeID, msg);
}

bool NodeInfoRequest::write(CustomMsg& msg) const {
    return CustomMsgDataClass::write(msg) && writeWString(m_Username, msg) && writeBinary16(m_Passwd, msg) &&
           writeBinary16(m_SystemID, msg) && writeBinary16(m_NodeID, msg);
}

// Three lists follow the fixed fields, in the order services, app types, apps. Each is a 16-bit
// count followed by records, appended to the current members.
bool NodeInfoResponse::read(CustomMsg& msg) {
    CustomMsgDataClass::read(msg);
    return readInt32(m_ErrorCode, msg) && readBinary16(m_SystemID, msg) && readWString(m_SystemName, msg) &&
           readUInt64(m_MetadataVersion, msg) && readBinary16(m_MainUnitID, msg) && appendList(msg, m_Services) &&
           appendList(msg, m_AppTypes) && appendList(msg, m_Apps);
}

// Must emit fields in NodeInfoResponse::read's order, and any list over 65535 records fails the
// whole write.
bool writeNodeInfoResponse(const NodeInfoResponse& response, CustomMsg& msg) {
    return response.CustomMsgDataClass::write(msg) && writeInt32(response.m_ErrorCode, msg) &&
           writeBinary16(response.m_SystemID, msg) && writeWString(response.m_SystemName, msg) &&
           writeUInt64(response.m_MetadataVersion, msg) && writeBinary16(response.m_MainUnitID, msg) &&
           writeList(response.m_Services, msg) && writeList(response.m_AppTypes, msg) && writeList(response.m_Apps, msg);
}

// Prints the two counts, then each local system and each network system with its index; network
// entries are labelled SystemInfo.
std::ostream& printSystemsInfoResponse(std::ostream& os, const SystemsInfoResponse& response) {
    os << "ErrorCode: " << response.m_ErrorCode << ", SystemsInfoZone: " << response.m_SystemsInfoZone
       << ", SystemsLocalhost: " << response.getSystemsLocalhostCount()
       << ", SystemsNetwork: " << response.getSystemsNetworkCount();
    for (std::uint16_t i = 0; i < response.getSystemsLocalhostCount(); ++i)
        printSystemLocalhost(os << ", SystemLocalhost[" << i << "]: ", response.getSystemLocalhost(i));
    for (std::uint16_t i = 0; i < response.getSystemsNetworkCount(); ++i)
        printSystemNetwork(os << ", SystemInfo[" << i << "]: ", response.getSystemNetwork(i));
    return os;
}

}  // namespace KessVaro
