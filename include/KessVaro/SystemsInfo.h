/*
 * Defines the payloads a service exchanges with its MainUnit to learn which systems exist, and
 * which nodes, services, application types and applications belong to a system. Each class fixes
 * its data type and version 1 in its constructor and moves its fields to or from a CustomMsg,
 * reporting success as bool. Requests carry only the question: the zone, or the credentials
 * together with the system or node asked about. Responses add an error code and the records found.
 * The two node responses define only read, and the free writer functions write them.
 */
#pragma once
// Questions a service asks its MainUnit about systems and nodes, and their answers. Lists carry
// a 16-bit count on the wire.

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "KessTypes/Binary16.h"
#include "KessVaro/CustomMsgDataClass.h"
#include "KessVaro/NodeInfo.h"
#include "KessVaro/SystemLocalhost.h"
#include "KessVaro/SystemNetwork.h"

namespace KessVaro {

// Picks which systems a SystemsInfoRequest asks for: those on this computer, those seen on the
// network, or both.
enum ESystemsInfoZone : std::uint32_t {
    ESystemsInfoZone_Localhost = 0,
    ESystemsInfoZone_Network = 1,
    ESystemsInfoZone_All = 2,
};

class SystemsInfoRequest : public CustomMsgDataClass {
public:
    SystemsInfoRequest() : CustomMsgDataClass(ECustomMsgDataType_SystemsInfoRequest, 1) {}
    // Explicit, so a bare zone value is not taken for a whole request.
    explicit SystemsInfoRequest(ESystemsInfoZone zone)
        : CustomMsgDataClass(ECustomMsgDataType_SystemsInfoRequest, 1), m_Zone(zone) {}
    SystemsInfoRequest(const SystemsInfoRequest&) = default;
    SystemsInfoRequest& operator=(const SystemsInfoRequest&) = default;
    ~SystemsInfoRequest();

    bool read(CustomMsg& msg);
    bool write(CustomMsg& msg) const;

    ESystemsInfoZone m_Zone = ESystemsInfoZone_Localhost;
};

class SystemsInfoResponse : public CustomMsgDataClass {
public:
    SystemsInfoResponse() : CustomMsgDataClass(ECustomMsgDataType_SystemsInfoResponse, 1) {}
    SystemsInfoResponse(const SystemsInfoResponse&) = default;
    SystemsInfoResponse& operator=(const SystemsInfoResponse&) = default;
    ~SystemsInfoResponse() { clear(); }

    // The narrowing cast keeps the count in the 16-bit width the wire uses. It loses nothing as
    // long as the list is filled only through the setters or read, which keep at most 65535
    // records.
    std::uint16_t getSystemsLocalhostCount() const { return static_cast<std::uint16_t>(m_Localhost.size()); }
    std::uint16_t getSystemsNetworkCount() const { return static_cast<std::uint16_t>(m_Network.size()); }
    // A copy; an index at or beyond the count gives a default record.
    SystemLocalhost getSystemLocalhost(std::uint16_t index) const;
    SystemNetwork getSystemNetwork(std::uint16_t index) const;
    // Assigns a full copy over the caller's vector, so whatever it held before is dropped.
    void getSystemsLocalhost(std::vector<SystemLocalhost>& systems) const { systems = m_Localhost; }
    void getSystemsNetwork(std::vector<SystemNetwork>& systems) const { systems = m_Network; }
    // Replace the list (at most 65535 records are kept) and set ErrorCode to 0.
    void setSystemsLocalhost(const std::vector<SystemLocalhost>& systems);
    void setSystemsNetwork(const std::vector<SystemNetwork>& systems);
    void clearSystemsLocalhost();
    void clearSystemsNetwork();
    void clear();

    // A list is replaced only once all its records were read.
    bool read(CustomMsg& msg);
    bool write(CustomMsg& msg) const;

    // Set to 0 by either setter.
    std::int32_t m_ErrorCode = 0;
    std::int32_t m_SystemsInfoZone = 0;  // not transmitted

private:
    // Private, so records come in only through the setters and read, which hold to the 65535
    // limit.
    std::vector<SystemLocalhost> m_Localhost;
    std::vector<SystemNetwork> m_Network;
};

class NodesRequest : public CustomMsgDataClass {
public:
    NodesRequest() : CustomMsgDataClass(ECustomMsgDataType_NodesRequest, 1) {}
    NodesRequest(const NodesRequest&) = default;
    NodesRequest& operator=(const NodesRequest&) = default;
    ~NodesRequest() = default;

    bool read(CustomMsg& msg);
    bool write(CustomMsg& msg) const;

    std::wstring m_Username;
    KessTypes::Binary16 m_Passwd;  // password digest
    KessTypes::Binary16 m_SystemID;
};

class NodesResponse : public CustomMsgDataClass {
public:
    NodesResponse() : CustomMsgDataClass(ECustomMsgDataType_NodesResponse, 1) {}
    NodesResponse(const NodesResponse&) = default;
    NodesResponse& operator=(const NodesResponse&) = default;
    ~NodesResponse() = default;

    // Received nodes are appended to those already held.
    bool read(CustomMsg& msg);

    std::int32_t m_ErrorCode = 0;
    KessTypes::Binary16 m_SystemID;
    // Because read appends, reusing one response for two replies of 3 nodes each leaves 6 nodes.
    // Clear the vector before reading again when only the latest reply is wanted.
    std::vector<NodeInfo> m_Nodes;
};

class NodeInfoRequest : public CustomMsgDataClass {
public:
    NodeInfoRequest() : CustomMsgDataClass(ECustomMsgDataType_NodeInfoRequest, 1) {}
    NodeInfoRequest(const NodeInfoRequest&) = default;
    NodeInfoRequest& operator=(const NodeInfoRequest&) = default;
    ~NodeInfoRequest() = default;

    bool read(CustomMsg& msg);
    bool write(CustomMsg& msg) const;

    std::wstring m_Username;
    KessTypes::Binary16 m_Passwd;  // password digest
    KessTypes::Binary16 m_SystemID;
    KessTypes::Binary16 m_NodeID;  // the MainUnit asked about
};

class NodeInfoResponse : public CustomMsgDataClass {
public:
    NodeInfoResponse() : CustomMsgDataClass(ECustomMsgDataType_NodeInfoResponse, 1) {}
    NodeInfoResponse(const NodeInfoResponse&) = default;
    NodeInfoResponse& operator=(const NodeInfoResponse&) = default;
    ~NodeInfoResponse() = default;

    // Received records are appended to those already held.
    bool read(CustomMsg& msg);

    std::int32_t m_ErrorCode = 0;
    KessTypes::Binary16 m_SystemID;
    std::wstring m_SystemName;
    std::uint64_t m_MetadataVersion = 0;
    KessTypes::Binary16 m_MainUnitID;
    // Like m_Nodes, these three lists grow with each read, and read does not clear them.
    std::vector<ServiceInfo> m_Services;
    std::vector<AppTypeInfo> m_AppTypes;
    std::vector<AppInfo> m_Apps;
};

// Payload head, then the body.
bool writeNodesResponse(const NodesResponse& response, CustomMsg& msg);
bool writeNodeInfoResponse(const NodeInfoResponse& response, CustomMsg& msg);

// Element writers.
bool writeSystemNetwork(const SystemNetwork& system, CustomMsg& msg);
bool writeSystemLocalhost(const SystemLocalhost& system, CustomMsg& msg);

std::ostream& printSystemsInfoResponse(std::ostream& os, const SystemsInfoResponse& response);
std::ostream& printSystemsInfoRequest(std::ostream& os, const SystemsInfoRequest& request);
std::ostream& printSystemLocalhost(std::ostream& os, const SystemLocalhost& system);
std::ostream& printSystemNetwork(std::ostream& os, const SystemNetwork& system);
// The password digest never shows: "Passwd: ***".
std::ostream& printNodesRequest(std::ostream& os, const NodesRequest& request);
std::ostream& printNodeInfoRequest(std::ostream& os, const NodeInfoRequest& request);
std::ostream& printNodesResponse(std::ostream& os, const NodesResponse& response);
std::ostream& printNodeInfoResponse(std::ostream& os, const NodeInfoResponse& response);

}  // namespace KessVaro
