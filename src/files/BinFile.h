#pragma once
// One file of a file manager: its path, a binary stream for reading and writing, and what the
// writes into it need to go on after a failure: the stream made ready again, the refused writes
// counted, the group pages remembered while the stream stays open as it was.

#include <cstdint>
#include <string>

#include "files/PositionedFile.h"
#include "files/SnapshotWriter.h"

namespace KessVaro {

class ObjManager;

struct BinFile {
    std::string m_Path;
    PositionedFileStream m_Stream;

    // Writes refused one after another since the last that went through (a full disk): the first
    // says why, the next success says how many there were.
    std::uint64_t m_nFailedWrites = 0;

    // The group pages rewritten in place, remembered while the stream stays open as it was.
    GroupPageMemo& pages() {
        if (m_nPagesOpenCount != m_Stream.getOpenCount()) {
            m_Pages.clear();
            m_nPagesOpenCount = m_Stream.getOpenCount();
        }
        return m_Pages;
    }

    // Opens the stream for update when it is not open.
    void ensureOpen();
    // A write that failed leaves the file cut back to its last whole page: the stream's failure
    // says nothing about the next write, which starts afresh.
    void readyForWrite();
    // Notes how a write went (a failure of the disk, or success after failures) and returns its
    // result.
    std::int32_t noteWrite(std::int32_t result);

    // Compacts the file when abandoned pages hold more than thresholdPercent of it.
    std::int32_t defragmentIfNeeded(std::uint8_t thresholdPercent, ObjManager* store);
    // Compacts the file under its name; a stream that was open is open on the new file afterwards.
    std::int32_t defragment(ObjManager* store);

private:
    GroupPageMemo m_Pages;
    std::uint64_t m_nPagesOpenCount = 0;
};

}  // namespace KessVaro
