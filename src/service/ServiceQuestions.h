#pragma once
// What a service asks of the network and what is asked of it: questions about systems and nodes,
// parameters, short messages, history queries and their transfers, file transfers.

#include <cstdint>
#include <functional>

#include "KessVaro/ServiceTypes.h"

namespace KessVaro {

class Evt;
class HistObjList;
class NodeInfoRequest;
class NodesRequest;
class ParamRequest;
class PublishMsg;
class RequestMsg;
class ResponseMsg;
struct ServiceSetup;
struct ServiceStore;
struct ServiceLink;
class ServiceParts;
class SystemsInfoRequest;
namespace FileTransfer {
class FileTransferConfig;
}

class ServiceQuestions {
public:
    ServiceQuestions(ServiceSetup& setup, ServiceStore& store, ServiceLink& link, ServiceParts& parts)
        : m_setup(setup), m_store(store), m_link(link), m_parts(parts) {}
    ServiceQuestions(const ServiceQuestions&) = delete;
    ServiceQuestions& operator=(const ServiceQuestions&) = delete;

    // ---- the interface's questions; the answers come as events
    std::int32_t getSystemsInfo(const SystemsInfoRequest& request, unsigned int& requestId);
    std::int32_t getNodes(const NodesRequest& request, unsigned int& requestId);
    std::int32_t getNodeInfo(const NodeInfoRequest& request, unsigned int& requestId);
    std::int32_t paramRequest(const ParamRequest& request, unsigned int& requestId);
    std::int32_t transferFiles(const FileTransfer::FileTransferConfig& config, unsigned int& requestId);
    // History queries: prepared at once from the files of this node, else sent to the source node.
    std::int32_t request(unsigned int& requestId, const ServiceHandle& histFilter);
    std::int32_t cancelRequest(unsigned int& requestId);
    std::int32_t getHistObjList(const unsigned int& requestId, HistObjList*& list);
    std::int32_t releaseHistObjList(HistObjList*& list);

    // Request and wait IDs, then send under the store lock; a failure is recorded and empties requestId.
    std::int32_t sendNetworkQuestion(unsigned int& requestId, bool withWait,
                                     const std::function<std::int32_t(RequestMsg&)>& send);

    // ---- rows of the incoming messages; each returns its row's result, which the dispatch logs
    std::int32_t processNetworkResponse(ResponseMsg* msg);
    std::int32_t processParamRequest(RequestMsg* msg);
    std::int32_t processParamResponse(ResponseMsg* msg);
    std::int32_t processShortMessage(PublishMsg* msg);
    std::int32_t processHistoryResponse(ResponseMsg* msg);
    std::int32_t processHistoryRequest(RequestMsg* msg);
    std::int32_t forwardHistoryTransfer(ResponseMsg* msg, bool end);
    std::int32_t failHistoryTransfer(ResponseMsg* msg, std::int32_t code);
    // Delivery of the kinds the answers and short messages raise (and the system change's event).
    void processFeatureEvent(Evt* evt, bool& commonEnd);

private:
    // Refusals of a question before it is sent: 0 to send, 1 to do nothing, else the recorded code.
    std::int32_t checkNetworkQuestion(const char* operation, bool connectedOnly,
                                      const std::function<std::int32_t()>& extraCheck);

    ServiceSetup& m_setup;
    ServiceStore& m_store;
    ServiceLink& m_link;
    ServiceParts& m_parts;
};

}  // namespace KessVaro
