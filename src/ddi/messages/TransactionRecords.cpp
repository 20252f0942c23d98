/*
 * Copying of transaction statistics that keeps the record limit, and the writer of one transaction
 * object as its header followed by its groups. Copying goes through addRecord, and writeTransObj
 * hands any negative code of the group writer back to the caller.
 */
#include "ddi/messages/TransactionRecords.h"

#include "KessTools/Logger.h"
#include "KessVaro/ObjProps.h"
#include "KessVaro/Results.h"
#include "ddi/messages/ObjDumpHeaders.h"
#include "ddi/messages/ObjMsgReaderWriter.h"

namespace KessVaro {

TransactionStatistics::TransactionStatistics(const TransactionStatistics& other) { *this = other; }

// MaxRecords is copied before the records, so addRecord trims to the copied limit; a source with
// MaxRecords 0 gives an empty Records.
TransactionStatistics& TransactionStatistics::operator=(const TransactionStatistics& other) {
    // Without this check, Records.clear() would empty the source before the loop reads it.
    if (this == &other) return *this;
    TotalCount = other.TotalCount;
    Active = other.Active;
    SuccessfulProcessed = other.SuccessfulProcessed;
    ObjectsAdded = other.ObjectsAdded;
    ObjectsModified = other.ObjectsModified;
    MaxRecords = other.MaxRecords;
    Records.clear();
    for (const TransactionRecord& r : other.Records) addRecord(r);
    return *this;
}

void TransactionStatistics::addRecord(const TransactionRecord& record) {
    // With MaxRecords 0 nothing is kept. The loop also trims after a lowered limit: with 16 held
    // and MaxRecords 16, one is dropped and 16 remain after the push.
    if (MaxRecords == 0) return;
    while (Records.size() >= MaxRecords) Records.pop_front();
    Records.push_back(record);
}

std::int32_t writeTransObj(ObjManager* store, ObjHandle*& handle, const ObjProps& props, CustomMsg& msg) {
    ObjHeader header;
    header.assignFromProps(props);
    if (!writeObjHeader(header, msg)) return Result::TRANSACTION_OBJ_HEADER_WRITE;
    const std::int32_t rc = ObjMsgReaderWriter::writeObj(props, store, handle, msg, true);
    if (rc < 0)
        KVA_LOG(KessTools::ELogLevel_ERROR, KVA_LOC("TransactionPublish"), "writeObj failed. Error code: " << rc);
    // Non-negative codes of writeObj become 0, so a result of 5 reads as success.
    return rc < 0 ? rc : 0;
}

}  // namespace KessVaro
