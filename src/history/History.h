#pragma once
// The history requests of one node: its own queries (prepared at once from local files, or sent to
// the source node, whose files arrive by file transfer and are prepared on the preparer's thread)
// and, on a history source, the file names that answer another node's query.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "KessVaro/Results.h"
#include "history/HistProvider.h"
#include "mainunit/MUFeatures.h"
#include "service/ServiceFeatures.h"

namespace KessVaro {

class EvtHandler;
class ObjHistMng;
class SelectConf;
class ObjManager;

class History : public ServiceHistory, public MUHistoryRequests {
public:
    // recorder: the node's history manager (a MainUnit's History only answers requests).
    History(ObjManager* store, ObjHistMng* recorder, EvtHandler* events, SelectConf* conf);
    ~History() override;
    History(const History&) = delete;
    History& operator=(const History&) = delete;

    void deinit() override;
    bool isHistoryLocal(ObjHandle* filter) override;
    std::int32_t prepareLocal(ObjHandle* filter, bool ownHistory, std::uint32_t& requestId,
                              std::uint64_t& count) override;
    std::int32_t sendHistRequest(RequestMsg& msg, ObjHandle* filter, ServiceEntry& ownEntry, MUEntry& localMU,
                                 DDI& transport) override;
    std::int32_t processHistResponse(ResponseMsg& msg) override;
    std::int32_t failRequest(std::uint32_t requestId, std::int32_t code) override;
    std::int32_t removeRequest(std::uint32_t requestId) override;
    std::int32_t getHistObjList(std::uint32_t requestId, HistObjList*& list) override;
    void releaseHistObjList(HistObjList*& list) override;
    bool findPendingRequest(std::uint32_t requestId) override;
    std::int32_t serveHistRequest(RequestMsg& request, ServiceEntry& ownEntry, MUEntry& localMU, DDI& transport,
                                  const std::function<std::uint32_t()>& nextRequestId) override;
    void dropPendingRequests() override;
    std::int32_t endPendingRequest(ResponseMsg& answer, ETransferAnswer kind, std::int32_t code,
                                   ServiceEntry& ownEntry, MUEntry& localMU, DDI& transport) override;

    // Source side: reads the request and names the files that answer it; the delivery of those
    // files holds the period folders (the recorder's busy counter is raised once on success).
    std::int32_t processHistRequest(RequestMsg& request, HistRequest& payload,
                                    std::vector<std::string>& files) override;

    HistPreparer& getPreparer() { return m_Preparer; }

private:
    std::int32_t addRequest(ObjHandle* filter, std::uint32_t& requestId, std::shared_ptr<HistProvider>& provider);
    std::int32_t addSentRequest(ObjHandle* filter, std::uint32_t requestId, std::uint32_t waitId);
    // The request's provider, held by the caller: it stays usable after the store lock (under which
    // it is looked up) is released, even when the request is taken away meanwhile.
    std::shared_ptr<HistProvider> find(std::uint32_t requestId);
    // Starts a State 3 answer that found the preparer busy, once it is free.
    void startQueued();

    ObjManager* m_pObjMng;
    ObjHistMng* m_pHist;
    EvtHandler* m_pEvents;
    HistPreparer m_Preparer;
    std::map<std::uint32_t, std::shared_ptr<HistProvider>> m_Own;
    std::vector<std::pair<std::uint32_t, KessTypes::Binary16>> m_Queued;  // (request, source node)
    std::uint32_t m_nCounter = 0;
    // Served requests whose delivery runs, by the request ID of their last transfer.
    struct PendingHistRequest {
        KessTypes::Binary16 requester;
        std::uint8_t requesterType = 0;
        std::uint32_t requestId = 0;
        std::uint32_t waitId = 0;
    };
    std::map<std::uint32_t, PendingHistRequest> m_Pending;
};

}  // namespace KessVaro
