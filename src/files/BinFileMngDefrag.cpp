// Defragmentation of the current file when abandoned pages take too large a share of it.

#include "KessTools/File.h"
#include "KessVaro/Results.h"
#include "files/BinFileMng.h"
#include "files/BinFileMngInternal.h"
#include "files/SnapshotCopy.h"

namespace KessVaro {

using namespace BinFileMngDetail;

std::int32_t BinFileMng::autoDefragment(std::uint8_t thresholdPercent) {
    return defragmentIfNeeded(currentFile(), thresholdPercent);
}

std::int32_t BinFileMng::defragmentIfNeeded(BinFile& file, std::uint8_t thresholdPercent) {
    if (file.m_Stream.is_open()) file.m_Stream.flush();
    const std::uint64_t fragmentation = readFileFragmentation(file.m_Path);
    const std::uint64_t size = KessTools::File::size(file.m_Path);
    if (!snapshotNeedsDefragmentation(fragmentation, size, thresholdPercent)) return Result::OK;
    return defragmentFile(file);
}

std::int32_t BinFileMng::defragmentFile(BinFile& file) {
    // The compacted file replaces the old one under its name; a stream left open would keep
    // writing into the replaced file.
    const bool wasOpen = file.m_Stream.is_open();
    if (wasOpen) {
        file.m_Stream.flush();
        file.m_Stream.close();
    }
    file.m_Stream.clear();
    const std::int32_t result = defragmentSnapshotInPlace(file.m_Path, m_pObjMng);
    if (wasOpen) file.m_Stream.open(file.m_Path, UPDATE_MODE);
    return result;
}

}  // namespace KessVaro
