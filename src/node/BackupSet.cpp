/*
 * Creates, completes, names and prunes backup sets on disk. A backup takes a working folder from
 * makeWorkingDir and has each node write its part through writeNodePart: the copies, then a folder
 * sync, then info.txt as the mark. It then ends with either completeSet, which stores the order
 * number, syncs and renames the set into the base, or discardSet. pruneBackups and
 * removeAbandonedSets later decide what stays by the order file and info.txt. The clock given to
 * setClock, when there is one, feeds every set name and Time stamp.
 */
#include "node/BackupSet.h"

#include <algorithm>
#include <mutex>
#include <sstream>
#include <tuple>
#include <vector>

#include "KessTools/File.h"
#include "KessTools/IniWriter.h"
#include "KessTools/KMTime.h"
#include "KessTools/Logger.h"
#include "KessTools/Properties.h"
#include "KessTools/Socket.h"
#include "KessVaro/Results.h"
#include "KessVaro/Version.h"

namespace KessVaro::BackupSet {

using KessTools::File;

namespace {

constexpr const char* kLoc = "BackupSet";

// Function-local statics, so the lock and the clock are constructed on first use, whichever caller
// comes first.
std::mutex& clockLock() {
    static std::mutex lock;
    return lock;
}
std::function<std::uint64_t()>& clockFunction() {
    static std::function<std::uint64_t()> clock;
    return clock;
}
// The lock is held through the call of a set clock too, so setClock cannot replace the function
// while it runs.
std::uint64_t now() {
    std::lock_guard<std::mutex> lock(clockLock());
    return clockFunction() ? clockFunction()() : KessTools::KMTime::getCurrentLocalTime();
}

// Drops trailing slashes but keeps a lone "/", so "/x/BK_1/" becomes "/x/BK_1" before
// stripFileName and getFileName work on it.
std::string withoutSlash(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

// The number a complete set was ordered by; 0 for a set made before sets had one.
std::uint64_t orderOf(const std::string& setDir) {
    KessTools::Properties order;
    // A missing or unreadable order file, or any non-digit character (a sign or a space too),
    // gives 0, so such a set sorts with the oldest; "12" gives 12.
    if (order.load(File::combinePath(setDir, ORDER_FILE)) != 0) return 0;
    const std::string text = order.getProperty("Order");
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return 0;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return value;
}

// Whether a node of the set wrote its part whole ("info.txt" comes last).
bool isComplete(const std::string& setDir) {
    std::vector<std::string> nodes;
    File::getDirs(nodes, setDir);
    // The listing's first two entries are skipped, as in writeNodePart, where an empty set folder
    // lists exactly two; one node folder holding info.txt is enough.
    for (std::size_t i = 2; i < nodes.size(); ++i)
        if (File::exists(File::combinePath(File::combinePath(setDir, nodes[i]), INFO_FILE))) return true;
    return false;
}

std::vector<std::string> setNames(const std::string& base) {
    std::vector<std::string> dirs, sets;
    File::getDirs(dirs, base);
    for (const std::string& name : dirs)
        if (name.rfind(SET_PREFIX, 0) == 0) sets.push_back(name);
    return sets;
}

}  // namespace

void setClock(std::function<std::uint64_t()> clock) {
    std::lock_guard<std::mutex> lock(clockLock());
    clockFunction() = std::move(clock);
}

std::string makeBackupDir(const std::string& base) {
    if (!File::exists(base)) File::createDir(base);
    const std::string full = File::getFullPathName(base);
    std::uint64_t tick = now();
    std::string dir = File::combinePath(full, SET_PREFIX + File::tickToName(tick));
    while (File::exists(dir)) dir = File::combinePath(full, SET_PREFIX + File::tickToName(++tick));
    return dir + "/";
}

std::string makeWorkingDir(const std::string& base) {
    if (!File::exists(base)) File::createDir(base);
    const std::string full = File::getFullPathName(base);
    const std::string working = File::combinePath(full, WORKING_FOLDER);
    std::uint64_t tick = now();
    std::string name = SET_PREFIX + File::tickToName(tick);
    // A name is taken only when it is free both in base and in the working folder, so the later
    // rename into base does not meet a set of the same name made meanwhile.
    while (File::exists(File::combinePath(full, name)) || File::exists(File::combinePath(working, name)))
        name = SET_PREFIX + File::tickToName(++tick);
    // Made here, so that the next set never gets the same name; a folder that cannot be made is
    // reported by the node folder's creation below it.
    const std::string dir = File::combinePath(working, name);
    File::createDir(dir);
    return dir + "/";
}

std::string completeSet(const std::string& workingDir) {
    const std::string from = withoutSlash(workingDir);
    // Two levels up: "<base>/.BK_incomplete/BK_t" gives "<base>".
    const std::string base = File::stripFileName(File::stripFileName(from));
    std::uint64_t last = 0;
    // The new order is one more than the highest of any set in base; when no set carries an order
    // (all 0), the first gets 1.
    for (const std::string& name : setNames(base)) last = std::max(last, orderOf(File::combinePath(base, name)));
    KessTools::Properties order;
    order.setProperty("Order", std::to_string(last + 1));
    // The folders the parts made are named on the disk before the set gets its place.
    bool ok = order.store(File::combinePath(from, ORDER_FILE), " The order this backup set was made in.") == 0;
    std::vector<std::string> nodes;
    File::getDirs(nodes, from);
    // Each step runs only while the one before succeeded: node folders are synced before the set
    // folder, and all of it before the rename.
    for (std::size_t i = 2; ok && i < nodes.size(); ++i) ok = File::syncFolder(File::combinePath(from, nodes[i]));
    ok = ok && File::syncFolder(from);
    std::string name = File::getFileName(from);
    std::uint64_t tick = 0;
    // A set completed meanwhile under the same name (a clock set back) keeps it.
    if (File::exists(File::combinePath(base, name)) && File::nameToTick(name.substr(3), tick))
        while (File::exists(File::combinePath(base, name))) name = SET_PREFIX + File::tickToName(++tick);
    const std::string to = File::combinePath(base, name);
    ok = ok && File::rename(from, to);
    // On any failure the set stays in the working folder and the caller gets an empty string.
    if (ok) return to + "/";
    KVA_LOG(KessTools::ELogLevel_ERROR, KVA_LOC(kLoc),
            "completing backup set '" << from << "' failed, " << File::getLastErrorText());
    return std::string();
}

void discardSet(const std::string& workingDir) {
    const std::string dir = withoutSlash(workingDir);
    if (File::isDir(dir)) File::removeDirRecursive(dir);
}

std::string mainUnitDirName(const KessTypes::Binary16& mainUnitId) { return "MainUnit_" + mainUnitId.toString(); }

std::string serviceDirName(const std::string& serviceName, const KessTypes::Binary16& serviceId) {
    return serviceName + "_" + serviceId.toString();
}

bool writeBackupInfo(const std::string& nodeDir, const std::string& dataPath, const std::string& nodeName,
                     const KessTypes::Binary16& ownId, const KessTypes::Binary16& systemId) {
    // The time is taken from the same clock as the set names, before the file is opened.
    const std::string time = File::tickToName(now());
    KessTools::IniWriter ini(KessTools::ECommentChar_HASH);
    if (!ini.open(File::combinePath(nodeDir, INFO_FILE))) return false;
    std::string host = KessTools::Socket::getHostname();
    // The host name is cut to 100 characters before it is written and resolved.
    if (host.size() > 100) host.resize(100);
    const std::string address = KessTools::Socket::getHostByName(host);
    std::string version;
    {
        std::ostringstream os;
        os << mc_Version;
        version = os.str();
    }
    ini.writeComment(" KessVaro backup directory.");
    ini.writeEmptyLine();
    for (const char* line : {" Information about the backup.", " Time:        Creation time of the backup",
                             " Name:        Service name", " Version:     Major, minor and build information",
                             " AppID:       Application identifier", " SystemID:    System identifier",
                             " SourcePC:    Backup creation on this PC", " SourceIP:    IP-address of the source PC"})
        ini.writeComment(line);
    ini.writeSection("Backup");
    ini.writeParameter("Time", time);
    ini.writeParameter("Name", nodeName);
    ini.writeParameter("Version", version);
    ini.writeParameter("AppID", ownId.toString());
    ini.writeParameter("SystemID", systemId.toString());
    ini.writeParameter("SourcePC", host);
    ini.writeParameter("SourceIP", address);
    ini.writeEmptyLine();
    for (const char* line : {" Configuration of the Service.", " CurrentPath: Working path of the application",
                             " TargetPath:  Backup creation path", " DataPath:    Path of snapshot files for MainUnit."})
        ini.writeComment(line);
    ini.writeSection("Info");
    ini.writeParameter("CurrentPath", File::getCurrentDir());
    ini.writeParameter("TargetPath", nodeDir);
    ini.writeParameter("DataPath", dataPath);
    return ini.close();
}

std::int32_t writeNodePart(const std::string& nodeDir, const std::function<std::int32_t()>& copy,
                           const NodeInfo& info, const std::string& location) {
    // A node folder that exists already is reused, not reported.
    if (!File::exists(nodeDir) && !File::createDir(nodeDir)) {
        KVA_LOG(KessTools::ELogLevel_ERROR, location,
                "creating directory '" << nodeDir << "' for backup failed, error code " << Result::DIR_CREATE_FAILED);
        return Result::DIR_CREATE_FAILED;
    }
    std::int32_t rc = copy();
    // The copies' files are on the disk; their names in the folder go there before the mark.
    if (rc >= 0 && !(File::syncFolder(nodeDir) &&
                     writeBackupInfo(nodeDir, info.dataPath, info.name, info.ownId, info.systemId))) {
        rc = Result::FILE_CREATE_FAILED;
        KVA_LOG(KessTools::ELogLevel_ERROR, location,
                "writing '" << INFO_FILE << "' into '" << nodeDir << "' for backup failed, "
                            << File::getLastErrorText() << ". Error code: " << rc);
    }
    if (rc < 0) {
        // A part without its mark is no backup: nothing of it stays, nor the set folder its creation
        // made when no other part is in it.
        const std::string node = withoutSlash(nodeDir);
        File::removeDirRecursive(node);
        const std::string set = File::stripFileName(node);
        std::vector<std::string> entries;
        // The set folder goes only when it carries the "BK_" prefix and, with the node folder
        // removed, lists just the two base entries and no file.
        if (File::getFileName(set).rfind(SET_PREFIX, 0) == 0 && File::getDirs(entries, set) && entries.size() == 2 &&
            File::getFiles(entries, set) && entries.empty())
            File::removeDirRecursive(set);
    }
    return rc;
}

bool pruneBackups(const std::string& base, std::uint32_t count, const std::set<std::string>& keep) {
    // Abandoned working folders go first and are never counted among the sets.
    removeAbandonedSets(base, keep);
    std::vector<std::tuple<std::uint64_t, std::string>> sets;  // (order, name) of the complete sets
    for (const std::string& name : setNames(base)) {
        const std::string dir = File::combinePath(base, name);
        if (isComplete(dir)) sets.emplace_back(orderOf(dir), name);
    }
    // Sets made before they carried their order are the oldest, in the order of their names.
    std::sort(sets.begin(), sets.end());
    std::size_t remaining = sets.size();
    // With count 2 and orders 1, 2, 3, 4, the sets ordered 1 and 2 are removed. A kept set is
    // skipped but stays counted in remaining, so more than count sets can stay.
    for (const auto& [order, name] : sets) {
        if (remaining <= count) break;
        if (keep.count(name) != 0) continue;
        // A failed removal ends the pruning and leaves the rest for the next call.
        if (!File::removeDirRecursive(File::combinePath(base, name))) break;
        --remaining;
    }
    return true;
}

void removeAbandonedSets(const std::string& base, const std::set<std::string>& keep) {
    const std::string working = File::combinePath(base, WORKING_FOLDER);
    std::vector<std::string> dirs;
    // When the working folder cannot be listed (none exists), there is nothing to remove.
    if (!File::getDirs(dirs, working)) return;
    for (std::size_t i = 2; i < dirs.size(); ++i)
        if (keep.count(dirs[i]) == 0) File::removeDirRecursive(File::combinePath(working, dirs[i]));
}

bool isAcceptablePath(const std::string& path) {
    if (path.empty() || path.front() != '/') return false;
    std::size_t start = 0;
    // Parts are split on both '/' and '\\', and the loop runs once past the last separator so the
    // final part is checked too: "/a/.." is refused at its last part, "/a/..b" passes.
    while (start <= path.size()) {
        std::size_t end = path.find_first_of("/\\", start);
        if (end == std::string::npos) end = path.size();
        if (path.compare(start, end - start, "..") == 0) return false;
        start = end + 1;
    }
    return true;
}

}  // namespace KessVaro::BackupSet
