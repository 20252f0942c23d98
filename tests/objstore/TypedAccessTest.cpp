/*
 * Exercises typed attribute reads and writes through ObjManager on one Plain object in a
 * TestStore. It covers read modes, datatype and argument checks with their exact result codes and
 * log lines, onlyIfChanged stamping, const objects and const groups, container dimensions and
 * limits, the last-changed group, and reads into array views. The TypedAccess fixture creates the
 * object (ID 1) in SetUp and releases it in TearDown. `set` takes the manager lock only for the
 * write and stamps the given time and kChanger. `get` reads one value and expects success.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "KessVaro/Results.h"
#include "objstore/AttribArray.h"
#include "objstore/DataTypes.h"
#include "objstore/GroupType.h"
#include "objstore/Obj.h"
#include "support/LogCapture.h"
#include "support/TypeFixtures.h"
#include "StoreChanger.h"

using namespace KessVaro;
using namespace KessVaroTest;
using ObjstoreTest::kChanger;
using KessTypes::Binary16;
namespace P = KessVaroTest::Types::Plain;

namespace {

class TypedAccess : public ::testing::Test {
protected:
    void SetUp() override { handle = store.create(Types::PLAIN, Binary16(std::uint32_t{1})); }
    void TearDown() override { store.release(handle); }

    // Writes `count` values under the manager lock. When `onlyIfChanged` is set, an equal write
    // returns UNCHANGED and stamps nothing. The default time is 2000.
    template <typename D>
    std::int32_t set(std::uint8_t index, const typename D::type* values, std::uint16_t count, bool onlyIfChanged = false,
                     std::uint64_t time = 2000) {
        KessTools::CriticalSection::Lock lock(store.mng.getLock());
        return store.mng.setAttribUnsave<D>(handle, true, time, kChanger, index, values, count, onlyIfChanged);
    }
    template <typename D>
    typename D::type get(std::uint8_t index, std::uint32_t mode = 0) {
        // Value-initialised, so a failed read returns a zero value once the failure is recorded.
        typename D::type value{};
        EXPECT_EQ(0, store.mng.getAttrib<D>(handle, index, &value, mode));
        return value;
    }
    // Null until a write creates the object's own copy of the group. Reads before that come from
    // the type's defaults.
    Group* own(std::uint8_t group) { return handle->getObj()->getOwnGroup(group); }

    TestStore store;
    ObjHandle* handle = nullptr;
};

TEST_F(TypedAccess, ReadModes) {
    const int value = 77;
    ASSERT_EQ(0, set<DT::Int32>(P::COUNT, &value, 1));
    EXPECT_EQ(77, get<DT::Int32>(P::COUNT, 0));
    // Mode 1 returns the default 5, mode 2 the minimum -1000 and mode 3 the maximum 1000,
    // independent of the written 77.
    EXPECT_EQ(5, get<DT::Int32>(P::COUNT, 1));
    EXPECT_EQ(-1000, get<DT::Int32>(P::COUNT, 2));
    EXPECT_EQ(1000, get<DT::Int32>(P::COUNT, 3));
    int untouched = 123;
    // Mode 7 returns 0 but leaves the output untouched.
    EXPECT_EQ(0, store.mng.getAttrib<DT::Int32>(handle, P::COUNT, &untouched, 7));
    EXPECT_EQ(123, untouched);
    EXPECT_EQ(42, get<DT::Int32>(P::FIXED));  // const group
    const int three[3] = {4, 5, 6};
    ASSERT_EQ(0, set<DT::Int32>(P::VALUES, three, 3));
    EXPECT_EQ(4, get<DT::Int32>(P::VALUES));  // first element
}

TEST_F(TypedAccess, WrongDatatypeAndExactCodes) {
    KessVaroTest::LogCapture log;
    short small = 0;
    // An Int16 read of the Int32 Count attribute is refused and logged at INFO, naming both
    // datatypes.
    EXPECT_EQ(KessVaro::Result::WRONG_DATATYPE, store.mng.getAttrib<DT::Int16>(handle, P::COUNT, &small, 0));
    EXPECT_TRUE(log.contains("-1004997 Plain::Count: wrong datatype (is 'Int16'; should be 'Int32')",
                             KessTools::ELogLevel_INFO));
    EXPECT_EQ("ObjManager(3124)", log.lines().back().location);
    unsigned long long tick = 0;
    // Until is refused as UInt64 even though the destination is an unsigned long long.
    EXPECT_EQ(KessVaro::Result::WRONG_DATATYPE, store.mng.getAttrib<DT::UInt64>(handle, P::UNTIL, &tick, 0));
    Binary16 id;
    // Ref accepts only DT::ID; a Binary16 read is refused although both fill a Binary16.
    EXPECT_EQ(KessVaro::Result::WRONG_DATATYPE, store.mng.getAttrib<DT::Binary16>(handle, P::REF, &id, 0));
    EXPECT_EQ(0, store.mng.getAttrib<DT::ID>(handle, P::REF, &id, 0));

    ObjHandle* none = nullptr;
    // A null handle is refused before the null output pointer matters.
    EXPECT_EQ(KessVaro::Result::INVALID_HANDLE, store.mng.getAttrib<DT::Int32>(none, P::COUNT, nullptr, 0));
    EXPECT_TRUE(log.contains("getAttrib failed, invalid handle of Object. Error code: -1009997"));
    int value = 1;
    {
        KessTools::CriticalSection::Lock lock(store.mng.getLock());
        EXPECT_EQ(KessVaro::Result::INVALID_HANDLE,
                  store.mng.setAttribUnsave<DT::Int32>(none, false, 1, kChanger, P::COUNT, &value, 1, false));
        // A null value pointer with count 1 is refused as INVALID_ARGUMENT.
        EXPECT_EQ(KessVaro::Result::INVALID_ARGUMENT,
                  store.mng.setAttribUnsave<DT::Int32>(handle, false, 1, kChanger, P::COUNT, nullptr, 1, false));
        EXPECT_TRUE(log.contains("setAttribUnsave failed, pointer of argument value is NULL. Error code: -1004999"));
        // Index 99 is outside the type's attributes.
        EXPECT_EQ(KessVaro::Result::OUT_OF_BOUNDS,
                  store.mng.setAttribUnsave<DT::Int32>(handle, false, 1, kChanger, 99, &value, 1, false));
    }
}

// The straight read of an identifier's first element answers as the typed read does: from the type's
// default or the object's own group, a container emptied, another datatype, no such attribute.
TEST_F(TypedAccess, FirstIdentifierReadsAsTheTypedRead) {
    const Binary16 a(std::uint32_t{7}), b(std::uint32_t{8});
    struct Case {
        const char* what;
        std::uint8_t index;
        bool write;
        std::vector<Binary16> values;
    };
    const Case cases[] = {
        {"context by default", 2, false, {}},
        {"locations by default", 1, false, {}},
        {"context all ones", 2, true, {Binary16::MAX}},
        {"locations", 1, true, {a, b}},
        {"locations emptied", 1, true, {}},
        {"reference", P::REF, true, {b}},
        {"not an identifier", P::RAW, false, {}},
        {"no such attribute", 99, false, {}},
    };
    for (const Case& c : cases) {
        // Cases run in order on the same object, so "locations emptied" follows the write of two
        // locations.
        if (c.write) {
            // Any non-negative result counts as a successful write.
            ASSERT_LE(0, set<DT::ID>(c.index, c.values.data(), static_cast<std::uint16_t>(c.values.size()))) << c.what;
        }
        // Both outputs start equal, so in the failing cases the comparison checks that neither
        // read changed its output.
        Binary16 typed(std::uint32_t{1}), direct(std::uint32_t{1});
        // The typed read runs before the lock is taken; getFirstIDUnsave runs while it is held.
        const std::int32_t typedResult = store.mng.getAttrib<DT::ID>(handle, c.index, &typed, 0);
        KessTools::CriticalSection::Lock lock(store.mng.getLock());
        EXPECT_EQ(typedResult, getFirstIDUnsave(store.mng, handle, c.index, direct)) << c.what;
        EXPECT_EQ(typed, direct) << c.what;
    }
}

TEST_F(TypedAccess, OnlyIfChangedStampsNothing) {
    const int value = 77;
    ASSERT_EQ(0, set<DT::Int32>(P::COUNT, &value, 1, false, 2000));
    EXPECT_EQ(2000u, own(3)->getChangeTime());
    EXPECT_EQ(1, own(3)->getChanger());
    // An equal value with onlyIfChanged returns UNCHANGED and keeps time 2000. Without the flag,
    // the same value stamps 3000.
    EXPECT_EQ(KessVaro::Result::UNCHANGED, set<DT::Int32>(P::COUNT, &value, 1, true, 3000));
    EXPECT_EQ(2000u, own(3)->getChangeTime());
    EXPECT_EQ(0, set<DT::Int32>(P::COUNT, &value, 1, false, 3000));
    EXPECT_EQ(3000u, own(3)->getChangeTime());

    // Floating point values compare by their bytes.
    const float zero = 0.0f, negZero = -0.0f, nan = std::nanf("");
    ASSERT_EQ(0, set<DT::Float>(P::RATIO, &zero, 1));
    // The comparison uses bytes. -0.0 differs from 0.0 in its bytes, so the write happens even
    // though the values compare equal. NaN matches its own bytes, so the NaN write is UNCHANGED
    // even though NaN != NaN.
    EXPECT_EQ(0, set<DT::Float>(P::RATIO, &negZero, 1, true));
    ASSERT_EQ(0, set<DT::Float>(P::RATIO, &nan, 1));
    EXPECT_EQ(KessVaro::Result::UNCHANGED, set<DT::Float>(P::RATIO, &nan, 1, true));

    // Count 0 without values on a container still at its default.
    EXPECT_EQ(KessVaro::Result::UNCHANGED, set<DT::Int32>(P::VALUES, nullptr, 0, true));
    // The container never got its own group.
    EXPECT_EQ(nullptr, own(4));
}

TEST_F(TypedAccess, ConstObjectsAndConstGroups) {
    KessVaroTest::LogCapture log;
    // With the fixture object read-only, even index 99 is answered with CONST_OBJ_REGISTERED.
    handle->getObj()->setFlags(Obj::FLAG_READONLY);
    const int value = 1;
    EXPECT_EQ(KessVaro::Result::CONST_OBJ_REGISTERED, set<DT::Int32>(99, &value, 1));  // tested before the index
    EXPECT_TRUE(log.contains("setAttribUnsave failed, overwrite of an const Object. Error code: -1009981"));
    // The object made with `false` is refused with CONST_OBJ instead of CONST_OBJ_REGISTERED.
    ObjHandle* loose = store.create(Types::PLAIN, Binary16(std::uint32_t{2}), false);
    loose->getObj()->setFlags(Obj::FLAG_READONLY);
    {
        KessTools::CriticalSection::Lock lock(store.mng.getLock());
        EXPECT_EQ(KessVaro::Result::CONST_OBJ,
                  store.mng.setAttribUnsave<DT::Int32>(loose, false, 1, kChanger, P::COUNT, &value, 1, false));
    }
    store.release(loose);
    // Flags are cleared so the const-group check below is not preempted by the const-object check.
    handle->getObj()->setFlags(0);

    // Fixed lies in const group 6. The write is refused and a warning is logged, and no own group
    // is created.
    EXPECT_EQ(KessVaro::Result::CONST_GROUP, set<DT::Int32>(P::FIXED, &value, 1));
    EXPECT_TRUE(log.contains("-1009987: Type '5000' Group '6': const group (no write access)!", KessTools::ELogLevel_WARN));
    EXPECT_EQ(nullptr, own(6));
}

TEST_F(TypedAccess, CountsAndContainers) {
    const int two[2] = {1, 2};
    // Count takes one element, so two values give INVALID_DIM and leave group 3 unwritten.
    EXPECT_EQ(KessVaro::Result::INVALID_DIM, set<DT::Int32>(P::COUNT, two, 2));
    EXPECT_EQ(nullptr, own(3));

    const int three[3] = {10, 20, 30};
    ASSERT_EQ(0, set<DT::Int32>(P::VALUES, three, 3));
    Group* group = own(4);
    ASSERT_NE(nullptr, group);
    EXPECT_EQ(3, group->getDim());
    // Each of the 3 elements takes 4 bytes for the Int32 value plus 22 for the label element,
    // giving 78.
    EXPECT_EQ(3u * (4 + 22), group->getSize());
    // The other attribute of the group got three elements with the type default.
    BaseAttribArray labels(EDataType_STRING);
    {
        KessTools::CriticalSection::Lock lock(store.mng.getLock());
        ASSERT_EQ(0, ObjManager::getAttrib(handle, P::LABELS, labels, 0));
        EXPECT_EQ(3, labels.getCount());
        std::uint16_t length = 0;
        // Offset 2*22 is the start of the third label element. It reads length 1 with the text
        // "x", the type default.
        std::memcpy(&length, labels.getData() + 2 * 22, 2);
        EXPECT_EQ(1, length);
        EXPECT_EQ(u'x', labels.getData()[2 * 22 + 2]);
    }
    const int limits[2] = {1, 2000};
    // 2000 is above Values' maximum of 1000, so the whole write is refused and the dimension stays
    // 3.
    EXPECT_EQ(KessVaro::Result::THRESHOLD_MAX, set<DT::Int32>(P::VALUES, limits, 2));
    EXPECT_EQ(3, own(4)->getDim());
    // Count 0 with no values empties the container. A later read of its first element is
    // OUT_OF_BOUNDS and leaves `out` at -1.
    EXPECT_EQ(0, set<DT::Int32>(P::VALUES, nullptr, 0));
    EXPECT_EQ(0, own(4)->getDim());
    int out = -1;
    EXPECT_EQ(KessVaro::Result::OUT_OF_BOUNDS, store.mng.getAttrib<DT::Int32>(handle, P::VALUES, &out, 0));
    EXPECT_EQ(-1, out);
}

// The last changed group follows the latest change time, not the latest call. Count is written at
// 5000 (group 3) and Ref at 4000 (group 7), giving 3. Rewriting Ref at 6000 gives 7.
TEST_F(TypedAccess, LastChangedGroupFollowsTime) {
    const int value = 1;
    ASSERT_EQ(0, set<DT::Int32>(P::COUNT, &value, 1, false, 5000));
    const Binary16 ref(std::uint32_t{9});
    ASSERT_EQ(0, set<DT::ID>(P::REF, &ref, 1, false, 4000));
    EXPECT_EQ(3, handle->getObj()->getLastChangedGroup());
    EXPECT_EQ(4000u, own(7)->getChangeTime());
    ASSERT_EQ(0, set<DT::ID>(P::REF, &ref, 1, false, 6000));
    EXPECT_EQ(7, handle->getObj()->getLastChangedGroup());
    EXPECT_EQ(ref, get<DT::ID>(P::REF));
}

TEST_F(TypedAccess, ViewRead) {
    KessVaroTest::LogCapture log;
    KessTools::CriticalSection::Lock lock(store.mng.getLock());
    AttribArray<int, EDataType_INT32> asInt;
    EXPECT_EQ(KessVaro::Result::WRONG_DATATYPE, ObjManager::getAttrib(handle, 0, asInt, 0));
    EXPECT_TRUE(log.contains("wrong datatype (is 'Int32'; should be 'Bool')"));
    AttribArray<short, EDataType_INT16> level;
    // Mode 2 returns Level's minimum as one 2-byte element: -32768, the Int16 range because no
    // limit is set.
    ASSERT_EQ(0, ObjManager::getAttrib(handle, P::LEVEL, level, 2));
    EXPECT_EQ(1, level.getCount());
    EXPECT_EQ(2u, level.getSize());
    EXPECT_EQ(-32768, level.at(0));
    AttribArray<int, EDataType_INT32> values;
    ASSERT_EQ(0, ObjManager::getAttrib(handle, P::VALUES, values, 0));
    EXPECT_EQ(0, values.getCount());  // container never written
    EXPECT_EQ(0u, values.getSize());
    // Presets the view to count 3. Mode 9 returns 0 without rewriting the view, as mode 7 does for
    // typed reads.
    values.set(reinterpret_cast<const void*>(0x10), 3, 12);
    EXPECT_EQ(0, ObjManager::getAttrib(handle, P::VALUES, values, 9));
    EXPECT_EQ(3, values.getCount());
    // With count 0 the view's size reads 0 regardless of the third argument.
    values.set(nullptr, 0, 40);
    EXPECT_EQ(0u, values.getSize());
    AttribArray<unsigned long long, EDataType_UINT64> asUInt64;
    // An array view is refused for Until at UInt64 as well.
    EXPECT_EQ(KessVaro::Result::WRONG_DATATYPE, ObjManager::getAttrib(handle, P::UNTIL, asUInt64, 0));
}

}  // namespace
