// Start of a synchronisation with a remote MainUnit, removal of what the clean-up selected, and the
// installed applications' contexts.

#include <optional>
#include <sstream>

#include "KessTools/KMTime.h"
#include "KessTools/Logger.h"
#include "KessVaro/Results.h"
#include "ddi/TCPConnectorMainUnit.h"
#include "ddi/WellKnownAttribs.h"
#include "files/BinFileMng.h"
#include "mainunit/MUFrame.h"
#include "mainunit/MUSyncStart.h"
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
// Object class that the statement in loadInstalledAppContexts selects by; the objects it finds are
// read as applications holding a CONTEXTS attribute.
constexpr std::uint16_t kApplicationClass = 31;
}  // namespace

// Both are kept as references, so the context and the frame must outlive this object.
MUSyncStart::MUSyncStart(MUContext& context, MUFrame& frame) : m_C(context), m_Frame(frame) {}

// Returns true only when the SyncRequest went out. The frame's state is set to MU_SYNCHRONISING
// before the send and put back to MU_STARTED when the send fails.
bool MUSyncStart::startSynchronisation(MUEntry* remote, const Binary16& remoteSystem) {
    if (!remote || !m_C.ddi || !m_C.own) return false;
    std::optional<Lock> lock;
    KessTools::CriticalSection* cs = m_C.storeLock();
    if (cs) lock.emplace(*cs);
    // Without a store lock the remote's state is not read and counts as 0, which the check below
    // accepts like MU_STARTED.
    const std::uint8_t remoteState = cs ? readMUState(*cs, remote) : 0;
    // A synchronisation starts only with a connected server not yet synchronised with, only while
    // this frame is started, and only while the remote is started or its state is unknown.
    if (!remote->m_bConnected || remote->m_bSynchronised || !remote->m_bServer || m_C.state != MU_STARTED ||
        (remoteState != MU_STARTED && remoteState != 0))
        return false;
    if (!m_C.synchronisation) {
        KVA_LOG(KessTools::ELogLevel_INFO, KVA_LOC(kLoc), "synchronisation not available, startSynchronisation skipped");
        return false;
    }
    // Built only when a log line is written. It gives the flags under the names the log has always
    // shown.
    auto fields = [&]() {
        std::ostringstream os;
        os << remote->m_MainUnitID << " [" << MUConnections::linkText(*remote, true) << "]"
                  << ", pMURemoteEntry->isAvailable()=" << (remote->m_bConnected ? 1 : 0)
                  << ", pMURemoteEntry->isSynchronized()=" << (remote->m_bSynchronised ? 1 : 0)
                  << ", pMURemoteEntry->isServer()=" << (remote->m_bServer ? 1 : 0) << ", sysIDRemoteMU=" << remoteSystem
                  << ", m_nState=" << static_cast<std::int32_t>(m_C.state);
        return os.str();
    };
    KVA_LOG(KessTools::ELogLevel_DEBUG, KVA_LOC(kLoc), "MUFrame::startSynchronisation: MainUnitID=" << fields());
    // Set before the send so that the failure path below has a state to put back.
    m_Frame.setState(MU_SYNCHRONISING);
    const Binary16 ownSystem = m_C.conf.getSystemID();
    // Everything is synchronised only when both sides name the same non-empty system. For example,
    // own A and remote A gives ESyncData_All, while remote B, or an own EMPTY ID, gives only the
    // system objects. Two MainUnits without a system ID thus never count as one system.
    const ESyncData data =
        remoteSystem == ownSystem && ownSystem != Binary16::EMPTY ? ESyncData_All : ESyncData_SystemObjects;
    std::uint32_t reqId = 0;
    m_C.ddi->getNextReqID(reqId);
    const std::int32_t rc = m_C.synchronisation->sendSyncRequestToRemoteMU(reqId, data, *m_C.own, *remote, *m_C.ddi);
    if (rc == 0) return true;
    m_Frame.setState(MU_STARTED);
    KVA_LOG(KessTools::ELogLevel_INFO, KVA_LOC(kLoc),
            "MUFrame::startSynchronisation: send sync request failed, Error code: " << rc << ", MainUnitID=" << fields());
    return false;
}

// removed starts at 0 and counts only the objects whose file and store entry both went. The return
// value is the code of the last removal tried, or 0 when none was tried.
std::int32_t MUSyncStart::execute(const std::atomic<bool>& stop, std::vector<ObjHandle*>& candidates,
                              std::uint32_t& removed, Select* selection) {
    removed = 0;
    if (!m_C.store || !m_C.files) return Result::NOT_INITIALISED;
    ServiceEntryList services;
    // The service list is taken once for the whole pass and handed back after the loop.
    if (m_C.own) m_C.own->getServices(services);
    std::int32_t rc = 0;
    for (ObjHandle* handle : candidates) {
        // Checked between objects, so a stop never ends the pass halfway through one object's
        // removal.
        if (stop) break;
        // The candidates were selected one pause ago: whatever changed since then decides.
        Lock lock(m_C.store->getLock());
        if (!handle || !handle->getObj()) continue;
        if (selection && !selection->isObjSelected(handle)) continue;
        bool subscribed = false;
        // An object that any service's filters cover is kept.
        for (ServiceEntry* s : services)
            if (s->isObjInFilters(handle)) {
                subscribed = true;
                break;
            }
        if (subscribed) continue;
        ObjHandle* h = handle;
        // Type and ID are read before the removal, for the log line after it.
        std::uint32_t typeId = 0;
        Binary16 objId;
        m_C.store->getObjPropType(h, typeId);
        m_C.store->getObjPropID(h, objId);
        // The file goes first. If that fails, the store entry is kept and the next candidate is
        // tried.
        rc = m_C.files->deleteObject(h);
        if (rc < 0) continue;
        rc = m_C.store->removeObj(h);
        if (rc < 0) continue;
        ++removed;
        KVA_LOG(KessTools::ELogLevel_DEBUG, KVA_LOC(kLoc), "remove object: TypeID: " << typeId << " ObjID: " << objId);
    }
    if (m_C.own) m_C.own->releaseServices(services);
    return rc;
}

// Selects the objects whose owner statement, made with an empty owner at the current time, matches
// them, and removes each. The handles are freed whatever the outcome; the code returned is the
// last removal's, or that of checkType when nothing was selected.
std::int32_t MUSyncStart::removeOwnerlessObjects() {
    if (!m_C.store) return Result::NOT_INITIALISED;
    ObjHandle* statement = nullptr;
    std::int32_t rc = Statement::ownerObjects(*m_C.store, Binary16::EMPTY, statement, KMTime::getCurrentTime(),
                                              Binary16::EMPTY);
    if (rc < 0) return rc;
    std::vector<ObjHandle*> selected;
    rc = Select::checkType(statement, m_C.store, &m_C.selectConf, selected);
    for (ObjHandle* handle : selected) {
        ObjHandle* h = handle;
        rc = m_C.store->removeObj(h);
    }
    freeObjHandles(m_C.store, selected);
    freeObjHandle(m_C.store, statement);
    return rc;
}

// Acts only while this frame is synchronising with exactly this remote. A remote that still
// reports MU_SYNCHRONISING is not taken as lost; otherwise the method only writes the log line.
void MUSyncStart::onRemoteMULost(MUEntry* remote) {
    KessTools::CriticalSection* cs = m_C.storeLock();
    if (!remote || !cs) return;
    Lock lock(*cs);
    if (m_C.state != MU_SYNCHRONISING || !m_C.synchronisation || !m_C.synchronisation->isSyncingWithMU(remote)) return;
    if (readMUState(*cs, remote) == MU_SYNCHRONISING) return;
    KVA_LOG(KessTools::ELogLevel_INFO, KVA_LOC(kLoc),
            "remote MainUnit " << remote->m_MainUnitID << " [" << MUConnections::linkText(*remote, true)
                               << "] lost, synchronisation aborted");
}

// The array is emptied and typed for IDs first, so it holds only what this call adds. The result
// is 0, or the first negative code, after which nothing more is added.
std::int32_t MUSyncStart::loadInstalledAppContexts(KessTypes::KVAArray& contexts, const Binary16& mainUnitId) {
    contexts.clear(KessTypes::EDataType_ID);
    if (!m_C.store) return Result::NOT_INITIALISED;
    ObjManager& store = *m_C.store;
    Lock lock(store.getLock());
    ObjHandle* statement = nullptr;
    // The statement selects by class; the where-part written below narrows it to objects whose
    // MAINUNIT_ID equals mainUnitId.
    std::int32_t rc = Statement::objectclass(store, kApplicationClass, 0, statement, 0, Binary16::EMPTY);
    if (rc < 0) return rc;
    // Condition index and part kind are written too: the statement's defaults select nothing.
    namespace St = StatementAttrib;
    const unsigned char condition = 0, kind = EWhereKind_ATTRIB, attrib = ApplicationAttrib::MAINUNIT_ID,
                        op = EOperator_EQ;
    // Each write runs only while the previous ones succeeded, so rc keeps the first failure.
    rc = store.setAttribUnsave<DT::Byte>(statement, false, 0, Binary16::EMPTY, St::PART_COND, &condition, 1, false);
    if (rc >= 0)
        rc = store.setAttribUnsave<DT::Byte>(statement, false, 0, Binary16::EMPTY, St::PART_KIND, &kind, 1, false);
    if (rc >= 0)
        rc = store.setAttribUnsave<DT::Byte>(statement, false, 0, Binary16::EMPTY, St::PART_ATTRIB, &attrib, 1, false);
    if (rc >= 0) rc = store.setAttribUnsave<DT::Byte>(statement, false, 0, Binary16::EMPTY, St::PART_OP, &op, 1, false);
    if (rc >= 0)
        rc = store.setAttribUnsave<DT::Binary16>(statement, false, 0, Binary16::EMPTY, St::PART_VALUE, &mainUnitId, 1,
                                                 false);
    std::vector<ObjHandle*> apps;
    if (rc >= 0) rc = Select::checkType(statement, m_C.store, &m_C.selectConf, apps);
    // The first failed read or add ends the loop; the handles are still freed below.
    for (ObjHandle* app : apps) {
        if (rc < 0) break;
        KessTypes::KVAArray ids;
        ObjHandle* h = app;
        rc = store.getAttrib(h, ApplicationAttrib::CONTEXTS, ids, 0);
        for (std::uint16_t i = 0; rc >= 0 && i < ids.getCount(); ++i) {
            Binary16 id;
            ids.getID(i, id);
            rc = contexts.addID(id);
        }
    }
    freeObjHandles(m_C.store, apps);
    freeObjHandle(m_C.store, statement);
    return rc < 0 ? rc : 0;
}

}  // namespace KessVaro
