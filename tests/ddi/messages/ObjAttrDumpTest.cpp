// Attribute records (store form and image form), the object message builders and the forwarding of
// a received request's dump.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "KessTools/CriticalSection.h"
#include "KessTypes/KVAArray.h"
#include "KessVaro/Results.h"
#include "ddi/messages/MsgFields.h"
#include "ddi/messages/ObjMsgReaderWriter.h"
#include "objstore/DataTypes.h"
#include "objstore/ObjHandle.h"
#include "support/LogCapture.h"
#include "support/TypeFixtures.h"
#include "PayloadRoundTrip.h"

using namespace KessVaro;
using namespace KessVaroTest;
using KessTypes::Binary16;
using KessTypes::KVAArray;
using PayloadRoundTrip::Bytes;
using PayloadRoundTrip::payloadOf;

namespace {

// The type ID under which the fixture registers an object type with a string container attribute 5
// in group 2.
constexpr std::uint32_t DUMP_STRINGS = 7200;

// Appends the bytes of value as they lie in memory; it is used for the 8-byte time in the expected
// record.
template <typename T>
void put(Bytes& bytes, const T& value) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(&value);
    bytes.insert(bytes.end(), p, p + sizeof(T));
}

class ObjAttrDumpTest : public ::testing::Test {
protected:
    // Registers DumpStrings before any object of it is made, then creates one plain object (ID 1)
    // and one DumpStrings object (ID 2); the destructor releases both.
    ObjAttrDumpTest() {
        store.loader.add(TypeDef(DUMP_STRINGS, "DumpStrings")
                             .group(0)
                             .attrib<bool>(0, "Valid", 0, EDataType_BOOL, true)
                             .group(2, GroupOption::PUBLIC | GroupOption::CONTAINER)
                             .stringAttrib(5, "Names", 2, 10));
        object = store.create(Types::PLAIN, Binary16(std::uint64_t(1)));
        strings = store.create(DUMP_STRINGS, Binary16(std::uint64_t(2)));
    }
    ~ObjAttrDumpTest() override {
        store.release(object);
        store.release(strings);
    }

    TestStore store;
    // Takes the store's lock for the fixture's whole life. It is declared after store, so it is
    // released before store is destroyed and is still held while the destructor releases the
    // objects.
    KessTools::CriticalSection::Lock m_Lock{store.mng.getLock()};
    ObjHandle* object = nullptr;
    ObjHandle* strings = nullptr;
};

TEST_F(ObjAttrDumpTest, StoreFormStringRecordBytes) {
    const Binary16 changer(std::uint64_t(0x77));
    const std::uint64_t time = 0x0102030405060708ull;
    KVAArray seed;
    seed.addString(std::wstring(L"x"));
    // Seeding gives attribute 5 a known time and changer; the record written next carries these,
    // not values of its own.
    ASSERT_EQ(0, store.mng.setAttribUnsave(strings, false, time, changer, 5, seed, false));

    CustomMsg msg;
    const std::vector<std::wstring> values{L"AB", L""};
    // The store form takes the time and changer from the stored attribute and the two entries from
    // values.
    ASSERT_EQ(0, ObjMsgReaderWriter::writeAttrString(&store.mng, strings, msg, 5, values.data(), values.size()));
    // The two string images are the last 8 bytes: 02 00 'A' 'B' for "AB" and 00 00 for the empty
    // text, each a 16-bit unit count followed by its units. 6 + 2 = 8 is also the size written
    // near the record's start.
    Bytes expected{0x05, 0x02, 0x0B, 0x00, 0x08, 0x00, 0x00, 0x00};
    put(expected, time);
    expected.push_back(0x00);
    expected.insert(expected.end(), changer.data(), changer.data() + 16);
    expected.insert(expected.end(), {0x02, 0x00, 0x02, 0x00, 0x41, 0x00, 0x42, 0x00, 0x00, 0x00});
    EXPECT_EQ(expected, payloadOf(msg));

    // Read back into the object: two consecutive images.
    ObjHeader header;
    header.TypeID = DUMP_STRINGS;
    msg.setReadPos(0);
    std::uint8_t index = 0;
    bool force = true;
    // readAttr reports through index the attribute it applied, 5 here, and stores both images as
    // consecutive entries.
    ASSERT_EQ(0, ObjMsgReaderWriter::readAttr(header, &store.mng, strings, msg, index, false, force, 0));
    EXPECT_EQ(5, index);
    KVAArray stored;
    ASSERT_EQ(0, store.mng.getAttrib(strings, 5, stored, 0));
    std::wstring first, second;
    ASSERT_EQ(0, stored.getString(0, first));
    ASSERT_EQ(0, stored.getString(1, second));
    EXPECT_EQ(L"AB", first);
    EXPECT_EQ(L"", second);
}

TEST_F(ObjAttrDumpTest, ValueDumpLimitUsesTheFullCount) {
    struct Case {
        std::size_t count;
        std::int32_t expected;
    };
    // 65536 bytes of value 1 serve both as a dump that just fits at 65535 entries and as one entry
    // too many.
    const std::vector<std::uint8_t> bytes(65536, 1);
    // The limit is on the dump's byte count. 65535 one-byte entries are written, while 65536 give
    // ATTR_TOO_LARGE, an empty payload and a fatal log line.
    for (const Case& c : {Case{65535, 0}, Case{65536, KessVaro::Result::ATTR_TOO_LARGE}}) {
        CustomMsg msg;
        LogCapture log;
        EXPECT_EQ(c.expected, ObjMsgReaderWriter::writeAttr<DT::Byte>(&store.mng, object, msg, Types::Plain::SMALL,
                                                                       bytes.data(), c.count));
        // A written record is ObjAttrHeader::WIRE_SIZE plus the 65535 data bytes.
        EXPECT_EQ(c.expected ? 0u : ObjAttrHeader::WIRE_SIZE + 65535, msg.getPayloadLength());
        EXPECT_EQ(c.expected != 0, log.contains("invalid dump size exceeds max size 65535", KessTools::ELogLevel_FATAL));
    }
    // For 8-byte entries the same limit lies between 8191 entries (65528 bytes) and 8192 entries
    // (65536 bytes).
    const std::vector<unsigned long long> wide(8192, 1);
    for (const Case& c : {Case{8191, 0}, Case{8192, KessVaro::Result::ATTR_TOO_LARGE}}) {
        CustomMsg msg;
        EXPECT_EQ(c.expected, ObjMsgReaderWriter::writeAttr<DT::UInt64>(&store.mng, object, msg, Types::Plain::U64,
                                                                         wide.data(), c.count));
    }
    // The image form counts the same way.
    CustomMsg image;
    EXPECT_EQ(KessVaro::Result::ATTR_TOO_LARGE,
              ObjMsgReaderWriter::writeAttrImage(EDataType_BYTE, object, image, 1, Binary16::EMPTY, Types::Plain::SMALL,
                                                 1, bytes.data(), 65536));
    // The refused image leaves no header behind.
    EXPECT_EQ(0u, image.getPayloadLength());
}

TEST_F(ObjAttrDumpTest, ConstGroupAndDatatypeChecks) {
    const int fixed = 42;
    CustomMsg storeForm;
    // For the const-group attribute FIXED the store-form writer answers UNCHANGED and writes
    // nothing, while KIND in another group is written.
    EXPECT_EQ(KessVaro::Result::UNCHANGED,
              ObjMsgReaderWriter::writeAttr<DT::Int32>(&store.mng, object, storeForm, Types::Plain::FIXED, &fixed, 1));
    EXPECT_EQ(0u, storeForm.getPayloadLength());
    const std::wstring kind = L"k";
    EXPECT_EQ(0, ObjMsgReaderWriter::writeAttrString(&store.mng, object, storeForm, Types::Plain::KIND, &kind, 1));
    EXPECT_GT(storeForm.getPayloadLength(), 0u);
    CustomMsg imageForm;
    // The image form also answers UNCHANGED for FIXED, yet it still leaves its header and the 4
    // data bytes in the frame.
    EXPECT_EQ(KessVaro::Result::UNCHANGED, ObjMsgReaderWriter::writeAttrImage(EDataType_INT32, object, imageForm, 1,
                                                                       Binary16::EMPTY, Types::Plain::FIXED, 4, &fixed,
                                                                       1));
    EXPECT_EQ(ObjAttrHeader::WIRE_SIZE + 4, imageForm.getPayloadLength());

    CustomMsg wrong;
    LogCapture log;
    const int flag = 1;
    // FLAG is not an Int32 attribute, so the typed writer refuses it with WRONG_DATATYPE and logs
    // nAttrID=14.
    EXPECT_EQ(KessVaro::Result::WRONG_DATATYPE,
              ObjMsgReaderWriter::writeAttr<DT::Int32>(&store.mng, object, wrong, Types::Plain::FLAG, &flag, 1));
    EXPECT_TRUE(log.contains("wirteAttr failed nAttrID=14"));
    // A KVAArray built from 0 brings no datatype the writer handles, giving UNKNOWN_DATATYPE.
    EXPECT_EQ(KessVaro::Result::UNKNOWN_DATATYPE,
              ObjMsgReaderWriter::writeAttr(&store.mng, object, wrong, Types::Plain::FLAG, KVAArray(0)));
}

TEST_F(ObjAttrDumpTest, AttributeRecordsRoundTripAndFalseSizesAreRefused) {
    RequestMsg request;
    ObjectRequest head;
    KVAArray values;
    values.addInt32(17);
    // The request carries COUNT = 17, and peeking at its head shows an attribute content type.
    ASSERT_EQ(0, ObjMsgReaderWriter::writeAttrRequest(head, &store.mng, object, request, Types::Plain::COUNT, values));
    ObjectRequest peekHead;
    ASSERT_EQ(0, ObjMsgReaderWriter::peekObjectRequest(peekHead, request));
    EXPECT_EQ(EObjContentType_Attrib, peekHead.m_ObjContentType);

    struct Case {
        const char* name;
        std::int32_t dumpSizeDelta;
        std::int32_t expected;
        int stored;
    };
    // Each case patches the DumpPS of the single attribute record, then expects either the sent 17
    // or the type default 5 left in place.
    const Case cases[] = {
        {"as written", 0, 0, 17},
        {"DumpPS beyond the payload", 100, KessVaro::Result::ATTR_HEADER_READ, 5},
        {"DumpPS not Dim x element size", -1, KessVaro::Result::INVALID_DIM, 5},
    };
    std::uint64_t id = 10;
    for (const Case& c : cases) {
        // A fresh target per case, so every refusal can be checked against an untouched default.
        ObjHandle* target = store.create(Types::PLAIN, Binary16(++id));
        RequestMsg copy(request);
        std::uint8_t* payload = copy.getFrame() + copy.getPayloadBase();
        // The record starts after the 3-byte request head and the ObjHeader, and its DumpPS lies 4
        // bytes into the record.
        const std::uint32_t record = 3 + ObjHeader::WIRE_SIZE;
        std::uint32_t dumpSize = 0;
        std::memcpy(&dumpSize, payload + record + 4, 4);
        // Adding 100 points the dump past the payload end. Subtracting 1 leaves 3 bytes for one
        // Int32 entry, which no whole number of 4-byte entries fills.
        dumpSize += static_cast<std::uint32_t>(c.dumpSizeDelta);
        std::memcpy(payload + record + 4, &dumpSize, 4);
        ObjectRequest received;
        std::uint8_t index = 0;
        bool force = true;
        LogCapture log;
        EXPECT_EQ(c.expected, ObjMsgReaderWriter::readAttrFromRequest(received, &store.mng, target, copy, index, false,
                                                                     force, 0))
            << c.name;
        int value = 0;
        ASSERT_EQ(0, store.mng.getAttrib<DT::Int32>(target, Types::Plain::COUNT, &value, 0));
        EXPECT_EQ(c.stored, value) << c.name;
        store.release(target);
    }
}

TEST_F(ObjAttrDumpTest, StringImagesRunningPastTheirDumpAreRefused) {
    ObjHeader header;
    header.TypeID = DUMP_STRINGS;
    CustomMsg msg;
    // Two images announced in 8 bytes, the second claiming 3 units.
    ASSERT_TRUE(writeObjAttrHeader(ObjAttrHeader(5, 2, EDataType_STRING, 8, 1, Binary16::EMPTY, 2), msg));
    // The first image is count 1 and 'A' (4 bytes). The second claims 3 units but only 'B' fits
    // before the 8 bytes end, so it would need 4 bytes past the dump.
    const Bytes images{0x01, 0x00, 0x41, 0x00, 0x03, 0x00, 0x42, 0x00};
    ASSERT_TRUE(msg.appendPayload(images.data(), static_cast<std::uint32_t>(images.size())));
    std::uint8_t index = 0;
    bool force = true;
    LogCapture log;
    // The record is refused as a whole: not even the valid first image reaches attribute 5.
    EXPECT_EQ(KessVaro::Result::INVALID_DIM,
              ObjMsgReaderWriter::readAttr(header, &store.mng, strings, msg, index, false, force, 0));
    KVAArray stored;
    ASSERT_EQ(0, store.mng.getAttrib(strings, 5, stored, 0));
    EXPECT_EQ(0, stored.getCount());
}

TEST_F(ObjAttrDumpTest, PublicationWithoutConsumerDropsTheList) {
    PublishMsg msg;
    // The message is first given a consumer list holding ID 5.
    ASSERT_EQ(1, msg.setConsumers({Binary16(std::uint64_t(5))}, 2));
    ObjectPublish head;
    ObjProps props;
    ASSERT_EQ(0, store.mng.getObjProperties(object, props));
    // With a null consumer the list is dropped: the payload base moves to 88 and the consumer info
    // size is 0.
    ASSERT_EQ(0, ObjMsgReaderWriter::writeObjPublish(head, &store.mng, object, props, msg, nullptr, true));
    EXPECT_EQ(88u, msg.getPayloadBase());
    EXPECT_EQ(0, msg.getConsumerInfoSize());
    EXPECT_EQ(EObjContentType_Object, head.m_ObjContentType);

    const Binary16 consumer(std::uint64_t(6));
    // A consumer pointer writes a list holding just that ID, replacing the earlier 5.
    ASSERT_EQ(0, ObjMsgReaderWriter::writeObjPublish(head, &store.mng, object, props, msg, &consumer, true));
    std::vector<Binary16> ids;
    EXPECT_EQ(2, msg.getConsumers(ids));
    EXPECT_EQ(std::vector<Binary16>{consumer}, ids);
}

TEST_F(ObjAttrDumpTest, ConvertRequestToPublishCopiesTheDumpByteForByte) {
    RequestMsg request;
    ObjectRequest head(ERequestObjType_Change);
    KVAArray values;
    values.addInt32(17);
    ASSERT_EQ(0, ObjMsgReaderWriter::writeAttrRequest(head, &store.mng, object, request, Types::Plain::COUNT, values));
    const Bytes requestPayload = payloadOf(request);

    PublishMsg publication;
    // The publish head is built from the request head and written first, so the publication holds
    // its 22-byte head before the dump is appended.
    ObjectPublish target(head);
    ASSERT_TRUE(target.write(publication));
    ASSERT_EQ(0, ObjMsgReaderWriter::convertObjRequestToPublish(publication, request, target));
    const Bytes published = payloadOf(publication);
    // The request's first 3 payload bytes are its head. Every later byte is copied unchanged
    // behind the 22-byte publish head, so the sizes differ by 22 - 3.
    ASSERT_EQ(22 + requestPayload.size() - 3, published.size());
    EXPECT_TRUE(std::equal(requestPayload.begin() + 3, requestPayload.end(), published.begin() + 22));
    EXPECT_EQ(head.m_ObjHeader.ID, target.m_ObjHeader.ID);

    RequestMsg broken;
    ObjectRequest empty;
    // broken holds only an empty request head with no record behind it, so the conversion returns
    // an error result.
    ASSERT_TRUE(empty.write(broken));
    EXPECT_EQ(static_cast<std::int32_t>(0xFFF02BE3),
              ObjMsgReaderWriter::convertObjRequestToPublish(publication, broken, target));
}

}  // namespace
