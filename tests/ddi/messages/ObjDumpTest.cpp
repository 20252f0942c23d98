// Object, group and attribute dumps: what the writers put into a frame, how the readers apply a
// received dump (version rule, time rule, rollback) and how they refuse a dump that lies about
// its sizes.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "KessTools/CriticalSection.h"
#include "KessTypes/KVAArray.h"
#include "KessVaro/ObjTypeVersion.h"
#include "KessVaro/Results.h"
#include "ddi/messages/MsgFields.h"
#include "ddi/messages/ObjMsgReaderWriter.h"
#include "ddi/messages/SyncPayloads.h"
#include "objstore/DataTypes.h"
#include "objstore/ObjHandle.h"
#include "support/LogCapture.h"
#include "support/TypeFixtures.h"

using namespace KessVaro;
using namespace KessVaroTest;
using KessTypes::Binary16;
using KessTypes::KVAArray;

namespace {

constexpr std::uint32_t STRINGS = 7100;  // String container attribute 5 in group 2
constexpr std::uint32_t BYTES = 7101;    // Byte container attribute 3 in group 3
constexpr std::uint32_t TEXTS = 7102;    // String attributes 3 to 72 in group 3
// VERSIONED is declared with type version 5.0 and is used by the version-rule tests.
constexpr std::uint32_t VERSIONED = 7103;

// A Valid flag in group 0 and a string container attribute 5 in public container group 2.
TypeDef stringsType() {
    return TypeDef(STRINGS, "DumpStrings")
        .group(0)
        .attrib<bool>(0, "Valid", 0, EDataType_BOOL, true)
        .group(2, GroupOption::PUBLIC | GroupOption::CONTAINER)
        .stringAttrib(5, "Names", 2, 10);
}

// One container attribute 3 in public container group 3, whose datatype the caller picks; the
// fixture uses it for bytes.
TypeDef containerType(std::uint32_t typeID, std::uint8_t dataType) {
    return TypeDef(typeID, "DumpContainer")
        .group(0)
        .attrib<bool>(0, "Valid", 0, EDataType_BOOL, true)
        .group(3, GroupOption::PUBLIC | GroupOption::CONTAINER)
        .attrib<int>(3, "Values", 3, dataType, 0);
}

// 70 texts of up to 512 units in one group: the group outgrows 16-bit sizes.
constexpr std::uint8_t TEXT_COUNT = 70;
// Group 3 gets no public or container option; attribute 3 + i is named T followed by i.
TypeDef textsType() {
    TypeDef def(TEXTS, "DumpTexts");
    def.group(0).attrib<bool>(0, "Valid", 0, EDataType_BOOL, true).group(3);
    for (std::uint8_t i = 0; i < TEXT_COUNT; ++i)
        def.stringAttrib(static_cast<std::uint8_t>(3 + i), "T" + std::to_string(i), 3, 512);
    return def;
}
// The text is 512 copies of L'0' + attrib % 64; attribute 3, for example, gives 512 '3's.
std::wstring longText(std::uint8_t attrib) { return std::wstring(512, static_cast<wchar_t>(L'0' + attrib % 64)); }

class ObjDumpTest : public ::testing::Test {
protected:
    // All four test types are registered before any test makes an object.
    ObjDumpTest() {
        store.loader.add(stringsType());
        store.loader.add(containerType(BYTES, EDataType_BYTE));
        store.loader.add(textsType());
        store.loader.add(TypeDef(VERSIONED, "Versioned").version(5, 0).group(0).attrib<bool>(0, "Valid", 0,
                                                                                           EDataType_BOOL, true));
    }
    // Releases every handle made or collected during the test while the lock member, destroyed
    // after this body, is still held.
    ~ObjDumpTest() override {
        for (ObjHandle*& handle : m_Handles) store.release(handle);
    }

    // Every handle goes into m_Handles for release; registered false gives the unregistered source
    // objects the readers receive from.
    ObjHandle* make(std::uint32_t typeID, std::uint64_t id, bool registered = true) {
        ObjHandle* handle = store.create(typeID, Binary16(id), registered);
        m_Handles.push_back(handle);
        return handle;
    }
    ObjProps props(ObjHandle* handle) {
        ObjProps result;
        EXPECT_EQ(0, store.mng.getObjProperties(handle, result));
        return result;
    }
    // Sets one Int32 attribute with an explicit time and changer; these times decide which groups
    // the readers below apply.
    void setInt32(ObjHandle* handle, std::uint8_t index, int value, std::uint64_t time,
                  const Binary16& changer = Binary16(std::uint64_t(0x55))) {
        ASSERT_EQ(0, store.mng.setAttribUnsave<DT::Int32>(handle, false, time, changer, index, &value, 1, false));
    }
    int getInt32(ObjHandle* handle, std::uint8_t index) {
        int value = 0;
        EXPECT_EQ(0, store.mng.getAttrib<DT::Int32>(handle, index, &value, 0));
        return value;
    }
    // Fills count entries at time 2000 with the byte pattern i * 7 + 1 (1, 8, 15, ...), wrapping
    // at 256.
    void fill(ObjHandle* handle, std::uint8_t index, std::uint8_t dataType, std::uint16_t count) {
        KVAArray values;
        ASSERT_EQ(0, values.alloc(dataType, count));
        auto* bytes = static_cast<std::uint8_t*>(values.getData());
        for (std::uint32_t i = 0; i < values.getSize(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + 1);
        ASSERT_EQ(0, store.mng.setAttribUnsave(handle, false, 2000, Binary16(std::uint64_t(9)), index, values, false));
    }
    // An object publication of the handle: head, ObjHeader, group dumps.
    PublishMsg publish(ObjHandle* handle, bool skipDefaults = true, const GroupMask* mask = nullptr) {
        // skipDefaults leaves out groups still at their defaults, and mask, when given, limits
        // which groups are written.
        PublishMsg msg;
        ObjectPublish head;
        EXPECT_EQ(0, ObjMsgReaderWriter::writeObjPublish(head, &store.mng, handle, props(handle), msg, nullptr,
                                                         skipDefaults, mask));
        return msg;
    }
    // force goes both ways. Passed in true, it lets older groups through and unknown groups be
    // skipped. On return it tells whether any group was applied: an empty dump turns it false, an
    // applied group true.
    std::int32_t read(PublishMsg& msg, ObjHandle* target, bool& force, GroupMask* changed = nullptr) {
        ObjectPublish head;
        return ObjMsgReaderWriter::readObjFromPublish(head, &store.mng, target, msg, false, force, changed, 0);
    }
    // The payload offset of the first group header (after the 22-byte head and the ObjHeader).
    static constexpr std::uint32_t FIRST_GROUP = 22 + ObjHeader::WIRE_SIZE;

    TestStore store;
    KessTools::CriticalSection::Lock m_Lock{store.mng.getLock()};
    std::vector<ObjHandle*> m_Handles;
};

// ------------------------------------------------------------------ writers

TEST_F(ObjDumpTest, WriteObjSkipsDefaultsConstGroupsAndMaskedGroups) {
    ObjHandle* object = make(Types::PLAIN, 1);
    PublishMsg all = publish(object, true);
    EXPECT_EQ(FIRST_GROUP, all.getPayloadLength());  // every group holds its default

    // Without skipping, each group that is not const goes out as a bare group header.
    PublishMsg defaults = publish(object, false);
    // Groups 0-5, 7, 8 of the plain type; group 6 is const and never travels.
    EXPECT_EQ(FIRST_GROUP + 8 * ObjGrpHeader::WIRE_SIZE, defaults.getPayloadLength());

    // COUNT lies in group 3, so with the mask only group 3's header and its dump follow the
    // ObjHeader.
    setInt32(object, Types::Plain::COUNT, 7, 3000);
    GroupMask onlyThree;
    onlyThree.setID(3);
    PublishMsg masked = publish(object, false, &onlyThree);
    ASSERT_GT(masked.getPayloadLength(), FIRST_GROUP);
    // A group header starts with the 1-byte group index, followed by the 4-byte DumpPS at offset
    // 1.
    EXPECT_EQ(3, masked.getPayload()[FIRST_GROUP]);
    std::uint32_t dumpSize = 0;
    std::memcpy(&dumpSize, masked.getPayload() + FIRST_GROUP + 1, 4);
    EXPECT_EQ(FIRST_GROUP + ObjGrpHeader::WIRE_SIZE + dumpSize, masked.getPayloadLength());

    // A mask naming only the const group 6 writes no group at all, and writeGrp for group 6
    // returns 0 with an empty payload.
    GroupMask onlyConst;
    onlyConst.setID(6);
    EXPECT_EQ(FIRST_GROUP, publish(object, false, &onlyConst).getPayloadLength());
    PublishMsg constGroup;
    EXPECT_EQ(0, ObjMsgReaderWriter::writeGrp(&store.mng, object, constGroup, 6));
    EXPECT_EQ(0u, constGroup.getPayloadLength());
}

TEST_F(ObjDumpTest, GroupFillingTheFrameExactlyIsWrittenOneByteMoreIsRefused) {
    ObjHandle* object = make(BYTES, 2);
    // 60000 byte entries make group 3 large enough for the padding below to bring its end to the
    // frame limit.
    fill(object, 3, EDataType_BYTE, 60000);
    const ObjProps objectProps = props(object);
    GroupMask onlyThree;
    onlyThree.setID(3);
    for (std::uint32_t extra : {0u, 1u}) {
        PublishMsg msg;
        // Padding so that header and data end exactly at the frame limit (plus extra).
        const std::uint32_t padding = DDI_MSG_MTU - msg.getSize() - ObjGrpHeader::WIRE_SIZE - 60000 + extra;
        ASSERT_TRUE(msg.resizePayload(padding, true));
        // The whole-object writer refuses with OBJ_GRP_TOO_LARGE, and the single-group writer
        // below uses WRITE_GRP_TOO_LARGE for the same overflow.
        const std::int32_t expected = extra ? KessVaro::Result::OBJ_GRP_TOO_LARGE : 0;
        LogCapture log;
        EXPECT_EQ(expected, ObjMsgReaderWriter::writeObj(objectProps, &store.mng, object, msg, true, &onlyThree));
        // On refusal the frame keeps the padding and the group header but none of the data: its
        // size is MTU - 60000 + 1.
        EXPECT_EQ(extra ? DDI_MSG_MTU - 60000 + 1 : DDI_MSG_MTU, msg.getSize());
        // The log line names group 3 and its DumpPS of 60000.
        EXPECT_EQ(extra != 0, log.contains("writeObj failed. Error code: -1037365GrpIdx: 3, DumpPS: 60000"));

        PublishMsg single;
        ASSERT_TRUE(single.resizePayload(padding, true));
        EXPECT_EQ(extra ? KessVaro::Result::WRITE_GRP_TOO_LARGE : 0,
                  ObjMsgReaderWriter::writeGrp(&store.mng, object, single, 3));
    }
}

// The record of a synchronisation is laid into the frame in one pass; its bytes are those of the
// head, ObjHeader and group dumps written field by field.
TEST_F(ObjDumpTest, SyncRecordInOnePassHasTheBytesOfTheFieldByFieldWrite) {
    namespace P = Types::Plain;
    const Binary16 changer(std::uint64_t(0x77));
    // Writes one text at time 2500 with the shared changer.
    const auto setText = [&](ObjHandle* h, std::uint8_t index, const std::wstring& text) {
        ASSERT_EQ(0, store.mng.setAttribUnsave(h, false, 2500, changer, index, text, false));
    };
    // Sets VALUES to count Int32 entries 3, 103, 203, ... at time 2800; count 0 leaves the
    // container empty.
    const auto setValues = [&](ObjHandle* h, std::uint16_t count) {
        KVAArray values;
        ASSERT_EQ(0, values.alloc(EDataType_INT32, count));
        for (std::uint16_t i = 0; i < count; ++i) ASSERT_EQ(0, values.setInt32(i, 100 * i + 3));
        ASSERT_EQ(0, store.mng.setAttribUnsave(h, false, 2800, changer, P::VALUES, values, false));
    };
    struct Case {
        const char* what;
        std::uint32_t type;
        std::function<void(ObjHandle*)> change;
    };
    // The cases span default groups, several scalar datatypes, variable and resource texts,
    // containers grown and emptied, a string container, a 60000-byte container and many long texts
    // in one group.
    const std::vector<Case> cases = {
        {"every group at its defaults", Types::PLAIN, [](ObjHandle*) {}},
        {"scalars of several datatypes", Types::PLAIN,
         [&](ObjHandle* h) {
             setInt32(h, P::COUNT, -17, 3000, changer);
             const DT::Int64::type big = -(1LL << 40);
             const DT::Double::type real = 2.5;
             const Binary16 ref(std::uint64_t(0xABCDEF));
             ASSERT_EQ(0, store.mng.setAttribUnsave<DT::Int64>(h, false, 3100, Binary16::EMPTY, P::BIG, &big, 1, false));
             ASSERT_EQ(0, store.mng.setAttribUnsave<DT::Double>(h, false, 3100, changer, P::REAL, &real, 1, false));
             ASSERT_EQ(0, store.mng.setAttribUnsave<DT::ID>(h, false, 3100, changer, P::REF, &ref, 1, false));
         }},
        {"strings, variable and resource", Types::PLAIN,
         [&](ObjHandle* h) {
             setText(h, P::DESCRIPTION, L"a barn of 120 pens");
             KessTypes::ResString title(Binary16::MAX, std::u16string(u"Title"));
             ASSERT_EQ(0, store.mng.setAttribUnsaveResString(h, false, 2600, changer, P::TITLE, &title, 1, false));
         }},
        {"container arrays", Types::PLAIN, [&](ObjHandle* h) { setValues(h, 6); }},
        {"container emptied", Types::PLAIN,
         [&](ObjHandle* h) {
             // Growing to 3 entries and then emptying to 0 makes the empty write the container's
             // latest one.
             setValues(h, 3);
             setValues(h, 0);
         }},
        {"string container", STRINGS,
         [&](ObjHandle* h) {
             KVAArray names;
             ASSERT_EQ(0, names.alloc(EDataType_STRING, 0));
             for (const wchar_t* name : {L"north", L"", L"south pen"}) ASSERT_EQ(0, names.add(name));
             ASSERT_EQ(0, store.mng.setAttribUnsave(h, false, 2700, changer, 5, names, false));
         }},
        {"large byte container", BYTES, [&](ObjHandle* h) { fill(h, 3, EDataType_BYTE, 60000); }},
        {"texts outgrowing 16-bit sizes", TEXTS,
         [&](ObjHandle* h) {
             // Attributes 3, 10, ..., 66 each get a 512-unit text, ten texts in all.
             for (std::uint8_t a = 3; a < 3 + TEXT_COUNT; a += 7) setText(h, a, longText(a));
         }},
    };
    std::uint64_t id = 100;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ObjHandle* object = make(c.type, ++id);
        c.change(object);

        // The reference frame: SyncPublishObj head, then the ObjHeader from the object's
        // properties, then writeObj's group dumps with defaults skipped.
        PublishMsg fieldByField;
        SyncPublishObj expected(EObjAccessSpecifier_Public, EObjClassifier_Standard, SYNC_STATE_NEXT);
        const ObjProps objectProps = props(object);
        ASSERT_TRUE(expected.write(fieldByField));
        expected.m_ObjHeader.assignFromProps(objectProps);
        ASSERT_TRUE(writeObjHeader(expected.m_ObjHeader, fieldByField));
        ASSERT_EQ(0, ObjMsgReaderWriter::writeObj(objectProps, &store.mng, object, fieldByField, true));

        // A frame that held a longer record before: nothing of it may remain.
        PublishMsg onePass;
        // The frame first holds 70000 payload bytes, so a one-pass writer that only overwrote in
        // place would leave a longer frame than the reference.
        ASSERT_TRUE(onePass.resizePayload(70000, false));
        SyncPublishObj record(EObjAccessSpecifier_Public, EObjClassifier_Standard, SYNC_STATE_NEXT);
        ASSERT_EQ(0, ObjMsgReaderWriter::writeSyncObjPublish(record, &store.mng, object, onePass, nullptr));
        // Equal size plus a memcmp over the whole frame compares header and payload byte for byte.
        ASSERT_EQ(fieldByField.getSize(), onePass.getSize());
        EXPECT_EQ(0, std::memcmp(fieldByField.getFrame(), onePass.getFrame(), onePass.getSize()));
        // The one-pass writer also fills record's ObjHeader with the identity fields the reference
        // took from the properties.
        EXPECT_EQ(expected.m_ObjHeader.ID, record.m_ObjHeader.ID);
        EXPECT_EQ(expected.m_ObjHeader.CreatorID, record.m_ObjHeader.CreatorID);
        EXPECT_EQ(expected.m_ObjHeader.OwnerID, record.m_ObjHeader.OwnerID);
        EXPECT_EQ(expected.m_ObjHeader.CreationTime, record.m_ObjHeader.CreationTime);
    }
}

// A record that ends exactly at the frame limit is written in one pass; one byte more is refused with
// the field-by-field writer's result and line, its ObjHeader and the group headers before written.
TEST_F(ObjDumpTest, SyncRecordAtTheFrameLimit) {
    ObjHandle* object = make(BYTES, 3);
    fill(object, 3, EDataType_BYTE, 60000);
    const ObjProps objectProps = props(object);
    // Predicts the record's length: the ObjHeader plus, for each group that is not default, its
    // header and used size. Default groups are skipped just as the writer skips them with
    // skipDefaults.
    std::uint32_t record = ObjHeader::WIRE_SIZE;
    for (std::uint8_t g : objectProps.m_Groups) {
        std::uint32_t size = 0;
        bool isDefault = true;
        ASSERT_EQ(0, store.mng.isDefault(object, g, isDefault));
        if (isDefault) continue;
        ASSERT_EQ(0, store.mng.usedsize(object, g, size));
        record += ObjGrpHeader::WIRE_SIZE + size;
    }
    for (std::uint32_t extra : {0u, 1u}) {
        SCOPED_TRACE(extra);
        PublishMsg empty;
        // The padding puts the predicted record's end exactly at DDI_MSG_MTU for extra 0 and one
        // byte past it for extra 1.
        const std::uint32_t padding = DDI_MSG_MTU - empty.getSize() - record + extra;
        PublishMsg fieldByField, onePass;
        ASSERT_TRUE(fieldByField.resizePayload(padding, true));
        ASSERT_TRUE(onePass.resizePayload(padding, true));
        ObjHeader expected, header;
        expected.assignFromProps(objectProps);
        ASSERT_TRUE(writeObjHeader(expected, fieldByField));
        const std::int32_t written = ObjMsgReaderWriter::writeObj(objectProps, &store.mng, object, fieldByField, true);
        EXPECT_EQ(extra ? Result::OBJ_GRP_TOO_LARGE : 0, written);
        LogCapture log;
        // The one-pass writer must give the same result as the field-by-field one, log the same
        // refusal, and on refusal leave the same bytes (ObjHeader and the group headers before).
        EXPECT_EQ(written, ObjMsgReaderWriter::writeObjRecord(&store.mng, object, onePass, header, -1));
        EXPECT_EQ(extra != 0, log.contains("writeObj failed. Error code: -1037365GrpIdx: 3, DumpPS: 60000"));
        ASSERT_EQ(fieldByField.getSize(), onePass.getSize());
        EXPECT_EQ(0, std::memcmp(fieldByField.getFrame(), onePass.getFrame(), onePass.getSize()));
    }
}

// ------------------------------------------------------------------ version rule

TEST_F(ObjDumpTest, TypeVersionRule) {
    struct Case {
        std::uint16_t major, comp;
        std::int32_t expected;
    };
    // Local type: major 5, mask 0.
    const Case cases[] = {
        {5, 0xFFFF, 0},
        {7, 0x0002, 0},                                       // bit 1 of the newer (received) mask
        {7, 0x0001, KessVaro::Result::TYPE_NOT_COMPATIBLE},
        {21, 0x8000, 0},                                      // 16 apart, bit 15
        {22, 0xFFFF, KessVaro::Result::TYPE_NOT_COMPATIBLE},  // 17 apart
        {0x8005, 0xFFFF, KessVaro::Result::TYPE_DEVELOPMENT_DIFFERS},
    };
    // A received major d above the local 5 needs bit d - 1 of the received mask. 7 is 2 above, so
    // bit 1 (0x0002) passes and 0x0001 does not. 21 is 16 above, so bit 15. At 22, 17 above, no
    // bit of a 16-bit mask covers it. 0x8005, with its top bit set, gives
    // TYPE_DEVELOPMENT_DIFFERS.
    for (const Case& c : cases) {
        ObjHeader header;
        header.TypeID = VERSIONED;
        EXPECT_EQ(c.expected, ObjMsgReaderWriter::checkObjTypeVersion(c.major, c.comp, VERSIONED, header, &store.mng))
            << c.major << "/" << c.comp;
    }
    ObjHeader unknown;
    LogCapture log;
    // A type ID the store does not know gives UNKNOWN_TYPE and a log line naming the ID.
    EXPECT_EQ(KessVaro::Result::UNKNOWN_TYPE, ObjMsgReaderWriter::checkObjTypeVersion(1, 0, 99999, unknown, &store.mng));
    EXPECT_TRUE(log.contains("Getting Object Type Version failed, ObjTypeID=99999"));
}

TEST_F(ObjDumpTest, IncompatibleDumpChangesNothing) {
    // As in the reader tests below, the source is unregistered and the target registered under the
    // same type and ID.
    ObjHandle* source = make(Types::PLAIN, 3, false);
    ObjHandle* target = make(Types::PLAIN, 3);
    setInt32(source, Types::Plain::COUNT, 11, 5000);
    PublishMsg msg = publish(source);
    // VersMajor of the ObjHeader: payload offset 22 + 21.
    const std::uint16_t development = 0x8000;
    // Writing 0x8000 over the received major makes it a development version, which the reader
    // refuses before any group is applied.
    std::memcpy(msg.getFrame() + msg.getPayloadBase() + 22 + 21, &development, 2);
    bool force = false;
    LogCapture log;
    EXPECT_EQ(KessVaro::Result::TYPE_DEVELOPMENT_DIFFERS, read(msg, target, force));
    // 5 is COUNT's type default; the sent 11 never arrived.
    EXPECT_EQ(5, getInt32(target, Types::Plain::COUNT));
    EXPECT_TRUE(log.contains("Object Type Version is not compatible", KessTools::ELogLevel_WARN));
}

// ------------------------------------------------------------------ the header's object

// The stored object when there is one; else one made from the header, registered as the owner named
// (or left to the caller to register), and nothing left behind when it cannot be made.
TEST_F(ObjDumpTest, GetOrCreateHandsOutTheStoredObjectOrOneMadeFromTheHeader) {
    ObjHandle* stored = make(BYTES, 1);
    const Binary16 owner(std::uint64_t(9));
    struct Case {
        const char* name;
        std::uint32_t typeId;
        std::uint64_t id;
        bool withOwner;
        bool ok, created, registered;
    } cases[] = {
        {"stored", BYTES, 1, true, true, false, true},
        {"made and registered", BYTES, 2, true, true, true, true},
        {"made, registered by the caller", BYTES, 3, false, true, true, false},
        {"unknown type", 4711, 4, true, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ObjHeader header;
        header.TypeID = c.typeId;
        header.ID = Binary16(c.id);
        header.CreationTime = 1234;
        header.CreatorID = Binary16(std::uint64_t(7));
        ObjHandle* handle = nullptr;
        const std::int32_t rc =
            ObjMsgReaderWriter::getOrCreateObj(header, store.mng, handle, c.withOwner ? &owner : nullptr, true);
        // A non-negative rc means success, and header.created tells whether a new object was made.
        EXPECT_EQ(c.ok, rc >= 0);
        EXPECT_EQ(c.created, header.created);
        if (!c.ok) {
            EXPECT_EQ(nullptr, handle);
            continue;
        }
        ASSERT_NE(nullptr, handle);
        m_Handles.push_back(handle);
        ObjHandle* found = nullptr;
        // Registration is checked by looking the header's ID up in the store.
        EXPECT_EQ(c.registered, store.mng.getObj(found, c.typeId, header.ID) >= 0);
        if (found) store.release(found);
        // ID 1 is the stored object: its own underlying object is handed out.
        if (c.id == 1) {
            EXPECT_EQ(stored->getObj(), handle->getObj());
        } else {
            // A made object takes its creation time 1234 and its creator from the header, and the
            // named owner when it is registered.
            const ObjProps made = props(handle);
            EXPECT_EQ(1234u, made.m_CreateTime);
            EXPECT_EQ(header.CreatorID, made.m_CreatorID);
            if (c.registered) {
                EXPECT_EQ(owner, made.m_OwnerID);
            }
        }
    }
}

// ------------------------------------------------------------------ object reader

TEST_F(ObjDumpTest, ReadObjAppliesEqualTimesAndSkipsOlderGroups) {
    ObjHandle* source = make(Types::PLAIN, 4, false);
    ObjHandle* target = make(Types::PLAIN, 4);
    setInt32(source, Types::Plain::COUNT, 11, 5000);  // group 3, same time as the target's
    setInt32(source, Types::Plain::CODE, 12, 4000);   // group 5, older than the target's
    setInt32(target, Types::Plain::COUNT, 21, 5000);
    setInt32(target, Types::Plain::CODE, 22, 4500);
    PublishMsg msg = publish(source);

    bool force = false;
    GroupMask changed;
    // changed starts with a stray bit 200 and ends holding exactly group 3, so the reader clears
    // it before marking the groups it applied.
    changed.setID(200);
    ASSERT_EQ(0, read(msg, target, force, &changed));
    // force comes back true because group 3 was applied, its equal time 5000 being accepted.
    EXPECT_TRUE(force);
    EXPECT_EQ(11, getInt32(target, Types::Plain::COUNT));
    EXPECT_EQ(22, getInt32(target, Types::Plain::CODE));
    GroupMask expected;
    expected.setID(3);
    EXPECT_EQ(expected, changed);

    // With force the older group is written too.
    PublishMsg again = publish(source);
    force = true;
    ASSERT_EQ(0, read(again, target, force, &changed));
    EXPECT_EQ(12, getInt32(target, Types::Plain::CODE));
}

// Counts the notices of whole-object writes.
class HistoryRecorder : public ObjMngHistoryInterface {
public:
    // Only the whole-object notice with its group list is recorded; the other two notices return
    // 0.
    std::int32_t notifyObj(ObjHandle*&) override { return 0; }
    std::int32_t notifyObjGroups(ObjHandle*&, const std::vector<std::uint8_t>& groups) override {
        notices.push_back(groups);
        return 0;
    }
    std::int32_t notifyGroup(ObjHandle*&, std::uint8_t, Group&, std::uint64_t, std::uint16_t) override { return 0; }
    std::vector<std::vector<std::uint8_t>> notices;
};

TEST_F(ObjDumpTest, HistoryIsToldOnceWithTheWrittenGroups) {
    HistoryRecorder history;
    store.mng.setHistoryInterface(&history);
    ObjHandle* source = make(Types::PLAIN, 11, false);
    ObjHandle* target = make(Types::PLAIN, 11);
    setInt32(source, Types::Plain::COUNT, 11, 6000);
    setInt32(source, Types::Plain::CODE, 12, 6000);
    PublishMsg msg = publish(source);
    ObjectPublish head;
    bool force = false;
    // With true as the argument after the message, one notice arrives listing both written groups,
    // 3 and 5, in order.
    ASSERT_EQ(0, ObjMsgReaderWriter::readObjFromPublish(head, &store.mng, target, msg, true, force, nullptr, 0));
    ASSERT_EQ(1u, history.notices.size());
    EXPECT_EQ((std::vector<std::uint8_t>{3, 5}), history.notices[0]);

    setInt32(source, Types::Plain::COUNT, 13, 7000);
    PublishMsg failing = publish(source);
    ObjGrpHeader unknown;
    unknown.GrpIdx = 40;
    unknown.Time = 7000;
    // Group 40 appended behind the real groups makes the read fail after group 3 has been applied.
    ASSERT_TRUE(writeObjGrpHeader(unknown, failing));
    LogCapture log;
    force = false;
    EXPECT_EQ(KessVaro::Result::OUT_OF_BOUNDS,
              ObjMsgReaderWriter::readObjFromPublish(head, &store.mng, target, failing, true, force, nullptr, 0));
    // The failing read gives no notice, and COUNT is rolled back to the 11 of the first read.
    EXPECT_EQ(1u, history.notices.size());
    EXPECT_EQ(11, getInt32(target, Types::Plain::COUNT));
    // The recorder is a local, so it is detached before it goes out of scope.
    store.mng.setHistoryInterface(nullptr);
}

TEST_F(ObjDumpTest, FailureInThirdGroupRestoresTheFirstTwo) {
    ObjHandle* source = make(Types::PLAIN, 5, false);
    ObjHandle* target = make(Types::PLAIN, 5);
    setInt32(source, Types::Plain::COUNT, 11, 6000);
    setInt32(source, Types::Plain::CODE, 12, 6000);
    setInt32(target, Types::Plain::COUNT, 21, 5000);
    PublishMsg msg = publish(source);
    ObjGrpHeader unknown;  // a group the local type does not define
    unknown.GrpIdx = 40;
    unknown.Time = 7000;
    ASSERT_TRUE(writeObjGrpHeader(unknown, msg));

    // Group 3's time and changer are captured to show that the rollback restores the version as
    // well as the value.
    std::uint64_t timeBefore = 0;
    Binary16 changerBefore;
    ASSERT_EQ(0, store.mng.getVersion(target, 3, timeBefore, changerBefore));
    bool force = false;
    LogCapture log;
    EXPECT_EQ(KessVaro::Result::OUT_OF_BOUNDS, read(msg, target, force));
    EXPECT_TRUE(force);  // groups were applied before the failure
    EXPECT_EQ(21, getInt32(target, Types::Plain::COUNT));
    // CODE was never set on the target, so 0 and group 5 back at its default show that the applied
    // group 5 was undone too.
    EXPECT_EQ(0, getInt32(target, Types::Plain::CODE));
    bool isDefault = false;
    ASSERT_EQ(0, store.mng.isDefault(target, 5, isDefault));
    EXPECT_TRUE(isDefault);
    std::uint64_t timeAfter = 0;
    Binary16 changerAfter;
    ASSERT_EQ(0, store.mng.getVersion(target, 3, timeAfter, changerAfter));
    EXPECT_EQ(timeBefore, timeAfter);
    EXPECT_EQ(changerBefore, changerAfter);
    EXPECT_TRUE(log.contains("readObj ObjID=", KessTools::ELogLevel_ERROR));
    EXPECT_TRUE(log.contains("GrpIdx: 40"));

    // With force the unknown group is passed over.
    PublishMsg forced = publish(source);
    ASSERT_TRUE(writeObjGrpHeader(unknown, forced));
    force = true;
    // Forced, group 40 is passed over while groups 3 and 5 stay applied, so the read returns 0.
    EXPECT_EQ(0, read(forced, target, force));
    EXPECT_EQ(11, getInt32(target, Types::Plain::COUNT));
}

TEST_F(ObjDumpTest, EmptyDumpAndDefaultGroupsRoundTrip) {
    ObjHandle* source = make(Types::PLAIN, 6, false);
    ObjHandle* target = make(Types::PLAIN, 6);
    PublishMsg empty = publish(source);
    bool force = true;
    // Only the ObjHeader arrives, nothing is applied, and force comes back false.
    EXPECT_EQ(0, read(empty, target, force));
    EXPECT_FALSE(force);

    // Default groups travel without data and arrive as the type default.
    setInt32(target, Types::Plain::COUNT, 21, 500);
    PublishMsg defaults = publish(source, false);
    force = true;
    EXPECT_EQ(0, read(defaults, target, force));
    // A bare group header resets COUNT from 21 to the type default 5.
    EXPECT_EQ(5, getInt32(target, Types::Plain::COUNT));
}

TEST_F(ObjDumpTest, LargeGroupRoundTripsIntoARegisteredObject) {
    ObjHandle* source = make(TEXTS, 7, false);
    ObjHandle* target = make(TEXTS, 7);
    for (std::uint8_t attrib = 3; attrib < 3 + TEXT_COUNT; ++attrib)
        ASSERT_EQ(0, store.mng.setAttribUnsave(source, false, 3000, Binary16::EMPTY, attrib, longText(attrib), false));
    std::uint32_t sent = 0;
    ASSERT_EQ(0, store.mng.usedsize(source, 3, sent));
    // The group's used size must exceed 0xFFFF for the round trip to exercise sizes beyond 16
    // bits.
    ASSERT_GT(sent, 0xFFFFu);

    PublishMsg msg;
    ObjectPublish head;
    head.m_ObjHeader.assignFromProps(props(source));
    // Only group 3 follows the head, and the reader reports through groupIndex the group it
    // applied.
    ASSERT_EQ(0, ObjMsgReaderWriter::writeGrpPublish(head, &store.mng, source, msg, 3, nullptr));
    ObjectPublish received;
    std::uint8_t groupIndex = 0;
    bool force = false;
    ASSERT_EQ(0, ObjMsgReaderWriter::readGrpFromPublish(received, &store.mng, target, msg, groupIndex, false, force, 0));
    EXPECT_EQ(3, groupIndex);
    for (std::uint8_t attrib = 3; attrib < 3 + TEXT_COUNT; ++attrib) {
        std::wstring text;
        ASSERT_EQ(0, store.mng.getAttribUnsave(target, attrib, text, 0));
        EXPECT_EQ(longText(attrib), text);
    }
}

TEST_F(ObjDumpTest, ReadObjDumpCreatesOrRestores) {
    ObjHandle* source = make(Types::PLAIN, 8, false);
    setInt32(source, Types::Plain::COUNT, 11, 6000);
    PublishMsg msg = publish(source);
    ObjectPublish head;
    ObjHandle* created = nullptr;
    // No registered object with ID 8 exists, so the reader makes one, leaves it unregistered and
    // marks the header as created.
    ASSERT_EQ(0, ObjMsgReaderWriter::readObjDumpFromPublish(head, &store.mng, created, msg));
    ASSERT_NE(nullptr, created);
    m_Handles.push_back(created);
    EXPECT_TRUE(head.m_ObjHeader.created);
    EXPECT_FALSE(created->isRegistered());
    EXPECT_EQ(11, getInt32(created, Types::Plain::COUNT));

    // A refused group: the new object is gone and the handle comes back empty.
    PublishMsg bad = publish(source);
    ObjGrpHeader unknown;
    unknown.GrpIdx = 40;
    ASSERT_TRUE(writeObjGrpHeader(unknown, bad));
    ObjHandle* none = nullptr;
    LogCapture log;
    EXPECT_EQ(KessVaro::Result::OUT_OF_BOUNDS, ObjMsgReaderWriter::readObjDumpFromPublish(head, &store.mng, none, bad));
    EXPECT_EQ(nullptr, none);
    EXPECT_TRUE(log.contains("readObjDump ObjID="));

    // An existing object keeps its content when a group is refused.
    ObjHandle* existing = make(Types::PLAIN, 8);
    ObjHandle* found = nullptr;
    PublishMsg badAgain = publish(source);
    ASSERT_TRUE(writeObjGrpHeader(unknown, badAgain));
    EXPECT_EQ(KessVaro::Result::OUT_OF_BOUNDS, ObjMsgReaderWriter::readObjDumpFromPublish(head, &store.mng, found, badAgain));
    EXPECT_FALSE(head.m_ObjHeader.created);
    EXPECT_EQ(5, getInt32(existing, Types::Plain::COUNT));
}

// ------------------------------------------------------------------ received dumps that lie

TEST_F(ObjDumpTest, GroupDumpsWithFalseSizesAreRefusedBeforeTheStoreSeesThem) {
    ObjHandle* source = make(Types::PLAIN, 9, false);
    setInt32(source, Types::Plain::COUNT, 11, 6000);
    setInt32(source, Types::Plain::CODE, 12, 6000);
    struct Case {
        const char* name;
        std::uint32_t dumpSizeDelta;  // added to the second group's DumpPS
        bool cutPayload;              // drop the last byte of the payload
        std::int32_t expected;
    };
    const Case cases[] = {
        {"DumpPS beyond the payload", 1000, false, KessVaro::Result::GRP_HEADER_READ},
        {"payload cut short", 0, true, KessVaro::Result::GRP_HEADER_READ},
        {"DumpPS not Dim x element size", 0xFFFFFFFFu, false, KessVaro::Result::INVALID_DIM},
    };
    std::uint64_t id = 100;
    for (const Case& c : cases) {
        // Each case runs against both a registered and an unregistered target, and both must stay
        // untouched.
        for (bool registered : {true, false}) {
            ObjHandle* target = make(Types::PLAIN, ++id, registered);
            PublishMsg msg = publish(source);
            std::uint8_t* payload = msg.getFrame() + msg.getPayloadBase();
            std::uint32_t firstSize = 0;
            std::memcpy(&firstSize, payload + FIRST_GROUP + 1, 4);
            // The second group starts after the first group's header and dump, and its DumpPS sits
            // 1 byte into its header.
            const std::uint32_t second = FIRST_GROUP + ObjGrpHeader::WIRE_SIZE + firstSize;
            std::uint32_t secondSize = 0;
            std::memcpy(&secondSize, payload + second + 1, 4);
            // Adding 0xFFFFFFFF wraps the size round to one less than the true size.
            secondSize += c.dumpSizeDelta;
            std::memcpy(payload + second + 1, &secondSize, 4);
            // Dropping the last byte leaves the unchanged DumpPS reaching one byte past the
            // payload.
            if (c.cutPayload) msg.resizePayload(msg.getPayloadLength() - 1, true);
            bool force = true;
            LogCapture log;
            EXPECT_EQ(c.expected, read(msg, target, force)) << c.name;
            EXPECT_EQ(5, getInt32(target, Types::Plain::COUNT)) << c.name << " registered " << registered;
            // Even the valid first group does not reach the target: COUNT keeps 5 and CODE 0.
            EXPECT_EQ(0, getInt32(target, Types::Plain::CODE)) << c.name;
        }
    }
}

TEST_F(ObjDumpTest, ContentKindsAndUnknownDatatypes) {
    ObjHandle* target = make(Types::PLAIN, 10);
    ObjHeader header;
    header.assignFromProps(props(target));
    PublishMsg msg;
    // An empty message read with 3 as the last argument gives UNKNOWN_CONTENT.
    EXPECT_EQ(KessVaro::Result::UNKNOWN_CONTENT, ObjMsgReaderWriter::readContent(header, &store.mng, target, msg, false, 3));

    // An attribute header for COUNT whose datatype value is 16 is refused with INVALID_SETTING.
    ASSERT_TRUE(writeObjAttrHeader(ObjAttrHeader(Types::Plain::COUNT, 3, 16, 0, 1, Binary16::EMPTY, 0), msg));
    LogCapture log;
    EXPECT_EQ(KessVaro::Result::INVALID_SETTING, ObjMsgReaderWriter::readContent(header, &store.mng, target, msg, false, 0));
}

}  // namespace
