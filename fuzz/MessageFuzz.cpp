// Arbitrary bytes as received frames of every kind and as payloads for every field reader.
// Run with -malloc_limit_mb=1: nothing here may allocate anywhere near a megabyte.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <sstream>
#include <vector>

#include "KessVaro/CustomMsgDataClass.h"
#include "KessVaro/DDIMsg.h"
#include "ddi/messages/MsgFields.h"
#include "ddi/messages/ObjMsgLayout.h"
#include "ddi/messages/ObjRequestView.h"

using namespace KessVaro;

namespace {

template <class Msg>
void exercise(const std::uint8_t* data, std::uint32_t size) {
    Msg msg(data, size);
    Msg copy(msg);
    copy = msg;
    std::ostringstream os;
    os << msg;
    (void)msg.getSystemID();
    (void)msg.getReceiverID();
}

template <class Msg>
void exerciseCustom(const std::uint8_t* data, std::uint32_t size) {
    exercise<Msg>(data, size);
    Msg msg(data, size);
    std::vector<std::uint8_t> buffer(msg.getPayloadLength() + 1);
    (void)KessTools::Serialize::readFromStream(msg, buffer.data(), msg.getPayloadLength());
    CustomMsg other;
    (void)other.copyPayload(msg);
    // Where an object message's dumps lie: never beyond the frame, whatever its counts say.
    ObjMsgLayout layout;
    (void)readObjMsgLayout(msg, layout);
    for (const ObjDumpPart& part : layout.parts)
        if (std::uint64_t(part.offset) + part.size > msg.getFrameLength()) __builtin_trap();
    std::vector<FrameRange> withheld;
    findWithheldValues(msg, WithheldAttrib{layout.typeId != 0 ? layout.typeId : 1u, 4, 4}, withheld);
    for (const FrameRange& range : withheld)
        if (std::uint64_t(range.first) + range.second > msg.getFrameLength()) __builtin_trap();
    (void)KessTools::Serialize::writeToStream(msg, data, size);
}

// An object request read once, as the MainUnit takes it in: its parts and the times its receiver
// gives them stay inside the frame, the body passed on is the frame's, and where the layout reader finds
// the request whole the view finds the same dumps (the gate used the one, the handling the other).
void exerciseRequestView(const std::uint8_t* data, std::uint32_t size) {
    RequestMsg msg(data, size);
    ObjRequestView view;
    if (readObjRequestView(msg, view) != 0) return;
    if (view.bodyStart > view.bodyEnd || view.bodyEnd != msg.getPayloadLength()) __builtin_trap();
    for (const ObjRequestPart& part : view.parts)
        if (std::uint64_t(part.offset) + part.size > msg.getFrameLength() && view.whole) __builtin_trap();
    for (const ObjRequestPart& part : view.parts)
        if (std::uint64_t(part.timeOffset) + 8 > part.offset) __builtin_trap();
    view.changeTime = 0x0807060504030201ull;
    PublishMsg publication;
    (void)appendObjRequestDump(publication, msg, view);
    if (msg.getType() != EDDIMsgType_Request || msg.getDataType() != ECustomMsgDataType_ObjectRequest) return;
    RequestMsg again(data, size);
    ObjMsgLayout layout;
    const bool whole = readObjMsgLayout(again, layout);
    if (whole != view.whole || (whole && layout.parts.size() != view.parts.size())) __builtin_trap();
    for (std::size_t i = 0; whole && i < layout.parts.size(); ++i)
        if (layout.parts[i].offset != view.parts[i].offset || layout.parts[i].size != view.parts[i].size ||
            layout.parts[i].groupIndex != view.parts[i].groupIndex ||
            layout.parts[i].attrIndex != view.parts[i].attrIndex)
            __builtin_trap();
}

// A stream of (selector, field) pairs: each selector byte picks the next reader.
template <class Stream>
void readFields(Stream& stream) {
    for (;;) {
        std::uint8_t selector = 0;
        if (!readUInt8(selector, stream)) return;
        bool ok = false;
        switch (selector % 11) {
        case 0: {
            std::uint16_t v;
            ok = readUInt16(v, stream);
            break;
        }
        case 1: {
            std::uint64_t v;
            ok = readUInt64(v, stream);
            break;
        }
        case 2: {
            std::u16string text;
            ok = readWString(text, stream);
            break;
        }
        case 3: {
            std::int32_t count;
            std::unique_ptr<char16_t[]> units;
            ok = readWCharArray(count, units, stream);
            break;
        }
        case 4: {
            KessTypes::Binary16 id;
            ok = readBinary16(id, stream);
            break;
        }
        case 5: {
            std::string text;
            ok = readAString(text, stream);
            break;
        }
        case 6: {
            KessTypes::ResString text;
            ok = readResString(text, stream);
            break;
        }
        case 7: {
            KessTypes::KVAArray array;
            ok = readKVAArray(stream, array);
            if (ok) {
                CustomMsg again;
                (void)writeKVAArray(array, again);
            }
            break;
        }
        case 8: {
            std::unique_ptr<KessTypes::KVAError::Param> param;
            ok = readKVAErrorParam(param, stream);
            break;
        }
        case 9: {
            KessTypes::KVAError::Holder holder;
            ok = readKVAErrorChain(holder, stream);
            if (ok) {
                CustomMsg again;
                (void)writeKVAErrorChain(holder.getError(), again);
            }
            break;
        }
        default: {
            std::uint32_t v;
            ok = readUInt32(v, stream);
            break;
        }
        }
        if (!ok) return;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > DDI_MSG_MTU) return 0;
    const auto length = static_cast<std::uint32_t>(size);

    (void)DDIMsg::isAcceptableFrame(data, size);
    (void)isSupportedDDIVersion(data, size);
    exercise<HeartbeatMsg>(data, length);
    exercise<ServiceMsg>(data, length);
    exercise<MainUnitMsg>(data, length);
    exerciseCustom<CustomMsg>(data, length);
    exerciseCustom<RequestMsg>(data, length);
    exerciseCustom<ResponseMsg>(data, length);
    exerciseCustom<PublishMsg>(data, length);
    exerciseRequestView(data, length);

    PublishMsg publish(data, length);
    std::vector<KessTypes::Binary16> ids;
    publish.getConsumers(ids);
    PublishMsg moved(publish);
    (void)moved.insertConsumers(ids, 2);
    moved.clearConsumers();

    HeartbeatMsg heartbeat(data, length);
    (void)heartbeat.getSystemName();

    // The bytes as a payload, read at the message's own position and at a caller-held one.
    CustomMsg payload;
    if (!KessTools::Serialize::writeToStream(payload, data, length)) return 0;
    readFields(payload);
    CustomMsgPos pos{&payload, 0};
    readFields(pos);
    return 0;
}
