/*
 * Moves the head fields of the object request, response and publish payloads, the object-query
 * payload and the MainUnit address record between their classes and a CustomMsg, and turns them
 * into log text. Every read and write calls CustomMsgDataClass's own read or write first. It then
 * handles the class's fields in one fixed order, chained with && so that the first failing field
 * step ends the chain with false, and each write must keep the order its read expects. Enumeration
 * fields go through readByte and writeByte as single bytes, and the print functions name
 * enumeration values through printText. None of these read or write methods touches m_ObjHeader.
 */
#include "ddi/messages/ObjPayloads.h"

#include <ostream>

#include "KessTools/KMTime.h"
#include "KessTypes/Convert.h"
#include "KessVaro/QueryObjects.h"
#include "ddi/messages/MsgFields.h"

namespace KessVaro {

using KessTypes::Convert;

namespace {

// Enumerations kept in 32 bits travel as one byte.
template <class E>
bool writeByte(E value, CustomMsg& msg) {
    // Only the low 8 bits of the value are written, so a value from 0 to 255 comes back unchanged
    // through readByte; that range covers every enumerator declared in ObjPayloads.h.
    return writeUInt8(static_cast<std::uint8_t>(value), msg);
}
template <class E>
bool readByte(E& value, CustomMsg& msg) {
    std::uint8_t byte = 0;
    // On a failed read the target keeps what it held; it is assigned only once a byte has arrived.
    if (!readUInt8(byte, msg)) return false;
    value = static_cast<E>(byte);
    return true;
}

std::ostream& printText(std::ostream& os, std::uint32_t value, std::initializer_list<const char*> texts) {
    // Values index the list of texts in the order given: printObjClassifier with 6 prints
    // ObjTypeDef, and with 7 or more it prints unknown.
    if (value < texts.size()) return os << texts.begin()[value];
    return os << "unknown";
}

}  // namespace

bool readObjectRequestFields(ObjectRequest& request, CustomMsg& msg) {
    // Content type, classifier and request type are read in that order, one byte each, so the
    // 32-bit request type only carries values up to 255 across the wire.
    return readByte(request.m_ObjContentType, msg) && readByte(request.m_ObjClassifier, msg) &&
           readByte(request.m_RequestObjType, msg);
}

// The base class's read comes first, then the head fields; && stops at the first failure, leaving
// the later fields as they were.
bool ObjectRequest::read(CustomMsg& msg) { return CustomMsgDataClass::read(msg) && readObjectRequestFields(*this, msg); }

bool ObjectRequest::write(CustomMsg& msg) const {
    // Uses the same order as readObjectRequestFields; m_ObjHeader is not written here.
    return CustomMsgDataClass::write(msg) && writeByte(m_ObjContentType, msg) && writeByte(m_ObjClassifier, msg) &&
           writeByte(m_RequestObjType, msg);
}

bool writeObjectResponseFields(const ObjectResponse& response, CustomMsg& msg) {
    // The error code goes out as its 32-bit pattern, e.g. -1 as 0xFFFFFFFF, and
    // readObjectResponseFields casts it back to -1.
    return writeByte(response.m_ObjContentType, msg) && writeByte(response.m_ObjClassifier, msg) &&
           writeByte(response.m_ObjDistributionCase, msg) && writeByte(response.m_ResponseObjType, msg) &&
           writeUInt32(static_cast<std::uint32_t>(response.m_ErrorCode), msg);
}

bool readObjectResponseFields(ObjectResponse& response, CustomMsg& msg) {
    std::uint32_t code = 0;
    // A failure at any field returns false at once, and the fields before it have already been
    // overwritten.
    if (!readByte(response.m_ObjContentType, msg) || !readByte(response.m_ObjClassifier, msg) ||
        !readByte(response.m_ObjDistributionCase, msg) || !readByte(response.m_ResponseObjType, msg) ||
        !readUInt32(code, msg))
        return false;
    response.m_ErrorCode = static_cast<std::int32_t>(code);
    return true;
}

bool ObjectResponse::read(CustomMsg& msg) {
    return CustomMsgDataClass::read(msg) && readObjectResponseFields(*this, msg);
}

bool ObjectResponse::write(CustomMsg& msg) const {
    return CustomMsgDataClass::write(msg) && writeObjectResponseFields(*this, msg);
}

bool ObjectPublish::read(CustomMsg& msg) {
    CustomMsgDataClass::read(msg);
    // The wire order is access specifier, classifier, publication, content type and distribution
    // reason as one byte each, then the filter ID; write below follows the same order.
    return readByte(m_ObjAccessSpecifier, msg) && readByte(m_ObjClassifier, msg) &&
           readByte(m_PublishObjPublication, msg) && readByte(m_ObjContentType, msg) &&
           readByte(m_ObjDistributionReason, msg) && readBinary16(m_FilterID, msg);
}

bool ObjectPublish::write(CustomMsg& msg) const {
    return CustomMsgDataClass::write(msg) && writeByte(m_ObjAccessSpecifier, msg) && writeByte(m_ObjClassifier, msg) &&
           writeByte(m_PublishObjPublication, msg) && writeByte(m_ObjContentType, msg) &&
           writeByte(m_ObjDistributionReason, msg) && writeBinary16(m_FilterID, msg);
}

bool QueryObjects::read(CustomMsg& msg) {
    CustomMsgDataClass::read(msg);
    std::uint8_t state = 0;
    // The state travels as one byte and is read into a local before being stored in m_State.
    if (!readUInt8(state, msg)) return false;
    m_State = state;
    // Then come the filter ID, the 64-bit execution time and the 32-bit count, in the order write
    // uses.
    return readBinary16(m_FilterID, msg) && readUInt64(m_ExecutionTime, msg) && readUInt32(m_Count, msg);
}

bool QueryObjects::write(CustomMsg& msg) const {
    return CustomMsgDataClass::write(msg) && writeUInt8(static_cast<std::uint8_t>(m_State), msg) &&
           writeBinary16(m_FilterID, msg) && writeUInt64(m_ExecutionTime, msg) && writeUInt32(m_Count, msg);
}

bool MUAddressInfo::read(CustomMsg& msg) {
    CustomMsgDataClass::read(msg);
    // The host comes as a string, then the 16-bit port and the MainUnit ID; write uses the same
    // order.
    return readAString(m_Host, msg) && readUInt16(m_Port, msg) && readBinary16(m_MainUnitID, msg);
}

bool MUAddressInfo::write(CustomMsg& msg) const {
    return CustomMsgDataClass::write(msg) && writeAString(m_Host, msg) && writeUInt16(m_Port, msg) &&
           writeBinary16(m_MainUnitID, msg);
}

std::ostream& printObjAccessSpecifier(std::ostream& os, std::uint32_t value) {
    return printText(os, value, {"None", "Private", "Public"});
}
std::ostream& printObjClassifier(std::ostream& os, std::uint32_t value) {
    return printText(os, value, {"Standard", "System", "Filter", "User", "UserRightFilter", "ReadOnly", "ObjTypeDef"});
}
std::ostream& printObjPublication(std::ostream& os, std::uint32_t value) {
    return printText(os, value, {"Normal", "First", "Last"});
}
std::ostream& printObjContentType(std::ostream& os, std::uint32_t value) {
    return printText(os, value, {"Attrib", "Group", "Object"});
}

std::ostream& printObjectRequest(std::ostream& os, const ObjectRequest& request) {
    // Each print returns os, so the next field's label is chained onto it; the request type has no
    // text list and prints as its number.
    os << "RequestObjType: " << request.m_RequestObjType << ", ObjContentType: ";
    printObjContentType(os, request.m_ObjContentType) << ", ObjClassifier: ";
    printObjClassifier(os, request.m_ObjClassifier) << ", ObjHeader: ";
    return printObjHeader(os, request.m_ObjHeader);
}

std::ostream& printObjectResponse(std::ostream& os, const ObjectResponse& response) {
    os << "ResponseObjType: " << response.m_ResponseObjType << ", ObjClassifier: ";
    printObjClassifier(os, response.m_ObjClassifier) << ", ObjDistributionCase: ";
    printObjPublication(os, response.m_ObjDistributionCase) << ", ObjContentType: ";
    printObjContentType(os, response.m_ObjContentType) << ", ErrorCode: " << response.m_ErrorCode << ", ObjHeader: ";
    return printObjHeader(os, response.m_ObjHeader);
}

std::ostream& printObjectPublish(std::ostream& os, const ObjectPublish& publish) {
    os << "ObjAccessSpecifier: ";
    printObjAccessSpecifier(os, publish.m_ObjAccessSpecifier) << ", ObjClassifier: ";
    printObjClassifier(os, publish.m_ObjClassifier) << ", PublishObjPublication: ";
    printObjPublication(os, publish.m_PublishObjPublication) << ", ObjContentType: ";
    // The distribution reason prints as its number, and the filter ID goes through
    // Convert::toAString.
    printObjContentType(os, publish.m_ObjContentType)
        << ", ObjDistributionReason: " << publish.m_ObjDistributionReason
        << ", FilterID: " << Convert::toAString(publish.m_FilterID) << ", ObjHeader: ";
    return printObjHeader(os, publish.m_ObjHeader);
}

std::ostream& printQueryObjects(std::ostream& os, const QueryObjects& query) {
    // The execution time is shown through KMTime::toStringWithMilli; publisher type and ID come
    // from QueryObjects's getters.
    return os << "State: " << query.m_State << ", FilterID: " << Convert::toAString(query.m_FilterID)
              << ", ExecutionTime: " << KessTools::KMTime::toStringWithMilli(query.m_ExecutionTime)
              << ", Count: " << query.m_Count << ", PublisherType: " << query.getPublisherType()
              << ", PublisherID: " << Convert::toAString(query.getPublisherID());
}

std::ostream& printMUAddressInfo(std::ostream& os, const MUAddressInfo& info) {
    return os << "Host: " << info.m_Host << ", Port: " << info.m_Port
              << ", MainUnitID: " << Convert::toAString(info.m_MainUnitID);
}

}  // namespace KessVaro
