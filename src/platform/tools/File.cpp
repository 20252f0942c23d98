#include "KessTools/File.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <system_error>

#include "KessTools/KMTime.h"
#include "KessTools/Logger.h"
#include "platform/tools/FileSeam.h"
#include "platform/tools/InstallLayout.h"
#include "platform/tools/Progress.h"
#include "platform/tools/SystemError.h"
#include "platform/tools/TempPath.h"
#include "platform/tools/WideText.h"

namespace fs = std::filesystem;

namespace KessTools {

namespace Detail {

namespace {
std::atomic<bool> g_StepHookSet{false};
FileStepHook& stepHook() {
    static FileStepHook hook;
    return hook;
}
thread_local int t_LastError = 0;
}  // namespace

void setFileStepHook(FileStepHook hook) {
    g_StepHookSet.store(false);
    stepHook() = std::move(hook);
    g_StepHookSet.store(static_cast<bool>(stepHook()));
}

bool fileStepAllowed(FileStep step, const std::string& path) {
    if (!g_StepHookSet.load(std::memory_order_relaxed) || stepHook()(step, path)) return true;
    t_LastError = EIO;
    return false;
}

void setLastFileError(int error) {
    if (error != 0) t_LastError = error;
}

}  // namespace Detail

using Detail::FileStep;
using Detail::fileStepAllowed;
using Detail::setLastFileError;
using Detail::tempPathBeside;
using Detail::utf8ToWide;
using Detail::wideToUtf8;

namespace {

fs::path toPath(const std::string& path) { return fs::path(path); }

std::vector<std::wstring> widen(const std::vector<std::string>& in) {
    std::vector<std::wstring> out;
    out.reserve(in.size());
    for (const auto& s : in) out.push_back(utf8ToWide(s));
    return out;
}

// Writes what the system holds of the file or folder to the disk; false when it cannot be opened.
// A file's data and size go (fdatasync): a change of its times alone, as a rename makes, needs no
// journal commit of its own, and a commit is what a sync costs on a busy disk.
// The errno of a sync the system refused (0: synced); `opened` tells whether it could be opened. A
// sync the fault seam refuses fails as a disk would.
int syncError(const fs::path& path, bool& opened) {
    opened = true;
    if (!fileStepAllowed(FileStep::Sync, path.string())) return EIO;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    opened = fd >= 0;
    if (fd < 0) {
        const int error = errno;
        setLastFileError(error);
        return error;
    }
    struct stat st {};
    const bool isFile = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    const int error = (isFile ? ::fdatasync(fd) : ::fsync(fd)) == 0 ? 0 : errno;
    setLastFileError(error);
    ::close(fd);
    return error;
}

bool syncPath(const fs::path& path) {
    bool opened = false;
    const int error = syncError(path, opened);
    errno = error;
    return error == 0;
}

fs::path folderOf(const fs::path& path) {
    const fs::path parent = path.parent_path();
    return parent.empty() ? fs::path(".") : parent;
}

// Renames `from` over `to` so that a power loss leaves the old or the whole new file: the new
// file's bytes reach the disk before the rename, the rename before the call returns. A file the disk
// did not take whole (a full disk may refuse only now) does not replace the old one.
bool replaceDurably(const fs::path& from, const fs::path& to, std::error_code& ec) {
    if (!fileStepAllowed(FileStep::Rename, to.string())) return false;
    bool opened = false;
    if (const int error = syncError(from, opened); opened && error != 0) {
        KVA_LOG(ELogLevel_ERROR, KVA_LOC("File"),
                "renaming '" << from.string() << "' to '" << to.string() << "' failed, writing it to the disk failed, "
                             << Detail::systemErrorText(error));
        ec.assign(error, std::generic_category());
        errno = error;
        return false;
    }
    fs::rename(from, to, ec);
    if (ec) {
        setLastFileError(ec.value());
        return false;
    }
    syncPath(folderOf(to));
    return true;
}

// Copies the whole content of `in` (from its start) into the empty `out`: a reflink where the file
// system shares blocks (nothing is written), else a copy inside the kernel, else read and write.
bool copyContent(int in, int out) {
#ifdef FICLONE
    if (::ioctl(out, FICLONE, in) == 0) return true;
#endif
    loff_t inOffset = 0, outOffset = 0;
    for (;;) {
        const ssize_t n = ::copy_file_range(in, &inOffset, out, &outOffset, std::size_t{1} << 30, 0);
        if (n > 0) continue;
        if (n == 0) {
            // Files of pseudo file systems report no size and copy nothing: read them instead.
            if (inOffset > 0) return true;
            break;
        }
        if (errno == EINTR) continue;
        if (inOffset > 0) return false;  // failed part-way: no second way over half a copy
        break;
    }
    char buffer[1 << 16];
    for (;;) {
        const ssize_t n = ::pread(in, buffer, sizeof buffer, inOffset);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::pwrite(out, buffer + done, static_cast<std::size_t>(n - done), outOffset);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) return false;
            done += w;
            outOffset += w;
        }
        inOffset += n;
    }
}

// Writes the copy of `from` under the new name `tmp` (permissions of the source). Now: its bytes are
// on the disk when the call returns. Started: they are on their way, and a later sync of the file
// finds little left to wait for (copies of many files then share their journal commits). The
// caller renames it; on failure it is gone.
enum class CopySync { Now, Started };

bool writeCopy(const fs::path& from, const fs::path& tmp, CopySync sync) {
    if (!fileStepAllowed(FileStep::Write, tmp.string())) return false;
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        setLastFileError(errno);
        return false;
    }
    struct stat st {};
    if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
        setLastFileError(errno != 0 ? errno : EINVAL);
        ::close(in);
        return false;
    }
    const int out = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 07777);
    if (out < 0) {
        setLastFileError(errno);
        ::close(in);
        return false;
    }
    // The first failure's errno is what the caller reports (a full disk, typically).
    bool ok = ::fchmod(out, st.st_mode & 07777) == 0 && copyContent(in, out);
    if (ok && sync == CopySync::Now) ok = ::fdatasync(out) == 0;
    if (!ok) setLastFileError(errno);
    if (ok && sync == CopySync::Started) ::sync_file_range(out, 0, 0, SYNC_FILE_RANGE_WRITE);
    if (::close(out) != 0 && ok) {
        setLastFileError(errno);
        ok = false;
    }
    ::close(in);
    if (!ok) ::unlink(tmp.c_str());
    return ok;
}

// Copies the content into a temporary file beside the target and renames it over the target,
// so that readers see either the old or the complete new file.
bool copyFileAtomic(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    if (!fs::is_regular_file(from, ec)) return false;
    const fs::path tmp = tempPathBeside(to.string());
    if (!writeCopy(from, tmp, CopySync::Now)) return false;
    if (fileStepAllowed(FileStep::Rename, to.string())) {
        fs::rename(tmp, to, ec);
        if (ec) setLastFileError(ec.value());
    } else {
        ec = std::make_error_code(std::errc::io_error);
    }
    if (ec) {
        std::error_code ignored;
        fs::remove(tmp, ignored);
        return false;
    }
    syncPath(folderOf(to));
    return true;
}

bool copyMTime(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    const auto t = fs::last_write_time(from, ec);
    if (ec) return false;
    fs::last_write_time(to, t, ec);
    return !ec;
}

bool endsWithNoCase(const std::string& name, const std::string& suffix) {
    if (suffix.size() > name.size()) return false;
    return std::equal(suffix.begin(), suffix.end(), name.end() - static_cast<std::ptrdiff_t>(suffix.size()),
                      [](char a, char b) {
                          return std::tolower(static_cast<unsigned char>(a)) ==
                                 std::tolower(static_cast<unsigned char>(b));
                      });
}

bool statTimes(const std::string& path, std::uint64_t* creation, std::uint64_t* modification) {
    struct statx sx {};
    if (::statx(AT_FDCWD, path.c_str(), 0, STATX_BTIME | STATX_MTIME, &sx) != 0) return false;
    const std::uint64_t mtime = static_cast<std::uint64_t>(sx.stx_mtime.tv_sec) * 1000u + sx.stx_mtime.tv_nsec / 1000000u;
    if (modification) *modification = mtime;
    if (creation) {
        *creation = (sx.stx_mask & STATX_BTIME)
                        ? static_cast<std::uint64_t>(sx.stx_btime.tv_sec) * 1000u + sx.stx_btime.tv_nsec / 1000000u
                        : mtime;
    }
    return true;
}

std::mutex& resDirMutex() {
    static std::mutex mutex;
    return mutex;
}
std::string& resDirValue() {
    static std::string value;
    return value;
}

std::string stripTrailingSeparators(std::string s) {
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
}

// The bytes of the regular files below a folder.
std::uint64_t contentSize(const fs::path& folder) {
    std::uint64_t bytes = 0;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code e;
        if (!it->is_regular_file(e)) continue;
        const std::uintmax_t size = it->file_size(e);
        if (!e) bytes += size;
    }
    return bytes;
}

// The folder of this library's file, as the loader opened it.
fs::path libraryDir() {
    Dl_info info{};
    static const int anchor = 0;
    if (dladdr(&anchor, &info) == 0 || info.dli_fname == nullptr) return {};
    std::error_code ec;
    const fs::path file = fs::weakly_canonical(fs::path(info.dli_fname), ec);
    return ec ? fs::path() : file.parent_path();
}

// The folder of the running program when it holds the type definitions; else, for a program and
// library installed below a prefix, that prefix's resources folder, found from the library's
// folder or the program's; else the program's folder all the same.
std::string defaultResDir() {
    const fs::path program = File::stripFileName(File::getExePath());
    std::vector<fs::path> candidates{program};
    if (const fs::path library = libraryDir(); !library.empty())
        candidates.push_back(library / Detail::RESOURCES_FROM_LIBRARY_DIR);
    candidates.push_back(program / Detail::RESOURCES_FROM_PROGRAM_DIR);
    for (const fs::path& folder : candidates) {
        std::error_code ec;
        if (fs::is_regular_file(folder / "metadata" / "metadata.osd", ec))
            return stripTrailingSeparators(folder.lexically_normal().string());
    }
    return program.string();
}

}  // namespace

bool File::exists(const std::string& path) {
    std::error_code ec;
    return !path.empty() && fs::exists(toPath(path), ec);
}
bool File::exists(const std::wstring& path) { return exists(wideToUtf8(path)); }

bool File::isDir(const std::string& path) {
    std::error_code ec;
    return !path.empty() && fs::is_directory(toPath(path), ec);
}
bool File::isDir(const std::wstring& path) { return isDir(wideToUtf8(path)); }

bool File::createDir(const std::string& path) {
    if (path.empty()) return false;
    std::error_code ec;
    if (fs::is_directory(toPath(path), ec)) return true;
    if (!fileStepAllowed(FileStep::CreateDir, path)) return false;
    fs::create_directories(toPath(path), ec);
    if (ec) setLastFileError(ec.value());
    return fs::is_directory(toPath(path), ec);
}
bool File::createDir(const std::wstring& path) { return createDir(wideToUtf8(path)); }

bool File::create(const std::string& path) {
    if (path.empty() || !fileStepAllowed(FileStep::Write, path)) return false;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        setLastFileError(errno);
        return false;
    }
    ::close(fd);
    return true;
}
bool File::create(const std::wstring& path) { return create(wideToUtf8(path)); }

bool File::removeFile(const std::string& path) {
    std::error_code ec;
    if (path.empty() || fs::is_directory(fs::symlink_status(toPath(path), ec))) return false;
    if (!fileStepAllowed(FileStep::Remove, path)) return false;
    const bool removed = fs::remove(toPath(path), ec);
    if (ec) setLastFileError(ec.value());
    return removed;
}
bool File::removeFile(const std::wstring& path) { return removeFile(wideToUtf8(path)); }

bool File::rename(const std::string& from, const std::string& to) {
    if (from.empty() || to.empty()) return false;
    std::error_code ec;
    return replaceDurably(toPath(from), toPath(to), ec);
}

bool File::rename(const std::wstring& from, const std::wstring& to) {
    return rename(wideToUtf8(from), wideToUtf8(to));
}

bool File::syncData(const std::string& path) {
    std::error_code ec;
    return !path.empty() && fs::is_regular_file(toPath(path), ec) && syncPath(toPath(path));
}

bool File::syncFolder(const std::string& path) {
    std::error_code ec;
    return !path.empty() && fs::is_directory(toPath(path), ec) && syncPath(toPath(path));
}

bool File::copy(const std::string& from, const std::string& to, bool overwrite) {
    if (from.empty() || to.empty()) return false;
    std::error_code ec;
    if (!overwrite && fs::exists(toPath(to), ec)) return false;
    if (fs::is_directory(toPath(to), ec)) return false;
    return copyFileAtomic(toPath(from), toPath(to));
}
bool File::copy(const std::wstring& from, const std::wstring& to, bool overwrite) {
    return copy(wideToUtf8(from), wideToUtf8(to), overwrite);
}

bool File::copyDir(const std::string& from, const std::string& to, bool keepTimes, bool overwrite) {
    std::error_code ec;
    const fs::path src = toPath(from);
    const fs::path dst = toPath(to);
    if (from.empty() || to.empty() || !fs::is_directory(src, ec)) return false;

    // A target inside the source would copy itself without end.
    const fs::path srcCanon = fs::weakly_canonical(src, ec);
    if (ec) return false;
    const fs::path dstCanon = fs::weakly_canonical(dst, ec);
    if (ec) return false;
    const fs::path rel = dstCanon.lexically_normal().lexically_relative(srcCanon.lexically_normal());
    if (rel.empty() || *rel.begin() != "..") return false;

    if (!File::createDir(to)) return false;
    bool ok = true;
    // The copies are written first and renamed into place once all of them are on the disk, so
    // that the files share their syncs: one per file, one per folder, not two per file.
    struct Pending {
        fs::path source, tmp, target;
    };
    std::vector<Pending> pending;
    std::vector<fs::path> folders{dst};
    const std::uint64_t total = Progress::isWatched() ? contentSize(src) : 0;
    std::uint64_t copied = 0;
    fs::recursive_directory_iterator it(src, fs::directory_options::none, ec);
    if (ec) return false;
    for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const fs::path relative = it->path().lexically_relative(src);
        const fs::path target = dst / relative;
        std::error_code e;
        if (it->is_directory(e)) {
            if (!File::createDir(target.string())) ok = false;
            folders.push_back(target);
            continue;
        }
        if (!it->is_regular_file(e)) continue;  // sockets, fifos and dangling links are not content
        if (fs::exists(target, e)) {
            if (!overwrite) continue;
            if (fs::is_directory(target, e)) { ok = false; continue; }
        }
        const fs::path tmp = tempPathBeside(target.string());
        if (!writeCopy(it->path(), tmp, CopySync::Started)) { ok = false; continue; }
        pending.push_back({it->path(), tmp, target});
        const std::uintmax_t size = it->file_size(e);
        if (!e) copied += size;
        Progress::report(copied, total);
    }
    const bool walked = !ec;
    for (const Pending& p : pending) {
        std::error_code e;
        if (walked && syncPath(p.tmp) && fileStepAllowed(FileStep::Rename, p.target.string())) {
            fs::rename(p.tmp, p.target, e);
            if (e) setLastFileError(e.value());
        } else {
            e = std::make_error_code(std::errc::io_error);
        }
        if (e) {
            fs::remove(p.tmp, e);
            ok = false;
            continue;
        }
        if (keepTimes && !copyMTime(p.source, p.target)) ok = false;
    }
    // A sub-folder's own entry lies in its parent, which is synced as well.
    for (const fs::path& folder : folders) syncPath(folder);
    syncPath(folderOf(dst));
    return walked && ok;
}
bool File::copyDir(const std::wstring& from, const std::wstring& to, bool keepTimes, bool overwrite) {
    return copyDir(wideToUtf8(from), wideToUtf8(to), keepTimes, overwrite);
}

namespace {

// Depth first, one entry at a time, as a process that dies part-way leaves it.
bool removeTree(const fs::path& path) {
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(path, ec);
    if (ec) {
        setLastFileError(ec.value());
        return false;
    }
    bool ok = true;
    if (fs::is_directory(status)) {
        std::vector<fs::path> entries;
        for (fs::directory_iterator it(path, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
            entries.push_back(it->path());
        if (ec) {
            setLastFileError(ec.value());
            return false;
        }
        for (const fs::path& entry : entries) ok = removeTree(entry) && ok;
        if (!ok || !fileStepAllowed(FileStep::RemoveDir, path.string())) return false;
    } else if (!fileStepAllowed(FileStep::Remove, path.string())) {
        return false;
    }
    fs::remove(path, ec);
    if (ec) setLastFileError(ec.value());
    return !ec;
}

}  // namespace

bool File::removeDirRecursive(const std::string& path) {
    std::error_code ec;
    const fs::path p = toPath(path);
    if (path.empty() || !fs::is_directory(fs::symlink_status(p, ec))) return false;
    return removeTree(p) && !fs::exists(fs::symlink_status(p, ec));
}
bool File::removeDirRecursive(const std::wstring& path) { return removeDirRecursive(wideToUtf8(path)); }

bool File::getFileSize(const std::string& path, std::uint64_t& bytes) {
    std::error_code ec;
    const auto n = fs::file_size(toPath(path), ec);
    if (ec) return false;
    bytes = n;
    return true;
}
std::uint64_t File::size(const std::string& path) {
    std::uint64_t n = 0;
    return getFileSize(path, n) ? n : 0;
}
std::uint64_t File::size(const std::wstring& path) { return size(wideToUtf8(path)); }

bool File::getFileCTime(const std::string& path, std::uint64_t& ms) { return statTimes(path, &ms, nullptr); }
bool File::getFileMTime(const std::string& path, std::uint64_t& ms) { return statTimes(path, nullptr, &ms); }

bool File::setFileMTime(const std::string& path, std::uint64_t ms) {
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = static_cast<time_t>(ms / 1000u);
    times[1].tv_nsec = static_cast<long>((ms % 1000u) * 1000000u);
    return ::utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
}

bool File::isHidden(const std::string& path) {
    const std::string name = getFileName(stripTrailingSeparators(path));
    return !name.empty() && name[0] == '.' && name != "." && name != "..";
}
bool File::setHidden(const std::string& path) { return exists(path) && isHidden(path); }

bool File::getFiles(std::vector<std::string>& list, const std::string& folder, const std::string& filter) {
    list.clear();
    std::error_code ec;
    fs::directory_iterator it(toPath(folder), ec);
    if (ec || folder.empty()) return false;
    const bool pattern = filter.find_first_of("*?") != std::string::npos;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return false;
        std::error_code e;
        if (!it->is_regular_file(e)) continue;
        const std::string name = it->path().filename().string();
        if (pattern ? ::fnmatch(filter.c_str(), name.c_str(), FNM_PERIOD) != 0 : !endsWithNoCase(name, filter)) continue;
        list.push_back(name);
    }
    std::sort(list.begin(), list.end());
    return true;
}
bool File::getFiles(std::vector<std::wstring>& list, const std::wstring& folder, const std::wstring& filter) {
    std::vector<std::string> names;
    const bool ok = getFiles(names, wideToUtf8(folder), wideToUtf8(filter));
    list = widen(names);
    return ok;
}

bool File::getDirs(std::vector<std::string>& list, const std::string& folder) {
    list.clear();
    std::error_code ec;
    fs::directory_iterator it(toPath(folder), ec);
    if (ec || folder.empty()) return false;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return false;
        std::error_code e;
        if (it->is_directory(e)) list.push_back(it->path().filename().string());
    }
    std::sort(list.begin(), list.end());
    // Callers that walk a listing skip these two entries first.
    list.insert(list.begin(), {".", ".."});
    return true;
}
bool File::getDirs(std::vector<std::wstring>& list, const std::wstring& folder) {
    std::vector<std::string> names;
    const bool ok = getDirs(names, wideToUtf8(folder));
    list = widen(names);
    return ok;
}

std::string File::combinePath(const std::string& first, const std::string& second) {
    if (first.empty()) return second.empty() ? std::string() : (fs::path(second).lexically_normal()).string();
    if (second.empty()) return fs::path(first).lexically_normal().string();
    return (fs::path(first) / fs::path(second)).lexically_normal().string();
}
std::wstring File::combinePath(const std::wstring& first, const std::wstring& second) {
    return utf8ToWide(combinePath(wideToUtf8(first), wideToUtf8(second)));
}

std::string File::getFullPathName(const std::string& path) {
    std::error_code ec;
    fs::path p = fs::absolute(toPath(path.empty() ? "." : path), ec);
    if (ec) return path;
    return stripTrailingSeparators(p.lexically_normal().string());
}
std::wstring File::getFullPathName(const std::wstring& path) { return utf8ToWide(getFullPathName(wideToUtf8(path))); }

std::string File::getCurrentDir() {
    std::error_code ec;
    const auto p = fs::current_path(ec);
    return ec ? std::string() : p.string();
}
std::wstring File::getCurrentDirW() { return utf8ToWide(getCurrentDir()); }

std::string File::getExePath() {
    std::error_code ec;
    const auto p = fs::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : p.string();
}
std::wstring File::getExePathW() { return utf8ToWide(getExePath()); }

std::string File::getGlobalResDir() {
    {
        std::lock_guard<std::mutex> lock(resDirMutex());
        if (!resDirValue().empty()) return resDirValue();
    }
    return defaultResDir();
}
std::wstring File::getGlobalResDirW() { return utf8ToWide(getGlobalResDir()); }
void File::setGlobalResDir(const std::string& path) {
    std::lock_guard<std::mutex> lock(resDirMutex());
    resDirValue() = stripTrailingSeparators(path);
}
void File::setGlobalResDir(const std::wstring& path) { setGlobalResDir(wideToUtf8(path)); }

std::string File::stripFileName(const std::string& path) {
    const auto pos = path.find_last_of('/');
    if (pos == std::string::npos) return ".";
    if (pos == 0) return "/";
    return stripTrailingSeparators(path.substr(0, pos));
}
std::wstring File::stripFileName(const std::wstring& path) { return utf8ToWide(stripFileName(wideToUtf8(path))); }

std::string File::getFileName(const std::string& path) {
    const auto pos = path.find_last_of('/');
    return pos == std::string::npos ? path : path.substr(pos + 1);
}
std::wstring File::getFileName(const std::wstring& path) { return utf8ToWide(getFileName(wideToUtf8(path))); }

std::string File::getFileNameWithoutExtension(const std::string& path) {
    std::string name = getFileName(path);
    const auto dot = name.find_last_of('.');
    if (dot != std::string::npos && dot != 0) name.erase(dot);
    return name;
}
std::wstring File::getFileNameWithoutExtension(const std::wstring& path) {
    return utf8ToWide(getFileNameWithoutExtension(wideToUtf8(path)));
}

std::string File::buildOSPath(const std::string& path) {
    std::string out = path;
    std::replace(out.begin(), out.end(), '\\', '/');
    return out;
}
std::wstring File::buildOSPath(const std::wstring& path) {
    std::wstring out = path;
    std::replace(out.begin(), out.end(), L'\\', L'/');
    return out;
}

std::string File::tickToName(std::uint64_t tickMs) { return KMTime::tickToName(tickMs); }

bool File::nameToTick(const std::string& name, std::uint64_t& tickMs) { return KMTime::nameToTick(name, tickMs); }

int File::getLastError() { return Detail::t_LastError; }

std::string File::getLastErrorText() { return std::generic_category().message(Detail::t_LastError); }

}  // namespace KessTools
