#pragma once
// The text source of the system's object types ("KessVaro.types") and its translation into
// type-definition objects of the meta-type ObjTypeDef (type 0), the form the type registry builds
// types from and "metadata.osd" stores. The source's syntax is described in its own header.

#include <cstdint>
#include <istream>
#include <string>
#include <vector>

#include "KessTypes/Binary16.h"
#include "KessVaro/WellKnownIDs.h"

namespace KessVaro {

class ObjHandle;
class ObjManager;

struct TypeSourceGroup {
    std::uint8_t m_nIndex = 0;
    std::uint32_t m_nOptions = 0x02;  // GroupOptions bits: 0x01 unique, 0x02 public, 0x04 counter,
                                      // 0x08 container, 0x10 const, 0x20 alteration 1
    std::uint8_t m_nAccess = 0;
    std::uint16_t m_nGroupType = 0;
};

struct TypeSourceAttrib {
    std::uint8_t m_nIndex = 0;
    std::string m_Name;
    std::uint8_t m_nGroup = 0;
    std::uint8_t m_nDataType = 0;
    std::uint16_t m_nBaseUnit = 0;
    std::uint32_t m_nOptions = 0;  // AOptions: 0x04 has a minimum, 0x08 has a maximum
    // Raw 16-byte entries as the definition object holds them (value little-endian in the leading
    // bytes; lengths for String and ResString limits; the text identifier for a ResString default).
    KessTypes::Binary16 m_Default;
    KessTypes::Binary16 m_Min;
    KessTypes::Binary16 m_Max;
    std::u16string m_DefaultText;  // String and ResString
};

struct TypeSourceType {
    std::uint32_t m_nTypeID = 0;
    std::string m_Name;
    std::uint16_t m_nClassification = 0;
    std::uint16_t m_nVersMajor = 0;
    std::uint16_t m_nVersComp = 0;
    std::vector<std::int32_t> m_Scopes;
    std::vector<TypeSourceGroup> m_Groups;    // in source order
    std::vector<TypeSourceAttrib> m_Attribs;  // in source order (the order of values in each group)
    int m_nLine = 0;

    const TypeSourceAttrib* findAttrib(std::uint8_t index) const;
    const TypeSourceGroup* findGroup(std::uint8_t index) const;
};

// One node of the class tree: a class object (type 2000) naming its class and its parent class.
struct TypeSourceClass {
    std::uint16_t m_nClassID = 0;
    std::uint16_t m_nParentID = 0;  // 0: a root class
    int m_nLine = 0;
};

struct TypeSource {
    std::uint64_t m_nMetadataVersion = 0;
    std::vector<TypeSourceType> m_Types;
    std::vector<TypeSourceClass> m_Classes;  // in source order (the order the tree is built in)

    const TypeSourceType* findType(std::uint32_t typeID) const;
    const TypeSourceClass* findClass(std::uint16_t classID) const;
};

// The type of the class objects and the attributes that hold their class and parent class.
constexpr std::uint32_t CLASS_OBJECT_TYPE_ID = TypeID::CLASS;
constexpr std::uint8_t CLASS_OBJECT_CLASS_ATTRIB = 3;
constexpr std::uint8_t CLASS_OBJECT_PARENT_ATTRIB = 4;

// Parses and checks a source. On failure the result is false and error names the line and the fault.
bool parseTypeSource(std::istream& input, TypeSource& source, std::string& error);
bool loadTypeSource(const std::string& path, TypeSource& source, std::string& error);

// Fills a type-definition object (an object of type 0, typically new and unregistered) with the
// definition of one type. 0 or the store's failure code.
std::int32_t writeTypeDefinition(const TypeSourceType& type, ObjHandle*& handle);

// The ObjID a definition object of this type carries.
KessTypes::Binary16 typeDefinitionObjID(std::uint32_t typeID);

// The ObjID a class object of this class carries.
KessTypes::Binary16 classObjectObjID(std::uint16_t classID);

// Writes class and parent class into a class object (an object of type 2000). 0 or the store's
// failure code.
std::int32_t writeClassObject(ObjManager& manager, const TypeSourceClass& node, ObjHandle*& handle);

// Builds the definition object of every type of the source and defines its type in the store's type
// registry (the first definition of an ID wins). 0 or the first failure code.
std::int32_t defineSourceTypes(ObjManager& manager, const TypeSource& source);

}  // namespace KessVaro
