#pragma once
// An object type: identity, version, classification and scopes, the table of group types with their
// attribute definitions, and the default object whose groups hold every attribute's default value.
// Built once by the type registry, read-only afterwards (apart from the application callback slots).

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "objstore/CallbackList.h"
#include "KessTypes/Binary16.h"
#include "KessTypes/ResString.h"
#include "KessTypes/VarChar.h"
#include "KessVaro/AttribProps.h"
#include "KessVaro/GroupProps.h"
#include "KessVaro/ObjProps.h"
#include "objstore/BlockPool.h"

namespace KessVaro {

class BaseAttrib;
class GroupType;
class Obj;

class ObjType {
public:
    // Per-type application callback lists, in slot order.
    enum ECallback {
        ECallback_OBJECT_CHANGE = 0,
        ECallback_OBJECT_NEW = 1,
        ECallback_OBJECT_VALID_CHANGE = 2,
        ECallback_OBJECT_STATE_CHANGE = 3,
        ECallback_OBJECT_CHANGE_REQUEST = 4,
        ECallback_OBJECT_CREATE_REQUEST = 5,
        ECallback_COUNT = 6,
    };

    ObjType(const ObjProps& props, std::uint16_t scopeCount, const std::int32_t* scopes);
    ObjType(const ObjType&) = delete;
    ObjType& operator=(const ObjType&) = delete;
    ~ObjType();

    std::uint8_t addGroupType(std::uint8_t index, const GroupProps& props);

    // One member per value type: the default value and the limits of the attribute.
    std::int32_t addAttrib(std::uint8_t index, const AttribProps& props, bool def, bool min, bool max);
    std::int32_t addAttrib(std::uint8_t index, const AttribProps& props, unsigned char def, unsigned char min,
                           unsigned char max);
    std::int32_t addAttrib(std::uint8_t index, const AttribProps& props, short def, short min, short max);
    std::int32_t addAttrib(std::uint8_t index, const AttribProps& props, int def, int min, int max);
    std::int32_t addAttrib(std::uint8_t index, const AttribProps& props, long long def, long long min,
                           long long max);
    std::int32_t addAttrib(std::uint8_t index, const AttribProps& props, unsigned short def, unsigned short min,
                           unsigned short max);
    std::int32_t addAttrib(std::uint8_t index, const AttribProps& props, unsigned int def, unsigned int min,
                           unsigned int max);
    // UInt64 and Tick.
    std::int32_t addAttrib(std::uint8_t index, const AttribProps& props, unsigned long long def,
                           unsigned long long min, unsigned long long max);
    std::int32_t addAttrib(std::uint8_t index, const AttribProps& props, float def, float min, float max);
    std::int32_t addAttrib(std::uint8_t index, const AttribProps& props, double def, double min, double max);
    // Binary16 and ID.
    std::int32_t addAttrib(std::uint8_t index, const AttribProps& props, const KessTypes::Binary16& def,
                           const KessTypes::Binary16& min, const KessTypes::Binary16& max);
    std::int32_t addAttrib(std::uint8_t index, const AttribProps& props, const KessTypes::VarChar& def,
                           std::uint16_t minLength, std::uint16_t maxLength) {
        return addStringAttrib(index, props, def.str(), minLength, maxLength);
    }
    std::int32_t addAttrib(std::uint8_t index, const AttribProps& props, const KessTypes::ResString& def,
                           std::uint16_t minLength, std::uint16_t maxLength) {
        return addResStringAttrib(index, props, def.id(), def.str(), minLength, maxLength);
    }
    // String: limits are lengths in UTF-16 units. A default longer than the maximum is cut to it.
    std::int32_t addStringAttrib(std::uint8_t index, const AttribProps& props, const std::u16string& def,
                                 std::uint16_t minLength, std::uint16_t maxLength);
    // ResString: default text identifier and text; a default longer than the maximum is cut to it.
    std::int32_t addResStringAttrib(std::uint8_t index, const AttribProps& props,
                                    const KessTypes::Binary16& defTextID, const std::u16string& def,
                                    std::uint16_t minLength, std::uint16_t maxLength);

    std::int32_t registerAttrib(std::uint8_t index, BaseAttrib* attrib, GroupType* groupType, std::uint32_t growth);
    void finalize();

    std::int32_t getGroupType(std::uint8_t index, GroupType*& groupType) const;
    std::int32_t getAttrib(BaseAttrib*& attrib, std::uint8_t index) const;
    std::int32_t findAttrib(BaseAttrib*& attrib, std::uint8_t index) const;
    std::int32_t getAttribIndex(std::uint8_t groupIndex, std::uint8_t position, std::uint8_t& attribIndex) const;
    std::int32_t getGroupAttribIndices(std::uint8_t groupIndex, std::vector<std::uint8_t>& indices) const;

    const std::string& getName() const { return m_Name; }
    std::uint32_t getTypeID() const { return m_nTypeID; }
    std::uint16_t getClassification() const { return m_nClassification; }
    std::uint16_t getVersion() const { return m_nVersion; }
    std::uint16_t getCompMask() const { return m_nCompMask; }
    std::uint16_t getScopeCount() const { return static_cast<std::uint16_t>(m_Scopes.size()); }
    const std::vector<std::int32_t>& getScopes() const { return m_Scopes; }
    Obj* getDefaultObj() const { return m_pDefaultObj; }
    std::uint8_t getDefinedGroupCount() const { return m_nDefinedGroups; }
    std::uint8_t getGroupTableSize() const { return static_cast<std::uint8_t>(m_GroupTable.size()); }
    std::uint8_t getDefinedAttribCount() const { return m_nDefinedAttribs; }
    std::uint8_t getAttribTableSize() const { return static_cast<std::uint8_t>(m_AttribTable.size()); }
    const std::vector<BaseAttrib*>& getAttribTable() const { return m_AttribTable; }
    const std::vector<GroupType*>& getGroupTable() const { return m_GroupTable; }
    const std::vector<std::uint8_t>& getGroupIndexList() const { return m_GroupIndexList; }
    const std::vector<std::uint8_t>& getAttribIndexList() const { return m_AttribIndexList; }
    CallbackList::Slot& callbackSlot(ECallback kind) { return m_pCallbacks[kind]; }
    BlockPool& getObjBlocks() { return m_ObjBlocks; }

private:
    template <typename A, typename T>
    std::int32_t addFixed(std::uint8_t index, const AttribProps& props, const T& def, const T& min, const T& max,
                          int line);
    GroupType* groupFor(const AttribProps& props, int line, const char* prefix) const;

    std::string m_Name;
    std::uint32_t m_nTypeID;
    std::uint16_t m_nClassification;
    std::uint16_t m_nVersion;
    std::uint16_t m_nCompMask;
    std::vector<std::int32_t> m_Scopes;
    CallbackList::Slot m_pCallbacks[ECallback_COUNT] = {};
    Obj* m_pDefaultObj;
    std::uint8_t m_nDefinedGroups = 0;
    std::uint8_t m_nDefinedAttribs = 0;
    std::vector<BaseAttrib*> m_AttribTable;
    std::vector<GroupType*> m_GroupTable;
    std::vector<std::uint8_t> m_GroupIndexList;
    std::vector<std::uint8_t> m_AttribIndexList;
    // Every definition and group type made for this type, also those a repeated index pushed out of a slot.
    std::vector<std::unique_ptr<BaseAttrib>> m_OwnedAttribs;
    std::vector<std::unique_ptr<GroupType>> m_OwnedGroupTypes;
    BlockPool m_ObjBlocks;  // the store's objects of this type, with the groups made with them (Obj::make)
};

}  // namespace KessVaro
