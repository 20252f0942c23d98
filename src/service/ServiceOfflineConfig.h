#pragma once
// The offline configuration of a data folder: its snapshot files opened without a MainUnit, other
// snapshots merged into the store, and the files saved and closed again.

#include <cstdint>
#include <string>
#include <vector>

#include "KessTypes/Binary16.h"
#include "KessVaro/ServiceTypes.h"

namespace KessVaro {

class ObjHandle;
class ObjList;
struct ServiceSetup;
struct ServiceStore;
struct ServiceLink;
class ServiceParts;

class ServiceOfflineConfig {
public:
    ServiceOfflineConfig(ServiceSetup& setup, ServiceStore& store, ServiceLink& link, ServiceParts& parts)
        : m_setup(setup), m_store(store), m_link(link), m_parts(parts) {}
    ServiceOfflineConfig(const ServiceOfflineConfig&) = delete;
    ServiceOfflineConfig& operator=(const ServiceOfflineConfig&) = delete;

    // The interface's operations of the offline mode, each with its refusals recorded as the action's error.
    std::int32_t openConfig(const std::string& baseDir, const KessTypes::Binary16& systemId,
                            const KessTypes::Binary16& serviceId, bool create);
    std::int32_t openConfig(const std::string& baseDir, const KessTypes::Binary16& systemId,
                            const std::string& hmiName, bool create);
    std::int32_t openConfig(const std::string& directory, bool create, const ESnapshotType& kind);
    std::int32_t openSnapshot(const std::string& path);
    std::int32_t newSnapshot(const std::string& path);
    // Merges a snapshot file into the store: new objects are registered, known ones updated.
    std::int32_t open(const std::string& path);
    std::int32_t saveConfig(const std::string& directory, const KessTypes::Binary16& serviceId,
                            const ESnapshotType& kind, bool cleanUp);
    std::int32_t saveSnapshotAs(const std::string& path, bool overwrite);
    std::int32_t saveObjectsAs(const std::string& path, ObjList*& list);
    std::int32_t closeConfig();

private:
    // Refusals of an open: not initialised, online, already open (logged under the operation's name).
    std::int32_t checkOfflineOpen(const char* operation);
    // Refusals of an operation on the open configuration: mode not offline, or nothing open.
    std::int32_t checkConfigOpen(const char* operation, const char* notOpenText);
    // Binds the session and creates the history manager of the opened files.
    std::int32_t startOfflineHistory(const std::string& historyDir, const std::string& root);
    // The three ways of a save: into a folder of its own, with clean-up (the invalid objects go to the
    // garbage file), or each object rewritten in place in the open files.
    struct SaveFiles;
    std::int32_t saveIntoFolder(SaveFiles& save);
    std::int32_t saveCleaned(SaveFiles& save, bool ownFolder);
    std::int32_t writeCleaned(SaveFiles& save);
    std::int32_t rewriteInPlace(SaveFiles& save);
    std::int32_t selectSaved(const SaveFiles& save, std::vector<ObjHandle*>& found);

    ServiceSetup& m_setup;
    ServiceStore& m_store;
    ServiceLink& m_link;
    ServiceParts& m_parts;
};

}  // namespace KessVaro
