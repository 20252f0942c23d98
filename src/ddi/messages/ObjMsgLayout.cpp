#include "ddi/messages/ObjMsgLayout.h"

#include "KessVaro/CustomMsgDataClass.h"
#include "ddi/messages/MsgFields.h"
#include "ddi/messages/ObjDumpHeaders.h"

namespace KessVaro {

namespace {

bool skip(CustomMsgPos& pos, std::uint32_t length) {
    if (length > streamRemaining(pos)) return false;
    pos.second += length;
    return true;
}

// An identifier field: its presence byte, then the 16 bytes only when present.
bool skipId(CustomMsgPos& pos) {
    std::uint8_t flag = 1;
    if (!readUInt8(flag, pos)) return false;
    return flag != 0 || skip(pos, KessTypes::Binary16::SIZE);
}

bool isObjMessageKind(const DDIMsg& msg) {
    const std::uint8_t kind = msg.getType();
    return kind == EDDIMsgType_Publish || kind == EDDIMsgType_Request || kind == EDDIMsgType_Response;
}

// The payload head before the ObjHeader; false for payloads that carry no object (and for the end
// record of a synchronisation phase, which carries none).
bool readHead(std::uint16_t dataType, CustomMsgPos& pos, ObjMsgLayout& layout) {
    layout.content = EObjContentType_Object;
    switch (dataType) {
    case ECustomMsgDataType_ObjectPublish:  // access, classifier, publication, content, reason, FilterID
        return skip(pos, 1) && readUInt8(layout.classifier, pos) && skip(pos, 1) && readUInt8(layout.content, pos) &&
               skip(pos, 1) && skipId(pos);
    case ECustomMsgDataType_ObjectRequest:  // content, classifier, request type
        return readUInt8(layout.content, pos) && readUInt8(layout.classifier, pos) && skip(pos, 1);
    case ECustomMsgDataType_ObjectResponse:  // content, classifier, distribution, response type, error
        return readUInt8(layout.content, pos) && readUInt8(layout.classifier, pos) && skip(pos, 6);
    case ECustomMsgDataType_SyncPublishObj:  // access, classifier, state
        return skip(pos, 1) && readUInt8(layout.classifier, pos) && readUInt8(layout.syncState, pos) &&
               layout.syncState != 2;
    case ECustomMsgDataType_TransPublishObj:  // transaction, state, requester
        return skip(pos, 9) && skipId(pos);
    default:
        return false;
    }
}

// A group header; pos stops at its dump.
bool readGroupPart(CustomMsgPos& pos, ObjDumpPart& part) {
    return readUInt8(part.groupIndex, pos) && readUInt32(part.size, pos) && skip(pos, 8) && skipId(pos) &&
           readUInt16(part.dim, pos) && part.size <= streamRemaining(pos);
}

// Attribute, group, datatype, size, time, origin, dimension; pos stops at its dump.
bool readAttribPart(CustomMsgPos& pos, ObjDumpPart& part) {
    std::uint8_t index = 0;
    if (!readUInt8(index, pos) || !readUInt8(part.groupIndex, pos) || !skip(pos, 2) || !readUInt32(part.size, pos) ||
        !skip(pos, 8) || !skipId(pos) || !readUInt16(part.dim, pos))
        return false;
    part.attrIndex = index;
    return part.size <= streamRemaining(pos);
}

// Head and ObjHeader up to the dump; wanted: the only type whose dumps are of interest (0: any).
// visit(part) for every dump part; false when the message is no object message of that type or its
// payload does not hold together.
template <class Visit>
bool walk(const DDIMsg& msg, ObjMsgLayout& layout, std::uint32_t wanted, Visit&& visit) {
    if (!isObjMessageKind(msg)) return false;
    const auto& custom = static_cast<const CustomMsg&>(msg);
    CustomMsgPos pos{&custom, 0};
    layout.dataType = custom.getDataType();
    if (!readHead(layout.dataType, pos, layout)) return false;
    // ObjHeader: ID, TypeID, versions, creation time, creator, owner.
    if (!readBinary16(layout.id, pos) || !readUInt32(layout.typeId, pos)) return false;
    if (wanted != 0 && layout.typeId != wanted) return false;
    if (!skip(pos, 12) || !skipId(pos) || !skipId(pos)) return false;
    const std::uint32_t base = custom.getPayloadBase();
    const auto take = [&](ObjDumpPart& part) {
        part.offset = base + pos.second;
        pos.second += part.size;
        visit(part);
    };
    ObjDumpPart part;
    switch (layout.content) {
    case EObjContentType_Object:
        while (streamRemaining(pos) > 0) {
            if (!readGroupPart(pos, part)) return false;
            take(part);
        }
        return true;
    case EObjContentType_Group:
        if (!readGroupPart(pos, part)) return false;
        take(part);
        return true;
    case EObjContentType_Attrib:
        if (!readAttribPart(pos, part)) return false;
        take(part);
        return true;
    default:
        return false;
    }
}

}  // namespace

bool readObjMsgLayout(const DDIMsg& msg, ObjMsgLayout& out) {
    // The list keeps its room: a caller that reuses one layout allocates nothing per message.
    std::vector<ObjDumpPart> parts = std::move(out.parts);
    parts.clear();
    out = ObjMsgLayout();
    out.parts = std::move(parts);
    return walk(msg, out, 0, [&](const ObjDumpPart& part) { out.parts.push_back(part); });
}

void findWithheldValues(const DDIMsg& msg, const WithheldAttrib& attrib, std::vector<FrameRange>& out) {
    out.clear();
    if (!attrib.isSet() || !isObjMessageKind(msg)) return;
    ObjMsgLayout layout;
    // What was found before a part that does not hold together is withheld all the same.
    walk(msg, layout, attrib.typeId, [&](const ObjDumpPart& part) {
        if (attrib.holds(part) && part.size > 0) out.emplace_back(part.offset, part.size);
    });
}

}  // namespace KessVaro
