/*
 * Checks the byte layouts and reading rules of assorted payload classes by writing them into
 * messages, reading them back and comparing with hand-built byte sequences. Identifiers travel as
 * a flag byte: 0 is followed by sixteen bytes, and any other value by nothing. Several tests
 * pre-set fields to show that an absent identifier reads back as the default. Cut payloads show
 * which fields a failed read has already taken, both in the read position and in the lists that
 * reads append to or replace. The two table tests put a prefix ahead of the header and move the
 * read position past it, so each read starts mid-payload.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <vector>

#include "KessVaro/ParamRequest.h"
#include "KessVaro/QueryObjects.h"
#include "KessVaro/ShortMessage.h"
#include "KessVaro/SystemChangeRequest.h"
#include "KessVaro/SystemsInfo.h"
#include "ddi/MUEntry.h"
#include "ddi/messages/MsgFields.h"
#include "ddi/messages/ObjPayloads.h"
#include "ddi/messages/PayloadHelpers.h"
#include "PayloadRoundTrip.h"

using namespace KessVaro;
using KessTypes::Binary16;
using PayloadRoundTrip::Bytes;
using PayloadRoundTrip::payloadOf;
using PayloadRoundTrip::text;

namespace {

// ASSERT_TRUE needs a void function; on failure it returns from this helper only, and the calling
// test carries on.
void append(CustomMsg& msg, const Bytes& bytes) {
    ASSERT_TRUE(msg.appendPayload(bytes.data(), static_cast<std::uint32_t>(bytes.size())));
}

// Builds a present identifier field of 17 bytes: flag 0 and sixteen copies of fill, e.g.
// idField(3) is {0, 3, 3, ..., 3}.
Bytes idField(std::uint8_t fill) {
    Bytes field(17, fill);
    field[0] = 0;
    return field;
}

}  // namespace

TEST(SystemChangeRequest, DefaultWireFormAndAbsentIdentifier) {
    RequestMsg msg;
    ASSERT_TRUE(SystemChangeRequest().write(msg));
    Bytes expected;
    // The default payload starts with two present all-zero identifiers, 2 × 17 = 34 bytes, and
    // ends with 13 fixed bytes, 47 in all.
    for (int i = 0; i < 2; ++i) {
        const Bytes id = idField(0);
        expected.insert(expected.end(), id.begin(), id.end());
    }
    expected.insert(expected.end(), {4, 0, 1, 0, 0, 0, 2, 0, 0, 0, 0, 0, 1});
    EXPECT_EQ(payloadOf(msg), expected);
    EXPECT_EQ(payloadOf(msg).size(), 47u);

    // Flag 1: no identifier bytes follow; the next field starts right after the flag.
    RequestMsg received;
    // Flag 1 marks SystemID absent, so the next seventeen bytes are read as DestSystemID.
    append(received, {1});
    append(received, idField(0xAB));
    append(received, {5, 0, 0, 0, 1, 0, 13, 0});
    append(received, idField(3));
    append(received, {1, 0, 0, 0, 'X', 0, 0});
    SystemChangeRequest request;
    // Pre-set to a non-default value so the check below shows that an absent identifier is reset
    // to Binary16() and not left as it was.
    request.m_SystemID = Binary16(5u);
    ASSERT_TRUE(request.read(received));
    EXPECT_EQ(request.m_SystemID, Binary16());
    // Sixteen 0xAB bytes, matching idField(0xAB) past its flag.
    EXPECT_EQ(request.m_DestSystemID, Binary16(Bytes(16, 0xAB).data()));
    EXPECT_EQ(request.m_Cmd, 5);
    EXPECT_EQ(request.m_ReceiverType, 0);
    EXPECT_EQ(request.m_ReceiverIDs.getDataType(), KessTypes::EDataType_ID);
    EXPECT_EQ(request.m_ReceiverIDs.getCount(), 1);
    EXPECT_EQ(request.m_DestSystemName, L"X");
    EXPECT_EQ(request.m_UseDestSystem, 0);
}

TEST(ParamPayloads, WireFormsAndAppendingReads) {
    ResponseMsg msg;
    ParamResponse response;
    response.m_Params = {{L"A", L""}};
    response.m_ErrorCode = -1;
    // The payload below is 16 bytes and ends in -1 as four 0xFF bytes; the whole message is 127
    // bytes, so 111 bytes precede the payload.
    ASSERT_TRUE(response.write(msg));
    EXPECT_EQ(msg.getSize(), 127u);
    EXPECT_EQ(payloadOf(msg), (Bytes{1, 0, 1, 0, 0, 0, 0x41, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}));

    RequestMsg request;
    ParamRequest sent;
    ASSERT_TRUE(sent.write(request));
    // A default ParamRequest writes 23 payload bytes.
    EXPECT_EQ(payloadOf(request).size(), 23u);
    sent.m_ParamAccess = 0x12345;  // only the low 16 bits travel
    sent.m_Params = {{L"k1", L"v1"}, {L"k2", L"v2"}};
    sent.m_ReceiverType = 0;
    sent.m_ReceiverID = Binary16(3u);
    // The second write into the same message replaces the first payload, so the read below finds
    // this one's values.
    ASSERT_TRUE(sent.write(request));

    ParamRequest received;
    // Pre-filled so the check below shows that read appends decoded pairs after the existing ones
    // and does not clear the list.
    received.m_Params = {{L"a", L"1"}, {L"b", L"2"}};
    ASSERT_TRUE(received.read(request));
    // 0x12345 keeps only its low 16 bits: 0x2345.
    EXPECT_EQ(received.m_ParamAccess, 0x2345u);
    EXPECT_EQ(received.m_Params, (ParamList{{L"a", L"1"}, {L"b", L"2"}, {L"k1", L"v1"}, {L"k2", L"v2"}}));
    EXPECT_EQ(received.m_ReceiverType, 0u);
    EXPECT_EQ(received.m_ReceiverID, Binary16(3u));

    // Cut inside the second pair: the first pair is kept, the read fails.
    RequestMsg cut;
    const Bytes full = payloadOf(request);
    // Keeps the first 2 + 2 + 12 + 6 = 22 bytes of the written payload.
    append(cut, Bytes(full.begin(), full.begin() + 2 + 2 + 12 + 6));
    ParamRequest partial;
    EXPECT_FALSE(partial.read(cut));
    // A failed read leaves the pairs it completed in m_Params, so callers cannot assume the list
    // is unchanged after a failure.
    EXPECT_EQ(partial.m_Params, (ParamList{{L"k1", L"v1"}}));
}

TEST(ShortMessage, AbsentIdentifierIsFollowedByTheText) {
    PublishMsg msg;
    // Flag 1 (absent identifier) is followed at once by the text "hi" in 16-bit units, then the
    // remaining bytes; idField(7) supplies the receiver identifier.
    append(msg, {1, 2, 0, 0, 0, 'h', 0, 'i', 0, 0, 0});
    append(msg, idField(7));
    ShortMessage message;
    // Pre-set so the check shows the absent identifier clearing it.
    message.m_Identifier = Binary16(8u);
    ASSERT_TRUE(message.read(msg));
    EXPECT_EQ(message.m_Identifier, Binary16());
    EXPECT_EQ(message.m_ShortMsg, L"hi");
    EXPECT_EQ(message.m_ReceiverType, 0u);
    EXPECT_EQ(message.m_ReceiverID, Binary16(Bytes(16, 7).data()));

    ShortMessage sent;
    sent.m_Identifier = Binary16(1u);
    sent.m_ShortMsg = L"feed";
    // Writing replaces the payload appended above, so back reads "feed" and not "hi".
    ASSERT_TRUE(sent.write(msg));
    ShortMessage back;
    ASSERT_TRUE(back.read(msg));
    EXPECT_EQ(back.m_Identifier, Binary16(1u));
    EXPECT_EQ(back.m_ShortMsg, L"feed");
    // m_ReceiverType was never set on sent, so this 1 comes from its default.
    EXPECT_EQ(back.m_ReceiverType, 1u);
}

TEST(SystemsInfo, ResponseListsAndErrorCode) {
    SystemLocalhost local;
    local.SystemID = Binary16(1u);
    local.SystemName = L"Barn";
    local.Path = L"/var/local/x";
    local.EnterpriseMode = true;
    local.MetadataVersion = 99;
    SystemNetwork remote;
    remote.SystemID = Binary16(2u);
    remote.SystemName = L"Shed";

    SystemsInfoResponse response;
    response.m_ErrorCode = -5;
    // Setting the local list resets m_ErrorCode to 0, which is why -5 is assigned again once both
    // lists are set.
    response.setSystemsLocalhost({local});
    EXPECT_EQ(response.m_ErrorCode, 0);
    response.setSystemsNetwork({remote, remote});
    response.m_ErrorCode = -5;
    ResponseMsg msg;
    ASSERT_TRUE(response.write(msg));

    SystemsInfoResponse back;
    // Set to 2 before the read; the check below expects 2 after it.
    back.m_SystemsInfoZone = 2;
    ASSERT_TRUE(back.read(msg));
    EXPECT_EQ(back.m_ErrorCode, -5);
    EXPECT_EQ(back.m_SystemsInfoZone, 2);
    ASSERT_EQ(back.getSystemsLocalhostCount(), 1);
    EXPECT_EQ(back.getSystemLocalhost(0).Path, L"/var/local/x");
    EXPECT_TRUE(back.getSystemLocalhost(0).EnterpriseMode);
    EXPECT_EQ(back.getSystemLocalhost(0).MetadataVersion, 99u);
    ASSERT_EQ(back.getSystemsNetworkCount(), 2);
    EXPECT_EQ(back.getSystemNetwork(1).SystemName, L"Shed");
    // An index past the end gives a default-constructed record instead of failing.
    const SystemNetwork beyond = back.getSystemNetwork(2);
    EXPECT_EQ(beyond.SystemID, Binary16());
    EXPECT_TRUE(beyond.SystemName.empty());
    // Only the first 63 characters are compared; the text continues with the list contents.
    EXPECT_EQ(text(back, printSystemsInfoResponse).substr(0, 63),
              "ErrorCode: -5, SystemsInfoZone: 2, SystemsLocalhost: 1, Systems");

    // The local list is complete before the cut, so it is replaced; the network list is kept.
    SystemsInfoResponse other;
    other.setSystemsNetwork({remote});
    ResponseMsg cut;
    const Bytes full = payloadOf(msg);
    // The cut is built by appending bytes, not by write, so its data type is set by hand before
    // the read.
    cut.setDataType(283);
    // Dropping the last three bytes leaves the local list whole and the network list short.
    append(cut, Bytes(full.begin(), full.end() - 3));
    other.setSystemsLocalhost({SystemLocalhost(), SystemLocalhost()});
    EXPECT_FALSE(other.read(cut));
    EXPECT_EQ(other.getSystemsLocalhostCount(), 1);
    EXPECT_EQ(other.getSystemsNetworkCount(), 1);
}

TEST(SystemsInfo, NodeRecordsTravelWithSixteenBitFlags) {
    NodesResponse response;
    response.m_SystemID = Binary16(5u);
    NodeInfo node;
    node.MainUnitID = Binary16(6u);
    node.Hostname = L"pc";
    node.NodeType = ENodeType_GROUPNODE;
    // 0x10005 needs more than 16 bits; only 5 travels and comes back.
    node.Connectivity = 0x10005;
    response.m_Nodes = {node};
    ResponseMsg msg;
    ASSERT_TRUE(writeNodesResponse(response, msg));
    const Bytes payload = payloadOf(msg);
    // The payload ends in two 16-bit little-endian values, the last being Connectivity's low half,
    // 5.
    EXPECT_EQ(Bytes(payload.end() - 4, payload.end()), (Bytes{2, 0, 5, 0}));

    NodesResponse back;
    ASSERT_TRUE(back.read(msg));
    // Reading the same message twice succeeds both times and appends one node per read, hence two
    // nodes.
    ASSERT_TRUE(back.read(msg));
    ASSERT_EQ(back.m_Nodes.size(), 2u);
    EXPECT_EQ(back.m_Nodes[1].Connectivity, 5);
    EXPECT_EQ(back.m_Nodes[1].NodeType, ENodeType_GROUPNODE);
    EXPECT_EQ(back.m_Nodes[1].Hostname, L"pc");

    NodeInfoResponse info;
    ASSERT_TRUE(writeNodeInfoResponse(info, msg));
    const Bytes empty = payloadOf(msg);
    // With nothing filled in, the payload is 4 + 17 + 4 + 8 + 17 + 6 = 56 bytes and ends in six
    // zero bytes.
    EXPECT_EQ(empty.size(), 4u + 17 + 4 + 8 + 17 + 6);
    EXPECT_EQ(Bytes(empty.end() - 6, empty.end()), Bytes(6, 0));

    info.m_SystemName = L"Farm";
    info.m_Services = {ServiceInfo{L"1.0", L"Feeder", Binary16(7u)}};
    AppTypeInfo appType;
    appType.AppTypeID = Binary16(8u);
    appType.AppTypeName = KessTypes::ResString(Binary16(10u), std::u16string(u"Feeding"));
    info.m_AppTypes = {appType};
    AppInfo app;
    app.AppName = L"Feed 1";
    ASSERT_EQ(app.AppLocations.addID(Binary16(9u)), 0);
    info.m_Apps = {app};
    // The same message is written again; the read sees only this second payload.
    ASSERT_TRUE(writeNodeInfoResponse(info, msg));
    NodeInfoResponse infoBack;
    ASSERT_TRUE(infoBack.read(msg));
    EXPECT_EQ(infoBack.m_SystemName, L"Farm");
    ASSERT_EQ(infoBack.m_Services.size(), 1u);
    EXPECT_EQ(infoBack.m_Services[0].ServiceName, L"Feeder");
    ASSERT_EQ(infoBack.m_AppTypes.size(), 1u);
    // The resource string keeps both its text and its identifier through the round trip.
    EXPECT_EQ(infoBack.m_AppTypes[0].AppTypeName.str(), u"Feeding");
    EXPECT_EQ(infoBack.m_AppTypes[0].AppTypeName.id(), Binary16(10u));
    ASSERT_EQ(infoBack.m_Apps.size(), 1u);
    EXPECT_EQ(infoBack.m_Apps[0].AppLocations.getCount(), 1);
    EXPECT_EQ(infoBack.m_Apps[0].AppName, L"Feed 1");

    NodeInfoRequest request;
    request.m_Username = L"admin";
    request.m_Passwd = Binary16(0xFFu);
    request.m_NodeID = Binary16(6u);
    RequestMsg req;
    ASSERT_TRUE(request.write(req));
    NodeInfoRequest requestBack;
    ASSERT_TRUE(requestBack.read(req));
    EXPECT_EQ(requestBack.m_Username, L"admin");
    EXPECT_EQ(requestBack.m_Passwd, Binary16(0xFFu));
    EXPECT_EQ(requestBack.m_NodeID, Binary16(6u));

    SystemsInfoRequest zone(ESystemsInfoZone_All);
    ASSERT_TRUE(zone.write(req));
    // The zone travels as two little-endian bytes.
    EXPECT_EQ(payloadOf(req), (Bytes{2, 0}));
    SystemsInfoRequest zoneBack;
    ASSERT_TRUE(zoneBack.read(req));
    EXPECT_EQ(zoneBack.m_Zone, ESystemsInfoZone_All);
}

TEST(ObjPayloads, HeadSizesAndRoundTrips) {
    PublishMsg publish;
    ObjectPublish head;
    ASSERT_TRUE(head.write(publish));
    // A default ObjectPublish head is 22 payload bytes.
    EXPECT_EQ(publish.getPayloadLength(), 22u);
    RequestMsg request;
    ASSERT_TRUE(ObjectRequest(3).write(request));
    EXPECT_EQ(payloadOf(request), (Bytes{0, 0, 3}));
    ResponseMsg response;
    ObjectResponse answer(ObjectRequest(3));
    answer.m_ErrorCode = -2;
    ASSERT_TRUE(answer.write(response));
    // Built from the request, the response carries object type 3, and error -2 follows as the
    // little-endian bytes FE FF FF FF.
    EXPECT_EQ(payloadOf(response), (Bytes{0, 0, 0, 3, 0xFE, 0xFF, 0xFF, 0xFF}));
    ObjectResponse answerBack;
    ASSERT_TRUE(answerBack.read(response));
    EXPECT_EQ(answerBack.m_ResponseObjType, 3u);
    EXPECT_EQ(answerBack.m_ErrorCode, -2);

    QueryObjects query;
    query.m_State = 2;
    query.m_FilterID = Binary16(4u);
    query.m_ExecutionTime = 1234;
    query.m_Count = 7;
    ASSERT_TRUE(query.write(publish));
    // Writing QueryObjects into the same publish message replaces the 22-byte head with 30 bytes.
    EXPECT_EQ(publish.getPayloadLength(), 30u);
    QueryObjects queryBack;
    // Set before the read and checked as unchanged afterwards.
    queryBack.setPublisherType(EPublisherType_Service);
    queryBack.setPublisherID(Binary16(5u));
    ASSERT_TRUE(queryBack.read(publish));
    EXPECT_EQ(queryBack.m_State, 2);
    EXPECT_EQ(queryBack.m_FilterID, Binary16(4u));
    EXPECT_EQ(queryBack.m_ExecutionTime, 1234u);
    EXPECT_EQ(queryBack.m_Count, 7u);
    EXPECT_EQ(queryBack.getPublisherType(), EPublisherType_Service);
    EXPECT_EQ(queryBack.getPublisherID(), Binary16(5u));

    MUAddressInfo address;
    address.m_Host = "127.0.0.1";
    address.m_Port = 49150;
    address.m_MainUnitID = Binary16(6u);
    CustomMsg custom;
    ASSERT_TRUE(address.write(custom));
    // MUAddressInfo's write sets data type 1 on the message.
    EXPECT_EQ(custom.getDataType(), 1);
    MUAddressInfo addressBack;
    ASSERT_TRUE(addressBack.read(custom));
    EXPECT_EQ(addressBack.m_Host, "127.0.0.1");
    EXPECT_EQ(addressBack.m_Port, 49150);
    EXPECT_EQ(addressBack.m_MainUnitID, Binary16(6u));

    ObjHeader header;
    header.ID = Binary16(1u);
    header.TypeID = 1015000;
    header.VersMajor = 0x8005;
    header.CreationTime = 42;
    header.OwnerID = Binary16(3u);
    // The three headers are appended behind the address payload that addressBack has already read.
    ASSERT_TRUE(writeObjHeader(header, custom));
    ObjGrpHeader group{4, 10, 77, Binary16(2u), 3};
    ASSERT_TRUE(writeObjGrpHeader(group, custom));
    ASSERT_TRUE(writeObjAttrHeader(ObjAttrHeader(5, 4, 11, 8, 77, Binary16(2u), 2), custom));
    // With the address fully read, 134 bytes remain. The object header takes 67, the size with all
    // three identifiers present (see the table test below) even though CreatorID was left default.
    // The group header takes 32, the size with OriginID, and the attribute header takes 35.
    EXPECT_EQ(custom.getPayloadRemaining(), 67u + 32 + 35);
    ObjHeader headerBack;
    ObjGrpHeader groupBack;
    ObjAttrHeader attrBack;
    // The && chain stops at the first read that fails.
    ASSERT_TRUE(readObjHeader(headerBack, custom) && readObjGrpHeader(groupBack, custom) &&
                readObjAttrHeader(attrBack, custom));
    EXPECT_EQ(headerBack.TypeID, 1015000u);
    EXPECT_EQ(headerBack.VersMajor, 0x8005);
    EXPECT_EQ(headerBack.OwnerID, Binary16(3u));
    EXPECT_EQ(groupBack.DumpPS, 10u);
    EXPECT_EQ(groupBack.Dim, 3);
    EXPECT_EQ(attrBack.DataType, 11u);
    EXPECT_EQ(attrBack.Dim, 2);
    // Nothing is left after the three headers, so one more group header read fails.
    EXPECT_FALSE(readObjGrpHeader(groupBack, custom));
}

// A group header read from the middle of a payload: with its OriginID (flag 0) or without (any
// other flag, then Dim follows the flag), and cut inside and between its fields. A read stops at the
// first field that does not fit, behind the fields it took.
TEST(ObjPayloads, GroupHeaderReadsWhereItsFieldsLie) {
    // Bytes ahead of the header; the read position is moved past them, so each read starts at
    // offset 3.
    const Bytes prefix{0xEE, 0xEE, 0xEE};
    // GrpIdx 4 (1 byte), DumpPS 0x0A0B0C0D (4 bytes LE), Time (8 bytes LE), flag 0 at offset 13,
    // OriginID at 14 to 29, and Dim 0x0302 at 30 and 31: 32 bytes.
    const Bytes withOrigin{4,    0x0D, 0x0C, 0x0B, 0x0A, 0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22,
                           0x11, 0,    0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9,
                           0xAA, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF, 0x02, 0x03};
    // The same first 13 bytes, then flag 1 and Dim at once: 13 + 1 + 2 = 16 bytes.
    Bytes withoutOrigin(withOrigin.begin(), withOrigin.begin() + 13);
    withoutOrigin.insert(withoutOrigin.end(), {1, 0x02, 0x03});
    // The sixteen OriginID bytes at offsets 14 to 29, copied into the identifier expected back.
    Bytes origin(withOrigin.begin() + 14, withOrigin.begin() + 30);
    Binary16 originID;
    std::memcpy(originID.data(), origin.data(), Binary16::SIZE);
    // Behind a header without OriginID: bytes that would read as one if its flag were ignored.
    Bytes withoutOriginThenMore = withoutOrigin;
    withoutOriginThenMore.insert(withoutOriginThenMore.end(), withOrigin.begin(), withOrigin.end());
    Bytes withOriginThenMore = withOrigin;
    withOriginThenMore.insert(withOriginThenMore.end(), withoutOrigin.begin(), withoutOrigin.end());
    // The first n bytes of the header with OriginID.
    auto cut = [&withOrigin](std::size_t n) { return Bytes(withOrigin.begin(), withOrigin.begin() + n); };

    struct Case {
        const char* name;
        Bytes bytes;
        bool read;
        // How far the read moved the position, on failure as well as on success.
        std::uint32_t consumed;
        bool origin;
    };
    // Consumed counts stop at the last whole field. A cut at 3, inside DumpPS, takes only GrpIdx
    // (1); a cut at 29, inside OriginID, stops after the flag (14); and a cut at 31, inside Dim,
    // stops at 30.
    const Case cases[] = {
        {"with OriginID", withOrigin, true, 32, true},
        {"with OriginID, more behind", withOriginThenMore, true, 32, true},
        {"without OriginID", withoutOrigin, true, 16, false},
        {"without OriginID, more behind", withoutOriginThenMore, true, 16, false},
        {"empty", Bytes(), false, 0, false},
        {"GrpIdx only", cut(1), false, 1, false},
        {"cut in DumpPS", cut(3), false, 1, false},
        {"cut before Time", cut(5), false, 5, false},
        {"cut in Time", cut(12), false, 5, false},
        {"cut before the flag", cut(13), false, 13, false},
        {"flag only", cut(14), false, 14, false},
        {"cut in OriginID", cut(29), false, 14, false},
        {"cut before Dim", cut(30), false, 30, false},
        {"cut in Dim", cut(31), false, 30, false},
        {"without OriginID, cut in Dim", Bytes(withoutOrigin.begin(), withoutOrigin.end() - 1), false, 14, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CustomMsg msg;
        Bytes payload = prefix;
        payload.insert(payload.end(), c.bytes.begin(), c.bytes.end());
        ASSERT_TRUE(msg.appendPayload(payload.data(), static_cast<std::uint32_t>(payload.size())));
        msg.setReadPos(static_cast<std::uint32_t>(prefix.size()));
        ObjGrpHeader header;
        // Pre-set so that a header without OriginID must come back with Binary16() and not 9.
        header.OriginID = Binary16(9u);
        EXPECT_EQ(readObjGrpHeader(header, msg), c.read);
        EXPECT_EQ(msg.getReadPos(), prefix.size() + c.consumed);
        if (!c.read) continue;
        EXPECT_EQ(header.GrpIdx, 4);
        EXPECT_EQ(header.DumpPS, 0x0A0B0C0Du);
        EXPECT_EQ(header.Time, 0x1122334455667788u);
        EXPECT_EQ(header.OriginID, c.origin ? originID : Binary16());
        EXPECT_EQ(header.Dim, 0x0302);
    }
}

// An object header read from the middle of a payload: each of its three identifiers present (flag 0)
// or absent (then the next field follows the flag), and the header cut at field boundaries.
TEST(ObjPayloads, ObjectHeaderReadsWhereItsFieldsLie) {
    const Binary16 id(0x1111u), creator(0x2222u), owner(0x3333u);
    // Writes an identifier field: flag 0 and its sixteen bytes when present, and only flag 1 when
    // absent.
    auto identifier = [](Bytes& out, const Binary16* present) {
        out.push_back(present ? 0 : 1);
        if (present) out.insert(out.end(), present->data(), present->data() + Binary16::SIZE);
    };
    auto header = [&](bool withId, bool withCreator, bool withOwner) {
        Bytes out;
        identifier(out, withId ? &id : nullptr);
        // TypeID 0x01020304, VersMajor 0x8005 and VersComp 0x0102, each little-endian.
        out.insert(out.end(), {0x04, 0x03, 0x02, 0x01, 0x05, 0x80, 0x02, 0x01});
        // CreationTime as 8 little-endian bytes.
        out.insert(out.end(), {0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11});
        identifier(out, withCreator ? &creator : nullptr);
        identifier(out, withOwner ? &owner : nullptr);
        return out;
    };
    // Behind a header with an absent identifier: bytes enough for a whole header, so that a read
    // which ignored the flag would take them.
    auto thenMore = [&](Bytes bytes) {
        const Bytes whole = header(true, true, true);
        bytes.insert(bytes.end(), whole.begin(), whole.end());
        return bytes;
    };
    const Bytes whole = header(true, true, true);
    auto cut = [&whole](std::size_t n) { return Bytes(whole.begin(), whole.begin() + n); };

    struct Case {
        const char* name;
        Bytes bytes;
        bool read;
        std::uint32_t consumed;
        bool withId, withCreator, withOwner;
    };
    // With all three identifiers the header is 17 + 16 + 17 + 17 = 67 bytes; each absent one saves
    // 16 (51), and with none it is 19. Cuts inside an identifier stop after its flag: a cut at 40
    // takes 33 + 1 = 34, and a cut at 66 takes 50 + 1 = 51.
    const Case cases[] = {
        {"every identifier", whole, true, 67, true, true, true},
        {"every identifier, more behind", thenMore(whole), true, 67, true, true, true},
        {"no ID, more behind", thenMore(header(false, true, true)), true, 51, false, true, true},
        {"no CreatorID, more behind", thenMore(header(true, false, true)), true, 51, true, false, true},
        {"no OwnerID, more behind", thenMore(header(true, true, false)), true, 51, true, true, false},
        {"no identifier", header(false, false, false), true, 19, false, false, false},
        {"empty", Bytes(), false, 0, false, false, false},
        {"ID flag only", cut(1), false, 1, false, false, false},
        {"cut before TypeID", cut(17), false, 17, false, false, false},
        {"cut before CreatorID", cut(33), false, 33, false, false, false},
        {"cut in CreatorID", cut(40), false, 34, false, false, false},
        {"cut before OwnerID", cut(50), false, 50, false, false, false},
        {"cut in OwnerID", cut(66), false, 51, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CustomMsg msg;
        Bytes payload{0xEE, 0xEE};
        payload.insert(payload.end(), c.bytes.begin(), c.bytes.end());
        ASSERT_TRUE(msg.appendPayload(payload.data(), static_cast<std::uint32_t>(payload.size())));
        msg.setReadPos(2);
        ObjHeader back;
        // Pre-set so each absent identifier must come back as Binary16().
        back.ID = back.CreatorID = back.OwnerID = Binary16(9u);
        EXPECT_EQ(readObjHeader(back, msg), c.read);
        EXPECT_EQ(msg.getReadPos(), 2 + c.consumed);
        if (!c.read) continue;
        EXPECT_EQ(back.ID, c.withId ? id : Binary16());
        EXPECT_EQ(back.TypeID, 0x01020304u);
        EXPECT_EQ(back.VersMajor, 0x8005);
        EXPECT_EQ(back.VersComp, 0x0102);
        EXPECT_EQ(back.CreationTime, 0x1122334455667788u);
        EXPECT_EQ(back.CreatorID, c.withCreator ? creator : Binary16());
        EXPECT_EQ(back.OwnerID, c.withOwner ? owner : Binary16());
    }
}

TEST(ObjPayloads, Texts) {
    // The text of a default identifier, used to build the expected strings.
    const std::string empty = KessTypes::Convert::toAString(Binary16());
    const std::string published = text(ObjectPublish(), printObjectPublish);
    // Compares only up to where the object header's text begins.
    EXPECT_EQ(published.substr(0, published.find(", ObjHeader: ")),
              "ObjAccessSpecifier: Public, ObjClassifier: Standard, PublishObjPublication: Normal, ObjContentType: "
              "Attrib, ObjDistributionReason: 0, FilterID: " + empty);
    EXPECT_NE(published.find(", ObjHeader: ID: " + empty + " ,TypeID: 0 ,VersMajor: 0"), std::string::npos);

    ObjectRequest request(1);
    request.m_ObjClassifier = EObjClassifier_Filter;
    // Built from a request, it takes the request's classifier and leaves the access specifier at
    // None.
    const ObjectPublish fromRequest(request);
    EXPECT_EQ(fromRequest.m_ObjAccessSpecifier, EObjAccessSpecifier_None);
    EXPECT_EQ(fromRequest.m_ObjClassifier, EObjClassifier_Filter);
    // Values without a name print as "unknown": 7 for the classifier and 3 for the content type,
    // while classifier 6 has a name.
    EXPECT_EQ(text(7u, printObjClassifier), "unknown");
    EXPECT_EQ(text(6u, printObjClassifier), "ObjTypeDef");
    EXPECT_EQ(text(3u, printObjContentType), "unknown");
}

TEST(PayloadHelpers, ResponderMUAndCountDown) {
    RequestMsg msg;
    msg.setRequester(EDDIEndpointType_Service, Binary16(1u));
    // A copy of the whole frame taken before the responder is set.
    const Bytes before(msg.getFrame(), msg.getFrame() + msg.getSize());
    MUEntry entry(Binary16(0xABCDu));
    msg.setResponderMU(entry.m_MainUnitID);
    Bytes after(msg.getFrame(), msg.getFrame() + msg.getSize());
    // Byte 86 of the frame becomes 1, and bytes 87 to 102 hold the main unit identifier.
    EXPECT_EQ(after[86], 1);
    EXPECT_EQ(Binary16(after.data() + 87), entry.m_MainUnitID);
    // Restoring the 17 original bytes must give back the earlier frame, so setResponderMU changes
    // nothing outside offsets 86 to 102.
    std::copy(before.begin() + 86, before.begin() + 103, after.begin() + 86);
    EXPECT_EQ(after, before);

    std::atomic<std::uint32_t> count{1};
    // From 1, the first call gives 0 and the second leaves it at 0 instead of wrapping.
    decrementIfNonZero(count);
    decrementIfNonZero(count);
    EXPECT_EQ(count.load(), 0u);
}
