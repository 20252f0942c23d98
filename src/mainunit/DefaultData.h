#pragma once
// Import of the default objects a MainUnit ships as snapshot files in the folders "singleton" and
// "pattern" of its resources folder. Singleton objects exist once per system and keep their
// identifiers; pattern objects are cloned under new identifiers with every reference between them
// rewritten. Each reader remembers what it imported in an ImportedSnapshotList of the system folder.
//
// The import runs on the initialising thread before message handling starts and uses the store's
// unlocked writers (setAppMainUnit takes the lock around its write).

#include <cstdint>
#include <string>
#include <vector>

#include "KessTypes/Binary16.h"
#include "KessVaro/WellKnownIDs.h"

namespace KessVaro {

class BinFileMng;
class MUConf;
class ObjHandle;
class ObjManager;

// Object type of applications; their ApplicationAttrib::MAINUNIT_ID names the MainUnit they run on.
constexpr std::uint32_t APPLICATION_TYPE_ID = TypeID::APPLICATION;

// Result::INVALID_ARGUMENT when a pointer is missing; 0 when the folder or its ".osd" files are missing;
// otherwise the result of saving the list ".singleton" / ".pattern".
std::int32_t readSingletonFiles(BinFileMng* fileMng, const MUConf* conf, ObjManager* objMng);
std::int32_t readPatternFiles(BinFileMng* fileMng, const MUConf* conf, ObjManager* objMng, bool resetInvalidRefs,
                              bool assignMainUnit);

// Unregistered clones of the sources under new identifiers of the given version (location
// identifiers are kept), references among them rewritten. Result::CLONE_COLLISION when a source's ordinary
// identifier is registered already; a store failure ends the cloning with its code. The clones made
// are in `clones` whatever the result; the caller releases them.
std::int32_t cloneObjs(ObjManager& objMng, const std::vector<ObjHandle*>& sources, std::vector<ObjHandle*>& clones,
                       int idVersion);
// Rewrites every ID value equal to oldIDs[i] into the identifier of objects[i], in every object of
// the list. Result::INVALID_ARGUMENT for a missing list, Result::LIST_LENGTH_DIFFERS when the lengths differ.
std::int32_t updateObjIdRefs(ObjManager& objMng, const std::vector<ObjHandle*>* objects,
                             const std::vector<KessTypes::Binary16>* oldIDs);
// Every ID value that is neither a singleton identifier nor the identifier of a listed object goes
// back to the attribute's default.
std::int32_t resetInvalidObjRefs(ObjManager& objMng, const std::vector<ObjHandle*>& objects);
// Writes "<path>.singleton": the file's objects under new singleton identifiers.
std::int32_t convertSnapshotToSingleton(ObjManager& objMng, BinFileMng& fileMng, const std::string& path);

bool containsObjId(const KessTypes::Binary16& id, const std::vector<ObjHandle*>& objects);
// Attribute 5 of the application := the MainUnit, under the store lock.
std::int32_t setAppMainUnit(ObjManager& objMng, ObjHandle* handle, const KessTypes::Binary16& mainUnitID);

}  // namespace KessVaro
