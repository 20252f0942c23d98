#pragma once
// What keeps the current snapshot of a file manager safe: the safety copy that marks a change of
// several files in progress, putting back what a change that did not finish left, the aside copies
// of a restore, and backups.
//
// The safety copy ("public.os~", "service-conf.os~": the snapshot's name ending in "~") marks a
// change of several files in progress (a transaction, a restore): while it stands the change has
// not committed, and what it replaces is kept beside (the copy itself, the history's transaction
// copies, a restore's aside copies). Removing it commits the change.

#include <cstdint>
#include <string>

#include "KessTypes/Binary16.h"

namespace KessVaro {

class BinFileMng;

class SnapshotSafety {
public:
    explicit SnapshotSafety(BinFileMng& files) : m_Files(files) {}

    static std::string safetyCopyOf(const std::string& snapshotPath);
    // The safety copy of the current file (of the public snapshot of the system folder while no
    // file is selected): after a crash it takes the snapshot's place.
    std::string copyPath() const;

    std::int32_t copy();
    std::int32_t removeCopy();
    // Puts the safety copy in place of the snapshot by one rename (a change failing while running).
    std::int32_t recover();
    // Selects the system folder the way selecting an existing one does for the MainUnit kind.
    std::int32_t recoverSystem(const std::string& baseDir, const KessTypes::Binary16& systemID);
    // A selection's part of a change that did not finish: see foundSnapshotCopy.
    void recoverInterruptedChange(const std::string& snapshotPath);
    // Whether the last selection of a system folder (recoverSystem, selecting an existing folder)
    // found a safety copy there: a change it guarded had not committed. The selection put the copy
    // in place of the snapshot and the aside copies back; the copy itself stays, so that a start
    // killed before the history is back too finds it again, until finishRecovery.
    bool foundSnapshotCopy() const { return m_bFoundSnapshotCopy; }
    // Removes the safety copy a selection found, once the rest of the data (the history) is back.
    std::int32_t finishRecovery();
    // Before a restore replaces them: copies of the origin table (an empty table where there is
    // none) and of the sync file beside them, "<name>.restore~", whole on the disk. The selection
    // puts them back while the safety copy stands and removes them otherwise.
    std::int32_t keepAsideCopies();

    // The current snapshot and the origin table into the folder, each copy whole on the disk.
    std::int32_t backup(const std::string& backupDir);

private:
    BinFileMng& m_Files;
    bool m_bFoundSnapshotCopy = false;
};

}  // namespace KessVaro
