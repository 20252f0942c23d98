/*
 * Builds object types from type-definition objects and keeps them in the registry's table. getType
 * first looks in the table, then rechecks under the store lock. On a miss, defineType has the
 * loader fill a blank object of the meta-type. buildType reads that object's attribute lists into
 * TypeDefLists, makes the type, then adds its groups and attributes and finalizes it. enter puts
 * the built type in the table under m_Mutex, and listeners are called after every lock is
 * released. The meta-type itself, type 0, is built by hand once per registry.
 */
#include "objstore/ObjTypeDefinition.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <type_traits>

#include "KessTools/Logger.h"
#include "KessTypes/DataTypeVisit.h"
#include "objstore/Attrib.h"
#include "objstore/AttribArray.h"
#include "objstore/Obj.h"
#include "objstore/ObjHandle.h"
#include "objstore/ObjManager.h"
#include "objstore/ObjType.h"
#include "KessTypes/Convert.h"
#include "KessVaro/Results.h"

namespace KessVaro {

namespace {

using KessTypes::Binary16;

// Upper bounds of the length range a defined String or ResString attribute may declare; a larger
// declared maximum is cut to these.
constexpr std::uint16_t STRING_MAX_LENGTH = 512;
constexpr std::uint16_t RESSTRING_MAX_LENGTH = 128;
// Upper bound of a Tick attribute whose definition declares no maximum; its lower bound is then 0.
constexpr unsigned long long OPEN_END_TIME = 253402300799999ull;

// Attribute indices of the meta-type.
enum EMeta : std::uint8_t {
    // These indices must match the attributes buildObjTypeDef gives the meta-type, since
    // TypeDefLists::read fetches each list by them.
    GROUP_ID = 3, GROUP_OPTIONS = 4, GROUP_ACCESS = 5, GROUP_TYPE = 6,
    LINK_ID = 7, ATTRIB_ID = 8, NAME = 9, A_OPTIONS = 10, A_BASE_UNIT = 11, DATATYPE = 12,
    DEFAULT = 13, MIN = 14, MAX = 15, DEFAULT_STRING = 16,
    TYPE_ID = 17, TYPE_NAME = 18, CLASSIFICATION = 19, SCOPE_ID = 20, VERS_MAJOR = 21, VERS_COMP = 22,
};

// Reads element i of a list of fixed-size values by copying its bytes, so the view's data need not
// be aligned for T; an index past the end gives a value-initialized T, 0 for the numeric types
// used here.
template <typename T>
T element(const BaseAttribArray& view, std::size_t i) {
    T value{};
    if (i < view.getCount()) std::memcpy(&value, view.getData() + i * sizeof(T), sizeof(T));
    return value;
}

// Text of element i of a String view (fixed elements at multiples of their room, variable ones back to back).
std::u16string textElement(const BaseAttribArray& view, std::size_t i, bool fixed) {
    if (i >= view.getCount()) return {};
    const unsigned char* p = view.getData();
    const unsigned char* end = p + view.getSize();
    // Fixed elements: the stride is the view's size over its count, e.g. 40 bytes in 2 elements
    // puts element 1 at byte 20.
    if (fixed) {
        p += i * (view.getSize() / view.getCount());
    } else {
        // Variable elements: each begins with its 16-bit length, and stringElemSize of that length
        // is the room it takes; the walk stops where no length prefix fits.
        for (std::size_t k = 0; k < i && p + 2 <= end; ++k) {
            std::uint16_t len;
            std::memcpy(&len, p, 2);
            p += stringElemSize(len);
        }
    }
    if (p + 2 > end) return {};
    std::uint16_t length;
    std::memcpy(&length, p, 2);
    // The length is cut to the characters left in the view, e.g. a stored 30 with only 10 bytes
    // after the prefix gives 5 characters, so a short list is never read past its end.
    length = static_cast<std::uint16_t>(std::min<std::size_t>(length, static_cast<std::size_t>(end - p - 2) / 2));
    std::u16string text(length, u'\0');
    if (length) std::memcpy(text.data(), p + 2, length * 2u);
    return text;
}

// Raw value of element i, or a default Binary16 past the end; rawValue then reinterprets its
// leading bytes as the attribute's own type.
Binary16 rawElement(const BaseAttribArray& view, std::size_t i) {
    return i < view.getCount() ? Binary16(view.getData() + i * Binary16::SIZE) : Binary16();
}

template <typename T>
T rawValue(const Binary16& raw) {
    T value;
    std::memcpy(&value, raw.data(), sizeof(T));
    return value;
}

// Adds a numeric attribute whose default and bounds arrive as raw values; a bound the options do
// not declare falls back to the given lowest or highest value.
template <typename T>
std::int32_t addRaw(ObjType& type, std::uint8_t index, const AttribProps& props, bool hasMin, bool hasMax,
                    const Binary16& def, const Binary16& min, const Binary16& max, T lowest, T highest) {
    return type.addAttrib(index, props, rawValue<T>(def), hasMin ? rawValue<T>(min) : lowest,
                          hasMax ? rawValue<T>(max) : highest);
}

// Meta-type groups are never public; only the container flag and access rights vary.
GroupProps metaGroup(bool container, std::uint8_t access) {
    GroupProps props;
    props.m_Container = container;
    props.m_Public = false;
    props.m_AccessRights = access;
    return props;
}

AttribProps metaAttrib(const char* name, std::uint8_t group, std::uint8_t dataType) {
    AttribProps props;
    props.m_Name = name;
    props.m_GroupID = group;
    props.m_DataType = dataType;
    return props;
}

// The attributes of a type definition object, each a list with one element per type, group or
// attribute entry.
struct TypeDefLists {
    // Lists for the type itself; only element 0 is used, except for scopeID, whose every element
    // is one scope.
    AttribArray<int, EDataType_INT32> scopeID;
    AttribArray<unsigned int, EDataType_UINT32> typeIDs;
    AttribArray<unsigned short, EDataType_UINT16> classification;
    BaseAttribArray typeName{EDataType_STRING};
    AttribArray<unsigned short, EDataType_UINT16> versMajor, versComp;
    // Per-group lists, parallel by position: entry i of each describes the same group.
    AttribArray<unsigned char, EDataType_BYTE> groupID;
    AttribArray<unsigned int, EDataType_UINT32> groupOptions;
    AttribArray<unsigned char, EDataType_BYTE> groupAccess;
    AttribArray<unsigned short, EDataType_UINT16> groupType;
    // Per-attribute lists, parallel by position; linkID is the group an attribute belongs to and
    // attribID its index in the type.
    AttribArray<unsigned char, EDataType_BYTE> linkID, attribID;
    AttribArray<unsigned int, EDataType_UINT32> aOptions;
    AttribArray<unsigned short, EDataType_UINT16> aBaseUnit;
    AttribArray<unsigned char, EDataType_BYTE> dataType;
    AttribArray<Binary16, EDataType_BINARY16> defaults, mins, maxs;
    BaseAttribArray defaultString{EDataType_STRING}, names{EDataType_STRING};

    // Fills every list from its meta-type attribute, stopping at the first read that fails and
    // returning that result.
    std::int32_t read(ObjHandle*& handle) {
        const std::pair<std::uint8_t, BaseAttribArray*> reads[] = {
            {SCOPE_ID, &scopeID},       {TYPE_ID, &typeIDs},     {CLASSIFICATION, &classification},
            {TYPE_NAME, &typeName},     {VERS_MAJOR, &versMajor}, {VERS_COMP, &versComp},
            {GROUP_ID, &groupID},       {GROUP_OPTIONS, &groupOptions}, {GROUP_ACCESS, &groupAccess},
            {GROUP_TYPE, &groupType},   {LINK_ID, &linkID},      {ATTRIB_ID, &attribID},
            {A_OPTIONS, &aOptions},     {A_BASE_UNIT, &aBaseUnit}, {DATATYPE, &dataType},
            {DEFAULT, &defaults},       {DEFAULT_STRING, &defaultString}, {MIN, &mins},
            {MAX, &maxs},               {NAME, &names}};
        for (const auto& [index, view] : reads) {
            const std::int32_t result = ObjManager::getAttrib(handle, index, *view, 0);
            if (result != Result::OK) return result;
        }
        return Result::OK;
    }
};

std::unique_ptr<ObjType> makeDefinedType(const TypeDefLists& def) {
    ObjProps props;
    // Scalar properties come from element 0 of their lists; a missing element reads as 0 or empty
    // text.
    props.m_TypeID = element<unsigned int>(def.typeIDs, 0);
    props.m_TypeName = KessTypes::Convert::toAString(textElement(def.typeName, 0, false));
    props.m_Classification = element<unsigned short>(def.classification, 0);
    props.m_VersMajor = element<unsigned short>(def.versMajor, 0);
    props.m_VersComp = element<unsigned short>(def.versComp, 0);
    // Every ScopeID element becomes one scope of the type, the count passed on as 16 bits.
    std::vector<std::int32_t> scopes(def.scopeID.getCount());
    for (std::size_t i = 0; i < scopes.size(); ++i) scopes[i] = element<int>(def.scopeID, i);
    return std::make_unique<ObjType>(props, static_cast<std::uint16_t>(scopes.size()), scopes.data());
}

// Group entries, last to first; the entry count is 8-bit.
void addDefinedGroups(ObjType& type, const TypeDefLists& def) {
    const auto groupCount = static_cast<std::uint8_t>(def.groupID.getCount());
    for (std::size_t i = groupCount; i-- > 0;) {
        const unsigned int options = element<unsigned int>(def.groupOptions, i);
        GroupProps group;
        // Options bits: 0x01 unique, 0x02 public, 0x04 counter, 0x08 container; 0x10 then 0x20
        // choose the alteration, e.g. 0x30 gives 0 because 0x10 is tested first, and neither bit
        // gives 2.
        group.m_Unique = (options & 0x01) != 0;
        group.m_Public = (options & 0x02) != 0;
        group.m_Counter = (options & 0x04) != 0;
        group.m_Container = (options & 0x08) != 0;
        group.m_Alteration = (options & 0x10) ? 0 : ((options & 0x20) ? 1 : 2);
        group.m_GroupType = element<unsigned short>(def.groupType, i);
        group.m_AccessRights = element<unsigned char>(def.groupAccess, i);
        type.addGroupType(element<unsigned char>(def.groupID, i), group);
    }
}

// Attribute entry i; an entry of no known data type is left out.
std::int32_t addDefinedAttrib(ObjType& t, const TypeDefLists& def, std::size_t i) {
    const std::uint8_t dt = element<unsigned char>(def.dataType, i);
    // Only codes from BOOL through RESSTRING are built; any other code returns OK without adding
    // anything, so the rest of the type still builds.
    if (dt < EDataType_BOOL || dt > EDataType_RESSTRING) return Result::OK;
    AttribProps attrib;
    // Attribute names are read as fixed-room elements, unlike the type name, which is read back to
    // back.
    attrib.m_Name = KessTypes::Convert::toAString(textElement(def.names, i, true));
    attrib.m_GroupID = element<unsigned char>(def.linkID, i);
    attrib.m_DataType = dt;
    attrib.m_BaseUnit = element<unsigned short>(def.aBaseUnit, i);
    const std::uint8_t index = element<unsigned char>(def.attribID, i);
    const unsigned int options = element<unsigned int>(def.aOptions, i);
    // Options 0x04 and 0x08 say whether Min and Max hold declared bounds; otherwise the data
    // type's full range applies.
    const bool hasMin = (options & 0x04) != 0, hasMax = (options & 0x08) != 0;
    const Binary16 dflt = rawElement(def.defaults, i), min = rawElement(def.mins, i), max = rawElement(def.maxs, i);
    // visitDataType calls the first callable with a tag for the code, whose type and code pick a
    // branch at compile time; the second callable answers OK and adds nothing.
    return KessTypes::visitDataType(
        dt,
        [&](auto tag) -> std::int32_t {
            using Tag = decltype(tag);
            using T = typename Tag::type;
            // Tick is tested before the arithmetic branch, so its undeclared bounds are 0 and
            // OPEN_END_TIME, not numeric limits. For String and ResString, Min and Max are read as
            // 16-bit lengths whatever the options say, with the maximum cut to its limit, e.g. 600
            // becomes 512; the default text comes from DefaultString, and a ResString also takes
            // the raw Default. Any other type takes raw Binary16 values, bounded by Binary16::MIN
            // and MAX when undeclared.
            if constexpr (Tag::code == EDataType_TICK)
                return addRaw<T>(t, index, attrib, hasMin, hasMax, dflt, min, max, 0, OPEN_END_TIME);
            else if constexpr (std::is_arithmetic_v<T>)
                return addRaw<T>(t, index, attrib, hasMin, hasMax, dflt, min, max, std::numeric_limits<T>::lowest(),
                                 std::numeric_limits<T>::max());
            else if constexpr (Tag::code == EDataType_STRING)
                return t.addStringAttrib(index, attrib, textElement(def.defaultString, i, true),
                                         rawValue<std::uint16_t>(min),
                                         std::min(rawValue<std::uint16_t>(max), STRING_MAX_LENGTH));
            else if constexpr (Tag::code == EDataType_RESSTRING)
                return t.addResStringAttrib(index, attrib, dflt, textElement(def.defaultString, i, true),
                                            rawValue<std::uint16_t>(min),
                                            std::min(rawValue<std::uint16_t>(max), RESSTRING_MAX_LENGTH));
            else
                return t.addAttrib(index, attrib, dflt, hasMin ? min : Binary16::MIN, hasMax ? max : Binary16::MAX);
        },
        []() -> std::int32_t { return Result::OK; });
}

}  // namespace

// buildObjTypeDef returns null when it fails, which leaves getObjTypeDef null.
ObjTypeDefinition::ObjTypeDefinition() : m_pMeta(buildObjTypeDef()) {}

// The registry owns every type in the table and deletes it here, so pointers handed out by
// findType, getType or getTypes are invalid afterwards; the meta-type goes with m_pMeta.
ObjTypeDefinition::~ObjTypeDefinition() {
    KessTools::MutexLock lock(m_Mutex);
    for (auto& [typeID, type] : m_TypeMap) delete type;
    m_TypeMap.clear();
    m_nTypeCount = 0;
}

// Atomic load without the table lock; the value may trail an enter running at the same time.
std::size_t ObjTypeDefinition::getTypeCount() const { return m_nTypeCount.load(); }

// The pointer stays owned by the registry; the lock covers only the lookup.
ObjType* ObjTypeDefinition::findType(std::uint32_t typeID) const {
    KessTools::MutexLock lock(m_Mutex);
    auto it = m_TypeMap.find(typeID);
    return it == m_TypeMap.end() ? nullptr : it->second;
}

// The copy is made under the lock, so callers can walk it while other threads enter types; its
// pointers are still owned by the registry.
ObjTypeDefinition::TypeMap ObjTypeDefinition::getTypes() const {
    KessTools::MutexLock lock(m_Mutex);
    return m_TypeMap;
}

// The count is set under the same lock as the map, so after each enter it equals the map's size.
bool ObjTypeDefinition::enter(std::uint32_t typeID, ObjType*& type) {
    KessTools::MutexLock lock(m_Mutex);
    auto [it, entered] = m_TypeMap.try_emplace(typeID, type);
    m_nTypeCount = m_TypeMap.size();
    if (!entered) {
        // Another thread loaded the same type meanwhile: the first definition serves.
        delete type;
        // The caller's pointer now refers to the type already held, never to the one just deleted.
        type = it->second;
    }
    return entered;
}

std::int32_t ObjTypeDefinition::getType(std::uint32_t typeID, ObjType*& type) {
    // Type 0 is the meta-type, served without the table or the loader.
    type = nullptr;
    if (typeID == 0) {
        type = getObjTypeDef();
        return Result::OK;
    }
    // Fast path without the store lock; a miss is checked again under it.
    if ((type = findType(typeID)) != nullptr) return Result::OK;
    bool entered = false;
    {
        std::optional<KessTools::CriticalSection::Lock> storeLock;
        // With no store lock set, loading goes ahead without one.
        if (m_pStoreLock) storeLock.emplace(*m_pStoreLock);
        // Loaded meanwhile by a thread that held the store lock before this one.
        if ((type = findType(typeID)) != nullptr) return Result::OK;
        std::int32_t result = defineType(typeID, type);
        // A loader's NO_TYPE_INDEX reaches the caller as UNKNOWN_TYPE; other errors pass through
        // unchanged.
        if (result == Result::NO_TYPE_INDEX) return Result::UNKNOWN_TYPE;
        if (result != Result::OK) return result;
        entered = enter(typeID, type);
    }
    // Listeners run after the store lock is released, and only in the thread whose type was
    // entered.
    if (entered) m_OnTypeDefined.call(typeID);
    return Result::OK;
}

std::int32_t ObjTypeDefinition::defineType(std::uint32_t typeID, ObjType*& type) {
    // Without a loader every ID fails with NOT_INITIALISED, 0 included, as this check comes first.
    if (m_pCallback == nullptr) return Result::NOT_INITIALISED;
    if (typeID == 0) {
        type = getObjTypeDef();
        return Result::OK;
    }
    std::int32_t result = Result::OK;
    type = nullptr;
    {
        // A blank object of the meta-type for the loader to fill; the handle is freed inside this
        // block, before the object goes out of scope.
        Obj definition(getObjTypeDef(), Binary16::EMPTY, 0, 0);
        ObjHandle* handle = getObjHandle(&definition, true);
        result = m_pCallback->loadTypeDefinition(typeID, handle);
        if (result == Result::OK) result = buildType(handle, type);
        // A loader that found nothing leaves the object empty, which describes type 0: the ID is unknown.
        if (result == Result::OK && type->getTypeID() != typeID) result = Result::UNKNOWN_TYPE;
        freeObjHandle(handle);
    }
    // On any failure, a type built so far is deleted and null returned; deleting null does
    // nothing.
    if (result != Result::OK) {
        delete type;
        type = nullptr;
        KVA_LOG(KessTools::ELogLevel_FATAL, "ObjTypeDefinition(190)",
                "defineType (TypeID: " << typeID << ") failed. Error code: " << result);
    }
    return result;
}

std::int32_t ObjTypeDefinition::defineType(ObjHandle*& handle) {
    // Builds a type from a definition object the caller already has, under the store lock that
    // reading it requires.
    ObjType* type = nullptr;
    std::optional<KessTools::CriticalSection::Lock> storeLock;
    if (m_pStoreLock) storeLock.emplace(*m_pStoreLock);
    std::int32_t result = buildType(handle, type);
    // The store lock is released before the type is entered, so listeners never run under it.
    storeLock.reset();
    if (result != Result::OK) {
        delete type;
        return result;
    }
    const std::uint32_t typeID = type->getTypeID();
    // A built type whose ID is 0 is dropped with OK, so the meta-type is never replaced.
    if (typeID == 0) {
        delete type;
        return Result::OK;
    }
    // The first definition of an ID wins.
    if (enter(typeID, type)) m_OnTypeDefined.call(typeID);
    return Result::OK;
}

std::int32_t ObjTypeDefinition::buildType(ObjHandle*& handle, ObjType*& out) {
    out = nullptr;
    auto fail = [&](std::int32_t code) {
        KVA_LOG(KessTools::ELogLevel_FATAL, "ObjTypeDefinition(491)", "buildType failed. Error code: " << code);
        return code;
    };
    // Only an object of the meta-type, type ID 0, can define a type.
    if (handle == nullptr || handle->getObj() == nullptr || handle->getObj()->getType()->getTypeID() != 0)
        return fail(Result::INVALID_HANDLE);
    TypeDefLists def;
    std::int32_t result = def.read(handle);
    if (result != Result::OK) return fail(result);
    // The unique_ptr deletes the partly built type when an attribute fails, and out stays null.
    std::unique_ptr<ObjType> type = makeDefinedType(def);
    addDefinedGroups(*type, def);
    // One attribute per AttribID element; the other attribute lists are read at the same position,
    // and missing elements give 0 or empty.
    for (std::size_t i = 0; i < def.attribID.getCount(); ++i) {
        result = addDefinedAttrib(*type, def, i);
        if (result != Result::OK) return fail(result);
    }
    // finalize runs only once all groups and attributes are added, and only then is the type
    // released to the caller.
    type->finalize();
    out = type.release();
    return Result::OK;
}

// Built by hand, since no definition object can describe the meta-type before it exists.
ObjType* ObjTypeDefinition::buildObjTypeDef() {
    ObjProps props;
    props.m_TypeID = 0;
    props.m_TypeName = "ObjTypeDef";
    props.m_Classification = 300;
    const std::int32_t scope = 111;
    auto type = std::make_unique<ObjType>(props, 1, &scope);
    std::int32_t result = Result::OK;
    // check keeps the first failing result; later calls still run but do not overwrite it, so the
    // log shows that first code.
    auto check = [&](std::int32_t r) {
        if (result == Result::OK) result = r;
    };
    ObjType& t = *type;
    // Each group is added before the attributes that name it as their group.
    t.addGroupType(7, metaGroup(false, 0x0F));
    check(t.addAttrib(VERS_MAJOR, metaAttrib("VersMajor", 7, EDataType_UINT16), (unsigned short)0, (unsigned short)0, (unsigned short)USHRT_MAX));
    check(t.addAttrib(VERS_COMP, metaAttrib("VersComp", 7, EDataType_UINT16), (unsigned short)0, (unsigned short)0, (unsigned short)USHRT_MAX));
    t.addGroupType(6, metaGroup(true, 0x0F));
    check(t.addAttrib(SCOPE_ID, metaAttrib("ScopeID", 6, EDataType_INT32), 0, INT_MIN, INT_MAX));
    t.addGroupType(4, metaGroup(true, 0x0F));
    check(t.addAttrib(LINK_ID, metaAttrib("LinkID", 4, EDataType_BYTE), (unsigned char)0, (unsigned char)0, (unsigned char)UCHAR_MAX));
    check(t.addAttrib(ATTRIB_ID, metaAttrib("AttribID", 4, EDataType_BYTE), (unsigned char)0, (unsigned char)0, (unsigned char)UCHAR_MAX));
    check(t.addStringAttrib(NAME, metaAttrib("Name", 4, EDataType_STRING), u" ", 1, 16));
    check(t.addAttrib(A_OPTIONS, metaAttrib("AOptions", 4, EDataType_UINT32), 0u, 0u, 28u));
    check(t.addAttrib(A_BASE_UNIT, metaAttrib("ABaseUnit", 4, EDataType_UINT16), (unsigned short)0, (unsigned short)0, (unsigned short)16384));
    check(t.addAttrib(DATATYPE, metaAttrib("Datatype", 4, EDataType_BYTE), (unsigned char)1, (unsigned char)1, (unsigned char)15));
    check(t.addAttrib(DEFAULT, metaAttrib("Default", 4, EDataType_BINARY16), Binary16::MIN, Binary16::MIN, Binary16::MAX));
    check(t.addAttrib(MIN, metaAttrib("Min", 4, EDataType_BINARY16), Binary16::MIN, Binary16::MIN, Binary16::MAX));
    check(t.addAttrib(MAX, metaAttrib("Max", 4, EDataType_BINARY16), Binary16::MIN, Binary16::MIN, Binary16::MAX));
    check(t.addStringAttrib(DEFAULT_STRING, metaAttrib("DefaultString", 4, EDataType_STRING), u"", 0, 50));
    t.addGroupType(5, metaGroup(false, 0x0F));
    check(t.addAttrib(TYPE_ID, metaAttrib("TypeID", 5, EDataType_UINT32), 0u, 0u, UINT_MAX));
    check(t.addStringAttrib(TYPE_NAME, metaAttrib("TypeName", 5, EDataType_STRING), u" ", 1, 32));
    check(t.addAttrib(CLASSIFICATION, metaAttrib("Classification", 5, EDataType_UINT16), (unsigned short)0, (unsigned short)0, (unsigned short)USHRT_MAX));
    t.addGroupType(3, metaGroup(true, 0x0F));
    check(t.addAttrib(GROUP_ID, metaAttrib("GroupID", 3, EDataType_BYTE), (unsigned char)0, (unsigned char)0, (unsigned char)UCHAR_MAX));
    // GroupOptions defaults to 2, the public bit as addDefinedGroups reads it, and its range 0..63
    // covers bits 0x01 through 0x20.
    check(t.addAttrib(GROUP_OPTIONS, metaAttrib("GroupOptions", 3, EDataType_UINT32), 2u, 0u, 63u));
    check(t.addAttrib(GROUP_ACCESS, metaAttrib("GroupAccess", 3, EDataType_BYTE), (unsigned char)0, (unsigned char)0, (unsigned char)UCHAR_MAX));
    check(t.addAttrib(GROUP_TYPE, metaAttrib("GroupType", 3, EDataType_UINT16), (unsigned short)0, (unsigned short)0, (unsigned short)USHRT_MAX));
    t.addGroupType(2, metaGroup(true, 0x00));
    check(t.addAttrib(2, metaAttrib("Context", 2, EDataType_ID), Binary16::EMPTY, Binary16::MIN, Binary16::MAX));
    t.addGroupType(1, metaGroup(true, 0x00));
    check(t.addAttrib(1, metaAttrib("Location", 1, EDataType_ID), Binary16::EMPTY, Binary16::MIN, Binary16::MAX));
    t.addGroupType(0, metaGroup(false, 0x00));
    check(t.addAttrib(0, metaAttrib("Valid", 0, EDataType_BOOL), true, false, true));
    // On failure the partly built meta-type is freed by the unique_ptr and null is returned.
    if (result != Result::OK) {
        KVA_LOG(KessTools::ELogLevel_FATAL, "ObjTypeDefinition(727)", "buildObjTypeDef failed. Error code: " << result);
        return nullptr;
    }
    t.finalize();
    return type.release();
}

}  // namespace KessVaro
