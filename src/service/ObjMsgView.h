#pragma once
// An object message (a publication, a transaction's publication, the answer to an object request) as
// the receiving thread read it, up to the object's content: its delivery goes on from there instead of
// reading the head and the object header once more.

#include <cstdint>

#include "ddi/messages/ObjDumpHeaders.h"
#include "ddi/messages/ObjPayloads.h"

namespace KessVaro {

// Type 0 is the meta-type: its objects are the type definitions of the metadata files, which no store
// registers and no node publishes. A publication's header that names it (an all-zero one among them)
// names no object and is as unusable as one that cannot be read.
inline bool namesAnObject(const ObjHeader& header) { return header.TypeID != 0; }

struct ObjMsgView {
    ObjHeader header;
    // The payload's read position of the content, right behind the object header.
    std::uint32_t contentStart = 0;
    EObjContentType contentType = EObjContentType_Object;
    // A publication's distribution reason (1: a filter result, which never overwrites newer data), an
    // answer's distribution case.
    std::uint32_t distribution = 0;

    // Each takes msg whose read position stands right behind the object header.
    static ObjMsgView ofPublish(const ObjectPublish& head, const CustomMsg& msg) {
        return {head.m_ObjHeader, msg.getReadPos(), head.m_ObjContentType, head.m_ObjDistributionReason};
    }
    static ObjMsgView ofAnswer(const ObjectResponse& head, const CustomMsg& msg) {
        return {head.m_ObjHeader, msg.getReadPos(), head.m_ObjContentType,
                static_cast<std::uint32_t>(head.m_ObjDistributionCase)};
    }
    // A whole object behind its header (a transaction's or a synchronisation's record).
    static ObjMsgView ofObject(const ObjHeader& header, const CustomMsg& msg) {
        return {header, msg.getReadPos(), EObjContentType_Object, 0};
    }
};

}  // namespace KessVaro
