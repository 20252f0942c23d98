// Whole object messages: payload head, ObjHeader and dump put together, read back by message kind,
// and a received request's dump forwarded unparsed.
#include <cstring>
#include <vector>

#include "ddi/messages/MsgFields.h"
#include "ddi/messages/ObjMsgReaderWriter.h"
#include "objstore/ObjManager.h"

namespace KessVaro {

namespace {

// Result codes are written as the unsigned words they are known by.
constexpr std::int32_t code(std::uint32_t value) { return static_cast<std::int32_t>(value); }

constexpr std::uint8_t CONSUMER_SERVICE = 2;

// With a consumer the list names that one service; without, the list goes. The payload is empty
// afterwards either way.
bool setConsumer(PublishMsg& msg, const KessTypes::Binary16* consumer) {
    if (consumer == nullptr) {
        msg.clearConsumers();
        return true;
    }
    return msg.setConsumers(std::vector<KessTypes::Binary16>{*consumer}, CONSUMER_SERVICE) >= 0;
}

template <class Payload, class Msg, class Reader>
std::int32_t readHeadAndHeader(Payload& payload, Msg& msg, std::int32_t headFailure, std::int32_t headerFailure,
                               Reader&& reader) {
    if (!payload.read(msg)) return headFailure;
    if (!readObjHeader(payload.m_ObjHeader, msg)) return headerFailure;
    return reader(payload.m_ObjHeader);
}

template <class Head, class Target, class Source, class Payload>
std::int32_t forwardDump(Target& target, Source& source, Payload& payload, std::int32_t headFailure,
                         std::int32_t headerFailure, std::int32_t appendFailure) {
    Head head;
    source.setReadPos(0);
    if (!head.read(source)) return headFailure;
    if (!readObjHeader(head.m_ObjHeader, source)) return headerFailure;
    payload.m_ObjHeader = head.m_ObjHeader;
    if (!writeObjHeader(payload.m_ObjHeader, target)) return appendFailure;
    const std::uint32_t length = source.getPayloadRemaining();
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
    CustomMsgDataClass::read(msg);
    std::uint8_t access = 0, classifier = 0, state = 0;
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
                                                 const GroupMask* groupMask) {
    payload.m_ObjContentType = EObjContentType_Object;
    if (!setConsumer(msg, consumer) || !payload.write(msg)) return code(0xFFF02BC8);
    payload.m_ObjHeader.assignFromProps(props);
    if (!writeObjHeader(payload.m_ObjHeader, msg)) return code(0xFFF02BC9);
    return writeObj(props, store, handle, msg, skipDefaults, groupMask);
}

std::int32_t ObjMsgReaderWriter::writeObjRequest(ObjectRequest& payload, ObjManager* store, ObjHandle*& handle,
                                                 const ObjProps& props, RequestMsg& msg, bool skipDefaults,
                                                 const GroupMask* groupMask) {
    payload.m_ObjContentType = EObjContentType_Object;
    if (!payload.write(msg)) return -1037348;
    payload.m_ObjHeader.assignFromProps(props);
    if (!writeObjHeader(payload.m_ObjHeader, msg)) return -1037347;
    return writeObj(props, store, handle, msg, skipDefaults, groupMask);
}

std::int32_t ObjMsgReaderWriter::writeObjResponse(ObjectResponse& payload, ObjManager* store, ObjHandle*& handle,
                                                  const ObjProps& props, ResponseMsg& msg) {
    payload.m_ObjContentType = EObjContentType_Object;
    if (!payload.write(msg)) return code(0xFFF02BF1);
    payload.m_ObjHeader.assignFromProps(props);
    if (!writeObjHeader(payload.m_ObjHeader, msg)) return code(0xFFF02BF2);
    return writeObj(props, store, handle, msg, true, nullptr);
}

std::int32_t ObjMsgReaderWriter::writeSyncObjPublish(SyncPublishObj& payload, ObjManager* store, ObjHandle*& handle,
                                                     PublishMsg& msg, const KessTypes::Binary16* consumer) {
    if (store == nullptr) return code(0xFFF0AA39);
    if (!setConsumer(msg, consumer) || !payload.write(msg)) return code(0xFFF02BED);
    ObjProps props;
    const std::int32_t result = store->getObjProperties(handle, props);
    if (result != 0) return result;
    payload.m_ObjHeader.assignFromProps(props);
    if (!writeObjHeader(payload.m_ObjHeader, msg)) return code(0xFFF02BEE);
    return writeObj(props, store, handle, msg, true, nullptr);
}

// ------------------------------------------------------------------ group builders

std::int32_t ObjMsgReaderWriter::writeGrpPublish(ObjectPublish& payload, ObjManager* store, ObjHandle*& handle,
                                                 PublishMsg& msg, std::uint8_t groupIndex,
                                                 const KessTypes::Binary16* consumer) {
    payload.m_ObjContentType = EObjContentType_Group;
    if (!setConsumer(msg, consumer) || !payload.write(msg)) return code(0xFFF02BCD);
    if (!writeObjHeader(payload.m_ObjHeader, msg)) return code(0xFFF02BCE);
    return writeGrp(store, handle, msg, groupIndex);
}

std::int32_t ObjMsgReaderWriter::writeGrpRequest(ObjectRequest& payload, ObjManager* store, ObjHandle*& handle,
                                                 RequestMsg& msg, std::uint8_t groupIndex) {
    payload.m_ObjContentType = EObjContentType_Group;
    if (!payload.write(msg)) return -1037346;
    if (!writeObjHeader(payload.m_ObjHeader, msg)) return -1037345;
    return writeGrp(store, handle, msg, groupIndex);
}

// ------------------------------------------------------------------ attribute builders

namespace {

// Content kind, the header from the store's props, head and header; then the record.
template <class Payload, class Msg, class Record>
std::int32_t buildAttr(Payload& payload, ObjManager* store, ObjHandle*& handle, Msg& msg, Record&& record) {
    payload.m_ObjContentType = EObjContentType_Attrib;
    if (store == nullptr) return code(0xFFF0AA39);
    ObjProps props;
    const std::int32_t result = store->getObjProperties(handle, props);
    if (result != 0) return result;
    payload.m_ObjHeader.assignFromProps(props);
    if (!payload.write(msg)) return -1037358;
    if (!writeObjHeader(payload.m_ObjHeader, msg)) return -1037357;
    return record();
}

template <class Record>
std::int32_t buildAttrPublish(ObjectPublish& payload, ObjManager* store, ObjHandle*& handle, PublishMsg& msg,
                              const KessTypes::Binary16* consumer, Record&& record) {
    if (!setConsumer(msg, consumer)) return -1037358;
    return buildAttr(payload, store, handle, msg, record);
}

}  // namespace

std::int32_t ObjMsgReaderWriter::writeAttrPublish(ObjectPublish& payload, ObjManager* store, ObjHandle*& handle,
                                                  PublishMsg& msg, std::uint8_t attrIndex,
                                                  const KessTypes::KVAArray& values,
                                                  const KessTypes::Binary16* consumer) {
    return buildAttrPublish(payload, store, handle, msg, consumer,
                            [&] { return writeAttr(store, handle, msg, attrIndex, values); });
}

std::int32_t ObjMsgReaderWriter::writeAttrPublish(ObjectPublish& payload, ObjManager* store, ObjHandle*& handle,
                                                  PublishMsg& msg, std::uint8_t attrIndex,
                                                  const std::vector<std::wstring>& values,
                                                  const KessTypes::Binary16* consumer) {
    return buildAttrPublish(payload, store, handle, msg, consumer, [&] {
        return writeAttrString(store, handle, msg, attrIndex, values.data(), values.size());
    });
}

std::int32_t ObjMsgReaderWriter::writeAttrPublish(ObjectPublish& payload, ObjManager* store, ObjHandle*& handle,
                                                  PublishMsg& msg, std::uint8_t attrIndex,
                                                  const std::vector<KessTypes::ResString>& values,
                                                  const KessTypes::Binary16* consumer) {
    return buildAttrPublish(payload, store, handle, msg, consumer, [&] {
        return writeAttrResString(store, handle, msg, attrIndex, values.data(), values.size());
    });
}

std::int32_t ObjMsgReaderWriter::writeAttrRequest(ObjectRequest& payload, ObjManager* store, ObjHandle*& handle,
                                                  RequestMsg& msg, std::uint8_t attrIndex,
                                                  const KessTypes::KVAArray& values) {
    return buildAttr(payload, store, handle, msg, [&] { return writeAttr(store, handle, msg, attrIndex, values); });
}

std::int32_t ObjMsgReaderWriter::writeAttrRequest(ObjectRequest& payload, ObjManager* store, ObjHandle*& handle,
                                                  RequestMsg& msg, std::uint8_t attrIndex,
                                                  const std::vector<std::wstring>& values) {
    return buildAttr(payload, store, handle, msg, [&] {
        return writeAttrString(store, handle, msg, attrIndex, values.data(), values.size());
    });
}

std::int32_t ObjMsgReaderWriter::writeAttrRequest(ObjectRequest& payload, ObjManager* store, ObjHandle*& handle,
                                                  RequestMsg& msg, std::uint8_t attrIndex,
                                                  const std::vector<KessTypes::ResString>& values) {
    return buildAttr(payload, store, handle, msg, [&] {
        return writeAttrResString(store, handle, msg, attrIndex, values.data(), values.size());
    });
}

std::int32_t ObjMsgReaderWriter::buildPublishMsg(std::uint8_t dataType, ObjectPublish& payload, ObjManager* store,
                                                 ObjHandle*& handle, PublishMsg& msg, std::uint64_t time,
                                                 const KessTypes::Binary16& origin, std::uint8_t attrIndex,
                                                 std::uint32_t elemSize, const void* image, std::size_t count,
                                                 const KessTypes::Binary16* consumer) {
    return buildAttrPublish(payload, store, handle, msg, consumer, [&] {
        return writeAttrImage(dataType, handle, msg, time, origin, attrIndex, elemSize, image, count);
    });
}

// ------------------------------------------------------------------ readers by message kind

std::int32_t ObjMsgReaderWriter::readObjFromPublish(ObjectPublish& payload, ObjManager* store, ObjHandle*& handle,
                                                    PublishMsg& msg, bool history, bool& force,
                                                    GroupMask* changedGroups, std::uint64_t timeOverride) {
    return readHeadAndHeader(payload, msg, -1037355, -1037354, [&](ObjHeader& header) {
        return readObj(header, store, handle, msg, history, force, changedGroups, timeOverride);
    });
}

std::int32_t ObjMsgReaderWriter::readGrpFromPublish(ObjectPublish& payload, ObjManager* store, ObjHandle*& handle,
                                                    PublishMsg& msg, std::uint8_t& groupIndex, bool history,
                                                    bool& force, std::uint64_t timeOverride) {
    return readHeadAndHeader(payload, msg, -1037353, -1037352, [&](ObjHeader& header) {
        return readGrp(header, store, handle, msg, groupIndex, history, force, timeOverride);
    });
}

std::int32_t ObjMsgReaderWriter::readAttrFromPublish(ObjectPublish& payload, ObjManager* store, ObjHandle*& handle,
                                                     PublishMsg& msg, std::uint8_t& attrIndex, bool history,
                                                     bool& force, std::uint64_t timeOverride) {
    return readHeadAndHeader(payload, msg, -1037351, -1037350, [&](ObjHeader& header) {
        return readAttr(header, store, handle, msg, attrIndex, history, force, timeOverride);
    });
}

std::int32_t ObjMsgReaderWriter::readObjFromRequest(ObjectRequest& payload, ObjManager* store, ObjHandle*& handle,
                                                    RequestMsg& msg, bool history, bool& force,
                                                    GroupMask* changedGroups, std::uint64_t timeOverride) {
    return readHeadAndHeader(payload, msg, code(0xFFF02BE2), code(0xFFF02BE3), [&](ObjHeader& header) {
        return readObj(header, store, handle, msg, history, force, changedGroups, timeOverride);
    });
}

std::int32_t ObjMsgReaderWriter::readGrpFromRequest(ObjectRequest& payload, ObjManager* store, ObjHandle*& handle,
                                                    RequestMsg& msg, std::uint8_t& groupIndex, bool history,
                                                    bool& force, std::uint64_t timeOverride) {
    return readHeadAndHeader(payload, msg, code(0xFFF02BE4), code(0xFFF02BE5), [&](ObjHeader& header) {
        return readGrp(header, store, handle, msg, groupIndex, history, force, timeOverride);
    });
}

std::int32_t ObjMsgReaderWriter::readAttrFromRequest(ObjectRequest& payload, ObjManager* store, ObjHandle*& handle,
                                                     RequestMsg& msg, std::uint8_t& attrIndex, bool history,
                                                     bool& force, std::uint64_t timeOverride) {
    return readHeadAndHeader(payload, msg, code(0xFFF02BE6), code(0xFFF02BE7), [&](ObjHeader& header) {
        return readAttr(header, store, handle, msg, attrIndex, history, force, timeOverride);
    });
}

std::int32_t ObjMsgReaderWriter::readObjFromResponse(ObjectResponse& payload, ObjManager* store, ObjHandle*& handle,
                                                     ResponseMsg& msg, bool history, bool& force,
                                                     GroupMask* changedGroups, std::uint64_t timeOverride) {
    return readHeadAndHeader(payload, msg, code(0xFFF02BF3), code(0xFFF02BF4), [&](ObjHeader& header) {
        return readObj(header, store, handle, msg, history, force, changedGroups, timeOverride);
    });
}

std::int32_t ObjMsgReaderWriter::readGrpFromResponse(ObjectResponse& payload, ObjManager* store, ObjHandle*& handle,
                                                     ResponseMsg& msg, std::uint8_t& groupIndex, bool history,
                                                     bool& force, std::uint64_t timeOverride) {
    return readHeadAndHeader(payload, msg, code(0xFFF02BF5), code(0xFFF02BF6), [&](ObjHeader& header) {
        return readGrp(header, store, handle, msg, groupIndex, history, force, timeOverride);
    });
}

std::int32_t ObjMsgReaderWriter::readAttrFromResponse(ObjectResponse& payload, ObjManager* store, ObjHandle*& handle,
                                                      ResponseMsg& msg, std::uint8_t& attrIndex, bool history,
                                                      bool& force, std::uint64_t timeOverride) {
    return readHeadAndHeader(payload, msg, code(0xFFF02BF7), code(0xFFF02BF8), [&](ObjHeader& header) {
        return readAttr(header, store, handle, msg, attrIndex, history, force, timeOverride);
    });
}

std::int32_t ObjMsgReaderWriter::readObjFromTransPublish(TransPublishObj& payload, ObjManager* store,
                                                         ObjHandle*& handle, PublishMsg& msg, bool history,
                                                         bool& force, GroupMask* changedGroups,
                                                         std::uint64_t timeOverride) {
    return readHeadAndHeader(payload, msg, code(0xFFF02BBF), code(0xFFF02BC1), [&](ObjHeader& header) {
        return readObj(header, store, handle, msg, history, force, changedGroups, timeOverride);
    });
}

std::int32_t ObjMsgReaderWriter::readObjDumpFromPublish(ObjectPublish& payload, ObjManager* store,
                                                        ObjHandle*& handle, PublishMsg& msg) {
    return readHeadAndHeader(payload, msg, -1037355, -1037354,
                             [&](ObjHeader& header) { return readObjDump(header, store, handle, msg); });
}

// ------------------------------------------------------------------ peeks

std::int32_t ObjMsgReaderWriter::peekObjectRequest(ObjectRequest& payload, RequestMsg& msg) {
    const bool ok = payload.read(msg);
    msg.setReadPos(0);
    return ok ? 0 : code(0xFFF02BE2);
}

std::int32_t ObjMsgReaderWriter::peekObjectPublish(ObjectPublish& payload, PublishMsg& msg) {
    const bool ok = payload.read(msg);
    msg.setReadPos(0);
    return ok ? 0 : -1037355;
}

std::int32_t ObjMsgReaderWriter::peekObjectResponse(ObjectResponse& payload, ResponseMsg& msg) {
    const bool ok = payload.read(msg);
    msg.setReadPos(0);
    return ok ? 0 : code(0xFFF02BF3);
}

std::int32_t ObjMsgReaderWriter::peekObjAttrHeader(ObjAttrHeader& header, RequestMsg& msg) {
    const std::uint32_t position = msg.getReadPos();
    const bool ok = readObjAttrHeader(header, msg);
    msg.setReadPos(position);
    return ok ? 0 : ObjMsgResult::ATTR_HEADER_READ;
}

// ------------------------------------------------------------------ forwarding

std::int32_t ObjMsgReaderWriter::convertObjRequestToPublish(PublishMsg& target, RequestMsg& source,
                                                            ObjectPublish& payload) {
    return forwardDump<ObjectRequest>(target, source, payload, code(0xFFF02BE2), code(0xFFF02BE3),
                                      code(0xFFF02BC9));
}

std::int32_t ObjMsgReaderWriter::convertObjRequestToResponse(ResponseMsg& target, RequestMsg& source,
                                                             ObjectResponse& payload) {
    return forwardDump<ObjectRequest>(target, source, payload, code(0xFFF02BE2), code(0xFFF02BE3),
                                      code(0xFFF02BF2));
}

std::int32_t ObjMsgReaderWriter::convertObjResponseToPublish(PublishMsg& target, ResponseMsg& source,
                                                             ObjectPublish& payload) {
    return forwardDump<ObjectResponse>(target, source, payload, code(0xFFF02BF3), code(0xFFF02BF4),
                                       code(0xFFF02BC9));
}

}  // namespace KessVaro
