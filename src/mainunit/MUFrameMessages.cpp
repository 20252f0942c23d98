// Requests, responses, publications and request time-outs reaching the frame. Their handling (the
// MainUnit's message handling) is not part of the frame yet: each arrives here and is left as it is.

#include "mainunit/MUFrame.h"

namespace KessVaro {

std::int32_t MUFrame::onDDIMsg(ResponseMsg*) { return 0; }

std::int32_t MUFrame::onDDIMsg(RequestMsg*) { return 0; }

std::int32_t MUFrame::onDDIMsg(PublishMsg*) { return 0; }

std::int32_t MUFrame::onRequestTimeout(RequestMsg*, std::uint64_t) { return 0; }

}  // namespace KessVaro
