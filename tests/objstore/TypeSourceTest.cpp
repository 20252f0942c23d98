// The type-definition source: parsing, its translation into ObjTypeDef objects, and the shipped
// definitions seen through the store the way the rest of the system reads them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <sstream>

#include "KessVaro/Results.h"
#include "objstore/AttribArray.h"
#include "objstore/DataTypes.h"
#include "objstore/GroupType.h"
#include "objstore/Obj.h"
#include "objstore/ObjHandle.h"
#include "objstore/ObjManager.h"
#include "objstore/ObjType.h"
#include "objstore/ObjTypeDefinition.h"
#include "objstore/Select.h"
#include "objstore/Statement.h"
#include "objstore/TypeSource.h"
#include "support/LogCapture.h"
#include "support/ShippedTypes.h"

using namespace KessVaro;
using KessTypes::Binary16;

namespace {

// A registry wired to a manager, with no loader behind it. Types exist here only after
// defineSourceTypes or defineShippedTypes adds them.
struct Store {
    ObjTypeDefinition registry;
    ObjManager manager;
    Store() { manager.setObjTypeDefinition(&registry); }

    // findType only looks up; it returns null for an ID not yet defined instead of building it.
    ObjType* type(std::uint32_t id) {
        return registry.findType(id);
    }
    // A new, unregistered object of the type; released by the test.
    ObjHandle* object(std::uint32_t typeID) {
        // Stays null if newObj fails, so a failed creation shows as a null handle after the
        // reported expectation.
        ObjHandle* handle = nullptr;
        // Every object made here has object ID 77.
        EXPECT_EQ(0, manager.newObj(handle, typeID, Binary16(std::uint32_t{77}), 0, std::uint16_t{0}));
        return handle;
    }
};

// Parses `text` into a TypeSource. On rejection the parser's error message is attached to the
// failure, and the partly filled source is still returned.
TypeSource parse(const std::string& text) {
    TypeSource source;
    std::istringstream input(text);
    std::string error;
    EXPECT_TRUE(parseTypeSource(input, source, error)) << error;
    return source;
}

// Groups 0 to 2 that the test sources place after their type line. Group 0 holds attribute 0 as
// Bool, which the parser requires of group 0.
const char* const COMMON = R"(
  group 0 access 0x8F
    attr 0 Valid Bool default true
  group 1 container access 0x8F
    attr 1 Location ID
  group 2 access 0x8F
    attr 2 Context ID
)";

// Reads one string element stored as a 2-byte length followed by that many UTF-16 units, starting
// `offset` bytes into the view. For example, "abc" is the length 3 followed by six bytes of text.
// A ResString element keeps a 16-byte text ID first, which is why callers pass offset 16.
std::u16string viewText(const BaseAttribArray& view, std::size_t offset = 0) {
    std::uint16_t length = 0;
    std::memcpy(&length, view.getData() + offset, 2);
    std::u16string text(length, u'\0');
    std::memcpy(text.data(), view.getData() + offset + 2, length * 2u);
    return text;
}

}  // namespace

// Every datatype, limit, flag and identity field makes the round trip source -> definition object ->
// type, as the registry reads it.
TEST(TypeSource, DefinitionObjectBuildsTheDescribedType) {
    Store store;
    // One type that uses every datatype, limit form, group flag and identity field the parser
    // accepts, so each can be checked after the round trip.
    const TypeSource source = parse(std::string(R"(
metadata-version 7
type 42 AllKinds classification 3 version 2 development compatible 1 scopes 5,-6)") + COMMON + R"(
  group 3 unique counter private alteration1 grouptype 4 access 0x21
    attr 3 B Byte default 7 min 1 max 9 unit 12
    attr 4 I16 Int16 default -5
    attr 5 I32 Int32 default -70000 min -100000 max 100000
    attr 6 I64 Int64 default -5000000000
    attr 7 U16 UInt16 default 65535
    attr 8 U32 UInt32 default 4000000000
    attr 9 U64 UInt64 default 18446744073709551615
    attr 10 F Float default 1.5 min -2 max 2
    attr 11 D Double default -2.25
    attr 12 T Tick default 1700000000000
    attr 13 Bin Binary16 default 42
    attr 14 Text String default "grün" min 1 max 40
    attr 15 Res ResString default "abc" max 20 textid 01234567-89ab-cdef-0123-456789abcdef
  group 5 container access 0xFF
    attr 16 Names String default "x" max 8
end
)");
    // The `metadata-version` line is kept in the source itself.
    EXPECT_EQ(7u, source.m_nMetadataVersion);
    ASSERT_EQ(0, defineSourceTypes(store.manager, source));
    ObjType* type = store.type(42);
    ASSERT_NE(nullptr, type);
    EXPECT_EQ("AllKinds", type->getName());
    EXPECT_EQ(3, type->getClassification());
    // `development` sets the top bit of the version, so version 2 reads as 0x8002.
    EXPECT_EQ(0x8002, type->getVersion());
    // `compatible 1` becomes compatibility mask 1.
    EXPECT_EQ(1, type->getCompMask());
    EXPECT_EQ((std::vector<std::int32_t>{5, -6}), type->getScopes());
    // Group 4 is never declared, so the list skips from 3 to 5.
    EXPECT_EQ((std::vector<std::uint8_t>{0, 1, 2, 3, 5}), type->getGroupIndexList());

    GroupType* group = nullptr;
    ASSERT_EQ(0, type->getGroupType(3, group));
    EXPECT_TRUE(group->isUnique());
    EXPECT_TRUE(group->isCounter());
    EXPECT_FALSE(group->isPublic());
    EXPECT_FALSE(group->isContainer());
    // `alteration1` gives 1. Group 5 has no alteration word and reads 2.
    EXPECT_EQ(1u, group->getAlteration());
    EXPECT_EQ(4, group->getGroupTypeCode());
    // With `access 0x21`, read access is granted to 0x01 and refused to 0x02. Write access is the
    // other way round: 0x02 is granted and 0x01 refused. The low nibble gates reading and the high
    // nibble gates writing.
    EXPECT_EQ(0, group->checkReadAccess(0x01));
    EXPECT_NE(0, group->checkReadAccess(0x02));
    EXPECT_EQ(0, group->checkWriteAccess(0x02));
    EXPECT_NE(0, group->checkWriteAccess(0x01));
    ASSERT_EQ(0, type->getGroupType(5, group));
    EXPECT_TRUE(group->isContainer());
    EXPECT_TRUE(group->isPublic());
    EXPECT_EQ(2u, group->getAlteration());

    ObjHandle* obj = store.object(42);
    auto& m = store.manager;
    bool b = true;
    // The last argument selects what is read. Mode 0 is the object's value, here still the
    // default. Mode 1 is the default, mode 2 the minimum and mode 3 the maximum; for the Byte
    // attribute these give 7, 1 and 9.
    EXPECT_EQ(0, m.getAttrib<DT::Bool>(obj, 0, &b, 0));
    EXPECT_TRUE(b);
    unsigned char byte = 0;
    EXPECT_EQ(0, m.getAttrib<DT::Byte>(obj, 3, &byte, 1));
    EXPECT_EQ(7, byte);
    EXPECT_EQ(0, m.getAttrib<DT::Byte>(obj, 3, &byte, 2));
    EXPECT_EQ(1, byte);
    EXPECT_EQ(0, m.getAttrib<DT::Byte>(obj, 3, &byte, 3));
    EXPECT_EQ(9, byte);
    short i16 = 0;
    EXPECT_EQ(0, m.getAttrib<DT::Int16>(obj, 4, &i16, 1));
    EXPECT_EQ(-5, i16);
    EXPECT_EQ(0, m.getAttrib<DT::Int16>(obj, 4, &i16, 2));  // no limit given: the whole range
    EXPECT_EQ(-32768, i16);
    int i32 = 0;
    EXPECT_EQ(0, m.getAttrib<DT::Int32>(obj, 5, &i32, 1));
    EXPECT_EQ(-70000, i32);
    EXPECT_EQ(0, m.getAttrib<DT::Int32>(obj, 5, &i32, 2));
    EXPECT_EQ(-100000, i32);
    long long i64 = 0;
    EXPECT_EQ(0, m.getAttrib<DT::Int64>(obj, 6, &i64, 1));
    EXPECT_EQ(-5000000000LL, i64);
    unsigned short u16 = 0;
    EXPECT_EQ(0, m.getAttrib<DT::UInt16>(obj, 7, &u16, 1));
    EXPECT_EQ(65535, u16);
    unsigned int u32 = 0;
    EXPECT_EQ(0, m.getAttrib<DT::UInt32>(obj, 8, &u32, 1));
    EXPECT_EQ(4000000000u, u32);
    unsigned long long u64 = 0;
    EXPECT_EQ(0, m.getAttrib<DT::UInt64>(obj, 9, &u64, 1));
    EXPECT_EQ(18446744073709551615ull, u64);
    float f = 0;
    EXPECT_EQ(0, m.getAttrib<DT::Float>(obj, 10, &f, 1));
    EXPECT_EQ(1.5f, f);
    // The maximum given as `max 2` comes back as 2.0f.
    EXPECT_EQ(0, m.getAttrib<DT::Float>(obj, 10, &f, 3));
    EXPECT_EQ(2.0f, f);
    double d = 0;
    EXPECT_EQ(0, m.getAttrib<DT::Double>(obj, 11, &d, 1));
    EXPECT_EQ(-2.25, d);
    unsigned long long tick = 0;
    EXPECT_EQ(0, m.getAttrib<DT::Tick>(obj, 12, &tick, 1));
    EXPECT_EQ(1700000000000ull, tick);
    Binary16 id;
    EXPECT_EQ(0, m.getAttrib<DT::Binary16>(obj, 13, &id, 1));
    EXPECT_EQ(Binary16(std::uint32_t{42}), id);

    // Strings are read through an untyped view. Mode 1 returns the default text, "grün", including
    // its non-ASCII character.
    BaseAttribArray text(EDataType_STRING);
    ASSERT_EQ(0, ObjManager::getAttrib(obj, 14, text, 1));
    EXPECT_EQ(u"grün", viewText(text));
    ASSERT_EQ(0, ObjManager::getAttrib(obj, 14, text, 3));
    // For a String, mode 3 yields the maximum length, 40, in the element's leading two bytes.
    std::uint16_t length = 0;
    std::memcpy(&length, text.getData(), 2);
    EXPECT_EQ(40, length);
    BaseAttribArray res(EDataType_RESSTRING);
    ASSERT_EQ(0, ObjManager::getAttrib(obj, 15, res, 1));
    Binary16 textID;
    ASSERT_TRUE(Binary16::parse(std::string("01234567-89ab-cdef-0123-456789abcdef"), textID));
    // The ResString's default begins with the text ID parsed from the `textid` field, followed by
    // its text.
    EXPECT_EQ(textID, Binary16(res.getData()));
    EXPECT_EQ(u"abc", viewText(res, 16));
    freeObjHandle(obj);
}

// The shipped definitions: every type the system reads or writes, each attribute at the datatype (and,
// where it matters, in the group) the system uses it with.
TEST(TypeSource, ShippedTypesHoldWhatTheSystemReads) {
    using KessVaroTest::ShippedUse;
    Store store;
    ASSERT_EQ(0, KessVaroTest::defineShippedTypes(store.manager));
    // Every shipped type ends up in the registry, with one entry each.
    EXPECT_EQ(KessVaroTest::shippedTypes().m_Types.size(), store.registry.getTypeCount());
    KessVaroTest::LogCapture log;
    // For each recorded use, reading the attribute at its own datatype must succeed and reading it
    // at another must give WRONG_DATATYPE. The other datatype is ID, or Binary16 when the right
    // one is ID, so the two identifier datatypes are told apart.
    for (const ShippedUse& use : KessVaroTest::shippedTypeUses()) {
        SCOPED_TRACE("type " + std::to_string(use.type) + " attribute " + std::to_string(use.attrib));
        ASSERT_NE(nullptr, store.type(use.type));
        ObjHandle* obj = store.object(use.type);
        BaseAttribArray right(use.dataType);
        EXPECT_EQ(0, ObjManager::getAttrib(obj, use.attrib, right, 0));
        const std::uint8_t other = use.dataType == EDataType_ID ? EDataType_BINARY16 : EDataType_ID;
        BaseAttribArray wrong(other);
        EXPECT_EQ(KessVaro::Result::WRONG_DATATYPE, ObjManager::getAttrib(obj, use.attrib, wrong, 0));
        // A negative group marks a use that does not depend on which group holds the attribute.
        if (use.group >= 0) {
            std::uint8_t group = 0;
            // getGroupPropID yields the group that holds the attribute at that datatype.
            EXPECT_EQ(0, ObjManager::getGroupPropID(obj, use.attrib, group, use.dataType));
            EXPECT_EQ(use.group, group);
        }
        freeObjHandle(obj);
    }
    // Attribute 10 of every filter type has one element step.
    BaseAttrib* text = nullptr;
    std::uint32_t step = 0;
    for (std::uint32_t filter : {1015000u, 449u, 170u}) {
        ASSERT_EQ(0, store.type(filter)->getAttrib(text, 10));
        // A step of 0 means none has been taken yet; the first filter type's element size becomes
        // the reference for the others.
        if (step == 0) step = text->getMaxElemSize();
        EXPECT_EQ(step, text->getMaxElemSize());
    }
    // Filter types carry a filter classification, class objects theirs.
    for (std::uint32_t filter : {1015000u, 449u, 170u}) {
        const auto c = store.type(filter)->getClassification();
        // Each filter type must have one of the three classifications 9, 13 or 155.
        EXPECT_TRUE(c == 9 || c == 13 || c == 155) << filter;
    }
    EXPECT_EQ(12, store.type(2000)->getClassification());
    // Any user may write statements; user-right and history filters only the administrator level.
    GroupType* parts = nullptr;
    // Group 4 of type 1015000 accepts a write with access 0x01. The same group of type 449 refuses
    // 0x01 and accepts only 0x08.
    ASSERT_EQ(0, store.type(1015000)->getGroupType(4, parts));
    EXPECT_EQ(0, parts->checkWriteAccess(0x01));
    ASSERT_EQ(0, store.type(449)->getGroupType(4, parts));
    EXPECT_EQ(KessVaro::Result::NO_WRITE_ACCESS, parts->checkWriteAccess(0x01));
    EXPECT_EQ(0, parts->checkWriteAccess(0x08));
}

// Statement builders write a single element and leave the rest to the defaults.
TEST(TypeSource, ShippedStatementDefaults) {
    Store store;
    ASSERT_EQ(0, KessVaroTest::defineShippedTypes(store.manager));
    auto& m = store.manager;
    // The lock is held for the setAttribUnsave calls below.
    KessTools::CriticalSection::Lock lock(m.getLock());

    // Nothing written: no conditions, no where-parts, no validity selection, no limit.
    ObjHandle* statement = store.object(1015000);
    // Attributes 3, 5, 6 and 11 of a new statement hold no elements.
    for (std::uint8_t a : {3, 5, 6, 11}) {
        AttribArray<unsigned char, EDataType_BYTE> view;
        ASSERT_EQ(0, ObjManager::getAttrib(statement, a, view, 0));
        EXPECT_EQ(0, view.getCount()) << int(a);
    }
    // Starts at 9 so that a read which wrote nothing cannot pass for the expected 0.
    unsigned char validity = 9;
    EXPECT_EQ(0, m.getAttrib<DT::Byte>(statement, 13, &validity, 0));
    EXPECT_EQ(0, validity);
    unsigned int limit = 9;
    EXPECT_EQ(0, m.getAttrib<DT::UInt32>(statement, 14, &limit, 0));
    EXPECT_EQ(0u, limit);

    // A type selection value alone selects by type ID.
    const Binary16 typeID(std::uint32_t{1008000});
    // A single Binary16 is written to attribute 4 only. Attribute 3 then reads 2, supplied by its
    // default.
    ASSERT_EQ(0, m.setAttribUnsave<DT::Binary16>(statement, false, 0, Binary16::EMPTY, 4, &typeID, 1, true));
    unsigned char kind = 0;
    EXPECT_EQ(0, m.getAttrib<DT::Byte>(statement, 3, &kind, 0));
    EXPECT_EQ(2, kind);

    // A where-part value alone compares the Context with == as condition 0.
    const Binary16 values[3] = {Binary16(std::uint32_t{0}), Binary16::MAX, Binary16(std::uint32_t{5})};
    // Three values are written to attribute 9. Attributes 5 to 8 each gain three elements, every
    // one holding that attribute's default (0, 7, 2 and 0 respectively).
    ASSERT_EQ(0, m.setAttribUnsave<DT::Binary16>(statement, false, 0, Binary16::EMPTY, 9, values, 3, true));
    const std::pair<std::uint8_t, unsigned char> parts[] = {{5, 0}, {6, 7}, {7, 2}, {8, 0}};
    for (const auto& [attrib, expected] : parts) {
        AttribArray<unsigned char, EDataType_BYTE> view;
        ASSERT_EQ(0, ObjManager::getAttrib(statement, attrib, view, 0));
        ASSERT_EQ(3, view.getCount());
        for (std::uint16_t i = 0; i < 3; ++i) EXPECT_EQ(expected, view.at(i)) << int(attrib);
    }
    BaseAttribArray texts(EDataType_STRING);
    ASSERT_EQ(0, ObjManager::getAttrib(statement, 10, texts, 0));
    ASSERT_EQ(3, texts.getCount());
    // String elements have equal size, so size/3 is where the second element starts; it holds the
    // default empty text.
    EXPECT_EQ(u"", viewText(texts, texts.getSize() / 3));

    // Every object has exactly one Context, EMPTY until written, so "Context != MAX" holds for it.
    ObjHandle* user = store.object(1008000);
    AttribArray<Binary16, EDataType_ID> context;
    // Attribute 2 is the Context, a single ID.
    ASSERT_EQ(0, ObjManager::getAttrib(user, 2, context, 0));
    ASSERT_EQ(1, context.getCount());
    EXPECT_EQ(Binary16::EMPTY, context.at(0));
    freeObjHandle(user);
    freeObjHandle(statement);
}

// Fixtures can load the shipped definitions on demand through the registry's loader.
TEST(TypeSource, FixtureLoaderAnswersWithShippedTypes) {
    KessVaroTest::TestStore store;
    // Adds the shipped definitions to the TestStore loader, so types are built on first request.
    KessVaroTest::addShippedTypes(store.loader);
    ObjType* statement = nullptr;
    ASSERT_EQ(0, store.types.getType(1015000, statement));
    // The loader was asked once for the statement type.
    EXPECT_EQ(1, store.loader.loadCount(1015000));
    EXPECT_EQ("Statement", statement->getName());
    GroupType* context = nullptr;
    ASSERT_EQ(0, statement->getGroupType(2, context));
    // In the shipped statement type, group 2 is not a container.
    EXPECT_FALSE(context->isContainer());
    ObjType* plain = nullptr;  // fixture types of other IDs stay
    EXPECT_EQ(0, store.types.getType(KessVaroTest::Types::PLAIN, plain));
}

// With the shipped definitions a type statement selects exactly its type's objects, a statement nobody
// wrote selects every object, and the clean-up's "invalid objects" statement finds the invalid,
// writable objects that no service marked as its own, whatever their context.
TEST(TypeSource, ShippedTypesWorkWithStatements) {
    KessVaroTest::TestStore store;
    KessVaroTest::addShippedTypes(store.loader);
    ObjManager* mng = &store.mng;
    KessTools::CriticalSection::Lock lock(store.mng.getLock());
    const auto& types = KessVaroTest::shippedTypes().m_Types;
    // Object IDs run 1, 2, … in the order of the shipped types, so the nth type's statement is
    // expected to find exactly ID n.
    std::uint32_t n = 0;
    for (const auto& type : types) {
        ObjHandle* h = store.create(type.m_nTypeID, Binary16(++n));
        ASSERT_NE(nullptr, h);
        // The handle is released, but the object stays in the store and is found by the statements
        // below.
        store.release(h);
    }
    // Runs a statement through Select::checkType and returns the IDs it matched, sorted. It frees
    // both the matched handles and the statement, so each statement can be used only once.
    auto selected = [&](ObjHandle*& statement) {
        std::vector<ObjHandle*> out;
        EXPECT_EQ(0, Select::checkType(statement, mng, nullptr, out));
        std::vector<Binary16> ids;
        for (ObjHandle* h : out) ids.push_back(h->getObj()->getObjID());
        freeObjHandles(mng, out);
        freeObjHandle(statement);
        std::sort(ids.begin(), ids.end(), [](const Binary16& a, const Binary16& b) { return a.compare(b) < 0; });
        return ids;
    };
    n = 0;
    for (const auto& type : types) {
        ObjHandle* statement = nullptr;
        ASSERT_EQ(0, Statement::objecttype(store.mng, type.m_nTypeID, statement, 0, Binary16::EMPTY));
        EXPECT_EQ(std::vector<Binary16>{Binary16(++n)}, selected(statement)) << type.m_Name;
    }
    ObjHandle* everything = nullptr;
    // A statement with no attributes written selects every object. At this point the store holds
    // one object per shipped type.
    ASSERT_EQ(0, store.mng.newObj(everything, Statement::mc_TypeID, Binary16::EMPTY, 0, Binary16::EMPTY));
    EXPECT_EQ(types.size(), selected(everything).size());

    // Clean-up candidates among application objects: valid, invalid, invalid with Context MAX, invalid
    // and read-only.
    const bool invalid = false;
    std::vector<Binary16> apps;
    for (std::uint32_t k = 100; k < 104; ++k) {
        // Type 23 objects with IDs 100 to 103. ID 100 stays valid, 101 is invalid, 102 is invalid
        // with Context MAX, and 103 is invalid and read-only.
        ObjHandle* h = store.create(23, Binary16(k));
        ASSERT_NE(nullptr, h);
        if (k > 100) {
            ASSERT_EQ(0, store.mng.setAttribUnsave<DT::Bool>(h, false, 2000, Binary16::EMPTY, 0, &invalid, 1, false));
        }
        if (k == 102) {
            ASSERT_EQ(0, store.mng.setAttribUnsave<DT::ID>(h, false, 2000, Binary16::EMPTY, 2, &Binary16::MAX, 1, false));
        }
        if (k == 103) h->getObj()->setFlags(Obj::FLAG_READONLY);
        store.release(h);
    }
    ObjHandle* cleanUp = nullptr;
    ASSERT_EQ(0, store.mng.newObj(cleanUp, Statement::mc_TypeID, Binary16(std::uint32_t{999}), 0, Binary16::EMPTY));
    // Three conditions are written in parallel to attributes 6, 8 and 9, with element i of each
    // forming condition i, and validity 2 is written to attribute 13. Of the four candidates only
    // 101 must match.
    const unsigned char kinds[3] = {10, 7, 1}, operators[3] = {0, 5, 1}, validity = 2;
    const Binary16 values[3] = {Binary16(std::uint32_t{0}), Binary16::MAX, Binary16(std::uint64_t{253402300799999})};
    ASSERT_EQ(0, store.mng.setAttribUnsave<DT::Byte>(cleanUp, false, 0, Binary16::EMPTY, 6, kinds, 3, true));
    ASSERT_EQ(0, store.mng.setAttribUnsave<DT::Byte>(cleanUp, false, 0, Binary16::EMPTY, 8, operators, 3, true));
    ASSERT_EQ(0, store.mng.setAttribUnsave<DT::Binary16>(cleanUp, false, 0, Binary16::EMPTY, 9, values, 3, true));
    ASSERT_EQ(0, store.mng.setAttribUnsave<DT::Byte>(cleanUp, false, 0, Binary16::EMPTY, 13, &validity, 1, true));
    EXPECT_EQ(std::vector<Binary16>{Binary16(std::uint32_t{101})}, selected(cleanUp));
}

TEST(TypeSource, RefusesSourcesTheSystemCouldNotUse) {
    // `head` opens a valid type up to its name and `tail` closes it, so each case varies only the
    // part it tests.
    const std::string head = "metadata-version 1\ntype 5 T";
    const std::string tail = "\nend\n";
    const struct {
        std::string text;
        const char* fault;
    } cases[] = {
        {"type 5 T" + std::string(COMMON) + tail, "metadata-version missing"},
        {head + COMMON + "    attr 3 ThisNameIsTooLong17 Byte" + tail, "line 9: attribute name"},
        {head + COMMON + "    attr 3 S String default \"\"" + tail, "needs its maximum length"},
        {head + COMMON + "    attr 3 S String max 513" + tail, "maximum length above 512"},
        {head + COMMON + "    attr 3 R ResString max 129" + tail, "maximum length above 128"},
        {head + COMMON + "    attr 3 S String default x max 4" + tail, "quoted"},
        {head + COMMON + "    attr 3 S String default \"toolong\" max 4" + tail, "longer than the maximum"},
        {head + COMMON + "    attr 3 B Byte default 300" + tail, "bad Byte value"},
        {head + COMMON + "    attr 3 B Byte default 5 min 6" + tail, "default outside the limits"},
        {head + COMMON + "    attr 3 B Word" + tail, "unknown datatype"},
        {head + COMMON + "    attr 2 B Byte" + tail, "attribute 2 given twice"},
        {head + COMMON + "  group 3" + tail, "group without access"},
        {head + "\n  group 0 access 0\n    attr 0 Valid Byte" + tail, "attribute 0 must be Bool in group 0"},
        {head + COMMON + "  use Missing" + tail, "unknown layout"},
        {head + COMMON + tail + "type 5 U" + COMMON + tail, "type 5 defined twice"},
        {"metadata-version 1\ntype 0 T" + std::string(COMMON) + tail, "meta-type"},
        {head + COMMON, "type without end"},
        {head + COMMON + tail + "class 0", "class 0 marks the root's parent"},
        {head + COMMON + tail + "class 10\nclass 10", "class 10 given twice"},
        {head + COMMON + tail + "class 10 parent 11", "parent class unknown"},
        {head + COMMON + tail + "class 10 parent 11\nclass 11 parent 10", "its own ancestor"},
        {head + COMMON + tail + "class 10 father 0", "optionally: parent"},
        {head + COMMON + tail + "class 10", "class object type 2000"},
        {"metadata-version 1\ntype 2000 C" + std::string(COMMON) + "  group 3 access 0\n    attr 3 Class Byte" +
             tail + "class 10", "attribute 3 (UInt16) of type 2000"},
    };
    for (const auto& c : cases) {
        TypeSource source;
        std::istringstream input(c.text);
        std::string error;
        // The parse must fail, and the message must contain the case's fault text.
        EXPECT_FALSE(parseTypeSource(input, source, error)) << c.fault;
        EXPECT_NE(std::string::npos, error.find(c.fault)) << error;
    }
}
