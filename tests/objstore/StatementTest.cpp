/*
 * Tests the Statement builders that create filter objects for a type, a class, the class tree, an
 * owner, a user name and an attribute value. Each builder returns a new handle through an out
 * parameter, which must be null on entry. The tests read back the attributes the builders write,
 * check refusals and logged errors, and run built statements through Select::checkType to confirm
 * they select the intended objects even when the statement type's defaults differ.
 */
#include <gtest/gtest.h>

#include <vector>

#include "FilterHelpers.h"
#include "objstore/AttribArray.h"
#include "objstore/Obj.h"
#include "objstore/ObjType.h"
#include "objstore/Select.h"
#include "objstore/Statement.h"
#include "support/LogCapture.h"

using namespace KessVaro;
using namespace KessVaroTest;
using KessTypes::Binary16;

namespace {

// Reads a BYTE attribute into a vector; a failing read is reported but still yields the view's
// contents.
std::vector<unsigned char> bytes(ObjHandle* h, std::uint8_t attrib) {
    AttribArray<unsigned char, EDataType_BYTE> view;
    EXPECT_EQ(ObjManager::getAttrib(h, attrib, view, 0), 0);
    return std::vector<unsigned char>(view.getData(), view.getData() + view.getCount());
}

TEST(Statement, ObjecttypeWritesTheTypeIDAndSelectionKind) {
    TestStore store;
    const std::uint64_t time = 5;
    ObjHandle* first = nullptr;
    ObjHandle* second = nullptr;
    // Two statements for the same type are separate objects with different ObjIDs.
    ASSERT_EQ(Statement::objecttype(store.mng, 42, first, time, Binary16::EMPTY), 0);
    ASSERT_EQ(Statement::objecttype(store.mng, 42, second, time, Binary16::EMPTY), 0);
    EXPECT_EQ(first->getObj()->getType()->getTypeID(), 1015000u);
    EXPECT_NE(first->getObj()->getObjID(), second->getObj()->getObjID());

    AttribArray<Binary16, EDataType_BINARY16> value;
    // Attribute 4 holds the type ID as a Binary16: 42 is 0x2A in the first byte, and the other
    // fifteen bytes stay zero.
    ASSERT_EQ(ObjManager::getAttrib(first, 4, value, 0), 0);
    ASSERT_EQ(value.getCount(), 1);
    unsigned char expected[16] = {0x2A};
    EXPECT_EQ(value.at(0), Binary16(expected));
    // Attribute 3 holds the selection kind, and attribute 6 is left empty.
    EXPECT_EQ(bytes(first, 3), (std::vector<unsigned char>{ESelectKind_TYPE_ID}));
    EXPECT_TRUE(bytes(first, 6).empty());

    // An out handle already in use is refused and left alone.
    LogCapture log;
    ObjHandle* kept = first;
    // A handle that is not null is refused, stays unchanged and keeps its object, and a FATAL
    // entry is logged.
    EXPECT_EQ(Statement::objecttype(store.mng, 42, first, time, Binary16::EMPTY),
              static_cast<std::int32_t>(0xFFF096B4));
    EXPECT_EQ(first, kept);
    EXPECT_NE(first->getObj(), nullptr);
    EXPECT_TRUE(log.contains("objecttype faild: Erro code: -1009996", KessTools::ELogLevel_FATAL));
    freeObjHandle(first);
    freeObjHandle(second);
}

TEST(Statement, ObjectclassKindFollowsTheSelector) {
    TestStore store;
    const std::uint64_t time = 5;
    // Selector 2 writes kind 1 and selector 0 writes kind 0.
    for (const auto& [selector, kind] : {std::pair<std::uint32_t, unsigned char>{2, 1}, {0, 0}}) {
        ObjHandle* h = nullptr;
        ASSERT_EQ(Statement::objectclass(store.mng, 45, selector, h, time, Binary16::EMPTY), 0);
        EXPECT_EQ(bytes(h, 3), (std::vector<unsigned char>{kind}));
        freeObjHandle(h);
    }
}

TEST(Statement, UnknownStatementTypeLeavesNothing) {
    TestStore store;
    // With the loader empty the statement type cannot be loaded, so the builder fails and h stays
    // null.
    store.loader.clear();
    LogCapture log;
    const std::uint64_t time = 5;
    ObjHandle* h = nullptr;
    EXPECT_EQ(Statement::classTree(store.mng, h, time, Binary16::EMPTY), static_cast<std::int32_t>(0xFFF096B1));
    EXPECT_EQ(h, nullptr);
    EXPECT_TRUE(log.contains("classTree faild: Erro code: -1009999", KessTools::ELogLevel_FATAL));
}

// A statement type whose definition gives other defaults for the where-part kind and operator than the
// builders need: the statements still select what they say.
TEST(Statement, SelectionsDoNotDependOnTheStatementTypeDefaults) {
    TestStore store;
    TypeDef odd = Types::filter(Types::STATEMENT, "Statement", 9);
    TypeDef def(Types::STATEMENT, "Statement", 9);
    for (const GroupDef& g : odd.groups()) def.group(g.index, g.options, g.access, g.groupType);
    // Copies the filter type but changes the defaults of KIND, PART_KIND, PART_OPERATOR and
    // PART_CONDITION, so any value a builder leaves unwritten would alter its selection.
    for (AttribDef a : odd.attribs()) {
        if (a.index == Types::Statement::KIND) a.def = raw<unsigned char>(0);
        if (a.index == Types::Statement::PART_KIND) a.def = raw<unsigned char>(1);
        if (a.index == Types::Statement::PART_OPERATOR) a.def = raw<unsigned char>(3);
        if (a.index == Types::Statement::PART_CONDITION) a.def = raw<unsigned char>(4);
        def.entry(a);
    }
    store.loader.add(def);
    TypeDef numbers(7001, "Numbers", 50);
    store.loader.add(numbers.standardGroups().group(3).attrib<unsigned int>(3, "Num", 3, EDataType_UINT32, 0u));

    ObjManager* mng = &store.mng;
    const Binary16 owner = id(4242);
    for (std::uint32_t n = 1; n <= 3; ++n) {
        ObjHandle* h = nullptr;
        ASSERT_EQ(store.mng.newObj(h, 7001, id(n), 1000, Binary16::EMPTY), 0);
        // Only object 2 is registered with the owner.
        ASSERT_EQ(store.mng.registerObj(h, n == 2 ? owner : Binary16::EMPTY, false), 0);
        writeU32(store.mng, h, 3, n * 10);
        store.release(h);
    }
    const std::uint64_t time = 5;
    auto selected = [&](ObjHandle*& statement) {
        std::vector<ObjHandle*> out;
        // checkType is run here without a configuration.
        EXPECT_EQ(Select::checkType(statement, mng, nullptr, out), 0);
        std::vector<Binary16> ids;
        for (ObjHandle* h : out) ids.push_back(h->getObj()->getObjID());
        freeObjHandles(mng, out);
        // Frees the statement through the reference, so the same h can be handed to the next
        // builder.
        freeObjHandle(statement);
        return ids;
    };
    ObjHandle* h = nullptr;
    ASSERT_EQ(Statement::objecttype(store.mng, 7001, h, time, Binary16::EMPTY), 0);
    EXPECT_EQ(selected(h).size(), 3u);
    ASSERT_EQ(Statement::ownerObjects(store.mng, owner, h, time, Binary16::EMPTY), 0);
    EXPECT_EQ(selected(h), (std::vector<Binary16>{id(2)}));
    // The log-on lookup of a user by name.
    for (const auto& [n, name] : {std::pair<std::uint32_t, const wchar_t*>{11, L"alice"}, {12, L"bob"}}) {
        ObjHandle* user = store.create(Types::USER, id(n));
        ASSERT_GE(store.mng.setAttribUnsave(user, false, 1000, Binary16::EMPTY, Types::User::NAME, std::wstring(name),
                                            false),
                  0);
        store.release(user);
    }
    ASSERT_EQ(Statement::authenticateUser(store.mng, L"bob", h, time, Binary16::EMPTY), 0);
    EXPECT_EQ(selected(h), (std::vector<Binary16>{id(12)}));
    const std::uint32_t op = EOperator_EQ;
    // Object n holds n * 10, so EQ 30 selects only object 3.
    ASSERT_EQ(Statement::attribute(store.mng, 3, op, id(30), h, time, Binary16::EMPTY), 0);
    EXPECT_EQ(selected(h), (std::vector<Binary16>{id(3)}));
}

}  // namespace
