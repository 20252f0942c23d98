#pragma once
// The thread that puts a node's data back from a backup set and restarts the node on it. The base
// keeps what every restore needs (the node's folder in the set, its system folder, the snapshot
// paths, whether the time stamps are renewed); the MainUnit's restore and a service's derive from it.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "KessTools/Mutex.h"
#include "KessTools/SyncEvent.h"
#include "platform/tools/ThreadSafety.h"
#include "KessTools/Thread.h"
#include "KessTypes/Binary16.h"

namespace KessVaro {

class BinFileMng;
class MUHistoryManager;

class Restore : public KessTools::Thread {
public:
    // Where this class's log lines say they come from.
    static constexpr const char* kLoc = "Restore";

    Restore() : KessTools::Thread("Restore") {}
    ~Restore() override;

    bool isRunning() const { return m_bRunning.load(); }
    void stopThread() { stop(KessTools::WAIT_INFINITE); }
    // Before the node is taken down by anyone but the restore itself: no restore starts from now on,
    // and a running one ends without bringing the node back (it stops before it takes the node down
    // or before it starts it again). Returns once the thread has ended.
    void close();
    // Restores may start again (the node was initialised by its host).
    void reopen();

protected:
    // Whether the thread should leave the node to whoever closed the restores.
    bool isClosing() const { return isStopRequested(); }
    // Takes the running flag; false while a restore runs or restores are closed. Whatever the thread
    // reads is recorded after this and before begin.
    bool claim();
    // With the running flag taken (given back on failure): fills the paths, checks the set
    // (prepare) and the room the restore needs (checkRoom) and starts the thread.
    std::int32_t begin(const std::string& setDir, const std::string& nodeDirName, const std::string& systemDir,
                       bool newTimeStamps, MUHistoryManager* history, bool replacesHistory,
                       const std::string& snapshotName = "public.osd");
    // Fills the paths from the set folder and the node's folder name in it. The snapshot has the
    // same name in the set and in the system folder; its safety copy ends in "~". A node folder is
    // restored only when its backup is whole: its snapshot, its origin table and, written last,
    // "info.txt"; otherwise Result::UNKNOWN_FILE_KIND with an ERROR naming what is missing.
    std::int32_t prepare(const std::string& setDir, const std::string& nodeDirName, const std::string& systemDir,
                         bool newTimeStamps, const std::string& snapshotName = "public.osd");
    // Whether the disks have the room for everything the restore writes, its safety copies first,
    // before it takes the node down: a restore that ran out of it halfway would leave the node
    // down until its old data is back. Result::NO_ROOM_FOR_RESTORE with an ERROR naming the folder
    // and the bytes missing otherwise. `replacesHistory`: the set's history takes the place of the
    // node's (its period folders are copied in, the current files removed).
    std::int32_t checkRoom(MUHistoryManager* history, bool replacesHistory) const;
    // Under the store lock, while the node still runs: what the restore replaces is kept beside it,
    // whole on the disk - the history's transaction copies, the origin table and sync file aside,
    // and last the snapshot's safety copy, which marks the restore in progress. Lists the history
    // files the restore removes and the history root. A failure leaves nothing of it behind.
    std::int32_t keepPreviousData(BinFileMng& files, MUHistoryManager* history, std::vector<std::string>& histFiles,
                                  std::string& histRoot);
    // Once the node has stopped: puts the set's files in place of the system folder's, each one
    // written beside its target and renamed over it, the snapshot last, and commits the restore by
    // removing the safety copy. False when a step failed: the restore has not committed, and the
    // node's next start puts the data before it back from what keepPreviousData kept.
    bool swapFiles(const std::vector<std::string>& histFiles, const std::string& histRoot);
    void finished() { m_bRunning = false; }
    // Waits the time unless the restores are closed meanwhile; false once they are.
    bool pause(std::uint32_t ms);

    // Taken with the gate held, so that a start and a close do not cross; given back by the thread.
    std::atomic<bool> m_bRunning{false};
    KessTools::Mutex m_Gate;
    bool m_bClosed GUARDED_BY(m_Gate) = false;
    KessTools::SyncEvent m_Closing{true, false};  // cuts a pause short
    std::string m_BackupDir;       // the node's folder inside the set
    std::string m_SystemDir;       // ends with a separator
    std::string m_TargetSnapshot;  // system folder + "public.osd"
    std::string m_SourceSnapshot;  // node's folder + "/public.osd"
    std::string m_SnapshotCopy;    // the safety copy of the target snapshot
    bool m_bNewTimeStamps = false;
};

}  // namespace KessVaro
