// Whole object messages: payload head, ObjHeader and dump put together, read back by message kind,
// and a received request's dump forwarded unparsed.
#include <cstring>
#include <vector>

#include "KessVaro/Results.h"
#include "ddi/messages/MsgFields.h"
#include "ddi/messages/ObjMsgReaderWriter.h"
#include "objstore/ObjManager.h"

namespace KessVaro {

namespace {

// The value setConsumers receives together with a single named consumer.
constexpr std::uint8_t CONSUMER_SERVICE = 2;

// With a consumer the list names that one service; without, the list goes. The payload is empty
// afterwards either way.
bool setConsumer(PublishMsg& msg, const KessTypes::Binary16* consumer) {
    // Clearing also empties the payload, so every builder calls this before writing its head.
    if (consumer == nullptr) {
        msg.clearConsumers();
        return true;
    }
    // A negative result from setConsumers becomes false, which the builders report as their
    // head-write failure.
    return msg.setConsumers(std::vector<KessTypes::Binary16>{*consumer}, CONSUMER_SERVICE) >= 0;
}

// The reader runs under the locks its caller holds, which this plumbing does not name.
template <class Payload, class Msg, class Reader>
std::int32_t readHeadAndHeader(Payload& payload, Msg& msg, std::int32_t headFailure, std::int32_t headerFailure,
                               Reader&& reader) NO_THREAD_SAFETY_ANALYSIS {
    // Each stage has its own failure code, so a caller can tell whether the head, the ObjHeader or
    // the dump behind them failed.
    if (!payload.read(msg)) return headFailure;
    if (!readObjHeader(payload.m_ObjHeader, msg)) return headerFailure;
    return reader(payload.m_ObjHeader);
}

template <class Head, class Target, class Source, class Payload>
std::int32_t forwardDump(Target& target, Source& source, Payload& payload, std::int32_t headFailure,
                         std::int32_t headerFailure, std::int32_t appendFailure) {
    Head head;
    // Rewinding makes the source parse from its start, whatever was read from it before.
    source.setReadPos(0);
    if (!head.read(source)) return headFailure;
    if (!readObjHeader(head.m_ObjHeader, source)) return headerFailure;
    // The caller's payload gets the source's ObjHeader; only that header is appended to target,
    // not the payload's head.
    payload.m_ObjHeader = head.m_ObjHeader;
    if (!writeObjHeader(payload.m_ObjHeader, target)) return appendFailure;
    // What remains after the two headers is the dump, copied unparsed byte for byte behind the
    // header.
    const std::uint32_t length = source.getPayloadRemaining();
    // An empty dump ends here without resizing the target.
    if (length == 0) return 0;
    const std::uint32_t offset = target.getPayloadLength();
    if (!target.resizePayload(offset + length, true)) return appendFailure;
    std::memcpy(target.getFrame() + target.getPayloadBase() + offset, source.getPayload() + source.getReadPos(),
                length);
    return 0;
}

}  // namespace

// ------------------------------------------------------------------ synchronisation and transaction heads

bool SyncPublishObj::read(CustomMsg& msg) {
    // The base class's read result is not checked; only the three bytes that follow decide the
    // result.
    CustomMsgDataClass::read(msg);
    std::uint8_t access = 0, classifier = 0, state = 0;
    // The bytes are read in the order that write puts them: access specifier, classifier, sync
    // state.
    if (!readUInt8(access, msg) || !readUInt8(classifier, msg) || !readUInt8(state, msg)) return false;
    m_ObjAccessSpecifier = static_cast<EObjAccessSpecifier>(access);
    m_ObjClassifier = static_cast<EObjClassifier>(classifier);
    m_SyncState = state;
    return true;
}

bool SyncPublishObj::write(CustomMsg& msg) const {
    return CustomMsgDataClass::write(msg) && writeUInt8(static_cast<std::uint8_t>(m_ObjAccessSpecifier), msg) &&
           writeUInt8(static_cast<std::uint8_t>(m_ObjClassifier), msg) &&
           writeUInt8(static_cast<std::uint8_t>(m_SyncState), msg);
}

bool TransPublishObj::read(CustomMsg& msg) {
    CustomMsgDataClass::read(msg);
    std::uint8_t state = 0;
    // Order on the wire: the 8-byte transaction id, the one-byte state, then the requester's
    // identifier, as in write.
    if (!readUInt64(m_TransID, msg) || !readUInt8(state, msg)) return false;
    m_State = state;
    return readBinary16(m_RequesterID, msg);
}

bool TransPublishObj::write(CustomMsg& msg) const {
    return CustomMsgDataClass::write(msg) && writeUInt64(m_TransID, msg) &&
           writeUInt8(static_cast<std::uint8_t>(m_State), msg) && writeBinary16(m_RequesterID, msg);
}

// ------------------------------------------------------------------ object builders

std::int32_t ObjMsgReaderWriter::writeObjPublish(ObjectPublish& payload, ObjManager* store, ObjHandle*& handle,
                                                 const ObjProps& props, PublishMsg& msg,
                                                 const KessTypes::Binary16* consumer, bool skipDefaults,
                                                 const GroupMask* groupMask) REQUIRES(store->getLock()) {
    // The content type is set before the head is written, so it travels in the head.
    payload.m_ObjContentType = EObjContentType_Object;
    // The consumer is set first because setting it empties the payload; the head written after it
    // survives.
    if (!setConsumer(msg, consumer) || !payload.write(msg)) return Result::OBJ_PUBLISH_HEAD_WRITE;
    // The ObjHeader comes from props after the head, so the head does not depend on it.
    payload.m_ObjHeader.assignFromProps(props);
    if (!writeObjHeader(payload.m_ObjHeader, msg)) return Result::OBJ_PUBLISH_HEADER_WRITE;
    // writeObj appends the object's dump, with skipDefaults and groupMask deciding what goes in.
    return writeObj(props, store, handle, msg, skipDefaults, groupMask);
}

std::int32_t ObjMsgReaderWriter::writeObjRequest(ObjectRequest& payload, ObjManager* store, ObjHandle*& handle,
                                                 const ObjProps& props, RequestMsg& msg, bool skipDefaults,
                                                 const GroupMask* groupMask) REQUIRES(store->getLock()) {
    payload.m_ObjContentType = EObjContentType_Object;
    if (!payload.write(msg)) return Result::OBJ_REQUEST_HEAD_WRITE;
    payload.m_ObjHeader.assignFromProps(props);
    if (!writeObjHeader(payload.m_ObjHeader, msg)) return Result::OBJ_REQUEST_HEADER_WRITE;
    return writeObj(props, store, handle, msg, skipDefaults, groupMask);
}

std::int32_t ObjMsgReaderWriter::writeObjResponse(ObjectResponse& payload, ObjManager* store, ObjHandle*& handle,
                                                  const ObjProps& props, ResponseMsg& msg) REQUIRES(store->getLock()) {
    payload.m_ObjContentType = EObjContentType_Object;
    if (!payload.write(msg)) return Result::OBJ_RESPONSE_HEAD_WRITE;
    payload.m_ObjHeader.assignFromProps(props);
    if (!writeObjHeader(payload.m_ObjHeader, msg)) return Result::OBJ_RESPONSE_HEADER_WRITE;
    // A response carries the dump with skipDefaults set and no group mask.
    return writeObj(props, store, handle, msg, true, nullptr);
}

std::int32_t ObjMsgReaderWriter::writeSyncObjPublish(SyncPublishObj& payload, ObjManager* store, ObjHandle*& handle,
                                                     PublishMsg& msg, const KessTypes::Binary16* consumer)
    REQUIRES(store->getLock()) {
    // A null store is refused before the consumer list or the payload is touched.
    if (store == nullptr) return Result::INVALID_ARGUMENT;
    if (!setConsumer(msg, consumer) || !payload.write(msg)) return Result::SYNC_PUBLISH_HEAD_WRITE;
    // writeObjRecord writes the ObjHeader and reports its own failure with the header code given
    // here.
    return writeObjRecord(store, handle, msg, payload.m_ObjHeader, Result::SYNC_PUBLISH_HEADER_WRITE);
}

// ------------------------------------------------------------------ group builders

std::int32_t ObjMsgReaderWriter::writeGrpPublish(ObjectPublish& payload, ObjManager* store, ObjHandle*& handle,
                                                 PublishMsg& msg, std::uint8_t groupIndex,
                                                 const KessTypes::Binary16* consumer) REQUIRES(store->getLock()) {
    // The ObjHeader is taken as the caller filled it; no props are read here.
    payload.m_ObjContentType = EObjContentType_Group;
    if (!setConsumer(msg, consumer) || !payload.write(msg)) return Result::GRP_PUBLISH_HEAD_WRITE;
    if (!writeObjHeader(payload.m_ObjHeader, msg)) return Result::GRP_PUBLISH_HEADER_WRITE;
    return writeGrp(store, handle, msg, groupIndex);
}

std::int32_t ObjMsgReaderWriter::writeGrpRequest(ObjectRequest& payload, ObjManager* store, ObjHandle*& handle,
                                                 RequestMsg& msg, std::uint8_t groupIndex) REQUIRES(store->getLock()) {
    // As in writeGrpPublish: content type, head, the caller's ObjHeader, then one group's dump.
    payload.m_ObjContentType = EObjContentType_Group;
    if (!payload.write(msg)) return Result::GRP_REQUEST_HEAD_WRITE;
    if (!writeObjHeader(payload.m_ObjHeader, msg)) return Result::GRP_REQUEST_HEADER_WRITE;
    return writeGrp(store, handle, msg, groupIndex);
}

// ------------------------------------------------------------------ attribute builders

namespace {

// Content kind, the header from the store's props, head and header; then the record.
template <class Payload, class Msg, class Record>
// The record is a lambda of the caller's that needs the same store lock, under its own name.
std::int32_t buildAttr(Payload& payload, ObjManager* store, ObjHandle*& handle, Msg& msg, Record&& record)
    REQUIRES(store->getLock()) NO_THREAD_SAFETY_ANALYSIS {
    // The content type is set before the null-store check, so it is set even when this returns
    // INVALID_ARGUMENT.
    payload.m_ObjContentType = EObjContentType_Attrib;
    if (store == nullptr) return Result::INVALID_ARGUMENT;
    ObjProps props;
    // The object's props are read from the store for each message; any nonzero result is returned
    // unchanged before anything is written.
    const std::int32_t result = store->getObjProperties(handle, props);
    if (result != 0) return result;
    payload.m_ObjHeader.assignFromProps(props);
    if (!payload.write(msg)) return Result::ATTR_HEAD_WRITE;
    if (!writeObjHeader(payload.m_ObjHeader, msg)) return Result::ATTR_HEADER_WRITE;
    // The record (the attribute header and its values) comes last, behind the head and the
    // ObjHeader.
    return record();
}

template <class Record>
std::int32_t buildAttrPublish(ObjectPublish& payload, ObjManager* store, ObjHandle*& handle, PublishMsg& msg,
                              const KessTypes::Binary16* consumer, Record&& record) REQUIRES(store->getLock()) {
    // A failed consumer list reports the same code as a failed head write.
    if (!setConsumer(msg, consumer)) return Result::ATTR_HEAD_WRITE;
    return buildAttr(payload, store, handle, msg, record);
}

}  // namespace

std::int32_t ObjMsgReaderWriter::writeAttrPublish(ObjectPublish& payload, ObjManager* store, ObjHandle*& handle,
                                                  PublishMsg& msg, std::uint8_t attrIndex,
                                                  const KessTypes::KVAArray& values,
                                                  const KessTypes::Binary16* consumer) REQUIRES(store->getLock()) {
    // The three publish overloads differ only in the record they append, which is chosen by the
    // values' type.
    return buildAttrPublish(payload, store, handle, msg, consumer, [&]() REQUIRES(store->getLock()) {
        return writeAttr(store, handle, msg, attrIndex, values);
    });
}

std::int32_t ObjMsgReaderWriter::writeAttrPublish(ObjectPublish& payload, ObjManager* store, ObjHandle*& handle,
                                                  PublishMsg& msg, std::uint8_t attrIndex,
                                                  const std::vector<std::wstring>& values,
                                                  const KessTypes::Binary16* consumer) REQUIRES(store->getLock()) {
    return buildAttrPublish(payload, store, handle, msg, consumer, [&]() REQUIRES(store->getLock()) {
        // A vector longer than 65535 elements is refused by writeAttrString.
        return writeAttrString(store, handle, msg, attrIndex, values.data(), values.size());
    });
}

std::int32_t ObjMsgReaderWriter::writeAttrPublish(ObjectPublish& payload, ObjManager* store, ObjHandle*& handle,
                                                  PublishMsg& msg, std::uint8_t attrIndex,
                                                  const std::vector<KessTypes::ResString>& values,
                                                  const KessTypes::Binary16* consumer) REQUIRES(store->getLock()) {
    return buildAttrPublish(payload, store, handle, msg, consumer, [&]() REQUIRES(store->getLock()) {
        return writeAttrResString(store, handle, msg, attrIndex, values.data(), values.size());
    });
}

std::int32_t ObjMsgReaderWriter::writeAttrRequest(ObjectRequest& payload, ObjManager* store, ObjHandle*& handle,
                                                  RequestMsg& msg, std::uint8_t attrIndex,
                                                  const KessTypes::KVAArray& values) REQUIRES(store->getLock()) {
    // A request has no consumer list; otherwise it is built like the publish.
    return buildAttr(payload, store, handle, msg,
                     [&]() REQUIRES(store->getLock()) { return writeAttr(store, handle, msg, attrIndex, values); });
}

std::int32_t ObjMsgReaderWriter::writeAttrRequest(ObjectRequest& payload, ObjManager* store, ObjHandle*& handle,
                                                  RequestMsg& msg, std::uint8_t attrIndex,
                                                  const std::vector<std::wstring>& values) REQUIRES(store->getLock()) {
    return buildAttr(payload, store, handle, msg, [&]() REQUIRES(store->getLock()) {
        return writeAttrString(store, handle, msg, attrIndex, values.data(), values.size());
    });
}

std::int32_t ObjMsgReaderWriter::writeAttrRequest(ObjectRequest& payload, ObjManager* store, ObjHandle*& handle,
                                                  RequestMsg& msg, std::uint8_t attrIndex,
                                                  const std::vector<KessTypes::ResString>& values)
    REQUIRES(store->getLock()) {
    return buildAttr(payload, store, handle, msg, [&]() REQUIRES(store->getLock()) {
        return writeAttrResString(store, handle, msg, attrIndex, values.data(), values.size());
    });
}

std::int32_t ObjMsgReaderWriter::buildPublishMsg(std::uint8_t dataType, ObjectPublish& payload, ObjManager* store,
                                                 ObjHandle*& handle, PublishMsg& msg, std::uint64_t time,
                                                 const KessTypes::Binary16& origin, std::uint8_t attrIndex,
                                                 std::uint32_t elemSize, const void* image, std::size_t count,
                                                 const KessTypes::Binary16* consumer) REQUIRES(store->getLock()) {
    // The store supplies only the ObjHeader's props; the record is the caller's image, with the
    // caller's time and origin.
    return buildAttrPublish(payload, store, handle, msg, consumer, [&]() REQUIRES(store->getLock()) {
        return writeAttrImage(dataType, handle, msg, time, origin, attrIndex, elemSize, image, count);
    });
}

// ------------------------------------------------------------------ readers by message kind

std::int32_t ObjMsgReaderWriter::readObjFromPublish(ObjectPublish& payload, ObjManager* store, ObjHandle*& handle,
                                                    PublishMsg& msg, bool history, bool& force,
                                                    GroupMask* changedGroups, std::uint64_t timeOverride)
    REQUIRES(store->getLock()) {
    // Every reader below goes head, ObjHeader, body, and differs only in its message kind's
    // failure codes and the body it reads.
    return readHeadAndHeader(payload, msg, Result::OBJ_PUBLISH_HEAD_READ, Result::OBJ_PUBLISH_HEADER_READ,
                             [&](ObjHeader& header) REQUIRES(store->getLock()) {
                                 return readObj(header, store, handle, msg, history, force, changedGroups,
                                                timeOverride);
                             });
}

std::int32_t ObjMsgReaderWriter::readGrpFromPublish(ObjectPublish& payload, ObjManager* store, ObjHandle*& handle,
                                                    PublishMsg& msg, std::uint8_t& groupIndex, bool history,
                                                    bool& force, std::uint64_t timeOverride)
    REQUIRES(store->getLock()) {
    return readHeadAndHeader(payload, msg, Result::GRP_PUBLISH_HEAD_READ, Result::GRP_PUBLISH_HEADER_READ,
                             [&](ObjHeader& header) REQUIRES(store->getLock()) {
                                 return readGrp(header, store, handle, msg, groupIndex, history, force, timeOverride);
                             });
}

std::int32_t ObjMsgReaderWriter::readAttrFromPublish(ObjectPublish& payload, ObjManager* store, ObjHandle*& handle,
                                                     PublishMsg& msg, std::uint8_t& attrIndex, bool history,
                                                     bool& force, std::uint64_t timeOverride)
    REQUIRES(store->getLock()) {
    return readHeadAndHeader(payload, msg, Result::ATTR_PUBLISH_HEAD_READ, Result::ATTR_PUBLISH_HEADER_READ,
                             [&](ObjHeader& header) REQUIRES(store->getLock()) {
                                 return readAttr(header, store, handle, msg, attrIndex, history, force, timeOverride);
                             });
}

std::int32_t ObjMsgReaderWriter::readObjFromRequest(ObjectRequest& payload, ObjManager* store, ObjHandle*& handle,
                                                    RequestMsg& msg, bool history, bool& force,
                                                    GroupMask* changedGroups, std::uint64_t timeOverride)
    REQUIRES(store->getLock()) {
    return readHeadAndHeader(payload, msg, Result::OBJ_REQUEST_HEAD_READ, Result::OBJ_REQUEST_HEADER_READ,
                             [&](ObjHeader& header) REQUIRES(store->getLock()) {
                                 return readObj(header, store, handle, msg, history, force, changedGroups,
                                                timeOverride);
                             });
}

std::int32_t ObjMsgReaderWriter::readGrpFromRequest(ObjectRequest& payload, ObjManager* store, ObjHandle*& handle,
                                                    RequestMsg& msg, std::uint8_t& groupIndex, bool history,
                                                    bool& force, std::uint64_t timeOverride)
    REQUIRES(store->getLock()) {
    return readHeadAndHeader(payload, msg, Result::GRP_REQUEST_HEAD_READ, Result::GRP_REQUEST_HEADER_READ,
                             [&](ObjHeader& header) REQUIRES(store->getLock()) {
                                 return readGrp(header, store, handle, msg, groupIndex, history, force, timeOverride);
                             });
}

std::int32_t ObjMsgReaderWriter::readAttrFromRequest(ObjectRequest& payload, ObjManager* store, ObjHandle*& handle,
                                                     RequestMsg& msg, std::uint8_t& attrIndex, bool history,
                                                     bool& force, std::uint64_t timeOverride)
    REQUIRES(store->getLock()) {
    return readHeadAndHeader(payload, msg, Result::ATTR_REQUEST_HEAD_READ, Result::ATTR_REQUEST_HEADER_READ,
                             [&](ObjHeader& header) REQUIRES(store->getLock()) {
                                 return readAttr(header, store, handle, msg, attrIndex, history, force, timeOverride);
                             });
}

std::int32_t ObjMsgReaderWriter::readObjFromResponse(ObjectResponse& payload, ObjManager* store, ObjHandle*& handle,
                                                     ResponseMsg& msg, bool history, bool& force,
                                                     GroupMask* changedGroups, std::uint64_t timeOverride)
    REQUIRES(store->getLock()) {
    return readHeadAndHeader(payload, msg, Result::OBJ_RESPONSE_HEAD_READ, Result::OBJ_RESPONSE_HEADER_READ,
                             [&](ObjHeader& header) REQUIRES(store->getLock()) {
                                 return readObj(header, store, handle, msg, history, force, changedGroups,
                                                timeOverride);
                             });
}

std::int32_t ObjMsgReaderWriter::readGrpFromResponse(ObjectResponse& payload, ObjManager* store, ObjHandle*& handle,
                                                     ResponseMsg& msg, std::uint8_t& groupIndex, bool history,
                                                     bool& force, std::uint64_t timeOverride)
    REQUIRES(store->getLock()) {
    return readHeadAndHeader(payload, msg, Result::GRP_RESPONSE_HEAD_READ, Result::GRP_RESPONSE_HEADER_READ,
                             [&](ObjHeader& header) REQUIRES(store->getLock()) {
                                 return readGrp(header, store, handle, msg, groupIndex, history, force, timeOverride);
                             });
}

std::int32_t ObjMsgReaderWriter::readAttrFromResponse(ObjectResponse& payload, ObjManager* store, ObjHandle*& handle,
                                                      ResponseMsg& msg, std::uint8_t& attrIndex, bool history,
                                                      bool& force, std::uint64_t timeOverride)
    REQUIRES(store->getLock()) {
    return readHeadAndHeader(payload, msg, Result::ATTR_RESPONSE_HEAD_READ,
                             Result::ATTR_RESPONSE_HEADER_READ,
                             [&](ObjHeader& header) REQUIRES(store->getLock()) {
                                 return readAttr(header, store, handle, msg, attrIndex, history, force, timeOverride);
                             });
}

std::int32_t ObjMsgReaderWriter::readObjFromTransPublish(TransPublishObj& payload, ObjManager* store,
                                                         ObjHandle*& handle, PublishMsg& msg, bool history, bool& force,
                                                         GroupMask* changedGroups, std::uint64_t timeOverride)
    REQUIRES(store->getLock()) {
    // A transaction head fails with TRANSACTION_PUBLISH_READ, and its ObjHeader with
    // TRANSACTION_HEADER_READ.
    return readHeadAndHeader(
        payload, msg, Result::TRANSACTION_PUBLISH_READ, Result::TRANSACTION_HEADER_READ,
        [&](ObjHeader& header) REQUIRES(store->getLock()) {
            return readObj(header, store, handle, msg, history, force, changedGroups, timeOverride);
        });
}

std::int32_t ObjMsgReaderWriter::readObjDumpFromPublish(ObjectPublish& payload, ObjManager* store, ObjHandle*& handle,
                                                        PublishMsg& msg) REQUIRES(store->getLock()) {
    // The body is read by readObjDump instead of readObj; there are no history, force or time
    // arguments.
    return readHeadAndHeader(payload, msg, Result::OBJ_PUBLISH_HEAD_READ, Result::OBJ_PUBLISH_HEADER_READ,
                             [&](ObjHeader& header)
                                 REQUIRES(store->getLock()) { return readObjDump(header, store, handle, msg); });
}

// ------------------------------------------------------------------ peeks

std::int32_t ObjMsgReaderWriter::peekObjectRequest(ObjectRequest& payload, RequestMsg& msg) {
    // The read position goes back to 0 whether the head was read or not, so a full reader can
    // parse the message from its start.
    const bool ok = payload.read(msg);
    msg.setReadPos(0);
    return ok ? 0 : Result::OBJ_REQUEST_HEAD_READ;
}

std::int32_t ObjMsgReaderWriter::peekObjectPublish(ObjectPublish& payload, PublishMsg& msg) {
    const bool ok = payload.read(msg);
    msg.setReadPos(0);
    return ok ? 0 : Result::OBJ_PUBLISH_HEAD_READ;
}

std::int32_t ObjMsgReaderWriter::peekObjectResponse(ObjectResponse& payload, ResponseMsg& msg) {
    const bool ok = payload.read(msg);
    msg.setReadPos(0);
    return ok ? 0 : Result::OBJ_RESPONSE_HEAD_READ;
}

// This peek restores the position it found, not 0, so it can look at the next record in the middle
// of a payload.
std::int32_t ObjMsgReaderWriter::peekObjAttrHeader(ObjAttrHeader& header, CustomMsg& msg) {
    const std::uint32_t position = msg.getReadPos();
    const bool ok = readObjAttrHeader(header, msg);
    msg.setReadPos(position);
    return ok ? 0 : Result::ATTR_HEADER_READ;
}

// ------------------------------------------------------------------ forwarding

std::int32_t ObjMsgReaderWriter::convertObjRequestToPublish(PublishMsg& target, RequestMsg& source,
                                                            ObjectPublish& payload) {
    // The request's head and header are parsed with the request's failure codes, but a failed
    // append is reported with the publish code.
    return forwardDump<ObjectRequest>(target, source, payload, Result::OBJ_REQUEST_HEAD_READ, Result::OBJ_REQUEST_HEADER_READ,
                                      Result::OBJ_PUBLISH_HEADER_WRITE);
}

std::int32_t ObjMsgReaderWriter::convertObjRequestToResponse(ResponseMsg& target, RequestMsg& source,
                                                             ObjectResponse& payload) {
    // The same forwarding as to a publish, with the response's header-write code.
    return forwardDump<ObjectRequest>(target, source, payload, Result::OBJ_REQUEST_HEAD_READ, Result::OBJ_REQUEST_HEADER_READ,
                                      Result::OBJ_RESPONSE_HEADER_WRITE);
}

std::int32_t ObjMsgReaderWriter::convertObjResponseToPublish(PublishMsg& target, ResponseMsg& source,
                                                             ObjectPublish& payload) {
    // The source here is a response, so its head is parsed as an ObjectResponse.
    return forwardDump<ObjectResponse>(target, source, payload, Result::OBJ_RESPONSE_HEAD_READ, Result::OBJ_RESPONSE_HEADER_READ,
                                       Result::OBJ_PUBLISH_HEADER_WRITE);
}

}  // namespace KessVaro
