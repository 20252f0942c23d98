/*
 * Lays out backup sets on disk as string paths, with no state kept between calls. makeBackupDir
 * picks a fresh set folder below a base folder, named from the local time. mainUnitDirName and
 * serviceDirName form the node folder names that are joined onto such a set folder.
 * writeBackupInfo describes one node folder in an INI-style file. pruneBackups removes whole sets
 * in name order, and isAcceptablePath screens paths that come from requesters.
 */
#include "mainunit/BackupSet.h"

#include <algorithm>
#include <sstream>
#include <vector>

#include "KessTools/File.h"
#include "KessTools/IniWriter.h"
#include "KessTools/KMTime.h"
#include "KessTools/Socket.h"
#include "KessVaro/Version.h"

namespace KessVaro::BackupSet {

using KessTools::File;

std::string makeBackupDir(const std::string& base) {
    if (!File::exists(base)) File::createDir(base);
    const std::string full = File::getFullPathName(base);
    std::uint64_t tick = KessTools::KMTime::getCurrentLocalTime();
    std::string dir = File::combinePath(full, SET_PREFIX + File::tickToName(tick));
    while (File::exists(dir)) dir = File::combinePath(full, SET_PREFIX + File::tickToName(++tick));
    return dir + "/";
}

std::string mainUnitDirName(const KessTypes::Binary16& mainUnitId) { return "MainUnit_" + mainUnitId.toString(); }

std::string serviceDirName(const std::string& serviceName, const KessTypes::Binary16& serviceId) {
    return serviceName + "_" + serviceId.toString();
}

bool writeBackupInfo(const std::string& nodeDir, const std::string& dataPath, const std::string& nodeName,
                     const KessTypes::Binary16& ownId, const KessTypes::Binary16& systemId) {
    const std::string time = File::tickToName(KessTools::KMTime::getCurrentLocalTime());
    KessTools::IniWriter ini(KessTools::ECommentChar_HASH);
    if (!ini.open(File::combinePath(nodeDir, INFO_FILE))) return false;
    std::string host = KessTools::Socket::getHostname();
    // The host name is cut to 100 characters before the address lookup, and that cut name is also
    // the one written.
    if (host.size() > 100) host.resize(100);
    const std::string address = KessTools::Socket::getHostByName(host);
    std::string version;
    {
        std::ostringstream os;
        // The version text is whatever the version object's stream output produces.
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
    // Only opening and closing the file decide the result; the writes in between return nothing
    // that is checked here.
    return ini.close();
}

bool pruneBackups(const std::string& base, std::uint32_t count, const std::set<std::string>& keep) {
    std::vector<std::string> dirs;
    // A base folder that cannot be listed counts as nothing to prune. The function returns true on
    // every path.
    if (!File::getDirs(dirs, base)) return true;
    std::vector<std::string> sets;
    for (const std::string& name : dirs)
        if (name.rfind(SET_PREFIX, 0) == 0) sets.push_back(name);
    // Time names sort in time order: the oldest come first.
    std::sort(sets.begin(), sets.end());
    // Kept folders still count towards the remaining number. With five sets, a count of 3 and the
    // oldest one kept, the second and third oldest are removed and the loop stops.
    std::size_t remaining = sets.size();
    for (const std::string& name : sets) {
        if (remaining <= count) break;
        if (keep.count(name) != 0) continue;
        if (!File::removeDirRecursive(File::combinePath(base, name))) break;
        --remaining;
    }
    return true;
}

bool isAcceptablePath(const std::string& path) {
    if (path.empty() || path.front() != '/') return false;
    std::size_t start = 0;
    // Parts are split on both '/' and '\' and each part is compared with "..". So "/a/../b" fails
    // while "/a..b" and "/" pass. The loop runs once more after the last separator, so a trailing
    // ".." is checked as well.
    while (start <= path.size()) {
        std::size_t end = path.find_first_of("/\\", start);
        if (end == std::string::npos) end = path.size();
        if (path.compare(start, end - start, "..") == 0) return false;
        start = end + 1;
    }
    return true;
}

}  // namespace KessVaro::BackupSet
