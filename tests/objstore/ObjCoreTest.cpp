// Group types, objects, handles and object types built directly, without a registry.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "KessVaro/ObjTag.h"
#include "KessVaro/Results.h"
#include "objstore/Attrib.h"
#include "objstore/GroupType.h"
#include "objstore/Obj.h"
#include "objstore/ObjHandle.h"
#include "objstore/ObjType.h"
#include "support/LogCapture.h"

using namespace KessVaro;
using KessTypes::Binary16;
using KessVaroTest::LogCapture;

namespace {

GroupProps groupProps(bool container = false, std::uint32_t alteration = 2, bool unique = false,
                      std::uint8_t access = 0x00) {
    GroupProps p;
    p.m_Container = container;
    p.m_Alteration = alteration;
    p.m_Unique = unique;
    p.m_AccessRights = access;
    return p;
}

AttribProps attribProps(const char* name, std::uint8_t group, std::uint8_t dataType) {
    AttribProps p;
    p.m_Name = name;
    p.m_GroupID = group;
    p.m_DataType = dataType;
    return p;
}

std::unique_ptr<ObjType> makeType(std::uint32_t id = 42) {
    ObjProps props;
    props.m_TypeID = id;
    props.m_TypeName = "Test";
    return std::make_unique<ObjType>(props, 0, nullptr);
}

// Groups 0..3: 0 Valid, 1 container {Int32 Count=7, String(3) Tag="d"}, 2 unique {Int16 Code}, 3 {Int32 Value=5}.
std::unique_ptr<ObjType> sampleType() {
    auto type = makeType();
    type->addGroupType(3, groupProps());
    type->addGroupType(2, groupProps(false, 2, true));
    type->addGroupType(1, groupProps(true));
    type->addGroupType(0, groupProps());
    type->addAttrib(0, attribProps("Valid", 0, EDataType_BOOL), true, false, true);
    type->addAttrib(1, attribProps("Count", 1, EDataType_INT32), 7, 0, 1000);
    type->addStringAttrib(2, attribProps("Tag", 1, EDataType_STRING), u"d", 0, 3);
    type->addAttrib(3, attribProps("Code", 2, EDataType_INT16), short(0), short(-100), short(100));
    type->addAttrib(4, attribProps("Value", 3, EDataType_INT32), 5, -1000, 1000);
    type->finalize();
    return type;
}

void putText(unsigned char* p, const std::u16string& s) {
    auto len = static_cast<std::uint16_t>(s.size());
    std::memcpy(p, &len, 2);
    std::memcpy(p + 2, s.data(), 2 * s.size());
}

std::u16string getText(const unsigned char* p) {
    std::uint16_t len;
    std::memcpy(&len, p, 2);
    std::u16string s(len, u'\0');
    std::memcpy(s.data(), p + 2, 2 * len);
    return s;
}

int getInt(const unsigned char* p) {
    int v;
    std::memcpy(&v, p, 4);
    return v;
}

// Two rows of the sample type's container group: Count 1 and 2, Tag "ab" and "c".
std::array<unsigned char, 24> containerRows() {
    std::array<unsigned char, 24> rows{};
    const int counts[2] = {1, 2};
    std::memcpy(rows.data(), counts, 8);
    putText(rows.data() + 8, u"ab");
    putText(rows.data() + 16, u"c");
    return rows;
}

struct CountingTag : ObjTag {
    int* released;
    int* deleted;
    CountingTag(int* r, int* d) : released(r), deleted(d) {}
    ~CountingTag() override { ++*deleted; }
    void release() override { ++*released; }
};

}  // namespace

TEST(GroupType, ElementSizeAndMaximumDimension) {
    auto type = makeType();
    type->addGroupType(0, groupProps(true));
    type->addAttrib(0, attribProps("A", 0, EDataType_INT32), 0, 0, 1);
    type->addStringAttrib(1, attribProps("S", 0, EDataType_STRING), u"", 0, 16);
    GroupType* groupType = nullptr;
    ASSERT_EQ(0, type->getGroupType(0, groupType));
    EXPECT_EQ(38u, groupType->getElemSize());
    EXPECT_EQ(1724u, groupType->getMaxDim());
}

TEST(GroupType, ContainerLayoutResizeAndDefaults) {
    auto type = sampleType();
    Obj obj(type.get(), Binary16(std::uint32_t{1}), 100, 0);
    Group* group = nullptr;
    bool isDefault = false;
    ASSERT_EQ(0, obj.getGroup(group, 1, EGroupAccess_WRITE, isDefault));
    GroupType* groupType = group->getGroupType();

    const std::array<unsigned char, 24> twoRows = containerRows();
    const unsigned char* rows = twoRows.data();
    std::int32_t result = -1;
    groupType->writeGroup(result, *group, 2, rows, twoRows.size(), false);
    ASSERT_EQ(0, result);
    groupType->writeGroup(result, *group, 2, rows, twoRows.size(), true);
    EXPECT_EQ(KessVaro::Result::UNCHANGED, result);

    group->layout(result);
    BaseAttrib* tag = nullptr;
    ASSERT_EQ(0, type->getAttrib(tag, 2));
    EXPECT_EQ(8u, tag->getBufferPos());
    EXPECT_EQ(16u, tag->getSize());

    groupType->resize(result, *group, 3);
    ASSERT_EQ(0, result);
    ASSERT_EQ(36u, group->getSize());
    const unsigned char* b = group->getBuffer();
    EXPECT_EQ(1, getInt(b));
    EXPECT_EQ(2, getInt(b + 4));
    EXPECT_EQ(7, getInt(b + 8));
    EXPECT_EQ(u"ab", getText(b + 12));
    EXPECT_EQ(u"c", getText(b + 20));
    EXPECT_EQ(u"d", getText(b + 28));

    groupType->resize(result, *group, 0);
    EXPECT_EQ(0, result);
    EXPECT_EQ(0u, group->getSize());
    EXPECT_EQ(0, group->getDim());
}

// A group made with room behind it keeps its content whether a size fits that room or goes to the heap,
// and copies of it are independent.
TEST(GroupType, GroupWithRoomKeepsItsContentThroughResizes) {
    auto type = sampleType();
    GroupType* groupType = nullptr;
    ASSERT_EQ(0, type->getGroupType(1, groupType));
    std::unique_ptr<Group> group(Group::withRoom(groupType, 24));
    const std::array<unsigned char, 24> twoRows = containerRows();
    const unsigned char* rows = twoRows.data();
    std::int32_t result = -1;
    groupType->writeGroup(result, *group, 2, rows, twoRows.size(), false);
    ASSERT_EQ(0, result);
    group->setChange(900, 4);

    struct Step {
        std::uint16_t dim;
        std::vector<int> counts;
        std::vector<std::u16string> tags;
    };
    const Step steps[] = {
        {3, {1, 2, 7}, {u"ab", u"c", u"d"}},  // beyond the room
        {1, {1}, {u"ab"}},                    // back within it
        {4, {1, 7, 7, 7}, {u"ab", u"d", u"d", u"d"}},
        {0, {}, {}},
    };
    for (const Step& step : steps) {
        groupType->resize(result, *group, step.dim);
        ASSERT_EQ(0, result) << step.dim;
        ASSERT_EQ(12u * step.dim, group->getSize());
        std::unique_ptr<Group> copy(Group::copyOf(*group));
        ASSERT_EQ(group->getSize(), copy->getSize());
        EXPECT_EQ(step.dim, copy->getDim());
        EXPECT_EQ(900u, copy->getChangeTime());
        for (const Group* g : {group.get(), copy.get()}) {
            const unsigned char* b = g->getBuffer();
            for (std::size_t i = 0; i < step.dim; ++i) {
                EXPECT_EQ(step.counts[i], getInt(b + 4 * i)) << step.dim << " row " << i;
                EXPECT_EQ(step.tags[i], getText(b + 4 * step.dim + 8 * i)) << step.dim << " row " << i;
            }
        }
        if (step.dim) copy->getBuffer()[0] = 99;
        if (step.dim) EXPECT_EQ(1, getInt(group->getBuffer()));
    }
    group->setBuffer(rows, twoRows.size());
    EXPECT_EQ(0, std::memcmp(rows, group->getBuffer(), twoRows.size()));
}

TEST(GroupType, RefusedResizesAndWritesLeaveTheGroup) {
    LogCapture log;
    auto type = sampleType();
    Obj obj(type.get(), Binary16(std::uint32_t{1}), 100, 0);
    Group* group = nullptr;
    bool isDefault = false;
    ASSERT_EQ(0, obj.getGroup(group, 3, EGroupAccess_WRITE, isDefault));
    std::int32_t result = 0;
    group->getGroupType()->resize(result, *group, 2);
    EXPECT_EQ(KessVaro::Result::INVALID_DIM, result);
    EXPECT_TRUE(log.contains("resizing a non container, group.m_nDim=1, nDim=2, grpIdx=3", KessTools::ELogLevel_FATAL));
    EXPECT_EQ(1, group->getDim());

    ASSERT_EQ(0, obj.getGroup(group, 1, EGroupAccess_WRITE, isDefault));
    group->getGroupType()->resize(result, *group, 60000);
    EXPECT_EQ(KessVaro::Result::INVALID_DIM, result);
    EXPECT_TRUE(log.contains("dimention to large", KessTools::ELogLevel_INFO));

    // A value out of limits, and a source that ends inside an element, are refused.
    unsigned char row[12] = {};
    const int tooMany = 1001;
    std::memcpy(row, &tooMany, 4);
    group->getGroupType()->writeGroup(result, *group, 1, row, sizeof row, false);
    EXPECT_EQ(KessVaro::Result::THRESHOLD_MAX, result);
    const int fine = 3;
    std::memcpy(row, &fine, 4);
    group->getGroupType()->writeGroup(result, *group, 1, row, 6, false);
    EXPECT_EQ(KessVaro::Result::INVALID_ARGUMENT, result);
    EXPECT_EQ(7, getInt(group->getBuffer()));
}

TEST(GroupType, AccessMasksAndForeignAssign) {
    LogCapture log;
    GroupType rights(groupProps(false, 2, false, 0x21));
    EXPECT_EQ(0, rights.checkReadAccess(0x20));  // a write right also grants reading
    EXPECT_EQ(KessVaro::Result::NO_READ_ACCESS, rights.checkReadAccess(0x04));
    EXPECT_EQ(0, rights.checkWriteAccess(0x02));
    EXPECT_EQ(KessVaro::Result::NO_WRITE_ACCESS, rights.checkWriteAccess(0x01));

    GroupType other(groupProps());
    Group a(&rights), b(&other);
    b.setChange(5, 1);
    a.assign(b);
    EXPECT_EQ(0u, a.getChangeTime());
    EXPECT_TRUE(log.contains("different group-types", KessTools::ELogLevel_ERROR));
    // A copy may take another group type's group; a group in a block of its group type's pool keeps its
    // type, so that the block goes back to that pool.
    a.copyFrom(b);
    EXPECT_EQ(&other, a.getGroupType());
    EXPECT_EQ(5u, a.getChangeTime());
    std::unique_ptr<Group> pooled(Group::withRoom(&rights, 8));
    pooled->copyFrom(b);
    EXPECT_EQ(&rights, pooled->getGroupType());
    EXPECT_EQ(0u, pooled->getChangeTime());

    GroupType constType(groupProps(false, 0));
    Group c(&constType);
    c.setChange(5, 1);
    EXPECT_EQ(0u, c.getChangeTime());
}

TEST(Obj, SharesDefaultsUntilTheFirstWrite) {
    auto type = sampleType();
    Obj obj(type.get(), Binary16(std::uint32_t{1}), 100, 3);
    Group* read = nullptr;
    bool isDefault = false;
    ASSERT_EQ(0, obj.getGroup(read, 3, EGroupAccess_READ, isDefault));
    EXPECT_TRUE(isDefault);
    EXPECT_EQ(type->getDefaultObj()->getOwnGroup(3), read);
    EXPECT_EQ(std::make_pair(std::uint64_t{100}, std::uint16_t{3}), obj.getLastChange());

    Group* write = nullptr;
    ASSERT_EQ(0, obj.getGroup(write, 3, EGroupAccess_WRITE, isDefault));
    EXPECT_NE(read, write);
    EXPECT_EQ(5, getInt(write->getBuffer()));
    Group* again = nullptr;
    ASSERT_EQ(0, obj.getGroup(again, 3, EGroupAccess_WRITE, isDefault));
    EXPECT_EQ(write, again);
    EXPECT_FALSE(isDefault);

    Group* none = reinterpret_cast<Group*>(1);
    EXPECT_EQ(KessVaro::Result::OUT_OF_BOUNDS, obj.getGroup(none, 4, EGroupAccess_READ, isDefault));
    EXPECT_EQ(nullptr, none);
    EXPECT_EQ(0, obj.getGroup(none, 2, EGroupAccess_OWN, isDefault));
    EXPECT_EQ(nullptr, none);
    bool def = false;
    EXPECT_EQ(KessVaro::Result::OUT_OF_BOUNDS, obj.isDefault(4, def));
}

TEST(Obj, CopiesLeaveUniqueGroupsAndCompareFromGroupThree) {
    auto type = sampleType();
    Obj source(type.get(), Binary16(std::uint32_t{1}), 100, 0);
    Group* group = nullptr;
    bool isDefault = false;
    source.getGroup(group, 2, EGroupAccess_WRITE, isDefault);
    source.getGroup(group, 0, EGroupAccess_WRITE, isDefault);
    group->getBuffer()[0] = 0;

    Obj copy(source, Binary16(std::uint32_t{2}), 200, 1, false);
    EXPECT_EQ(nullptr, copy.getOwnGroup(2));
    ASSERT_NE(nullptr, copy.getOwnGroup(0));
    EXPECT_EQ(200u, copy.getCreateTime());

    Obj plain(type.get(), Binary16(std::uint32_t{3}), 100, 0);
    EXPECT_TRUE(plain.isEqualData(copy));  // group 0 differs, but it is not compared
    plain.getGroup(group, 3, EGroupAccess_WRITE, isDefault);
    EXPECT_TRUE(plain.isEqualData(copy));  // an own copy equal to the default
    const int other = 6;
    std::memcpy(group->getBuffer(), &other, 4);
    EXPECT_FALSE(plain.isEqualData(copy));
    auto otherType = sampleType();
    Obj foreign(otherType.get(), Binary16(std::uint32_t{4}), 100, 0);
    EXPECT_FALSE(foreign.isEqualData(Obj(type.get(), Binary16(std::uint32_t{5}), 1, 0)));
}

TEST(Obj, ChangesVersionsAndReset) {
    auto type = sampleType();
    Obj obj(type.get(), Binary16(std::uint32_t{1}), 100, 0);
    Group* group = nullptr;
    bool isDefault = false;
    obj.getGroup(group, 3, EGroupAccess_WRITE, isDefault);
    group->setChange(500, 2);
    obj.noteChange(500, 3);
    obj.getGroup(group, 1, EGroupAccess_WRITE, isDefault);
    group->setChange(500, 7);
    obj.noteChange(500, 1);  // same time: group 3 stays the last changed group
    EXPECT_EQ(3, obj.getLastChangedGroup());

    std::vector<VersionEntry> versions;
    obj.getVersionList(versions);
    ASSERT_EQ(3u, versions.size());  // creation entry (groups 0 and 2 at default), then the two changes
    EXPECT_EQ(100u, versions[0].m_nChangeTime);
    EXPECT_EQ(2u, versions[0].m_Groups.size());
    EXPECT_EQ(7, versions[1].m_nChanger);
    EXPECT_EQ(2, versions[2].m_nChanger);

    std::int32_t result = 0;
    group->getGroupType()->resize(result, *group, 3);
    EXPECT_EQ(0, obj.resetToDefault(900, 4));
    EXPECT_EQ(0, group->getDim());
    EXPECT_EQ(900u, group->getChangeTime());
    EXPECT_EQ(3, obj.getLastChangedGroup());
}

TEST(Obj, TagsAreReleasedThenDeleted) {
    auto type = sampleType();
    int released = 0, deleted = 0;
    {
        Obj obj(type.get(), Binary16(std::uint32_t{1}), 100, 0);
        obj.setTag(new CountingTag(&released, &deleted));
        obj.setTag(new CountingTag(&released, &deleted));
        EXPECT_EQ(1, released);
        EXPECT_EQ(1, deleted);
        obj.setInternTag(std::malloc(8));
    }
    EXPECT_EQ(2, released);
    EXPECT_EQ(2, deleted);
}

// The intern tag is a block the object frees or a word it holds itself; replacing or dropping either
// frees only blocks (the sanitizer build reports a leak or a bad free otherwise).
TEST(Obj, InternTagIsAWordOrAFreedBlock) {
    auto type = sampleType();
    Obj obj(type.get(), Binary16(std::uint32_t{1}), 100, 0);
    *obj.useInternWord() = 77;
    EXPECT_EQ(77u, *static_cast<std::uint64_t*>(obj.getInternTag()));
    obj.dropInternTag();
    EXPECT_EQ(nullptr, obj.getInternTag());
    obj.setInternTag(std::malloc(8));
    EXPECT_EQ(0u, *obj.useInternWord());  // the block is freed, the word starts at zero
    obj.dropInternTag();
    *obj.useInternWord() = 5;  // freed with the object: nothing
}

// Objects of a type with more groups than the slots an object holds in itself.
TEST(Obj, GroupsBeyondTheInlineSlots) {
    auto type = makeType(78);
    for (int g = 19; g >= 0; --g) type->addGroupType(static_cast<std::uint8_t>(g), groupProps());
    type->addAttrib(0, attribProps("A", 0, EDataType_INT32), 0, 0, 100);
    type->addAttrib(1, attribProps("B", 19, EDataType_INT32), 3, 0, 100);
    type->finalize();
    Obj obj(type.get(), Binary16(std::uint32_t{1}), 100, 0);
    ASSERT_EQ(20u, obj.getSlotCount());
    Group* group = nullptr;
    bool isDefault = false;
    ASSERT_EQ(0, obj.getGroup(group, 19, EGroupAccess_WRITE, isDefault));
    const int value = 42;
    std::memcpy(group->getBuffer(), &value, 4);
    Obj copy(obj, Binary16(std::uint32_t{2}), 100, 0, true);
    ASSERT_NE(nullptr, copy.getOwnGroup(19));
    EXPECT_EQ(42, getInt(copy.getOwnGroup(19)->getBuffer()));
    EXPECT_EQ(nullptr, copy.getOwnGroup(18));
    Obj plain(type.get(), Binary16(std::uint32_t{3}), 100, 0);
    plain.copyGroups(obj);
    EXPECT_EQ(42, getInt(plain.getOwnGroup(19)->getBuffer()));
    EXPECT_TRUE(plain.isEqualData(obj));
    plain.setGroupSlot(25, nullptr);
    EXPECT_EQ(26u, plain.getSlotCount());
    EXPECT_EQ(42, getInt(plain.getOwnGroup(19)->getBuffer()));
}

TEST(ObjHandle, OneHandlePerObjectAndTheLastReleaseFollowsTheFlags) {
    auto type = sampleType();
    int released = 0, deleted = 0;
    Obj* obj = new Obj(type.get(), Binary16(std::uint32_t{1}), 100, 0);
    ObjHandle* first = getObjHandle(obj, false);
    ObjHandle* second = getObjHandle(obj, false);
    EXPECT_EQ(first, second);
    EXPECT_EQ(2u, first->getRefCount());
    EXPECT_EQ(0, freeObjHandle(second));
    EXPECT_EQ(nullptr, second);
    EXPECT_EQ(0, freeObjHandle(first));  // unregistered: deletes the object (ASan checks)

    // Registered: the last release detaches the handle and disposes of the tag; the object stays.
    Obj kept(type.get(), Binary16(std::uint32_t{2}), 100, 0);
    ObjHandle* handle = getObjHandle(&kept, true);
    EXPECT_EQ(ObjHandle::EFlag_KEEP | ObjHandle::EFlag_REGISTERED, handle->getFlags());
    kept.setTag(new CountingTag(&released, &deleted));
    EXPECT_EQ(0, freeObjHandle(handle));
    EXPECT_EQ(nullptr, kept.getHandle());
    EXPECT_EQ(1, deleted);
    ObjHandle* fresh = getObjHandle(&kept, true);
    EXPECT_EQ(1u, fresh->getRefCount());
    freeObjHandle(fresh);

    ObjHandle* none = nullptr;
    EXPECT_EQ(KessVaro::Result::INVALID_HANDLE, freeObjHandle(none));
    EXPECT_EQ(KessVaro::Result::INVALID_HANDLE, freeObjHandle(nullptr, none));
    std::vector<ObjHandle*> list;
    Obj held(type.get(), Binary16(std::uint32_t{3}), 100, 0);
    ObjHandle* h = getObjHandle(&held, true);
    list = {addObjHandleRef(nullptr, h), addObjHandleRef(nullptr, h)};
    EXPECT_EQ(0, freeObjHandles(nullptr, list));
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(1u, h->getRefCount());
    freeObjHandle(h);
}

TEST(ObjHandle, DeletingTheObjectInvalidatesItsHandle) {
    auto type = sampleType();
    Obj* obj = new Obj(type.get(), Binary16(std::uint32_t{1}), 100, 0);
    ObjHandle* handle = getObjHandle(obj, true);
    delete obj;
    EXPECT_EQ(nullptr, handle->getObj());
    EXPECT_EQ(0, freeObjHandle(handle));
}

TEST(ObjType, TablesGrowByIndexAndKeepGaps) {
    LogCapture log;
    auto type = makeType(77);
    for (std::uint8_t g : {7, 6, 4, 5, 3, 2, 1, 0}) type->addGroupType(g, groupProps());
    EXPECT_EQ(8, type->getGroupTableSize());
    type->addAttrib(0, attribProps("A", 0, EDataType_INT32), 0, 0, 1);
    type->addAttrib(1, attribProps("B", 0, EDataType_INT32), 0, 0, 1);
    type->addAttrib(5, attribProps("C", 7, EDataType_INT32), 0, 0, 1);
    type->finalize();
    EXPECT_EQ((std::vector<std::uint8_t>{0, 1, 2, 3, 4, 5, 6, 7}), type->getGroupIndexList());
    EXPECT_EQ((std::vector<std::uint8_t>{0, 1, 5}), type->getAttribIndexList());
    EXPECT_EQ(6, type->getAttribTableSize());

    BaseAttrib* attrib = nullptr;
    EXPECT_EQ(KessVaro::Result::OUT_OF_BOUNDS, type->getAttrib(attrib, 3));
    EXPECT_TRUE(log.lines().empty());
    EXPECT_EQ(KessVaro::Result::OUT_OF_BOUNDS, type->getAttrib(attrib, 6));
    EXPECT_EQ("ObjType(154)", log.lines().back().location);
    EXPECT_EQ("getAttrib failed. -1004996: Type '77': index '6'out of bounds", log.lines().back().message);

    std::vector<std::uint8_t> indices;
    EXPECT_EQ(0, type->getGroupAttribIndices(0, indices));
    EXPECT_EQ((std::vector<std::uint8_t>{0, 1}), indices);
    std::uint8_t index = 0;
    EXPECT_EQ(0, type->getAttribIndex(7, 0, index));
    EXPECT_EQ(5, index);
    EXPECT_EQ(KessVaro::Result::OUT_OF_BOUNDS, type->getAttribIndex(7, 1, index));

    log.clear();
    EXPECT_EQ(KessVaro::Result::OUT_OF_BOUNDS, type->addAttrib(9, attribProps("D", 9, EDataType_INT32), 0, 0, 1));
    EXPECT_EQ("ObjType(40)", log.lines().back().location);
    EXPECT_EQ("-1004996: Type '77': groupID out of bounds", log.lines().back().message);
    EXPECT_EQ(KessTools::ELogLevel_FATAL, log.lines().back().level);
    EXPECT_EQ(KessVaro::Result::OUT_OF_BOUNDS,
              type->addStringAttrib(9, attribProps("E", 9, EDataType_STRING), u"", 0, 3));
    EXPECT_EQ("addAttrib failed. -1004996: Type '77': groupID out of bounds", log.lines().back().message);
    EXPECT_EQ(KessTools::ELogLevel_FATAL, log.lines().back().level);
    EXPECT_EQ(6, type->getAttribTableSize());
}

TEST(ObjType, StringClassByRuleAndDefaultsInPlace) {
    auto type = makeType();
    type->addGroupType(0, groupProps());
    type->addGroupType(1, groupProps(false, 0));
    type->addGroupType(2, groupProps(true));
    type->addStringAttrib(0, attribProps("Short", 0, EDataType_STRING), u"x", 0, 16);
    type->addStringAttrib(1, attribProps("Long", 0, EDataType_STRING), u"hello", 0, 17);
    type->addStringAttrib(2, attribProps("Const", 1, EDataType_STRING), u"abc", 0, 50);
    type->addStringAttrib(3, attribProps("Rows", 2, EDataType_STRING), u"", 0, 40);
    type->addResStringAttrib(4, attribProps("Res", 2, EDataType_RESSTRING), Binary16::MAX, u"r", 0, 20);
    type->finalize();
    BaseAttrib* a = nullptr;
    type->getAttrib(a, 0);
    EXPECT_EQ(typeid(AttribChar), typeid(*a));
    type->getAttrib(a, 1);
    EXPECT_EQ(typeid(AttribVChar), typeid(*a));
    EXPECT_EQ(12u, a->getSize());  // the default "hello" as stored
    type->getAttrib(a, 2);
    EXPECT_EQ(typeid(AttribChar), typeid(*a));
    EXPECT_EQ(3, static_cast<AttribChar*>(a)->getMaxLength());
    type->getAttrib(a, 3);
    EXPECT_EQ(typeid(AttribChar), typeid(*a));
    GroupType* groupType = nullptr;
    type->getGroupType(0, groupType);
    EXPECT_FALSE(groupType->isFixedLayout());

    // An object without own groups reads the defaults.
    Obj obj(type.get(), Binary16(std::uint32_t{1}), 1, 0);
    Group* group = nullptr;
    bool isDefault = false;
    obj.getGroup(group, 0, EGroupAccess_READ, isDefault);
    EXPECT_EQ(u"x", getText(group->getBuffer()));
    EXPECT_EQ(u"hello", getText(group->getBuffer() + 34));
    obj.getGroup(group, 2, EGroupAccess_READ, isDefault);
    EXPECT_EQ(82u + 58u, group->getSize());
    EXPECT_EQ(Binary16::MAX, Binary16(group->getBuffer() + 82));
    EXPECT_EQ(u"r", getText(group->getBuffer() + 98));
}

TEST(ObjType, DefaultTextLongerThanTheMaximumIsCut) {
    LogCapture log;
    auto type = makeType();
    type->addGroupType(0, groupProps());
    type->addStringAttrib(0, attribProps("Fixed", 0, EDataType_STRING), u"abcdefgh", 0, 3);
    type->addStringAttrib(1, attribProps("Var", 0, EDataType_STRING), std::u16string(30, u'v'), 0, 20);
    type->addResStringAttrib(2, attribProps("Res", 0, EDataType_RESSTRING), Binary16::EMPTY, u"resource", 0, 2);
    type->finalize();
    Group* def = type->getDefaultObj()->getOwnGroup(0);
    ASSERT_EQ(8u + 42u + 22u, def->getSize());
    EXPECT_EQ(u"abc", getText(def->getBuffer()));
    EXPECT_EQ(std::u16string(20, u'v'), getText(def->getBuffer() + 8));
    EXPECT_EQ(u"re", getText(def->getBuffer() + 50 + 16));
    EXPECT_EQ(3u, log.count("cut to the maximum length", KessTools::ELogLevel_WARN));
}
