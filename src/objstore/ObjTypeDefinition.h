#pragma once
// Type registry of one store: builds object types from type-definition objects of the meta-type
// ObjTypeDef (type 0), on demand through the owner's loader, and keeps them by type ID.
// No lock of its own: its users serialise it through the store lock.

#include <cstdint>
#include <unordered_map>

#include "KessTools/NonUniqueDelegate.h"

namespace KessVaro {

class ObjHandle;
class ObjType;

// Loads the definition object of a type into the (empty, type 0) object of the handle.
class ObjMngCallbackInterface {
public:
    virtual std::int32_t loadTypeDefinition(std::uint32_t typeID, ObjHandle*& handle) = 0;
    virtual ~ObjMngCallbackInterface() = default;
};

class ObjTypeDefinition {
public:
    using TypeMap = std::unordered_map<std::uint32_t, ObjType*>;

    ObjTypeDefinition();
    ObjTypeDefinition(const ObjTypeDefinition&) = delete;
    ObjTypeDefinition& operator=(const ObjTypeDefinition&) = delete;
    ~ObjTypeDefinition();

    void setCallback(ObjMngCallbackInterface* callback) { m_pCallback = callback; }
    const TypeMap& getTypeMap() const { return m_TypeMap; }

    std::int32_t getType(std::uint32_t typeID, ObjType*& type);
    std::int32_t defineType(std::uint32_t typeID, ObjType*& type);
    std::int32_t defineType(ObjHandle*& handle);
    static std::int32_t buildType(ObjHandle*& handle, ObjType*& type);
    static ObjType* buildObjTypeDef();
    // The process-wide meta-type.
    static ObjType* getObjTypeDef();

    // Called with the type ID of every type entered in the table.
    KessTools::NonUniqueDelegateRegister<std::uint32_t>& onTypeDefined() { return m_OnTypeDefined; }

private:
    ObjMngCallbackInterface* m_pCallback = nullptr;
    TypeMap m_TypeMap;
    KessTools::NonUniqueDelegate<std::uint32_t> m_OnTypeDefined;
};

}  // namespace KessVaro
