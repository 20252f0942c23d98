#pragma once
// The MainUnit's half of the transactions of its services: it accepts a commit, collects the objects
// the service then publishes, and on the closing publish applies all of them to the store and its
// files or, on any failure, none (safety copies of "public.osd" and of the history period folders
// are taken first and put back on failure). Every object is published to the services and
// MainUnits whose filters select it before or after the change.

#include <cstdint>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "KessTools/Mutex.h"
#include "platform/tools/ThreadSafety.h"
#include "KessTypes/Binary16.h"
#include "KessVaro/Results.h"
#include "ddi/messages/TransactionRecords.h"
#include "mainunit/MUFeatures.h"

namespace KessVaro {

class TransactionRequest;
class TransactionResponse;

// One open transaction: the latest commit request's stamp and the objects collected so far.
// Owns one reference on every handle of its two lists.
class TransactionEntry {
public:
    TransactionEntry(ObjManager* store, std::uint64_t commitTime, const KessTypes::Binary16& originId,
                     std::uint8_t overwrite, std::uint64_t transId);
    ~TransactionEntry();
    TransactionEntry(const TransactionEntry&) = delete;
    TransactionEntry& operator=(const TransactionEntry&) = delete;

    // A further request for the same transaction: takes its stamp and keeps the objects collected.
    void refresh(const TransactionEntry& fresh);
    // Take over the caller's reference.
    void addNewObj(ObjHandle* handle) { m_NewObjs.push_back(handle); }
    void addChangedObj(ObjHandle* handle) { m_ChangedObjs.push_back(handle); }

    std::uint64_t m_CommitTime = 253402300799999ULL;
    KessTypes::Binary16 m_OriginID;
    std::uint8_t m_Overwrite = 0;
    TransactionRecord m_Record;
    std::vector<ObjHandle*> m_NewObjs;
    std::vector<ObjHandle*> m_ChangedObjs;
    std::uint32_t m_RequestID = 0;
    std::uint32_t m_WaitID = 0;
    // When a message of this transaction last came (ms): a request or an object.
    std::uint64_t m_nLastHeard = 0;

private:
    ObjManager* m_pStore;
};

class TransactionMU : public MUTransaction {
public:
    // Where this class's log lines say they come from.
    static constexpr const char* kLoc = "Transaction";

    // Open transactions in all and of one service: a service opens one per commit that it sends,
    // so these bound what services can make the MainUnit hold. A first request beyond them is
    // refused as one for a transaction the MainUnit cannot hold open (Result::UNKNOWN_TRANSACTION).
    static constexpr std::size_t MAX_OPEN = 256;
    static constexpr std::size_t MAX_OPEN_PER_SERVICE = 16;

    explicit TransactionMU(MUFrame& frame);
    ~TransactionMU() override;

    std::int32_t processTransactionRequest(RequestMsg& request, DDI& transport) override;
    std::int32_t processTransPublishMU(TransPublishObj& payload, DDI& transport, PublishMsg& msg,
                                       MUFrame& frame) override;
    TransactionStatistics copyStatistics() const override;
    // Closes the open transactions that nothing was heard of for the local link's request time-out:
    // their service's commit request has timed out by then, or the service dropped the transaction
    // (closed while its commit was under way) and will send nothing more for it.
    void dropStale(std::uint64_t now) override;
    // The service's connection is gone, and with it every transaction it had open.
    void dropService(const KessTypes::Binary16& serviceId) override;

    // Applies the collected objects under the store lock; on failure puts the previous state back.
    // failing receives a reference to the object the execution failed at, if there is one.
    std::int32_t exeTransaction(TransactionEntry& entry, TransPublishObj& closing, ObjHandle*& failing,
                                MUFrame& frame);

private:
    // Open transactions are told apart by the committing service as well: TransIDs of different
    // services may coincide.
    using Key = std::pair<KessTypes::Binary16, std::uint64_t>;

    // The local service on whose connection the message came, with a reference; null when the
    // message's sender is not that service.
    ServiceEntry* boundService(const DDIMsg& msg, const KessTypes::Binary16& serviceId);
    std::int32_t collectObject(TransactionEntry& entry, TransPublishObj& payload, PublishMsg& msg,
                               ObjHandle*& prepared);
    std::int32_t checkRights(PublishMsg& msg, ObjHandle* object, bool isNew);
    // ---- the steps of an execution (store lock held)
    struct Execution;
    // The copies of the history and the snapshot a fall-back goes back to.
    std::int32_t copyFiles(MUFrame& frame);
    // Each changed object (its copy kept first) and each new one, into the store and the snapshot.
    std::int32_t applyObjects(TransactionEntry& entry, Execution& run, MUFrame& frame);
    // On the disk, and the copies gone: committed.
    std::int32_t commitFiles(MUFrame& frame);
    void fallBack(Execution& run, MUFrame& frame);
    void publish(TransactionEntry& entry, TransPublishObj& closing,
                 const std::vector<std::pair<ObjHandle*, ObjHandle*>>& saved, MUFrame& frame);
    std::int32_t answerRequest(const RequestMsg& request, const TransactionRequest& payload, std::int32_t code,
                               DDI& transport);
    std::int32_t sendTransactionResponse(const TransactionResponse& response, const PublishMsg& publish,
                                         DDI& transport);
    void removeEntry(std::map<Key, TransactionEntry>::iterator it) REQUIRES(m_TableLock);
    // dropStale with the table lock held.
    void dropStaleEntries(std::uint64_t now) REQUIRES(m_TableLock);
    // 0 when the service may open one more transaction, else the refusal's code (logged).
    std::int32_t admit(const KessTypes::Binary16& requester, std::uint64_t transId) REQUIRES(m_TableLock);

    MUFrame& m_Frame;
    KessTools::Mutex m_TableLock;  // taken before the store lock
    std::map<Key, TransactionEntry> m_Table GUARDED_BY(m_TableLock);
    mutable KessTools::Mutex m_StatsLock;  // innermost: taken for the counters alone
    TransactionStatistics m_Statistics GUARDED_BY(m_StatsLock);
};

}  // namespace KessVaro
