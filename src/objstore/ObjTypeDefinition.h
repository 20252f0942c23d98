#pragma once
// Type registry of one store: builds object types from type-definition objects of the meta-type
// ObjTypeDef (type 0), on demand through the owner's loader, and keeps them by type ID.
// The table has a lock of its own: a type is looked up or loaded from any thread (an application
// registering a callback by type while the message thread looks types up under the store lock). It is
// held only around the table itself, never while a type is loaded or a listener called, so it can be
// taken under any other lock. A type is built under the lock of the store the registry serves: building
// reads the definition through the meta-type, whose views bind under that lock as every read does.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_map>

#include "KessTools/CriticalSection.h"
#include "KessTools/Mutex.h"
#include "KessTools/NonUniqueDelegate.h"
#include "platform/tools/ThreadSafety.h"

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
    // The lock of the store the registry serves (the store sets it when it takes the registry).
    void setStoreLock(KessTools::CriticalSection* lock) { m_pStoreLock = lock; }
    // A store that goes gives its lock back, unless another store has taken the registry since.
    void dropStoreLock(const KessTools::CriticalSection* lock) {
        if (m_pStoreLock == lock) m_pStoreLock = nullptr;
    }
    // What the table holds now: its size, one type without loading it (none when absent), and a copy
    // to walk.
    std::size_t getTypeCount() const;
    ObjType* findType(std::uint32_t typeID) const;
    TypeMap getTypes() const;

    // The type of the ID, loaded through the callback when the table does not hold it yet.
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
    // Enters a built type unless the ID has one already; the type of the ID either way. True when
    // this one was entered (the caller calls the listeners), false when it was dropped.
    bool enter(std::uint32_t typeID, ObjType*& type);

    std::unique_ptr<ObjType> m_pMeta;
    ObjMngCallbackInterface* m_pCallback = nullptr;
    KessTools::CriticalSection* m_pStoreLock = nullptr;
    mutable KessTools::Mutex m_Mutex;
    TypeMap m_TypeMap GUARDED_BY(m_Mutex);
    // Its size, read without the lock: each filter asks for it on every run, to see whether types came.
    std::atomic<std::size_t> m_nTypeCount{0};
    KessTools::NonUniqueDelegate<std::uint32_t> m_OnTypeDefined;
};

}  // namespace KessVaro
