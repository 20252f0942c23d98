#pragma once
// An object request (create, change, delete) as its receiver takes it in: the head, the ObjHeader
// and where each dump of the body and each header's Time lie, read from the frame once. The
// dispatch, the rights check, the change time its receiver gives it, the apply and the answer and
// publication that pass the body on all work from it instead of reading the request again.

#include <cstdint>
#include <vector>

#include "KessVaro/DDIMsg.h"
#include "ddi/messages/ObjMsgLayout.h"
#include "ddi/messages/ObjPayloads.h"

namespace KessVaro {

// A dump of the body, as ObjMsgLayout names it (offsets from the start of the frame), with the
// place of its header's Time.
struct ObjRequestPart : ObjDumpPart {
    std::uint32_t timeOffset = 0;  // from the start of the frame
};

struct ObjRequestView {
    ObjectRequest payload;       // the head's fields and the ObjHeader
    std::uint32_t bodyStart = 0;  // payload offset behind the ObjHeader
    std::uint32_t bodyEnd = 0;    // payload length
    // The dumps whose headers could be read, in their order (bounded by the frame's size).
    std::vector<ObjRequestPart> parts;
    // 0, or why the body cannot be applied as its content type says: an object's group header that
    // cannot be read or whose dump runs past the frame (GRP_HEADER_READ), a group's or an
    // attribute's header that cannot be read (GRP_HEADER_READ, ATTR_HEADER_READ), or an unknown
    // content type (UNKNOWN_CONTENT).
    std::int32_t bodyResult = 0;
    // Every dump lies within the frame (what ObjMsgLayout calls holding together).
    bool whole = false;
    // The change time its receiver gives the change (0: the times the request carries). The request
    // keeps its bytes; the answer and publication made from the view carry this time in every
    // dump header.
    std::uint64_t changeTime = 0;
};

// Reads head and ObjHeader (OBJ_REQUEST_HEAD_READ, OBJ_REQUEST_HEADER_READ when they cannot be
// read) and finds the dumps of the body. The read position is left at the body's start. The view's
// list keeps its room: a receiver that reuses one view allocates nothing per request.
std::int32_t readObjRequestView(RequestMsg& msg, ObjRequestView& view);

// Appends the view's ObjHeader and the body's bytes as they stand in msg behind a head already
// written to target, with the view's change time in every dump header where it has one: the answer
// or publication that passes the request's change on. False when target cannot take them.
bool appendObjRequestDump(CustomMsg& target, const RequestMsg& msg, const ObjRequestView& view);

}  // namespace KessVaro
