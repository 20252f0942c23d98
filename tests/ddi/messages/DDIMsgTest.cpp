/*
 * Tests the DDI message classes through their public interface. It covers each kind's fixed header
 * size and type byte, payload appends and reads bounded by DDI_MSG_MTU and by the payload end, and
 * messages built from received bytes. It also covers the frame acceptance rules, the publication
 * consumer list that sits between header and payload, copy and assignment, resizing, heartbeat
 * system names, the stream printers and the address blocks. Frames are made either by constructing
 * a message and appending through KessTools::Serialize, or by hand with rawFrame. rawFrame writes
 * only the Size, version and type bytes and leaves everything else zero. The header offsets
 * checked here are Size at 0, the version bytes at 4 and 5, and the type at 26.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <vector>

#include "KessVaro/DDIMsg.h"
#include "ddi/MUEntry.h"
#include "ddi/ServiceEntry.h"
#include "PayloadRoundTrip.h"

using namespace KessVaro;
using KessTypes::Binary16;
using PayloadRoundTrip::Bytes;
using PayloadRoundTrip::idOf;
using PayloadRoundTrip::payloadOf;

namespace {

// Copies exactly getFrameLength bytes from the frame start, so comparisons see the frame and never
// any spare capacity behind it.
Bytes frameOf(const DDIMsg& msg) { return Bytes(msg.getFrame(), msg.getFrame() + msg.getFrameLength()); }

// A received frame of the given kind: header written as a sender would, Size = bytes.
Bytes rawFrame(std::uint8_t type, std::uint32_t length) {
    // Zero-filled, so every field the header does not set reads as 0: empty identifiers, MsgID 0
    // and minor version 0.
    Bytes bytes(length, 0);
    // The Size field is the first four bytes, copied in host byte order; it equals the byte count
    // unless a case overwrites it afterwards.
    std::memcpy(bytes.data(), &length, 4);
    // Byte 4 is the major version; 6 is what a new message carries and what the printer shows as
    // "Vers:6.0".
    bytes[4] = 6;
    // Byte 26 is the message kind, from 1 for a heartbeat to 7 for a custom message.
    bytes[26] = type;
    return bytes;
}

}  // namespace

// A new request is exactly its 111-byte header: Size 111 (0x6F in the low byte), major version 6,
// type 5 and zeros elsewhere, with no payload and no spare capacity.
TEST(DDIMsg, NewRequestIsHeaderOnly) {
    RequestMsg msg;
    Bytes expected(111, 0);
    expected[0] = 0x6F;
    expected[4] = 6;
    expected[26] = 5;
    EXPECT_EQ(frameOf(msg), expected);
    EXPECT_EQ(msg.getPayloadLength(), 0u);
    EXPECT_EQ(msg.getCapacity(), 111u);

    EXPECT_TRUE(isSupportedDDIVersion(msg.getFrame(), msg.getSize()));
    // Byte 5 is the minor version; 6.1 is rejected, so byte 5 takes part in the check and not just
    // the major version.
    msg.getFrame()[5] = 1;
    EXPECT_FALSE(isSupportedDDIVersion(msg.getFrame(), msg.getSize()));
    // A null frame, or five bytes that end before the minor version byte, is rejected instead of
    // read.
    EXPECT_FALSE(isSupportedDDIVersion(nullptr, 100));
    EXPECT_FALSE(isSupportedDDIVersion(expected.data(), 5));
}

// Each kind reports its own header size and type. A size passed to the constructor below the
// header is raised to it (ServiceMsg(20) still has 98 bytes), while a larger one is kept
// (MainUnitMsg(200) has 200).
TEST(DDIMsg, KindsHaveTheirHeaderSizeAndType) {
    struct Case {
        std::unique_ptr<DDIMsg> msg;
        std::uint32_t size;
        std::uint8_t type;
    };
    Case cases[] = {
        {std::make_unique<HeartbeatMsg>(), 183, 1}, {std::make_unique<ServiceMsg>(), 98, 2},
        {std::make_unique<MainUnitMsg>(), 82, 3},   {std::make_unique<PublishMsg>(), 88, 4},
        {std::make_unique<RequestMsg>(), 111, 5},   {std::make_unique<ResponseMsg>(), 111, 6},
        {std::make_unique<CustomMsg>(), 69, 7},     {std::make_unique<ServiceMsg>(20u), 98, 2},
        {std::make_unique<MainUnitMsg>(200u), 200, 3},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.msg->getSize(), c.size);
        EXPECT_EQ(c.msg->getType(), c.type);
    }
}

TEST(DDIMsg, AppendStopsExactlyAtMtu) {
    RequestMsg msg;
    Bytes chunk(1000, 0x5A);
    // Ten bytes behind the 111-byte header give capacity 111 + 10 + 1024 = 1145 on this first
    // growth.
    ASSERT_TRUE(KessTools::Serialize::writeToStream(msg, chunk.data(), 10));
    // The first growth reserves slack so that small fields do not reallocate each time.
    EXPECT_EQ(msg.getCapacity(), 111u + 10u + 1024u);

    // Fills the rest in chunks of at most 1000 bytes so the last write lands exactly on
    // DDI_MSG_MTU.
    std::uint32_t left = DDI_MSG_MTU - msg.getSize();
    while (left > 0) {
        const std::uint32_t n = std::min<std::uint32_t>(left, chunk.size());
        ASSERT_TRUE(KessTools::Serialize::writeToStream(msg, chunk.data(), n));
        left -= n;
    }
    EXPECT_EQ(msg.getSize(), DDI_MSG_MTU);
    // Near the MTU the 1024-byte slack is cut back, so capacity ends at exactly the MTU.
    EXPECT_EQ(msg.getCapacity(), DDI_MSG_MTU);
    // One byte past the MTU is refused and Size stays where it was.
    EXPECT_FALSE(KessTools::Serialize::writeToStream(msg, chunk.data(), 1));
    EXPECT_EQ(msg.getSize(), DDI_MSG_MTU);

    RequestMsg other;
    // MTU - 110 payload bytes behind a 111-byte header would total MTU + 1; the write is refused
    // as a whole rather than cut to fit, and the frame stays header-only.
    EXPECT_FALSE(KessTools::Serialize::writeToStream(other, chunk.data(), DDI_MSG_MTU - 110));
    EXPECT_EQ(other.getSize(), 111u);
    // resizePayload counts the payload alone, so MTU payload bytes plus the header overshoot and
    // fail without changing the frame.
    EXPECT_FALSE(other.resizePayload(DDI_MSG_MTU, true));
    EXPECT_EQ(other.getSize(), 111u);
}

TEST(DDIMsg, ReadsStopAtTheEndOfThePayload) {
    CustomMsg msg;
    const std::uint8_t data[] = {1, 2, 3};
    ASSERT_TRUE(KessTools::Serialize::writeToStream(msg, data, 3));
    std::uint8_t out[4] = {};
    // Reads are all or nothing: asking for 4 of 3 payload bytes fails and leaves the read position
    // at 0 rather than taking what is there.
    EXPECT_FALSE(KessTools::Serialize::readFromStream(msg, out, 4));
    EXPECT_EQ(msg.getReadPos(), 0u);
    EXPECT_TRUE(KessTools::Serialize::readFromStream(msg, out, 3));
    EXPECT_EQ(msg.getReadPos(), 3u);
    // At the payload end even a single byte fails and the position does not move.
    EXPECT_FALSE(KessTools::Serialize::readFromStream(msg, out, 1));
    EXPECT_EQ(msg.getReadPos(), 3u);

    // A caller-held position leaves the message's own position alone.
    CustomMsgPos pos{&msg, 1};
    // CustomMsgPos pairs the message with a payload offset; from offset 1, two bytes yield 2 and 3
    // and advance the pair's offset to 3, after which a one-byte read fails without moving it.
    EXPECT_TRUE(KessTools::Serialize::readFromStream(pos, out, 2));
    EXPECT_EQ(pos.second, 3u);
    EXPECT_EQ(out[0], 2);
    EXPECT_EQ(out[1], 3);
    EXPECT_FALSE(KessTools::Serialize::readFromStream(pos, out, 1));
    EXPECT_EQ(pos.second, 3u);
}

TEST(DDIMsg, ReceivedFramesAreReadWithinTheirBytes) {
    // The constructor writes its own kind.
    Bytes bytes = rawFrame(5, 80);
    CustomMsg custom(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    // A type-5 frame given to a CustomMsg comes out as type 7.
    EXPECT_EQ(custom.getType(), 7);

    // A request shorter than its fixed header has no payload; its accessors read zeros.
    RequestMsg shortRequest(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    EXPECT_EQ(shortRequest.getPayloadLength(), 0u);
    EXPECT_EQ(shortRequest.getReqID(), 0u);
    EXPECT_EQ(shortRequest.getWaitID(), 0u);

    // A Size field that claims more than arrived: the payload ends with the bytes.
    Bytes claims = rawFrame(7, 80);
    const std::uint32_t huge = 0xFFFFFFF0u;
    std::memcpy(claims.data(), &huge, 4);
    CustomMsg liar(claims.data(), static_cast<std::uint32_t>(claims.size()));
    // The payload ends at the bytes actually given, not at the Size field: 80 received minus the
    // 69-byte custom header leaves 11.
    EXPECT_EQ(liar.getPayloadLength(), 11u);
    std::uint8_t out[12];
    EXPECT_FALSE(KessTools::Serialize::readFromStream(liar, out, 12));
    EXPECT_TRUE(KessTools::Serialize::readFromStream(liar, out, 11));
    CustomMsg copy(liar);
    // The copy's capacity is the 80 real bytes, not the claimed Size.
    EXPECT_EQ(copy.getCapacity(), 80u);
    // Appending rewrites Size to what the frame really holds.
    EXPECT_TRUE(KessTools::Serialize::writeToStream(liar, out, 1));
    // Size becomes 80 + 1 = 81, not the claimed value plus one.
    EXPECT_EQ(liar.getSize(), 81u);

    // A publication from a 70-byte frame is grown to its header.
    Bytes shortPublish = rawFrame(4, 70);
    PublishMsg publish(shortPublish.data(), 70);
    // Seventy bytes are raised to the 88-byte publication header; ConsumerInfoSize at offset 86
    // lay outside the received bytes and reads 0.
    EXPECT_EQ(publish.getSize(), 88u);
    EXPECT_EQ(publish.getConsumerInfoSize(), 0u);
    EXPECT_EQ(publish.getPayloadLength(), 0u);

    // Even a frame of a few bytes gives a message whose accessors stay inside the buffer.
    const std::uint8_t tiny[] = {3, 0, 0};
    HeartbeatMsg heartbeat(tiny, 3);
    EXPECT_EQ(heartbeat.getMetadataVersion(), 0u);
    EXPECT_EQ(heartbeat.getSystemName(), u"");
    ResponseMsg response(tiny, 3);
    EXPECT_EQ(response.getRequesterID(), Binary16::EMPTY);
}

// The cases give the acceptance rules. The type must be one of 1 to 7, the byte count must reach
// that kind's header and stay within DDI_MSG_MTU, and the Size field may be below the byte count
// but not above it nor below the header.
TEST(DDIMsg, AcceptableFrames) {
    struct Case {
        const char* what;
        Bytes bytes;
        bool accepted;
    };
    // Overwrites the Size field so it disagrees with the byte count.
    auto withSize = [](Bytes b, std::uint32_t size) {
        std::memcpy(b.data(), &size, 4);
        return b;
    };
    // Writes the 16-bit ConsumerInfoSize at offset 86, the last two bytes of the 88-byte
    // publication header.
    auto withConsumerInfo = [](Bytes b, std::uint16_t consumerInfo) {
        std::memcpy(b.data() + 86, &consumerInfo, 2);
        return b;
    };
    // A publication's ConsumerInfoSize must be 0 or 1 + 16·n (a type byte plus n identifiers) and
    // must fit. With 17, 105 = 88 + 17 bytes is accepted and 104 is not; 1 fits in 89 bytes; 2 and
    // 16 are not of that form.
    const Case cases[] = {
        {"heartbeat", rawFrame(1, 183), true},
        {"short heartbeat", rawFrame(1, 182), false},
        {"service", rawFrame(2, 98), true},
        {"short service", rawFrame(2, 97), false},
        {"mainunit", rawFrame(3, 82), true},
        {"request with payload", rawFrame(5, 150), true},
        {"short response", rawFrame(6, 110), false},
        {"custom", rawFrame(7, 69), true},
        {"below the common header", rawFrame(7, 64), false},
        {"unknown kind", rawFrame(8, 100), false},
        {"kind 0", rawFrame(0, 100), false},
        {"Size beyond the bytes", withSize(rawFrame(7, 100), 101), false},
        {"Size below the bytes", withSize(rawFrame(7, 100), 90), true},
        {"Size below the header", withSize(rawFrame(5, 120), 100), false},
        {"beyond the MTU", rawFrame(7, DDI_MSG_MTU + 1), false},
        {"at the MTU", rawFrame(7, DDI_MSG_MTU), true},
        {"one consumer", withConsumerInfo(rawFrame(4, 105), 17), true},
        {"consumer list without payload room", withConsumerInfo(rawFrame(4, 104), 17), false},
        {"only the consumer type", withConsumerInfo(rawFrame(4, 89), 1), true},
        {"consumer list of 2 bytes", withConsumerInfo(rawFrame(4, 120), 2), false},
        {"consumer list of 16 bytes", withConsumerInfo(rawFrame(4, 120), 16), false},
    };
    for (const auto& c : cases) EXPECT_EQ(DDIMsg::isAcceptableFrame(c.bytes.data(), c.bytes.size()), c.accepted) << c.what;
    // A null frame is rejected whatever length is given.
    EXPECT_FALSE(DDIMsg::isAcceptableFrame(nullptr, 100));
}

TEST(DDIMsg, ConsumerListMovesThePayload) {
    PublishMsg msg;
    const std::uint8_t payload[] = {0xAA, 0xBB, 0xCC};
    ASSERT_TRUE(KessTools::Serialize::writeToStream(msg, payload, 3));
    const Binary16 x = idOf(0x10);

    // With a 3-byte payload already in place, one inserted consumer gives 88 header + 17 list + 3
    // payload = 108 bytes.
    EXPECT_EQ(msg.insertConsumers({x}, EDDIEndpointType_Service), 1);
    const Bytes frame = frameOf(msg);
    ASSERT_EQ(frame.size(), 108u);
    // ConsumerInfoSize 0x0011 = 17 sits low byte first at 86, the type byte 2 (service) at 88, the
    // identifier at 89 to 104, and the payload is moved to start at 105.
    EXPECT_EQ(frame[86], 0x11);
    EXPECT_EQ(frame[87], 0x00);
    EXPECT_EQ(frame[88], 0x02);
    EXPECT_EQ(Binary16(frame.data() + 89), x);
    EXPECT_EQ(Bytes(frame.begin() + 105, frame.end()), Bytes(payload, payload + 3));
    EXPECT_EQ(payloadOf(msg), Bytes(payload, payload + 3));

    std::vector<Binary16> ids{idOf(0x99)};
    // getConsumers returns the consumer type and replaces the vector's contents, so the earlier
    // idOf(0x99) is gone.
    EXPECT_EQ(msg.getConsumers(ids), 2);
    EXPECT_EQ(ids, std::vector<Binary16>{x});

    // A received copy finds its payload behind the list.
    PublishMsg received(frame.data(), static_cast<std::uint32_t>(frame.size()));
    // The received message finds the payload behind the list by reading ConsumerInfoSize.
    EXPECT_EQ(payloadOf(received), Bytes(payload, payload + 3));

    msg.clearConsumers();
    // Clearing removes the 17 list bytes but keeps the payload: 108 - 17 = 91, with 0xAA now right
    // after the header at 88.
    EXPECT_EQ(msg.getSize(), 91u);
    EXPECT_EQ(msg.getConsumerInfoSize(), 0u);
    EXPECT_EQ(frameOf(msg)[88], 0xAA);
    EXPECT_EQ(payloadOf(msg), Bytes(payload, payload + 3));
    // Without a list getConsumers returns 0 and empties the vector.
    EXPECT_EQ(msg.getConsumers(ids), 0);
    EXPECT_TRUE(ids.empty());
}

TEST(DDIMsg, ConsumerListEdges) {
    PublishMsg msg;
    const std::uint8_t payload[] = {1, 2};
    ASSERT_TRUE(KessTools::Serialize::writeToStream(msg, payload, 2));

    // setConsumers replaces list and payload together: with no identifiers it writes nothing,
    // leaving the bare 88-byte header although 2 payload bytes had been appended.
    EXPECT_EQ(msg.setConsumers({}, EDDIEndpointType_Service), 0);
    EXPECT_EQ(msg.getSize(), 88u);
    EXPECT_EQ(msg.getConsumerInfoSize(), 0u);

    // Two identifiers give 88 + 1 + 32 = 121 bytes, and the payload, now empty, starts at 121.
    EXPECT_EQ(msg.setConsumers({idOf(1), idOf(2)}, EDDIEndpointType_MainUnit), 2);
    EXPECT_EQ(msg.getSize(), 121u);
    EXPECT_EQ(msg.getPayloadBase(), 121u);
    std::vector<Binary16> ids;
    EXPECT_EQ(msg.getConsumers(ids), EDDIEndpointType_MainUnit);
    EXPECT_EQ(ids, (std::vector<Binary16>{idOf(1), idOf(2)}));

    // insertConsumers with no identifiers still writes the type byte, replacing the two-identifier
    // list: ConsumerInfoSize 1, Size 89, type at 88.
    EXPECT_EQ(msg.insertConsumers({}, EDDIEndpointType_Service), 0);
    EXPECT_EQ(msg.getConsumerInfoSize(), 1u);
    EXPECT_EQ(msg.getSize(), 89u);
    EXPECT_EQ(frameOf(msg)[88], EDDIEndpointType_Service);

    // The 16-bit size field holds at most 4095 identifiers.
    std::vector<Binary16> many(PublishMsg::MAX_CONSUMERS + 1, idOf(3));
    // 4096 identifiers need 1 + 16·4096 = 65537 bytes, more than 16 bits hold; both calls return
    // -1 and leave the frame at 89 bytes.
    EXPECT_EQ(msg.setConsumers(many, EDDIEndpointType_Service), -1);
    EXPECT_EQ(msg.insertConsumers(many, EDDIEndpointType_Service), -1);
    EXPECT_EQ(msg.getSize(), 89u);
    many.pop_back();
    // 4095 identifiers need 1 + 65520 = 65521 bytes, which fits.
    EXPECT_EQ(msg.setConsumers(many, EDDIEndpointType_Service), 4095);
    EXPECT_EQ(msg.getConsumerInfoSize(), 1 + 16 * 4095);

    // A consumer list claiming more than arrived lists only the identifiers that did.
    Bytes bytes = rawFrame(4, 89 + 16 + 8);
    // The 113-byte frame holds the header, the type byte, one whole identifier and 8 bytes of a
    // second, while the field claims three identifiers (49 bytes).
    const std::uint16_t claimed = 1 + 16 * 3;
    std::memcpy(bytes.data() + 86, &claimed, 2);
    PublishMsg received(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    // The claimed list runs past the frame end, so there is no payload.
    EXPECT_EQ(received.getPayloadLength(), 0u);
    received.getConsumers(ids);
    // Only the one complete identifier is returned; the 8 trailing bytes are dropped.
    EXPECT_EQ(ids.size(), 1u);
}

TEST(DDIMsg, CopyAndAssign) {
    RequestMsg request;
    request.setReqID(42);
    request.setDeadline(1234);
    request.setContext(7);
    const std::uint8_t data[] = {9, 8, 7};
    ASSERT_TRUE(KessTools::Serialize::writeToStream(request, data, 3));
    request.setReadPos(1);

    // The copy constructor carries the frame and also deadline, read position and context, with
    // capacity trimmed to the frame size.
    RequestMsg copy(request);
    EXPECT_EQ(frameOf(copy), frameOf(request));
    EXPECT_EQ(copy.getCapacity(), request.getSize());
    EXPECT_EQ(copy.getDeadline(), 1234u);
    EXPECT_EQ(copy.getReadPos(), 1u);
    EXPECT_EQ(copy.getContext(), 7u);

    RequestMsg assigned;
    assigned = request;
    EXPECT_EQ(frameOf(assigned), frameOf(request));
    EXPECT_EQ(assigned.getDeadline(), 1234u);
    // Copy assignment takes frame and deadline but resets the read position to 0.
    EXPECT_EQ(assigned.getReadPos(), 0u);
    // Assigning through a DDIMsg reference copies the frame yet leaves the deadline at 0.
    assigned = static_cast<const DDIMsg&>(request);
    EXPECT_EQ(assigned.getDeadline(), 0u);

    ResponseMsg response;
    response.setRequestTimedOut(true);
    ResponseMsg other;
    other.setReqID(5);
    other.setRequestTimedOut(true);
    // Assignment takes ReqID from the source but clears the timed-out flag, although both messages
    // had it set.
    response = other;
    EXPECT_EQ(response.getReqID(), 5u);
    EXPECT_FALSE(response.isRequestTimedOut());

    PublishMsg publish;
    publish.setConsumers({idOf(1)}, EDDIEndpointType_Service);
    PublishMsg publishCopy;
    publishCopy = publish;
    // The payload base is recomputed from the copied list: 88 + 17 = 105.
    EXPECT_EQ(publishCopy.getPayloadBase(), 105u);

    // The payload copy replaces the target's payload and keeps its header.
    CustomMsg target;
    target.setDataType(300);
    ASSERT_TRUE(target.copyPayload(request));
    EXPECT_EQ(payloadOf(target), Bytes(data, data + 3));
    EXPECT_EQ(target.getDataType(), 300);
}

TEST(DDIMsg, Resize) {
    CustomMsg msg;
    msg.setMsgID(99);
    // Growing with true keeps header fields such as MsgID.
    ASSERT_TRUE(msg.resize(200, true));
    EXPECT_EQ(msg.getSize(), 200u);
    EXPECT_EQ(msg.getMsgID(), 99u);
    // With false the frame is rebuilt: 10 is raised to the 69-byte custom header, MsgID is
    // cleared, and type 7 and major version 6 are written back.
    ASSERT_TRUE(msg.resize(10, false));
    EXPECT_EQ(msg.getSize(), 69u);
    EXPECT_EQ(msg.getMsgID(), 0u);
    EXPECT_EQ(msg.getType(), 7);
    EXPECT_EQ(msg.getMajorVersion(), 6);
    // Past the MTU the resize fails and the size is unchanged.
    EXPECT_FALSE(msg.resize(DDI_MSG_MTU + 1, true));
    EXPECT_EQ(msg.getSize(), 69u);
}

TEST(DDIMsg, HeartbeatSystemName) {
    HeartbeatMsg msg;
    const std::u16string longName(40, u'x');
    ASSERT_TRUE(msg.setSystemName(longName));
    // Forty units are cut to 32.
    EXPECT_EQ(msg.getSystemName(), longName.substr(0, 32));
    // The name region starts at 115 with a 32-bit unit count; 32 UTF-16 units end it at 115 + 4 +
    // 64 = 183.
    EXPECT_EQ(msg.getDynDataWritePos(), 183u);
    const std::uint8_t one = 1;
    // With the name region full, one more payload byte is refused and Size stays 183.
    EXPECT_FALSE(KessTools::Serialize::writeToStream(msg, &one, 1));
    EXPECT_EQ(msg.getSize(), 183u);

    ASSERT_TRUE(msg.setSystemName(u"Farm"));
    EXPECT_EQ(msg.getSystemName(), u"Farm");
    const Bytes frame = frameOf(msg);
    // Bytes 115 to 122 hold the count 4, then 'F' and 'a' as little-endian UTF-16 units.
    EXPECT_EQ(Bytes(frame.begin() + 115, frame.begin() + 123), (Bytes{4, 0, 0, 0, 'F', 0, 'a', 0}));
}

TEST(DDIMsg, Printers) {
    MainUnitMsg mu;
    const Binary16 id = idOf(0);
    mu.setMainUnitID(id);
    // A main unit's ConnState 2 and 3 have no name and print as "unknown".
    for (std::uint8_t state : {2, 3}) {
        mu.setConnState(state);
        std::ostringstream os;
        os << mu;
        EXPECT_NE(os.str().find(" ConnState: unknown MainUnitID: " + id.toString()), std::string::npos) << os.str();
    }
    mu.setConnState(EMUConnState_Timeout);
    std::ostringstream muText;
    muText << mu;
    // Output opens with the class tags from most derived to DDIMsg, then the base header fields.
    EXPECT_EQ(muText.str().rfind(" [MainUnitMsg]  [DDIMsg:", 0), 0u) << muText.str();
    // Compares from "] Size:" on, the prefix having been checked just above.
    const std::string header = muText.str().substr(muText.str().find("] Size:"));
    EXPECT_EQ(header, "] Size:82 Vers:6.0 SystemID:" + Binary16::EMPTY.toString() + " MsgID:0 Type:3 Sender:" +
                          Binary16::EMPTY.toString() + "[EDDIEndpointType_Undefined] Receiver:" +
                          Binary16::EMPTY.toString() + "[EDDIEndpointType_Undefined] Reserved:0" +
                          " ConnState: EMUConnState_Timeout MainUnitID: " + id.toString());

    ServiceMsg service;
    service.setConnState(EServiceConnState_Connected);
    service.setSender(9, id);
    std::ostringstream serviceText;
    serviceText << service;
    // Sender type 9 has no name and prints "[unknown]".
    EXPECT_NE(serviceText.str().find("Sender:" + id.toString() + "[unknown]"), std::string::npos);
    EXPECT_NE(serviceText.str().find(" ConnState: EServiceConnState_Connected ServiceID: "), std::string::npos);

    HeartbeatMsg heartbeat;
    heartbeat.setNodeType(ENodeType_GROUPNODE);
    heartbeat.setConnectivity(1 | 2 | 4 | 8 | 16);
    heartbeat.setDataPort(49150);
    std::ostringstream hbText;
    hbText << heartbeat;
    // A new heartbeat's dynamic write and read positions are both 115, the start of the name
    // region.
    EXPECT_NE(hbText.str().find(" NodeType: ENodeType_GroupNode Connectivity: IgnoreGroupMembers AcceptGuestNodes "
                                "Guest CurTime: 0 DataPort: 49150 RandomNo: 0 DynDataWritePos: 115 DynDataReadPos: 115"),
              std::string::npos)
        << hbText.str();

    ResponseMsg response;
    response.setReqID(3);
    response.setResponder(EDDIEndpointType_MainUnit, id);
    response.setRequestTimedOut(true);
    std::ostringstream responseText;
    responseText << response;
    // A response prints its own tag, then CustomMsg's, then DDIMsg's.
    EXPECT_EQ(responseText.str().rfind(" [ResponseMsg]  [CustomMsg]  [DDIMsg:", 0), 0u);
    EXPECT_NE(responseText.str().find(" DataType:0 DataVersion:0 CustomDataSize:0 Responder:" + id.toString() +
                                      "[EDDIEndpointType_MainUnit] Requester:"),
              std::string::npos);
    EXPECT_NE(responseText.str().find(" ReqID:3 WaitID:0 RequestTimedOut: 1"), std::string::npos);

    PublishMsg publish;
    publish.setConsumers({id, idOf(0x20)}, EDDIEndpointType_Service);
    std::ostringstream publishText;
    publishText << publish;
    // ConsumerInfoSize 33 is 1 + 2·16; each identifier is followed by "; ".
    EXPECT_NE(publishText.str().find(" ConsumerInfoSize:33 ConsumerType:2\n\t\t\t\t\t\t\t\t\tServiceIDs:\t" +
                                     id.toString() + "; " + idOf(0x20).toString() + "; "),
              std::string::npos)
        << publishText.str();
}

TEST(DDIMsg, AddressesFromRegistryEntries) {
    MUEntry mu(idOf(0x40));
    ServiceEntry service;
    service.m_ServiceID = idOf(0x60);
    RequestMsg request;
    request.setSenderMU(mu.m_MainUnitID);
    request.setReceiverService(service.m_ServiceID);
    request.setRequesterService(service.m_ServiceID);
    request.setResponder(EDDIEndpointType_MainUnit, mu.m_MainUnitID);
    const Bytes frame = frameOf(request);
    // Each address block is a type byte then a 16-byte identifier: sender at 27, receiver at 44,
    // requester at 69, responder at 86; main unit is type 1, service type 2.
    EXPECT_EQ(frame[27], 1);
    EXPECT_EQ(Binary16(frame.data() + 28), mu.m_MainUnitID);
    EXPECT_EQ(frame[44], 2);
    EXPECT_EQ(Binary16(frame.data() + 45), service.m_ServiceID);
    EXPECT_EQ(frame[69], 2);
    EXPECT_EQ(Binary16(frame.data() + 70), service.m_ServiceID);
    EXPECT_EQ(frame[86], 1);
    EXPECT_EQ(Binary16(frame.data() + 87), mu.m_MainUnitID);

    request.setSenderService(service.m_ServiceID);
    request.setReceiverMU(mu.m_MainUnitID);
    // Later setters overwrite the sender and receiver blocks written above.
    EXPECT_EQ(request.getSenderType(), EDDIEndpointType_Service);
    EXPECT_EQ(request.getReceiverID(), mu.m_MainUnitID);

    // A response carries the same blocks crossed.
    ResponseMsg response;
    response.setResponder(EDDIEndpointType_MainUnit, request.getResponderID());
    response.setRequester(EDDIEndpointType_Service, request.getRequesterID());
    // In a response the responder block sits at 69 and the requester at 86, the reverse of a
    // request, so the blocks compare crosswise.
    EXPECT_EQ(response.getFrame()[69], frame[86]);
    EXPECT_EQ(response.getFrame()[86], frame[69]);
    EXPECT_EQ(Bytes(response.getFrame() + 70, response.getFrame() + 86), Bytes(frame.begin() + 87, frame.begin() + 103));
    EXPECT_EQ(Bytes(response.getFrame() + 87, response.getFrame() + 103), Bytes(frame.begin() + 70, frame.begin() + 86));
}

// Frames live inside the message until they outgrow it; bytes, sizes and capacities must be the
// same on either side of that boundary and across copies between the two kinds of storage.
TEST(DDIMsg, FramesKeepTheirBytesAcrossTheInlineBoundary) {
    // The middle two sizes put the frame at exactly INLINE_SIZE and one byte past it; 1100 and
    // 3000 go well beyond.
    for (std::uint32_t payload : {0u, 100u, DDIMsg::INLINE_SIZE - 111u, DDIMsg::INLINE_SIZE - 110u, 1100u, 3000u}) {
        SCOPED_TRACE(payload);
        RequestMsg msg;
        msg.setReqID(0x01020304);
        for (std::uint32_t i = 0; i < payload; ++i) {
            // The pattern i * 7 + 1 differs from byte to byte, so a shifted or lost byte shows.
            const auto b = static_cast<std::uint8_t>(i * 7 + 1);
            ASSERT_TRUE(KessTools::Serialize::writeToStream(msg, &b, 1));
        }
        ASSERT_EQ(msg.getSize(), 111u + payload);
        const Bytes expected = frameOf(msg);
        ASSERT_EQ(expected.size(), 111u + payload);
        for (std::uint32_t i = 0; i < payload; ++i) ASSERT_EQ(expected[111 + i], static_cast<std::uint8_t>(i * 7 + 1));
        EXPECT_EQ(msg.getReqID(), 0x01020304u);
        // The capacity is the one growth with slack gives, wherever the bytes live.
        if (payload == 0) {
            EXPECT_EQ(msg.getCapacity(), 111u);
        }
        // One-byte appends: the first growth leaves 111 + 1 + 1024 = 1136; payloads up to 1025 fit
        // without a second growth, 1100 does not.
        if (payload > 0 && payload <= 1025) {
            EXPECT_EQ(msg.getCapacity(), 111u + 1u + 1024u);
        }

        RequestMsg copy(msg);
        EXPECT_EQ(frameOf(copy), expected);
        // A copy's capacity is exactly the source's frame size.
        EXPECT_EQ(copy.getCapacity(), msg.getSize());

        RequestMsg small;
        small = msg;
        EXPECT_EQ(frameOf(small), expected);
        RequestMsg large;
        // A 5000-byte payload makes the target larger than any source here, while small starts
        // header-only.
        ASSERT_TRUE(large.resizePayload(5000, false));
        large = msg;
        EXPECT_EQ(frameOf(large), expected);

        RequestMsg received(expected.data(), static_cast<std::uint32_t>(expected.size()));
        EXPECT_EQ(frameOf(received), expected);
        HeartbeatMsg frame;
        // setFrame takes the bytes as they are: the HeartbeatMsg keeps the request's type 5
        // instead of stamping its own.
        frame.setFrame(expected.data(), static_cast<std::uint32_t>(expected.size()));
        EXPECT_EQ(Bytes(frame.getFrame(), frame.getFrame() + expected.size()), expected);

        // Shrunk and grown again within the capacity: the bytes past the old end come back as
        // they were left, as in a buffer of that capacity.
        ASSERT_TRUE(msg.resizePayload(payload / 2, true));
        ASSERT_TRUE(msg.resizePayload(payload, true));
        EXPECT_EQ(frameOf(msg), expected);
        // The Size field changes with the growth, which is why the comparison below starts at
        // offset 4.
        ASSERT_TRUE(msg.resize(msg.getSize() + 300, true));
        // Everything after the Size field kept, then zeros.
        EXPECT_EQ(Bytes(msg.getFrame() + 4, msg.getFrame() + expected.size()), Bytes(expected.begin() + 4, expected.end()));
        EXPECT_EQ(Bytes(msg.getFrame() + expected.size(), msg.getFrame() + msg.getSize()), Bytes(300, 0));
    }
}

TEST(DDIMsg, ConsumerListsGrowPastTheInlineRoom) {
    PublishMsg msg;
    const std::uint8_t payload[3] = {9, 8, 7};
    ASSERT_TRUE(KessTools::Serialize::writeToStream(msg, payload, 3));
    std::vector<Binary16> ids;
    for (std::uint8_t i = 0; i < 20; ++i) ids.push_back(idOf(i));
    ASSERT_EQ(msg.insertConsumers(ids, EDDIEndpointType_Service), 20);
    // Twenty identifiers give 89 + 320 + 3 = 412 bytes, with the list inserted ahead of the kept
    // payload.
    EXPECT_EQ(msg.getSize(), 89u + 16u * 20u + 3u);
    EXPECT_EQ(payloadOf(msg), Bytes({9, 8, 7}));
    std::vector<Binary16> back;
    EXPECT_EQ(msg.getConsumers(back), EDDIEndpointType_Service);
    EXPECT_EQ(back, ids);

    PublishMsg set;
    // setConsumers again drops the payload, so clearing leaves only the 88-byte header.
    ASSERT_EQ(set.setConsumers(ids, EDDIEndpointType_MainUnit), 20);
    EXPECT_EQ(set.getConsumers(back), EDDIEndpointType_MainUnit);
    EXPECT_EQ(back, ids);
    set.clearConsumers();
    EXPECT_EQ(set.getSize(), 88u);
}
