#pragma once
// Collaborators a MainUnit frame drives but does not implement itself: log-on and sessions,
// synchronisation, transactions, the filter thread, the history manager and its request handler,
// the file-transfer agent and the status web site. The frame holds each behind one of these
// interfaces and gets it from the feature set given at construction; a feature without a creator
// is absent, and the frame skips its steps.

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "KessTypes/Binary16.h"
#include "KessTypes/KVAError.h"
#include "KessVaro/Results.h"
#include "ddi/messages/SyncPayloads.h"
#include "ddi/messages/TransactionRecords.h"
#include "node/HistoryRecorder.h"
#include "objstore/ObjManager.h"

namespace KessVaro {

class DDI;
class HistRequest;
class HistoryConf;
class MUAccessRights;
class MUEntry;
class MUFrame;
class ObjHandle;
class PublishMsg;
class RequestMsg;
class ResponseMsg;
class SelectConf;
class ServiceEntry;
class SyncPublishObj;
class TransPublishObj;

namespace FileTransfer {
class FileTransferConfig;
class FileReceivedEventArgs;
class FilePushFinishedEventArgs;
}  // namespace FileTransfer

// User log-on, log-off, sessions and user switches of the services; each answers the service itself.
class MUAuthentication {
public:
    virtual ~MUAuthentication() = default;
    virtual std::int32_t processLogOnRequest(RequestMsg& request, DDI& transport) = 0;
    virtual std::int32_t processLogOffRequest(RequestMsg& request, DDI& transport) = 0;
    virtual std::int32_t processSessionRequest(RequestMsg& request, DDI& transport) = 0;
    virtual std::int32_t processSwitchUserRequest(RequestMsg& request, DDI& transport) = 0;

    // ---- log-on completion (guest forward, instance manager)
    // Ends the work that runs on threads of its own; the frame calls it before its transport goes.
    virtual void stop() {}
    // The user check of a log-on that another party answers (the instance manager): 0, or the
    // refusal. service: the service that asks. Without a check of its own nobody passes.
    virtual std::int32_t checkLogOnUser(const std::wstring& /*username*/, const KessTypes::Binary16& /*digest*/,
                                        bool /*background*/, const KessTypes::Binary16& /*service*/) {
        return Result::UNKNOWN_USER;
    }
    // The user check of a question about another system (an interactive user's): 0, or the code the
    // answer carries.
    std::int32_t checkCredentials(const std::wstring& username, const KessTypes::Binary16& digest,
                                  const KessTypes::Binary16& service) {
        return checkLogOnUser(username, digest, false, service);
    }
    // The old password of a password change a service asks for: 0 when the digest is the user's,
    // else the refusal (Result::WRONG_PASSWORD). Without a check of its own nobody passes.
    virtual std::int32_t checkPasswordChange(const KessTypes::Binary16& /*userId*/,
                                             const KessTypes::Binary16& /*oldDigest*/,
                                             const KessTypes::Binary16& /*service*/) {
        return Result::WRONG_PASSWORD;
    }
    // A service (of this MainUnit or of another) is gone: whatever was kept for it goes too.
    virtual void serviceLost(const KessTypes::Binary16& /*service*/) {}
    // The rights of the sessions its log-ons leave, which the frame asks before it serves a
    // request; owned by the log-on handling. Null: nobody has rights.
    virtual MUAccessRights* getAccessRights() { return nullptr; }
};

// Object synchronisation with the local services and the remote MainUnits.
class MUSynchronisation {
public:
    virtual ~MUSynchronisation() = default;
    virtual std::int32_t processServiceSyncRequest(RequestMsg& request, DDI& transport, MUEntry& ownEntry) = 0;
    virtual std::int32_t processMUSyncRequest(RequestMsg& request, DDI& transport) = 0;
    virtual std::int32_t processSyncResponseMU(ResponseMsg& response, DDI& transport, MUFrame& frame) = 0;
    virtual std::int32_t processSyncPublishMU(SyncPublishObj& payload, PublishMsg& msg, MUFrame& frame) = 0;
    // 0 when the request went out.
    virtual std::int32_t sendSyncRequestToRemoteMU(std::uint32_t reqId, ESyncData syncData, MUEntry& ownEntry,
                                                   MUEntry& remoteEntry, DDI& transport) = 0;
    virtual std::int32_t rejectSyncRequest(DDI& transport, RequestMsg& request, std::int32_t code) = 0;
    virtual void stop() = 0;
    // 0 while none runs.
    virtual std::int32_t getState() = 0;
    virtual bool isSyncingWithMU(const MUEntry* entry) = 0;
    virtual bool isSyncingWithService(const ServiceEntry* entry) = 0;
    // The running synchronisation's peer (false and nothing set when none runs) and its
    // direction (ESyncDirection; 0 when none runs), for the status pages.
    virtual bool getPeerInfo(KessTypes::Binary16& id, std::uint32_t& address, std::uint16_t& port) const {
        (void)id, (void)address, (void)port;
        return false;
    }
    virtual std::int32_t getDirection() const { return 0; }
    // Whether the running synchronisation still waits for the answer to this request of the own
    // MainUnit to that MainUnit; an answer or a time-out of any earlier request is none of its business.
    virtual bool awaitsAnswer(std::uint32_t requestId, const KessTypes::Binary16& responder) {
        (void)requestId, (void)responder;
        return false;
    }
    // Ends the running synchronisation when it has made no progress for the request time-out of its
    // peer's link (a remote MainUnit's: the MainUnit link's, a service's: the local link's), with a
    // WARN naming the peer. True when it was ended.
    virtual bool endStalled(std::uint64_t now, std::uint64_t localLinkLimitMs, std::uint64_t mainUnitLinkLimitMs) {
        (void)now, (void)localLinkLimitMs, (void)mainUnitLinkLimitMs;
        return false;
    }
};

// Transactions of the services.
class MUTransaction {
public:
    virtual ~MUTransaction() = default;
    virtual std::int32_t processTransactionRequest(RequestMsg& request, DDI& transport) = 0;
    virtual std::int32_t processTransPublishMU(TransPublishObj& payload, DDI& transport, PublishMsg& msg,
                                               MUFrame& frame) = 0;
    // Counters and the records of the last transactions, copied under the collaborator's lock.
    virtual TransactionStatistics copyStatistics() const = 0;
    // Upkeep of the open transactions: those gone quiet for too long (at now, ms), and those of a
    // local service whose connection is lost.
    virtual void dropStale(std::uint64_t now) = 0;
    virtual void dropService(const KessTypes::Binary16& serviceId) = 0;
};

// Statistics of one filter execution, for the status page.
struct ExeFilterInfo {
    KessTypes::Binary16 FilterID;
    KessTypes::Binary16 OwnerID;
    std::uint64_t StartTime = 0;
    std::uint64_t SelectedTime = 0;
    std::uint64_t FinishedTime = 0;
    std::uint32_t ObjectsCount = 0;
    std::uint32_t DataSizeSent = 0;
};

// Runs the query-once and first results of filter objects on a thread of its own.
class MUFilterThread {
public:
    virtual ~MUFilterThread() = default;
    virtual std::int32_t init(ObjManager*& store, SelectConf* selectConf) = 0;
    virtual std::int32_t start() = 0;
    virtual void stop() = 0;
    // Takes over the filter handle's reference.
    virtual std::int32_t addJob(ObjHandle* filter, std::uint32_t options, DDI* transport, ServiceEntry* service,
                                MUEntry* mainUnit) = 0;
    virtual std::int32_t addJobWithPrevious(ObjHandle* filter, ObjHandle* previous, std::uint32_t options,
                                            DDI* transport, ServiceEntry* service, MUEntry* mainUnit) = 0;
    // ---- the status page: the recorded executions (oldest first), the queued jobs and the jobs
    // taken since construction, copied consistently with the thread's appending.
    virtual void copyStatistics(std::vector<ExeFilterInfo>& entries, std::size_t& pending, std::uint32_t& total) {
        entries.clear();
        pending = 0;
        total = 0;
    }
};

// Answers a service's history request with the files covering its time range.
class MUHistoryRequests {
public:
    virtual ~MUHistoryRequests() = default;
    virtual std::int32_t processHistRequest(RequestMsg& request, HistRequest& payload,
                                            std::vector<std::string>& files) = 0;
};

// Moves whole files between nodes.
class MUFileTransferAgent {
public:
    using FileReceivedHandler = std::function<void(const FileTransfer::FileReceivedEventArgs&)>;
    using PushFinishedHandler = std::function<void(const FileTransfer::FilePushFinishedEventArgs&)>;
    // The files the running system writes and reads back (its snapshot, its configuration, ...):
    // no peer may replace them.
    using LiveFiles = std::function<std::vector<std::string>()>;

    virtual ~MUFileTransferAgent() = default;
    virtual void addFileReceived(FileReceivedHandler handler) = 0;
    // Errors are reported in the holder; otherwise the handler runs when the push ends.
    virtual void pushFiles(KessTypes::KVAError::Holder& errors, ObjManager* store,
                           const FileTransfer::FileTransferConfig& config, PushFinishedHandler finished,
                           RequestMsg* request, const KessTypes::Binary16& destination) = 0;
    // The HTML fragment of the status page: statistics and sessions; false for any other output kind
    // and where there is nothing to show.
    virtual bool getInfo(std::ostream&, std::int32_t /*outputType*/, const std::string& /*query*/) { return false; }
    virtual void setLiveFiles(LiveFiles /*liveFiles*/) {}
};

// The frame's status web site.
class MUWebSite {
public:

    virtual ~MUWebSite() = default;
    // 0, Result::LISTEN_ADDRESS_UNUSABLE, or the error of binding the address; start then tries once more and
    // logs the failure on the site's thread.
    virtual std::int32_t init(MUFrame& frame, ObjManager* store, SelectConf* selectConf) = 0;
    virtual std::int32_t start() = 0;
    // Ends the site: returns once no request is being answered any more.
    virtual void stop() = 0;
    // "host:port" of the running site.
    virtual std::string getListen() = 0;
    // Once its start has settled: 0 while the site serves, else why it does not (the socket error
    // of its address, such as EADDRINUSE for a port another program holds).
    virtual std::int32_t waitServing() = 0;
};

// The history recorder of the frame's store and the handler of other nodes' history requests, made
// together: the handler reads the recorder's folders. Either part may be absent.
struct MUHistoryParts {
    std::unique_ptr<MUHistoryManager> manager;
    std::unique_ptr<MUHistoryRequests> requests;
};

// One creator per collaborator; an empty creator leaves the collaborator absent. Creators run
// during the frame's init (the web site at construction) and may read the frame's store, files,
// selection tree, transport and configuration.
struct MUFeatureSet {
    std::function<std::unique_ptr<MUAuthentication>(MUFrame&)> makeAuthentication;
    std::function<std::unique_ptr<MUSynchronisation>(MUFrame&)> makeSynchronisation;
    std::function<std::unique_ptr<MUTransaction>(MUFrame&)> makeTransaction;
    std::function<std::unique_ptr<MUFilterThread>(MUFrame&)> makeFilterThread;
    std::function<MUHistoryParts(MUFrame&)> makeHistory;
    std::function<std::unique_ptr<MUFileTransferAgent>(MUFrame&)> makeFileTransferAgent;
    std::function<std::unique_ptr<MUWebSite>(MUFrame&)> makeWebSite;
};

}  // namespace KessVaro
