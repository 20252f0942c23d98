#pragma once
// Who receives an object of the service: the connected services whose filters take it, the addressee
// of an object request (owner, link service or the local MainUnit), and the objects that pending
// requests keep through their context word.

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "KessTools/Mutex.h"
#include "KessTypes/Binary16.h"
#include "node/CommitPath.h"
#include "platform/tools/ThreadSafety.h"

namespace KessVaro {

class ObjHandle;
class RequestMsg;
struct ServiceStore;
struct ServiceLink;

// Who hears of a change of an own object: the consumers before and after it and, by the fan-out rule,
// those that keep the object (Normal), lose it (Last) and gain it (First). A service listed twice (it
// is seen under two MainUnits) is one receiver.
struct ChangeReceivers {
    std::vector<KessTypes::Binary16> before, after, keep, lose, gain;
};

class ServiceReceivers;

// The service's receivers of a change of its own object through the commit path: the consumers
// before and after the change (the excluded one, a requester answered on its own, left out) and, by
// the fan-out rule, those that keep, lose and gain it. What each class is sent is the road's; a
// change nobody selects by filters (a filter of the service's own) is sent without looking.
class ServiceChangeSender final : public ChangeSender {
public:
    using Send = StepRef<std::int32_t(EFanOut, std::int32_t)>;
    ServiceChangeSender(ServiceReceivers& receivers, ChangeReceivers& change, Send send, bool look = true,
                        const KessTypes::Binary16& excluded = KessTypes::Binary16())
        : m_Receivers(receivers), m_Change(change), m_Send(send), m_bLook(look), m_Excluded(excluded) {}
    void before(ObjHandle* handle) override;
    std::int32_t after(ObjHandle* handle) override;
    std::int32_t send(EFanOut kind, std::int32_t rc) override { return m_Send ? m_Send(kind, rc) : rc; }

private:
    ServiceReceivers& m_Receivers;
    ChangeReceivers& m_Change;
    Send m_Send;
    bool m_bLook;
    KessTypes::Binary16 m_Excluded;
};

class ServiceReceivers {
public:
    ServiceReceivers(ServiceStore& store, ServiceLink& link) : m_store(store), m_link(link) {}
    ServiceReceivers(const ServiceReceivers&) = delete;
    ServiceReceivers& operator=(const ServiceReceivers&) = delete;

    // ---- consumers and addressees of object messages
    // The connected services (local MainUnit first, then the connected remote ones) whose filters accept
    // the object; excluded (empty for none) is never listed. Without append the list is emptied first;
    // with it nothing already listed is added again. Always 0.
    std::int32_t getObjConsumers(ObjHandle* handle, std::vector<KessTypes::Binary16>& list, bool append,
                                 const KessTypes::Binary16& excluded);
    // The consumers of the object before its change; then, after it, the consumers again and who of them
    // keeps, loses and gains it.
    void consumersBefore(ObjHandle* handle, ChangeReceivers& change);
    void consumersAfter(ObjHandle* handle, ChangeReceivers& change);
    // Appends every consumer that is neither excluded nor in skip. Always 0.
    std::int32_t getObjConsumersExcept(ObjHandle* handle, const std::vector<KessTypes::Binary16>& skip,
                                       std::vector<KessTypes::Binary16>& out, const KessTypes::Binary16& excluded);
    // The link service of a linked group (type 1) through which a write of the attribute goes; empty when
    // none. Result::LINK_UNAVAILABLE when the link names a service that is not available anywhere.
    std::int32_t getLinkService(ObjHandle* handle, std::uint8_t group, std::uint8_t attrib,
                                KessTypes::Binary16& link);
    // Sets the responder block of an object request: the link service, the owner or the local MainUnit.
    // Result::SERVICE_NOT_CONNECTED when that service is not connected.
    std::int32_t addressObjRequest(RequestMsg& msg, ObjHandle* handle, std::uint8_t group, std::uint8_t attrib,
                                   const KessTypes::Binary16& owner);
    // Responder: the local MainUnit for the empty ID, else the service of that ID.
    void setMsgAddressee(RequestMsg& msg, const KessTypes::Binary16& target);
    // True when the object passes none of the service's filters; false for a service nobody knows.
    bool isObjOutsideFilters(ObjHandle* handle, const KessTypes::Binary16& serviceId);
    // The own Service object, whole, to the MainUnit (Private, System, Normal).
    std::int32_t publishServiceObj();

    // ---- request contexts: the 32-bit context word of a request names an object handle kept here
    // Takes over one reference of the handle; the key (never 0) goes into the request's context word.
    std::uint32_t putRequestContext(ObjHandle* handle);
    // Removes the entry and hands its reference to the caller; null for an unknown key.
    ObjHandle* takeRequestContext(std::uint32_t key);
    // The handle without taking it (no reference added); null for an unknown key.
    ObjHandle* peekRequestContext(std::uint32_t key);
    // Gives every kept handle back to the store: the requests that named them will not be answered.
    void releaseRequestContexts();

private:
    template <typename Fn>
    void forEachConnectedService(Fn fn);

    ServiceStore& m_store;
    ServiceLink& m_link;
    KessTools::Mutex m_requestContextsLock;
    std::unordered_map<std::uint32_t, ObjHandle*> m_requestContexts GUARDED_BY(m_requestContextsLock);
    std::uint32_t m_nextRequestContext GUARDED_BY(m_requestContextsLock) = 0;
};

}  // namespace KessVaro
