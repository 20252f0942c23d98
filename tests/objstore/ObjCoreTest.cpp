// Group types, objects, handles and object types built directly, without a registry.
#include <gtest/gtest.h>

#include <algorithm>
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
#include "objstore/ObjLoadBatch.h"
#include "objstore/ObjType.h"
#include "support/LogCapture.h"

using namespace KessVaro;
using KessTypes::Binary16;
using KessVaroTest::LogCapture;

namespace {

// The defaults describe a plain group: no container, not unique, alteration 2 and no access bits;
// with alteration 0, setChange leaves a group's change time at 0, as AccessMasksAndForeignAssign
// shows.
GroupProps groupProps(bool container = false, std::uint32_t alteration = 2, bool unique = false,
                      std::uint8_t access = 0x00) {
    GroupProps p;
    p.m_Container = container;
    p.m_Alteration = alteration;
    p.m_Unique = unique;
    p.m_AccessRights = access;
    return p;
}

// Only name, group and data type are set; the attribute index, default and limits are passed to
// addAttrib or addStringAttrib.
AttribProps attribProps(const char* name, std::uint8_t group, std::uint8_t dataType) {
    AttribProps p;
    p.m_Name = name;
    p.m_GroupID = group;
    p.m_DataType = dataType;
    return p;
}

// Builds a bare ObjType with the given id and the name Test; the caller adds groups and attributes
// and then calls finalize.
std::unique_ptr<ObjType> makeType(std::uint32_t id = 42) {
    ObjProps props;
    props.m_TypeID = id;
    props.m_TypeName = "Test";
    return std::make_unique<ObjType>(props, 0, nullptr);
}

// Groups 0..3: 0 Valid, 1 container {Int32 Count=7, String(3) Tag="d"}, 2 unique {Int16 Code}, 3 {Int32 Value=5}.
std::unique_ptr<ObjType> sampleType() {
    // Groups are added from the highest index down; TablesGrowByIndexAndKeepGaps shows the index
    // list still comes out in ascending order.
    auto type = makeType();
    type->addGroupType(3, groupProps());
    type->addGroupType(2, groupProps(false, 2, true));
    type->addGroupType(1, groupProps(true));
    type->addGroupType(0, groupProps());
    type->addAttrib(0, attribProps("Valid", 0, EDataType_BOOL), true, false, true);
    // The values after the props are default, minimum and maximum: Count starts at 7 and accepts 0
    // to 1000, which the threshold tests rely on.
    type->addAttrib(1, attribProps("Count", 1, EDataType_INT32), 7, 0, 1000);
    // A text limit of 3 gives Tag a fixed slot of 2 + 2 × 3 = 8 bytes, so a container row is 4 + 8
    // = 12 bytes.
    type->addStringAttrib(2, attribProps("Tag", 1, EDataType_STRING), u"d", 0, 3);
    type->addAttrib(3, attribProps("Code", 2, EDataType_INT16), short(0), short(-100), short(100));
    type->addAttrib(4, attribProps("Value", 3, EDataType_INT32), 5, -1000, 1000);
    // Called once every group and attribute is added; default groups and index lists are read only
    // after it.
    type->finalize();
    return type;
}

// Writes a 16-bit length followed by the UTF-16 units with no terminator, so u"ab" takes 2 + 4 = 6
// bytes.
void putText(unsigned char* p, const std::u16string& s) {
    auto len = static_cast<std::uint16_t>(s.size());
    std::memcpy(p, &len, 2);
    std::memcpy(p + 2, s.data(), 2 * s.size());
}

// Reads back the length-prefixed text that putText writes, copying exactly len units.
std::u16string getText(const unsigned char* p) {
    std::uint16_t len;
    std::memcpy(&len, p, 2);
    std::u16string s(len, u'\0');
    std::memcpy(s.data(), p + 2, 2 * len);
    return s;
}

// Reads 4 bytes at p as an int in host byte order; memcpy lets p be unaligned.
int getInt(const unsigned char* p) {
    int v;
    std::memcpy(&v, p, 4);
    return v;
}

// Two rows of the sample type's container group: Count 1 and 2, Tag "ab" and "c".
// The container group (1) of a sample object, opened for writing.
struct ContainerGroup {
    // Opening group 1 for writing gives the object its own copy of the default; on a non-zero
    // result group stays null, so each test's ASSERT_NE stops there.
    ContainerGroup() {
        bool isDefault = false;
        if (obj.getGroup(group, 1, EGroupAccess_WRITE, isDefault) != 0) group = nullptr;
    }
    // Declared before obj because members are initialised in declaration order and obj takes
    // type.get().
    std::unique_ptr<ObjType> type = sampleType();
    Obj obj{type.get(), Binary16(std::uint32_t{1}), 100, 0};
    Group* group = nullptr;
};

// Rows are stored column by column: both Count values in bytes 0..7, then the two 8-byte Tag slots
// at 8 and 16, 24 bytes for 2 rows of 12.
std::array<unsigned char, 24> containerRows() {
    std::array<unsigned char, 24> rows{};
    const int counts[2] = {1, 2};
    std::memcpy(rows.data(), counts, 8);
    putText(rows.data() + 8, u"ab");
    putText(rows.data() + 16, u"c");
    return rows;
}

// `count` rows of the container group: Count 10, 11, ..., Tag "r" each.
std::vector<unsigned char> rowsOf(std::uint16_t count) {
    // The same column layout for any count: Count i at 4i and Tag i at 4 × count + 8i; for count 3
    // the counts fill bytes 0..11 and the tags sit at 12, 20 and 28 of 36 bytes.
    std::vector<unsigned char> rows(12u * count);
    for (std::uint16_t i = 0; i < count; ++i) {
        const int value = 10 + i;
        std::memcpy(rows.data() + 4 * i, &value, 4);
        putText(rows.data() + 4u * count + 8 * i, u"r");
    }
    return rows;
}

// The 4 bytes of one Int32, the whole content of a one-row group such as group 3.
std::vector<unsigned char> intBytes(int value) {
    std::vector<unsigned char> bytes(4);
    std::memcpy(bytes.data(), &value, 4);
    return bytes;
}

// Counts release calls and destructor runs in the caller's integers, so a test can tell when a tag
// was handed back and deleted.
struct CountingTag : ObjTag {
    int* released;
    int* deleted;
    CountingTag(int* r, int* d) : released(r), deleted(d) {}
    ~CountingTag() override { ++*deleted; }
    void release() override { ++*released; }
};

}  // namespace

// The element size 38 is 4 bytes for A plus 2 + 2 × 16 for S; 1724 rows take 65512 bytes, while
// 1725 rows would take 65550, more than 65535.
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
    ContainerGroup c;
    ASSERT_NE(nullptr, c.group);
    Group* group = c.group;
    GroupType* groupType = group->getGroupType();

    const std::array<unsigned char, 24> twoRows = containerRows();
    const unsigned char* rows = twoRows.data();
    std::int32_t result = -1;
    // Written with the last argument false, the result is 0; written again with true and the same
    // bytes, the result is UNCHANGED.
    groupType->writeGroup(result, *group, 2, rows, twoRows.size(), false);
    ASSERT_EQ(0, result);
    groupType->writeGroup(result, *group, 2, rows, twoRows.size(), true);
    EXPECT_EQ(KessVaro::Result::UNCHANGED, result);

    group->layout(result);
    BaseAttrib* tag = nullptr;
    ASSERT_EQ(0, c.type->getAttrib(tag, 2));
    // After layout, Tag's column begins at 8, behind the two 4-byte counts, and spans 2 rows × 8 =
    // 16 bytes.
    EXPECT_EQ(8u, tag->getBufferPos());
    EXPECT_EQ(16u, tag->getSize());

    // Growing to 3 rows moves the Tag column to 4 × 3 = 12: counts 1, 2 and the default 7 fill
    // bytes 0..11, and tags ab, c and the default d sit at 12, 20 and 28, 36 bytes in all.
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

    // A container may be emptied: size and dimension both go to 0 without an error.
    groupType->resize(result, *group, 0);
    EXPECT_EQ(0, result);
    EXPECT_EQ(0u, group->getSize());
    EXPECT_EQ(0, group->getDim());
}

// A group's content is checked column by column: the first value out of its limits decides the code and
// is the only one logged, a value out of limits is told before a source that ends early, and a refused
// content leaves the group as it was.
TEST(GroupType, ContentIsCheckedInOrderAndARefusedOneChangesNothing) {
    ContainerGroup c;
    ASSERT_NE(nullptr, c.group);
    Group* group = c.group;
    GroupType* groupType = group->getGroupType();
    // The reference content; after every refused case the group must still hold exactly these 24
    // bytes.
    const std::array<unsigned char, 24> good = containerRows();
    std::int32_t result = -1;
    groupType->writeGroup(result, *group, 2, good.data(), good.size(), false);
    ASSERT_EQ(0, result);

    struct Case {
        const char* what;
        int counts[2];
        const char16_t* secondTag;
        std::uint32_t size;
        std::int32_t expected;
        std::size_t logged;
    } cases[] = {
        {"second count above its limit", {1, 2000}, u"c", 24, Result::THRESHOLD_MAX, 1},
        {"first below, second above: the first decides", {-1, 2000}, u"c", 24, Result::THRESHOLD_MIN, 1},
        {"out of limits before the source ends", {-1, 2}, u"c", 6, Result::THRESHOLD_MIN, 1},
        {"source ends within the counts", {1, 2}, u"c", 6, Result::INVALID_ARGUMENT, 0},
        {"source ends within the tags", {1, 2}, u"c", 20, Result::INVALID_ARGUMENT, 0},
        {"tag longer than its limit", {1, 2}, u"abcd", 24, Result::THRESHOLD_MAX, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // 32 bytes leave room for the 4-unit tag abcd (10 bytes from offset 16), though only
        // c.size bytes are passed: 6 stops inside the 8-byte count column, and 20 stops inside the
        // second tag slot.
        std::array<unsigned char, 32> rows{};
        std::memcpy(rows.data(), c.counts, 8);
        putText(rows.data() + 8, u"ab");
        putText(rows.data() + 16, c.secondTag);
        // A fresh capture per case, so the logged count covers only this one write.
        LogCapture log;
        groupType->writeGroup(result, *group, 2, rows.data(), c.size, false);
        EXPECT_EQ(c.expected, result);
        EXPECT_EQ(c.logged, log.lines().size());
        // Size and bytes both unchanged show that a refused write leaves no part of its content in
        // the group.
        ASSERT_EQ(good.size(), group->getSize());
        EXPECT_EQ(0, std::memcmp(good.data(), group->getBuffer(), good.size()));
    }
}

// A group made with room behind it keeps its content whether a size fits that room or goes to the heap,
// and copies of it are independent.
TEST(GroupType, GroupWithRoomKeepsItsContentThroughResizes) {
    auto type = sampleType();
    GroupType* groupType = nullptr;
    ASSERT_EQ(0, type->getGroupType(1, groupType));
    // Room for 24 bytes, exactly the two 12-byte rows written next; 3 and 4 rows outgrow it, and 1
    // row fits again.
    std::unique_ptr<Group> group(Group::withRoom(groupType, 24));
    const std::array<unsigned char, 24> twoRows = containerRows();
    const unsigned char* rows = twoRows.data();
    std::int32_t result = -1;
    groupType->writeGroup(result, *group, 2, rows, twoRows.size(), false);
    ASSERT_EQ(0, result);
    // The stamp 900 set here must come through every copy taken below.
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
        // Every step copies the group and checks that the copy has the same size, dimension,
        // change time and rows.
        std::unique_ptr<Group> copy(Group::copyOf(*group));
        ASSERT_EQ(group->getSize(), copy->getSize());
        EXPECT_EQ(step.dim, copy->getDim());
        EXPECT_EQ(900u, copy->getChangeTime());
        for (const Group* g : {group.get(), copy.get()}) {
            const unsigned char* b = g->getBuffer();
            for (std::size_t i = 0; i < step.dim; ++i) {
                EXPECT_EQ(step.counts[i], getInt(b + 4 * i)) << step.dim << " row " << i;
                // Tags start behind the count column at 4 × dim; with dim 4, the tag of row 2 is
                // at 16 + 16 = 32.
                EXPECT_EQ(step.tags[i], getText(b + 4 * step.dim + 8 * i)) << step.dim << " row " << i;
            }
        }
        // Writing into the copy and then still reading 1 from the source shows the two share no
        // buffer.
        if (step.dim) copy->getBuffer()[0] = 99;
        if (step.dim) {
            EXPECT_EQ(1, getInt(group->getBuffer()));
        }
    }
    // setBuffer puts the original two rows back byte for byte after the group went down to 0 rows.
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
    // Group 3 is not a container, so growing its single row to 2 is refused with INVALID_DIM and a
    // fatal log line, and the dimension stays 1.
    group->getGroupType()->resize(result, *group, 2);
    EXPECT_EQ(KessVaro::Result::INVALID_DIM, result);
    EXPECT_TRUE(log.contains("resizing a non container, group.m_nDim=1, nDim=2, grpIdx=3", KessTools::ELogLevel_FATAL));
    EXPECT_EQ(1, group->getDim());

    ASSERT_EQ(0, obj.getGroup(group, 1, EGroupAccess_WRITE, isDefault));
    // 60000 rows of 12 bytes, 720000 bytes, lie beyond the maximum dimension; the call is refused
    // with INVALID_DIM and logs only at info level.
    group->getGroupType()->resize(result, *group, 60000);
    EXPECT_EQ(KessVaro::Result::INVALID_DIM, result);
    EXPECT_TRUE(log.contains("dimention to large", KessTools::ELogLevel_INFO));

    // A value out of limits, and a source that ends inside an element, are refused.
    unsigned char row[12] = {};
    const int tooMany = 1001;
    std::memcpy(row, &tooMany, 4);
    // 1001 is one above Count's maximum of 1000.
    group->getGroupType()->writeGroup(result, *group, 1, row, sizeof row, false);
    EXPECT_EQ(KessVaro::Result::THRESHOLD_MAX, result);
    const int fine = 3;
    std::memcpy(row, &fine, 4);
    // 6 bytes end inside the 12-byte row, within the Tag slot that starts at 4.
    group->getGroupType()->writeGroup(result, *group, 1, row, 6, false);
    EXPECT_EQ(KessVaro::Result::INVALID_ARGUMENT, result);
    // Neither refused write changed the group: its first Count is still the default 7.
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
    // assign refuses a group of another group type: it logs an error, and a's change time stays 0
    // instead of b's 5.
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

    // With alteration 0, setChange leaves the change time at 0.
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
    // An untouched group read with READ access is the default object's own group itself, and
    // isDefault is set.
    ASSERT_EQ(0, obj.getGroup(read, 3, EGroupAccess_READ, isDefault));
    EXPECT_TRUE(isDefault);
    EXPECT_EQ(type->getDefaultObj()->getOwnGroup(3), read);
    // Before any change, the last change is the creation time 100 and the changer 3 given to the
    // constructor.
    EXPECT_EQ(std::make_pair(std::uint64_t{100}, std::uint16_t{3}), obj.getLastChange());

    Group* write = nullptr;
    // The first write access copies the default into a group the object owns, holding Value 5; a
    // second write access returns that same group and clears isDefault.
    ASSERT_EQ(0, obj.getGroup(write, 3, EGroupAccess_WRITE, isDefault));
    EXPECT_NE(read, write);
    EXPECT_EQ(5, getInt(write->getBuffer()));
    Group* again = nullptr;
    ASSERT_EQ(0, obj.getGroup(again, 3, EGroupAccess_WRITE, isDefault));
    EXPECT_EQ(write, again);
    EXPECT_FALSE(isDefault);

    // A non-null sentinel shows that getGroup clears its output for an index past the type's
    // groups 0..3.
    Group* none = reinterpret_cast<Group*>(1);
    EXPECT_EQ(KessVaro::Result::OUT_OF_BOUNDS, obj.getGroup(none, 4, EGroupAccess_READ, isDefault));
    EXPECT_EQ(nullptr, none);
    // OWN access asks only for the object's own group: group 2 has none, so the call succeeds and
    // yields null.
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
    // Group 0 gets its own copy, whose first byte is set to 0, so it differs from the default.
    group->getBuffer()[0] = 0;

    // With the last argument false, the unique group 2 is left behind while group 0 is copied, and
    // the copy takes the new create time 200.
    std::unique_ptr<Obj> copyBlock(Obj::copyOf(source, Binary16(std::uint32_t{2}), 200, 1, false));
    const Obj& copy = *copyBlock;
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
    // Two types built alike are still different types, so the data of their objects does not
    // compare equal.
    EXPECT_FALSE(foreign.isEqualData(Obj(type.get(), Binary16(std::uint32_t{5}), 1, 0)));
}

// An object made at once with its groups in its own block reads, and is stamped, exactly like one whose
// groups were loaded one by one: the same content, dimensions, stamps and last changed group, whatever
// the order of the groups, and where a group comes twice (the second content fits the first one's room or
// not). Deleting both frees every block once (the sanitizer build checks).
TEST(Obj, GroupsMadeWithTheObjectMatchGroupsLoadedOneByOne) {
    auto type = sampleType();
    struct Load {
        std::uint8_t index;
        std::uint16_t dim;
        std::vector<unsigned char> bytes;
        std::uint64_t time;
    };
    // Each case is a sequence of loads; loading the same index twice checks replacement both
    // within the first content's room and beyond it, and the empty case makes an object with no
    // groups.
    const std::vector<std::vector<Load>> cases = {
        {{3, 1, intBytes(9), 500}},
        {{3, 1, intBytes(9), 500}, {1, 2, rowsOf(2), 900}, {0, 1, {0}, 50}},
        {{0, 1, {1}, 700}, {3, 1, intBytes(4), 600}},  // the last changed group stays the later one
        {{1, 1, rowsOf(1), 300}, {1, 3, rowsOf(3), 200}, {3, 1, intBytes(8), 250}},  // again, beyond its room
        {{1, 3, rowsOf(3), 300}, {1, 0, {}, 400}},                                     // again, emptied
        {{1, 0, {}, 100}, {2, 1, {7, 0}, 100}},
        {},
    };
    for (std::size_t c = 0; c < cases.size(); ++c) {
        SCOPED_TRACE(c);
        std::vector<GroupData> groups;
        for (const Load& load : cases[c]) {
            GroupData group;
            group.index = load.index;
            group.dim = load.dim;
            // A changer per index lets the comparison tell which load stamped which group.
            group.changer = static_cast<std::uint16_t>(load.index + 1);
            group.changeTime = load.time;
            group.bytes = load.bytes.data();
            group.size = static_cast<std::uint32_t>(load.bytes.size());
            groups.push_back(group);
        }
        std::unique_ptr<Obj> whole(Obj::withGroups(type.get(), Binary16(std::uint32_t{1}), 400, 3, groups.data(),
                                                   groups.size()));
        // The same object built empty with Obj::make, then loaded group by group through
        // setLoadedGroup in the same order.
        std::unique_ptr<Obj> single(Obj::make(type.get(), Binary16(std::uint32_t{1}), 400, 3));
        for (const GroupData& group : groups)
            ASSERT_EQ(0, setLoadedGroup(single.get(), group.changeTime, group.changer, group.index, group.dim,
                                        group.size ? group.bytes : nullptr, group.size));
        ASSERT_EQ(single->getSlotCount(), whole->getSlotCount());
        for (std::uint8_t g = 0; g < whole->getSlotCount(); ++g) {
            const Group* a = whole->getOwnGroup(g);
            const Group* b = single->getOwnGroup(g);
            ASSERT_EQ(b == nullptr, a == nullptr) << int(g);
            if (a == nullptr) continue;
            EXPECT_EQ(b->getDim(), a->getDim()) << int(g);
            ASSERT_EQ(b->getSize(), a->getSize()) << int(g);
            // Both objects must agree on whether an empty group keeps a buffer at all, not only on
            // its bytes.
            EXPECT_EQ(b->getBuffer() == nullptr, a->getBuffer() == nullptr) << int(g);
            if (a->getSize()) {
                EXPECT_EQ(0, std::memcmp(a->getBuffer(), b->getBuffer(), a->getSize())) << int(g);
            }
            EXPECT_EQ(b->getChangeTime(), a->getChangeTime()) << int(g);
            EXPECT_EQ(b->getChanger(), a->getChanger()) << int(g);
        }
        EXPECT_EQ(single->getLastChangedGroup(), whole->getLastChangedGroup());
        EXPECT_EQ(single->getLastChange(), whole->getLastChange());
    }
}

// A group that lies in its object's block grows beyond its room onto the heap and comes back into it, and
// a group of the block that is reset and written again lives beside the block; a copy made in one block
// keeps its bytes apart from its source's.
TEST(Obj, GroupsInTheObjectsBlockGrowShrinkAndReset) {
    auto type = sampleType();
    const std::vector<unsigned char> two = rowsOf(2);
    GroupData groups[2];
    groups[0].index = 1;
    groups[0].dim = 2;
    groups[0].bytes = two.data();
    groups[0].size = static_cast<std::uint32_t>(two.size());
    const std::vector<unsigned char> value = intBytes(77);
    groups[1].index = 3;
    groups[1].dim = 1;
    groups[1].bytes = value.data();
    groups[1].size = 4;
    // Both groups are made in the object's block, the container with room for the 24 bytes of its
    // two rows.
    std::unique_ptr<Obj> obj(Obj::withGroups(type.get(), Binary16(std::uint32_t{1}), 100, 0, groups, 2));
    Group* container = obj->getOwnGroup(1);
    ASSERT_NE(nullptr, container);
    GroupType* groupType = container->getGroupType();
    std::int32_t result = -1;
    // Beyond the room, back into it, beyond again, emptied, refilled with defaults (Count 7, Tag "d").
    struct Step {
        std::uint16_t dim;
        int count;
        std::u16string tag;
    };
    // Rows kept from the loaded content keep Count 10 and Tag r; after emptying to 0, growing to 2
    // fills both rows with the defaults 7 and d.
    const Step steps[] = {{5, 10, u"r"}, {1, 10, u"r"}, {3, 10, u"r"}, {0, 0, u""}, {2, 7, u"d"}};
    for (const Step& step : steps) {
        groupType->resize(result, *container, step.dim);
        ASSERT_EQ(0, result) << step.dim;
        ASSERT_EQ(12u * step.dim, container->getSize());
        if (step.dim == 0) continue;
        EXPECT_EQ(step.count, getInt(container->getBuffer())) << step.dim;
        // The tag of row 0 starts behind the count column, at 4 × dim.
        EXPECT_EQ(step.tag, getText(container->getBuffer() + 4u * step.dim)) << step.dim;
    }
    // Group 3 shares the block, yet its 77 is untouched by the container's moves beyond its room
    // and back.
    EXPECT_EQ(77, getInt(obj->getOwnGroup(3)->getBuffer()));

    std::unique_ptr<Obj> copy(Obj::copyOf(*obj, Binary16(std::uint32_t{2}), 200, 0, true));
    ASSERT_NE(nullptr, copy->getOwnGroup(1));
    EXPECT_EQ(2, copy->getOwnGroup(1)->getDim());
    // Changing the copy's group 3 leaves the source's 77 as it was, so the copy has bytes of its
    // own.
    copy->getOwnGroup(3)->getBuffer()[0] = 1;
    EXPECT_EQ(77, getInt(obj->getOwnGroup(3)->getBuffer()));

    // After the reset, a write access builds a new group from the default 5, while the copy keeps
    // its 1.
    obj->resetGroup(3);
    bool isDefault = false;
    Group* again = nullptr;
    ASSERT_EQ(0, obj->getGroup(again, 3, EGroupAccess_WRITE, isDefault));
    EXPECT_EQ(5, getInt(again->getBuffer()));  // the default, in a group of its own
    EXPECT_EQ(1, getInt(copy->getOwnGroup(3)->getBuffer()));
}

// The intern tag handed back to the object that holds it as a word stays that word.
TEST(Obj, InternWordHandedBackStaysTheWord) {
    auto type = sampleType();
    std::unique_ptr<Obj> obj(Obj::make(type.get(), Binary16(std::uint32_t{1}), 100, 0));
    *obj->useInternWord() = 4711;
    // Handing back the pointer that the object gave out for its own word must keep the word rather
    // than free it; 4711 is still there.
    obj->setInternTag(obj->getInternTag());
    ASSERT_NE(nullptr, obj->getInternTag());
    EXPECT_EQ(4711u, *static_cast<std::uint64_t*>(obj->getInternTag()));
}

TEST(Obj, ChangesVersionsAndReset) {
    auto type = sampleType();
    Obj obj(type.get(), Binary16(std::uint32_t{1}), 100, 0);
    Group* group = nullptr;
    bool isDefault = false;
    obj.getGroup(group, 3, EGroupAccess_WRITE, isDefault);
    group->setChange(500, 2);
    // noteChange records group 3, changed at time 500, as the last changed group.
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
    // The two change entries carry changers 7 and 2, the values set on groups 1 and 3 through
    // setChange.
    EXPECT_EQ(7, versions[1].m_nChanger);
    EXPECT_EQ(2, versions[2].m_nChanger);

    std::int32_t result = 0;
    // group is group 1 here; it grows to 3 rows before resetToDefault empties it and stamps it
    // with 900, while the last changed group stays 3.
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
        // Replacing the tag releases and deletes the first one at once.
        obj.setTag(new CountingTag(&released, &deleted));
        EXPECT_EQ(1, released);
        EXPECT_EQ(1, deleted);
        // A malloc block held as the intern tag, left for the object to free when it is destroyed.
        obj.setInternTag(std::malloc(8));
    }
    // Destroying the object released and deleted the second tag as well.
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
    // useInternWord frees the block held as the intern tag and hands out a word that starts at 0.
    EXPECT_EQ(0u, *obj.useInternWord());  // the block is freed, the word starts at zero
    obj.dropInternTag();
    *obj.useInternWord() = 5;  // freed with the object: nothing
}

// Objects of a type with more groups than the slots an object holds in itself.
TEST(Obj, GroupsBeyondTheInlineSlots) {
    auto type = makeType(78);
    // 20 groups, 0 to 19, added from the top down; only group 0 (A) and group 19 (B) have
    // attributes.
    for (int g = 19; g >= 0; --g) type->addGroupType(static_cast<std::uint8_t>(g), groupProps());
    type->addAttrib(0, attribProps("A", 0, EDataType_INT32), 0, 0, 100);
    type->addAttrib(1, attribProps("B", 19, EDataType_INT32), 3, 0, 100);
    type->finalize();
    Obj obj(type.get(), Binary16(std::uint32_t{1}), 100, 0);
    // One slot per group of the type, 20 in all.
    ASSERT_EQ(20u, obj.getSlotCount());
    Group* group = nullptr;
    bool isDefault = false;
    ASSERT_EQ(0, obj.getGroup(group, 19, EGroupAccess_WRITE, isDefault));
    const int value = 42;
    std::memcpy(group->getBuffer(), &value, 4);
    std::unique_ptr<Obj> copy(Obj::copyOf(obj, Binary16(std::uint32_t{2}), 100, 0, true));
    ASSERT_NE(nullptr, copy->getOwnGroup(19));
    EXPECT_EQ(42, getInt(copy->getOwnGroup(19)->getBuffer()));
    EXPECT_EQ(nullptr, copy->getOwnGroup(18));
    Obj plain(type.get(), Binary16(std::uint32_t{3}), 100, 0);
    // copyGroups takes over obj's own groups, so the two objects compare equal.
    plain.copyGroups(obj);
    EXPECT_EQ(42, getInt(plain.getOwnGroup(19)->getBuffer()));
    EXPECT_TRUE(plain.isEqualData(obj));
    // Asking for slot 25 grows the slot count to 26, and group 19 keeps its content.
    plain.setGroupSlot(25, nullptr);
    EXPECT_EQ(26u, plain.getSlotCount());
    EXPECT_EQ(42, getInt(plain.getOwnGroup(19)->getBuffer()));
}

// An object keeps own groups for a few of its type's many group slots: whatever the order in which slots
// get, lose and regain their own group, and however often their room is outgrown (from the object's
// block or from a heap layout), each slot reads its own group or the default, and copies carry the same.
TEST(Obj, OwnGroupsInAnyOrderOfSlots) {
    auto type = makeType(79);
    constexpr int kGroups = 20;
    for (int g = kGroups - 1; g >= 0; --g) type->addGroupType(static_cast<std::uint8_t>(g), groupProps());
    for (int g = 0; g < kGroups; ++g) {
        const std::string name = "A" + std::to_string(g);
        // Attribute g defaults to g and is the only attribute of group g, so the default of every
        // group differs.
        type->addAttrib(static_cast<std::uint8_t>(g), attribProps(name.c_str(), static_cast<std::uint8_t>(g),
                                                                  EDataType_INT32),
                        g, -1000, 1000);
    }
    type->finalize();
    // Steps: a group index written with the value (its own group), or reset (value -1: the default again).
    struct Step {
        std::uint8_t index;
        int value;
    };
    // The steps reset group 19 and write it again, reset group 0 and write group 3 twice, so slots
    // gain, lose and regain own groups out of index order.
    const std::vector<Step> steps = {{19, 119}, {0, 100}, {7, 107}, {3, 103}, {12, 112}, {19, -1}, {4, 104},
                                     {19, 219}, {0, -1},  {1, 101}, {2, 102}, {5, 105},  {6, 106},  {3, 203}};
    // model[g] < 0 means the slot must have no own group; otherwise its own group must hold that
    // value, and slots past the model must have none.
    auto expectSlots = [&](const Obj& obj, const std::vector<int>& model) {
        for (std::uint8_t g = 0; g < obj.getSlotCount(); ++g) {
            const Group* own = obj.getOwnGroup(g);
            const int want = g < model.size() ? model[g] : -1;
            ASSERT_EQ(want < 0, own == nullptr) << int(g);
            if (own) {
                EXPECT_EQ(want, getInt(own->getBuffer())) << int(g);
            }
        }
    };
    // Made empty in its block (room for every group), made with one loaded group (room for one), made on
    // the heap.
    const int loaded = 55;
    GroupData five;
    five.index = 5;
    five.dim = 1;
    // bytes points at the int 55, 4 bytes, loaded as group 5's content.
    five.bytes = &loaded;
    five.size = 4;
    std::vector<std::unique_ptr<Obj>> objects;
    objects.emplace_back(Obj::make(type.get(), Binary16(std::uint32_t{1}), 100, 0));
    objects.emplace_back(Obj::withGroups(type.get(), Binary16(std::uint32_t{2}), 100, 0, &five, 1));
    // The third object is built with make_unique, outside any block made by Obj::make or
    // withGroups.
    objects.push_back(std::make_unique<Obj>(type.get(), Binary16(std::uint32_t{3}), 100, 0));
    for (std::size_t o = 0; o < objects.size(); ++o) {
        SCOPED_TRACE(o);
        Obj& obj = *objects[o];
        std::vector<int> model(kGroups, -1);
        // The second object starts with its own group 5 holding 55; the step {5, 105} later
        // overwrites it.
        if (o == 1) model[5] = loaded;
        expectSlots(obj, model);
        for (const Step& step : steps) {
            SCOPED_TRACE(int(step.index));
            if (step.value < 0) {
                obj.resetGroup(step.index);
            } else {
                Group* group = nullptr;
                bool isDefault = false;
                ASSERT_EQ(0, obj.getGroup(group, step.index, EGroupAccess_WRITE, isDefault));
                std::memcpy(group->getBuffer(), &step.value, 4);
            }
            model[step.index] = step.value;
            expectSlots(obj, model);
        }
        // The copy must show the same own groups and values as its source.
        std::unique_ptr<Obj> copy(Obj::copyOf(obj, Binary16(std::uint32_t{9}), 200, 0, true));
        expectSlots(*copy, model);
        // Starts with its own group 5 from the load; after copyGroups every slot must match obj's
        // model.
        std::unique_ptr<Obj> assigned(Obj::withGroups(type.get(), Binary16(std::uint32_t{10}), 100, 0, &five, 1));
        assigned->copyGroups(obj);
        expectSlots(*assigned, model);
        EXPECT_TRUE(assigned->isEqualData(obj));
        // Growing the slot table must keep every slot's group, which the model checks once more.
        obj.setGroupSlot(25, nullptr);
        ASSERT_EQ(26u, obj.getSlotCount());
        expectSlots(obj, model);
    }
}

TEST(ObjHandle, OneHandlePerObjectAndTheLastReleaseFollowsTheFlags) {
    auto type = sampleType();
    int released = 0, deleted = 0;
    Obj* obj = new Obj(type.get(), Binary16(std::uint32_t{1}), 100, 0);
    // Both calls return the one handle of this object, which is now counted twice.
    ObjHandle* first = getObjHandle(obj, false);
    ObjHandle* second = getObjHandle(obj, false);
    EXPECT_EQ(first, second);
    EXPECT_EQ(2u, first->getRefCount());
    // freeObjHandle also clears the caller's pointer.
    EXPECT_EQ(0, freeObjHandle(second));
    EXPECT_EQ(nullptr, second);
    EXPECT_EQ(0, freeObjHandle(first));  // unregistered: deletes the object (ASan checks)

    // Registered: the last release detaches the handle and disposes of the tag; the object stays.
    Obj kept(type.get(), Binary16(std::uint32_t{2}), 100, 0);
    // With true, the handle carries KEEP and REGISTERED, and its last release leaves the object
    // alive.
    ObjHandle* handle = getObjHandle(&kept, true);
    EXPECT_EQ(ObjHandle::EFlag_KEEP | ObjHandle::EFlag_REGISTERED, handle->getFlags());
    kept.setTag(new CountingTag(&released, &deleted));
    // The last release detaches the handle from kept and deletes kept's tag.
    EXPECT_EQ(0, freeObjHandle(handle));
    EXPECT_EQ(nullptr, kept.getHandle());
    EXPECT_EQ(1, deleted);
    // A later call makes a fresh handle whose count starts at 1.
    ObjHandle* fresh = getObjHandle(&kept, true);
    EXPECT_EQ(1u, fresh->getRefCount());
    freeObjHandle(fresh);

    ObjHandle* none = nullptr;
    // A null handle is refused with INVALID_HANDLE, in both the one-argument and two-argument
    // forms.
    EXPECT_EQ(KessVaro::Result::INVALID_HANDLE, freeObjHandle(none));
    EXPECT_EQ(KessVaro::Result::INVALID_HANDLE, freeObjHandle(nullptr, none));
    std::vector<ObjHandle*> list;
    Obj held(type.get(), Binary16(std::uint32_t{3}), 100, 0);
    ObjHandle* h = getObjHandle(&held, true);
    // Each addObjHandleRef adds a reference, raising the count to 3; freeObjHandles releases both
    // entries and empties the list, leaving 1.
    list = {addObjHandleRef(nullptr, h), addObjHandleRef(nullptr, h)};
    EXPECT_EQ(0, freeObjHandles(nullptr, list));
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(1u, h->getRefCount());
    freeObjHandle(h);
}

TEST(ObjHandle, DeletingTheObjectInvalidatesItsHandle) {
    auto type = sampleType();
    Obj* obj = Obj::make(type.get(), Binary16(std::uint32_t{1}), 100, 0);
    ObjHandle* handle = getObjHandle(obj, true);
    // Deleting the object clears its handle's object pointer; the handle can still be freed,
    // returning 0.
    delete obj;
    EXPECT_EQ(nullptr, handle->getObj());
    EXPECT_EQ(0, freeObjHandle(handle));
}

TEST(ObjType, TablesGrowByIndexAndKeepGaps) {
    LogCapture log;
    auto type = makeType(77);
    // Group indices come in out of order; the table size is the highest index plus one, 8.
    for (std::uint8_t g : {7, 6, 4, 5, 3, 2, 1, 0}) type->addGroupType(g, groupProps());
    EXPECT_EQ(8, type->getGroupTableSize());
    type->addAttrib(0, attribProps("A", 0, EDataType_INT32), 0, 0, 1);
    type->addAttrib(1, attribProps("B", 0, EDataType_INT32), 0, 0, 1);
    // Attribute indices 0, 1 and 5: the table grows to 6 and keeps 2, 3 and 4 as gaps.
    type->addAttrib(5, attribProps("C", 7, EDataType_INT32), 0, 0, 1);
    type->finalize();
    EXPECT_EQ((std::vector<std::uint8_t>{0, 1, 2, 3, 4, 5, 6, 7}), type->getGroupIndexList());
    EXPECT_EQ((std::vector<std::uint8_t>{0, 1, 5}), type->getAttribIndexList());
    EXPECT_EQ(6, type->getAttribTableSize());

    BaseAttrib* attrib = nullptr;
    // Index 3 is a gap inside the table and gives OUT_OF_BOUNDS without a log line; index 6 lies
    // past the table and is logged.
    EXPECT_EQ(KessVaro::Result::OUT_OF_BOUNDS, type->getAttrib(attrib, 3));
    EXPECT_TRUE(log.lines().empty());
    EXPECT_EQ(KessVaro::Result::OUT_OF_BOUNDS, type->getAttrib(attrib, 6));
    EXPECT_EQ("ObjType(154)", log.lines().back().location);
    EXPECT_EQ("getAttrib failed. -1004996: Type '77': index '6'out of bounds", log.lines().back().message);

    std::vector<std::uint8_t> indices;
    EXPECT_EQ(0, type->getGroupAttribIndices(0, indices));
    EXPECT_EQ((std::vector<std::uint8_t>{0, 1}), indices);
    std::uint8_t index = 0;
    // Attribute 0 of group 7 is index 5, the group's only attribute, so position 1 is out of
    // bounds.
    EXPECT_EQ(0, type->getAttribIndex(7, 0, index));
    EXPECT_EQ(5, index);
    EXPECT_EQ(KessVaro::Result::OUT_OF_BOUNDS, type->getAttribIndex(7, 1, index));

    log.clear();
    // Group 9 lies past the group table of 8, so both adds are refused with a fatal line, and the
    // attribute table stays at 6.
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
    // Limit 16 gives a fixed AttribChar and 17 an AttribVChar; in the const group (alteration 0)
    // and in the container the class is AttribChar, and the const attribute's limit becomes 3, the
    // length of abc.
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
    // 12 is 2 + 2 × 5 for hello.
    EXPECT_EQ(12u, a->getSize());  // the default "hello" as stored
    type->getAttrib(a, 2);
    EXPECT_EQ(typeid(AttribChar), typeid(*a));
    EXPECT_EQ(3, static_cast<AttribChar*>(a)->getMaxLength());
    type->getAttrib(a, 3);
    EXPECT_EQ(typeid(AttribChar), typeid(*a));
    GroupType* groupType = nullptr;
    type->getGroupType(0, groupType);
    // Group 0, which holds the AttribVChar, is not of fixed layout.
    EXPECT_FALSE(groupType->isFixedLayout());

    // An object without own groups reads the defaults.
    Obj obj(type.get(), Binary16(std::uint32_t{1}), 1, 0);
    Group* group = nullptr;
    bool isDefault = false;
    obj.getGroup(group, 0, EGroupAccess_READ, isDefault);
    EXPECT_EQ(u"x", getText(group->getBuffer()));
    // Short takes a fixed slot of 2 + 2 × 16 = 34 bytes, so Long starts at 34.
    EXPECT_EQ(u"hello", getText(group->getBuffer() + 34));
    obj.getGroup(group, 2, EGroupAccess_READ, isDefault);
    // One default row of the container: Rows is 2 + 2 × 40 = 82 bytes, and Res is a 16-byte
    // Binary16 plus 2 + 2 × 20 = 42 bytes of text, 58; its Binary16 sits at 82 and its text at 98.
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
    // Fixed is 2 + 2 × 3 = 8, Var cut to 20 units is 2 + 40 = 42, and Res is 16 + 2 + 2 × 2 = 22;
    // Var starts at 8, Res at 50, and Res's text at 66.
    ASSERT_EQ(8u + 42u + 22u, def->getSize());
    EXPECT_EQ(u"abc", getText(def->getBuffer()));
    EXPECT_EQ(std::u16string(20, u'v'), getText(def->getBuffer() + 8));
    EXPECT_EQ(u"re", getText(def->getBuffer() + 50 + 16));
    // One warning for each of the three cut defaults.
    EXPECT_EQ(3u, log.count("cut to the maximum length", KessTools::ELogLevel_WARN));
}
