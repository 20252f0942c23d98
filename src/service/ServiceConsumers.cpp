// Who sees an object of this service, and to whom an object request goes.
#include <algorithm>

#include "KessTools/Logger.h"
#include "KessTypes/Convert.h"
#include "KessVaro/GroupProps.h"
#include "KessVaro/ObjProps.h"
#include "KessVaro/Results.h"
#include "ddi/MUEntry.h"
#include "ddi/ServiceEntry.h"
#include "ddi/TCPConnectorService.h"
#include "ddi/messages/ObjMsgReaderWriter.h"
#include "objstore/AttribArray.h"
#include "objstore/DataTypes.h"
#include "objstore/FanOut.h"
#include "objstore/ObjHandle.h"
#include "objstore/ObjManager.h"
#include "service/ServiceFramework.h"
#include "service/ServiceReceivers.h"

namespace KessVaro {

using KessTools::ELogLevel_ERROR;
using KessTools::ELogLevel_INFO;
using KessTypes::Binary16;
using KessTypes::Convert;
using IdList = std::vector<Binary16>;

namespace {

// getLinkService reads a group of this type as a link: its second attribute holds the ID of the
// linked service and its third the enable byte. A group of any other type addresses the owner.
constexpr std::uint16_t kLinkedGroup = 1;

// This is a linear search with Binary16 equality, used to keep an ID from being listed twice or to
// pass over listed IDs.
bool listed(const IdList& list, const Binary16& id) { return std::find(list.begin(), list.end(), id) != list.end(); }

}  // namespace

// Walks the connected services on referenced snapshots: those of the local MainUnit, then those of every
// connected remote MainUnit. A service that disconnects meanwhile stays valid until its snapshot goes.
template <typename Fn>
void ServiceReceivers::forEachConnectedService(Fn fn) {
    // Without the local MainUnit or the connector nothing is walked, so the callers get no
    // consumers. getObjConsumers with append then leaves the list as it was.
    MUEntry* local = m_link.localMainUnit();
    TCPConnectorService* connector = m_link.connector();
    if (!local || !connector) return;
    auto walk = [&](MUEntry* mu) {
        ServiceEntryList services;
        // getServices takes the snapshot that releaseServices below gives back, so a ServiceEntry
        // handed to fn is held only for this walk.
        mu->getServices(services);
        for (ServiceEntry* s : services)
            if (s->m_bConnected) fn(s);
        mu->releaseServices(services);
    };
    walk(local);
    MUEntryList mus;
    // Remote MainUnits come after the local one, and only those marked connected have their
    // services walked.
    connector->getMUs(mus);
    for (MUEntry* mu : mus)
        if (mu->m_bConnected) walk(mu);
    connector->releaseMUs(mus);
}

std::int32_t ServiceReceivers::getObjConsumers(ObjHandle* handle, IdList& list, bool append, const Binary16& excluded) {
    // Without append the list starts empty. With append, an ID already in it is not added again
    // (see below), so repeated calls can gather into one list.
    if (!append) list.clear();
    forEachConnectedService([&](ServiceEntry* s) {
        // An empty excluded ID excludes no service.
        if (!excluded.isEmpty() && s->m_ServiceID == excluded) return;
        if (append && listed(list, s->m_ServiceID)) return;
        // The store lock is taken for each service and only around the filter check, so the
        // snapshot walk and the releases run outside it.
        KessTools::CriticalSection::Lock lock(m_store.objects->getLock());
        if (s->isObjInFilters(handle)) list.push_back(s->m_ServiceID);
    });
    // This is always 0: a missing link only gives an empty walk.
    return 0;
}

void ServiceReceivers::consumersBefore(ObjHandle* handle, ChangeReceivers& change) {
    getObjConsumers(handle, change.before, false, Binary16());
}

void ServiceReceivers::consumersAfter(ObjHandle* handle, ChangeReceivers& change) {
    getObjConsumers(handle, change.after, false, Binary16());
    // The before list (filled by consumersBefore for the same change) and the new after list are
    // split by plain ID equality into keep, lose and gain.
    splitFanOut(change.before, change.after, change.keep, change.lose, change.gain,
                [](const Binary16& a, const Binary16& b) { return a == b; });
}

void ServiceChangeSender::before(ObjHandle* handle) {
    // With m_bLook false no consumers are gathered, and after then does nothing either. m_Excluded
    // keeps that service out of both lists.
    if (m_bLook) m_Receivers.getObjConsumers(handle, m_Change.before, false, m_Excluded);
}

std::int32_t ServiceChangeSender::after(ObjHandle* handle) {
    if (!m_bLook) return 0;
    // The after list is cleared and refilled, so before must have run for this change for the
    // split to compare the right lists.
    m_Receivers.getObjConsumers(handle, m_Change.after, false, m_Excluded);
    splitFanOut(m_Change.before, m_Change.after, m_Change.keep, m_Change.lose, m_Change.gain,
                [](const Binary16& a, const Binary16& b) { return a == b; });
    return 0;
}

// Unlike getObjConsumers, out is never cleared or checked for IDs already in it. Only skip and
// excluded keep IDs out.
std::int32_t ServiceReceivers::getObjConsumersExcept(ObjHandle* handle, const IdList& skip, IdList& out,
                                                     const Binary16& excluded) {
    forEachConnectedService([&](ServiceEntry* s) {
        if (!excluded.isEmpty() && s->m_ServiceID == excluded) return;
        if (listed(skip, s->m_ServiceID)) return;
        KessTools::CriticalSection::Lock lock(m_store.objects->getLock());
        if (s->isObjInFilters(handle)) out.push_back(s->m_ServiceID);
    });
    return 0;
}

std::int32_t ServiceReceivers::getLinkService(ObjHandle* handle, std::uint8_t group, std::uint8_t attrib,
                                              Binary16& link) {
    // The link is cleared first, so a return of 0 with an empty link means the request goes to the
    // owner.
    link = Binary16::EMPTY;
    GroupProps props;
    // A failing group lookup is passed back as it is, and addressObjRequest then leaves the
    // message unaddressed.
    std::int32_t rc = m_store.objects->getGroupProperties(handle, group, props);
    if (rc < 0) return rc;
    if (props.m_GroupType != kLinkedGroup) return 0;
    // Position 0 is passed over. Position 1 is read before position 2, so a link to the own
    // service ends the walk before the enable byte is looked at.
    for (std::size_t position = 0; position < props.m_Attribs.size(); ++position) {
        const std::uint8_t index = props.m_Attribs[position];
        if (position == 1) {
            rc = m_store.objects->getAttrib<DT::ID>(handle, index, &link, 0);
            if (rc < 0) return rc;
            // A link naming this service itself is dropped, and the request is handled as one for
            // the owner.
            if (m_link.ownEntry() && link == m_link.ownEntry()->m_ServiceID) {
                link = Binary16::EMPTY;
                return 0;
            }
        } else if (position == 2) {
            // A write of the enable byte itself always goes to the owner.
            if (index == attrib) {
                link = Binary16::EMPTY;
                return 0;
            }
            std::uint8_t enabled = 0;
            rc = m_store.objects->getAttrib<DT::Byte>(handle, index, &enabled, 0);
            if (rc < 0) return rc;
            // An enable byte of 0 switches the link off; any other value keeps it.
            if (enabled == 0) {
                link = Binary16::EMPTY;
                return 0;
            }
        }
    }
    // A linked group with fewer than two attributes leaves the link empty.
    if (link.isEmpty()) return 0;
    // An available linked service gives 0 with link set. An unavailable one gives
    // LINK_UNAVAILABLE, and link still holds its ID.
    if (m_link.connector() && m_link.connector()->isServiceAvailable(link, m_link.localMainUnit())) {
        KVA_LOG(ELogLevel_INFO, KVA_LOC("ServiceFramework"),
                "Object is linked to Service linkServiceID=" << Convert::toAString(link));
        return 0;
    }
    KVA_LOG(ELogLevel_ERROR, KVA_LOC("ServiceFramework"),
            "Object is linked to an unavailable Service linkServiceID=" << Convert::toAString(link));
    return Result::LINK_UNAVAILABLE;
}

std::int32_t ServiceReceivers::addressObjRequest(RequestMsg& msg, ObjHandle* handle, std::uint8_t group,
                                                 std::uint8_t attrib, const Binary16& owner) {
    Binary16 link;
    const std::int32_t rc = getLinkService(handle, group, attrib, link);
    // Any nonzero code, LINK_UNAVAILABLE included, is returned with msg left unaddressed.
    if (rc != 0) return rc;
    TCPConnectorService* connector = m_link.connector();
    // A link, when set, wins over the owner.
    const Binary16 target = link.isEmpty() ? owner : link;
    // With no target at all, the request goes to the local MainUnit.
    if (target.isEmpty() || (m_link.ownEntry() && target == m_link.ownEntry()->m_ServiceID && !link.isEmpty())) {
        setMsgAddressee(msg, Binary16::EMPTY);
        return 0;
    }
    // Only a service the connector reports as connected is addressed; otherwise msg is left as it
    // was.
    if (!connector || !connector->isServiceConnected(target)) return Result::SERVICE_NOT_CONNECTED;
    setMsgAddressee(msg, target);
    return 0;
}

void ServiceReceivers::setMsgAddressee(RequestMsg& msg, const Binary16& target) {
    if (target.isEmpty()) {
        // Without a local MainUnit the responder ID is an empty Binary16.
        const Binary16 mainUnit = m_link.localMainUnit() ? m_link.localMainUnit()->m_MainUnitID.load() : Binary16();
        msg.setResponder(EDDIEndpointType_MainUnit, mainUnit);
    } else {
        msg.setResponder(EDDIEndpointType_Service, target);
    }
}

bool ServiceReceivers::isObjOutsideFilters(ObjHandle* handle, const Binary16& serviceId) {
    MUEntry* local = m_link.localMainUnit();
    TCPConnectorService* connector = m_link.connector();
    // Whenever the service cannot be looked at, the answer is false, so the object counts as
    // inside the filters.
    if (!local || !connector) return false;
    auto outside = [&](MUEntry* mu, bool& found) {
        // getService returns a reference that releaseService below gives back. found tells the
        // caller whether to look on another MainUnit.
        ServiceEntry* s = mu->getService(serviceId);
        found = s != nullptr;
        if (!s) return false;
        bool result;
        {
            KessTools::CriticalSection::Lock lock(m_store.objects->getLock());
            result = !s->isObjInFilters(handle);
        }
        mu->releaseService(s);
        return result;
    };
    bool found = false;
    bool result = outside(local, found);
    if (found) return result;
    // A service not on the local MainUnit is looked up on the MainUnit that hosts it, and an
    // unknown service gives false.
    MUEntry* host = connector->getMUOfService(serviceId, true);
    if (!host) return false;
    result = outside(host, found);
    connector->releaseMU(host);
    // This is true only when the service was found and its filters do not take the object.
    // commitAcceptedChange uses it to mark its answer EObjPublication_Last.
    return found && result;
}

std::int32_t ServiceReceivers::publishServiceObj() {
    ObjManager* store = m_store.objects;
    // Every piece the publish needs must be there; otherwise nothing is sent.
    if (!store || !m_link.ownEntry() || !m_link.connector()) return Result::NOT_INITIALISED;
    // The lock is held through the send, because the prepared publish message is filled and sent
    // under it.
    KessTools::CriticalSection::Lock lock(store->getLock());
    ObjHandle* own = m_link.ownEntry()->m_pObjHandle;
    ObjProps props;
    std::int32_t rc = store->getObjProperties(own, props);
    if (rc < 0) return rc;
    // The own Service object goes out private, classified as a system object, with normal
    // publication.
    ObjectPublish payload(EObjAccessSpecifier_Private, EObjClassifier_System, EObjPublication_Normal);
    PublishMsg& msg = m_store.publish();
    rc = ObjMsgReaderWriter::writeObjPublish(payload, store, own, props, msg, nullptr, false);
    if (rc < 0) return rc;
    return m_link.connector()->send(&msg);
}

// ---- request contexts

std::uint32_t ServiceReceivers::putRequestContext(ObjHandle* handle) {
    // Key 0 is never handed out, and a key still in use is skipped. For example, with the counter
    // at 4294967295 the next increment wraps to 0, which is skipped, and 1 follows unless it is
    // taken.
    KessTools::MutexLock lock(m_requestContextsLock);
    std::uint32_t key;
    do {
        key = ++m_nextRequestContext;
    } while (key == 0 || m_requestContexts.count(key) != 0);
    // The map holds the handle until takeRequestContext or releaseRequestContexts takes it;
    // peekRequestContext leaves it there.
    m_requestContexts[key] = handle;
    return key;
}

ObjHandle* ServiceReceivers::takeRequestContext(std::uint32_t key) {
    KessTools::MutexLock lock(m_requestContextsLock);
    auto it = m_requestContexts.find(key);
    if (it == m_requestContexts.end()) return nullptr;
    // Ownership of the handle passes to the caller. An unknown or already taken key gives nullptr.
    ObjHandle* handle = it->second;
    m_requestContexts.erase(it);
    return handle;
}

ObjHandle* ServiceReceivers::peekRequestContext(std::uint32_t key) {
    KessTools::MutexLock lock(m_requestContextsLock);
    auto it = m_requestContexts.find(key);
    // The handle stays in the map and stays owned by it, so the caller must not free it.
    return it == m_requestContexts.end() ? nullptr : it->second;
}

void ServiceReceivers::releaseRequestContexts() {
    std::unordered_map<std::uint32_t, ObjHandle*> contexts;
    {
        KessTools::MutexLock lock(m_requestContextsLock);
        // The map is swapped out under the mutex and the handles are freed after the mutex is let
        // go. freeObjHandle therefore never runs under m_requestContextsLock, and new contexts can
        // be stored meanwhile.
        contexts.swap(m_requestContexts);
    }
    for (auto& [key, handle] : contexts) freeObjHandle(m_store.objects, handle);
}

}  // namespace KessVaro
