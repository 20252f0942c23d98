#pragma once
// The writes of a service: the road of each by ownership, state and mode; on the connected road the
// object requests to the service that carries out a change and, for the service's own objects, the
// write, the persisted groups and the publications to the services that see the object before and
// after the change; the local change call-outs of a write that sent no request.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "KessVaro/ChangesMap.h"
#include "KessVaro/ServiceAPI.h"
#include "node/CommitPath.h"
#include "service/ServiceWriteRoad.h"

namespace KessVaro {

class ObjHandle;
class ObjUndo;
class PublishMsg;
class RequestMsg;
struct ServiceSetup;
struct ServiceStore;
struct ServiceLink;
class ServiceParts;
struct ChangeReceivers;

class ServiceObjWriter {
public:
    ServiceObjWriter(ServiceSetup& setup, ServiceStore& store, ServiceLink& link, ServiceParts& parts)
        : m_setup(setup), m_store(store), m_link(link), m_parts(parts) {}
    ServiceObjWriter(const ServiceObjWriter&) = delete;
    ServiceObjWriter& operator=(const ServiceObjWriter&) = delete;

    // ---- the interface's operations (the typed setAttrib members go through typedWrite)
    template <typename T>
    std::int32_t typedWrite(const ServiceHandle& obj, std::uint8_t attrib, const T* values, std::uint16_t count,
                            unsigned int& requestId, bool checkUnchanged, Session* session, bool array);
    std::int32_t setAttrib(const ServiceHandle& obj, const std::uint8_t& attrib, const KessTypes::KVAArray& value,
                           unsigned int& requestId, bool checkUnchanged, Session*& session);
    std::int32_t setAttrib(const ServiceHandle& obj, const std::uint8_t& attrib, const KessTypes::ResString& value,
                           unsigned int& requestId, bool checkUnchanged, Session*& session);
    std::int32_t setAttrib(const ServiceHandle& obj, const std::uint8_t& attrib, const std::wstring& value,
                           unsigned int& requestId, bool checkUnchanged, Session*& session);
    std::int32_t setGroup(const ServiceHandle& obj, const std::uint8_t& group,
                          const std::vector<KessTypes::KVAArray>& values, unsigned int& requestId, bool checkUnchanged,
                          Session*& session);
    std::int32_t setGroups(const ServiceHandle& obj, const std::uint8_t& count, const GroupValues* entries,
                           unsigned int& requestId, bool checkUnchanged, Session*& session);
    std::int32_t updateObj(const ServiceHandle& target, const ServiceHandle& source, bool force,
                           unsigned int& requestId, bool checkUnchanged, Session*& session);
    std::int32_t registerObj(const ServiceHandle& obj, unsigned int& requestId, const KessTypes::Binary16& ownerId,
                             std::int64_t& transaction, Session*& session);
    std::int32_t deleteObj(const ServiceHandle& obj, unsigned int& requestId, Session*& session);

    // One attribute write (setAttrib family): the decision by ownership, state and mode. The store writer
    // writes into the given store with (history notice, time, changer).
    struct AttribWrite {
        ObjHandle* handle = nullptr;
        std::uint8_t attrib = 0;
        std::uint8_t dataType = 0;
        std::uint32_t elemSize = 0;
        const void* image = nullptr;  // count elements of elemSize bytes, as a message carries them
        std::uint16_t count = 1;
        bool checkUnchanged = false;
        bool genericMember = false;  // the KVAArray and wide-string members refuse read-only objects with their own code
        const KessTypes::KVAArray* array = nullptr;
        const KessTypes::ResString* resString = nullptr;
        const std::wstring* text = nullptr;
        Session* session = nullptr;
        std::uint8_t group = 0;
    };

private:
    // ---- shared by every write
    // Runs write under the lock of the handle's transaction store; UNKNOWN_TRANSACTION without one.
    std::int32_t writeTransactionCopy(ObjHandle* handle, const std::function<std::int32_t()>& write);
    // Registers a new object in the transaction's working copy and binds its handle to the transaction.
    std::int32_t registerIntoTransaction(ObjHandle* handle, const KessTypes::Binary16& owner, std::int64_t transaction);
    std::int32_t refuseWrite(const char* operation);
    // 0 with the road, or the refusal (logged with the operation's name).
    std::int32_t chooseWriteRoad(const char* operation, ObjHandle* handle, EWriteRoad& road);
    void raiseLocalChange(ObjHandle* handle, std::uint8_t group, std::int16_t attrib, bool valid, bool raiseValid);
    std::int32_t finishWrite(std::int32_t rc, const ServiceHandle& obj, std::uint8_t group, std::uint8_t attrib);
    std::int32_t persistGroups(ObjHandle* handle, const ChangesMap& groups);

    // ---- the attribute write
    template <class StoreWrite>
    std::int32_t writeAttrib(AttribWrite& call, unsigned int& requestId, StoreWrite&& store);
    template <class StoreWrite>
    std::int32_t writeAttribConnected(AttribWrite& call, unsigned int& requestId, std::uint64_t time,
                                      StoreWrite& store);
    std::int32_t requestAttribChange(AttribWrite& call, unsigned int& requestId, std::uint64_t time,
                                     const KessTypes::Binary16& changer, const KessTypes::Binary16& owner,
                                     const Session& session);
    // The attribute to one receiver class of the change: Normal to keep, Last to lose, First to gain.
    std::int32_t publishAttribToClass(AttribWrite& call, const ChangeReceivers& change, EFanOut kind,
                                      std::int32_t rc, std::uint64_t time, const KessTypes::Binary16& changer);

    // ---- the connected road of the group, whole-object, registration and deletion writes
    std::int32_t setGroupConnected(ObjHandle* handle, std::uint8_t group, const std::vector<KessTypes::KVAArray>& values,
                                   unsigned int& requestId, bool checkUnchanged, Session* session, std::uint64_t time);
    std::int32_t setGroupsConnected(ObjHandle* handle, std::uint8_t count, const GroupValues* entries,
                                    unsigned int& requestId, bool checkUnchanged, Session* session, std::uint64_t time,
                                    ChangesMap& changes);
    std::int32_t updateObjConnected(ObjHandle* target, ObjHandle* source, bool force, unsigned int& requestId,
                                    bool checkUnchanged, Session* session, std::uint64_t time, ChangesMap& changes,
                                    bool& validDiffers, bool& sourceValid);
    std::int32_t registerObjConnected(ObjHandle* handle, unsigned int& requestId, const KessTypes::Binary16& owner,
                                      std::int64_t& transaction, Session* session);
    std::int32_t deleteObjConnected(ObjHandle* handle, unsigned int& requestId, Session* session, std::uint64_t time);
    // The road of a write to an object of the store: into its transaction's copy (writeCopy); else, under the
    // store lock, to a foreign owner as a request (request, once the object may be asked for) or into
    // the store for an own object (own). request and own get the object's properties.
    template <class Copy, class Request, class Own>
    std::int32_t routeObjWrite(ObjHandle* handle, const Session& session, bool guestFirst, Copy&& writeCopy,
                               Request&& request, Own&& own);

    // ---- messages of the connected road; the caller holds the store lock, which also guards the
    // framework's one request and one publish message
    template <class Build>
    std::int32_t sendObjRequest(unsigned int& requestId, Build&& build);
    template <class Build>
    std::int32_t sendPublication(const std::vector<KessTypes::Binary16>* to, Build&& build);
    // The whole object (groups at their defaults left out, only the masked ones with a mask).
    std::int32_t publishWholeObj(ObjHandle* handle, std::uint32_t classifier, std::uint32_t publication,
                                 const std::vector<KessTypes::Binary16>* to, const ChangesMap* mask);
    // A change of an own object through the commit path, under the store lock: what it overwrites
    // kept, applied, persisted or taken back, then sent through sender (null: nobody hears).
    std::int32_t commitOwn(ObjHandle* handle, StepRef<void(ObjUndo&)> keep, StepRef<std::int32_t()> apply,
                           StepRef<std::int32_t()> persist, ChangeSender* sender);
    template <class Send>
    static std::int32_t toClass(EFanOut kind, std::int32_t rc, const ChangeReceivers& change, Send&& send);
    // "Normal" to those that keep or gain the object, "Last" to those that lose it (gain joins keep).
    std::int32_t publishObjByClass(ObjHandle* handle, ChangeReceivers& change, const ChangesMap* mask);
    bool isFilterMode2(ObjHandle* handle);
    // Read-only objects and guest sessions may not ask another service for a change.
    std::int32_t checkRequestable(ObjHandle* handle, const Session& session, bool guestFirst);

    ServiceSetup& m_setup;
    ServiceStore& m_store;
    ServiceLink& m_link;
    ServiceParts& m_parts;
};

// A creation's location and a user's password digests are written from outside the writer.
extern template std::int32_t ServiceObjWriter::typedWrite<ID>(const ServiceHandle&, std::uint8_t, const ID*,
                                                              std::uint16_t, unsigned int&, bool, Session*, bool);
extern template std::int32_t ServiceObjWriter::typedWrite<KessTypes::Binary16>(const ServiceHandle&, std::uint8_t,
                                                                               const KessTypes::Binary16*,
                                                                               std::uint16_t, unsigned int&, bool,
                                                                               Session*, bool);

}  // namespace KessVaro
