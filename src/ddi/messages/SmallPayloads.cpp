/*
 * Serializes system-change, parameter and short-text messages. The member read and write methods
 * handle the base header and then pass the body to free functions, which chain field helpers with
 * && and return false at the first field that fails. Two local helpers adapt 32-bit members to
 * 16-bit wire words. Another pair carries the key/value parameter list as a 16-bit count followed
 * by pairs of wide strings. Readers fill the given object in place, so a failed read can leave it
 * partly updated.
 */
#include "KessVaro/ParamRequest.h"
#include "KessVaro/ShortMessage.h"
#include "KessVaro/SystemChangeRequest.h"
#include "ddi/messages/MsgFields.h"

namespace KessVaro {

// Wire order after the header: SystemID, DestSystemID, Cmd, ReceiverType, the ReceiverIDs array,
// DestSystemName and the UseDestSystem byte. write emits the same order.
bool SystemChangeRequest::read(CustomMsg& msg) {
    CustomMsgDataClass::read(msg);
    return readBinary16(m_SystemID, msg) && readBinary16(m_DestSystemID, msg) && readUInt16(m_Cmd, msg) &&
           readUInt16(m_ReceiverType, msg) && readKVAArray(msg, m_ReceiverIDs) && readWString(m_DestSystemName, msg) &&
           readUInt8(m_UseDestSystem, msg);
}

bool SystemChangeRequest::write(CustomMsg& msg) const {
    return CustomMsgDataClass::write(msg) && writeBinary16(m_SystemID, msg) && writeBinary16(m_DestSystemID, msg) &&
           writeUInt16(m_Cmd, msg) && writeUInt16(m_ReceiverType, msg) && writeKVAArray(m_ReceiverIDs, msg) &&
           writeWString(m_DestSystemName, msg) && writeUInt8(m_UseDestSystem, msg);
}

namespace {

// UInt16 fields kept in 32-bit members: the low 16 bits travel, a read value is zero-extended.
bool writeWord(std::uint32_t value, CustomMsg& msg) { return writeUInt16(static_cast<std::uint16_t>(value), msg); }
// Paired with writeWord, a member of 0x12345 is sent as 0x2345 and read back as 0x2345, so values
// above 0xFFFF do not survive the round trip.
bool readWord(std::uint32_t& value, CustomMsg& msg) {
    std::uint16_t word = 0;
    if (!readUInt16(word, msg)) return false;
    value = word;
    return true;
}

// Pairs land in the list as soon as both texts are read.
bool writeParams(const ParamList& params, CustomMsg& msg) {
    // The count goes first, then each key followed by its value; readParams expects exactly this
    // layout.
    if (!writeUInt16(static_cast<std::uint16_t>(params.size()), msg)) return false;
    for (const auto& [key, value] : params)
        if (!writeWString(key, msg) || !writeWString(value, msg)) return false;
    return true;
}

// Appends to the list rather than replacing it, so reading into a reused object yields the old
// pairs followed by the new ones.
bool readParams(ParamList& params, CustomMsg& msg) {
    std::uint16_t count = 0;
    if (!readUInt16(count, msg)) return false;
    for (std::uint16_t i = 0; i < count; ++i) {
        std::wstring key, value;
        // A failure on either string of a pair ends the read. Pairs read before it stay in the
        // list, and the half-read pair is dropped.
        if (!readWString(key, msg) || !readWString(value, msg)) return false;
        params.emplace_back(std::move(key), std::move(value));
    }
    return true;
}

}  // namespace

// Body layout: ParamAccess word, parameter list, ReceiverType word, ReceiverID. readParamRequest
// reads the same order.
bool writeParamRequest(const ParamRequest& request, CustomMsg& msg) {
    return writeWord(request.m_ParamAccess, msg) && writeParams(request.m_Params, msg) &&
           writeWord(request.m_ReceiverType, msg) && writeBinary16(request.m_ReceiverID, msg);
}

bool readParamRequest(CustomMsg& msg, ParamRequest& request) {
    return readWord(request.m_ParamAccess, msg) && readParams(request.m_Params, msg) &&
           readWord(request.m_ReceiverType, msg) && readBinary16(request.m_ReceiverID, msg);
}

bool writeParamResponse(const ParamResponse& response, CustomMsg& msg) {
    // The signed error code travels as its 32-bit pattern, and readParamResponse casts it back, so
    // -1 goes out as 0xFFFFFFFF and returns as -1.
    return writeParams(response.m_Params, msg) && writeUInt32(static_cast<std::uint32_t>(response.m_ErrorCode), msg);
}

bool readParamResponse(CustomMsg& msg, ParamResponse& response) {
    std::uint32_t code = 0;
    if (!readParams(response.m_Params, msg) || !readUInt32(code, msg)) return false;
    response.m_ErrorCode = static_cast<std::int32_t>(code);
    return true;
}

// The order is Identifier, text, ReceiverType word, ReceiverID, and readShortMessage must keep it.
bool writeShortMessage(const ShortMessage& message, CustomMsg& msg) {
    return writeBinary16(message.m_Identifier, msg) && writeWString(message.m_ShortMsg, msg) &&
           writeWord(message.m_ReceiverType, msg) && writeBinary16(message.m_ReceiverID, msg);
}

bool readShortMessage(CustomMsg& msg, ShortMessage& message) {
    return readBinary16(message.m_Identifier, msg) && readWString(message.m_ShortMsg, msg) &&
           readWord(message.m_ReceiverType, msg) && readBinary16(message.m_ReceiverID, msg);
}

// Each member read or write handles the base header first and returns false without touching the
// body if that step fails.
bool ParamRequest::read(CustomMsg& msg) { return CustomMsgDataClass::read(msg) && readParamRequest(msg, *this); }
bool ParamRequest::write(CustomMsg& msg) const { return CustomMsgDataClass::write(msg) && writeParamRequest(*this, msg); }
bool ParamResponse::read(CustomMsg& msg) { return CustomMsgDataClass::read(msg) && readParamResponse(msg, *this); }
bool ParamResponse::write(CustomMsg& msg) const {
    return CustomMsgDataClass::write(msg) && writeParamResponse(*this, msg);
}
bool ShortMessage::read(CustomMsg& msg) { return CustomMsgDataClass::read(msg) && readShortMessage(msg, *this); }
bool ShortMessage::write(CustomMsg& msg) const { return CustomMsgDataClass::write(msg) && writeShortMessage(*this, msg); }

}  // namespace KessVaro
