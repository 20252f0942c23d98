/*
 * Loads default data into the object store from snapshot files in the resource folders. Singleton
 * files update or register their objects under their own identifiers. Pattern files are cloned
 * under fresh identifiers, then registered and written. A list file below the system data folder
 * records each imported file, and its checks decide whether a file is read again. Cloning pairs
 * old and new identifiers and then rewrites the clones' ID attributes through updateObjIdRefs,
 * while resetInvalidObjRefs replaces references to objects outside a loaded set. Writes into the
 * store take the manager's lock, and handles read from a file are freed by the function that read
 * them.
 */
#include "mainunit/DefaultData.h"

#include <sstream>
#include <unordered_map>
#include <unordered_set>

#include "KessTools/CriticalSection.h"
#include "KessTools/File.h"
#include "KessTools/KMTime.h"
#include "KessTools/Logger.h"
#include "KessTools/UUIDGen.h"
#include "KessTypes/KVAArray.h"
#include "KessVaro/MUConf.h"
#include "KessVaro/Results.h"
#include "KessVaro/WellKnownIDs.h"
#include "ddi/WellKnownAttribs.h"
#include "files/BinFileMng.h"
#include "files/DataPaths.h"
#include "files/SnapshotRecords.h"
#include "mainunit/ImportedSnapshotList.h"
#include "objstore/AttribArray.h"
#include "objstore/Attrib.h"
#include "objstore/DataTypes.h"
#include "objstore/GroupType.h"
#include "objstore/Obj.h"
#include "objstore/ObjHandle.h"
#include "objstore/ObjManager.h"
#include "objstore/ObjType.h"

namespace KessVaro {

using KessTools::ELogLevel_DEBUG;
using KessTools::ELogLevel_ERROR;
using KessTools::ELogLevel_INFO;
using KessTools::ELogLevel_WARN;
using KessTypes::Binary16;
using KessTypes::KVAArray;

namespace {

using IDView = AttribArray<Binary16, KessTypes::EDataType_ID>;


// An ID attribute of a type: where it lies and how it is written back.
struct IDAttrib {
    // The attribute's index in the type's attribute table, as passed to getAttrib and
    // setAttribUnsave.
    std::uint8_t attrib;
    // The group the attribute belongs to; resetInvalidObjRefs counts its replacements per group.
    std::uint8_t group;
    // Whether the group is a container, which decides how writeIDs writes the values back.
    bool container;
};

// The ID attributes of each type met, found once per type.
class IDAttribCache {
public:
    // Results are kept per type pointer, so each type's attribute table is scanned once per cache;
    // a type with no ID attributes caches an empty list. The returned reference stays valid while
    // the cache lives, since unordered_map keeps its elements in place when it grows.
    const std::vector<IDAttrib>& of(const Obj* obj) {
        ObjType* type = obj->getType();
        auto found = m_Types.find(type);
        if (found != m_Types.end()) return found->second;
        std::vector<IDAttrib>& list = m_Types[type];
        const std::vector<BaseAttrib*>& table = type->getAttribTable();
        for (std::uint8_t index : type->getAttribIndexList()) {
            // An index outside the table, an attribute of another data type, or one whose group
            // cannot be found is left out.
            const BaseAttrib* attrib = index < table.size() ? table[index] : nullptr;
            if (attrib == nullptr || attrib->getDataType() != KessTypes::EDataType_ID) continue;
            GroupType* groupType = nullptr;
            if (type->getGroupType(attrib->getGroupID(), groupType) != Result::OK || groupType == nullptr) continue;
            list.push_back({index, attrib->getGroupID(), groupType->isContainer()});
        }
        return list;
    }

private:
    std::unordered_map<const ObjType*, std::vector<IDAttrib>> m_Types;
};

// Writes the attribute's identifiers back: a container's whole array, otherwise the values it holds.
std::int32_t writeIDs(ObjManager& mng, ObjHandle*& handle, const IDAttrib& where, const std::vector<Binary16>& values,
                      const std::uint64_t& time) REQUIRES(mng.getLock()) {
    // A container gets its whole ID array replaced; otherwise values.size() IDs are written as
    // plain values. So values must hold the attribute's full read content, which both callers
    // provide by copying every element.
    if (where.container) {
        KVAArray array(KessTypes::EDataType_ID);
        for (const Binary16& value : values) array.addID(value);
        return mng.setAttribUnsave(handle, true, time, Binary16::EMPTY, where.attrib, array, false);
    }
    return mng.setAttribUnsave<DT::ID>(handle, true, time, Binary16::EMPTY, where.attrib, values.data(),
                                       static_cast<std::uint16_t>(values.size()), false);
}

std::string defaultDataFolder(const MUConf& conf, const char* name) {
    // The resource folder joined with the given name, for example "singleton" or "pattern".
    return KessTools::File::combinePath(conf.getResourcesPathA(), name);
}

std::string listFilePath(const MUConf& conf, const char* name) {
    // The list file lies in the folder that getSystemDirPath forms from the data path and the
    // configured SystemID.
    return KessTools::File::combinePath(getSystemDirPath(conf.getDataPathA(), conf.getSystemID()), name);
}

// The ".osd" files of the folder (sorted by name); false when there are none.
bool snapshotFiles(const std::string& folder, std::vector<std::string>& files) {
    // A missing folder, a failed listing, or no name ending exactly in ".osd" all give false,
    // which importDefaultFiles treats as nothing to do.
    if (!KessTools::File::isDir(folder)) return false;
    std::vector<std::string> names;
    if (!KessTools::File::getFiles(names, folder, ".osd")) return false;
    files.clear();
    for (const std::string& name : names) {
        // The listing's filter ignores case; the import takes exactly ".osd".
        if (name.size() >= 4 && name.compare(name.size() - 4, 4, ".osd") == 0)
            files.push_back(KessTools::File::combinePath(folder, name));
    }
    return !files.empty();
}

// Imports every ".osd" file of the default-data folder that the list says needs it, records each in
// the list whatever the outcome (a failed file is retried only after it changed) and saves the list.
template <typename Needs, typename Import>
std::int32_t importDefaultFiles(BinFileMng& files, const MUConf& conf, const char* folder, const char* listName,
                                const Needs& needs, const Import& importFile) {
    std::vector<std::string> paths;
    // No folder or no files is not an error; in that case the list is neither loaded nor saved.
    if (!snapshotFiles(defaultDataFolder(conf, folder), paths)) return Result::OK;
    ImportedSnapshotList list(files.getSnapshotPath(), files.getSnapshotCreationTime());
    const std::string listPath = listFilePath(conf, listName);
    // The load result is not consulted, so a list file that cannot be read does not stop the
    // import.
    list.load(listPath);
    for (const std::string& path : paths) {
        ImportedSnapshotEntry entry;
        // needs fills entry for the file, and that entry is recorded whatever the import below
        // returns.
        if (!needs(list, path, entry)) continue;
        importFile(path);
        // An entry that already exists for the same path is updated rather than added a second
        // time.
        if (list.contains(entry.m_FilePath)) list.update(entry);
        else list.add(entry);
    }
    // The result is the save's; import failures show only in the log.
    return list.save(listPath);
}

// Imports the singleton objects read from one file; the result and the last object handled.
std::int32_t importSingletons(ObjManager& mng, BinFileMng& files, const std::string& path,
                              std::vector<ObjHandle*>& objects, std::uint32_t& typeID, Binary16& objID) {
    // A non-singleton object leaves result unchanged. The function returns either the first
    // negative result or the outcome of the last object handled.
    std::int32_t result = Result::OK;
    for (ObjHandle*& handle : objects) {
        // The lock is taken per object, so it is released between objects.
        KessTools::CriticalSection::Lock lock(mng.getLock());
        result = mng.getObjPropID(handle, objID);
        if (result >= 0) result = mng.getObjPropType(handle, typeID);
        if (result < 0) break;
        if (!KessTools::UUIDGen::isSingletonUuid(objID)) {
            KVA_LOG(ELogLevel_WARN, "DefaultData(106)",
                    "updating singleton object read from snapshot file "
                        << path << " warning, ObjectID" << " is not of UUID kind Singleton, ObjTypeID=" << typeID
                        << ", ObjID=" << objID.toString() << ", trying tp process next object.");
            continue;
        }
        ObjHandle* registered = nullptr;
        // An object that already exists gets the file's content copied into it and is written out.
        // The extra handle from getObj is freed right afterwards.
        if (mng.getObj(registered, typeID, objID) == Result::OK) {
            result = mng.setObjectUnsave(registered, handle, false, false, KessTools::KMTime::getCurrentTime(), Binary16::EMPTY, true, nullptr);
            if (result >= 0) result = files.writeObject(registered);
            freeObjHandle(&mng, registered);
        } else {
            // A new object is registered from the read handle itself and written out only if
            // registration succeeded.
            result = mng.registerObjImplicit(handle, Binary16::EMPTY, false);
            if (result < 0) {
                KVA_LOG(ELogLevel_ERROR, "DefaultData(131)",
                        "Reading snapshot failed, can't register new Object typeID="
                            << typeID << ", objID=" << objID.toString() << ", strFileName=" << path
                            << ". Error code: " << result);
            } else {
                result = files.writeObject(handle);
            }
        }
        // Positive results carry on to the next object; only a negative one stops the loop.
        if (result < 0) break;
    }
    return result;
}

void logRead(const char* kind, const std::string& path, std::int32_t result, const char* errorLine,
             const char* warnLine, const char* infoLine, bool warnNamesCode) {
    // Negative results are logged as errors, positive ones as warnings, and zero as plain
    // information.
    if (result < 0) {
        KVA_LOG(ELogLevel_ERROR, errorLine,
                "reading " << kind << " snapshot file " << path << " failed. Error code=" << result);
    } else if (result > 0) {
        KVA_LOG(ELogLevel_WARN, warnLine,
                "reading " << kind << " snapshot file " << path << " failed. "
                           << (warnNamesCode ? "Warning code=" : "Error code=") << result);
    } else {
        KVA_LOG(ELogLevel_INFO, infoLine, "reading " << kind << " snapshot file " << path);
    }
}

void logCloning(const std::string& path, std::int32_t result, std::size_t clones, const char* source,
                const char* errorLine, const char* warnLine, const char* infoLine) {
    if (result < 0) {
        KVA_LOG(ELogLevel_ERROR, errorLine,
                "cloning objects from snapshot file " << path << " failed. Error code=" << result);
    } else if (result > 0) {
        KVA_LOG(ELogLevel_WARN, warnLine,
                "cloning objects from snapshot file " << path << " failed. Warning code=" << result);
    } else {
        // clones counts only the objects actually cloned, excluding singletons and location
        // objects that already exist.
        KVA_LOG(ELogLevel_INFO, infoLine, "cloning " << clones << " objects from " << source << path);
    }
}

}  // namespace

std::int32_t readSingletonFiles(BinFileMng* fileMng, const MUConf* conf, ObjManager* objMng) {
    if (fileMng == nullptr || conf == nullptr || objMng == nullptr) return Result::INVALID_ARGUMENT;
    // The new-file flag reported by the list is not used here.
    auto needs = [](const ImportedSnapshotList& list, const std::string& path, ImportedSnapshotEntry& entry) {
        bool isNew = false;
        return list.needsSingletonImport(path, entry, isNew);
    };
    return importDefaultFiles(*fileMng, *conf, "singleton", ".singleton", needs, [&](const std::string& path) {
        std::vector<ObjHandle*> objects;
        std::int32_t result = fileMng->readSnapshot(Binary16::EMPTY, path, &objects, false, false, false, false);
        logRead("singleton", path, result, "DefaultData(60)", "DefaultData(69)", "DefaultData(78)", false);
        if (result >= 0) {
            std::uint32_t typeID = 0;
            Binary16 objID;
            // typeID and objID come back describing the last object handled, for the messages
            // below.
            result = importSingletons(*objMng, *fileMng, path, objects, typeID, objID);
            if (result < 0) {
                KVA_LOG(ELogLevel_ERROR, "DefaultData(150)",
                        "updating singleton object read from snapshot file "
                            << path << " failed. Error code=" << result << ", ObjTypeID=" << typeID
                            << ", ObjID=" << objID.toString());
            } else if (result > 0) {
                KVA_LOG(ELogLevel_WARN, "DefaultData(161)",
                        "updating singleton object read from snapshot file "
                            << path << " failed. Error code=" << result << ", ObjTypeID=" << typeID
                            << ", ObjID=" << objID.toString());
            } else {
                KVA_LOG(ELogLevel_INFO, "DefaultData(171)",
                        "updating " << objects.size() << " singleton objects read from snapshot file " << path
                                    << ", ObjTypeID=" << typeID << ", ObjID=" << objID.toString());
            }
        }
        // The handles read from the file are freed in every outcome.
        freeObjHandles(objMng, objects);
    });
}

std::int32_t readPatternFiles(BinFileMng* fileMng, const MUConf* conf, ObjManager* objMng, bool resetInvalidRefs,
                              bool assignMainUnit) {
    if (fileMng == nullptr || conf == nullptr || objMng == nullptr) return Result::INVALID_ARGUMENT;
    auto needs = [](const ImportedSnapshotList& list, const std::string& path, ImportedSnapshotEntry& entry) {
        return list.needsPatternImport(path, entry);
    };
    return importDefaultFiles(*fileMng, *conf, "pattern", ".pattern", needs, [&](const std::string& path) {
        std::vector<ObjHandle*> objects;
        std::vector<ObjHandle*> clones;
        std::int32_t result = fileMng->readSnapshot(Binary16::EMPTY, path, &objects, false, false, false, false);
        logRead("pattern", path, result, "DefaultData(238)", "DefaultData(247)", "DefaultData(256)", true);
        // References are reset before cloning, so the clones inherit the replaced values.
        if (result >= 0 && resetInvalidRefs) {
            result = resetInvalidObjRefs(*objMng, objects);
            if (result < 0) {
                KVA_LOG(ELogLevel_ERROR, "DefaultData(271)",
                        "reset invalid object references from pattern snapshot file " << path
                                                                                      << " failed. Error code="
                                                                                      << result);
            }
        }
        if (result >= 0) {
            // Pattern clones get identifiers generated with version argument 4, while
            // convertSnapshotToSingleton passes 7.
            result = cloneObjs(*objMng, objects, clones, 4);
            logCloning(path, result, clones.size(), "pattern snapshot file ", "DefaultData(286)", "DefaultData(295)",
                       "DefaultData(304)");
        }
        // A file whose cloning failed leaves nothing in the store: its clones are released unregistered.
        if (result >= 0) {
            bool allHandled = true;
            for (ObjHandle*& clone : clones) {
                KessTools::CriticalSection::Lock lock(objMng->getLock());
                // Each clone is registered under the lock. With assignMainUnit set, a clone of the
                // application type also gets this MainUnit's identifier.
                objMng->registerObj(clone, Binary16::EMPTY, false);
                if (!assignMainUnit) continue;
                std::uint32_t typeID = 0;
                std::int32_t step = objMng->getObjPropType(clone, typeID);
                if (step >= 0 && typeID == APPLICATION_TYPE_ID)
                    step = setAppMainUnit(*objMng, clone, conf->MainUnitID);
                // A failure stops the loop and none of the file's clones are written out, although
                // those already registered stay registered.
                if (step < 0) {
                    result = step;
                    allHandled = false;
                    break;
                }
            }
            // The file's clones are written out only if every one of them was handled.
            if (allHandled && result >= 0) result = fileMng->writeObjects(clones);
        }
        freeObjHandles(objMng, objects);
        freeObjHandles(objMng, clones);
    });
}

std::int32_t cloneObjs(ObjManager& objMng, const std::vector<ObjHandle*>& sources, std::vector<ObjHandle*>& clones,
                       int idVersion) {
    // oldIDs and made are parallel lists with one entry per fully copied clone, handed to
    // updateObjIdRefs.
    std::vector<Binary16> oldIDs;
    oldIDs.reserve(sources.size());
    // clones is appended to, not cleared. It receives each new object before its content is
    // copied, so a failure still leaves that object for the caller to free.
    clones.reserve(clones.size() + sources.size());
    std::vector<ObjHandle*> made;
    made.reserve(sources.size());
    // A single lock spans the whole cloning and the reference update that follows.
    KessTools::CriticalSection::Lock lock(objMng.getLock());
    const std::uint64_t time = KessTools::KMTime::getCurrentTime();
    for (ObjHandle* source : sources) {
        ObjHandle* handle = source;
        Binary16 oldID;
        std::uint32_t typeID = 0;
        std::int32_t result = objMng.getObjPropID(handle, oldID);
        if (result >= 0) result = objMng.getObjPropType(handle, typeID);
        if (result < 0) return result;
        if (KessTools::UUIDGen::isSingletonUuid(oldID)) {
            KVA_LOG(ELogLevel_WARN, "DefaultData(462)",
                    "singleton Object found in pattern file, ObjTypeID=" << typeID << ", ObjID=" << oldID.toString()
                                                                         << ", I will ignore this Object");
            continue;
        }
        const bool location = KessTools::UUIDGen::isLocationUuid(oldID);
        // An object with a location identifier keeps its ID: if it already exists it is skipped,
        // otherwise it is created under the same ID. Any other identifier that already exists ends
        // cloning with CLONE_COLLISION.
        if (objMng.isObjRegistered(typeID, oldID)) {
            if (location) continue;
            return Result::CLONE_COLLISION;
        }
        Binary16 newID = oldID;
        if (!location) {
            // A non-zero return from the generator is passed on as the result.
            const int got = KessTools::UUIDGen::get(newID, idVersion);
            if (got != 0) return got;
        }
        ObjHandle* clone = nullptr;
        result = objMng.newObj(clone, typeID, newID, time, std::uint16_t{0});
        if (result < 0) return result;
        clones.push_back(clone);
        result = objMng.setObjectUnsave(clone, handle, true, false, time, Binary16::EMPTY, false, nullptr);
        if (result < 0) return result;
        KVA_LOG(ELogLevel_DEBUG, "DefaultData(505)",
                "cloneObjs: ObjTypeID=" << typeID << ", oldObjID=" << oldID.toString()
                                        << ", newObjId=" << newID.toString());
        oldIDs.push_back(oldID);
        made.push_back(clone);
    }
    // Only clones that were fully copied have their ID references rewritten.
    return updateObjIdRefs(objMng, &made, &oldIDs);
}

std::int32_t updateObjIdRefs(ObjManager& objMng, const std::vector<ObjHandle*>* objects,
                             const std::vector<Binary16>* oldIDs) {
    if (objects == nullptr || oldIDs == nullptr) return Result::INVALID_ARGUMENT;
    if (objects->size() != oldIDs->size()) return Result::LIST_LENGTH_DIFFERS;
    KessTools::CriticalSection::Lock lock(objMng.getLock());
    // One map from every old identifier to its new one; the first object wins for a repeated one.
    std::unordered_map<Binary16, Binary16> renamed;
    renamed.reserve(objects->size());
    for (std::size_t i = 0; i < objects->size(); ++i) {
        ObjHandle* handle = (*objects)[i];
        Binary16 newID;
        const std::int32_t result = objMng.getObjPropID(handle, newID);
        if (result < 0) return result;
        renamed.emplace((*oldIDs)[i], newID);
    }
    IDAttribCache cache;
    const std::uint64_t time = KessTools::KMTime::getCurrentTime();
    std::vector<Binary16> values;
    for (ObjHandle* object : *objects) {
        ObjHandle* handle = object;
        // A null handle or object stops the update with INVALID_HANDLE, and attributes written
        // before that point stay changed.
        if (handle == nullptr || handle->getObj() == nullptr) return Result::INVALID_HANDLE;
        for (const IDAttrib& where : cache.of(handle->getObj())) {
            IDView view;
            // Suppose O1 was cloned as N1 and O2 as N2. An attribute of N1 still holding O2 from
            // the copy is rewritten to N2. IDs not in the map, such as references to objects
            // outside the cloned set, stay as they were.
            std::int32_t result = ObjManager::getAttrib(handle, where.attrib, view, 0);
            if (result < 0) return result;
            bool changed = false;
            values.clear();
            for (std::uint16_t k = 0; k < view.getCount(); ++k) {
                values.push_back(view.at(k));
                auto found = renamed.find(values.back());
                if (found == renamed.end()) continue;
                KVA_LOG(ELogLevel_DEBUG, "DefaultData(595)",
                        "updateObjIdRefs: ObjTypeID=" << handle->getObj()->getType()->getTypeID()
                                                      << ", ObjID=" << handle->getObj()->getObjID().toString()
                                                      << ", grp=" << int(where.group) << ", attrib="
                                                      << int(where.attrib) << ", dim=" << view.getCount()
                                                      << ", container-idx=" << k
                                                      << ", oldValue=" << found->first.toString()
                                                      << ", newObjId=" << found->second.toString() << " (new value)");
                values.back() = found->second;
                changed = true;
            }
            // Attributes without a renamed value are not written back.
            if (!changed) continue;
            result = writeIDs(objMng, handle, where, values, time);
            if (result < 0) return result;
        }
    }
    return Result::OK;
}

// Linear scan by object ID; null handles and handles without an object are passed over.
bool containsObjId(const Binary16& id, const std::vector<ObjHandle*>& objects) {
    for (const ObjHandle* handle : objects)
        if (handle != nullptr && handle->getObj() != nullptr && handle->getObj()->getObjID() == id) return true;
    return false;
}

std::int32_t resetInvalidObjRefs(ObjManager& objMng, const std::vector<ObjHandle*>& objects) {
    KessTools::CriticalSection::Lock lock(objMng.getLock());
    // listed holds the IDs of every object in the given set. A reference is kept when it is a
    // singleton ID or one of these IDs.
    std::unordered_set<Binary16> listed;
    for (const ObjHandle* handle : objects)
        if (handle != nullptr && handle->getObj() != nullptr) listed.insert(handle->getObj()->getObjID());
    IDAttribCache cache;
    const std::uint64_t time = KessTools::KMTime::getCurrentTime();
    std::vector<Binary16> values;
    for (ObjHandle* object : objects) {
        ObjHandle* handle = object;
        if (handle == nullptr || handle->getObj() == nullptr) return Result::INVALID_HANDLE;
        Obj* obj = handle->getObj();
        // Replacements per group, to find groups that hold nothing of their own any more.
        std::unordered_map<std::uint8_t, std::uint32_t> replacedInGroup;
        for (const IDAttrib& where : cache.of(obj)) {
            IDView view, defaults;
            std::int32_t result = ObjManager::getAttrib(handle, where.attrib, view, 0);
            // The second read, with last argument 1, supplies the replacement: its first element,
            // or Binary16::EMPTY when it has none.
            if (result >= 0) result = ObjManager::getAttrib(handle, where.attrib, defaults, 1);
            if (result < 0) return result;
            const Binary16 fallback = defaults.getCount() ? defaults.at(0) : Binary16::EMPTY;
            std::uint32_t replaced = 0;
            values.clear();
            for (std::uint16_t k = 0; k < view.getCount(); ++k) {
                values.push_back(view.at(k));
                const Binary16& value = values.back();
                if (KessTools::UUIDGen::isSingletonUuid(value) || listed.count(value)) continue;
                KVA_LOG(ELogLevel_DEBUG, "DefaultData(694)",
                        "reset invalid Object reference: ObjTypeID="
                            << obj->getType()->getTypeID() << ", ObjID=" << obj->getObjID().toString()
                            << ", grp=" << int(where.group) << ", attrib=" << int(where.attrib)
                            << ", dim=" << view.getCount() << ", container-idx=" << k
                            << ", oldRefObjID=" << value.toString() << ", newRefObjId=" << fallback.toString()
                            << " (new value)");
                values.back() = fallback;
                ++replaced;
            }
            if (replaced == 0) continue;
            replacedInGroup[where.group] += replaced;
            result = writeIDs(objMng, handle, where, values, time);
            if (result < 0) return result;
        }
        for (const auto& [group, replaced] : replacedInGroup) {
            GroupProps props;
            if (objMng.getGroupProperties(handle, group, props) < 0) continue;
            // A dimension of 0 counts as 1. A group whose replacements equal its attribute count
            // times its dimension is reset; for example, a group of two ID attributes with
            // dimension 3 needs six replacements.
            const std::uint32_t dim = props.m_Dim ? props.m_Dim : 1;
            if (replaced == props.m_Attribs.size() * dim) obj->resetGroup(group);
        }
    }
    return Result::OK;
}

std::int32_t convertSnapshotToSingleton(ObjManager& objMng, BinFileMng& fileMng, const std::string& path) {
    std::vector<ObjHandle*> objects;
    std::vector<ObjHandle*> clones;
    std::int32_t result = fileMng.readSnapshot(Binary16::EMPTY, path, &objects, false, false, false, false);
    if (result < 0) {
        KVA_LOG(ELogLevel_ERROR, "DefaultData(370)", "converting snapshot file " << path << " failed. Error code=" << result);
    } else if (result > 0) {
        KVA_LOG(ELogLevel_WARN, "DefaultData(379)",
                "converting snapshot file " << path << " failed. Warning code=" << result);
    } else {
        KVA_LOG(ELogLevel_INFO, "DefaultData(388)", "converting snapshot file " << path);
    }
    if (result >= 0) {
        // New identifiers use version argument 7 here, against 4 for pattern files.
        result = cloneObjs(objMng, objects, clones, 7);
        logCloning(path, result, clones.size(), "snapshot file ", "DefaultData(401)", "DefaultData(410)",
                   "DefaultData(419)");
    }
    if (result >= 0) {
        SnapHeader header;
        // The written file gets a new header with the current creation time and is named after the
        // source path with ".singleton" appended.
        header.setCreationTime(KessTools::KMTime::getCurrentTime());
        result = fileMng.writeSnapshotFile(path + ".singleton", clones, header);
    }
    // Both the read objects and the clones are freed; this function registers none of the clones
    // in the store.
    freeObjHandles(&objMng, objects);
    freeObjHandles(&objMng, clones);
    return result;
}

std::int32_t setAppMainUnit(ObjManager& objMng, ObjHandle* handle, const Binary16& mainUnitID) {
    KessTools::CriticalSection::Lock lock(objMng.getLock());
    // MAINUNIT_ID is passed in the changer position, and ApplicationAttrib::MAINUNIT_ID names the
    // attribute that is written.
    return objMng.setAttribUnsave<DT::ID>(handle, false, KessTools::KMTime::getCurrentTime(), MAINUNIT_ID,
                                          ApplicationAttrib::MAINUNIT_ID, &mainUnitID, 1, false);
}

}  // namespace KessVaro
