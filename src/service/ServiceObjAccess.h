#pragma once
// Getting, listing and creating the objects of the service's store for the application, its identity
// and its own objects, the small handle operations, and the refusals every object operation shares.
// Online, what a list or a get hands out is what the user may read, and a copy needs create access.

#include <cstdint>
#include <string>
#include <vector>

#include "KessVaro/ServiceAPI.h"
#include "service/ServiceObjReader.h"

namespace KessVaro {

class ObjHandle;
struct ServiceSetup;
struct ServiceStore;
struct ServiceLink;
class ServiceParts;

class ServiceObjAccess {
public:
    ServiceObjAccess(ServiceSetup& setup, ServiceStore& store, ServiceLink& link, ServiceParts& parts)
        : m_setup(setup), m_store(store), m_link(link), m_parts(parts), m_reader(setup, store, link, parts) {}

    // The attribute and group reads.
    ServiceObjReader& reader() { return m_reader; }

    // ---- refusals shared by the object operations: each logs under the operation's name and records
    // the code in the current action
    std::int32_t failNotInitialised(const char* operation);
    std::int32_t failInvalidHandle(const char* operation, ServiceHandle handle);
    // 0 for a filter object; else INVALID_HANDLE or NO_FILTER.
    std::int32_t checkFilterObj(const char* operation, ObjHandle* filter);
    // A transaction handle that names no transaction of the framework.
    std::int32_t failTransaction(const char* operation, std::int64_t transaction, ServiceHandle handle);
    // Whether the valid flags (attribute 0) of the two objects differ, and that of the second.
    std::int32_t compareValidFlags(ObjHandle* first, ObjHandle* second, bool& changed, bool& secondValid);

    // ---- getting and listing
    // getObj with or without a type: from the store, or from the transaction's copy.
    std::int32_t fetchObj(ServiceHandle& obj, const unsigned int* typeId, const KessTypes::Binary16& objId,
                          std::int64_t& transaction, Session* session);
    std::int32_t getSessionInfo(ServiceHandle& user, Session*& session);
    std::int32_t getObjList(const ServiceHandle& filter, ObjList*& list, std::int64_t& transaction, Session*& session);
    std::int32_t getObjList(ObjList*& list, Session*& session);
    std::int32_t getObjList(const ServiceHandle& filter, ObjList*& input, ObjList*& list);
    std::int32_t mergeObjList(const ServiceHandle& filter, ObjList*& list, std::int64_t& transaction,
                              Session*& session);
    std::int32_t releaseObjList(ObjList*& list);
    // Frees a list and the handles in it; the list is null afterwards.
    std::int32_t freeList(ObjList*& list);
    std::int32_t check(const ServiceHandle& filter, const unsigned int& typeId, bool& selected);
    std::int32_t check(const ServiceHandle& filter, const ServiceHandle& obj, bool& selected);
    std::int32_t getUserObjs(ObjList*& list, int value, std::uint8_t op);

    // ---- identity, own objects and rights
    std::int32_t getConfig(ConfigData& config);
    std::int32_t getMyServiceID(KessTypes::Binary16& id);
    std::int32_t getMyMainUnitID(KessTypes::Binary16& id);
    std::int32_t getMyServiceObj(ServiceHandle& obj);
    std::int32_t getMyMainUnitObj(ServiceHandle& obj);
    std::int32_t getApplicationObj(ServiceHandle& obj, const std::wstring& appTypeName);
    std::int32_t getCurrentUser(ServiceHandle& user);
    std::int32_t getUserRights(std::uint8_t& rights);
    std::int32_t getAttribAccess(const ServiceHandle& obj, const std::uint8_t& attrib, bool& writable, bool& readable);

    // ---- handles, tags and property records
    std::int32_t releaseObjHandle(ServiceHandle& obj);
    std::int32_t copyObjHandle(ServiceHandle& obj, const ServiceHandle& source);
    std::int32_t setTag(const ServiceHandle& obj, ObjTag* tag);
    std::int32_t getTag(const ServiceHandle& obj, ObjTag*& tag);
    std::int32_t getObjProperties(const ServiceHandle& obj, ObjProps& props);
    std::int32_t getGroupProperties(const ServiceHandle& obj, const std::uint8_t& group, GroupProps& props);
    std::int32_t getAttribProperties(const ServiceHandle& obj, const std::uint8_t& attrib, AttribProps& props);
    std::int32_t getObjTypeVersion(const unsigned int& typeId, std::uint16_t& major, std::uint16_t& compatibility);
    // The handle queries work in any state and read the handle without a lock: the caller holds a reference.
    std::int32_t isObjRegistered(const ServiceHandle& obj, bool& registered);
    std::int32_t isObjAvailable(const ServiceHandle& obj, bool& available);
    std::int32_t getObjTransaction(const ServiceHandle& obj, std::int64_t& transaction);
    std::int32_t getObjID(const ServiceHandle& obj, KessTypes::Binary16& objId);
    std::int32_t getObjAccesses(const ServiceHandle& obj, std::uint16_t& count);

    // ---- records sent through the local MainUnit
    std::int32_t log(const LogEntryPush& entry);
    std::int32_t sendShortMessage(const ShortMessage& message);

    // ---- creation of unregistered objects
    std::int32_t createObjExt(ServiceHandle& obj, const unsigned int& typeId, const KessTypes::Binary16& objId,
                              Session*& session);
    std::int32_t createObj(ServiceHandle& obj, const unsigned int& typeId, Session*& session);
    std::int32_t createSingletonObj(ServiceHandle& obj, const unsigned int& typeId, Session*& session);
    std::int32_t createObjCopy(ServiceHandle& obj, const ServiceHandle& source, bool copyUnique, Session* session);
    std::int32_t createLocationObj(ServiceHandle& obj, const unsigned int& typeId, const KessTypes::Binary16& objId,
                                   Session*& session);
    std::int32_t createFilterObj(ServiceHandle& obj, const std::uint32_t& kind, const void* value,
                                 const std::uint32_t* operand, Session*& session);

private:
    // Hands the handles out as a new list (the caller's); handles is emptied.
    std::int32_t handOut(std::vector<ObjHandle*>& handles, ObjList*& list);
    // Refusals of a record sent through the local MainUnit: not connected, offline.
    std::int32_t sendThroughMainUnit(const char* operation, const char* offlineText);
    // A new filter object of the kind (0 an empty statement, 1..6 the statement kinds).
    std::int32_t createStatement(ObjHandle*& out, std::uint32_t kind, const void* value, const std::uint32_t* operand,
                                 const KessTypes::Binary16& creator);

    ServiceSetup& m_setup;
    ServiceStore& m_store;
    ServiceLink& m_link;
    ServiceParts& m_parts;
    ServiceObjReader m_reader;
};

}  // namespace KessVaro
