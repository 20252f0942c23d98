#pragma once
// Backup sets on disk, as MainUnits and services write and read them: a "BK_" folder named after
// the local time below a base folder, one folder per node inside it with the node's copies and an
// "info.txt" describing them, and the pruning that keeps a number of sets.

#include <cstdint>
#include <functional>
#include <set>
#include <string>

#include "KessTypes/Binary16.h"

namespace KessVaro::BackupSet {

constexpr const char* SET_PREFIX = "BK_";
constexpr const char* INFO_FILE = "info.txt";
// Below a base folder: the sets being written, each under the name it gets when it is complete.
constexpr const char* WORKING_FOLDER = ".BK_incomplete";
// In a complete set: the number that orders the sets of a base by when they were made.
constexpr const char* ORDER_FILE = "order.txt";

// The clock of the set names and of the "Time" in "info.txt": the local time unless set (tests).
void setClock(std::function<std::uint64_t()> clock);

// The set folder below base: base is created when missing (a failure is left to the node folder's
// creation to report) and made a full path; the result is base + "/BK_" + the time name + "/".
// A set folder that exists already is not handed out twice: the name moves on by a millisecond.
std::string makeBackupDir(const std::string& base);

// A set is written in a working folder below base ("<base>/.BK_incomplete/BK_<time>/", created
// here) and gets its place and name in base only when it is complete (completeSet): a set in base
// is never one that a failed or killed backup left.
std::string makeWorkingDir(const std::string& base);
// Moves a complete set from its working folder into its base under its "BK_" name, with the number
// that orders it after every set of the base, all of it on the disk. Returns the set's folder
// (ending with "/"), empty when it could not be moved (logged).
std::string completeSet(const std::string& workingDir);
// Removes what an attempt wrote (a set that failed).
void discardSet(const std::string& workingDir);

// A node's folder inside a set: "MainUnit_" + MainUnitID for a MainUnit, the service name + "_" +
// ServiceID for a service. Backup and restore both name it through these.
std::string mainUnitDirName(const KessTypes::Binary16& mainUnitId);
std::string serviceDirName(const std::string& serviceName, const KessTypes::Binary16& serviceId);

// Writes "info.txt" into the node folder; false when the file cannot be written.
bool writeBackupInfo(const std::string& nodeDir, const std::string& dataPath, const std::string& nodeName,
                     const KessTypes::Binary16& ownId, const KessTypes::Binary16& systemId);

// What "info.txt" says of a node.
struct NodeInfo {
    std::string dataPath;
    std::string name;
    KessTypes::Binary16 ownId;
    KessTypes::Binary16 systemId;
};
// One node's part of a set: makes the node folder (Result::DIR_CREATE_FAILED with the Part's ERROR when it cannot),
// runs `copy` (the snapshot and history copies, each whole on the disk when it returns), and
// writes "info.txt" last - the mark the restore reads that the part is whole. A part that fails is
// removed, with an ERROR saying why. Returns the copy's result, or the failure's code.
std::int32_t writeNodePart(const std::string& nodeDir, const std::function<std::int32_t()>& copy,
                           const NodeInfo& info, const std::string& location);

// Keeps `count` complete sets in base (those with a node folder holding its "info.txt"): the
// others, oldest first by the order they were made in - not by their names, whose clock can have
// moved - are removed, never one named in `keep` (folder names, not paths). Sets still being
// written and folders that are no complete set are not counted and stay, but working folders of
// attempts that ended without completing are removed. Stops at the first removal that fails.
bool pruneBackups(const std::string& base, std::uint32_t count, const std::set<std::string>& keep = {});
// Removes the working folders of base that are not named in `keep`: attempts that ended (a kill)
// without completing or discarding their set.
void removeAbandonedSets(const std::string& base, const std::set<std::string>& keep);

// Whether a path given by a requester may name a backup set: absolute, with no ".." part.
bool isAcceptablePath(const std::string& path);

}  // namespace KessVaro::BackupSet
