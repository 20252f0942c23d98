#pragma once
// Fault seam of the file operations, for tests that cut an operation short as a killed process
// would: the hook sees every step that changes what is on the disk (a file written, a rename, a
// removal, a folder made or removed) and every sync, with its path, before the step is made, and
// answers whether it happens. A refused step changes nothing and fails as a failing disk would
// (the last error is EIO). An empty hook removes the seam. The file writers of this library that
// do not go through File (IniWriter, Properties) report their writes here as well.

#include <functional>
#include <string>

namespace KessTools::Detail {

enum class FileStep { Write, Rename, Remove, CreateDir, RemoveDir, Sync };

using FileStepHook = std::function<bool(FileStep step, const std::string& path)>;
void setFileStepHook(FileStepHook hook);

// Whether the step may happen; false (and the last error EIO) when the hook refuses it.
bool fileStepAllowed(FileStep step, const std::string& path);

// Records errno values as the calling thread's last file error (see File::getLastError).
void setLastFileError(int error);

}  // namespace KessTools::Detail
