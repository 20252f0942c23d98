// Start of a synchronisation with a remote MainUnit, removal of what the clean-up selected, and the
// installed applications' contexts.

#include <optional>
#include <sstream>

#include "KessTools/KMTime.h"
#include "KessTools/Logger.h"
#include "KessVaro/Results.h"
#include "ddi/TCPConnectorMainUnit.h"
#include "files/BinFileMng.h"
#include "mainunit/MUFrame.h"
#include "objstore/DataTypes.h"
#include "objstore/ObjHandle.h"
#include "objstore/ObjManager.h"
#include "objstore/Select.h"
#include "objstore/Statement.h"
#include "objstore/WherePart.h"

namespace KessVaro {

using KessTools::KMTime;
using KessTypes::Binary16;
using Lock = KessTools::CriticalSection::Lock;

namespace {
constexpr std::uint16_t kApplicationClass = 31;
}  // namespace

// True only once the sync request has been sent. It refuses with no log and no state change when
// the remote, the DDI or the own entry is missing, or the remote is not connected, already
// synchronised or not a server. It also refuses when the frame is not in MU_STARTED, or the
// remote's state is neither MU_STARTED nor 0.
bool MUFrame::startSynchronisation(MUEntry* remote, const Binary16& remoteSystem) {
    if (!remote || !m_pDDI || !m_pOwnMUEntry) return false;
    // When the store has a lock, it is held to the end, so the checks, the switch to
    // MU_SYNCHRONISING and the send form one step.
    std::optional<Lock> lock;
    KessTools::CriticalSection* cs = storeLock();
    if (cs) lock.emplace(*cs);
    // Without a store lock the remote's state counts as 0, which the check below lets through.
    const std::uint8_t remoteState = cs ? readMUState(*cs, remote) : 0;
    if (!remote->m_bConnected || remote->m_bSynchronised || !remote->m_bServer || m_nState != MU_STARTED ||
        (remoteState != MU_STARTED && remoteState != 0))
        return false;
    if (!m_pSynchronisation) {
        KVA_LOG(KessTools::ELogLevel_INFO, KVA_LOC(kLoc), "synchronisation not available, startSynchronisation skipped");
        return false;
    }
    auto fields = [&]() {
        std::ostringstream os;
        os << remote->m_MainUnitID << " [" << MUConnections::linkText(*remote, true) << "]"
                  << ", pMURemoteEntry->isAvailable()=" << (remote->m_bConnected ? 1 : 0)
                  << ", pMURemoteEntry->isSynchronized()=" << (remote->m_bSynchronised ? 1 : 0)
                  << ", pMURemoteEntry->isServer()=" << (remote->m_bServer ? 1 : 0) << ", sysIDRemoteMU=" << remoteSystem
                  << ", m_nState=" << static_cast<std::int32_t>(m_nState);
        return os.str();
    };
    KVA_LOG(KessTools::ELogLevel_DEBUG, KVA_LOC(kLoc), "MUFrame::startSynchronisation: MainUnitID=" << fields());
    // The state switches before sending, so a second call now fails the m_nState check; only a
    // failed send puts it back to MU_STARTED.
    setState(MU_SYNCHRONISING);
    const Binary16 ownSystem = m_Conf.getSystemID();
    // All data is sent only when both units share one system ID that is not EMPTY; a remote of
    // another system, or two units that both lack an ID, get the system objects alone.
    const ESyncData data =
        remoteSystem == ownSystem && ownSystem != Binary16::EMPTY ? ESyncData_All : ESyncData_SystemObjects;
    std::uint32_t reqId = 0;
    m_pDDI->getNextReqID(reqId);
    const std::int32_t rc = m_pSynchronisation->sendSyncRequestToRemoteMU(reqId, data, *m_pOwnMUEntry, *remote, *m_pDDI);
    if (rc == 0) return true;
    setState(MU_STARTED);
    KVA_LOG(KessTools::ELogLevel_INFO, KVA_LOC(kLoc),
            "MUFrame::startSynchronisation: send sync request failed, Error code: " << rc << ", MainUnitID=" << fields());
    return false;
}

// Counts in removed only the candidates that are gone from both the bin files and the store. A
// candidate is kept when its handle or object is gone, when selection (if given) no longer selects
// it, or when a filter of one of this unit's services matches it. Returns the code of the last
// delete or remove tried, or 0 if none was tried.
std::int32_t MUFrame::execute(const std::atomic<bool>& stop, std::vector<ObjHandle*>& candidates,
                              std::uint32_t& removed, Select* selection) {
    removed = 0;
    if (!m_pObjMng || !m_pBinFileMng) return Result::NOT_INITIALISED;
    ServiceEntryList services;
    // Services are fetched once for the whole run and released at its end; without an own entry
    // the list stays empty and no filter protects anything.
    if (m_pOwnMUEntry) m_pOwnMUEntry->getServices(services);
    std::int32_t rc = 0;
    for (ObjHandle* handle : candidates) {
        if (stop) break;
        // The candidates were selected one pause ago: whatever changed since then decides.
        Lock lock(m_pObjMng->getLock());
        // The lock is taken per candidate, so others reach the store between candidates and each
        // check below sees the store as it is now.
        if (!handle || !handle->getObj()) continue;
        if (selection && !selection->isObjSelected(handle)) continue;
        bool subscribed = false;
        for (ServiceEntry* s : services)
            if (s->isObjInFilters(handle)) {
                subscribed = true;
                break;
            }
        if (subscribed) continue;
        ObjHandle* h = handle;
        std::uint32_t typeId = 0;
        Binary16 objId;
        m_pObjMng->getObjPropType(h, typeId);
        m_pObjMng->getObjPropID(h, objId);
        // The file copy is deleted first; if that fails, the object stays in the store, and a
        // failed store removal is not counted either.
        rc = m_pBinFileMng->deleteObject(h);
        if (rc < 0) continue;
        rc = m_pObjMng->removeObj(h);
        if (rc < 0) continue;
        ++removed;
        KVA_LOG(KessTools::ELogLevel_DEBUG, KVA_LOC(kLoc), "remove object: TypeID: " << typeId << " ObjID: " << objId);
    }
    if (m_pOwnMUEntry) m_pOwnMUEntry->releaseServices(services);
    return rc;
}

// Selects the objects without an owner (empty owner ID, current time) and removes each one. The
// result is the last removal's code, or the selection's code when it found nothing.
std::int32_t MUFrame::removeOwnerlessObjects() {
    if (!m_pObjMng) return Result::NOT_INITIALISED;
    ObjHandle* statement = nullptr;
    std::int32_t rc = Statement::ownerObjects(*m_pObjMng, Binary16::EMPTY, statement, KMTime::getCurrentTime(),
                                              Binary16::EMPTY);
    if (rc < 0) return rc;
    std::vector<ObjHandle*> selected;
    rc = Select::checkType(statement, m_pObjMng, &m_SelectConf, selected);
    for (ObjHandle* handle : selected) {
        ObjHandle* h = handle;
        rc = m_pObjMng->removeObj(h);
    }
    freeObjHandles(m_pObjMng, selected);
    freeObjHandle(m_pObjMng, statement);
    return rc;
}

// Only logs, and only when the frame is synchronising with this very remote; it stays silent while
// the remote's own state still reads MU_SYNCHRONISING.
void MUFrame::onRemoteMULost(MUEntry* remote) {
    KessTools::CriticalSection* cs = storeLock();
    if (!remote || !cs) return;
    Lock lock(*cs);
    if (m_nState != MU_SYNCHRONISING || !m_pSynchronisation || !m_pSynchronisation->isSyncingWithMU(remote)) return;
    if (readMUState(*cs, remote) == MU_SYNCHRONISING) return;
    KVA_LOG(KessTools::ELogLevel_INFO, KVA_LOC(kLoc),
            "remote MainUnit " << remote->m_MainUnitID << " [" << MUConnections::linkText(*remote, true)
                               << "] lost, synchronisation aborted");
}

// Fills contexts with the IDs in attribute 10 of every object of kApplicationClass whose attribute
// 5 equals mainUnitId; for example, two such objects with three IDs each give six adds. contexts
// is cleared first, work stops at the first failure, and the result is that code or 0, all under
// the store lock.
std::int32_t MUFrame::loadInstalledAppContexts(KessTypes::KVAArray& contexts, const Binary16& mainUnitId) {
    contexts.clear(KessTypes::EDataType_ID);
    if (!m_pObjMng) return Result::NOT_INITIALISED;
    ObjManager& store = *m_pObjMng;
    Lock lock(store.getLock());
    ObjHandle* statement = nullptr;
    std::int32_t rc = Statement::objectclass(store, kApplicationClass, 0, statement, 0, Binary16::EMPTY);
    if (rc < 0) return rc;
    // Condition index and part kind are written too: the statement's defaults select nothing.
    const unsigned char condition = 0, kind = EWhereKind_ATTRIB, attrib = 5, op = EOperator_EQ;
    // Statement attributes 5 to 9 form one where-part: condition 0, an attribute test on attribute
    // 5, operator EQ and value mainUnitId. Each write runs only if the one before succeeded.
    rc = store.setAttribUnsave<DT::Byte>(statement, false, 0, Binary16::EMPTY, 5, &condition, 1, false);
    if (rc >= 0) rc = store.setAttribUnsave<DT::Byte>(statement, false, 0, Binary16::EMPTY, 6, &kind, 1, false);
    if (rc >= 0) rc = store.setAttribUnsave<DT::Byte>(statement, false, 0, Binary16::EMPTY, 7, &attrib, 1, false);
    if (rc >= 0) rc = store.setAttribUnsave<DT::Byte>(statement, false, 0, Binary16::EMPTY, 8, &op, 1, false);
    if (rc >= 0) rc = store.setAttribUnsave<DT::Binary16>(statement, false, 0, Binary16::EMPTY, 9, &mainUnitId, 1, false);
    std::vector<ObjHandle*> apps;
    if (rc >= 0) rc = Select::checkType(statement, m_pObjMng, &m_SelectConf, apps);
    for (ObjHandle* app : apps) {
        if (rc < 0) break;
        KessTypes::KVAArray ids;
        ObjHandle* h = app;
        rc = store.getAttrib(h, 10, ids, 0);
        for (std::uint16_t i = 0; rc >= 0 && i < ids.getCount(); ++i) {
            Binary16 id;
            ids.getID(i, id);
            rc = contexts.addID(id);
        }
    }
    freeObjHandles(m_pObjMng, apps);
    freeObjHandle(m_pObjMng, statement);
    return rc < 0 ? rc : 0;
}

}  // namespace KessVaro
