/*
 * Sets object attributes from text properties keyed "TypeName.AttributeName". map takes the store
 * lock for the whole run and splits each key at its first dot. findObject picks the object and
 * findAttrib picks the attribute index and data type. setAttribByString then parses the text for
 * that data type and writes it through the store's unsaved setter, stamped with the current time
 * and the given changer. A failing property is logged and skipped, so the remaining properties are
 * still applied.
 */
#include "objstore/PropsObjMapper.h"

#include "KessTools/KMTime.h"
#include "KessTools/Logger.h"
#include "KessTypes/Exception.h"
#include "KessVaro/Results.h"
#include "platform/tools/FromString.h"
#include "objstore/DataTypes.h"
#include "objstore/ObjManager.h"
#include "platform/tools/StringToInt.h"

namespace KessVaro {

namespace {

constexpr std::uint32_t DECIMAL = 512;  // the decimal format flag alone

// Handles every data type without a branch of its own in setAttribByString: the text is parsed
// into a value-initialised value of the type's element type and written as a single element.
template <typename D>
std::int32_t writeParsed(ObjManager& store, ObjHandle*& handle, std::uint8_t attribIndex, const std::string& text,
                         const KessTypes::Binary16& changer, std::uint64_t time) REQUIRES(store.getLock()) {
    typename D::type value{};
    fromString(value, text, DECIMAL);
    return store.setAttribUnsave<D>(handle, false, time, changer, attribIndex, &value, 1, true);
}

}  // namespace

std::int32_t PropsObjMapper::map(ObjManager& store, const KessTools::Properties& properties,
                                 std::vector<ObjHandle*>& objects, const KessTypes::Binary16& changer) {
    KessTools::CriticalSection::Lock lock(store.getLock());
    std::int32_t result = Result::OK;
    for (const std::string& key : properties.propertyNames()) {
        const std::size_t dot = key.find('.');
        // A key without a dot names no object and is skipped without a log line; result keeps the
        // previous property's code.
        if (dot == std::string::npos) continue;
        // Splits at the first dot only, so "Motor.Speed.Max" gives type "Motor" and attribute
        // "Speed.Max".
        const std::string typeName = key.substr(0, dot), attribName = key.substr(dot + 1);
        const std::string value = properties.getProperty(key);
        // Must start NULL, because findObject leaves a non-NULL handle as it is.
        ObjHandle* handle = nullptr;
        findObject(store, objects, typeName, handle);
        if (handle == nullptr) {
            // The code logged here is the previous property's result (OK for the first property),
            // since this property produced none.
            KVA_LOG(KessTools::ELogLevel_ERROR, "PropsObjMapper(162)",
                    "processing property failed, unknown Object " << key << "=" << value << ". Error code: " << result);
            continue;
        }
        std::uint8_t attribIndex = 0;
        std::uint32_t dataType = 0;
        result = findAttrib(store, handle, attribName, attribIndex, dataType);
        if (result != Result::OK) {
            KVA_LOG(KessTools::ELogLevel_ERROR, "PropsObjMapper(151)",
                    "processing property failed, unknown Attribute " << key << "=" << value << ". Error code: " << result);
            continue;
        }
        // Only negative codes are logged; a positive code counts as success here but still becomes
        // the returned result if this is the last property.
        result = setAttribByString(store, handle, attribIndex, value, dataType, changer);
        if (result < 0)
            KVA_LOG(KessTools::ELogLevel_ERROR, "PropsObjMapper(140)",
                    "setAttrib by string failed, " << key << "=" << value << ". Error code: " << result);
    }
    // Earlier failures show only in the log: the caller sees just the last code set, e.g. an
    // unknown attribute followed by a good write returns OK.
    return result;
}

void PropsObjMapper::findObject(ObjManager& store, std::vector<ObjHandle*>& objects, const std::string& typeName,
                                ObjHandle*& handle) {
    if (handle != nullptr) return;
    // The first match in list order wins; an object whose type name cannot be read is passed over,
    // not reported.
    for (ObjHandle*& candidate : objects) {
        std::string name;
        if (store.getObjPropName(candidate, name) == Result::OK && name == typeName) {
            handle = candidate;
            return;
        }
    }
}

std::int32_t PropsObjMapper::findAttrib(ObjManager& store, ObjHandle*& handle, const std::string& name,
                                        std::uint8_t& attribIndex, std::uint32_t& dataType) {
    ObjProps props;
    // A failure to read the object's properties or any attribute's properties ends the search with
    // that code, even if a later attribute has the name.
    std::int32_t result = store.getObjProperties(handle, props);
    if (result != Result::OK) return result;
    for (std::uint8_t index : props.m_Attribs) {
        AttribProps attrib;
        result = store.getAttribProperties(handle, index, attrib);
        if (result != Result::OK) return result;
        if (attrib.m_Name == name) {
            attribIndex = index;
            dataType = attrib.m_DataType;
            return Result::OK;
        }
    }
    // No attribute of the object has the name.
    return Result::NOT_REGISTERED;
}

std::int32_t PropsObjMapper::setAttribByString(ObjManager& store, ObjHandle*& handle, std::uint8_t attribIndex,
                                               const std::string& text, std::uint32_t dataType,
                                               const KessTypes::Binary16& changer) {
    // One timestamp is taken before dispatch, so the value and its change time come from the same
    // moment.
    const std::uint64_t now = KessTools::KMTime::getCurrentTime();
    try {
        // visitDataType calls the lambda with a tag for a known type code; an unknown code goes to
        // the second function and gives INVALID_SETTING.
        return KessTypes::visitDataType(
            dataType,
            [&](auto tag) -> std::int32_t {
                // The lambda is a separate function, so the lock requirement is checked again
                // inside it.
                store.getLock().assertHeld();
                using Tag = decltype(tag);
                if constexpr (Tag::code == EDataType_BYTE) {
                    std::int32_t number = 0;
                    // The text is parsed as a 32-bit integer and only its low 8 bits are kept:
                    // "300" gives 300 & 0xFF = 44, and "-1" gives 255.
                    stringToInt(number, text, DECIMAL);
                    const auto value = static_cast<unsigned char>(number & 0xFF);
                    return store.setAttribUnsave<DT::Byte>(handle, false, now, changer, attribIndex, &value, 1, true);
                } else if constexpr (Tag::code == EDataType_INT32) {
                    std::int32_t value = 0;
                    stringToInt(value, text, DECIMAL);
                    return store.setAttribUnsave<DT::Int32>(handle, false, now, changer, attribIndex, &value, 1, true);
                } else if constexpr (Tag::code == EDataType_STRING) {
                    // Strings are stored as given, with no parsing.
                    return store.setAttribUnsave(handle, false, now, changer, attribIndex, text, true);
                } else if constexpr (Tag::code == EDataType_ID || Tag::code == EDataType_BINARY16 ||
                                     Tag::code == EDataType_RESSTRING) {
                    // IDs, binary values and resource strings cannot be set from text by this
                    // path.
                    return Result::INVALID_SETTING;
                } else {
                    return writeParsed<Tag>(store, handle, attribIndex, text, changer, now);
                }
            },
            [] { return Result::INVALID_SETTING; });
    } catch (const KessTypes::Exception& e) {
        return e.getCode();
    }
}

}  // namespace KessVaro
