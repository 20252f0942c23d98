/*
 * Builds the service framework object and its part objects, which share state in m_C (setup, link,
 * store, events, workers) and reach each other through m_parts; most interface operations are
 * forwarded to one part, such as lifecycle or objAccess. Construction fetches the collaborator set
 * before anything uses it, and destruction stops the background workers before releasing what they
 * call. The lifecycle part accepts config only before init, picks the snapshot path by open kind,
 * waits on handles while delivering events on the event thread, and classifies files by header for
 * conversion checks and dumps.
 */
#include "service/ServiceFramework.h"

#include <poll.h>

#include <chrono>
#include <fstream>

#include "KessVaro/Results.h"
#include "KessVaro/Version.h"
#include "ddi/ServiceEntry.h"
#include "ddi/MUEntry.h"
#include "ddi/TCPConnectorService.h"
#include "files/BinFileMng.h"
#include "files/DataPaths.h"
#include "files/HistoryFile.h"
#include "files/SnapshotCopy.h"
#include "files/SnapshotDump.h"
#include "files/SnapshotRecords.h"
#include "objstore/ObjManager.h"
#include "platform/tools/ThreadSafety.h"

namespace KessVaro {

// ---- factory

ServiceAPI* ServiceAPIFactory::getInstance() { return new ServiceFramework(); }

// Hands back the same object through its history interface; a null api gives null, and the cast
// relies on api having come from the getInstance above.
HistServiceAPI* ServiceAPIFactory::getInstance(const ServiceAPI* api) {
    if (!api) return nullptr;
    return const_cast<ServiceFramework*>(static_cast<const ServiceFramework*>(api));
}

// The caller's pointer is nulled, so a second call finds null and deletes nothing.
void ServiceAPIFactory::destroyInstance(ServiceAPI*& api) {
    if (api) delete api;
    api = nullptr;
}

// ---- the shared state

RequestMsg ServiceStore::requestCopy() const {
    // Copied under the store lock, since senders such as transferFiles change the shared request
    // message under that lock.
    KessTools::CriticalSection::Lock lock(objects->getLock());
    return *requestMsg;
}

// ---- construction

ServiceFramework::ServiceFramework() {
    // The collaborator set comes first; the session exists only when the set provides makeSession.
    m_C.setup.features = getServiceFeatures();
    if (m_C.setup.features.makeSession) m_C.link.session = m_C.setup.features.makeSession();
    m_C.store.requestMsg = std::make_unique<RequestMsg>();
    m_C.store.responseMsg = std::make_unique<ResponseMsg>();
    m_C.store.publishMsg = std::make_unique<PublishMsg>();
    m_C.store.typeDefinition.setCallback(this);
    m_C.workers.restore.bind(*this);
    // Every part gets the same list, so each can call the others, as transferFiles does through
    // m_parts.actions().
    m_parts.set({m_actions.get(), m_callouts.get(), m_objAccess.get(), m_writer.get(), m_transactions.get(),
                 m_receivers.get(), m_incoming.get(), m_administration.get(), m_questions.get(), m_offline.get(),
                 m_lifecycle.get(), m_sessions.get()});
    initDataPaths();
}

ServiceFramework::~ServiceFramework() {
    // A running restore or system change calls this framework until its last step.
    lifecycle().stopWorkers();
    // Releasing follows the stop, so no worker is still using what gets released; action slots are
    // freed last.
    lifecycle().releaseAll();
    actions().freeActionSlots();
}

// ---- the interface's operations, forwarded

std::int32_t ServiceFramework::setConfig(const ConfigData& config) { return lifecycle().setConfig(config); }

std::int32_t ServiceFramework::saveSnapshot() { return lifecycle().saveSnapshot(); }

std::int32_t ServiceFramework::waitForHandles(std::uint32_t count, const int* handles, std::uint32_t timeoutMs) {
    return lifecycle().waitForHandles(count, handles, timeoutMs);
}

std::int32_t ServiceFramework::waitForSyncEvents(std::uint32_t count, KessTools::SyncEvent** events,
                                                 std::uint32_t timeoutMs) {
    return lifecycle().waitForSyncEvents(count, events, timeoutMs);
}

std::int32_t ServiceFramework::checkFileConversion(const std::string& path) {
    return lifecycle().checkFileConversion(path);
}

std::int32_t ServiceFramework::writeFileDump(const std::string& path, const std::string& outBase) {
    return lifecycle().writeFileDump(path, outBase);
}

// ---- versions, snapshots, the store lock, waits

KessTypes::KMVersion ServiceFramework::getVersion() { return mc_Version; }

std::int32_t ServiceLifecycle::setConfig(const ConfigData& config) {
    // Config is accepted only in state NONE; a later call fails with CONFIG_AFTER_INIT and leaves
    // the stored config as it was.
    if (m_C.link.serviceState() != EServiceState_NONE)
        return m_parts.actions().setActionError(Result::CONFIG_AFTER_INIT, 0, 0, 0);
    m_C.setup.config = config;
    return 0;
}

void ServiceFramework::getSnapshotFileVersion(int& major, int& minor) {
    major = 5;
    minor = 0;
}

void ServiceFramework::getHistoryFileVersion(int& major, int& minor) {
    major = 6;
    minor = 0;
}

std::int32_t ServiceLifecycle::saveSnapshot() {
    std::string path;
    // The open kind picks the file: with a system dir of /data, SNAPSHOT_PUBLIC gives
    // /data/public.osd, and without a files manager just /public.osd; other kinds use snapshotPath
    // unchanged.
    switch (m_C.setup.openKind) {
        case SNAPSHOT_PUBLIC:
            path = (m_C.store.files ? m_C.store.files->getSystemDir() : std::string()) + "/public.osd";
            break;
        case SNAPSHOT_SERVICE:
            path = (m_C.store.files ? m_C.store.files->getServiceDir() : std::string()) + "/service-conf.osd";
            break;
        case SNAPSHOT_ALL: path = m_C.setup.snapshotPath + "/all.osd"; break;
        default: path = m_C.setup.snapshotPath; break;
    }
    const std::int32_t rc = m_api.saveSnapshotAs(path, true);
    return rc < 0 ? m_parts.actions().setActionError(rc, 0, 0, 0) : 0;
}

std::int32_t ServiceFramework::closeSnapshot() { return closeConfig(); }

std::int32_t ServiceFramework::getMyServiceObj(ServiceHandle& obj) { return objAccess().getMyServiceObj(obj); }

std::int32_t ServiceFramework::getMyMainUnitObj(ServiceHandle& obj) { return objAccess().getMyMainUnitObj(obj); }

std::int32_t ServiceFramework::getUserRights(std::uint8_t& rights) { return objAccess().getUserRights(rights); }

std::int32_t ServiceFramework::getAttribAccess(const ServiceHandle& obj, const std::uint8_t& attrib, bool& writable,
                                               bool& readable) {
    return objAccess().getAttribAccess(obj, attrib, writable, readable);
}

// Whether there is a store to lock is known only at run time, and the hold outlives this call.
void ServiceFramework::lockStore() NO_THREAD_SAFETY_ANALYSIS {
    // Without a store both calls do nothing; with one, each lockStore must be matched by an
    // unlockStore, since the hold spans calls.
    if (m_C.store.objects) m_C.store.objects->getLock().enter();
}

void ServiceFramework::unlockStore() NO_THREAD_SAFETY_ANALYSIS {
    if (m_C.store.objects) m_C.store.objects->getLock().leave();
}

// Returns the index of the first handle that is readable, in error or hung up; a timeout gives
// kTimeout, or -1 on the event thread, and a poll failure gives -1.
std::int32_t ServiceLifecycle::waitForHandles(std::uint32_t count, const int* handles, std::uint32_t timeoutMs) {
    constexpr std::int32_t kTimeout = 258;
    std::vector<pollfd> fds;
    // A null handles array fills every slot with -1, which poll skips, so those slots never fire.
    for (std::uint32_t i = 0; i < count; ++i) fds.push_back(pollfd{handles ? handles[i] : -1, POLLIN, 0});
    EvtHandler* events = m_C.events.handler;
    const bool onEventThread = events && currentThreadId() == m_C.events.threadId.load();
    // The event handler's wait handle is added only on the event thread, after the caller's
    // handles, so events are delivered while the caller waits.
    if (onEventThread) fds.push_back(pollfd{events->getWaitHandle(), POLLIN, 0});

    const bool infinite = timeoutMs == KessTools::WAIT_INFINITE;
    std::int64_t remaining = infinite ? -1 : static_cast<std::int64_t>(timeoutMs);
    auto last = std::chrono::steady_clock::now();
    for (;;) {
        // The remaining time shrinks by what each pass used: a 100 ms wait that spent 40 ms
        // delivering events polls for 60 ms next.
        if (!infinite && timeoutMs != 0) {
            const auto now = std::chrono::steady_clock::now();
            remaining -= std::chrono::duration_cast<std::chrono::milliseconds>(now - last).count();
            last = now;
            if (remaining < 0) remaining = 0;
        }
        for (auto& f : fds) f.revents = 0;
        const int rc = ::poll(fds.data(), fds.size(), infinite ? -1 : static_cast<int>(remaining));
        if (rc < 0) {
            // An interrupted poll is retried, with the time recomputed at the top of the loop.
            if (errno == EINTR) continue;
            return -1;
        }
        if (rc == 0) return onEventThread ? -1 : kTimeout;
        for (std::uint32_t i = 0; i < count; ++i) {
            if (fds[i].revents & (POLLIN | POLLERR | POLLHUP)) return static_cast<std::int32_t>(i);
        }
        // Only events are waiting: deliver them here, then wait on.
        if (!infinite && remaining == 0) return -1;
        events->dispatchPending();
    }
}

std::int32_t ServiceLifecycle::waitForSyncEvents(std::uint32_t count, KessTools::SyncEvent** events,
                                                 std::uint32_t timeoutMs) {
    std::vector<int> handles;
    // Each event maps to the handle at the same index, so the returned index names the event; a
    // null event becomes -1 and never fires.
    for (std::uint32_t i = 0; i < count; ++i) handles.push_back(events && events[i] ? events[i]->getHandle() : -1);
    return waitForHandles(count, handles.data(), timeoutMs);
}

std::int32_t ServiceFramework::loadTypeDefinition(std::uint32_t typeID, ObjHandle*& handle) {
    // Without a files manager no type definition can be loaded.
    if (!m_C.store.files) return Result::NOT_INITIALISED;
    return m_C.store.files->loadTypeDefinition(typeID, handle);
}

std::int32_t ServiceFramework::releaseObjList(ObjList*& list) { return objAccess().releaseObjList(list); }

}  // namespace KessVaro

// ---- file checks and dumps

namespace KessVaro {

namespace {

constexpr std::uint8_t kSnapshotFileType = 1;

enum class FileKind { Missing, Snapshot, History, Other };

// Missing means the file cannot be opened; a snapshot needs header.read to report 64 bytes and the
// snapshot file type, and anything else goes to isHistoryFile after the stream is closed.
FileKind fileKind(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in.is_open()) return FileKind::Missing;
    SnapHeader header;
    if (header.read(in) == 64 && header.getFileType() == kSnapshotFileType) return FileKind::Snapshot;
    in.close();
    return isHistoryFile(path) ? FileKind::History : FileKind::Other;
}

}  // namespace

// The file is classified, then reopened on a fresh stream for the matching check; every outcome, 0
// included, passes through setActionError.
std::int32_t ServiceLifecycle::checkFileConversion(const std::string& path) {
    std::uint16_t version = 0;
    std::ifstream in;
    switch (fileKind(path)) {
        case FileKind::Missing: return m_parts.actions().setActionError(Result::FILE_OPEN_FAILED, 0, 0, 0);
        case FileKind::Snapshot:
            in.open(path, std::ios::binary);
            return m_parts.actions().setActionError(checkSnapshotConvert(in, path, version), 0, 0, 0);
        case FileKind::History:
            in.open(path, std::ios::binary);
            return m_parts.actions().setActionError(checkHistoryConvert(in, path, version), 0, 0, 0);
        default: return m_parts.actions().setActionError(Result::UNKNOWN_FILE_KIND, 0, 0, 0);
    }
}

// The dump goes to outBase with .dump appended, so /tmp/a becomes /tmp/a.dump; the file kind
// decides which writer runs.
std::int32_t ServiceLifecycle::writeFileDump(const std::string& path, const std::string& outBase) {
    switch (fileKind(path)) {
        case FileKind::Missing: return m_parts.actions().setActionError(Result::FILE_OPEN_FAILED, 0, 0, 0);
        case FileKind::Snapshot:
            return m_parts.actions().setActionError(writeSnapshotDump(path, outBase + ".dump"), 0, 0, 0);
        case FileKind::History:
            return m_parts.actions().setActionError(writeHistoryDump(path, outBase + ".dump"), 0, 0, 0);
        default: return m_parts.actions().setActionError(Result::UNKNOWN_FILE_KIND, 0, 0, 0);
    }
}

}  // namespace KessVaro
