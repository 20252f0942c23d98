/*
 * Keeps one snapshot file's stream usable across write failures and replaces the file with a
 * compacted copy. Every write result passes through noteWrite, which logs the first failure of a
 * run and the recovery after it, then clears the stream flags for the next write. Defragmentation
 * flushes, closes and later reopens the stream around the in-place compaction.
 */
#include "files/BinFile.h"

#include "KessTools/File.h"
#include "KessTools/Logger.h"
#include "KessVaro/Results.h"
#include "files/BinFileMngInternal.h"
#include "files/SnapshotCopy.h"
#include "files/SnapshotRecords.h"
#include "platform/tools/SystemError.h"

namespace KessVaro {

using namespace BinFileMngDetail;
using KessTools::ELogLevel_ERROR;

void BinFile::ensureOpen() {
    if (m_Stream.is_open()) return;
    // Flags left by an earlier failure are cleared so the reopened stream starts without them.
    m_Stream.clear();
    m_Stream.open(m_Path, UPDATE_MODE);
}

void BinFile::readyForWrite() {
    if (m_Stream.is_open()) m_Stream.clear();
}

std::int32_t BinFile::noteWrite(std::int32_t result) {
    // Only a negative result with the stream's fail flag set counts. Three failures followed by a
    // success give one failure log, then a log saying 3 writes failed before.
    if (result < 0 && m_Stream.fail()) {
        // Once per run of failures, not once per object: a full disk refuses every write.
        if (m_nFailedWrites++ == 0)
            KVA_LOG(ELogLevel_ERROR, KVA_LOC("BinFileMng"),
                    "writing file '" << m_Path << "' failed, "
                                     << KessTools::Detail::systemErrorText(m_Stream.lastError())
                                     << ". Error code: " << result);
    } else if (result >= 0 && m_nFailedWrites != 0) {
        KVA_LOG(ELogLevel_ERROR, KVA_LOC("BinFileMng"),
                "writing file '" << m_Path << "' works again, " << m_nFailedWrites << " writes failed before");
        m_nFailedWrites = 0;
    }
    // Runs on every outcome, so a failed write never leaves flags that would refuse the next one.
    readyForWrite();
    return result;
}

std::int32_t BinFile::defragmentIfNeeded(std::uint8_t thresholdPercent, ObjManager* store) {
    // Flushing first makes the size and fragmentation read from disk include writes still in the
    // buffer.
    if (m_Stream.is_open()) m_Stream.flush();
    const std::uint64_t fragmentation = readFileFragmentation(m_Path);
    const std::uint64_t size = KessTools::File::size(m_Path);
    if (!snapshotNeedsDefragmentation(fragmentation, size, thresholdPercent)) return Result::OK;
    return defragment(store);
}

std::int32_t BinFile::defragment(ObjManager* store) {
    // The compacted file replaces the old one under its name; a stream left open would keep
    // writing into the replaced file.
    const bool wasOpen = m_Stream.is_open();
    if (wasOpen) {
        m_Stream.flush();
        m_Stream.close();
    }
    // Clears flags even when the stream was closed, so an old failure does not carry over to a
    // reopen.
    m_Stream.clear();
    const std::int32_t result = defragmentSnapshotInPlace(m_Path, store);
    // The stream is reopened only if it was open before. The compaction result is returned whether
    // or not the reopen succeeds.
    if (wasOpen) m_Stream.open(m_Path, UPDATE_MODE);
    return result;
}

}  // namespace KessVaro
