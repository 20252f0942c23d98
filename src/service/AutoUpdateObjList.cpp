/*
 * Keeps a set of object handles matching a filter object's selection up to date from store events.
 * fill creates the filter object and reads its statement parts to learn which attribute groups,
 * attributes or states matter. It then copies the currently selected objects into m_pObjects and
 * registers change, new and state callbacks for every candidate type. The callbacks test objects
 * against the selection again and add, drop or report them through the inserted/removed and
 * modified notifications. clear undoes every registration and releases each held handle, and a
 * reconnect refills from a copy of the filter.
 */
#include "KessVaro/AutoUpdateObjList.h"

#include <algorithm>

#include "KessTypes/KVAArray.h"
#include "KessVaro/Results.h"
#include "objstore/ObjHandle.h"
#include "objstore/ObjManager.h"
#include "objstore/Select.h"
#include "objstore/Statement.h"
#include "service/ServiceFramework.h"
#include "service/ServiceInternals.h"

namespace KessVaro {

namespace {

// Appends only values not yet present, so each group, attribute index or type is registered once.
template <typename T>
void addOnce(std::vector<T>& list, T value) {
    if (std::find(list.begin(), list.end(), value) == list.end()) list.push_back(value);
}

}  // namespace

AutoUpdateObjList* ServiceFramework::createAutoUpdateObjList() { return new AutoUpdateObjList(this); }

AutoUpdateObjList::AutoUpdateObjList(ServiceFramework* framework) : m_pFramework(framework) {
    // Stays registered for the list's whole lifetime, so types defined after fill can still be
    // watched once the selection picks them.
    m_pFramework->typeDefinition().onTypeDefined().add(&AutoUpdateObjList::onTypeLoaded, this);
}

AutoUpdateObjList::~AutoUpdateObjList() {
    m_pFramework->typeDefinition().onTypeDefined().remove(&AutoUpdateObjList::onTypeLoaded, this);
    clear();
}

// The three-argument fill reaches this while already holding m_Lock, so the same thread takes the
// lock again here.
int AutoUpdateObjList::clear() {
    ServiceAPI& api = *m_pFramework;
    KessTools::CriticalSection::Lock lock(m_Lock);
    // With m_pSelect null, isFollowed rejects every later event until a fill sets it again.
    m_pSelect = nullptr;
    for (std::uint32_t type : m_WatchedTypes) {
        api.delOnObjChange(&AutoUpdateObjList::onObjectChange, this, type);
        api.delOnObjNew(&AutoUpdateObjList::onObjectNew, this, type);
        // State callbacks were added only while m_bWatchStates was set, so they are removed under
        // the same test, before the flag is reset below.
        if (m_bWatchStates) api.delOnObjStateChange(&AutoUpdateObjList::onObjectStateChange, this, type);
    }
    if (m_bConnectSet) {
        api.delOnConnected(&AutoUpdateObjList::onConnected, this);
        m_bConnectSet = false;
    }
    m_WatchedTypes.clear();
    m_WatchedAttribs.clear();
    m_WatchedGroups.clear();
    m_bWatchAll = false;
    m_bWatchStates = false;
    if (m_Filter) api.releaseObjHandle(m_Filter);
    m_Filter = 0;
    if (m_pObjects) {
        for (ServiceHandle h : *m_pObjects) api.releaseObjHandle(h);
        m_pObjects.reset();
    }
    m_nTransaction = 0;
    return 0;
}

// Any failure after registration calls clear, so a failed fill leaves the list empty and
// unregistered, and getState then reports LIST_NOT_FILLED.
int AutoUpdateObjList::fill(const ServiceHandle& filter, const std::int64_t& transaction) {
    clear();
    ServiceAPI& api = *m_pFramework;
    Session* noSession = nullptr;
    KessTools::CriticalSection::Lock lock(m_Lock);
    // Registered first so a later reconnect can refill; every failure path below removes it again
    // through clear.
    api.addOnConnected(&AutoUpdateObjList::onConnected, this);
    m_bConnectSet = true;

    int rc = api.createObj(m_Filter, filter, false, noSession);
    if (rc < 0) {
        clear();
        return rc;
    }
    KessTypes::KVAArray kinds, indices;
    std::uint8_t validity = 0;
    rc = api.getAttrib(m_Filter, StatementAttrib::PART_KIND, kinds, 0, noSession);
    if (rc >= 0) rc = api.getAttrib(m_Filter, StatementAttrib::PART_ATTRIB, indices, 0, noSession);
    if (rc >= 0) rc = api.getAttrib(m_Filter, StatementAttrib::VALIDITY, validity, 0, noSession);
    if (rc < 0) {
        clear();
        return rc;
    }
    // Both part arrays must hold bytes, one kind and one attribute index per part, which the loop
    // below reads pairwise.
    if (kinds.getDataType() != KessTypes::EDataType_BYTE || indices.getDataType() != KessTypes::EDataType_BYTE) {
        clear();
        return Result::WRONG_DATATYPE;
    }

    // isFollowed compares each object's transaction with this value, so the list tracks only
    // objects of the transaction it was filled for.
    m_nTransaction = transaction;
    std::int64_t bound = transaction;
    ObjList* selected = nullptr;
    rc = api.getObjList(m_Filter, selected, bound, noSession);
    if (rc < 0) {
        clear();
        return rc;
    }
    m_pObjects = std::make_unique<std::set<ServiceHandle>>();
    // Each selected handle is copied, so the set owns its own references, released in clear; a
    // failing copy gives the store's list back before clearing.
    for (ObjList::Iterator it = selected->begin(); !it.end(); ++it) {
        ServiceHandle copy = 0;
        rc = api.copyObjHandle(copy, *it);
        if (rc < 0) {
            api.releaseObjList(selected);
            clear();
            return rc;
        }
        m_pObjects->insert(copy);
    }
    m_pSelect = getSelect(toHandle(m_Filter));

    // Only parts present in both arrays are used: 3 kinds and 2 indices give 2 parts.
    const std::uint16_t parts = std::min(kinds.getCount(), indices.getCount());
    for (std::uint16_t i = 0; i < parts; ++i) {
        std::uint8_t kind = 0, index = 0;
        kinds.getByte(i, kind);
        indices.getByte(i, index);
        // Kinds 3 and 5 add the index to the watched groups, 7 and 8 to the watched attributes, 9
        // turns on state watching, and any other kind makes every change relevant.
        switch (kind) {
        case 3:
        case 5: addOnce(m_WatchedGroups, index); break;
        case 7:
        case 8: addOnce(m_WatchedAttribs, index); break;
        case 9: m_bWatchStates = true; break;
        default: m_bWatchAll = true; break;
        }
    }
    // A nonzero validity adds group 0, so a change touching that group passes the relevance test
    // in onObjectChange.
    if (validity != 0) addOnce(m_WatchedGroups, std::uint8_t{0});
    // Runs after the part loop so that m_bWatchStates is final when watchType decides whether to
    // add state callbacks.
    for (const Select::TypeSet& types : m_pSelect->getCandidates())
        for (std::uint32_t type : types) watchType(type);
    api.releaseObjList(selected);
    return 0;
}

// list must arrive null; filling and building the result happen under one hold of m_Lock, so no
// event changes the set in between.
int AutoUpdateObjList::fill(const ServiceHandle& filter, ObjList*& list, const std::int64_t& transaction) {
    if (list != nullptr) return Result::INVALID_ARGUMENT;
    KessTools::CriticalSection::Lock lock(m_Lock);
    const int rc = fill(filter, transaction);
    if (rc >= 0) toObjList(list);
    return rc;
}

int AutoUpdateObjList::getState(ObjList*& list) const {
    if (list != nullptr) return Result::INVALID_ARGUMENT;
    KessTools::CriticalSection::Lock lock(m_Lock);
    if (!m_pObjects) return Result::LIST_NOT_FILLED;
    return toObjList(list);
}

// Each handle gets an extra reference under the store's lock, so the returned ObjVector keeps its
// objects even after they leave the set.
int AutoUpdateObjList::toObjList(ObjList*& list) const {
    list = nullptr;
    ObjManager* store = m_pFramework->store();
    auto handles = std::make_unique<std::vector<ServiceHandle>>();
    {
        KessTools::CriticalSection::Lock lock(store->getLock());
        for (ServiceHandle h : *m_pObjects) handles->push_back(reinterpret_cast<ServiceHandle>(addObjHandleRef(store, toHandle(h))));
    }
    list = new ObjVector(handles.release());
    return 0;
}

void AutoUpdateObjList::watchType(std::uint32_t typeId) {
    if (std::find(m_WatchedTypes.begin(), m_WatchedTypes.end(), typeId) != m_WatchedTypes.end()) return;
    ServiceAPI& api = *m_pFramework;
    m_WatchedTypes.push_back(typeId);
    api.addOnObjChange(&AutoUpdateObjList::onObjectChange, this, typeId);
    api.addOnObjNew(&AutoUpdateObjList::onObjectNew, this, typeId);
    if (m_bWatchStates) api.addOnObjStateChange(&AutoUpdateObjList::onObjectStateChange, this, typeId);
}

// An object counts only while a selection exists, its handle is registered and its transaction
// equals the filled one: after a fill with 0, an object of transaction 5 is ignored.
bool AutoUpdateObjList::isFollowed(const ServiceHandle& obj) const {
    const ObjHandle* handle = toHandle(obj);
    if (!m_pSelect || !handle || !handle->isRegistered()) return false;
    return static_cast<std::int64_t>(handle->getTransaction()) == m_nTransaction;
}

void AutoUpdateObjList::onObjectChange(void* context, ServiceAPI*, const ServiceHandle& obj, const ChangesMap& groups,
                                       short attrib, const unsigned int& requestId, const EEventOrigin& origin) {
    static_cast<AutoUpdateObjList*>(context)->onObjectChange(obj, groups, attrib, requestId, origin, false);
}

void AutoUpdateObjList::onObjectNew(void* context, ServiceAPI*, const ServiceHandle& obj, const unsigned int&,
                                    const EEventOrigin&) {
    static_cast<AutoUpdateObjList*>(context)->onObjectNew(obj);
}

void AutoUpdateObjList::onObjectStateChange(void* context, ServiceAPI*, const ServiceHandle& obj,
                                            const EObjectState&) {
    // State changes arrive with no groups, attribute -1 and force set, so they skip the relevance
    // test.
    static_cast<AutoUpdateObjList*>(context)->onObjectChange(obj, ChangesMap(), -1, 0, EEventOrigin_MainUnit, true);
}

void AutoUpdateObjList::onConnected(void* context, ServiceAPI*) {
    static_cast<AutoUpdateObjList*>(context)->onConnected();
}

void AutoUpdateObjList::onTypeLoaded(std::uint32_t typeId, void* context) {
    static_cast<AutoUpdateObjList*>(context)->onObjectTypeDemandLoad(typeId);
}

// A type defined after fill is watched only when the selection would pick it.
void AutoUpdateObjList::onObjectTypeDemandLoad(std::uint32_t typeId) {
    KessTools::CriticalSection::Lock lock(m_Lock);
    if (m_pSelect && m_pSelect->isTypeSelected(typeId)) watchType(typeId);
}

void AutoUpdateObjList::onObjectNew(const ServiceHandle& obj) {
    bool selected = false;
    {
        KessTools::CriticalSection::Lock lock(m_Lock);
        if (!isFollowed(obj) || !m_pObjects) return;
        selected = m_pSelect->isObjSelected(toHandle(obj));
        if (selected && !m_pObjects->count(obj)) {
            ServiceHandle copy = 0;
            m_pFramework->copyObjHandle(copy, obj);
            m_pObjects->insert(copy);
        }
    }
    // The notification runs after m_Lock is released.
    if (selected && m_OnObjectInsertedRemoved) m_OnObjectInsertedRemoved(*this, obj, true);
}

void AutoUpdateObjList::onObjectChange(const ServiceHandle& obj, const ChangesMap& groups, short attrib,
                                       unsigned int requestId, EEventOrigin origin, bool force) {
    KessTools::CriticalSection::Lock lock(m_Lock);
    if (!isFollowed(obj) || !m_pObjects) return;
    // Unless every change counts or the call is forced, the change must touch a watched attribute
    // or a watched group; attrib -1 counts whenever any attribute is watched.
    if (!m_bWatchAll && !force) {
        bool matters = attrib == -1 && !m_WatchedAttribs.empty();
        if (!matters && attrib >= 0)
            matters = std::find(m_WatchedAttribs.begin(), m_WatchedAttribs.end(), static_cast<std::uint8_t>(attrib)) !=
                      m_WatchedAttribs.end();
        for (std::size_t i = 0; !matters && i < m_WatchedGroups.size(); ++i) matters = groups.testID(m_WatchedGroups[i]);
        if (!matters) return;
    }
    // A newly selected object is copied in and reported as inserted, a selected member is reported
    // as modified, and a member no longer selected is released and reported as removed; an
    // unselected object outside the set is ignored.
    const bool selected = m_pSelect->isObjSelected(toHandle(obj));
    auto member = m_pObjects->find(obj);
    if (member == m_pObjects->end()) {
        if (!selected) return;
        ServiceHandle copy = 0;
        m_pFramework->copyObjHandle(copy, obj);
        m_pObjects->insert(copy);
        if (m_OnObjectInsertedRemoved) m_OnObjectInsertedRemoved(*this, obj, true);
    } else if (selected) {
        if (m_OnObjectModified) m_OnObjectModified(*this, obj, groups, attrib, requestId, origin);
    } else {
        ServiceHandle held = *member;
        m_pObjects->erase(member);
        m_pFramework->releaseObjHandle(held);
        if (m_OnObjectInsertedRemoved) m_OnObjectInsertedRemoved(*this, obj, false);
    }
}

// The filter is copied under m_Lock because fill begins with clear, which releases m_Filter; the
// copy keeps the filter alive through the refill with transaction 0.
void AutoUpdateObjList::onConnected() {
    ServiceHandle filter = 0;
    {
        KessTools::CriticalSection::Lock lock(m_Lock);
        if (m_Filter) m_pFramework->copyObjHandle(filter, m_Filter);
    }
    if (!filter) return;
    fill(filter, 0);
    m_pFramework->releaseObjHandle(filter);
}

}  // namespace KessVaro
