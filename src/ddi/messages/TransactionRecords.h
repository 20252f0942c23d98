#pragma once
// What a MainUnit remembers of the transactions it executed (the records of the last ones and the
// counters its status page shows), and the writer of one transaction object behind its head.

#include <cstdint>
#include <deque>

#include "KessTypes/Binary16.h"
#include "objstore/ObjManager.h"

namespace KessVaro {

class CustomMsg;
class ObjHandle;
class ObjProps;

struct TransactionRecord {
    std::uint64_t TransID = 0;
    std::uint64_t StartTime = 0;      // the entry was built by the latest request
    std::uint64_t ExecStartTime = 0;
    std::uint64_t FinishedTime = 0;
    std::uint32_t ObjectsAdded = 0;   // 0 after a failed execution
    std::uint32_t ObjectsModified = 0;
    std::int32_t ErrorCode = 0;
    KessTypes::Binary16 RequesterID;
};

struct TransactionStatistics {
    static constexpr std::uint16_t DEFAULT_MAX_RECORDS = 16;

    TransactionStatistics() = default;
    // Goes through addRecord, so a copy never holds more than MaxRecords records.
    TransactionStatistics(const TransactionStatistics& other);
    TransactionStatistics& operator=(const TransactionStatistics& other);

    // Appends a copy; the oldest goes first when MaxRecords are held.
    void addRecord(const TransactionRecord& record);

    std::uint32_t TotalCount = 0;  // first requests received
    std::uint32_t Active = 0;
    std::uint32_t SuccessfulProcessed = 0;
    std::uint32_t ObjectsAdded = 0;
    std::uint32_t ObjectsModified = 0;
    std::uint16_t MaxRecords = DEFAULT_MAX_RECORDS;
    std::deque<TransactionRecord> Records;  // oldest first
};

// The object's ObjHeader (from its properties), then one record per group that is neither const nor
// still the type default. 0, Result::TRANSACTION_OBJ_HEADER_WRITE or the group writer's code.
std::int32_t writeTransObj(ObjManager* store, ObjHandle*& handle, const ObjProps& props, CustomMsg& msg)
    REQUIRES(store->getLock());

}  // namespace KessVaro
