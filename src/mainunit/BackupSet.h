#pragma once
// Backup sets on disk, as MainUnits and services write and read them: a "BK_" folder named after
// the local time below a base folder, one folder per node inside it with the node's copies and an
// "info.txt" describing them, and the pruning that keeps a number of sets.

#include <cstdint>
#include <set>
#include <string>

#include "KessTypes/Binary16.h"

namespace KessVaro::BackupSet {

constexpr const char* SET_PREFIX = "BK_";
constexpr const char* INFO_FILE = "info.txt";

// The set folder below base: base is created when missing (a failure is left to the node folder's
// creation to report) and made a full path; the result is base + "/BK_" + the time name + "/".
// A set folder that exists already is not handed out twice: the name moves on by a millisecond.
std::string makeBackupDir(const std::string& base);

// A node's folder inside a set: "MainUnit_" + MainUnitID for a MainUnit, the service name + "_" +
// ServiceID for a service. Backup and restore both name it through these.
std::string mainUnitDirName(const KessTypes::Binary16& mainUnitId);
std::string serviceDirName(const std::string& serviceName, const KessTypes::Binary16& serviceId);

// Writes "info.txt" into the node folder; false when the file cannot be written.
bool writeBackupInfo(const std::string& nodeDir, const std::string& dataPath, const std::string& nodeName,
                     const KessTypes::Binary16& ownId, const KessTypes::Binary16& systemId);

// Removes the oldest "BK_" folders of base until `count` remain, never one named in `keep`
// (folder names, not paths); other folders are never touched. Stops at the first removal that fails.
bool pruneBackups(const std::string& base, std::uint32_t count, const std::set<std::string>& keep = {});

// Whether a path given by a requester may name a backup set: absolute, with no ".." part.
bool isAcceptablePath(const std::string& path);

}  // namespace KessVaro::BackupSet
