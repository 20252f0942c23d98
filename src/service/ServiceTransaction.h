#pragma once
// A service's transactions: the private working copy in which the application prepares its changes,
// and the service's half of the commit protocol with the MainUnit. Transactions are named by a
// number handed out here (the transaction handle, sent as TransID); answers and publications are
// resolved through the table, so a number that names no transaction is never followed.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "KessTypes/Binary16.h"

namespace KessVaro {

class DDI;
class MUEntry;
class ObjHandle;
class ObjManager;
class PublishMsg;
class ResponseMsg;
class SelectConf;
class ServiceEntry;
class TransactionRequest;
class TransactionResponse;
class TransPublishObj;

class ServiceTransaction {
public:
    enum EState : std::int32_t {
        EState_Constructed = 0,
        EState_Starting = 1,
        EState_Ready = 2,
        EState_Requested = 3,
        EState_Sending = 4,
        EState_Sent = 5,
        EState_Finished = 6,
    };

    explicit ServiceTransaction(std::uint32_t transId);
    ~ServiceTransaction();
    ServiceTransaction(const ServiceTransaction&) = delete;
    ServiceTransaction& operator=(const ServiceTransaction&) = delete;

    // Filter form: a copy of the filter object selects the store's objects of the transaction.
    std::int32_t init(ObjManager* store, ObjHandle* filter, SelectConf* conf);
    // List form: the working copy holds copies of the listed objects (none for a null list).
    std::int32_t init(ObjManager* store, const std::vector<ObjHandle*>* list);
    // Filter form: copies every object the filter selects into the working copy.
    std::int32_t clone();
    // Sorts the working copy into new and changed objects; every handle carries one reference.
    std::int32_t collectChanges(std::uint64_t changeTime, const KessTypes::Binary16& origin,
                                std::vector<ObjHandle*>& newObjs, std::vector<ObjHandle*>& changedObjs);

    std::uint32_t getTransID() const { return m_nTransID; }
    ObjManager* getWorkingCopy() const { return m_pWorkingCopy.get(); }

    std::uint64_t m_CreationTime;
    std::uint64_t m_CommitTime = 0;
    KessTypes::Binary16 m_OriginID;
    bool m_bHeld = true;
    std::int32_t m_nState = EState_Constructed;
    std::uint32_t m_RequestID = 0;
    std::uint32_t m_WaitID = 0;

private:
    std::uint32_t m_nTransID;
    ObjManager* m_pFilterStore = nullptr;  // the store the filter copy lives in; its address is kept by the selection
    ObjManager* m_pStore = nullptr;        // bound in the filter form only
    ObjHandle* m_pFilter = nullptr;
    SelectConf* m_pSelectConf = nullptr;
    std::unique_ptr<ObjManager> m_pWorkingCopy;
};

// The table of a framework's transactions and the service's side of the protocol. The table is
// guarded by the service store's lock.
class Transaction {
public:
    // Where this class's log lines say they come from.
    static constexpr const char* kLoc = "Transaction";

    // What the protocol needs of the framework's connection.
    struct Link {
        DDI* connector = nullptr;
        ServiceEntry* own = nullptr;
        MUEntry* mainUnit = nullptr;
    };

    explicit Transaction(ObjManager* store);
    ~Transaction();

    // ---- the table; the caller holds the store lock
    // A new transaction in state 1; its number is the handle.
    ServiceTransaction& create();
    ServiceTransaction* find(std::uint64_t transId);
    void destroy(std::uint64_t transId);
    // What closing the application's handle does: destroys it, or leaves it to the running commit.
    void close(std::uint64_t transId);

    // ---- protocol
    std::int32_t sendTransactionRequest(TransactionRequest& request, ServiceTransaction& record, const Link& link);
    // Reads a MainUnit answer and moves the transaction on; out receives nothing here (kept for the caller).
    std::int32_t processTransactionResponse(ResponseMsg& msg, TransactionResponse& response, ObjHandle*& out,
                                            const Link& link);
    // Sends the working copy's objects and the closing message after an acceptance.
    std::int32_t sendTransactionData(TransactionResponse& response, const Link& link);
    // A transaction publication from the MainUnit. finished receives the numbers of an OnTransaction
    // event (RequestID, WaitID) when it closes one of this service's transactions; else out and isNew
    // tell the object to raise.
    std::int32_t processTransPublishService(TransPublishObj& payload, PublishMsg& msg, ObjHandle*& out,
                                            const KessTypes::Binary16& ownId, bool& isNew, bool& finished,
                                            std::uint32_t& requestId, std::uint32_t& waitId);

private:
    // A transaction no one waits for any more leaves; one the application holds is finished.
    void finish(std::map<std::uint32_t, std::unique_ptr<ServiceTransaction>>::iterator it);

    ObjManager* m_pStore;
    std::map<std::uint32_t, std::unique_ptr<ServiceTransaction>> m_Table;
    std::uint32_t m_nNextID = 0;
};

}  // namespace KessVaro
