/*
 * Builds object-type definitions for tests and feeds them to a type registry. TypeDef collects
 * groups and attributes through chained builder calls, and fill turns them into groups 3 to 7 of a
 * type-0 object, column by column: one field of every entry, then the next field. TypeLoader keeps
 * TypeDefs by type ID, fills the object handed to it for a known ID and counts every request.
 * Types:: converts the shipped types from the type source and builds the test-only ones. TestStore
 * wires the loader into the registry and the registry into the manager.
 */
#include "KessVaro/Results.h"
#include "support/TypeFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "objstore/GroupType.h"
#include "objstore/Obj.h"
#include "objstore/ObjType.h"
#include "objstore/TypeSource.h"
#include "support/ShippedTypes.h"

namespace KessVaroTest {

using KessTypes::Binary16;
using namespace KessVaro;

namespace {

// Rooms of the meta-type's fixed strings: Name (16 units) and DefaultString (50 units).
constexpr std::size_t NAME_ROOM = 2 + 2 * 16;
// Each room is a 2-byte length plus two bytes per UTF-16 unit, so Name takes 2 + 32 = 34 bytes and
// DefaultString takes 2 + 100 = 102 bytes.
constexpr std::size_t DEFAULT_STRING_ROOM = 2 + 2 * 50;

// Collects one group's buffer. Values are appended in their in-memory byte layout, so the bytes go
// to setBuffer without conversion.
class Bytes {
public:
    template <typename T>
    void put(const T& value) {
        // Copies all sizeof(T) bytes of the object as it lies in memory, in host byte order.
        const auto* p = reinterpret_cast<const unsigned char*>(&value);
        m_Data.insert(m_Data.end(), p, p + sizeof(T));
    }
    void put(const Binary16& id) { m_Data.insert(m_Data.end(), id.data(), id.data() + Binary16::SIZE); }
    // A text element; with a room, cut to it and padded with zeros.
    void text(const std::u16string& s, std::size_t room = 0) {
        // The length is counted in UTF-16 units. A room caps it at (room - 2) / 2; for NAME_ROOM
        // that is (34 - 2) / 2 = 16, so a 20-unit name keeps its first 16 units.
        std::size_t length = room ? std::min(s.size(), (room - 2) / 2) : s.size();
        put(static_cast<std::uint16_t>(length));
        const auto* p = reinterpret_cast<const unsigned char*>(s.data());
        m_Data.insert(m_Data.end(), p, p + 2 * length);
        // Pads the element up to exactly room bytes. A 5-unit name in NAME_ROOM gets 34 - 2 - 10 =
        // 22 zero bytes, which keeps every entry of a text column the same size. Without a room,
        // the element is only as long as its text.
        if (room) m_Data.resize(m_Data.size() + room - 2 - 2 * length, 0);
    }
    const std::vector<unsigned char>& data() const { return m_Data; }

private:
    std::vector<unsigned char> m_Data;
};

// Opens the group for writing, sets its dimension to the entry count and hands over the bytes. An
// error from getGroup is returned unchanged, so fill can stop at the first group that fails.
std::int32_t writeGroup(Obj* obj, std::uint8_t index, std::size_t dim, const Bytes& bytes) {
    Group* group = nullptr;
    bool isDefault = false;
    std::int32_t result = obj->getGroup(group, index, EGroupAccess_WRITE, isDefault);
    if (result != KessVaro::Result::OK) return result;
    group->setDim(static_cast<std::uint16_t>(dim));
    group->setBuffer(bytes.data().data(), static_cast<std::uint32_t>(bytes.data().size()));
    return KessVaro::Result::OK;
}

}  // namespace

// ------------------------------------------------------------------ TypeDef

TypeDef::TypeDef(std::uint32_t typeID, std::string name, std::uint16_t classification)
    : m_nTypeID(typeID), m_Name(std::move(name)), m_nClassification(classification) {}

// Valid has the default true with the limits false..true. Location and Context default to the
// EMPTY ID, and group 1 carries the container bit.
TypeDef& TypeDef::standardGroups() {
    group(0, GroupOption::PUBLIC);
    group(1, GroupOption::PUBLIC | GroupOption::CONTAINER);
    group(2, GroupOption::PUBLIC);
    attrib<bool>(0, "Valid", 0, EDataType_BOOL, true, false, true);
    attrib(1, "Location", 1, EDataType_ID, Binary16::EMPTY);
    attrib(2, "Context", 2, EDataType_ID, Binary16::EMPTY);
    return *this;
}

TypeDef& TypeDef::group(std::uint8_t index, std::uint32_t options, std::uint8_t access, std::uint16_t groupType) {
    m_Groups.push_back({index, options, access, groupType});
    return *this;
}

TypeDef& TypeDef::stringAttrib(std::uint8_t index, const std::string& name, std::uint8_t group,
                               std::uint16_t maxLength, const std::u16string& def, std::uint16_t minLength) {
    // String limits are lengths stored as uint16 in the first 2 bytes of the raw min and max
    // entries. The options stay 0, so neither HAS_MIN nor HAS_MAX is set. The default text goes
    // into defaultString, and the raw default stays empty.
    return entry({index, name, group, EDataType_STRING, 0, 0, {}, raw(minLength), raw(maxLength), def});
}

TypeDef& TypeDef::resStringAttrib(std::uint8_t index, const std::string& name, std::uint8_t group,
                                  std::uint16_t maxLength, const Binary16& textID, const std::u16string& def) {
    // The text ID is stored in the raw default entry, and the minimum length is always 0.
    return entry({index, name, group, EDataType_RESSTRING, 0, 0, textID, raw(std::uint16_t{0}), raw(maxLength), def});
}

// The entry is appended unchecked. Entries keep the order of the builder calls, and fill writes
// them in that order.
TypeDef& TypeDef::entry(const AttribDef& attrib) {
    m_Attribs.push_back(attrib);
    return *this;
}

TypeDef& TypeDef::version(std::uint16_t major, std::uint16_t comp) {
    m_nVersMajor = major;
    m_nVersComp = comp;
    return *this;
}

TypeDef& TypeDef::scopes(std::vector<std::int32_t> scopes) {
    m_Scopes = std::move(scopes);
    return *this;
}

// The copy keeps the groups, attributes, scopes and versions of this definition.
TypeDef TypeDef::renamed(std::uint32_t typeID, const std::string& name, std::uint16_t classification) const {
    TypeDef def(*this);
    def.m_nTypeID = typeID;
    def.m_Name = name;
    def.m_nClassification = classification;
    return def;
}

// Refuses a null handle, a handle without an object, and any object whose type is not the
// meta-type 0.
std::int32_t TypeDef::fill(ObjHandle*& handle) const {
    if (handle == nullptr || handle->getObj() == nullptr) return KessVaro::Result::INVALID_HANDLE;
    Obj* obj = handle->getObj();
    if (obj->getType()->getTypeID() != 0) return KessVaro::Result::INVALID_HANDLE;

    // The layout is columnar: all group IDs, then all options, and so on. With three groups that
    // is 3 + 12 + 3 + 6 = 24 bytes.
    Bytes groups;  // GroupID, GroupOptions, GroupAccess, GroupType
    for (const auto& g : m_Groups) groups.put(g.index);
    for (const auto& g : m_Groups) groups.put(g.options);
    for (const auto& g : m_Groups) groups.put(g.access);
    for (const auto& g : m_Groups) groups.put(g.groupType);

    // Each attribute adds 1 + 1 + 34 + 4 + 2 + 1 + 16 + 16 + 16 + 102 = 193 bytes, spread over the
    // ten columns.
    Bytes attribs;  // LinkID, AttribID, Name, AOptions, ABaseUnit, Datatype, Default, Min, Max, DefaultString
    for (const auto& a : m_Attribs) attribs.put(a.group);
    for (const auto& a : m_Attribs) attribs.put(a.index);
    for (const auto& a : m_Attribs) attribs.text(std::u16string(a.name.begin(), a.name.end()), NAME_ROOM);
    for (const auto& a : m_Attribs) attribs.put(a.options);
    for (const auto& a : m_Attribs) attribs.put(a.baseUnit);
    for (const auto& a : m_Attribs) attribs.put(a.dataType);
    for (const auto& a : m_Attribs) attribs.put(a.def);
    for (const auto& a : m_Attribs) attribs.put(a.min);
    for (const auto& a : m_Attribs) attribs.put(a.max);
    for (const auto& a : m_Attribs) attribs.text(a.defaultString, DEFAULT_STRING_ROOM);

    Bytes type;  // TypeID, TypeName, Classification
    type.put(m_nTypeID);
    // The type name is written without a room, so its element is exactly as long as the name.
    type.text(std::u16string(m_Name.begin(), m_Name.end()));
    type.put(m_nClassification);

    // m_Scopes starts as {0}, so group 6 has one entry unless scopes() replaced it. An empty
    // vector gives dimension 0.
    Bytes scopes;
    for (std::int32_t s : m_Scopes) scopes.put(s);

    Bytes versions;
    versions.put(m_nVersMajor);
    versions.put(m_nVersComp);

    // Groups are written in the order 3 to 7. After a failure the later groups are skipped, but
    // the groups already written stay written.
    std::int32_t result = writeGroup(obj, 3, m_Groups.size(), groups);
    if (result == KessVaro::Result::OK) result = writeGroup(obj, 4, m_Attribs.size(), attribs);
    if (result == KessVaro::Result::OK) result = writeGroup(obj, 5, 1, type);
    if (result == KessVaro::Result::OK) result = writeGroup(obj, 6, m_Scopes.size(), scopes);
    if (result == KessVaro::Result::OK) result = writeGroup(obj, 7, 1, versions);
    return result;
}

std::int32_t TypeDef::createObject(ObjManager& manager, ObjHandle*& handle) const {
    // Creates a type-0 object whose ID is Binary16(m_nTypeID), with create time 0 and creator
    // EMPTY. fill runs only when creation succeeded.
    std::int32_t result = manager.newObj(handle, 0, Binary16(m_nTypeID), 0, Binary16::EMPTY);
    return result == KessVaro::Result::OK ? fill(handle) : result;
}

// ------------------------------------------------------------------ TypeLoader

TypeLoader::TypeLoader() {
    // Later definitions replace earlier ones with the same ID, because add removes the old entry
    // first.
    for (const TypeDef& def : Types::all()) add(def);
}

void TypeLoader::add(const TypeDef& def) {
    // emplace leaves an existing key untouched, so the erase before it is what lets add replace a
    // definition.
    m_Types.erase(def.typeID());
    m_Types.emplace(def.typeID(), def);
}

void TypeLoader::clear() { m_Types.clear(); }

std::int32_t TypeLoader::loadTypeDefinition(std::uint32_t typeID, ObjHandle*& handle) {
    // Counts every request before the lookup, including requests for IDs the loader does not know.
    ++m_Loads[typeID];
    auto it = m_Types.find(typeID);
    // An unknown ID answers OK and leaves the object unfilled.
    if (it == m_Types.end()) return KessVaro::Result::OK;
    return it->second.fill(handle);
}

int TypeLoader::loadCount(std::uint32_t typeID) const {
    auto it = m_Loads.find(typeID);
    return it == m_Loads.end() ? 0 : it->second;
}

// ------------------------------------------------------------------ standard types

namespace Types {

// A missing ID fails the test without stopping it. The caller gets an empty definition named
// "Missing" that has no groups.
TypeDef shipped(std::uint32_t typeID) {
    const KessVaro::TypeSourceType* type = shippedTypes().findType(typeID);
    if (type == nullptr) {
        ADD_FAILURE() << "the type source defines no type " << typeID;
        return TypeDef(typeID, "Missing");
    }
    return shippedTypeDef(*type);
}

TypeDef user() { return shipped(USER); }

TypeDef filter(std::uint32_t typeID, const std::string& name, std::uint16_t classification) {
    // A copy of the shipped statement definition under the new ID, name and classification.
    return statement().renamed(typeID, name, classification);
}

TypeDef statement() { return shipped(STATEMENT); }

TypeDef systemObject() { return shipped(SYSTEM); }

TypeDef classObject() { return shipped(CLASS_OBJECT); }

TypeDef plain() {
    using namespace Plain;
    TypeDef def(PLAIN, "Plain", 100);
    def.standardGroups()
        .group(3)
        .group(4, GroupOption::PUBLIC | GroupOption::CONTAINER)
        .group(5, GroupOption::PUBLIC | GroupOption::UNIQUE)
        .group(6, GroupOption::PUBLIC | GroupOption::CONST)
        .group(7)
        .group(8);
    // The template type sets how many bytes go into each raw entry. For example, int gives 4 bytes
    // for INT32, with COUNT's default 5 and limits -1000..1000.
    def.attrib<int>(COUNT, "Count", 3, EDataType_INT32, 5, -1000, 1000)
        .attrib<short>(LEVEL, "Level", 3, EDataType_INT16, 0)
        .attrib<float>(RATIO, "Ratio", 3, EDataType_FLOAT, 0.5f)
        .attrib<unsigned long long>(UNTIL, "Until", 3, EDataType_TICK, 0)
        .attrib<int>(VALUES, "Values", 4, EDataType_INT32, 9, 0, 1000)
        .stringAttrib(LABELS, "Labels", 4, 10, u"x")
        .attrib<int>(CODE, "Code", 5, EDataType_INT32, 0)
        .attrib<int>(FIXED, "Fixed", 6, EDataType_INT32, 42)
        .stringAttrib(KIND, "Kind", 6, 50, u"const")
        .attrib(REF, "Ref", 7, EDataType_ID, Binary16::EMPTY)
        .attrib(RAW, "Raw", 7, EDataType_BINARY16, Binary16::EMPTY)
        .attrib<bool>(FLAG, "Flag", 7, EDataType_BOOL, false)
        .attrib<unsigned char>(SMALL, "Small", 7, EDataType_BYTE, 0)
        .attrib<long long>(BIG, "Big", 7, EDataType_INT64, 0)
        .attrib<unsigned short>(U16, "U16", 7, EDataType_UINT16, 0)
        .attrib<unsigned int>(U32, "U32", 7, EDataType_UINT32, 0)
        .attrib<unsigned long long>(U64, "U64", 7, EDataType_UINT64, 0)
        .attrib<double>(REAL, "Real", 7, EDataType_DOUBLE, 0.0)
        .stringAttrib(DESCRIPTION, "Description", 8, 100)
        .resStringAttrib(TITLE, "Title", 8, 40, Binary16::EMPTY);
    // Replaces the default scopes {0}.
    def.scopes({1, 12});
    def.version(3, 0x0003);
    return def;
}

TypeDef counter() {
    TypeDef def(COUNTER, "Counter");
    def.standardGroups().group(3).attrib<int>(Counter::VALUE, "Value", 3, EDataType_INT32, 0);
    return def;
}

TypeDef named() {
    TypeDef def(NAMED, "Named");
    def.standardGroups().group(3, GroupOption::PUBLIC | GroupOption::UNIQUE).stringAttrib(Named::NAME, "Name", 3, 32);
    return def;
}

std::vector<TypeDef> all() {
    std::vector<TypeDef> defs;
    // Shipped types come first, in the order of the source, followed by the test types. Because
    // TypeLoader adds them in this order, a test type with a shipped type's ID would replace the
    // shipped one.
    for (const auto& type : shippedTypes().m_Types) defs.push_back(shippedTypeDef(type));
    for (TypeDef def : {filter(FILTER_13, "Filter13", 13), filter(FILTER_155, "Filter155", 155), plain(), counter(),
                        named()})
        defs.push_back(std::move(def));
    return defs;
}

}  // namespace Types

// ------------------------------------------------------------------ TestStore

TestStore::TestStore() {
    // Members are constructed in the order loader, types, mng, so the loader and the registry
    // exist before anything points to them, and they are destroyed after the manager.
    types.setCallback(&loader);
    mng.setObjTypeDefinition(&types);
}

TestStore::~TestStore() = default;

// Creates the object with create time 1000 and creator EMPTY, and registers it with owner EMPTY.
// On any failure the handle, if one was made, is freed and null is returned.
ObjHandle* TestStore::create(std::uint32_t typeID, const Binary16& objID, bool registered) {
    ObjHandle* handle = nullptr;
    std::int32_t result = mng.newObj(handle, typeID, objID, 1000, Binary16::EMPTY);
    if (result == KessVaro::Result::OK && registered) result = mng.registerObj(handle, Binary16::EMPTY, false);
    if (result != KessVaro::Result::OK) {
        ADD_FAILURE() << "creating an object of type " << typeID << " failed: " << result;
        if (handle) freeObjHandle(&mng, handle);
        return nullptr;
    }
    return handle;
}

void TestStore::release(ObjHandle*& handle) {
    // A null handle is accepted and does nothing.
    if (handle) freeObjHandle(&mng, handle);
}

}  // namespace KessVaroTest
