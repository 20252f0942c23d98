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

    // dataPath: the owner's data folder (on a MainUnit the folder holding one folder per system).
    NetworkInfo(ObjManager& objMng, BinFileMng& fileMng, SelectConf& selectConf, const std::wstring& dataPath);
    NetworkInfo(const NetworkInfo&) = delete;
    NetworkInfo& operator=(const NetworkInfo&) = delete;

    // 0 when the folder holds a readable system, else Result::NO_SYSTEM_IN_PATH.
    static std::int32_t checkSystemPath(BinFileMng& fileMng, const std::string& path);
    // The record of the running system's own folder; Result::NO_LOCAL_SYSTEM when it holds no readable system.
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
