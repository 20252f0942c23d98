#pragma once
// The file-transfer records are exported; code inside the library keeps including them from here.
// Also how many files one push can carry.
#include <cstddef>
#include <string>
#include <vector>

#include "KessVaro/FileTransferRecords.h"

namespace KessVaro::FileTransfer {

// A push holds every file it sends open until it ends: it carries at most this many.
inline constexpr std::size_t MAX_PUSH_FILES = 512;

// How many of the names, from `first` on, one push can carry (0 only when none is left): at most
// MAX_PUSH_FILES, and no more than its start message (the answer's addressing, the target root,
// then name, size, time and a flag per file) and the order to push them hold in one frame.
std::size_t namesForOnePush(const std::vector<std::wstring>& names, std::size_t first,
                            const std::wstring& sourceRoot, const std::wstring& targetRoot);

}  // namespace KessVaro::FileTransfer
