#include <gtest/gtest.h>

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

void append(CustomMsg& msg, const Bytes& bytes) {
    ASSERT_TRUE(msg.appendPayload(bytes.data(), static_cast<std::uint32_t>(bytes.size())));
}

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
    for (int i = 0; i < 2; ++i) {
        const Bytes id = idField(0);
        expected.insert(expected.end(), id.begin(), id.end());
    }
    expected.insert(expected.end(), {4, 0, 1, 0, 0, 0, 2, 0, 0, 0, 0, 0, 1});
    EXPECT_EQ(payloadOf(msg), expected);
    EXPECT_EQ(payloadOf(msg).size(), 47u);

    // Flag 1: no identifier bytes follow; the next field starts right after the flag.
    RequestMsg received;
    append(received, {1});
    append(received, idField(0xAB));
    append(received, {5, 0, 0, 0, 1, 0, 13, 0});
    append(received, idField(3));
    append(received, {1, 0, 0, 0, 'X', 0, 0});
    SystemChangeRequest request;
    request.m_SystemID = Binary16(5u);
    ASSERT_TRUE(request.read(received));
    EXPECT_EQ(request.m_SystemID, Binary16());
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
    ASSERT_TRUE(response.write(msg));
    EXPECT_EQ(msg.getSize(), 127u);
    EXPECT_EQ(payloadOf(msg), (Bytes{1, 0, 1, 0, 0, 0, 0x41, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}));

    RequestMsg request;
    ParamRequest sent;
    ASSERT_TRUE(sent.write(request));
    EXPECT_EQ(payloadOf(request).size(), 23u);
    sent.m_ParamAccess = 0x12345;  // only the low 16 bits travel
    sent.m_Params = {{L"k1", L"v1"}, {L"k2", L"v2"}};
    sent.m_ReceiverType = 0;
    sent.m_ReceiverID = Binary16(3u);
    ASSERT_TRUE(sent.write(request));

    ParamRequest received;
    received.m_Params = {{L"a", L"1"}, {L"b", L"2"}};
    ASSERT_TRUE(received.read(request));
    EXPECT_EQ(received.m_ParamAccess, 0x2345u);
    EXPECT_EQ(received.m_Params, (ParamList{{L"a", L"1"}, {L"b", L"2"}, {L"k1", L"v1"}, {L"k2", L"v2"}}));
    EXPECT_EQ(received.m_ReceiverType, 0u);
    EXPECT_EQ(received.m_ReceiverID, Binary16(3u));

    // Cut inside the second pair: the first pair is kept, the read fails.
    RequestMsg cut;
    const Bytes full = payloadOf(request);
    append(cut, Bytes(full.begin(), full.begin() + 2 + 2 + 12 + 6));
    ParamRequest partial;
    EXPECT_FALSE(partial.read(cut));
    EXPECT_EQ(partial.m_Params, (ParamList{{L"k1", L"v1"}}));
}

TEST(ShortMessage, AbsentIdentifierIsFollowedByTheText) {
    PublishMsg msg;
    append(msg, {1, 2, 0, 0, 0, 'h', 0, 'i', 0, 0, 0});
    append(msg, idField(7));
    ShortMessage message;
    message.m_Identifier = Binary16(8u);
    ASSERT_TRUE(message.read(msg));
    EXPECT_EQ(message.m_Identifier, Binary16());
    EXPECT_EQ(message.m_ShortMsg, L"hi");
    EXPECT_EQ(message.m_ReceiverType, 0u);
    EXPECT_EQ(message.m_ReceiverID, Binary16(Bytes(16, 7).data()));

    ShortMessage sent;
    sent.m_Identifier = Binary16(1u);
    sent.m_ShortMsg = L"feed";
    ASSERT_TRUE(sent.write(msg));
    ShortMessage back;
    ASSERT_TRUE(back.read(msg));
    EXPECT_EQ(back.m_Identifier, Binary16(1u));
    EXPECT_EQ(back.m_ShortMsg, L"feed");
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
    response.setSystemsLocalhost({local});
    EXPECT_EQ(response.m_ErrorCode, 0);
    response.setSystemsNetwork({remote, remote});
    response.m_ErrorCode = -5;
    ResponseMsg msg;
    ASSERT_TRUE(response.write(msg));

    SystemsInfoResponse back;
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
    const SystemNetwork beyond = back.getSystemNetwork(2);
    EXPECT_EQ(beyond.SystemID, Binary16());
    EXPECT_TRUE(beyond.SystemName.empty());
    EXPECT_EQ(text(back, printSystemsInfoResponse).substr(0, 63),
              "ErrorCode: -5, SystemsInfoZone: 2, SystemsLocalhost: 1, Systems");

    // The local list is complete before the cut, so it is replaced; the network list is kept.
    SystemsInfoResponse other;
    other.setSystemsNetwork({remote});
    ResponseMsg cut;
    const Bytes full = payloadOf(msg);
    cut.setDataType(283);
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
    node.Connectivity = 0x10005;
    response.m_Nodes = {node};
    ResponseMsg msg;
    ASSERT_TRUE(writeNodesResponse(response, msg));
    const Bytes payload = payloadOf(msg);
    EXPECT_EQ(Bytes(payload.end() - 4, payload.end()), (Bytes{2, 0, 5, 0}));

    NodesResponse back;
    ASSERT_TRUE(back.read(msg));
    ASSERT_TRUE(back.read(msg));
    ASSERT_EQ(back.m_Nodes.size(), 2u);
    EXPECT_EQ(back.m_Nodes[1].Connectivity, 5);
    EXPECT_EQ(back.m_Nodes[1].NodeType, ENodeType_GROUPNODE);
    EXPECT_EQ(back.m_Nodes[1].Hostname, L"pc");

    NodeInfoResponse info;
    ASSERT_TRUE(writeNodeInfoResponse(info, msg));
    const Bytes empty = payloadOf(msg);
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
    ASSERT_TRUE(writeNodeInfoResponse(info, msg));
    NodeInfoResponse infoBack;
    ASSERT_TRUE(infoBack.read(msg));
    EXPECT_EQ(infoBack.m_SystemName, L"Farm");
    ASSERT_EQ(infoBack.m_Services.size(), 1u);
    EXPECT_EQ(infoBack.m_Services[0].ServiceName, L"Feeder");
    ASSERT_EQ(infoBack.m_AppTypes.size(), 1u);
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
    EXPECT_EQ(payloadOf(req), (Bytes{2, 0}));
    SystemsInfoRequest zoneBack;
    ASSERT_TRUE(zoneBack.read(req));
    EXPECT_EQ(zoneBack.m_Zone, ESystemsInfoZone_All);
}

TEST(ObjPayloads, HeadSizesAndRoundTrips) {
    PublishMsg publish;
    ObjectPublish head;
    ASSERT_TRUE(head.write(publish));
    EXPECT_EQ(publish.getPayloadLength(), 22u);
    RequestMsg request;
    ASSERT_TRUE(ObjectRequest(3).write(request));
    EXPECT_EQ(payloadOf(request), (Bytes{0, 0, 3}));
    ResponseMsg response;
    ObjectResponse answer(ObjectRequest(3));
    answer.m_ErrorCode = -2;
    ASSERT_TRUE(answer.write(response));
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
    EXPECT_EQ(publish.getPayloadLength(), 30u);
    QueryObjects queryBack;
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
    ASSERT_TRUE(writeObjHeader(header, custom));
    ObjGrpHeader group{4, 10, 77, Binary16(2u), 3};
    ASSERT_TRUE(writeObjGrpHeader(group, custom));
    ASSERT_TRUE(writeObjAttrHeader(ObjAttrHeader(5, 4, 11, 8, 77, Binary16(2u), 2), custom));
    EXPECT_EQ(custom.getPayloadRemaining(), 67u + 32 + 35);
    ObjHeader headerBack;
    ObjGrpHeader groupBack;
    ObjAttrHeader attrBack;
    ASSERT_TRUE(readObjHeader(headerBack, custom) && readObjGrpHeader(groupBack, custom) &&
                readObjAttrHeader(attrBack, custom));
    EXPECT_EQ(headerBack.TypeID, 1015000u);
    EXPECT_EQ(headerBack.VersMajor, 0x8005);
    EXPECT_EQ(headerBack.OwnerID, Binary16(3u));
    EXPECT_EQ(groupBack.DumpPS, 10u);
    EXPECT_EQ(groupBack.Dim, 3);
    EXPECT_EQ(attrBack.DataType, 11u);
    EXPECT_EQ(attrBack.Dim, 2);
    EXPECT_FALSE(readObjGrpHeader(groupBack, custom));
}

TEST(ObjPayloads, Texts) {
    const std::string empty = KessTypes::Convert::toAString(Binary16());
    const std::string published = text(ObjectPublish(), printObjectPublish);
    EXPECT_EQ(published.substr(0, published.find(", ObjHeader: ")),
              "ObjAccessSpecifier: Public, ObjClassifier: Standard, PublishObjPublication: Normal, ObjContentType: "
              "Attrib, ObjDistributionReason: 0, FilterID: " + empty);
    EXPECT_NE(published.find(", ObjHeader: ID: " + empty + " ,TypeID: 0 ,VersMajor: 0"), std::string::npos);

    ObjectRequest request(1);
    request.m_ObjClassifier = EObjClassifier_Filter;
    const ObjectPublish fromRequest(request);
    EXPECT_EQ(fromRequest.m_ObjAccessSpecifier, EObjAccessSpecifier_None);
    EXPECT_EQ(fromRequest.m_ObjClassifier, EObjClassifier_Filter);
    EXPECT_EQ(text(7u, printObjClassifier), "unknown");
    EXPECT_EQ(text(6u, printObjClassifier), "ObjTypeDef");
    EXPECT_EQ(text(3u, printObjContentType), "unknown");
}

TEST(PayloadHelpers, ResponderMUAndCountDown) {
    RequestMsg msg;
    msg.setRequester(EDDIEndpointType_Service, Binary16(1u));
    const Bytes before(msg.getFrame(), msg.getFrame() + msg.getSize());
    MUEntry entry(Binary16(0xABCDu));
    msg.setResponderMU(entry.m_MainUnitID);
    Bytes after(msg.getFrame(), msg.getFrame() + msg.getSize());
    EXPECT_EQ(after[86], 1);
    EXPECT_EQ(Binary16(after.data() + 87), entry.m_MainUnitID);
    std::copy(before.begin() + 86, before.begin() + 103, after.begin() + 86);
    EXPECT_EQ(after, before);

    std::atomic<std::uint32_t> count{1};
    decrementIfNonZero(count);
    decrementIfNonZero(count);
    EXPECT_EQ(count.load(), 0u);
}
