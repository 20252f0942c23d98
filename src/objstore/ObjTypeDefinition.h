#pragma once
// Type registry of one store: builds object types from type-definition objects of the meta-type
// ObjTypeDef (type 0), on demand through the owner's loader, and keeps them by type ID.
// No lock of its own: its users serialise it through the store lock.

#include <cstdint>
#include <memory>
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
    // The meta-type of this registry, the type of the objects that define types. Reading or writing
    // an object binds its type's attribute views, under the lock of the object's store: each
    // registry has its own, so that the stores of one process never bind the same views.
    ObjType* getObjTypeDef() { return m_pMeta.get(); }

    // Called with the type ID of every type entered in the table.
    KessTools::NonUniqueDelegateRegister<std::uint32_t>& onTypeDefined() { return m_OnTypeDefined; }

private:
    std::unique_ptr<ObjType> m_pMeta;
    ObjMngCallbackInterface* m_pCallback = nullptr;
    TypeMap m_TypeMap;
    KessTools::NonUniqueDelegate<std::uint32_t> m_OnTypeDefined;
};

}  // namespace KessVaro
