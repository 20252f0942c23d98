/*
 * Serializes transaction requests and their answers and formats both for logs. An answer can be
 * built from a request, copying its identifiers and choosing a state from the request's follow-up
 * flag. Free field functions carry each body in a fixed order after the base header, which the
 * member read and write methods handle first. Each chain stops at the first failing field and
 * returns false. Times are printed through KMTime with milliseconds.
 */
#include "ddi/messages/TransactionPayloads.h"

#include <ostream>

#include "KessTools/KMTime.h"
#include "ddi/messages/MsgFields.h"

namespace KessVaro {

// A FollowUp of exactly 1 gives ETransactionState_Executed, and 0 or any other value gives
// ETransactionState_Answered. CommitTime, Overwrite and ContextID are not copied, and ObjTypeID,
// ObjID, AttribIdx and GroupIdxMap are not set here.
TransactionResponse::TransactionResponse(const TransactionRequest& request, std::int32_t errorCode)
    : CustomMsgDataClass(ECustomMsgDataType_TransactionResponse, 1), m_TransID(request.m_TransID),
      m_CreationTime(request.m_CreationTime), m_OriginID(request.m_OriginID),
      m_State(request.m_FollowUp == 1 ? ETransactionState_Executed : ETransactionState_Answered),
      m_RequestID(request.m_RequestID), m_WaitID(request.m_WaitID), m_ErrorCode(errorCode) {}

// Wire order: TransID, CreationTime, CommitTime, OriginID, Overwrite byte, ContextID, FollowUp
// byte, RequestID, WaitID. writeTransactionRequestFields must match it.
bool readTransactionRequestFields(CustomMsg& msg, TransactionRequest& request) {
    return readUInt64(request.m_TransID, msg) && readUInt64(request.m_CreationTime, msg) &&
           readUInt64(request.m_CommitTime, msg) && readBinary16(request.m_OriginID, msg) &&
           readUInt8(request.m_Overwrite, msg) && readBinary16(request.m_ContextID, msg) &&
           readUInt8(request.m_FollowUp, msg) && readUInt32(request.m_RequestID, msg) &&
           readUInt32(request.m_WaitID, msg);
}

bool writeTransactionRequestFields(const TransactionRequest& request, CustomMsg& msg) {
    return writeUInt64(request.m_TransID, msg) && writeUInt64(request.m_CreationTime, msg) &&
           writeUInt64(request.m_CommitTime, msg) && writeBinary16(request.m_OriginID, msg) &&
           writeUInt8(request.m_Overwrite, msg) && writeBinary16(request.m_ContextID, msg) &&
           writeUInt8(request.m_FollowUp, msg) && writeUInt32(request.m_RequestID, msg) &&
           writeUInt32(request.m_WaitID, msg);
}

// State is one byte on the wire, and the error code is an unsigned 32-bit word cast to signed, so
// 0xFFFFFFFF reads as -1. Fields read before a failure stay set.
bool readTransactionResponseFields(CustomMsg& msg, TransactionResponse& response) {
    std::uint8_t state = 0;
    std::uint32_t code = 0;
    if (!readUInt64(response.m_TransID, msg) || !readUInt64(response.m_CreationTime, msg) ||
        !readBinary16(response.m_OriginID, msg) || !readUInt8(state, msg))
        return false;
    response.m_State = state;
    if (!readUInt32(response.m_RequestID, msg) || !readUInt32(response.m_WaitID, msg) || !readUInt32(code, msg))
        return false;
    response.m_ErrorCode = static_cast<std::int32_t>(code);
    // The object reference closes the answer: ObjTypeID, ObjID, the AttribIdx byte and the
    // GroupIdxMap array.
    return readUInt32(response.m_ObjTypeID, msg) && readBinary16(response.m_ObjID, msg) &&
           readUInt8(response.m_AttribIdx, msg) && readKVAArray(msg, response.m_GroupIdxMap);
}

// State is narrowed to one byte, so only values 0..255 survive. The field order matches
// readTransactionResponseFields.
bool writeTransactionResponseFields(const TransactionResponse& response, CustomMsg& msg) {
    return writeUInt64(response.m_TransID, msg) && writeUInt64(response.m_CreationTime, msg) &&
           writeBinary16(response.m_OriginID, msg) && writeUInt8(static_cast<std::uint8_t>(response.m_State), msg) &&
           writeUInt32(response.m_RequestID, msg) && writeUInt32(response.m_WaitID, msg) &&
           writeUInt32(static_cast<std::uint32_t>(response.m_ErrorCode), msg) &&
           writeUInt32(response.m_ObjTypeID, msg) && writeBinary16(response.m_ObjID, msg) &&
           writeUInt8(response.m_AttribIdx, msg) && writeKVAArray(response.m_GroupIdxMap, msg);
}

// The header is read first, and a failure there skips the body.
bool TransactionRequest::read(CustomMsg& msg) {
    return CustomMsgDataClass::read(msg) && readTransactionRequestFields(msg, *this);
}
bool TransactionRequest::write(CustomMsg& msg) const {
    return CustomMsgDataClass::write(msg) && writeTransactionRequestFields(*this, msg);
}
bool TransactionResponse::read(CustomMsg& msg) {
    return CustomMsgDataClass::read(msg) && readTransactionResponseFields(msg, *this);
}
bool TransactionResponse::write(CustomMsg& msg) const {
    return CustomMsgDataClass::write(msg) && writeTransactionResponseFields(*this, msg);
}

// Byte fields are streamed through unsigned so they show as numbers rather than characters.
std::ostream& printTransactionRequest(std::ostream& os, const TransactionRequest& request) {
    return os << "TransID: " << request.m_TransID
              << ", CreationTime: " << KessTools::KMTime::toStringWithMilli(request.m_CreationTime)
              << ", CommitTime: " << KessTools::KMTime::toStringWithMilli(request.m_CommitTime)
              << ", OriginID: " << request.m_OriginID << ", Overwrite: " << unsigned(request.m_Overwrite)
              << ", ContextID: " << request.m_ContextID << ", RequestID: " << request.m_RequestID
              << ", WaitID: " << request.m_WaitID;
}

// No CommitTime appears here because the answer does not carry one.
std::ostream& printTransactionResponse(std::ostream& os, const TransactionResponse& response) {
    return os << "TransID: " << response.m_TransID
              << ", CreationTime: " << KessTools::KMTime::toStringWithMilli(response.m_CreationTime)
              << ", OriginID: " << response.m_OriginID << ", State: " << response.m_State
              << ", RequestID: " << response.m_RequestID << ", WaitID: " << response.m_WaitID
              << ", ErrorCode: " << response.m_ErrorCode << ", ObjTypeID: " << response.m_ObjTypeID
              << ", ObjID: " << response.m_ObjID << ", AttribIdx: " << unsigned(response.m_AttribIdx)
              << ", GroupIdxMap: " << response.m_GroupIdxMap;
}

}  // namespace KessVaro
