// Which local services and remote MainUnits receive an object, by their filters.

#include <algorithm>

#include "ddi/TCPConnectorMainUnit.h"
#include "mainunit/MUFrame.h"
#include "mainunit/ReceiverSets.h"

namespace KessVaro {

using KessTypes::Binary16;

// The own entry's snapshot references every service; those chosen keep their reference in `out`.
void MUFrame::collectLocalServiceReceiversExcept(ObjHandle* handle, ServiceEntryList& out, bool skipPresent,
                                                 const std::vector<Binary16>& excluded) {
    // Without an own entry, `out` is left unchanged.
    if (!m_pOwnMUEntry) return;
    // getServices gives a reference for each service. Chosen ones move into `out`, and the rest
    // are gathered in `unused` and released, so `out` must later go through
    // releaseServiceReceivers.
    ServiceEntryList all, unused;
    m_pOwnMUEntry->getServices(all);
    for (ServiceEntry* s : all) {
        // A service is chosen when it is connected, its ID is not excluded, it is not already in
        // `out` (checked only if skipPresent) and its filters accept the object.
        const bool take = s->m_bConnected &&
                          std::find(excluded.begin(), excluded.end(), s->m_ServiceID) == excluded.end() &&
                          !(skipPresent && containsService(out, s)) && s->isObjInFilters(handle);
        (take ? out : unused).push_back(s);
    }
    m_pOwnMUEntry->releaseServices(unused);
}

// Wraps the single optional exclusion as a list: nullptr excludes nothing, and a given ID excludes
// exactly that service.
void MUFrame::collectLocalServiceReceivers(ObjHandle* handle, ServiceEntryList& out, bool skipPresent,
                                           const Binary16* excluded) {
    std::vector<Binary16> ids;
    if (excluded) ids.push_back(*excluded);
    collectLocalServiceReceiversExcept(handle, out, skipPresent, ids);
}

// The candidates' own references are not touched. Each accepted candidate gets a fresh reference
// from the own entry, so `out` can be released like the other lists.
void MUFrame::collectServiceReceivers(ObjHandle* handle, const ServiceEntryList& candidates, ServiceEntryList& out,
                                      bool skipPresent) {
    if (!m_pOwnMUEntry) return;
    for (ServiceEntry* s : candidates) {
        if (!s || !s->m_bConnected || (skipPresent && containsService(out, s)) || !s->isObjInFilters(handle)) continue;
        // A reference of the list's own, given back like the others.
        ServiceEntry* held = m_pOwnMUEntry->getService(s->m_ServiceID);
        // If the ID now resolves to a different entry than the candidate, that reference is given
        // back and the candidate is not added.
        if (held == s)
            out.push_back(held);
        else
            m_pOwnMUEntry->releaseService(held);
    }
}

// Like the exclusion variant, but services already in `skip` are left out, and there is no
// duplicate check against `out`.
void MUFrame::collectLocalServiceReceiversNotIn(ObjHandle* handle, const ServiceEntryList& skip,
                                                ServiceEntryList& out) {
    if (!m_pOwnMUEntry) return;
    ServiceEntryList all, unused;
    m_pOwnMUEntry->getServices(all);
    for (ServiceEntry* s : all) {
        const bool take = s->m_bConnected && !containsService(skip, s) && s->isObjInFilters(handle);
        (take ? out : unused).push_back(s);
    }
    m_pOwnMUEntry->releaseServices(unused);
}

// Returns true once any qualifying service of `m` accepts the object. Disconnected services are
// skipped only when onlyConnected is set, and the excluded service is always skipped. All service
// references are released before returning.
bool selectedByServicesOf(MUEntry& m, ObjHandle* handle, const Binary16* excluded, bool onlyConnected) {
    ServiceEntryList services;
    m.getServices(services);
    bool found = false;
    for (ServiceEntry* s : services) {
        if (onlyConnected && !s->m_bConnected) continue;
        if (excluded && s->m_ServiceID == *excluded) continue;
        if (s->isObjInFilters(handle)) {
            found = true;
            break;
        }
    }
    m.releaseServices(services);
    return found;
}

// A remote unit is taken when it is connected, not already in `out` (if skipPresent) and one of
// its connected, non-excluded services selects the object.
void MUFrame::collectMUReceivers(ObjHandle* handle, MUEntryList& out, bool skipPresent, const Binary16* excluded) {
    if (!m_pDDI) return;
    MUEntryList all, unused;
    m_pDDI->getMUs(all);
    for (MUEntry* m : all) {
        const bool take = m->m_bConnected && !(skipPresent && containsMainUnit(out, m)) &&
                          selectedByServicesOf(*m, handle, excluded, true);
        (take ? out : unused).push_back(m);
    }
    m_pDDI->releaseMUs(unused);
}

void MUFrame::collectMUReceiversNotIn(ObjHandle* handle, const MUEntryList& skip, MUEntryList& out) {
    if (!m_pDDI) return;
    MUEntryList all, unused;
    m_pDDI->getMUs(all);
    for (MUEntry* m : all) {
        // Unlike collectMUReceivers, every service of the unit counts here, disconnected ones
        // included, with none excluded.
        const bool take = m->m_bConnected && !containsMainUnit(skip, m) && selectedByServicesOf(*m, handle, nullptr, false);
        (take ? out : unused).push_back(m);
    }
    m_pDDI->releaseMUs(unused);
}

void MUFrame::releaseServiceReceivers(ServiceEntryList& list) {
    if (m_pOwnMUEntry) m_pOwnMUEntry->releaseServices(list);
    // The list is cleared after release, so the same references cannot be given back twice.
    list.clear();
}

void MUFrame::releaseMUReceivers(MUEntryList& list) {
    if (m_pDDI) m_pDDI->releaseMUs(list);
    list.clear();
}

}  // namespace KessVaro
