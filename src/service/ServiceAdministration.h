#pragma once
// Backup, restore and system change of and through a service: the requests it sends through its
// MainUnit, its own part when a node asks it for a backup, a restore or a system change, and copying
// or moving its data to another system while it is not initialised.

#include <cstdint>
#include <functional>
#include <string>

#include "KessTypes/Binary16.h"

namespace KessVaro {

class CommandRequest;
class Evt;
class ObjHandle;
class RequestMsg;
class ResponseMsg;
class RestoreRequest;
struct ServiceSetup;
struct ServiceStore;
struct ServiceLink;
struct ServiceWorkers;
class ServiceParts;
class ServiceAPI;
class SystemChangeRequest;

class ServiceAdministration {
public:
    // Its log lines say they come from the framework, whose part it is.
    static constexpr const char* kLoc = "ServiceFramework";

    ServiceAdministration(ServiceSetup& setup, ServiceStore& store, ServiceLink& link, ServiceWorkers& workers,
                          ServiceParts& parts, ServiceAPI& api)
        : m_setup(setup), m_store(store), m_link(link), m_workers(workers), m_parts(parts), m_api(api) {}
    ServiceAdministration(const ServiceAdministration&) = delete;
    ServiceAdministration& operator=(const ServiceAdministration&) = delete;

    // ---- the interface's administration requests, sent through the local MainUnit
    std::int32_t backup(unsigned int& requestId, const std::string& path, const KessTypes::Binary16& node,
                        const KessTypes::Binary16& application);
    std::int32_t restore(unsigned int& requestId, const std::string& path, bool overwrite,
                         const KessTypes::Binary16& node, const KessTypes::Binary16& application);
    std::int32_t changeSystemID(const SystemChangeRequest& request, unsigned int& requestId);
    std::int32_t commandRequest(const CommandRequest& request, unsigned int& requestId);
    // Copies (copy) or moves the service's data folder of one system to another; only while the
    // framework is not initialised, since it brings up a store of its own.
    std::int32_t copySystem(bool copy, const std::string& dataPath, const KessTypes::Binary16& source,
                            const KessTypes::Binary16& dest, const KessTypes::Binary16& serviceId,
                            const std::wstring& name, const KessTypes::Binary16& serviceObjId, bool isHMI);

    // ---- rows of the incoming messages; each returns its row's result, which the dispatch logs
    std::int32_t processBackupRequest(RequestMsg* msg);
    std::int32_t processRestoreRequestMsg(RequestMsg* msg);
    std::int32_t processBackupFilesRequest(RequestMsg* msg);
    std::int32_t processBackupFilesResponse(ResponseMsg* msg);
    std::int32_t processSystemChangeResponse(ResponseMsg* msg);
    // On the event thread: checks and answers a system change addressed to the service, tells the
    // application and hands the change to its worker.
    void processSystemChangeEvent(Evt* evt);

private:
    // The refusals of a request that needs a mode: 0 when it may go out, 1 for a framework in no
    // known mode (nothing is done), else the recorded code.
    std::int32_t checkAdminMode(const char* offlineText, int level);
    std::int32_t refuseWithoutMode(const char* operation);
    std::int32_t refuseUnconnected(const char* operation);
    std::int32_t sendAdminRequest(unsigned int& requestId, bool withWait, std::uint8_t finalType,
                                  const KessTypes::Binary16& finalId, const std::function<bool(RequestMsg&)>& write);
    // What a copy of a system brought up: its store and file manager.
    void releaseCopyTemporaries();
    std::int32_t setSystemIDOfServiceObj(ObjHandle* service, const KessTypes::Binary16& source,
                                         const KessTypes::Binary16& dest);
    // The SystemID the service's data belongs to: the configured one, or that of its last log-on.
    KessTypes::Binary16 ownSystemID() const;
    // Answers a request on the link it came in on, through the one prepared response.
    std::int32_t answerRequest(RequestMsg& request, const std::function<bool(ResponseMsg&)>& write,
                               std::int32_t writeFailed);
    std::int32_t copyForBackup(std::int32_t dataset, const std::string& nodeDir);
    std::int32_t processRestoreRequest(const RestoreRequest& request, RequestMsg& msg);
    std::int32_t requestBackupFiles(const RestoreRequest& request, RequestMsg& msg);

    ServiceSetup& m_setup;
    ServiceStore& m_store;
    ServiceLink& m_link;
    ServiceWorkers& m_workers;
    ServiceParts& m_parts;
    ServiceAPI& m_api;
};

}  // namespace KessVaro
