/*
 * Reads an object request's head, ObjHeader and body layout from the frame once, and copies the
 * ObjHeader and body into another message. readObjRequestView fills an ObjRequestView and hands
 * over to findParts, which walks the body by content type. For each dump it records the group and
 * attribute index, dimension, size, frame offset and the frame offset of its header's Time.
 * appendObjRequestDump uses those offsets to copy the body and, when the view has a change time,
 * to stamp that time into the copy.
 */
#include "ddi/messages/ObjRequestView.h"

#include <algorithm>
#include <cstring>

#include "KessVaro/Results.h"
#include "ddi/messages/ObjDumpHeaders.h"

namespace KessVaro {

namespace {

// Where Time lies in a group header (behind index and size) and in an attribute header (behind
// index, group, datatype and size).
constexpr std::uint32_t GROUP_HEADER_TIME = 5;
constexpr std::uint32_t ATTR_HEADER_TIME = 8;

// The part of a header just read from msg; msg's read position stands at its dump.
ObjRequestPart partAt(const RequestMsg& msg, std::uint32_t header, std::uint32_t timeInHeader, std::uint8_t group,
                      std::int16_t attrib, std::uint16_t dim, std::uint32_t size) {
    // Payload offsets become frame offsets by adding the payload base: with base 20 and a group
    // header at payload offset 40, Time lies at 20 + 40 + 5 = 65.
    ObjRequestPart part;
    part.groupIndex = group;
    part.attrIndex = attrib;
    part.dim = dim;
    part.offset = msg.getPayloadBase() + msg.getReadPos();
    part.size = size;
    part.timeOffset = msg.getPayloadBase() + header + timeInHeader;
    return part;
}

void findParts(RequestMsg& msg, ObjRequestView& view) {
    switch (view.payload.m_ObjContentType) {
    case EObjContentType_Object:
        while (msg.getReadPos() < view.bodyEnd) {
            const std::uint32_t at = msg.getReadPos();
            ObjGrpHeader group;
            // A dump that runs past the payload stops the walk; parts found before it stay listed
            // and whole stays false.
            if (!readObjGrpHeader(group, msg) || group.DumpPS > msg.getPayloadRemaining()) {
                view.bodyResult = Result::GRP_HEADER_READ;
                return;
            }
            view.parts.push_back(partAt(msg, at, GROUP_HEADER_TIME, group.GrpIdx, -1, group.Dim, group.DumpPS));
            msg.setReadPos(msg.getReadPos() + group.DumpPS);
        }
        // Reached only when the walk ends at bodyEnd; an empty body gives no parts and whole true.
        view.whole = true;
        return;
    case EObjContentType_Group: {
        ObjGrpHeader group;
        if (!readObjGrpHeader(group, msg)) {
            view.bodyResult = Result::GRP_HEADER_READ;
            return;
        }
        // The read position was at bodyStart when findParts began, so the single header lies
        // there; a dump longer than the rest of the payload is still listed, with whole false and
        // no error.
        view.parts.push_back(partAt(msg, view.bodyStart, GROUP_HEADER_TIME, group.GrpIdx, -1, group.Dim, group.DumpPS));
        view.whole = group.DumpPS <= msg.getPayloadRemaining();
        return;
    }
    case EObjContentType_Attrib: {
        ObjAttrHeader attr;
        if (!readObjAttrHeader(attr, msg)) {
            view.bodyResult = Result::ATTR_HEADER_READ;
            return;
        }
        view.parts.push_back(
            partAt(msg, view.bodyStart, ATTR_HEADER_TIME, attr.GrpIdx, attr.AttrIdx, attr.Dim, attr.DumpPS));
        view.whole = attr.DumpPS <= msg.getPayloadRemaining();
        return;
    }
    default:
        // The parts list stays empty.
        view.bodyResult = Result::UNKNOWN_CONTENT;
        return;
    }
}

}  // namespace

std::int32_t readObjRequestView(RequestMsg& msg, ObjRequestView& view) {
    // Clearing keeps the vector's capacity, and moving it out and back around the reset hands the
    // same buffer to the fresh view.
    std::vector<ObjRequestPart> parts = std::move(view.parts);
    parts.clear();
    view = ObjRequestView();
    view.parts = std::move(parts);
    if (!view.payload.read(msg)) return Result::OBJ_REQUEST_HEAD_READ;
    if (!readObjHeader(view.payload.m_ObjHeader, msg)) return Result::OBJ_REQUEST_HEADER_READ;
    view.bodyStart = msg.getReadPos();
    view.bodyEnd = msg.getPayloadLength();
    findParts(msg, view);
    // The position is reset even when bodyResult is set, and the function returns 0 then too, so
    // callers must check bodyResult themselves.
    msg.setReadPos(view.bodyStart);
    return 0;
}

bool appendObjRequestDump(CustomMsg& target, const RequestMsg& msg, const ObjRequestView& view) {
    if (!writeObjHeader(view.payload.m_ObjHeader, target)) return false;
    // The copy never reaches past msg's current payload length.
    const std::uint32_t end = std::min(view.bodyEnd, msg.getPayloadLength());
    // An empty body appends only the ObjHeader.
    if (end <= view.bodyStart) return true;
    const std::uint32_t length = end - view.bodyStart;
    const std::uint32_t offset = target.getPayloadLength();
    if (!target.resizePayload(offset + length, true)) return false;
    std::uint8_t* body = target.getFrame() + target.getPayloadBase() + offset;
    std::memcpy(body, msg.getPayload() + view.bodyStart, length);
    if (view.changeTime == 0) return true;
    for (const ObjRequestPart& part : view.parts) {
        // Converts back to a payload offset: with base 20 and timeOffset 65, at is 45, and with
        // bodyStart 40 the Time sits 5 bytes into the copy.
        const std::uint32_t at = part.timeOffset - msg.getPayloadBase();  // in msg's payload
        // Times whose 8 bytes do not lie wholly within the copied range are skipped.
        if (at < view.bodyStart || at + 8 > end) continue;
        std::uint8_t* time = body + (at - view.bodyStart);
        // Byte i takes bits 8i to 8i+7, least significant first, so 0x0102 becomes 02 01 followed
        // by six zero bytes.
        for (int i = 0; i < 8; ++i) time[i] = static_cast<std::uint8_t>(view.changeTime >> (8 * i));
    }
    return true;
}

}  // namespace KessVaro
