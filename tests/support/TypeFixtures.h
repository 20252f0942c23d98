#pragma once
// Object types for tests, defined the way the store defines them at run time: through type-definition
// objects of the meta-type ObjTypeDef (type 0), which a loader hands to the type registry on demand.
//
//   KessVaroTest::TestStore store;                      // registry + manager, every standard type loadable
//   ObjHandle* h = store.create(Types::PLAIN, id);      // registered object of a standard type
//   store.loader.add(TypeDef(7000, "Mine").standardGroups().group(3).attrib<int>(3, "X", 3, EDataType_INT32, 0));
//
// TypeDef builds one definition (groups, attributes with raw default/min/max entries, versions, scopes);
// TypeDef::fill writes it into a type-0 object; TypeLoader answers the registry's loader calls from
// TypeDefs; Types:: holds the standard definitions every subsystem's tests share: every type the system
// ships, taken from its type source ("resources/metadata/KessVaro.types", see ShippedTypes.h), and a few
// plain test types the system does not ship.

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "KessTypes/Binary16.h"
#include "objstore/Attrib.h"
#include "objstore/ObjHandle.h"
#include "objstore/ObjManager.h"
#include "objstore/ObjTypeDefinition.h"

namespace KessVaroTest {

// Bits of a group entry's options.
namespace GroupOption {
constexpr std::uint32_t UNIQUE = 0x01;
constexpr std::uint32_t PUBLIC = 0x02;
constexpr std::uint32_t COUNTER = 0x04;
constexpr std::uint32_t CONTAINER = 0x08;
constexpr std::uint32_t CONST = 0x10;
constexpr std::uint32_t ALTERATION1 = 0x20;
}  // namespace GroupOption

// Bits of an attribute entry's options.
namespace AttribOption {
constexpr std::uint32_t HAS_MIN = 0x04;
constexpr std::uint32_t HAS_MAX = 0x08;
}  // namespace AttribOption

// A value in the leading bytes of a 16-byte raw entry.
template <typename T>
KessTypes::Binary16 raw(const T& value) {
    static_assert(sizeof(T) <= 16);
    unsigned char bytes[16] = {};
    std::memcpy(bytes, &value, sizeof(T));
    return KessTypes::Binary16(bytes);
}
inline KessTypes::Binary16 raw(const KessTypes::Binary16& value) { return value; }

struct GroupDef {
    std::uint8_t index = 0;
    std::uint32_t options = GroupOption::PUBLIC;
    std::uint8_t access = 0xFF;
    std::uint16_t groupType = 0;
};

struct AttribDef {
    std::uint8_t index = 0;
    std::string name;
    std::uint8_t group = 0;
    std::uint8_t dataType = 0;
    std::uint32_t options = 0;  // AttribOption bits
    std::uint16_t baseUnit = 0;
    KessTypes::Binary16 def, min, max;  // raw entries; String limits are lengths in the first 2 bytes
    std::u16string defaultString;       // default text of String and ResString attributes
};

class TypeDef {
public:
    TypeDef(std::uint32_t typeID, std::string name, std::uint16_t classification = 0);

    // Groups 0 (Valid, Bool), 1 (Location, ID container) and 2 (Context, one ID) with attributes 0-2, as
    // every shipped type has them.
    TypeDef& standardGroups();
    TypeDef& group(std::uint8_t index, std::uint32_t options = GroupOption::PUBLIC, std::uint8_t access = 0xFF,
                   std::uint16_t groupType = 0);
    // An attribute with its default and without limits (the datatype's full range).
    template <typename T>
    TypeDef& attrib(std::uint8_t index, const std::string& name, std::uint8_t group, std::uint8_t dataType,
                    const T& def) {
        return entry({index, name, group, dataType, 0, 0, raw(def), {}, {}, {}});
    }
    // An attribute with default, minimum and maximum.
    template <typename T>
    TypeDef& attrib(std::uint8_t index, const std::string& name, std::uint8_t group, std::uint8_t dataType,
                    const T& def, const T& min, const T& max) {
        return entry({index, name, group, dataType, AttribOption::HAS_MIN | AttribOption::HAS_MAX, 0, raw(def),
                      raw(min), raw(max), {}});
    }
    TypeDef& stringAttrib(std::uint8_t index, const std::string& name, std::uint8_t group, std::uint16_t maxLength,
                          const std::u16string& def = u"", std::uint16_t minLength = 0);
    TypeDef& resStringAttrib(std::uint8_t index, const std::string& name, std::uint8_t group,
                             std::uint16_t maxLength, const KessTypes::Binary16& textID,
                             const std::u16string& def = u"");
    // Any entry as it stands, also one a checked write would refuse (for example datatype 0).
    TypeDef& entry(const AttribDef& attrib);
    TypeDef& version(std::uint16_t major, std::uint16_t comp);
    TypeDef& scopes(std::vector<std::int32_t> scopes);
    // The same layout under another type ID, name and classification.
    TypeDef renamed(std::uint32_t typeID, const std::string& name, std::uint16_t classification) const;

    std::uint32_t typeID() const { return m_nTypeID; }
    const std::string& name() const { return m_Name; }
    const std::vector<GroupDef>& groups() const { return m_Groups; }
    const std::vector<AttribDef>& attribs() const { return m_Attribs; }

    // Writes the definition into the object of the handle (of type 0) group by group, unchecked, the
    // way a definition read from a file arrives. 0 on success.
    std::int32_t fill(KessVaro::ObjHandle*& handle) const;
    // A new unregistered definition object in the manager, filled. The caller holds the store lock.
    std::int32_t createObject(KessVaro::ObjManager& manager, KessVaro::ObjHandle*& handle) const;

private:
    std::uint32_t m_nTypeID;
    std::string m_Name;
    std::uint16_t m_nClassification;
    std::uint16_t m_nVersMajor = 0;
    std::uint16_t m_nVersComp = 0;
    std::vector<std::int32_t> m_Scopes{0};
    std::vector<GroupDef> m_Groups;
    std::vector<AttribDef> m_Attribs;
};

// The registry's loader in tests: answers from TypeDefs; an unknown ID leaves the object empty and
// answers 0, as the file manager's loader does when its index lacks the ID.
class TypeLoader : public KessVaro::ObjMngCallbackInterface {
public:
    TypeLoader();  // with every standard type
    void add(const TypeDef& def);
    void clear();
    std::int32_t loadTypeDefinition(std::uint32_t typeID, KessVaro::ObjHandle*& handle) override;
    int loadCount(std::uint32_t typeID) const;

private:
    std::map<std::uint32_t, TypeDef> m_Types;
    std::map<std::uint32_t, int> m_Loads;
};

// Standard types, shared by the tests of every subsystem. The shipped ones are those of the type source.
namespace Types {

// Shipped (their layout is the source's; the attribute indices below are what their users read).
constexpr std::uint32_t USER = 1008000;
constexpr std::uint32_t STATEMENT = 1015000;    // classification 9
constexpr std::uint32_t FILTER_BASE = 449;      // classification 13, the statement's filter layout
constexpr std::uint32_t HISTORY_REQUEST = 170;  // classification 155, the filter layout
constexpr std::uint32_t SYSTEM = 1000500;
constexpr std::uint32_t CLASS_OBJECT = 2000;  // classification 12
// Test types the system does not ship.
constexpr std::uint32_t FILTER_13 = 1015013;   // the statement's layout, classification 13
constexpr std::uint32_t FILTER_155 = 1015155;  // the statement's layout, classification 155
constexpr std::uint32_t PLAIN = 5000;         // every datatype and group kind, for store tests
constexpr std::uint32_t COUNTER = 5001;       // one Int32 in group 3
constexpr std::uint32_t NAMED = 5002;         // a unique name (String) in group 3

// Attribute indices of the users, statements, System and class objects (what their users read).
namespace User { constexpr std::uint8_t NAME = 3, DIGEST = 4, RIGHTS = 8, FILTER_MODES = 9, FILTER_IDS = 10; }
namespace Statement {
constexpr std::uint8_t KIND = 3, VALUE = 4, PART_CONDITION = 5, PART_KIND = 6, PART_INDEX = 7, PART_OPERATOR = 8,
                       PART_VALUE = 9, PART_TEXT = 10, NAMED_CONDITION = 11, NAMED_ID = 12, VALIDITY = 13,
                       LIMIT = 14, MODE = 15, SYNC = 16, SERVICE_ID = 17;
}
namespace System { constexpr std::uint8_t ID = 3, NAME = 4; }
namespace ClassObject { constexpr std::uint8_t CLASS_ID = 3, PARENT = 4; }
// PLAIN: group 3 {COUNT Int32 -1000..1000 = 5, LEVEL Int16 = 0, RATIO Float, UNTIL Tick}; group 4 container
// {VALUES Int32 0..1000 = 9, LABELS String(10) = "x"}; group 5 unique {CODE Int32}; group 6 const {FIXED Int32 = 42,
// KIND String = "const"}; group 7 {REF ID, RAW Binary16, FLAG Bool, SMALL Byte, BIG Int64, U16 UInt16,
// U32 UInt32, U64 UInt64, REAL Double}; group 8 {DESCRIPTION String(100) variable, TITLE ResString(40)}.
namespace Plain {
constexpr std::uint8_t COUNT = 3, LEVEL = 4, RATIO = 5, UNTIL = 6, VALUES = 7, LABELS = 8, CODE = 9, FIXED = 10,
                       KIND = 11, REF = 12, RAW = 13, FLAG = 14, SMALL = 15, BIG = 16, U16 = 17, U32 = 18,
                       U64 = 19, REAL = 20, DESCRIPTION = 21, TITLE = 22;
}
namespace Counter { constexpr std::uint8_t VALUE = 3; }
namespace Named { constexpr std::uint8_t NAME = 3; }

TypeDef user();
// The shipped statement layout under another type ID, name and classification.
TypeDef filter(std::uint32_t typeID, const std::string& name, std::uint16_t classification);
TypeDef statement();
TypeDef systemObject();
TypeDef classObject();
TypeDef plain();
TypeDef counter();
TypeDef named();
// A shipped type (fails the calling test when the source has none of that ID).
TypeDef shipped(std::uint32_t typeID);
// Every shipped type, then the test types.
std::vector<TypeDef> all();

}  // namespace Types

// A store wired as its owners wire it: a type registry with a TypeLoader as its callback, and a manager.
class TestStore {
public:
    TestStore();
    ~TestStore();
    TestStore(const TestStore&) = delete;
    TestStore& operator=(const TestStore&) = delete;

    // A new object (create time 1000, creator EMPTY), registered with owner EMPTY unless told otherwise.
    // Fails the calling test on an error and returns NULL.
    KessVaro::ObjHandle* create(std::uint32_t typeID, const KessTypes::Binary16& objID, bool registered = true);
    void release(KessVaro::ObjHandle*& handle);

    TypeLoader loader;
    KessVaro::ObjTypeDefinition types;
    KessVaro::ObjManager mng;
};

}  // namespace KessVaroTest
