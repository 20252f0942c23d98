// The administration requests of a service: backups, restores, system changes and commands leave
// through the local MainUnit; copying or moving the service's data to another system works on its
// folders directly.

#include <algorithm>
#include <filesystem>
#include <sstream>

#include "KessTools/CriticalSection.h"
#include "KessTools/File.h"
#include "KessTools/KMTime.h"
#include "KessTools/Logger.h"
#include "KessTools/UUIDGen.h"
#include "KessTypes/Convert.h"
#include "KessVaro/CommandRequest.h"
#include "KessVaro/Results.h"
#include "KessVaro/SystemChangeRequest.h"
#include "KessVaro/WellKnownIDs.h"
#include "ddi/CmdProcessing.h"
#include "ddi/MUEntry.h"
#include "ddi/TCPConnectorService.h"
#include "ddi/WellKnownAttribs.h"
#include "ddi/messages/BackupPayloads.h"
#include "files/BinFileMng.h"
#include "files/DataPaths.h"
#include "node/SystemChange.h"
#include "objstore/DataTypes.h"
#include "objstore/ObjHandle.h"
#include "objstore/ObjManager.h"
#include "service/ConnectorSender.h"
#include "service/ServiceAdministration.h"
#include "service/ServiceFramework.h"
#include "service/ServiceInternals.h"

namespace KessVaro {

using KessTools::ELogLevel_DEBUG;
using KessTools::ELogLevel_ERROR;
using KessTools::ELogLevel_INFO;
using KessTools::File;
using KessTypes::Binary16;
using KessTypes::Convert;

namespace {

// Services whose session rights are below this value are refused by restore with NO_READ_ACCESS;
// backup, changeSystemID and commandRequest do not check rights.
constexpr std::uint8_t kAdministratorRights = 8;
// The service object's path attributes that setSystemIDOfServiceObj rewrites, in this order, when
// its data moves to another system.
constexpr std::uint8_t kSystemPathAttribs[] = {ServiceAttrib::HISTORY_PATH, ServiceAttrib::HIST_BACKUP_PATH,
                                               ServiceAttrib::LOG_FILE_PATH};

// The IDs of a receiver list; only an ID array lists receivers.
std::uint16_t listedIds(const KessTypes::KVAArray& ids) {
    // An array of any other data type counts as zero receivers, so changeSystemID treats it like
    // an empty list.
    return ids.getDataType() == KessTypes::EDataType_ID ? ids.getCount() : 0;
}

// The first snapshot file of a backup set, in name order; empty when there is none.
std::string firstSnapshotOf(const std::string& setDir) {
    // The error_code overloads keep the filesystem calls from throwing; a missing or unreadable
    // folder gives an empty result.
    std::error_code ec;
    if (!std::filesystem::is_directory(setDir, ec)) return std::string();
    // Every snapshot file is collected first so the smallest name can be chosen, because the
    // directory walk has no fixed order.
    std::vector<std::string> found;
    for (auto it = std::filesystem::recursive_directory_iterator(setDir, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        if (it->is_regular_file(ec) && it->path().extension() == ".osd") found.push_back(it->path().string());
    if (found.empty()) return std::string();
    // The paths are compared as whole strings, not numerically: "set/a/10.osd" comes before
    // "set/a/2.osd".
    return *std::min_element(found.begin(), found.end());
}

}  // namespace

// ---- the interface's operations, carried out by the administration

std::int32_t ServiceFramework::backup(unsigned int& requestId, const std::string& path, const Binary16& node,
                                      const Binary16& application) {
    // The public entry points only forward to the administration, which holds the mode, session
    // and connection checks.
    return administration().backup(requestId, path, node, application);
}

std::int32_t ServiceFramework::restore(unsigned int& requestId, const std::string& path, bool overwrite,
                                       const Binary16& node, const Binary16& application) {
    return administration().restore(requestId, path, overwrite, node, application);
}

std::int32_t ServiceFramework::changeSystemID(const SystemChangeRequest& request, unsigned int& requestId) {
    return administration().changeSystemID(request, requestId);
}

std::int32_t ServiceFramework::commandRequest(const CommandRequest& request, unsigned int& requestId) {
    return administration().commandRequest(request, requestId);
}

std::int32_t ServiceFramework::cpSystem(const std::string& dataPath, const Binary16& source, const Binary16& dest,
                                        const Binary16& serviceId, const std::wstring& name,
                                        const Binary16& serviceObjId, bool isHMI) {
    // cpSystem and mvSystem share one implementation; the first flag picks copying the folder
    // (true) or renaming it (false).
    return administration().copySystem(true, dataPath, source, dest, serviceId, name, serviceObjId, isHMI);
}

std::int32_t ServiceFramework::mvSystem(const std::string& dataPath, const Binary16& source, const Binary16& dest,
                                        const Binary16& serviceId, const std::wstring& name,
                                        const Binary16& serviceObjId, bool isHMI) {
    return administration().copySystem(false, dataPath, source, dest, serviceId, name, serviceObjId, isHMI);
}

// ---- the requests

std::int32_t ServiceAdministration::checkAdminMode(const char* offlineText, int level) {
    // Offline mode logs the given text and records OFFLINE_MODE in the thread's action, returning
    // what setActionError returns; callers pass that on only when it is negative and otherwise
    // return 0.
    if (m_link.mode.load() == EServiceMode_OFFLINE) {
        KVA_LOG(level, KVA_LOC(kLoc), offlineText);
        return m_parts.actions().setActionError(Result::OFFLINE_MODE, 0, 0, 0);
    }
    // Online mode gives 0, so the caller goes on. Any other mode gives 1, which the callers turn
    // into a return of 0 without sending anything.
    return m_link.mode.load() == EServiceMode_ONLINE ? 0 : 1;
}

std::int32_t ServiceAdministration::refuseWithoutMode(const char* operation) {
    KVA_LOG(ELogLevel_INFO, KVA_LOC(kLoc),
            operation << " failed, neither online mode nor offline mode is active. " << " Error code: " << Result::NO_MODE);
    // The refusal is recorded in the thread's action as NO_MODE, so a later wait on the action
    // reports it.
    return m_parts.actions().setActionError(Result::NO_MODE, 0, 0, 0);
}

std::int32_t ServiceAdministration::refuseUnconnected(const char* operation) {
    KVA_LOG(ELogLevel_ERROR, KVA_LOC(kLoc),
            operation << " failed, Service Framework is not connected to a local MainUnit. Error code: "
                      << Result::NOT_CONNECTED);
    // Same as refuseWithoutMode, but for operations that need a connection to the local MainUnit;
    // NOT_CONNECTED is recorded.
    return m_parts.actions().setActionError(Result::NOT_CONNECTED, 0, 0, 0);
}

// Under the store lock: numbers the prepared request, routes it from this service to the final
// receiver through the local MainUnit, lets `write` fill it and sends it.
std::int32_t ServiceAdministration::sendAdminRequest(unsigned int& requestId, bool withWait, std::uint8_t finalType,
                                                     const Binary16& finalId,
                                                     const std::function<bool(RequestMsg&)>& write) {
    // The store lock is held up to the send because every caller fills the one prepared request
    // message held by the store.
    KessTools::CriticalSection::Lock lock(m_store.objects->getLock());
    std::uint32_t id = 0;
    m_link.connector()->getNextReqID(id);
    requestId = id;
    RequestMsg& msg = m_store.request();
    // The wait ID is attached before sending so that an answer arriving at any time finds the
    // request pending in the action; without wanting a wait, or without an action, the message
    // carries 0.
    const std::uint32_t waitId = withWait ? m_parts.actions().attachWaitId(id) : 0;
    msg.setReqID(id);
    msg.setWaitID(waitId);
    const Binary16& own = m_link.ownEntry()->m_ServiceID;
    const Binary16 localMU = m_link.localMainUnit()->m_MainUnitID;
    msg.setSender(EDDIEndpointType_Service, own);
    msg.setReceiver(EDDIEndpointType_MainUnit, localMU);
    msg.setRequester(EDDIEndpointType_Service, own);
    msg.setResponder(finalType, finalId);
    // The payload is emptied so that `write` starts from a clean message and leaves no bytes from
    // an earlier request.
    msg.resizePayload(0, false);
    // A failed write is not sent and is reported as FILES_REQUEST_WRITE; otherwise rc is the
    // connector's send result.
    const std::int32_t rc = write(msg) ? m_link.connector()->send(&msg) : Result::FILES_REQUEST_WRITE;
    // The prepared request goes to the local MainUnit again for the next caller.
    msg.setResponder(EDDIEndpointType_MainUnit, localMU);
    // Nothing will answer a request that never left.
    if (rc != 0 && waitId) m_parts.actions().releaseWaitId(waitId, id, nullptr);
    return rc;
}

std::int32_t ServiceAdministration::backup(unsigned int& requestId, const std::string& path, const Binary16& node,
                                           const Binary16& application) {
    // A service in a state up to and including INITIALISED has no mode yet and is refused with
    // NO_MODE.
    if (m_link.serviceState() <= EServiceState_INITIALISED) return refuseWithoutMode("backup");
    // Zeroed before the mode check, so a request refused for its mode reports ID 0.
    requestId = 0;
    if (const std::int32_t rc = checkAdminMode("backup failed, it's not supported in offline-mode", ELogLevel_INFO);
        rc != 0)
        return rc < 0 ? rc : 0;
    const Binary16 localMU = m_link.localMainUnit()->m_MainUnitID;
    BackupRequest request;
    request.m_Dataset = 3;
    request.m_DestNode = localMU;
    // The request normally goes to the local MainUnit; only a node without an application
    // redirects it to that node.
    Binary16 receiver = localMU;
    // No node means type 0, and any application is then ignored. Node plus application means type
    // 2 with the application as the requesting app, still sent to the local MainUnit. A node alone
    // means type 1, sent to that node.
    if (node.isEmpty()) {
        request.m_Type = 0;
    } else if (!application.isEmpty()) {
        request.m_Type = 2;
        request.m_ReqApp = application;
    } else {
        request.m_Type = 1;
        request.m_ReqApp = node;
        receiver = node;
    }
    // The folder is created here if missing so that a full path can be resolved and sent; problems
    // inside it are left for the nodes to report.
    if (!File::exists(path)) File::createDir(path);  // a missing folder is reported by the nodes
    request.m_Path = File::getFullPathName(path);
    const std::int32_t rc = sendAdminRequest(requestId, true, EDDIEndpointType_MainUnit, receiver,
                                             [&](RequestMsg& msg) { return request.write(msg); });
    // The request is printed and logged after sending, so the log line carries the assigned
    // request ID and the send result, even on failure.
    std::ostringstream printedRequest;
    printBackupRequest(printedRequest, request);
    KVA_LOG(ELogLevel_DEBUG, KVA_LOC(kLoc),
            "build backup request " << requestId << "; Error code: " << rc << ", " << printedRequest.str());
    // A send failure is recorded in the action and not only returned, so a thread waiting on the
    // action sees it too.
    if (rc != 0) return m_parts.actions().setActionError(rc, 0, 0, 0);
    return 0;
}

std::int32_t ServiceAdministration::restore(unsigned int& requestId, const std::string& path, bool overwrite,
                                            const Binary16& node, const Binary16& application) {
    if (m_link.serviceState() <= EServiceState_INITIALISED) return refuseWithoutMode("restore");
    requestId = 0;
    const Session* session = m_link.ownSession();
    // A missing session is refused the same way as one with too few rights.
    if (!session || session->getRights() < kAdministratorRights) {
        KVA_LOG(ELogLevel_INFO, KVA_LOC(kLoc),
                "restore failed, Only administrators are authorised to execute this function. "
                    << " Error code: " << Result::NO_READ_ACCESS);
        return m_parts.actions().setActionError(Result::NO_READ_ACCESS, 0, 0, 0);
    }
    if (const std::int32_t rc = checkAdminMode("restore failed, it's not supported in offline-mode", ELogLevel_INFO);
        rc != 0)
        return rc < 0 ? rc : 0;
    // The request names the backup set; what is checked is the set's first snapshot.
    const std::string snapshot = firstSnapshotOf(path);
    // Without any snapshot in the set, FILE_OPEN_FAILED is recorded. Otherwise the lifecycle
    // checks that the snapshot's file version can be used by this framework.
    const std::int32_t checked = snapshot.empty() ? m_parts.actions().setActionError(Result::FILE_OPEN_FAILED, 0, 0, 0)
                                                  : m_parts.lifecycle().checkFileConversion(snapshot);
    if (checked != 0) {
        KVA_LOG(ELogLevel_INFO, KVA_LOC(kLoc),
                "restore failed, the file version is not equal to the file version of this KessVaro. Error code: "
                    << checked);
        return checked;
    }
    const Binary16 localMU = m_link.localMainUnit()->m_MainUnitID;
    RestoreRequest request;
    request.m_Overwrite = overwrite;
    request.m_Source = localMU;
    request.m_Path = path;
    const bool toService = !application.isEmpty();
    // With an application the restore goes to that service. Otherwise it goes to the named node,
    // or to the local MainUnit when no node is named.
    const Binary16 receiver = toService ? application : node.isEmpty() ? localMU : node;
    const std::int32_t rc =
        sendAdminRequest(requestId, true, toService ? EDDIEndpointType_Service : EDDIEndpointType_MainUnit, receiver,
                         [&](RequestMsg& msg) { return request.write(msg); });
    if (rc != 0) return m_parts.actions().setActionError(rc, 0, 0, 0);
    return 0;
}

std::int32_t ServiceAdministration::changeSystemID(const SystemChangeRequest& request, unsigned int& requestId) {
    // Unlike backup and restore, this needs an established connection; lower states are refused
    // with NOT_CONNECTED.
    if (m_link.serviceState() < EServiceState_CONNECTED) return refuseUnconnected("changeSystemID");
    if (const std::int32_t rc =
            checkAdminMode("change SystemID failed, not supported in offline-mode", ELogLevel_ERROR);
        rc != 0)
        return rc < 0 ? rc : 0;
    const std::uint16_t receivers = listedIds(request.m_ReceiverIDs);
    // A change of folders names exactly one node; a switch may name any number.
    if (request.m_Cmd != 3 && receivers == 0) return Result::CHANGE_NO_RECEIVER;
    if (request.m_Cmd != 3 && receivers > 1) return Result::CHANGE_MANY_RECEIVERS;
    Binary16 first;
    if (receivers > 0) request.m_ReceiverIDs.getID(0, first);
    // The message is built here rather than through sendAdminRequest, because it carries no wait
    // ID and is sent through the local MainUnit's socket together with the request's SystemID.
    KessTools::CriticalSection::Lock lock(m_store.objects->getLock());
    std::uint32_t id = 0;
    m_link.connector()->getNextReqID(id);
    requestId = id;
    RequestMsg& msg = m_store.request();
    msg.setReqID(id);
    msg.setWaitID(0);
    const Binary16& own = m_link.ownEntry()->m_ServiceID;
    msg.setSender(EDDIEndpointType_Service, own);
    msg.setReceiver(EDDIEndpointType_MainUnit, m_link.localMainUnit()->m_MainUnitID);
    msg.setRequester(EDDIEndpointType_Service, own);
    msg.setResponder(EDDIEndpointType_MainUnit, first);
    msg.resizePayload(0, false);
    // A write failure is returned directly and, unlike a send failure, is not recorded in the
    // action.
    if (!request.write(msg)) return Result::CHANGE_WRITE;
    const std::int32_t rc = m_link.connector()->send(&msg, m_link.localMainUnit()->m_Socket, request.m_SystemID);
    if (rc != 0) return m_parts.actions().setActionError(rc, 0, 0, 0);
    return 0;
}

std::int32_t ServiceAdministration::commandRequest(const CommandRequest& request, unsigned int& requestId) {
    // Zeroed first so that every refused path reports request ID 0.
    requestId = 0;
    if (m_link.serviceState() < EServiceState_CONNECTED) return refuseUnconnected("commandRequest");
    if (const std::int32_t rc =
            checkAdminMode("sending command request failed, not supported in offline-mode", ELogLevel_ERROR);
        rc != 0)
        return rc < 0 ? rc : 0;
    // The command goes out as a network question with a wait. The sender wrapping the connector,
    // the local MainUnit and this service's entry is built inside the callback, which runs when
    // the question is written.
    return m_parts.questions().sendNetworkQuestion(requestId, true, [&](RequestMsg& msg) {
        ConnectorSender sender(m_link.connector(), m_link.localMainUnit(), m_link.ownEntry());
        return CmdProcessing::sendCommandRequest(request, msg, sender);
    });
}

// ---- copying or moving the service's data to another system

std::int32_t ServiceAdministration::copySystem(bool copy, const std::string& dataPath, const Binary16& source,
                                               const Binary16& dest, const Binary16& serviceId,
                                               const std::wstring& name, const Binary16& serviceObjId, bool isHMI) {
    // These are references to the framework's store slots, so the assignments below replace its
    // object store and file manager themselves.
    ObjManager*& store = m_store.objects;
    BinFileMng*& files = m_store.files;
    const char* op = copy ? "cpSystem" : "mvSystem";
    // Both replace the store and the file manager: on a running framework they would pull its live
    // store away.
    if (m_link.serviceState() >= EServiceState_INITIALISED) {
        KVA_LOG(ELogLevel_ERROR, KVA_LOC(kLoc),
                op << " failed, Service Framework is initialised. Error code: " << Result::ALREADY_INITIALISED);
        return Result::ALREADY_INITIALISED;
    }
    // What a failed call left behind goes before the next one builds its own.
    releaseCopyTemporaries();
    // A fresh store is given the type definitions before the metadata is loaded; a negative load
    // result ends the call with the new store left in its slot.
    store = new ObjManager();
    store->setObjTypeDefinition(&m_store.typeDefinition);
    if (const std::int32_t rc = m_parts.lifecycle().loadMetadata(); rc < 0) return rc;

    // HMI data is found by its name, a background service's data by its service ID. Source and
    // destination are system folders under the same base.
    const std::string base = isHMI ? getHMIDirPath(dataPath, name) : getBGServiceDirPath(dataPath, serviceId);
    const std::string from = getServiceSystemDirPath(base, source);
    const std::string to = getServiceSystemDirPath(base, dest);
    // An existing destination is refused before the source is touched, so neither a copy nor a
    // rename overwrites it.
    if (File::exists(to)) {
        KVA_LOG(ELogLevel_ERROR, KVA_LOC(kLoc),
                "cpSystem failed, destination System with SystemID " << Convert::toAString(dest)
                                                                      << " already exists, DataPath=" << dataPath
                                                                      << ". Error code=" << Result::DEST_SYSTEM_EXISTS);
        return Result::DEST_SYSTEM_EXISTS;
    }
    // A copy is named only once whole.
    const bool done = copy ? copySystemFolder(from, to) : File::rename(from, to);
    if (!done) {
        KVA_LOG(ELogLevel_ERROR, KVA_LOC(kLoc),
                op << " failed, System with SystemID " << Convert::toAString(source) << " could not be copied to "
                   << to << ". Error code=" << Result::COPY_RENAME_FAILED);
        return Result::COPY_RENAME_FAILED;
    }
    // The data folder is set before the destination system is selected; the last argument is 2 for
    // HMI data and 1 otherwise.
    setServiceDataDir(dataPath);
    std::int32_t rc = files->selectSystemDir(dest, false, serviceId, name, isHMI ? 2 : 1);
    if (rc < 0) {
        KVA_LOG(ELogLevel_ERROR, KVA_LOC(kLoc),
                "cpSystem failed, destination System copied with SystemID "
                    << Convert::toAString(dest) << " not available, DataPath=" << dataPath << ". Error code=" << rc);
        return rc;
    }
    const std::string systemDir = files->getSystemDir();
    // The origin ID map and the service's private snapshot are read from the newly selected
    // destination system folder.
    store->loadOriginIdMap(systemDir);
    SnapHeader header;
    rc = files->openServiceSnapshot(serviceId, systemDir, header, false, false);
    if (rc < 0) {
        KVA_LOG(ELogLevel_ERROR, KVA_LOC(kLoc),
                "cpSystem failed, reading private snapshot file of System with SystemID="
                    << Convert::toAString(dest) << " failed. Error code=" << rc);
        return rc;
    }
    ObjHandle* service = nullptr;
    {
        KessTools::CriticalSection::Lock lock(store->getLock());
        // When the service object with serviceObjId is not in the snapshot, a new one is made with
        // a fresh UUID and registered under serviceId. If that fails, any handle made so far is
        // freed before returning.
        if (store->getObj(service, TypeID::SERVICE, serviceObjId) < 0) {
            Binary16 objId;
            KessTools::UUIDGen::get(objId);
            rc = store->newObj(service, TypeID::SERVICE, objId, KessTools::KMTime::getCurrentTime(), SERVICEAPI_ID);
            if (rc >= 0) rc = store->registerObj(service, serviceId, false);
            if (rc < 0) {
                if (service) freeObjHandleUnsave(store, service);
                return rc;
            }
        }
        // The object's system ID and paths are rewritten, then written to the destination's files.
        // The handle is freed whether or not either step failed, while the store lock is still
        // held.
        rc = setSystemIDOfServiceObj(service, source, dest);
        if (rc >= 0) rc = files->writeObject(service);
        freeObjHandleUnsave(store, service);
    }
    if (rc < 0) return rc;
    // Only success releases the temporary store and file manager here. A failed call leaves them
    // for the next call's release at its start.
    releaseCopyTemporaries();
    return rc;
}

void ServiceAdministration::releaseCopyTemporaries() {
    BinFileMng*& files = m_store.files;
    ObjManager*& store = m_store.objects;
    // The file manager is shut down before it is deleted. Both slots are set to null, so a second
    // call finds nothing to release.
    if (files) files->deinit();
    delete files;
    files = nullptr;
    delete store;
    store = nullptr;
}

std::int32_t ServiceAdministration::setSystemIDOfServiceObj(ObjHandle* service, const Binary16& source,
                                                            const Binary16& dest) {
    // The copy holds the store lock through the framework's store slot, the same store.
    m_store.objects->getLock().assertHeld();
    const std::uint64_t now = KessTools::KMTime::getCurrentTime();
    const Binary16 none;
    // CONFIGURED_SYSTEM_ID is set to one ID, the destination, stamped with the current time.
    std::int32_t rc = m_store.objects->setAttribUnsave<DT::ID>(service, false, now, none,
                                                               ServiceAttrib::CONFIGURED_SYSTEM_ID, &dest, 1, false);
    if (rc < 0) return rc;
    const std::string from = "System_" + Convert::toAString(source);
    const std::string to = "System_" + Convert::toAString(dest);
    for (const std::uint8_t attrib : kSystemPathAttribs) {
        std::string value;
        rc = m_store.objects->getAttribUnsave(service, attrib, value, 0);
        if (rc < 0) return rc;
        const std::size_t at = value.find(from);
        // For example, ".../System_<source>/History" becomes ".../System_<dest>/History"; only the
        // first occurrence of the folder name is replaced.
        value = at == std::string::npos ? std::string() : value.replace(at, from.size(), to);
        // Each path is written back with the same timestamp as the system ID; the first failing
        // read or write ends the loop and returns its code.
        rc = m_store.objects->setAttribUnsave(service, false, now, none, attrib, value, false);
        if (rc < 0) return rc;
    }
    return rc;
}

}  // namespace KessVaro
