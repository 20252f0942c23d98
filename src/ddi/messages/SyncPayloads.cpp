/*
 * Gives the sync enums their log names and serializes the sync request and its answer. write and
 * read handle the base header, then call writeFields or readFields, which carry RequestID, WaitID
 * and the SyncData phase mask; the answer adds an error code. The phase mask is 32-bit in memory
 * but 16 bits on the wire. The stream operators build one-line log text, and the object record's
 * printer delegates its parts to the object printers.
 */
#include "ddi/messages/SyncPayloads.h"

#include <ostream>

#include "ddi/messages/MsgFields.h"
#include "ddi/messages/ObjMsgReaderWriter.h"

namespace KessVaro {

// Only the six listed values have names. A combination not listed, such as 3 (system plus filter
// objects) or 5, prints as "unknown".
const char* toString(ESyncData value) {
    switch (value) {
    case ESyncData_None: return "ESyncData_None";
    case ESyncData_SystemObjects: return "ESyncData_SystemObjects";
    case ESyncData_FilterObjects: return "ESyncData_FilterObjects";
    case ESyncData_FilteredObjects: return "ESyncData_FilteredObjects";
    case ESyncData_Objects: return "ESyncData_Objects";
    case ESyncData_All: return "ESyncData_All";
    }
    return "unknown";
}

// Any value outside 0..6 prints as "unknown".
const char* toString(ESyncState value) {
    switch (value) {
    case SYNC_NONE: return "SYNC_NONE";
    case SYNC_INITIALISED: return "SYNC_INITIALISED";
    case SYNC_STARTED: return "SYNC_STARTED";
    case SYNC_ABORTED: return "SYNC_ABORTED";
    case SYS_EOF_RECV: return "SYS_EOF_RECV";
    case FILTER_EOF_RECV: return "FILTER_EOF_RECV";
    case SYNC_EOF_RECV: return "SYNC_EOF_RECV";
    }
    return "unknown";
}

const char* toString(ESyncDirection value) {
    switch (value) {
    case DIRECTION_NONE: return "DIRECTION_NONE";
    case MU_TO_MU: return "MU_TO_MU";
    case MU_TO_SERVICE: return "MU_TO_SERVICE";
    case SERVICE_TO_MU: return "SERVICE_TO_MU";
    }
    return "unknown";
}

namespace {
// Any 16-bit value is accepted and cast to ESyncData, even one with no enumerator such as 8;
// toString then prints it as "unknown".
bool readSyncData(ESyncData& value, CustomMsg& msg) {
    std::uint16_t raw = 0;
    if (!readUInt16(raw, msg)) return false;
    value = static_cast<ESyncData>(raw);
    return true;
}
// The mask keeps the low 16 bits and drops the bits above them, which no enumerator uses.
bool writeSyncData(ESyncData value, CustomMsg& msg) {
    return writeUInt16(static_cast<std::uint16_t>(value & 0xFFFFu), msg);
}
}  // namespace

bool SyncRequest::write(CustomMsg& msg) const { return CustomMsgDataClass::write(msg) && writeFields(msg); }
bool SyncRequest::read(CustomMsg& msg) { return CustomMsgDataClass::read(msg) && readFields(msg); }

// Order is RequestID, WaitID, SyncData, and readFields reads the same order.
bool SyncRequest::writeFields(CustomMsg& msg) const {
    return writeUInt32(m_RequestID, msg) && writeUInt32(m_WaitID, msg) && writeSyncData(m_SyncData, msg);
}

bool SyncRequest::readFields(CustomMsg& msg) {
    return readUInt32(m_RequestID, msg) && readUInt32(m_WaitID, msg) && readSyncData(m_SyncData, msg);
}

bool SyncResponse::write(CustomMsg& msg) const { return CustomMsgDataClass::write(msg) && writeFields(msg); }
bool SyncResponse::read(CustomMsg& msg) { return CustomMsgDataClass::read(msg) && readFields(msg); }

// Carries the same three fields as the request, followed by the signed error code.
bool SyncResponse::writeFields(CustomMsg& msg) const {
    return writeUInt32(m_RequestID, msg) && writeUInt32(m_WaitID, msg) && writeSyncData(m_SyncData, msg) &&
           writeInt32(m_ErrorCode, msg);
}

bool SyncResponse::readFields(CustomMsg& msg) {
    return readUInt32(m_RequestID, msg) && readUInt32(m_WaitID, msg) && readSyncData(m_SyncData, msg) &&
           readInt32(m_ErrorCode, msg);
}

// Only the phase mask is printed; RequestID and WaitID are left out.
std::ostream& operator<<(std::ostream& os, const SyncRequest& request) {
    return os << "SyncData: " << toString(request.m_SyncData);
}

std::ostream& operator<<(std::ostream& os, const SyncResponse& response) {
    return os << "RequestID: " << response.m_RequestID << ", WaitID: " << response.m_WaitID
              << ", SyncData: " << toString(response.m_SyncData) << ", ErrorCode: " << response.m_ErrorCode;
}

// The access specifier, classifier and header go through their own printers, with the sync state
// streamed as-is between them.
std::ostream& operator<<(std::ostream& os, const SyncPublishObj& record) {
    os << "ObjAccessSpecifier: ";
    printObjAccessSpecifier(os, record.m_ObjAccessSpecifier);
    os << ", ObjClassfifier: ";
    printObjClassifier(os, record.m_ObjClassifier);
    os << ", SyncState: " << record.m_SyncState << ", ObjHeader: ";
    return printObjHeader(os, record.m_ObjHeader);
}

}  // namespace KessVaro
