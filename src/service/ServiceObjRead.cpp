// Attribute reads of the service's own synchronised copy, with the user's read access checked online.
#include <cstring>
#include <string>

#include "KessTools/Logger.h"
#include "KessVaro/Results.h"
#include "objstore/DataTypes.h"
#include "objstore/ObjHandle.h"
#include "objstore/ObjManager.h"
#include "platform/tools/ThreadScratch.h"
#include "service/ApiTypeTags.h"
#include "service/ServiceFramework.h"
#include "service/ServiceInternals.h"
#include "service/ServiceObjReader.h"

namespace KessVaro {

// ---- the interface's operations of this path, forwarded

#define KVA_TYPED_READ(T, N)                                                                                    \
    std::int32_t ServiceFramework::getAttrib(const ServiceHandle& obj, const std::uint8_t& attrib, T& value,    \
                                             const std::uint8_t& selector, Session*& session) {                 \
        return objAccess().reader().readTyped(obj, attrib, value, selector, session);                           \
    }
// The macro defines one getAttrib overload for each scalar type listed by
// KVA_SERVICE_SCALAR_TYPES, and each overload forwards to readTyped. The second macro argument N
// is not used by these bodies.
KVA_SERVICE_SCALAR_TYPES(KVA_TYPED_READ)
#undef KVA_TYPED_READ

std::int32_t ServiceFramework::getAttrib(const ServiceHandle& obj, const std::uint8_t& attrib,
                                         KessTypes::KVAArray& value, const std::uint8_t& selector,
                                         Session*& session) {
    // This overload and the ones below pass their arguments unchanged to the reader, so every
    // check and error report happens in ServiceObjReader.
    return objAccess().reader().getAttrib(obj, attrib, value, selector, session);
}

std::int32_t ServiceFramework::getAttrib(const ServiceHandle& obj, const std::uint8_t& attrib, std::uint16_t& limit,
                                         KessTypes::ResString& value, const std::uint8_t& selector,
                                         Session*& session) {
    return objAccess().reader().getAttrib(obj, attrib, limit, value, selector, session);
}

std::int32_t ServiceFramework::getAttrib(const ServiceHandle& obj, const std::uint8_t& attrib,
                                         KessTypes::ResString& value, const std::uint8_t& selector,
                                         Session*& session) {
    return objAccess().reader().getAttrib(obj, attrib, value, selector, session);
}

std::int32_t ServiceFramework::getAttrib(const ServiceHandle& obj, const std::uint8_t& attrib, std::wstring& value,
                                         const std::uint8_t& selector, Session*& session) {
    return objAccess().reader().getAttrib(obj, attrib, value, selector, session);
}

std::int32_t ServiceFramework::getAttrib(const ServiceHandle& obj, const std::uint8_t& attrib, std::uint16_t& length,
                                         const char16_t*& value, const std::uint8_t& selector, Session*& session) {
    return objAccess().reader().getAttrib(obj, attrib, length, value, selector, session);
}

std::int32_t ServiceFramework::getGroup(const ServiceHandle& obj, const std::uint8_t& group,
                                        std::vector<KessTypes::KVAArray>& values, Session*& session) {
    return objAccess().reader().getGroup(obj, group, values, session);
}

// ---- the reads

std::int32_t ServiceObjReader::readPrologue(const char* name, ObjHandle* handle, std::uint8_t attrib,
                                            Session* session) {
    // The not-initialised code is returned as a raw value here. The caller hands any nonzero
    // result to setActionError, so it is reported once.
    if (!isInitialised(m_link, m_store)) {
        KVA_LOG(KessTools::ELogLevel_ERROR, KVA_LOC("ServiceFramework"),
                name << " failed, Service Framework is not initialised. Error code: " << Result::NOT_INITIALISED);
        return Result::NOT_INITIALISED;
    }
    return checkReadAccess(handle, attrib, session);
}

std::int32_t ServiceObjReader::checkReadAccess(ObjHandle* handle, std::uint8_t attrib, Session* session) {
    // When the service is offline, or online but not Connected, no access check is made and the
    // read is allowed (result 0).
    if (m_link.mode.load() != EServiceMode_ONLINE || m_link.serviceState() != EServiceState_CONNECTED) return 0;
    // Outside category 2, a null session skips the check. In category 2, even a null session goes
    // on to sessionOf, so the check still runs.
    if (m_setup.category != 2 && session == nullptr) return 0;
    std::uint8_t group = 0;
    // Read rights are held per group, so the attribute is first mapped to its group. A negative
    // result from that lookup is returned before any session is consulted.
    const std::int32_t rc = ObjManager::getGroupPropID(handle, attrib, group);
    if (rc < 0) return rc;
    // The session's answer is returned as it stands. A negative value refuses the read, and any
    // value of 0 or above lets the caller go on to the store.
    return m_link.sessionOf(session)->readAccess(handle, group);
}

template <typename T>
std::int32_t ServiceObjReader::readTyped(const ServiceHandle& obj, std::uint8_t attrib, T& value,
                                         std::uint8_t selector, Session* session) {
    using D = typename ApiTag<T>::D;
    // The assertion makes the reinterpret_cast below sound: the store writes exactly sizeof(T)
    // bytes into value. For example, a 4-byte T is read over a 4-byte stored type.
    static_assert(sizeof(T) == sizeof(typename D::type), "value type and stored type differ in size");
    ObjHandle* handle = toHandle(obj);
    std::int32_t rc = readPrologue("getAttrib", handle, attrib, session);
    // A positive result from the prologue still lets the read run, and the store's result replaces
    // it.
    if (rc >= 0)
        rc = m_store.objects->getAttrib<D>(handle, attrib, reinterpret_cast<typename D::type*>(&value), selector);
    // Any nonzero result, positive or negative, goes to setActionError together with the object
    // and attribute, and its return value becomes the call's result.
    return rc == 0 ? 0 : m_parts.actions().setActionError(rc, obj, 0, attrib);
}

std::int32_t ServiceObjReader::getAttrib(const ServiceHandle& obj, const std::uint8_t& attrib,
                                         KessTypes::KVAArray& value, const std::uint8_t& selector,
                                         Session*& session) {
    // Unlike the readPrologue path, this overload reports the not-initialised error through
    // setActionError with object, group and attribute all zero.
    if (!isInitialised(m_link, m_store)) {
        KVA_LOG(KessTools::ELogLevel_ERROR, KVA_LOC("ServiceFramework"),
                "getAttrib failed, Service Framework is not initialised. Error code: " << Result::NOT_INITIALISED);
        return m_parts.actions().setActionError(Result::NOT_INITIALISED, 0, 0, 0);
    }
    ObjHandle* handle = toHandle(obj);
    std::int32_t rc = checkReadAccess(handle, attrib, session);
    if (rc >= 0) rc = m_store.objects->getAttrib(handle, attrib, value, selector);
    return rc == 0 ? 0 : m_parts.actions().setActionError(rc, obj, 0, attrib);
}

namespace {

// The first ResString of the attribute, after the datatype check a typed read makes.
std::int32_t readResString(ObjManager& store, ObjHandle* handle, std::uint8_t attrib, KessTypes::ResString& value,
                           std::uint8_t selector) {
    std::uint8_t group = 0;
    // Passing EDataType_RESSTRING makes the group lookup check the datatype as well. An attribute
    // of any other type fails here with a negative code.
    std::int32_t rc = ObjManager::getGroupPropID(handle, attrib, group, KessTypes::EDataType_RESSTRING);
    if (rc < 0) return rc;
    // A selector above 1 succeeds at once and leaves value untouched.
    if (selector > 1) return 0;
    KessTypes::KVAArray values;
    rc = store.getAttrib(handle, attrib, values, selector);
    if (rc != 0) return rc;
    // Only element 0 is copied. An empty array leaves value as it was and still returns 0.
    if (values.getCount() > 0) values.getResString(0, value);
    return 0;
}

}  // namespace

std::int32_t ServiceObjReader::getAttrib(const ServiceHandle& obj, const std::uint8_t& attrib, std::uint16_t& limit,
                                         KessTypes::ResString& value, const std::uint8_t& selector,
                                         Session*& session) {
    // A selector above 3 returns 0 before the initialisation check: nothing is read, nothing is
    // reported, and limit and value are left untouched.
    if (selector > 3) return 0;
    std::int32_t rc;
    ObjHandle* handle = toHandle(obj);
    if (!isInitialised(m_link, m_store)) {
        KVA_LOG(KessTools::ELogLevel_ERROR, KVA_LOC("ServiceFramework"),
                "getAttrib failed, Service Framework is not initialised. Error code: " << Result::NOT_INITIALISED);
        rc = Result::NOT_INITIALISED;
    } else if (selector >= 2) {
        // The length limits belong to the type: no access check.
        ObjManager& store = *m_store.objects;
        // Reads named Unsave need the caller to hold the store lock. It is held only for the
        // length of this one read.
        KessTools::CriticalSection::Lock lock(store.getLock());
        const unsigned char* units = nullptr;
        // Selectors 2 and 3 fill only limit. The returned units pointer is thrown away and value
        // is left untouched.
        rc = store.getAttribUnsaveResString(handle, attrib, limit, units, selector);
    } else {
        // Selectors 0 and 1 are the text reads: they go through the access check and then the
        // ResString read.
        rc = checkReadAccess(handle, attrib, session);
        if (rc >= 0) rc = readResString(*m_store.objects, handle, attrib, value, selector);
    }
    return rc == 0 ? 0 : m_parts.actions().setActionError(rc, obj, 0, attrib);
}

std::int32_t ServiceObjReader::getAttrib(const ServiceHandle& obj, const std::uint8_t& attrib,
                                         KessTypes::ResString& value, const std::uint8_t& selector,
                                         Session*& session) {
    // This overload refuses selectors 2 and 3 as WRONG_DATATYPE, even before the initialisation
    // check. The limit overload above accepts them.
    if (selector > 1) return m_parts.actions().setActionError(Result::WRONG_DATATYPE, obj, 0, attrib);
    ObjHandle* handle = toHandle(obj);
    std::int32_t rc = readPrologue("getAttrib", handle, attrib, session);
    if (rc >= 0) rc = readResString(*m_store.objects, handle, attrib, value, selector);
    return rc == 0 ? 0 : m_parts.actions().setActionError(rc, obj, 0, attrib);
}

std::int32_t ServiceObjReader::getAttrib(const ServiceHandle& obj, const std::uint8_t& attrib, std::wstring& value,
                                         const std::uint8_t& selector, Session*& session) {
    if (!isInitialised(m_link, m_store)) {
        KVA_LOG(KessTools::ELogLevel_ERROR, KVA_LOC("ServiceFramework"),
                "getAttrib (wstring) failed, Service Framework is not initialised. Error code: "
                    << Result::NOT_INITIALISED);
        return m_parts.actions().setActionError(Result::NOT_INITIALISED, 0, 0, 0);
    }
    ObjHandle* handle = toHandle(obj);
    std::int32_t rc = checkReadAccess(handle, attrib, session);
    if (rc >= 0) {
        ObjManager& store = *m_store.objects;
        // The lock covers only the store read. The access check before it runs without the lock.
        KessTools::CriticalSection::Lock lock(store.getLock());
        rc = store.getAttribUnsave(handle, attrib, value, selector);
    }
    return rc == 0 ? 0 : m_parts.actions().setActionError(rc, obj, 0, attrib);
}

// The text is copied, under the store lock, into a buffer of the calling thread: the stored units may
// move with the next write and need not be aligned for 16-bit reads. It stays valid until the thread's
// next such read.
std::int32_t ServiceObjReader::getAttrib(const ServiceHandle& obj, const std::uint8_t& attrib, std::uint16_t& length,
                                         const char16_t*& value, const std::uint8_t& selector, Session*& session) {
    if (!isInitialised(m_link, m_store)) {
        KVA_LOG(KessTools::ELogLevel_ERROR, KVA_LOC("ServiceFramework"),
                "getAttrib (wchar_t) failed, Service Framework is not initialised. Error code: "
                    << Result::NOT_INITIALISED);
        return m_parts.actions().setActionError(Result::NOT_INITIALISED, 0, 0, 0);
    }
    // The empty local type tags the scratch buffer, so this read gets its own per-thread string,
    // apart from any other ThreadScratch of std::u16string.
    struct Char16View {};
    KessTools::ThreadScratch<std::u16string, Char16View> text;
    ObjHandle* handle = toHandle(obj);
    std::int32_t rc = checkReadAccess(handle, attrib, session);
    if (rc >= 0) {
        ObjManager& store = *m_store.objects;
        KessTools::CriticalSection::Lock lock(store.getLock());
        const unsigned char* units = nullptr;
        // The store sets length, counted in 16-bit units. units points into the store's own memory
        // and is used only while the lock is held.
        rc = store.getAttribUnsaveString(handle, attrib, length, units, selector);
        // Only selectors 0 and 1 deliver text. For other selectors, length still carries the
        // store's value but value is not set.
        if (rc >= 0 && selector <= 1) {
            text->assign(length, u'\0');
            // length units are copied as length times 2 bytes; for example, a length of 5 copies
            // 10 bytes. memcpy copies bytes, so the source needs no 16-bit alignment. A null units
            // pointer leaves the zero fill in place.
            if (length > 0 && units) std::memcpy(text->data(), units, std::size_t(length) * 2);
            // The pointer refers to the thread's own buffer, not to the store. It stays usable
            // after the lock is released and is NUL-terminated by c_str.
            value = text->c_str();
        }
    }
    return rc == 0 ? 0 : m_parts.actions().setActionError(rc, obj, 0, attrib);
}

std::int32_t ServiceObjReader::getGroup(const ServiceHandle& obj, const std::uint8_t& group,
                                        std::vector<KessTypes::KVAArray>& values, Session*& session) {
    // Unlike the attribute reads, a group read also rejects a null handle before any access check.
    if (!isInitialised(m_link, m_store)) return m_parts.objAccess().failNotInitialised("getGroup");
    ObjHandle* handle = toHandle(obj);
    if (!handle) return m_parts.objAccess().failInvalidHandle("getGroup", obj);
    std::int32_t rc = 0;
    // These are the same conditions as checkReadAccess, but the group is given directly, so no
    // attribute-to-group lookup is needed.
    if (m_link.mode.load() == EServiceMode_ONLINE && m_link.serviceState() == EServiceState_CONNECTED &&
        (m_setup.category == EServiceCategory_HMI || session))
        rc = m_link.sessionOf(session)->readAccess(handle, group);
    if (rc >= 0) {
        KessTools::CriticalSection::Lock lock(m_store.objects->getLock());
        rc = m_store.objects->getGroup(handle, group, values);
    }
    // A failure is recorded with the group and attribute 0, whereas the attribute reads record
    // group 0 and the attribute.
    return rc == 0 ? 0 : m_parts.actions().setActionError(rc, obj, group, 0);
}

// ---- reads used by the writes

std::int32_t ServiceObjAccess::compareValidFlags(ObjHandle* first, ObjHandle* second, bool& changed,
                                                 bool& secondValid) {
    // Both outputs are reset first, so on an early error return they read false.
    changed = false;
    secondValid = false;
    bool firstValid = false;
    // Attribute 0 is read as a Bool from each object. The write path treats a Bool at attribute 0
    // the same way, as the object's valid flag.
    std::int32_t rc = m_store.objects->getAttrib<DT::Bool>(first, 0, &firstValid, 0);
    if (rc < 0) return rc;
    rc = m_store.objects->getAttrib<DT::Bool>(second, 0, &secondValid, 0);
    if (rc < 0) return rc;
    // changed is true when the two flags differ. secondValid keeps the second object's flag for
    // the caller.
    changed = firstValid != secondValid;
    return 0;
}

}  // namespace KessVaro
