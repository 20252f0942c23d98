#pragma once
// File and folder operations. Narrow paths are UTF-8, wide paths are converted to UTF-8 at the
// boundary. Separators are "/"; only buildOSPath turns "\" into "/". Every operation reports
// failure through its result and never throws.

#include <cstdint>
#include <string>
#include <vector>

namespace KessTools {

class File {
public:
    static bool exists(const std::string& path);
    static bool exists(const std::wstring& path);
    static bool isDir(const std::string& path);
    static bool isDir(const std::wstring& path);

    // Creates the folder and every missing parent; true when the folder exists afterwards.
    static bool createDir(const std::string& path);
    static bool createDir(const std::wstring& path);

    // Creates an empty file; an existing file is truncated to empty.
    static bool create(const std::string& path);
    static bool create(const std::wstring& path);

    // Removes a file (not a folder).
    static bool removeFile(const std::string& path);
    static bool removeFile(const std::wstring& path);

    // Renames a file or folder; a file replaces an existing target file in one atomic step.
    // Moves `from` to `to`, replacing a file there. The moved file is synced to the disk first and
    // its folder after, so a power loss leaves the old or the whole new file.
    static bool rename(const std::string& from, const std::string& to);
    static bool rename(const std::wstring& from, const std::wstring& to);

    // Writes the file's data and size to the disk; false when it cannot be opened or the disk
    // reports a failure.
    static bool syncData(const std::string& path);
    // Writes the folder's entries (files created, renamed or removed in it) to the disk.
    static bool syncFolder(const std::string& path);

    // Copies one file. Without overwrite an existing target is kept and the result is false.
    // An existing target is replaced atomically: the copy is written beside it, then renamed.
    static bool copy(const std::string& from, const std::string& to, bool overwrite = true);
    static bool copy(const std::wstring& from, const std::wstring& to, bool overwrite = true);

    // Copies a whole folder with every sub-folder into `to` (created with its parents).
    // keepTimes: the copies get the modification times of their sources.
    // overwrite: existing target files are replaced; otherwise they are kept as they are (no failure).
    // Refuses a target inside the source. True when every file was copied or kept.
    static bool copyDir(const std::string& from, const std::string& to, bool keepTimes = false,
                        bool overwrite = false);
    static bool copyDir(const std::wstring& from, const std::wstring& to, bool keepTimes = false,
                        bool overwrite = false);

    // Removes a folder with everything in it (symbolic links are removed, not followed).
    // False when the path is no folder or something could not be removed.
    static bool removeDirRecursive(const std::string& path);
    static bool removeDirRecursive(const std::wstring& path);

    // Size in bytes; 0 when the file cannot be read.
    static std::uint64_t size(const std::string& path);
    static std::uint64_t size(const std::wstring& path);
    static bool getFileSize(const std::string& path, std::uint64_t& bytes);

    // Times in milliseconds since 1970-01-01 UTC. Where the file system keeps no creation time the
    // modification time stands in for it.
    static bool getFileCTime(const std::string& path, std::uint64_t& ms);
    static bool getFileMTime(const std::string& path, std::uint64_t& ms);
    static bool setFileMTime(const std::string& path, std::uint64_t ms);

    // Hidden files are those whose name starts with ".". setHidden cannot rename the file, so it
    // succeeds only for a file that is hidden by its name already.
    static bool isHidden(const std::string& path);
    static bool setHidden(const std::string& path);

    // Names (not paths) of the plain files of a folder, sorted by name. filter: with "*" or "?" a
    // wildcard pattern over the whole name; otherwise the name must end with it (".osd", "log.txt"),
    // compared without regard to ASCII case; empty: every file. False when the folder cannot be read.
    static bool getFiles(std::vector<std::string>& list, const std::string& folder, const std::string& filter = "");
    static bool getFiles(std::vector<std::wstring>& list, const std::wstring& folder, const std::wstring& filter = L"");

    // Names of the sub-folders: "." and ".." first, then the others sorted by name.
    static bool getDirs(std::vector<std::string>& list, const std::string& folder);
    static bool getDirs(std::vector<std::wstring>& list, const std::wstring& folder);

    // Joins two parts with one separator; an absolute second part replaces the first. "." parts
    // and redundant separators are removed.
    static std::string combinePath(const std::string& first, const std::string& second);
    static std::wstring combinePath(const std::wstring& first, const std::wstring& second);

    // Absolute, normalised path without a trailing separator (except for "/").
    static std::string getFullPathName(const std::string& path);
    static std::wstring getFullPathName(const std::wstring& path);

    static std::string getCurrentDir();
    static std::wstring getCurrentDirW();
    // Full path of the running program.
    static std::string getExePath();
    static std::wstring getExePathW();

    // Process-wide resource folder. Until it is set: the folder of the running program, unless
    // that holds no "metadata/metadata.osd" and an installation's "share/KessVaro" (found from
    // the library's folder, then from the program's) does.
    static std::string getGlobalResDir();
    static std::wstring getGlobalResDirW();
    static void setGlobalResDir(const std::string& path);
    static void setGlobalResDir(const std::wstring& path);

    // The folder part of a path without a trailing separator; "." for a bare name, "/" for a
    // name directly below the root.
    static std::string stripFileName(const std::string& path);
    static std::wstring stripFileName(const std::wstring& path);
    // The last part of a path, with and without its extension.
    static std::string getFileName(const std::string& path);
    static std::wstring getFileName(const std::wstring& path);
    static std::string getFileNameWithoutExtension(const std::string& path);
    static std::wstring getFileNameWithoutExtension(const std::wstring& path);

    // The path in this system's form: every "\" becomes "/".
    static std::string buildOSPath(const std::string& path);
    static std::wstring buildOSPath(const std::wstring& path);

    // Names made from times, as KMTime makes them: "YYYYMMDD_hhmmss_mmm", sorting in time order.
    // nameToTick accepts exactly that form and returns the same tick.
    static std::string tickToName(std::uint64_t tickMs);
    static bool nameToTick(const std::string& name, std::uint64_t& tickMs);

    // Why the calling thread's last failed operation of this class failed: its errno value (0
    // before any failed), and that value as the system's text ("No space left on device").
    static int getLastError();
    static std::string getLastErrorText();
};

}  // namespace KessTools
