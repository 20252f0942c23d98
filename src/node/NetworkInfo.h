#pragma once
// Information about the systems of this computer and of the network, and about the nodes (MainUnits)
// of a system, for the MainUnit and the service framework. Each MainUnit frame and each service
// framework owns one: the MainUnit answers the questions, the service asks them and reads the answers.

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "KessTypes/Binary16.h"

namespace KessVaro {

class BinFileMng;
class DDI;
class MUEntry;
class NodeInfoRequest;
class NodeInfoResponse;
class NodesRequest;
class NodesResponse;
class ObjHandle;
class ObjManager;
class RequestMsg;
class ResponseMsg;
class SelectConf;
class SystemLocalhost;
class SystemsInfoRequest;
class SystemsInfoResponse;
class TCPConnectorMainUnit;

class NetworkInfo {
public:
    static constexpr std::int32_t ERR_SYSTEMS_MU_NOT_CONNECTED = static_cast<std::int32_t>(0xFFF02BF9);
    static constexpr std::int32_t ERR_SYSTEMS_WRITE = static_cast<std::int32_t>(0xFFF02BFA);
    static constexpr std::int32_t ERR_SYSTEMS_READ_REQUEST = static_cast<std::int32_t>(0xFFF02BFB);
    static constexpr std::int32_t ERR_SYSTEMS_READ_RESPONSE = static_cast<std::int32_t>(0xFFF02BFD);
    static constexpr std::int32_t ERR_SYSTEMS_SEND = static_cast<std::int32_t>(0xFFF02BFE);
    static constexpr std::int32_t ERR_SYSTEMS_SEND_RESPONSE = static_cast<std::int32_t>(0xFFF02BFF);
    static constexpr std::int32_t ERR_NODES_MU_NOT_CONNECTED = static_cast<std::int32_t>(0xFFF02C03);
    static constexpr std::int32_t ERR_NODES_WRITE = static_cast<std::int32_t>(0xFFF02C05);
    static constexpr std::int32_t ERR_NODES_SEND = static_cast<std::int32_t>(0xFFF02C06);
    static constexpr std::int32_t ERR_NODES_READ_REQUEST = static_cast<std::int32_t>(0xFFF02C07);
    static constexpr std::int32_t ERR_NODES_SEND_RESPONSE = static_cast<std::int32_t>(0xFFF02C09);
    static constexpr std::int32_t ERR_NODES_READ_RESPONSE = static_cast<std::int32_t>(0xFFF02C0A);
    static constexpr std::int32_t ERR_NODEINFO_MU_NOT_CONNECTED = static_cast<std::int32_t>(0xFFF02C0B);
    static constexpr std::int32_t ERR_NODE_NOT_CONNECTED = static_cast<std::int32_t>(0xFFF02C0B);
    static constexpr std::int32_t ERR_NODEINFO_WRITE = static_cast<std::int32_t>(0xFFF02C0C);
    static constexpr std::int32_t ERR_NODEINFO_SEND = static_cast<std::int32_t>(0xFFF02C0D);
    static constexpr std::int32_t ERR_NODEINFO_READ_REQUEST = static_cast<std::int32_t>(0xFFF02C0E);
    static constexpr std::int32_t ERR_NODE_UNKNOWN = static_cast<std::int32_t>(0xFFF02C0F);
    static constexpr std::int32_t ERR_NOT_THIS_NODE = static_cast<std::int32_t>(0xFFF02C10);
    static constexpr std::int32_t ERR_NODEINFO_SEND_RESPONSE = static_cast<std::int32_t>(0xFFF02C12);
    static constexpr std::int32_t ERR_NODEINFO_READ_RESPONSE = static_cast<std::int32_t>(0xFFF02C13);

    // dataPath: the owner's data folder (on a MainUnit the folder holding one folder per system).
    NetworkInfo(ObjManager& objMng, BinFileMng& fileMng, SelectConf& selectConf, const std::wstring& dataPath);
    NetworkInfo(const NetworkInfo&) = delete;
    NetworkInfo& operator=(const NetworkInfo&) = delete;

    // 0 when the folder holds a readable system, else 0xFFF06FCC.
    static std::int32_t checkSystemPath(BinFileMng& fileMng, const std::string& path);
    // The record of the running system's own folder; 0xFFF06FCB when it holds no readable system.
    std::int32_t getLocalSystemInfo(SystemLocalhost& system);

    const std::wstring& getDataPath() const { return m_DataPath; }
    // The user check of a question about another system (user, digest, the service that asks): 0,
    // or the code the answer carries.
    using CredentialCheck = std::function<std::int32_t(const std::wstring&, const KessTypes::Binary16&,
                                                       const KessTypes::Binary16&)>;
    // Without it every such question is refused as from an unknown user.
    void setCredentialCheck(CredentialCheck check) { m_CheckCredentials = std::move(check); }

    // ---- service side: to the local MainUnit (its entry in the service's transport); the caller has
    // stored RequestID and WaitID in the message.
    static std::int32_t sendSystemsInfoRequest(const SystemsInfoRequest& request, RequestMsg& msg, DDI* transport,
                                               MUEntry* localMU, const KessTypes::Binary16& ownServiceId);
    static std::int32_t sendNodesRequest(const NodesRequest& request, RequestMsg& msg, DDI* transport,
                                         MUEntry* localMU, const KessTypes::Binary16& ownServiceId);
    static std::int32_t sendNodeInfoRequest(const NodeInfoRequest& request, RequestMsg& msg, DDI* transport,
                                            MUEntry* localMU, const KessTypes::Binary16& ownServiceId);
    static std::int32_t receiveSystemsInfoResponse(ResponseMsg& msg, SystemsInfoResponse& response);
    static std::int32_t receiveNodesResponse(ResponseMsg& msg, NodesResponse& response);
    static std::int32_t receiveNodeInfoResponse(ResponseMsg& msg, NodeInfoResponse& response);

    // ---- MainUnit side: each answers along the request's route; the result is the sending's.
    std::int32_t processSystemsInfoRequest(RequestMsg& msg, TCPConnectorMainUnit& transport);
    std::int32_t processNodesRequest(RequestMsg& msg, TCPConnectorMainUnit& transport);
    std::int32_t processNodeInfoRequest(RequestMsg& msg, TCPConnectorMainUnit& transport);
    std::int32_t getLocalSystems(const std::wstring& folder, SystemsInfoResponse& response);
    static std::int32_t getNetworkSystems(DDI& transport, SystemsInfoResponse& response);
    std::int32_t getOwnNodeInfo(TCPConnectorMainUnit& transport, const KessTypes::Binary16& systemId,
                                const KessTypes::Binary16& nodeId, NodeInfoResponse& response);

private:
    std::int32_t getAppTypes(NodeInfoResponse& response);
    std::int32_t getApps(NodeInfoResponse& response);
    std::int32_t getServices(NodeInfoResponse& response);
    // Handles of the objects of one object class.
    std::int32_t getClassObjs(std::uint16_t classId, std::vector<ObjHandle*>& out);
    // requester: the service that asks, whose wrong passwords count against it.
    std::int32_t checkForeignCredentials(const std::wstring& user, const KessTypes::Binary16& digest,
                                         const KessTypes::Binary16& requester);

    ObjManager& m_ObjMng;
    BinFileMng& m_FileMng;
    SelectConf& m_SelectConf;
    std::wstring m_DataPath;
    CredentialCheck m_CheckCredentials;
};

}  // namespace KessVaro
