/*
 * Gives the MainUnit frame its state bookkeeping and a few path and lookup helpers over the shared
 * context `m_C`, which holds the store, the own entry, the file manager, the endpoint and the
 * feature collaborators. Construction builds the context from the instance manager and the feature
 * set, hooks up the type definitions and the clean-up, and creates the web site when a creator
 * exists. Destruction runs deinit first and drops the site after it. setState writes the state
 * into the own MainUnit object under the store lock, persists its attribute group, publishes it
 * and tells the endpoint whether a synchronisation runs.
 */
#include "mainunit/MUFrame.h"

#include <optional>

#include "KessTools/KMTime.h"
#include "KessTools/Logger.h"
#include "KessVaro/Results.h"
#include "KessVaro/WellKnownIDs.h"
#include "ddi/TCPConnectorMainUnit.h"
#include "ddi/WellKnownAttribs.h"
#include "files/BinFileMng.h"
#include "files/DataPaths.h"
#include "objstore/DataTypes.h"
#include "objstore/ObjHandle.h"
#include "objstore/ObjManager.h"

namespace KessVaro {

using KessTools::KMTime;
using KessTypes::Binary16;
using Lock = KessTools::CriticalSection::Lock;

// Any value that is not one of the five listed states, including one stored from outside the enum,
// is named "Unknown".
const char* muStateName(std::int32_t state) {
    switch (state) {
    case MU_NONE: return "MU_NONE";
    case MU_INITIALISED: return "MU_INITIALISED";
    case MU_STARTUP: return "MU_STARTUP";
    case MU_STARTED: return "MU_STARTED";
    case MU_SYNCHRONISING: return "MU_SYNCHRONISING";
    default: return "Unknown";
    }
}

MUContext::MUContext(MUInstanceMng* owner, MUFeatureSet featureSet)
    : host(owner), features(std::move(featureSet)), unknownAppContexts(2) {}

MUContext::~MUContext() = default;

KessTools::CriticalSection* MUContext::storeLock() const { return store ? &store->getLock() : nullptr; }

// The web site is the only collaborator made here; the rest wait for init, and a missing creator
// leaves `m_C.web` null.
MUFrame::MUFrame(MUInstanceMng* owner, MUFeatureSet features) : m_C(owner, std::move(features)) {
    m_C.typeDefinitions.setCallback(this);
    setState(MU_NONE);
    initDataPaths();
    // The clean-up gets the synchronisation start to execute.
    m_C.cleanUp.setExecute(&m_SyncStart);
    if (m_C.features.makeWebSite) m_C.web = m_C.features.makeWebSite(*this);
}

MUFrame::~MUFrame() {
    deinit();
    // The site was made with the frame and may reach the parts while it goes: it goes before them.
    m_C.web.reset();
}

std::int32_t MUFrame::loadTypeDefinition(std::uint32_t typeID, ObjHandle*& handle) {
    if (!m_C.files) return Result::INVALID_ARGUMENT;
    return m_C.files->loadTypeDefinition(typeID, handle);
}

void MUFrame::closeRestore() {
    // Only a restore that is not the current one is closed; the current one stays open.
    if (!m_Restore.isCurrent()) m_Restore.close();
}

void MUFrame::setState(EMUState state) {
    // The lock is taken only when a store exists; without one the state is still changed and
    // logged, but nothing is written.
    std::optional<Lock> lock;
    if (KessTools::CriticalSection* cs = storeLock()) lock.emplace(*cs);
    const EMUState old = m_C.state;
    m_C.state = state;
    if (state > MU_NONE) {
        std::int32_t rc = Result::INVALID_ARGUMENT;
        ObjHandle* dummy = nullptr;
        // Without an own entry the store gets a reference to a local null handle, so
        // `m_C.own->m_pObjHandle` is never touched.
        ObjHandle*& handle = m_C.own ? m_C.own->m_pObjHandle : dummy;
        // The state attribute is one byte: only the low byte of the state is stored.
        const unsigned char value = static_cast<unsigned char>(state & 0xFF);
        if (m_C.store) {
            m_C.store->getLock().assertHeld();  // taken above, as there is a store
            rc = m_C.store->setAttribUnsave<DT::Byte>(handle, true, KMTime::getCurrentTime(), MAINUNIT_ID,
                                                      MainUnitAttrib::STATE, &value, 1, true);
        }
        if (rc < 0) {
            KVA_LOG(KessTools::ELogLevel_ERROR, KVA_LOC(kLoc), "setting state for MainUnit failed, error code " << rc);
        } else {
            if (m_C.files) m_C.files->writeObjectGroup(handle, MainUnitAttrib::STATE_GROUP);
            if (state > 3) m_Publications.publishState(state);
        }
        // The endpoint learns of every state change above MU_NONE, even when writing the attribute
        // failed.
        if (m_C.ddi) m_C.ddi->setSynchronising(state == MU_SYNCHRONISING);
    }
    KVA_LOG(KessTools::ELogLevel_INFO, KVA_LOC(kLoc),
            "State of MU set from " << static_cast<std::int32_t>(old) << " to " << static_cast<std::int32_t>(state));
    // Free again: the services that asked meanwhile take their turns now.
    if (old == MU_SYNCHRONISING && state == MU_STARTED) m_SyncTurns.onFree();
}

std::int32_t MUFrame::getLocalSystemInfo(SystemLocalhost& system) {
    if (!m_C.networkInfo) return Result::INVALID_ARGUMENT;
    return m_C.networkInfo->getLocalSystemInfo(system);
}

std::int32_t MUFrame::replaceSystemInPaths(const Binary16& oldSystem, const Binary16& newSystem) {
    // The own entry must carry its object handle, because every attribute below is read and
    // written on it.
    if (!m_C.store || !m_C.own || !m_C.own->m_pObjHandle) return Result::INVALID_ARGUMENT;
    ObjManager& store = *m_C.store;
    Lock lock(store.getLock());
    ObjHandle*& handle = m_C.own->m_pObjHandle;
    const std::uint64_t now = KMTime::getCurrentTime();
    // The system ID is written first; a failure here is kept in rc, but the paths are still
    // rewritten.
    std::int32_t rc = store.setAttribUnsave<DT::ID>(handle, false, now, Binary16::EMPTY, MainUnitAttrib::SYSTEM_ID,
                                                    &newSystem, 1, true);
    // The path parts being swapped are "System_" followed by the ID's text, so only the first
    // occurrence of the old system's folder name in each path is replaced.
    const std::string from = "System_" + oldSystem.toString();
    const std::string to = "System_" + newSystem.toString();
    for (std::uint8_t index : {MainUnitAttrib::HIST_PATH, MainUnitAttrib::HIST_BACKUP_PATH,
                               MainUnitAttrib::LOG_FILE_PATH, MainUnitAttrib::BACKUP_PATH}) {
        std::string path;
        std::int32_t r = store.getAttribUnsave(handle, index, path, 0);
        // A path that cannot be read is skipped, and its error is kept so that the call still
        // reports a failure.
        if (r < 0) {
            rc = r;
            continue;
        }
        const std::size_t at = path.find(from);
        path = at == std::string::npos ? std::string() : path.replace(at, from.size(), to);
        r = store.setAttribUnsave(handle, false, now, Binary16::EMPTY, index, path, true);
        if (r < 0) rc = r;
    }
    // rc holds the last failure of any step; positive results of the store calls collapse to 0.
    return rc < 0 ? rc : 0;
}

}  // namespace KessVaro
