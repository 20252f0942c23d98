#pragma once
// Runs object synchronisation for its owner: a MainUnit frame (with its services and the other
// MainUnits) or the instance manager (with services before they are given to a system). Sends and
// answers requests, starts each further phase when the peer's end record arrives, finishes, and
// moves the owner's state; the ObjSync thread sends the objects. (A service's side is ServiceSync.)

#include <atomic>
#include <cstdint>

#include "KessTools/Logger.h"
#include "KessVaro/Results.h"
#include "ddi/messages/SyncPayloads.h"
#include "mainunit/MUFeatures.h"
#include "mainunit/MUInstanceMngCore.h"
#include "node/ObjSync.h"

namespace KessVaro {

class Synchronisation : public MUSynchronisation, public MUInstanceMngSync {
public:
    // Where this class's log lines say they come from.
    static constexpr const char* kLoc = "Synchronisation";

    static constexpr std::uint64_t RETRY_DELAY_MS = 5000;

    Synchronisation(ObjManager* store, KessTools::Logger* logger, std::uint8_t mergeOption);
    ~Synchronisation() override;
    Synchronisation(const Synchronisation&) = delete;
    Synchronisation& operator=(const Synchronisation&) = delete;

    // ---- requesting
    std::int32_t sendSyncRequestToRemoteMU(SyncRequest& request, MUEntry& ownEntry, MUEntry& remote, DDI& endpoint);
    std::int32_t sendSyncRequestToRemoteMU(std::uint32_t reqId, ESyncData syncData, MUEntry& ownEntry,
                                           MUEntry& remoteEntry, DDI& transport) override;

    // ---- answering
    std::int32_t processServiceSyncRequest(RequestMsg& request, DDI& transport, MUEntry& ownEntry) override;
    std::int32_t processMUSyncRequest(RequestMsg& request, DDI& transport) override;
    std::int32_t rejectSyncRequest(DDI& transport, RequestMsg& request, std::int32_t code) override;
    std::int32_t sendSyncResponse(const SyncRequest& request, DDI& endpoint, RequestMsg& msg, std::int32_t code);

    // ---- answers
    std::int32_t processSyncResponseMU(ResponseMsg& response, DDI& transport, MUFrame& frame) override;

    // ---- records
    std::int32_t processSyncPublishMU(SyncPublishObj& record, PublishMsg& msg, MUFrame& frame) override;
    std::int32_t processSyncPublishInstanceMng(SyncPublishObj& record, PublishMsg& msg);
    std::int32_t processSyncPublishInstanceMng(PublishMsg& msg) override;

    // ---- control and status
    void stop() override;
    std::int32_t getState() override { return m_ObjSync.getState(); }
    bool isSyncingWithMU(const MUEntry* entry) override { return m_ObjSync.isPeerMU(entry); }
    bool isSyncingWithService(const ServiceEntry* entry) override { return m_ObjSync.isPeerService(entry); }
    bool getPeerInfo(KessTypes::Binary16& id, std::uint32_t& address, std::uint16_t& port) const override {
        return m_ObjSync.getPeerInfo(id, address, port);
    }
    std::int32_t getDirection() const override { return m_ObjSync.getDirection(); }
    bool awaitsAnswer(std::uint32_t requestId, const KessTypes::Binary16& responder) override;
    bool endStalled(std::uint64_t now, std::uint64_t localLinkLimitMs, std::uint64_t mainUnitLinkLimitMs) override;
    ObjSync& objSync() { return m_ObjSync; }

private:
    // An end record of the running synchronisation's peer: its next phase, or the end. Owners
    // without states pass null.
    std::int32_t onPeerEOF(std::uint32_t classifier, MUFrame* frame);

    ObjSync m_ObjSync;
    // The request this side sent for the running synchronisation, whose answer has not come yet;
    // NO_REQUEST when there is none.
    static constexpr std::uint64_t NO_REQUEST = ~std::uint64_t{0};
    std::atomic<std::uint64_t> m_nAwaitedRequest{NO_REQUEST};
};

}  // namespace KessVaro
