/*
 * Checks the type registry (ObjTypeDefinition) in five areas: the built-in meta-type 0, types
 * built on demand from definitions the test loader supplies, limits and lengths derived from
 * attribute entries, refused requests, and types defined from definition objects already in the
 * store. Most tests use a TestStore whose registry asks `store.loader` for unknown IDs; one part
 * of RefusalsEnterNothing uses a registry with no loader. Results are read back through getType,
 * getAttrib and getGroupType. `countType` gathers every ID announced through onTypeDefined, so a
 * test can check that a type is announced once. `limit` reads an attribute's raw minimum or
 * maximum bytes.
 */
#include <gtest/gtest.h>

#include <climits>

#include "KessVaro/Results.h"
#include "objstore/Attrib.h"
#include "objstore/GroupType.h"
#include "objstore/Obj.h"
#include "objstore/ObjType.h"
#include "support/LogCapture.h"
#include "support/TypeFixtures.h"

using namespace KessVaro;
using namespace KessVaroTest;
using KessTypes::Binary16;

namespace {

// Listener for onTypeDefined. `context` must point to a `std::vector<std::uint32_t>`; each
// announced type ID is appended, so a second announcement of the same ID shows as a repeated
// entry.
void countType(std::uint32_t typeID, void* context) {
    static_cast<std::vector<std::uint32_t>*>(context)->push_back(typeID);
}

// Copies sizeof(T) raw bytes from the attribute's minimum (`max` false) or maximum (`max` true)
// into a T. T must have the width of the attribute's datatype, for example short for an Int16
// attribute, or the bytes are read wrongly.
template <typename T>
T limit(ObjType* type, std::uint8_t index, bool max) {
    BaseAttrib* attrib = nullptr;
    EXPECT_EQ(0, type->getAttrib(attrib, index));
    // Value-initialised, so if fewer bytes than expected were meaningful the rest of the result is
    // still zero instead of indeterminate.
    T value{};
    std::memcpy(&value, max ? attrib->getMax() : attrib->getMin(), sizeof(T));
    return value;
}

}  // namespace

TEST(TypeRegistry, MetaTypeIsBuiltIn) {
    ObjTypeDefinition registry;  // no loader needed for type 0
    ObjType* meta = nullptr;
    ASSERT_EQ(0, registry.getType(0, meta));
    EXPECT_EQ("ObjTypeDef", meta->getName());
    EXPECT_EQ(300, meta->getClassification());
    EXPECT_EQ(std::vector<std::int32_t>{111}, meta->getScopes());
    EXPECT_EQ(8u, meta->getGroupIndexList().size());
    EXPECT_EQ(23u, meta->getAttribIndexList().size());
    // Type 0 comes back from getType, yet the type count stays 0: the meta-type is not among the
    // counted types.
    EXPECT_TRUE(registry.getTypeCount() == 0);

    BaseAttrib* attrib = nullptr;
    meta->getAttrib(attrib, 18);
    EXPECT_EQ(typeid(AttribVChar), typeid(*attrib));  // TypeName
    meta->getAttrib(attrib, 9);
    EXPECT_EQ(typeid(AttribChar), typeid(*attrib));  // Name
    meta->getAttrib(attrib, 16);
    EXPECT_EQ(typeid(AttribChar), typeid(*attrib));  // DefaultString
    GroupType* groupType = nullptr;
    // Group 4 of the meta-type is a container with read-access mask 0x0F.
    meta->getGroupType(4, groupType);
    EXPECT_TRUE(groupType->isContainer());
    EXPECT_EQ(0x0F, groupType->getReadAccess());
}

// Requests the same type twice. The second request must return the identical ObjType pointer
// without asking the loader again, and the listener must see the ID once.
TEST(TypeRegistry, BuildsTypesFromDefinitionsOnDemandAndAnnouncesThemOnce) {
    TestStore store;
    std::vector<std::uint32_t> defined;
    store.types.onTypeDefined().add(countType, &defined);
    ObjType* type = nullptr;
    ASSERT_EQ(0, store.types.getType(Types::PLAIN, type));
    ObjType* again = nullptr;
    ASSERT_EQ(0, store.types.getType(Types::PLAIN, again));
    EXPECT_EQ(type, again);
    EXPECT_EQ(std::vector<std::uint32_t>{Types::PLAIN}, defined);
    // loadCount is the number of times the loader was asked for an ID; 1 shows the second request
    // was answered from the registry.
    EXPECT_EQ(1, store.loader.loadCount(Types::PLAIN));

    EXPECT_EQ("Plain", type->getName());
    EXPECT_EQ(100, type->getClassification());
    // The version is the one in the Plain definition, 3.
    EXPECT_EQ(3, type->getVersion());
    EXPECT_EQ((std::vector<std::int32_t>{1, 12}), type->getScopes());
    EXPECT_EQ((std::vector<std::uint8_t>{0, 1, 2, 3, 4, 5, 6, 7, 8}), type->getGroupIndexList());
    EXPECT_EQ(-1000, limit<int>(type, Types::Plain::COUNT, false));
    EXPECT_EQ(SHRT_MIN, limit<short>(type, Types::Plain::LEVEL, false));  // no limits: the datatype's range
    EXPECT_EQ(SHRT_MAX, limit<short>(type, Types::Plain::LEVEL, true));
    // The Until attribute's maximum is checked as an unsigned 64-bit value.
    EXPECT_EQ(253402300799999ull, limit<unsigned long long>(type, Types::Plain::UNTIL, true));
    GroupType* groupType = nullptr;
    // Group 6 is const and group 5 is unique in the Plain definition.
    type->getGroupType(6, groupType);
    EXPECT_TRUE(groupType->isConst());
    type->getGroupType(5, groupType);
    EXPECT_TRUE(groupType->isUnique());
    BaseAttrib* attrib = nullptr;
    type->getAttrib(attrib, Types::Plain::KIND);
    EXPECT_EQ(5, static_cast<AttribChar*>(attrib)->getMaxLength());  // const group: the default's length
    type->getAttrib(attrib, Types::Plain::DESCRIPTION);
    EXPECT_EQ(typeid(AttribVChar), typeid(*attrib));
}

// String lengths and numeric limits come from entry fields, clamped where needed. Capped asks for
// 600 and gets 512, and Res asks for 300 and gets 128, so STRING is capped at 512 and RESSTRING at
// 128. Free and Bound both give -5..5. Only Bound, whose fifth field is 12 instead of 0, keeps
// these limits; Free reports the full Int16 range. Entries with datatype 0 or 16 are dropped.
TEST(TypeRegistry, LimitsFromEntries) {
    TestStore store;
    TypeDef def(7000, "Limits");
    // Group 3 is public. Group 4 is given the option value 0x30, which must end up as alteration
    // 0.
    def.standardGroups().group(3, GroupOption::PUBLIC).group(4, 0x30);
    def.entry({3, "Capped", 3, EDataType_STRING, 0, 0, {}, raw<std::uint16_t>(0), raw<std::uint16_t>(600), u""})
        .entry({4, "Res", 3, EDataType_RESSTRING, 0, 0, {}, raw<std::uint16_t>(0), raw<std::uint16_t>(300), u""})
        .entry({5, "Free", 3, EDataType_INT16, 0, 0, raw<short>(1), raw<short>(-5), raw<short>(5), u""})
        .entry({6, "Bound", 3, EDataType_INT16, 12, 0, raw<short>(1), raw<short>(-5), raw<short>(5), u""})
        .entry({7, "Zero", 3, 0, 0, 0, {}, {}, {}, u""})
        .entry({8, "Sixteen", 3, 16, 0, 0, {}, {}, {}, u""})
        .attrib<int>(9, "Fixed", 4, EDataType_INT32, 1);
    store.loader.add(def);
    // Capture starts only after the definition is added, so the empty-log check covers just the
    // build of type 7000.
    LogCapture log;
    ObjType* type = nullptr;
    ASSERT_EQ(0, store.types.getType(7000, type));
    BaseAttrib* attrib = nullptr;
    type->getAttrib(attrib, 3);
    EXPECT_EQ(512, static_cast<AttribChar*>(attrib)->getMaxLength());
    type->getAttrib(attrib, 4);
    EXPECT_EQ(128, static_cast<AttribChar*>(attrib)->getMaxLength());
    EXPECT_EQ(-32768, limit<short>(type, 5, false));
    EXPECT_EQ(32767, limit<short>(type, 5, true));
    EXPECT_EQ(-5, limit<short>(type, 6, false));
    EXPECT_EQ(5, limit<short>(type, 6, true));
    EXPECT_EQ(KessVaro::Result::OUT_OF_BOUNDS, type->findAttrib(attrib, 7));  // skipped without a message
    EXPECT_EQ(KessVaro::Result::OUT_OF_BOUNDS, type->findAttrib(attrib, 8));
    EXPECT_TRUE(log.lines().empty());
    GroupType* groupType = nullptr;
    type->getGroupType(4, groupType);
    EXPECT_EQ(0u, groupType->getAlteration());  // 0x30: bit 4 wins
}

// Each refused getType leaves `type` null, enters no type and announces nothing.
TEST(TypeRegistry, RefusalsEnterNothing) {
    LogCapture log;
    ObjTypeDefinition bare;
    ObjType* type = nullptr;
    // A registry with no loader cannot build a non-meta type and answers NOT_INITIALISED.
    EXPECT_EQ(KessVaro::Result::NOT_INITIALISED, bare.getType(Types::PLAIN, type));
    EXPECT_EQ(nullptr, type);

    // An ID the loader does not know must not become a type of ID 0.
    TestStore store;
    std::vector<std::uint32_t> defined;
    store.types.onTypeDefined().add(countType, &defined);
    EXPECT_EQ(KessVaro::Result::UNKNOWN_TYPE, store.types.getType(4242, type));
    EXPECT_EQ(nullptr, type);
    EXPECT_TRUE(store.types.getTypeCount() == 0);
    EXPECT_TRUE(defined.empty());
    // The unknown ID is logged at FATAL level with the result code.
    EXPECT_TRUE(log.contains("defineType (TypeID: 4242) failed. Error code: -1009999", KessTools::ELogLevel_FATAL));

    // An attribute entry naming a missing group fails the build; the next request tries again.
    TypeDef broken(7001, "Broken");
    // Attribute Lost names group 9, which the definition does not declare.
    broken.standardGroups().attrib<int>(3, "Lost", 9, EDataType_INT32, 0);
    store.loader.add(broken);
    log.clear();
    // The failure is reported at three levels: the entry's out-of-bounds message, then buildType,
    // then defineType, each with the same code.
    EXPECT_EQ(KessVaro::Result::OUT_OF_BOUNDS, store.types.getType(7001, type));
    EXPECT_TRUE(log.contains("-1004996: Type '7001': groupID out of bounds"));
    EXPECT_TRUE(log.contains("buildType failed. Error code: -1004996"));
    EXPECT_TRUE(log.contains("defineType (TypeID: 7001) failed. Error code: -1004996"));
    // The failed build is not kept under ID 7001.
    EXPECT_EQ(0u, (store.types.findType(7001) != nullptr));
    store.types.getType(7001, type);
    // The repeated request calls the loader again, raising the count to 2, so a failure is not
    // remembered.
    EXPECT_EQ(2, store.loader.loadCount(7001));
}

// Two definition objects share ID COUNTER. Both defineType calls return 0, but the first
// definition ("Counter") stays and only one announcement is made.
TEST(TypeRegistry, DefiningFromLoadedObjectsKeepsTheFirst) {
    TestStore store;
    // With the loader emptied, COUNTER can only come from the defineType calls below, not from
    // loading on demand.
    store.loader.clear();
    std::vector<std::uint32_t> defined;
    store.types.onTypeDefined().add(countType, &defined);
    // The manager lock is held across object creation, defineType and buildType.
    KessTools::CriticalSection::Lock lock(store.mng.getLock());
    ObjHandle* first = nullptr;
    ObjHandle* second = nullptr;
    ASSERT_EQ(0, Types::counter().createObject(store.mng, first));
    ASSERT_EQ(0, TypeDef(Types::COUNTER, "Other").standardGroups().createObject(store.mng, second));
    EXPECT_EQ(0, store.types.defineType(first));
    EXPECT_EQ(0, store.types.defineType(second));
    ObjType* type = nullptr;
    ASSERT_EQ(0, store.types.getType(Types::COUNTER, type));
    EXPECT_EQ("Counter", type->getName());
    EXPECT_EQ(std::vector<std::uint32_t>{Types::COUNTER}, defined);

    // An ordinary COUNTER object is not a definition object, so buildType refuses it with
    // INVALID_HANDLE.
    ObjHandle* notDefinition = store.create(Types::COUNTER, Binary16(std::uint32_t{1}), false);
    EXPECT_EQ(KessVaro::Result::INVALID_HANDLE, ObjTypeDefinition::buildType(notDefinition, type));
    store.release(notDefinition);
    store.release(first);
    store.release(second);
}
