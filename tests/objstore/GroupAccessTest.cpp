// Whole values, strings, arrays, groups, objects and properties.
#include <gtest/gtest.h>

#include <sstream>

#include "KessVaro/Results.h"
#include "objstore/AttribArray.h"
#include "objstore/DataTypes.h"
#include "objstore/GroupType.h"
#include "objstore/Obj.h"
#include "objstore/ObjType.h"
#include "support/LogCapture.h"
#include "support/TypeFixtures.h"
#include "StoreChanger.h"

using namespace KessVaro;
using namespace KessVaroTest;
using ObjstoreTest::kChanger;
using KessTypes::Binary16;
using KessTypes::KVAArray;
namespace P = KessVaroTest::Types::Plain;

namespace {

// Each test gets a new store with one Plain object, id 1, and holds the manager's lock while the
// test runs. TearDown drops the lock before it releases the handle, the reverse of the order in
// SetUp.
class GroupAccess : public ::testing::Test {
protected:
    void SetUp() override {
        handle = store.create(Types::PLAIN, Binary16(std::uint32_t{1}));
        lock = std::make_unique<KessTools::CriticalSection::Lock>(store.mng.getLock());
    }
    void TearDown() override {
        lock.reset();
        store.release(handle);
    }
    Group* own(std::uint8_t group) { return handle->getObj()->getOwnGroup(group); }
    // Writes at time 2000 as `kChanger`. With `onlyIfChanged`, an equal value gives UNCHANGED
    // instead of a new write.
    std::int32_t write(std::uint8_t index, const KVAArray& values, bool onlyIfChanged = false) {
        return store.mng.setAttribUnsave(handle, false, 2000, kChanger, index, values, onlyIfChanged);
    }

    TestStore store;
    ObjHandle* handle = nullptr;
    std::unique_ptr<KessTools::CriticalSection::Lock> lock;
};

KVAArray strings(std::initializer_list<const wchar_t*> texts) {
    KVAArray array(EDataType_STRING);
    for (const wchar_t* t : texts) array.addString(std::wstring(t));
    return array;
}

TEST_F(GroupAccess, ArrayReadsRetypeTheArray) {
    // Four Int32 values of 4 bytes each read back as 16 bytes. The read also turns the string
    // array it is given into an INT32 array.
    KVAArray ints;
    for (int v : {1, 2, 3, 4}) ints.addInt32(v);
    ASSERT_EQ(0, write(P::VALUES, ints));
    KVAArray out = strings({L"old"});
    ASSERT_EQ(0, store.mng.getAttrib(handle, P::VALUES, out, 0));
    EXPECT_EQ(EDataType_INT32, out.getDataType());
    EXPECT_EQ(4, out.getCount());
    EXPECT_EQ(16u, out.getSize());
    std::int32_t third = 0;
    out.getInt32(2, third);
    EXPECT_EQ(3, third);

    KVAArray max;
    // Mode 3 reads the maximum instead of the value: a UInt16 of 100 for the description.
    ASSERT_EQ(0, store.mng.getAttrib(handle, P::DESCRIPTION, max, 3));
    EXPECT_EQ(EDataType_UINT16, max.getDataType());
    std::uint16_t length = 0;
    max.getUInt16(0, length);
    EXPECT_EQ(100, length);

    // `LABELS` shares group 4 with `VALUES`, so writing four values gave the group four rows, and
    // label 3 exists without ever being written.
    KVAArray labels;
    ASSERT_EQ(0, store.mng.getAttrib(handle, P::LABELS, labels, 0));
    std::wstring text;
    labels.getString(3, text);
    EXPECT_EQ(L"x", text);  // the default filled in by the resize
}

TEST_F(GroupAccess, StringAndArrayWrites) {
    ASSERT_EQ(0, write(P::LABELS, strings({L"a", L"bb", L"ccc"})));
    EXPECT_EQ(3, own(4)->getDim());
    std::vector<unsigned char> stored(66);
    EXPECT_EQ(0, store.mng.getAttribString(handle, P::LABELS, stored.data(), 66, 0));
    EXPECT_EQ(3, stored[44]);  // third room of 22 bytes holds "ccc"
    EXPECT_EQ(KessVaro::Result::INVALID_ARGUMENT, store.mng.getAttribString(handle, P::LABELS, stored.data(), 65, 0));
    EXPECT_EQ(KessVaro::Result::UNCHANGED, write(P::LABELS, strings({L"a", L"bb", L"ccc"}), true));
    // The whole write is refused, so the group keeps its three rows.
    EXPECT_EQ(KessVaro::Result::THRESHOLD_MAX, write(P::LABELS, strings({L"a", L"01234567890"})));
    EXPECT_EQ(3, own(4)->getDim());
    EXPECT_EQ(static_cast<std::int32_t>(0xFFF096BF), write(P::LABELS, KVAArray(0)));

    // A variable String takes exactly its text.
    ASSERT_EQ(0, write(P::DESCRIPTION, strings({L"hello"})));
    // The Description group also holds the title, whose fixed room is 18 + 2 × 40 = 98 bytes. The
    // text takes 2 bytes plus 2 per character: "hello" takes 2 + 2 × 5 = 12, and "longer text"
    // takes 2 + 2 × 11 = 24.
    const std::uint32_t titleRoom = 18 + 2 * 40;
    EXPECT_EQ(12u + titleRoom, own(8)->getSize());
    ASSERT_EQ(0, store.mng.setAttribUnsave(handle, false, 2100, kChanger, P::DESCRIPTION, std::string("longer text"), false));
    EXPECT_EQ(24u + titleRoom, own(8)->getSize());
    std::string narrow;
    EXPECT_EQ(0, store.mng.getAttribUnsave(handle, P::DESCRIPTION, narrow, 0));
    EXPECT_EQ("longer text", narrow);
    EXPECT_EQ(KessVaro::Result::UNCHANGED,
              store.mng.setAttribUnsave(handle, false, 2200, kChanger, P::DESCRIPTION, std::wstring(L"longer text"), true));
    std::wstring wide = L"kept";
    // The refused read leaves the target string as it was.
    EXPECT_EQ(KessVaro::Result::WRONG_DATATYPE, store.mng.getAttribUnsave(handle, P::DESCRIPTION, wide, 2));
    EXPECT_EQ(L"kept", wide);

    KessTypes::ResString title(Binary16::MAX, std::u16string(u"Title"));
    ASSERT_EQ(0, store.mng.setAttribUnsaveResString(handle, false, 2300, kChanger, P::TITLE, &title, 1, false));
    KVAArray titles;
    ASSERT_EQ(0, store.mng.getAttrib(handle, P::TITLE, titles, 0));
    KessTypes::ResString back;
    titles.getResString(0, back);
    EXPECT_EQ(title, back);
    std::string described;
    store.mng.getAttribUnsave(handle, P::DESCRIPTION, described, 0);
    EXPECT_EQ("longer text", described);  // the ResString after it did not move the text
}

TEST_F(GroupAccess, RawGroupWrites) {
    LogCapture log;
    const int count = 3;
    // The row of group 3 is 18 bytes laid out as count, level, ratio and until: 4 + 2 + 4 + 8.
    // Only the count of 3 is set.
    unsigned char row[4 + 2 + 4 + 8] = {};
    std::memcpy(row, &count, 4);
    // A dump one byte short is refused and logged as fatal, with both sizes in the message.
    EXPECT_EQ(KessVaro::Result::INVALID_DIM, store.mng.setGroupUnsave(row, 17, handle, false, 2000, kChanger, 3, 1, false));
    EXPECT_TRUE(log.contains("-1004897: Type '5000' Group '3': invalid dump size (17 <-> 18)", KessTools::ELogLevel_FATAL));
    ASSERT_EQ(0, store.mng.setGroupUnsave(row, 18, handle, false, 2000, kChanger, 3, 1, false));
    int read = 0;
    store.mng.getAttrib<DT::Int32>(handle, P::COUNT, &read, 0);
    EXPECT_EQ(3, read);
    // Equal bytes written with `onlyIfChanged` leave the change time at 2000, even though the call
    // says 2500.
    EXPECT_EQ(KessVaro::Result::UNCHANGED, store.mng.setGroupUnsave(row, 18, handle, false, 2500, kChanger, 3, 1, true));
    EXPECT_EQ(2000u, own(3)->getChangeTime());
    // An empty write to group 4 creates no group.
    EXPECT_EQ(KessVaro::Result::UNCHANGED, store.mng.setGroupUnsave(nullptr, 0, handle, false, 2000, kChanger, 4, 0, true));
    EXPECT_EQ(nullptr, own(4));

    std::uint32_t size = 0;
    std::uint16_t dim = 9;
    std::ostringstream out;
    // The stream read of an absent group sets both size and dim to 0, overwriting the 9 in `dim`.
    EXPECT_EQ(0, store.mng.getGroup(size, handle, 4, dim, out));
    EXPECT_EQ(0u, size);
    EXPECT_EQ(0, dim);
    unsigned char buffer[64];
    // With the data placed at offset 4, the buffer needs 4 + 18 = 22 bytes, so 20 is refused.
    EXPECT_EQ(KessVaro::Result::INVALID_ARGUMENT, store.mng.getGroup(size, handle, 3, dim, buffer, 20, 4));
    EXPECT_EQ(0, store.mng.getGroup(size, handle, 3, dim, buffer, 22, 4));
    EXPECT_EQ(0, std::memcmp(buffer + 4, row, 18));

    // Content from a file must fit the layout exactly; a refused one leaves the group.
    unsigned char rows[2 * 26] = {};
    EXPECT_EQ(KessVaro::Result::INVALID_DIM, store.mng.setGroupUnsaveImplicit(handle, 3000, 1, 4, 2, rows, 50, 0));
    EXPECT_EQ(nullptr, own(4));
    // The contents are laid out attribute by attribute: both 4-byte values first (8 bytes), then
    // the 22-byte label rooms at offsets 8 and 30.
    for (int i = 0; i < 2; ++i) rows[8 + 22 * i] = 1;  // one-character labels
    EXPECT_EQ(0, store.mng.setGroupUnsaveImplicit(handle, 3000, 1, 4, 2, rows, 52, 0));
    EXPECT_EQ(2, own(4)->getDim());
    // The stream form checks its length the same way: 17 bytes are refused and 18 are accepted,
    // and the accepted write sets change time 3100.
    std::istringstream shortRow(std::string(reinterpret_cast<char*>(row), 17));
    EXPECT_EQ(KessVaro::Result::INVALID_DIM, store.mng.setGroupUnsaveImplicit(handle, 3100, 2, 3, 1, shortRow, 17));
    std::istringstream fullRow(std::string(reinterpret_cast<char*>(row), 18));
    EXPECT_EQ(0, store.mng.setGroupUnsaveImplicit(handle, 3100, 2, 3, 1, fullRow, 18));
    EXPECT_EQ(3100u, own(3)->getChangeTime());
}

TEST_F(GroupAccess, ValueListsAndEntries) {
    KVAArray values, labels = strings({L"p", L"q"});
    values.addInt32(1);
    values.addInt32(2);
    // One array for a group with two attributes is refused with an error code.
    EXPECT_EQ(static_cast<std::int32_t>(0xFFF096C0),
              store.mng.setGroupUnsave(handle, false, 2000, kChanger, 4, std::vector<KVAArray>{values}, false));
    ASSERT_EQ(0, store.mng.setGroupUnsave(handle, false, 2000, kChanger, 4, std::vector<KVAArray>{values, labels}, false));
    // The two rows take 2 × 26 bytes.
    EXPECT_EQ(2u * 26, own(4)->getSize());
    std::vector<KVAArray> read;
    ASSERT_EQ(0, store.mng.getGroup(handle, 4, read));
    ASSERT_EQ(2u, read.size());
    std::wstring second;
    read[1].getString(1, second);
    EXPECT_EQ(L"q", second);

    LogCapture log;
    // The label of 11 characters is over the limit, so the whole list is refused and the text is
    // logged.
    EXPECT_EQ(KessVaro::Result::THRESHOLD_MAX,
              store.mng.setGroupUnsave(handle, false, 2000, kChanger, 4,
                                       std::vector<KVAArray>{values, strings({L"p", L"01234567890"})}, false));
    EXPECT_TRUE(log.contains("string '01234567890'is to long. Error code: -1009992"));

    KVAArray count;
    count.addInt32(5);  // equal to the stored default
    KVAArray level, ratio, until;
    level.addInt16(0);
    ratio.addFloat(0.5f);
    until.addTick(0);
    GroupValues entries[2];
    entries[0].m_nGroupID = 3;
    entries[0].m_Values = {count, level, ratio, until};
    entries[1].m_nGroupID = 4;
    entries[1].m_Values = {values, strings({L"r", L"s"})};
    ChangesMap changes;
    changes.setID(200);
    // With `onlyIfChanged`, group 3 holds only the values it already had and is not marked. Group
    // 4 gets new labels and is marked. The mark set on 200 beforehand is not counted in the
    // result.
    ASSERT_EQ(0, store.mng.setGroupUnsave(handle, false, 2000, kChanger, 2, entries, true, changes));
    EXPECT_FALSE(changes.testID(3));
    EXPECT_TRUE(changes.testID(4));
    EXPECT_EQ(1, changes.count());
}

TEST_F(GroupAccess, ObjectCopiesAndInvalidation) {
    ObjHandle* source = store.create(Types::PLAIN, Binary16(std::uint32_t{2}));
    const int count = 11;
    // The source's count is older (5000) than the target's (6000), and its reference is written at
    // 5000.
    store.mng.setAttribUnsave<DT::Int32>(source, false, 5000, kChanger, P::COUNT, &count, 1, false);
    const int newer = 12;
    store.mng.setAttribUnsave<DT::Int32>(handle, false, 6000, kChanger, P::COUNT, &newer, 1, false);
    const Binary16 ref(std::uint32_t{3});
    store.mng.setAttribUnsave<DT::ID>(source, false, 5000, kChanger, P::REF, &ref, 1, false);
    ChangesMap changes;
    // Without forcing, group 3 is skipped because the target's copy is newer, while group 7 is
    // copied.
    ASSERT_EQ(0, store.mng.setObjectUnsave(handle, source, false, false, 7000, kChanger, true, &changes));
    EXPECT_TRUE(changes.testID(7));
    EXPECT_FALSE(changes.testID(3));  // the target's group is newer
    // Forcing copies group 3 as well, so the target's count becomes 11.
    ASSERT_EQ(0, store.mng.setObjectUnsave(handle, source, true, false, 7000, kChanger, true, &changes));
    EXPECT_TRUE(changes.testID(3));
    int value = 0;
    store.mng.getAttrib<DT::Int32>(handle, P::COUNT, &value, 0);
    EXPECT_EQ(11, value);

    ObjHandle* other = store.create(Types::COUNTER, Binary16(std::uint32_t{4}));
    // Copying from an object of another type is refused with an error code.
    EXPECT_EQ(static_cast<std::int32_t>(0xFFF02B60), store.mng.setObjectUnsave(handle, other, true, false, 1, kChanger, false, nullptr));

    EXPECT_EQ(0, store.mng.invalidObj(handle, false, 8000, kChanger));
    // Invalidating an object that is already invalid reports UNCHANGED.
    EXPECT_EQ(KessVaro::Result::UNCHANGED, store.mng.invalidObj(handle, false, 8100, kChanger));
    store.mng.setReadOnly(other, true);
    EXPECT_EQ(KessVaro::Result::CONST_OBJ_REGISTERED, store.mng.invalidObj(other, false, 8000, kChanger));
    store.release(other);
    store.release(source);
}

TEST_F(GroupAccess, PropertiesAndSizes) {
    ObjProps props;
    ASSERT_EQ(0, store.mng.getObjProperties(handle, props));
    EXPECT_EQ(Types::PLAIN, props.m_TypeID);
    EXPECT_EQ("Plain", props.m_TypeName);
    // The change time 1000 is the one the store gave the object when it was created.
    EXPECT_EQ(1000u, props.m_ChangeTime);
    EXPECT_TRUE(props.m_OwnerID.isEmpty());
    EXPECT_EQ(3, props.m_VersMajor);
    std::uint32_t size = 1;
    store.mng.usedsize(handle, size);
    EXPECT_EQ(0u, size);
    store.mng.usedsizeComplete(handle, size);
    // The complete size is 72 + 4 × 9 = 108 bytes, while `usedsize` reports 0.
    EXPECT_EQ(72u + 4 * 9, size);

    GroupProps group;
    ASSERT_EQ(0, store.mng.getGroupProperties(handle, 4, group));
    EXPECT_EQ(0, group.m_Dim);
    EXPECT_TRUE(group.m_Default);
    EXPECT_TRUE(group.m_Container);
    EXPECT_EQ((std::vector<std::uint8_t>{P::VALUES, P::LABELS}), group.m_Attribs);
    EXPECT_EQ(1000u, group.m_ChangeTime);
    std::uint16_t dim = 0;
    store.mng.getDim(handle, 4, dim);
    EXPECT_EQ(1, dim);
    store.mng.pagesize(handle, 4, size);
    EXPECT_EQ(0u, size);
    bool isConst = false;
    store.mng.getGroupProperties(handle, 6, isConst);
    EXPECT_TRUE(isConst);

    // A flag set beforehand survives `setReadOnly` turning on and off again.
    handle->getObj()->setFlags(0x80);
    store.mng.setReadOnly(handle, true);
    bool readOnly = false;
    store.mng.getReadOnly(handle, readOnly);
    EXPECT_TRUE(readOnly);
    store.mng.setReadOnly(handle, false);
    EXPECT_EQ(0x80, handle->getObj()->getFlags());

    AttribProps attrib;
    ASSERT_EQ(0, store.mng.getAttribProperties(handle, P::LABELS, attrib));
    EXPECT_EQ("Labels", attrib.m_Name);
    EXPECT_EQ(4, attrib.m_GroupID);
    EXPECT_EQ(11u, attrib.m_DataType);
    std::uint8_t groupIndex = 0;
    // Attribute 99 is out of bounds for this type.
    EXPECT_EQ(KessVaro::Result::OUT_OF_BOUNDS, ObjManager::getGroupPropID(handle, 99, groupIndex));

    KVAArray scopes;
    ASSERT_EQ(0, store.mng.getObjTypeScopes(Types::PLAIN, scopes));
    EXPECT_EQ(EDataType_INT32, scopes.getDataType());
    EXPECT_EQ(2, scopes.getCount());
    // A type with no scopes still returns an INT32 array, with no elements.
    store.loader.add(TypeDef(7100, "NoScopes").standardGroups().scopes({}));
    ASSERT_EQ(0, store.mng.getObjTypeScopes(7100, scopes));
    EXPECT_EQ(EDataType_INT32, scopes.getDataType());
    EXPECT_EQ(0, scopes.getCount());
    std::uint16_t major = 9, comp = 9;
    // An unknown type is reported as UNKNOWN_TYPE and resets `major` to 0.
    EXPECT_EQ(KessVaro::Result::UNKNOWN_TYPE, store.mng.getObjTypeVersion(4242, major, comp));
    EXPECT_EQ(0, major);
}

// The store's view of the attribute's value, copied out.
KVAArray copyOf(ObjHandle*& handle, std::uint8_t index, std::uint8_t dataType, std::uint32_t mode = 0) {
    // The view has the data type given by the caller, and `toKVAArray` copies it into a separate
    // array. The 99 placed in that array first shows the copy replaces its old contents.
    BaseAttribArray view(dataType);
    EXPECT_EQ(0, ObjManager::getAttrib(handle, index, view, mode));
    KVAArray out;
    out.addInt32(99);  // whatever the array held before goes
    view.toKVAArray(out);
    return out;
}

TEST_F(GroupAccess, ToKVAArrayOfStoredValues) {
    KVAArray values;
    for (int v : {1, 2}) values.addInt32(v);
    KVAArray labels(EDataType_STRING);
    for (const wchar_t* t : {L"a", L"bb"}) labels.addString(std::wstring(t));
    ASSERT_EQ(0, store.mng.setGroupUnsave(handle, false, 2000, kChanger, 4, std::vector<KVAArray>{values, labels}, false));
    KVAArray description(EDataType_STRING);
    description.addString(std::wstring(L"variable text"));
    ASSERT_EQ(0, write(P::DESCRIPTION, description));
    const KessTypes::ResString title(Binary16::MAX, std::u16string(u"Title"));
    ASSERT_EQ(0, store.mng.setAttribUnsaveResString(handle, false, 2000, kChanger, P::TITLE, &title, 1, false));
    KVAArray ref;
    ref.addID(Binary16(std::uint32_t{42}));
    ASSERT_EQ(0, write(P::REF, ref));

    // The copy of each view equals what the store's own array read gives.
    struct Case {
        std::uint8_t index, dataType;
        std::uint32_t mode;
    };
    for (const Case& c : {Case{P::VALUES, EDataType_INT32, 0}, Case{P::LABELS, EDataType_STRING, 0},
                          Case{P::LABELS, EDataType_STRING, 1}, Case{P::DESCRIPTION, EDataType_STRING, 0},
                          Case{P::TITLE, EDataType_RESSTRING, 0}, Case{P::REF, EDataType_ID, 0},
                          Case{P::KIND, EDataType_STRING, 0}, Case{P::COUNT, EDataType_INT32, 3}}) {
        KVAArray expected;
        // Modes 0 and 1 are compared with the store's own array read. Mode 3 on Count is compared
        // with the fixed maximum.
        if (c.mode < 2) {
            ASSERT_EQ(0, store.mng.getAttrib(handle, c.index, expected, c.mode));
        } else {
            expected.addInt32(1000);  // the maximum
        }
        EXPECT_EQ(expected, copyOf(handle, c.index, c.dataType, c.mode)) << int(c.index) << " mode " << c.mode;
    }
    std::wstring second;
    copyOf(handle, P::LABELS, EDataType_STRING).getString(1, second);
    EXPECT_EQ(L"bb", second);
}

TEST_F(GroupAccess, PrintObjectDumpsIdentityAndEveryAttribute) {
    const int count = -12;
    ASSERT_EQ(0, store.mng.setAttribUnsave<DT::Int32>(handle, false, 2000, kChanger, P::COUNT, &count, 1, false));
    KVAArray none;
    none.alloc(EDataType_INT32, 0);
    // An allocation with zero elements empties the container.
    ASSERT_EQ(0, write(P::VALUES, none));  // an emptied container has no element to print

    std::ostringstream os;
    store.mng.printObject(os, handle);
    const std::string text = os.str();
    // The dump starts with the type and id, then attribute 0.
    EXPECT_EQ(0u, text.find("typeID: 5000 id: 0x1 0\nattribute: 0; groupID:\t0\n\tname:\t\tValid\n")) << text;
    EXPECT_NE(std::string::npos, text.find("attribute: 3; groupID:\t3\n\tname:\t\tCount\n\tdatatype:\t4\n"));
    EXPECT_NE(std::string::npos, text.find("\tvalue:\t\t-12\n"));
    EXPECT_NE(std::string::npos, text.find("\tstring:\t\tconst\n"));  // const group read from the type
    std::size_t attributes = 0;
    for (std::size_t at = text.find("attribute: "); at != std::string::npos; at = text.find("attribute: ", at + 1))
        ++attributes;
    // There is one "attribute: " block for each index in the type's attribute list.
    EXPECT_EQ(handle->getObj()->getType()->getAttribIndexList().size(), attributes);

    ObjHandle* none2 = nullptr;
    std::ostringstream empty;
    // A null handle prints nothing.
    store.mng.printObject(empty, none2);
    EXPECT_EQ("", empty.str());
}

}  // namespace
