#pragma once
// The runtime of a service application: ServiceAPI and its history view HistServiceAPI, made by
// ServiceAPIFactory.

#include <cstdint>
#include <string>
#include <vector>

#include "KessTypes/Binary16.h"
#include "KessTypes/KMVersion.h"
#include "KessTypes/KVAArray.h"
#include "KessTypes/KVAError.h"
#include "KessTypes/ResString.h"
#include "KessVaro/ConfigData.h"
#include "KessVaro/Results.h"
#include "KessVaro/ServiceTypes.h"

namespace KessTools {
class SyncEvent;
}

namespace KessVaro {

class ObjProps;
class GroupProps;
class AttribProps;
class ObjTag;
class Session;
class SystemChangeRequest;
class SystemsInfoRequest;
class NodesRequest;
class NodeInfoRequest;
class LogEntryPush;
class ParamRequest;
class AutoUpdateObjList;
class HistObjList;
struct GroupValues;

// Applications call these operations by their position in the interface, so the order of the virtual
// functions below is part of the binary contract: never reorder, insert or remove one; a new one goes
// after the last. The groups by topic keep that order, which is why a few operations sit in the last.
//
// What holds for every operation unless its comment says otherwise:
// - Result: 0 is success, a negative code a failure, a positive one success with a note
//   (Result::UNCHANGED: equal to the stored value, nothing written). Codes are named as the result
//   table names them (KessVaro/Results.h; resultName and resultText give a code's name and text). A
//   failure is also kept as the failure of the calling thread's action (beginAction / waitAction).
//   Operations on the store answer Result::NOT_INITIALISED before initialise.
// - Threads: operations may be called from any thread. Callbacks run one at a time, in the order their
//   events arose, on the delivering thread: the framework's own (EEventType_ASYNC, the default) or, with
//   EEventType_WINMSG, the thread that initialised the framework, inside its waitForHandles /
//   waitForSyncEvents.
// - Requests to the MainUnit return once sent: requestId names the request (0 when it was refused) and
//   its answer comes as a callback on the delivering thread, or to waitAction inside an action.
// - Ownership: what the caller passes in stays the caller's (the framework copies what it keeps); a
//   handle, list or session the framework fills in is the caller's until given back with
//   releaseObjHandle, releaseObjList, releaseHistObjList or closeSession. Handles passed to a callback
//   are the framework's, valid during the call (copyObjHandle keeps one).
class ServiceAPI {
public:
    // No operation answers it any more: every operation is built. Kept for the applications that
    // test for it until the next major version.
    [[deprecated("no operation answers it")]] static constexpr std::int32_t mc_nErrNotBuilt =
        Result::NOT_BUILT;

    // ---- Lifecycle: configuration, initialisation, end (synchronous, no callback)

    // The library's version.
    virtual KessTypes::KMVersion getVersion() = 0;
    // Takes a copy of the configuration the initialise forms read: 0; Result::CONFIG_AFTER_INIT after
    // initialise.
    virtual std::int32_t setConfig(const ConfigData& config) = 0;
    // Loads the store of the service whose configuration folder is configDir and starts event delivery.
    // ownObjs: a new list of the service's own objects, the caller's (releaseObjList); null on failure.
    // 0; Result::ALREADY_INITIALISED, Result::INVALID_DIM, Result::RESOURCES_MISSING,
    // Result::DATA_MISSING, Result::SERVICE_DIR, Result::LOG_DIR_CREATE, Result::LOG_DIR_MISSING,
    // Result::HISTORY_DIR, Result::EMPTY_CONFIG_DIR, Result::EMPTY_HMI_NAME, Result::SYSTEMID_REFUSED,
    // Result::EMPTY_SERVICEID, Result::EVT_TYPE, Result::CONF_VALUE_REFUSED (a value of "sv.ini" cannot
    // be read or is out of range; a line on stderr names it), or the store's load failure. The other
    // forms of initialise answer the same codes and fill ownObjs the same way.
    virtual std::int32_t initialise(ObjList*& ownObjs, const std::wstring& configDir, int category) = 0;
    // initialise with the folder and name of setConfig and the given category (1: a background service).
    virtual std::int32_t initialise(ObjList*& ownObjs, int category) = 0;
    // initialise the service called name below the data folder dataPath.
    virtual std::int32_t initialise(ObjList*& ownObjs, const std::string& dataPath, const std::wstring& name) = 0;
    // initialise the service called name of the system systemId.
    virtual std::int32_t initialise(ObjList*& ownObjs, const KessTypes::Binary16& systemId,
                                    const std::wstring& name) = 0;
    // initialise the service called name below dataPath under the given ServiceID.
    virtual std::int32_t initialise(ObjList*& ownObjs, const std::string& dataPath, const std::wstring& name,
                                    const KessTypes::Binary16& serviceId) = 0;
    // initialise the service called name of the system systemId under the given ServiceID.
    virtual std::int32_t initialise(ObjList*& ownObjs, const KessTypes::Binary16& systemId, const std::wstring& name,
                                    const KessTypes::Binary16& serviceId) = 0;
    // initialise with everything taken from setConfig.
    virtual std::int32_t initialise() = 0;
    // Logs off as logOff does and waits for the MainUnit's answer (at most the request time-out), stops
    // event delivery (events still queued are dropped and their actions end with Result::ACTION_CANCELLED)
    // and frees the store: 0, or Result::NOT_INITIALISED.
    virtual std::int32_t deinitialise() = 0;

    // ---- Offline configuration and snapshot files: work without a MainUnit; each is refused while
    // online with Result::ONLINE_MODE_ACTIVE, and runs synchronously without a callback.

    // Opens the configuration of the service serviceId of the system systemId below baseDir (create: make
    // it when missing): 0; Result::CONFIG_OPEN when one is open, Result::CONFIG_KIND, or the load failure.
    virtual std::int32_t openConfig(const std::string& baseDir, const KessTypes::Binary16& systemId,
                                    const KessTypes::Binary16& serviceId, bool create) = 0;
    // openConfig of the HMI called hmiName; the same codes.
    virtual std::int32_t openConfig(const std::string& baseDir, const KessTypes::Binary16& systemId,
                                    const std::string& hmiName, bool create) = 0;
    // openConfig of the snapshot files of the given kind in dir; the same codes.
    virtual std::int32_t openConfig(const std::string& dir, bool create, const ESnapshotType& kind) = 0;
    // Saves the open configuration into dir for the owner ownerId: 0; Result::CONFIG_NOT_OPEN,
    // Result::SAVE_ANY_SNAPSHOT, Result::TARGET_DIR, Result::DIR_CREATE_FAILED, Result::FILE_REMOVE_FAILED,
    // Result::COPY_RENAME_FAILED.
    virtual std::int32_t saveConfig(const std::string& dir, const KessTypes::Binary16& ownerId,
                                    const ESnapshotType& kind, bool cleanUp) = 0;
    // Closes the open configuration: 0; Result::CONFIG_NOT_OPEN, Result::INVALID_HANDLE.
    virtual std::int32_t closeConfig() = 0;
    // Makes a new snapshot file at path: 0; Result::CONFIG_NOT_OPEN, Result::FILE_EXISTS,
    // Result::ALL_FILES_EXIST, Result::RECORD_WRITE_FAILED, or the file layer's failure.
    virtual std::int32_t newSnapshot(const std::string& path) = 0;
    // Opens the snapshot file at path; the codes of newSnapshot.
    virtual std::int32_t openSnapshot(const std::string& path) = 0;
    // Saves the open snapshot file; the codes of newSnapshot.
    virtual std::int32_t saveSnapshot() = 0;
    // Saves the open snapshot file at path (overwrite: replace one there); the codes of newSnapshot.
    virtual std::int32_t saveSnapshotAs(const std::string& path, bool overwrite) = 0;
    // Closes the open snapshot file; the codes of newSnapshot.
    virtual std::int32_t closeSnapshot() = 0;
    // Opens the file at path; the codes of newSnapshot.
    virtual std::int32_t open(const std::string& path) = 0;
    // Saves the listed objects into a file at path; the list stays the caller's. The codes of newSnapshot.
    virtual std::int32_t saveObjectsAs(const std::string& path, ObjList*& list) = 0;

    // ---- Callbacks, registration: add registers (cb, ctx) for one object, one type or every object (the
    // form without a scope); the callback runs on the delivering thread; ctx is the caller's and is passed
    // back untouched. A scoped form answers 0, or Result::INVALID_HANDLE for an object scope that is no
    // handle.

    // OnObjChange for a change of the object obj.
    virtual std::int32_t addOnObjChange(OnObjChangeCB cb, void* ctx, const ServiceHandle& obj) = 0;
    // OnObjChange for a change of any object of the type typeId.
    virtual std::int32_t addOnObjChange(OnObjChangeCB cb, void* ctx, const unsigned int& typeId) = 0;
    // OnObjChange for a change of any object.
    virtual void addOnObjChange(OnObjChangeCB cb, void* ctx) = 0;
    // OnObjNew for a new object of the type typeId.
    virtual std::int32_t addOnObjNew(OnObjNewCB cb, void* ctx, const unsigned int& typeId) = 0;
    // OnObjNew for any new object.
    virtual void addOnObjNew(OnObjNewCB cb, void* ctx) = 0;
    // OnObjValidChange when the object obj becomes valid or invalid.
    virtual std::int32_t addOnObjValidChange(OnObjValidChangeCB cb, void* ctx, const ServiceHandle& obj) = 0;
    // OnObjValidChange for the objects of the type typeId.
    virtual std::int32_t addOnObjValidChange(OnObjValidChangeCB cb, void* ctx, const unsigned int& typeId) = 0;
    // OnObjValidChange for every object.
    virtual void addOnObjValidChange(OnObjValidChangeCB cb, void* ctx) = 0;
    // OnObjStateChange when the state of the object obj changes.
    virtual std::int32_t addOnObjStateChange(OnObjStateChangeCB cb, void* ctx, const ServiceHandle& obj) = 0;
    // OnObjStateChange for the objects of the type typeId.
    virtual std::int32_t addOnObjStateChange(OnObjStateChangeCB cb, void* ctx, const unsigned int& typeId) = 0;
    // OnObjStateChange for every object.
    virtual void addOnObjStateChange(OnObjStateChangeCB cb, void* ctx) = 0;
    // OnObjChangeRequest: another service asks to change the own object obj; the callback's result
    // decides (0 accepts). Without any such callback every request is refused.
    virtual std::int32_t addOnObjChangeRequest(OnObjChangeRequestCB cb, void* ctx, const ServiceHandle& obj) = 0;
    // OnObjChangeRequest for the own objects of the type typeId.
    virtual std::int32_t addOnObjChangeRequest(OnObjChangeRequestCB cb, void* ctx, const unsigned int& typeId) = 0;
    // OnObjChangeRequest for every own object.
    virtual void addOnObjChangeRequest(OnObjChangeRequestCB cb, void* ctx) = 0;
    // OnObjCreateRequest: another service asks this one to create an object of the type typeId.
    virtual std::int32_t addOnObjCreateRequest(OnObjCreateRequestCB cb, void* ctx, const unsigned int& typeId) = 0;
    // OnObjCreateRequest for any type.
    virtual void addOnObjCreateRequest(OnObjCreateRequestCB cb, void* ctx) = 0;
    // OnResponse: the answer to one of this service's requests, with its code.
    virtual void addOnResponse(OnResponseCB cb, void* ctx) = 0;
    // OnTransaction: the answer to a transactionCommit.
    virtual void addOnTransaction(OnTransactionCB cb, void* ctx) = 0;
    // OnAuthenticated: the MainUnit answered the log-on.
    virtual void addOnAuthenticated(OnAuthenticatedCB cb, void* ctx) = 0;
    // OnDisconnected: the connection to the MainUnit ended.
    virtual void addOnDisconnected(OnNotifyCB cb, void* ctx) = 0;
    // OnMainUnitDetected: the local MainUnit answered and its system objects are synchronised.
    virtual void addOnMainUnitDetected(OnNotifyCB cb, void* ctx) = 0;
    // OnConnected: logged on and synchronised.
    virtual void addOnConnected(OnNotifyCB cb, void* ctx) = 0;
    // OnServiceDetected: another service appeared (its service object's handle).
    virtual void addOnServiceDetected(OnHandleCB cb, void* ctx) = 0;
    // OnRemoteMainUnitDetected: another MainUnit of the system appeared.
    virtual void addOnRemoteMainUnitDetected(OnHandleCB cb, void* ctx) = 0;
    // OnRemoteMainUnitLost: another MainUnit of the system is gone.
    virtual void addOnRemoteMainUnitLost(OnHandleCB cb, void* ctx) = 0;
    // OnServiceLost: another service is gone.
    virtual void addOnServiceLost(OnHandleCB cb, void* ctx) = 0;
    // OnError: a failure that belongs to no action.
    virtual void addOnError(OnErrorCB cb, void* ctx) = 0;
    // OnRequestCompleted: a request of this service was answered.
    virtual void addOnRequestCompleted(OnRequestCompletedCB cb, void* ctx) = 0;
    // OnSystemChange: the answer to changeSystemID.
    virtual void addOnSystemChange(OnSystemChangeCB cb, void* ctx) = 0;
    // OnFileReceived: a file pushed to this service arrived.
    virtual void addOnFileReceived(OnFileReceivedCB cb, void* ctx) = 0;
    // OnTransferFilesFinished: the end of a transferFiles.
    virtual void addOnTransferFilesFinished(OnTransferFilesFinishedCB cb, void* ctx) = 0;
    // OnSystemInfoResponse: the answer to getSystemsInfo.
    virtual void addOnSystemInfoResponse(OnSystemInfoResponseCB cb, void* ctx) = 0;
    // OnNodesResponse: the answer to getNodes.
    virtual void addOnNodesResponse(OnNodesResponseCB cb, void* ctx) = 0;
    // OnNodeInfoResponse: the answer to getNodeInfo.
    virtual void addOnNodeInfoResponse(OnNodeInfoResponseCB cb, void* ctx) = 0;
    // OnBackupResponse: the answer to backup or restore.
    virtual void addOnBackupResponse(OnBackupResponseCB cb, void* ctx) = 0;
    // OnCommandRequest: a command sent to this service; the callback's result is its answer.
    virtual void addOnCommandRequest(OnCommandRequestCB cb, void* ctx) = 0;
    // OnCommandResponse: the answer to commandRequest.
    virtual void addOnCommandResponse(OnCommandResponseCB cb, void* ctx) = 0;
    // OnParamResponse: the answer to paramRequest.
    virtual void addOnParamResponse(OnParamResponseCB cb, void* ctx) = 0;
    // OnShortMessage: a short message for this service.
    virtual void addOnShortMessage(OnShortMessageCB cb, void* ctx) = 0;
    // OnQueryObjects: the start and the end of the publications that answer a filter query.
    virtual void addOnQueryObjects(OnQueryObjectsCB cb, void* ctx) = 0;
    // OnUserSwitched: the answer to switchUser (the new user's handle).
    virtual void addOnUserSwitched(OnHandleCB cb, void* ctx) = 0;

    // ---- Callbacks, removal: del removes the pair (cb, ctx) from the scope it was added to; a scoped
    // form answers 0, or Result::INVALID_HANDLE.

    // Removes an OnObjChange of the object obj.
    virtual std::int32_t delOnObjChange(OnObjChangeCB cb, void* ctx, const ServiceHandle& obj) = 0;
    // Removes an OnObjChange of the type typeId.
    virtual std::int32_t delOnObjChange(OnObjChangeCB cb, void* ctx, const unsigned int& typeId) = 0;
    // Removes an OnObjChange of every object.
    virtual void delOnObjChange(OnObjChangeCB cb, void* ctx) = 0;
    // Removes an OnObjNew of the type typeId.
    virtual std::int32_t delOnObjNew(OnObjNewCB cb, void* ctx, const unsigned int& typeId) = 0;
    // Removes an OnObjNew of every type.
    virtual void delOnObjNew(OnObjNewCB cb, void* ctx) = 0;
    // Removes an OnObjValidChange of the object obj.
    virtual std::int32_t delOnObjValidChange(OnObjValidChangeCB cb, void* ctx, const ServiceHandle& obj) = 0;
    // Removes an OnObjValidChange of the type typeId.
    virtual std::int32_t delOnObjValidChange(OnObjValidChangeCB cb, void* ctx, const unsigned int& typeId) = 0;
    // Removes an OnObjValidChange of every object.
    virtual void delOnObjValidChange(OnObjValidChangeCB cb, void* ctx) = 0;
    // Removes an OnObjStateChange of the object obj.
    virtual std::int32_t delOnObjStateChange(OnObjStateChangeCB cb, void* ctx, const ServiceHandle& obj) = 0;
    // Removes an OnObjStateChange of the type typeId.
    virtual std::int32_t delOnObjStateChange(OnObjStateChangeCB cb, void* ctx, const unsigned int& typeId) = 0;
    // Removes an OnObjStateChange of every object.
    virtual void delOnObjStateChange(OnObjStateChangeCB cb, void* ctx) = 0;
    // Removes an OnObjChangeRequest of the object obj.
    virtual std::int32_t delOnObjChangeRequest(OnObjChangeRequestCB cb, void* ctx, const ServiceHandle& obj) = 0;
    // Removes an OnObjChangeRequest of the type typeId.
    virtual std::int32_t delOnObjChangeRequest(OnObjChangeRequestCB cb, void* ctx, const unsigned int& typeId) = 0;
    // Removes an OnObjChangeRequest of every own object.
    virtual void delOnObjChangeRequest(OnObjChangeRequestCB cb, void* ctx) = 0;
    // Removes an OnObjCreateRequest of the type typeId.
    virtual std::int32_t delOnObjCreateRequest(OnObjCreateRequestCB cb, void* ctx, const unsigned int& typeId) = 0;
    // Removes an OnObjCreateRequest of every type.
    virtual void delOnObjCreateRequest(OnObjCreateRequestCB cb, void* ctx) = 0;
    // Removes an OnResponse.
    virtual void delOnResponse(OnResponseCB cb, void* ctx) = 0;
    // Removes an OnTransaction.
    virtual void delOnTransaction(OnTransactionCB cb, void* ctx) = 0;
    // Removes an OnAuthenticated.
    virtual void delOnAuthenticated(OnAuthenticatedCB cb, void* ctx) = 0;
    // Removes an OnDisconnected.
    virtual void delOnDisconnected(OnNotifyCB cb, void* ctx) = 0;
    // Removes an OnMainUnitDetected.
    virtual void delOnMainUnitDetected(OnNotifyCB cb, void* ctx) = 0;
    // Removes an OnConnected.
    virtual void delOnConnected(OnNotifyCB cb, void* ctx) = 0;
    // Removes an OnServiceDetected.
    virtual void delOnServiceDetected(OnHandleCB cb, void* ctx) = 0;
    // Removes an OnServiceLost.
    virtual void delOnServiceLost(OnHandleCB cb, void* ctx) = 0;
    // Removes an OnRemoteMainUnitDetected.
    virtual void delOnRemoteMainUnitDetected(OnHandleCB cb, void* ctx) = 0;
    // Removes an OnRemoteMainUnitLost.
    virtual void delOnRemoteMainUnitLost(OnHandleCB cb, void* ctx) = 0;
    // Removes an OnError.
    virtual void delOnError(OnErrorCB cb, void* ctx) = 0;
    // Removes an OnRequestCompleted.
    virtual void delOnRequestCompleted(OnRequestCompletedCB cb, void* ctx) = 0;
    // Removes an OnSystemChange.
    virtual void delOnSystemChange(OnSystemChangeCB cb, void* ctx) = 0;
    // Removes an OnFileReceived.
    virtual void delOnFileReceived(OnFileReceivedCB cb, void* ctx) = 0;
    // Removes an OnTransferFilesFinished.
    virtual void delOnTransferFilesFinished(OnTransferFilesFinishedCB cb, void* ctx) = 0;
    // Removes an OnSystemInfoResponse.
    virtual void delOnSystemInfoResponse(OnSystemInfoResponseCB cb, void* ctx) = 0;
    // Removes an OnNodesResponse.
    virtual void delOnNodesResponse(OnNodesResponseCB cb, void* ctx) = 0;
    // Removes an OnNodeInfoResponse.
    virtual void delOnNodeInfoResponse(OnNodeInfoResponseCB cb, void* ctx) = 0;
    // Removes an OnBackupResponse.
    virtual void delOnBackupResponse(OnBackupResponseCB cb, void* ctx) = 0;
    // Removes an OnCommandRequest.
    virtual void delOnCommandRequest(OnCommandRequestCB cb, void* ctx) = 0;
    // Removes an OnCommandResponse.
    virtual void delOnCommandResponse(OnCommandResponseCB cb, void* ctx) = 0;
    // Removes an OnParamResponse.
    virtual void delOnParamResponse(OnParamResponseCB cb, void* ctx) = 0;
    // Removes an OnShortMessage.
    virtual void delOnShortMessage(OnShortMessageCB cb, void* ctx) = 0;
    // Removes an OnQueryObjects.
    virtual void delOnQueryObjects(OnQueryObjectsCB cb, void* ctx) = 0;
    // Removes an OnUserSwitched.
    virtual void delOnUserSwitched(OnHandleCB cb, void* ctx) = 0;

    // ---- Log-on, sessions and users

    // Sends the log-on of an HMI with user and password to the MainUnit of the system systemId, with a
    // connection text, and returns. The answer comes as OnAuthenticated, then OnConnected once the
    // service is synchronised, both on the delivering thread. Refusals: Result::NOT_INITIALISED,
    // Result::LOGON_OFFLINE, Result::SYNCHRONISING, Result::LOGON_ACTIVE, Result::ALREADY_LOGGED_ON,
    // Result::WRONG_CATEGORY, Result::EMPTY_LOGON_SYSTEMID, Result::OTHER_SYSTEM,
    // Result::LOGON_MU_UNAVAILABLE.
    virtual std::int32_t logOn(const KessTypes::Binary16& systemId, const std::wstring& user,
                               const std::wstring& password, const std::wstring& connection,
                               unsigned int& requestId) = 0;
    // logOn of an HMI without a connection text; the same answers and refusals.
    virtual std::int32_t logOn(const KessTypes::Binary16& systemId, const std::wstring& user,
                               const std::wstring& password, unsigned int& requestId) = 0;
    // logOn of a background service (no user) with a connection text; the same answers and refusals.
    virtual std::int32_t logOn(const std::wstring& connection, unsigned int& requestId) = 0;
    // logOn of a background service without a connection text; the same answers and refusals.
    virtual std::int32_t logOn(unsigned int& requestId) = 0;
    // Logs off: 0; Result::NOT_INITIALISED, Result::LOGON_NOT_ONLINE, Result::NOT_LOGGED_ON.
    virtual std::int32_t logOff() = 0;
    // Lets a background service act for a user: session (null on the call) receives a Session, which
    // stays the framework's until closeSession. Result::SESSION_HANDLE_RESERVED (session not null),
    // Result::NOT_INITIALISED, Result::SESSION_NOT_ONLINE, Result::NOT_AUTHENTICATED, Result::HMI_SESSION.
    virtual std::int32_t openSession(const std::wstring& user, const std::wstring& password, Session*& session,
                                     std::uint32_t& sessionId) = 0;
    // Ends the session of openSession and nulls session: 0; Result::NO_SESSION for a null session.
    virtual std::int32_t closeSession(Session*& session) = 0;
    // The session's user into the empty handle user (the caller's): 0; Result::TARGET_RESERVED,
    // Result::NO_SESSION.
    virtual std::int32_t getSessionInfo(ServiceHandle& user, Session*& session) = 0;
    // The version of the snapshot files this library writes (synchronous).
    virtual void getSnapshotFileVersion(int& major, int& minor) = 0;
    // The version of the history files this library writes (synchronous).
    virtual void getHistoryFileVersion(int& major, int& minor) = 0;
    // Whether the file at path can be read by this library, synchronous: 0; Result::FILE_OPEN_FAILED,
    // Result::UNKNOWN_FILE_KIND.
    virtual std::int32_t checkFileConversion(const std::string& path) = 0;
    // Writes a readable dump of the snapshot or history file at path, named from outBase (synchronous).
    virtual std::int32_t writeFileDump(const std::string& path, const std::string& outBase) = 0;
    // Asks the MainUnit, which checks the old password, to write the user's new one: Result::NOT_CONNECTED,
    // Result::NO_WRITE_ACCESS, Result::NOT_INITIALISED.
    virtual std::int32_t changePassword(const std::wstring& user, const std::wstring& oldPassword,
                                        const std::wstring& newPassword, Session*& session) = 0;
    // Sends the switch to another user; the answer comes as OnUserSwitched. Result::NOT_CONNECTED,
    // Result::OWN_BACKGROUND_SWITCH.
    virtual std::int32_t switchUser(const std::wstring& user, const std::wstring& password, unsigned int& requestId,
                                    Session*& session) = 0;

    // ---- Objects, finding, handles and lists: synchronous reads of the service's own store (no MainUnit
    // round trip). A handle passed in must be empty where it is filled, else Result::TARGET_RESERVED; one
    // that is no handle: Result::INVALID_HANDLE. transaction 0 reads the store, another one that
    // transaction's view (Result::NO_TRANSACTION); a session reads with its user's rights.

    // The object of the ObjID objId into the empty handle obj (the caller's, releaseObjHandle); the
    // store's Result::NOT_REGISTERED when none is listed.
    virtual std::int32_t getObj(ServiceHandle& obj, const KessTypes::Binary16& objId, std::int64_t& transaction,
                                Session*& session) = 0;
    // getObj of the type typeId; the same codes.
    virtual std::int32_t getObj(ServiceHandle& obj, const unsigned int& typeId, const KessTypes::Binary16& objId,
                                std::int64_t& transaction, Session*& session) = 0;
    // The objects of input that the filter selects, as a new list (the caller's, releaseObjList); input
    // stays the caller's. Result::INVALID_ARGUMENT for an input that is no list, Result::NO_FILTER.
    virtual std::int32_t getObjList(const ServiceHandle& filter, ObjList*& input, ObjList*& list) = 0;
    // The objects of the type definitions that the session may read, as a new list (the caller's).
    virtual std::int32_t getObjList(ObjList*& list, Session*& session) = 0;
    // The objects the filter selects that the session may read, as a new list (the caller's):
    // Result::NO_FILTER, Result::NO_SESSION.
    virtual std::int32_t getObjList(const ServiceHandle& filter, ObjList*& list, std::int64_t& transaction,
                                    Session*& session) = 0;
    // Adds the objects the filter selects to the caller's list: Result::INVALID_ARGUMENT for a list that
    // is no list, Result::NO_FILTER, Result::NO_SESSION.
    virtual std::int32_t mergeObjList(const ServiceHandle& filter, ObjList*& list, std::int64_t& transaction,
                                      Session*& session) = 0;
    // A copy of the configuration into config.
    virtual std::int32_t getConfig(ConfigData& config) = 0;
    // This service's ServiceID (Result::NOT_INITIALISED before initialise).
    virtual std::int32_t getMyServiceID(KessTypes::Binary16& id) = 0;
    // The ObjID of the local MainUnit (Result::NOT_INITIALISED before initialise).
    virtual std::int32_t getMyMainUnitID(KessTypes::Binary16& id) = 0;
    // This service's service object into the empty handle obj (the caller's).
    virtual std::int32_t getMyServiceObj(ServiceHandle& obj) = 0;
    // The local MainUnit's object into the empty handle obj (the caller's).
    virtual std::int32_t getMyMainUnitObj(ServiceHandle& obj) = 0;
    // The application object of the type called appTypeName into the empty handle obj (the caller's):
    // Result::EMPTY_APP_TYPE, Result::MU_NOT_AVAILABLE.
    virtual std::int32_t getApplicationObj(ServiceHandle& obj, const std::wstring& appTypeName) = 0;
    // Whether the filter object selects the object obj: Result::NO_FILTER.
    virtual std::int32_t check(const ServiceHandle& filter, const ServiceHandle& obj, bool& selected) = 0;
    // Whether the filter object selects objects of the type typeId: Result::NO_FILTER.
    virtual std::int32_t check(const ServiceHandle& filter, const unsigned int& typeId, bool& selected) = 0;
    // A new object of the type typeId, not yet registered, into the empty handle obj (the caller's);
    // nothing is sent until registerObj. Result::TARGET_RESERVED, or the store's codes.
    virtual std::int32_t createObj(ServiceHandle& obj, const unsigned int& typeId, Session*& session) = 0;
    // A new, unregistered copy of source (copyUniqueGroups: with its unique groups); as createObj.
    virtual std::int32_t createObj(ServiceHandle& obj, const ServiceHandle& source, bool copyUniqueGroups,
                                   Session*& session) = 0;
    // A new, unregistered location object under the ObjID objId; as createObj, and Result::INVALID_SETTING
    // for an ObjID that is no location's, Result::NO_FILTER for a type that is no location.
    virtual std::int32_t createLocationObj(ServiceHandle& obj, const unsigned int& typeId,
                                           const KessTypes::Binary16& objId, Session*& session) = 0;
    // A new, unregistered object of a type that has one object only; as createObj.
    virtual std::int32_t createSingletonObj(ServiceHandle& obj, const unsigned int& typeId, Session*& session) = 0;
    // A new, unregistered filter object selecting by kind, value and operand (read, not kept); as
    // createObj, and Result::INVALID_SETTING for an unknown kind, Result::INVALID_ARGUMENT without a value.
    virtual std::int32_t createFilterObj(ServiceHandle& obj, const std::uint32_t& kind, const void* value,
                                         const std::uint32_t* operand, Session*& session) = 0;
    // Gives back a handle the framework filled; obj is nulled.
    virtual std::int32_t releaseObjHandle(ServiceHandle& obj) = 0;
    // Gives back a list the framework filled; list is nulled.
    virtual std::int32_t releaseObjList(ObjList*& list) = 0;
    // A second reference to source into the empty handle obj (the caller's): Result::TARGET_RESERVED.
    virtual std::int32_t copyObjHandle(ServiceHandle& obj, const ServiceHandle& source) = 0;
    // Puts the application's own pointer on a handle; it stays the application's, the framework never
    // frees it.
    virtual std::int32_t setTag(const ServiceHandle& obj, ObjTag* tag) = 0;
    // The pointer of setTag.
    virtual std::int32_t getTag(const ServiceHandle& obj, ObjTag*& tag) = 0;

    // ---- Objects, reading and writing values. getAttrib reads synchronously from the store; selector 0
    // the value, 1 the type default, 2 and 3 minimum and maximum. A value of another C++ type than the
    // attribute's data type is refused with Result::WRONG_DATATYPE; without the right to read,
    // Result::NO_READ_ACCESS; else the store's codes.

    // The first element of a Bool attribute into value.
    virtual std::int32_t getAttrib(const ServiceHandle& obj, const std::uint8_t& attrib, bool& value,
                                   const std::uint8_t& selector, Session*& session) = 0;
    // The first element of a Byte attribute into value.
    virtual std::int32_t getAttrib(const ServiceHandle& obj, const std::uint8_t& attrib, std::uint8_t& value,
                                   const std::uint8_t& selector, Session*& session) = 0;
    // The first element of an Int16 attribute into value.
    virtual std::int32_t getAttrib(const ServiceHandle& obj, const std::uint8_t& attrib, std::int16_t& value,
                                   const std::uint8_t& selector, Session*& session) = 0;
    // The first element of an Int32 attribute into value.
    virtual std::int32_t getAttrib(const ServiceHandle& obj, const std::uint8_t& attrib, std::int32_t& value,
                                   const std::uint8_t& selector, Session*& session) = 0;
    // The first element of an Int64 attribute into value.
    virtual std::int32_t getAttrib(const ServiceHandle& obj, const std::uint8_t& attrib, std::int64_t& value,
                                   const std::uint8_t& selector, Session*& session) = 0;
    // The first element of a UInt16 attribute into value.
    virtual std::int32_t getAttrib(const ServiceHandle& obj, const std::uint8_t& attrib, std::uint16_t& value,
                                   const std::uint8_t& selector, Session*& session) = 0;
    // The first element of a UInt32 attribute into value.
    virtual std::int32_t getAttrib(const ServiceHandle& obj, const std::uint8_t& attrib, std::uint32_t& value,
                                   const std::uint8_t& selector, Session*& session) = 0;
    // The first element of a UInt64 attribute into value.
    virtual std::int32_t getAttrib(const ServiceHandle& obj, const std::uint8_t& attrib, std::uint64_t& value,
                                   const std::uint8_t& selector, Session*& session) = 0;
    // The first element of a Float attribute into value.
    virtual std::int32_t getAttrib(const ServiceHandle& obj, const std::uint8_t& attrib, float& value,
                                   const std::uint8_t& selector, Session*& session) = 0;
    // The first element of a Double attribute into value.
    virtual std::int32_t getAttrib(const ServiceHandle& obj, const std::uint8_t& attrib, double& value,
                                   const std::uint8_t& selector, Session*& session) = 0;
    // The first element of a Tick attribute into value.
    virtual std::int32_t getAttrib(const ServiceHandle& obj, const std::uint8_t& attrib, Tick& value,
                                   const std::uint8_t& selector, Session*& session) = 0;
    // The first element of a Binary16 attribute into value.
    virtual std::int32_t getAttrib(const ServiceHandle& obj, const std::uint8_t& attrib, KessTypes::Binary16& value,
                                   const std::uint8_t& selector, Session*& session) = 0;
    // The first element of an ID attribute into value.
    virtual std::int32_t getAttrib(const ServiceHandle& obj, const std::uint8_t& attrib, ID& value,
                                   const std::uint8_t& selector, Session*& session) = 0;
    // Every element of the attribute into value, retyped to the attribute's data type.
    virtual std::int32_t getAttrib(const ServiceHandle& obj, const std::uint8_t& attrib, KessTypes::KVAArray& value,
                                   const std::uint8_t& selector, Session*& session) = 0;
    // A ResString attribute into value (selector 0, 1), or its length limit into limit (selector 2, 3,
    // read from the type without an access check).
    virtual std::int32_t getAttrib(const ServiceHandle& obj, const std::uint8_t& attrib, std::uint16_t& limit,
                                   KessTypes::ResString& value, const std::uint8_t& selector, Session*& session) = 0;
    // A ResString attribute into value.
    virtual std::int32_t getAttrib(const ServiceHandle& obj, const std::uint8_t& attrib, KessTypes::ResString& value,
                                   const std::uint8_t& selector, Session*& session) = 0;
    // A String attribute into value.
    virtual std::int32_t getAttrib(const ServiceHandle& obj, const std::uint8_t& attrib, std::wstring& value,
                                   const std::uint8_t& selector, Session*& session) = 0;

    // setAttrib, setGroup, setGroups and updateObj write the same way: an unregistered object (or any
    // while a configuration is open) is written at once; a registered one of a connected service goes to
    // the MainUnit as a change request (requestId names it; the answer arrives on the delivering thread
    // as OnResponse / OnRequestCompleted, or through waitAction inside an action); a handle of a
    // transaction writes into it; the service's own objects are written locally while it is not
    // connected. checkUnchanged: an equal value is not written and answers Result::UNCHANGED. Failures:
    // Result::NOT_INITIALISED, Result::NOT_CONNECTED, Result::CONFIG_NOT_OPEN, Result::NO_TRANSACTION,
    // Result::NO_WRITE_ACCESS, Result::READ_ONLY_OBJECT, Result::GUEST_SESSION, Result::WRONG_DATATYPE,
    // or the store's codes. The values stay the caller's.

    // Writes count elements of a Bool attribute.
    virtual std::int32_t setAttrib(const ServiceHandle& obj, const std::uint8_t& attrib, const bool* values,
                                   unsigned int& requestId, const std::uint16_t& count, bool checkUnchanged,
                                   Session*& session) = 0;
    // Writes the one value of a Bool attribute.
    virtual std::int32_t setAttrib(const ServiceHandle& obj, const std::uint8_t& attrib, const bool& value,
                                   unsigned int& requestId, bool checkUnchanged, Session*& session) = 0;
    // Writes count elements of a Byte attribute.
    virtual std::int32_t setAttrib(const ServiceHandle& obj, const std::uint8_t& attrib, const std::uint8_t* values,
                                   unsigned int& requestId, const std::uint16_t& count, bool checkUnchanged,
                                   Session*& session) = 0;
    // Writes the one value of a Byte attribute.
    virtual std::int32_t setAttrib(const ServiceHandle& obj, const std::uint8_t& attrib, const std::uint8_t& value,
                                   unsigned int& requestId, bool checkUnchanged, Session*& session) = 0;
    // Writes count elements of an Int16 attribute.
    virtual std::int32_t setAttrib(const ServiceHandle& obj, const std::uint8_t& attrib, const std::int16_t* values,
                                   unsigned int& requestId, const std::uint16_t& count, bool checkUnchanged,
                                   Session*& session) = 0;
    // Writes the one value of an Int16 attribute.
    virtual std::int32_t setAttrib(const ServiceHandle& obj, const std::uint8_t& attrib, const std::int16_t& value,
                                   unsigned int& requestId, bool checkUnchanged, Session*& session) = 0;
    // Writes count elements of an Int32 attribute.
    virtual std::int32_t setAttrib(const ServiceHandle& obj, const std::uint8_t& attrib, const std::int32_t* values,
                                   unsigned int& requestId, const std::uint16_t& count, bool checkUnchanged,
                                   Session*& session) = 0;
    // Writes the one value of an Int32 attribute.
    virtual std::int32_t setAttrib(const ServiceHandle& obj, const std::uint8_t& attrib, const std::int32_t& value,
                                   unsigned int& requestId, bool checkUnchanged, Session*& session) = 0;
    // Writes count elements of an Int64 attribute.
    virtual std::int32_t setAttrib(const ServiceHandle& obj, const std::uint8_t& attrib, const std::int64_t* values,
                                   unsigned int& requestId, const std::uint16_t& count, bool checkUnchanged,
                                   Session*& session) = 0;
    // Writes the one value of an Int64 attribute.
    virtual std::int32_t setAttrib(const ServiceHandle& obj, const std::uint8_t& attrib, const std::int64_t& value,
                                   unsigned int& requestId, bool checkUnchanged, Session*& session) = 0;
    // Writes count elements of a UInt16 attribute.
    virtual std::int32_t setAttrib(const ServiceHandle& obj, const std::uint8_t& attrib, const std::uint16_t* values,
                                   unsigned int& requestId, const std::uint16_t& count, bool checkUnchanged,
                                   Session*& session) = 0;
    // Writes the one value of a UInt16 attribute.
    virtual std::int32_t setAttrib(const ServiceHandle& obj, const std::uint8_t& attrib, const std::uint16_t& value,
                                   unsigned int& requestId, bool checkUnchanged, Session*& session) = 0;
    // Writes count elements of a UInt32 attribute.
    virtual std::int32_t setAttrib(const ServiceHandle& obj, const std::uint8_t& attrib, const std::uint32_t* values,
                                   unsigned int& requestId, const std::uint16_t& count, bool checkUnchanged,
                                   Session*& session) = 0;
    // Writes the one value of a UInt32 attribute.
    virtual std::int32_t setAttrib(const ServiceHandle& obj, const std::uint8_t& attrib, const std::uint32_t& value,
                                   unsigned int& requestId, bool checkUnchanged, Session*& session) = 0;
    // Writes count elements of a UInt64 attribute.
    virtual std::int32_t setAttrib(const ServiceHandle& obj, const std::uint8_t& attrib, const std::uint64_t* values,
                                   unsigned int& requestId, const std::uint16_t& count, bool checkUnchanged,
                                   Session*& session) = 0;
    // Writes the one value of a UInt64 attribute.
    virtual std::int32_t setAttrib(const ServiceHandle& obj, const std::uint8_t& attrib, const std::uint64_t& value,
                                   unsigned int& requestId, bool checkUnchanged, Session*& session) = 0;
    // Writes count elements of a Float attribute.
    virtual std::int32_t setAttrib(const ServiceHandle& obj, const std::uint8_t& attrib, const float* values,
                                   unsigned int& requestId, const std::uint16_t& count, bool checkUnchanged,
                                   Session*& session) = 0;
    // Writes the one value of a Float attribute.
    virtual std::int32_t setAttrib(const ServiceHandle& obj, const std::uint8_t& attrib, const float& value,
                                   unsigned int& requestId, bool checkUnchanged, Session*& session) = 0;
    // Writes count elements of a Double attribute.
    virtual std::int32_t setAttrib(const ServiceHandle& obj, const std::uint8_t& attrib, const double* values,
                                   unsigned int& requestId, const std::uint16_t& count, bool checkUnchanged,
                                   Session*& session) = 0;
    // Writes the one value of a Double attribute.
    virtual std::int32_t setAttrib(const ServiceHandle& obj, const std::uint8_t& attrib, const double& value,
                                   unsigned int& requestId, bool checkUnchanged, Session*& session) = 0;
    // Writes count elements of a Tick attribute.
    virtual std::int32_t setAttrib(const ServiceHandle& obj, const std::uint8_t& attrib, const Tick* values,
                                   unsigned int& requestId, const std::uint16_t& count, bool checkUnchanged,
                                   Session*& session) = 0;
    // Writes the one value of a Tick attribute.
    virtual std::int32_t setAttrib(const ServiceHandle& obj, const std::uint8_t& attrib, const Tick& value,
                                   unsigned int& requestId, bool checkUnchanged, Session*& session) = 0;
    // Writes count elements of a Binary16 attribute.
    virtual std::int32_t setAttrib(const ServiceHandle& obj, const std::uint8_t& attrib,
                                   const KessTypes::Binary16* values, unsigned int& requestId,
                                   const std::uint16_t& count, bool checkUnchanged, Session*& session) = 0;
    // Writes the one value of a Binary16 attribute.
    virtual std::int32_t setAttrib(const ServiceHandle& obj, const std::uint8_t& attrib,
                                   const KessTypes::Binary16& value, unsigned int& requestId, bool checkUnchanged,
                                   Session*& session) = 0;
    // Writes count elements of an ID attribute.
    virtual std::int32_t setAttrib(const ServiceHandle& obj, const std::uint8_t& attrib, const ID* values,
                                   unsigned int& requestId, const std::uint16_t& count, bool checkUnchanged,
                                   Session*& session) = 0;
    // Writes the one value of an ID attribute.
    virtual std::int32_t setAttrib(const ServiceHandle& obj, const std::uint8_t& attrib, const ID& value,
                                   unsigned int& requestId, bool checkUnchanged, Session*& session) = 0;
    // Writes every element of the attribute from the array.
    virtual std::int32_t setAttrib(const ServiceHandle& obj, const std::uint8_t& attrib,
                                   const KessTypes::KVAArray& value,
                                   unsigned int& requestId, bool checkUnchanged, Session*& session) = 0;
    // Writes a ResString attribute.
    virtual std::int32_t setAttrib(const ServiceHandle& obj, const std::uint8_t& attrib,
                                   const KessTypes::ResString& value, unsigned int& requestId, bool checkUnchanged,
                                   Session*& session) = 0;
    // Writes a String attribute.
    virtual std::int32_t setAttrib(const ServiceHandle& obj, const std::uint8_t& attrib, const std::wstring& value,
                                   unsigned int& requestId, bool checkUnchanged, Session*& session) = 0;
    // Every value of the group into values (the caller's), synchronous.
    virtual std::int32_t getGroup(const ServiceHandle& obj, const std::uint8_t& group,
                                  std::vector<KessTypes::KVAArray>& values, Session*& session) = 0;
    // Writes every value of the group, one array per attribute in the group's order, as setAttrib writes.
    virtual std::int32_t setGroup(const ServiceHandle& obj, const std::uint8_t& group,
                                  const std::vector<KessTypes::KVAArray>& values, unsigned int& requestId,
                                  bool checkUnchanged, Session*& session) = 0;
    // Writes count groups in one change, as setAttrib writes.
    virtual std::int32_t setGroups(const ServiceHandle& obj, const std::uint8_t& count, const GroupValues* entries,
                                   unsigned int& requestId, bool checkUnchanged, Session*& session) = 0;
    // Writes the values of source into target (force: also where target's group is newer), as setAttrib writes.
    virtual std::int32_t updateObj(const ServiceHandle& target, const ServiceHandle& source, bool force,
                                   unsigned int& requestId, bool checkUnchanged, Session*& session) = 0;
    // Lists a new object (owner ownerId; empty: the MainUnit keeps it) and publishes it as setAttrib
    // writes. Result::ALREADY_REGISTERED, Result::NOT_CONNECTED, Result::NO_TRANSACTION.
    virtual std::int32_t registerObj(const ServiceHandle& obj, unsigned int& requestId,
                                     const KessTypes::Binary16& ownerId, std::int64_t& transaction,
                                     Session*& session) = 0;
    // Marks the object invalid as setAttrib writes; Result::ALREADY_DELETED for one that is invalid
    // already.
    virtual std::int32_t deleteObj(const ServiceHandle& obj, unsigned int& requestId, Session*& session) = 0;
    // The object's properties into props (synchronous): Result::INVALID_HANDLE or the store's codes.
    virtual std::int32_t getObjProperties(const ServiceHandle& obj, ObjProps& props) = 0;
    // The group's properties into props; as getObjProperties.
    virtual std::int32_t getGroupProperties(const ServiceHandle& obj, const std::uint8_t& group,
                                            GroupProps& props) = 0;
    // The attribute's properties into props; as getObjProperties.
    virtual std::int32_t getAttribProperties(const ServiceHandle& obj, const std::uint8_t& attrib,
                                             AttribProps& props) = 0;
    // The version of the type typeId: its major and compatibility numbers; the store's codes.
    virtual std::int32_t getObjTypeVersion(const unsigned int& typeId, std::uint16_t& major,
                                           std::uint16_t& compatibility) = 0;
    // Whether the object is registered; as getObjProperties.
    virtual std::int32_t isObjRegistered(const ServiceHandle& obj, bool& registered) = 0;
    // Whether the handle still has its object: Result::INVALID_HANDLE.
    virtual std::int32_t isObjAvailable(const ServiceHandle& obj, bool& available) = 0;
    // The transaction the handle belongs to (0: none): Result::INVALID_HANDLE.
    virtual std::int32_t getObjTransaction(const ServiceHandle& obj, std::int64_t& transaction) = 0;
    // The object's ObjID; as getObjProperties.
    virtual std::int32_t getObjID(const ServiceHandle& obj, KessTypes::Binary16& objId) = 0;

    // ---- Rights (synchronous)

    // The logged-on user of an online HMI into the empty handle user (the caller's); 0 and the handle
    // left empty for a background service or while nobody is logged on; else the store's codes.
    virtual std::int32_t getCurrentUser(ServiceHandle& user) = 0;
    // The rights of the logged-on user.
    virtual std::int32_t getUserRights(std::uint8_t& rights) = 0;
    // Whether the logged-on user may write and read the attribute.
    virtual std::int32_t getAttribAccess(const ServiceHandle& obj, const std::uint8_t& attrib, bool& writable,
                                         bool& readable) = 0;
    // The user objects whose rights byte compares with value by op (0 ==, 1 <, 2 <=, 3 >, 4 >=, 5 !=),
    // as a new list (the caller's): Result::NO_AUTHENTICATION.
    virtual std::int32_t getUserObjs(ObjList*& list, int value, std::uint8_t op) = 0;

    // ---- Transactions

    // Starts a transaction over the listed objects (the list stays the caller's); transaction (0 on the
    // call, else Result::TRANSACTION_HANDLE_NOT_EMPTY) receives its number.
    virtual std::int32_t transactionStart(ObjList*& list, std::int64_t& transaction) = 0;
    // Starts a transaction over the objects the filter selects; as the list form, and
    // Result::INVALID_HANDLE for a filter that is no handle.
    virtual std::int32_t transactionStart(const ServiceHandle& filter, std::int64_t& transaction) = 0;
    // Sends the transaction's writes together; the MainUnit answers with OnTransaction and
    // OnRequestCompleted on the delivering thread. Result::NO_TRANSACTION, Result::TRANSACTION_NOT_CONNECTED,
    // Result::TRANSACTION_STATE, Result::TRANSACTION_SEND.
    virtual std::int32_t transactionCommit(std::int64_t& transaction, unsigned int& requestId, Session*& session) = 0;
    // Drops the transaction unsent: Result::NO_TRANSACTION.
    virtual std::int32_t transactionClose(std::int64_t& transaction) = 0;

    // ---- Administration and questions to the network: each sends one request and returns; the request
    // objects stay the caller's. Refusals of all of them: Result::OFFLINE_MODE, Result::NOT_CONNECTED,
    // Result::NO_MODE.

    // Asks for a backup into path: of the application's service when one is named, else of the node
    // (empty: the local MainUnit); the answer comes as OnBackupResponse. Result::FILES_REQUEST_WRITE.
    virtual std::int32_t backup(unsigned int& requestId, const std::string& path, const KessTypes::Binary16& node,
                                const KessTypes::Binary16& application) = 0;
    // Asks for a change of the system; the answer comes as OnSystemChange. Result::SYSTEMID_REFUSED,
    // Result::CHANGE_NO_RECEIVER, Result::CHANGE_MANY_RECEIVERS, Result::CHANGE_WRITE.
    virtual std::int32_t changeSystemID(const SystemChangeRequest& request, unsigned int& requestId) = 0;
    // Asks for the systems of the network; the answer comes as OnSystemInfoResponse.
    virtual std::int32_t getSystemsInfo(const SystemsInfoRequest& request, unsigned int& requestId) = 0;
    // Asks for the nodes of a system; the answer comes as OnNodesResponse.
    virtual std::int32_t getNodes(const NodesRequest& request, unsigned int& requestId) = 0;
    // Asks a node about itself; the answer comes as OnNodeInfoResponse.
    virtual std::int32_t getNodeInfo(const NodeInfoRequest& request, unsigned int& requestId) = 0;
    // Sends a command to the MainUnit or a service; the answer comes as OnCommandResponse.
    virtual std::int32_t commandRequest(const CommandRequest& request, unsigned int& requestId) = 0;
    // Sends a line to the MainUnit's log; no answer.
    virtual std::int32_t log(const LogEntryPush& entry) = 0;
    // Asks the MainUnit or a service for parameters; the answer comes as OnParamResponse.
    virtual std::int32_t paramRequest(const ParamRequest& request, unsigned int& requestId) = 0;
    // Sends a short message to the services; no answer.
    virtual std::int32_t sendShortMessage(const ShortMessage& message) = 0;

    // ---- Actions: waiting for answers, per calling thread

    // Opens a bracket on the calling thread: the answers of the requests sent inside it are collected,
    // and the first failure is kept (unless ignoreErrors).
    virtual std::int32_t beginAction(bool ignoreErrors) = 0;
    // Stops collecting answers in the thread's bracket.
    virtual std::int32_t suspendAction() = 0;
    // Waits for every answer of the thread's bracket (on the delivering thread it delivers further events
    // meanwhile) and hands its first failure to error (the caller's) and returns its code:
    // Result::NO_ACTION without a bracket, Result::ACTION_CANCELLED when deinitialise or endAction of
    // this thread ended the wait.
    virtual std::int32_t waitAction(KessTypes::KVAError::Holder& error) = 0;
    // The first failure of the thread's bracket into error, without waiting: Result::NO_ACTION without a
    // bracket, Result::ACTION_PENDING while answers are outstanding.
    virtual std::int32_t getActionResult(KessTypes::KVAError::Holder& error) = 0;
    // threadId 0: closes the calling thread's bracket (Result::NO_ACTION without one); another thread's
    // id: ends that thread's waits with Result::ACTION_CANCELLED.
    virtual std::int32_t endAction(std::uint32_t threadId) = 0;
    // Records a failure of the object, group and attribute as the action's own and returns code.
    virtual std::int32_t setActionError(std::int32_t code, const ServiceHandle& obj, std::uint8_t group,
                                        std::uint8_t attrib) = 0;

    // ---- Helpers and later additions (in the order they were added)

    // A new list kept current by the framework's object events; the caller owns and deletes it.
    virtual AutoUpdateObjList* createAutoUpdateObjList() = 0;
    // Asks the MainUnit to push files; the end comes as OnTransferFilesFinished. Result::NOT_CONNECTED,
    // Result::TRANSFER_NOT_SOURCE_NODE, Result::TRANSFER_SEND_FAILED.
    virtual std::int32_t transferFiles(const FileTransfer::FileTransferConfig& config, unsigned int& requestId) = 0;
    // Waits for one of count handles: the index of the first ready one; 258 after timeoutMs; -1 on
    // failure. On the delivering thread (EEventType_WINMSG) events are delivered while it waits (and the
    // end of the time answers -1).
    virtual std::int32_t waitForHandles(std::uint32_t count, const int* handles, std::uint32_t timeoutMs) = 0;
    // waitForHandles for count events (the caller's); the same answers.
    virtual std::int32_t waitForSyncEvents(std::uint32_t count, KessTools::SyncEvent** events,
                                           std::uint32_t timeoutMs) = 0;
    // A String attribute as UTF-16: value points into a buffer of the calling thread, valid until that
    // thread's next such read; with selector 2 or 3 length is the length limit and value is left as it
    // was. The codes of getAttrib.
    virtual std::int32_t getAttrib(const ServiceHandle& obj, const std::uint8_t& attrib, std::uint16_t& length,
                                   const char16_t*& value, const std::uint8_t& selector, Session*& session) = 0;
    // Takes the store's lock to hold it across several calls (re-entrant, per thread).
    virtual void lockStore() = 0;
    // Gives back the lock of lockStore.
    virtual void unlockStore() = 0;
    // createObj under the given ObjID: Result::EMPTY_OBJID for an empty one.
    virtual std::int32_t createObjExt(ServiceHandle& obj, const unsigned int& typeId, const KessTypes::Binary16& objId,
                                      Session*& session) = 0;
    // How many handles refer to the object.
    virtual std::int32_t getObjAccesses(const ServiceHandle& obj, std::uint16_t& count) = 0;
    // Copies a service's data of one system to another before initialise: Result::ALREADY_INITIALISED,
    // Result::DEST_SYSTEM_EXISTS, Result::COPY_RENAME_FAILED, Result::SERVICE_DEST_EXISTS,
    // Result::SERVICE_DEST_MISSING.
    virtual std::int32_t cpSystem(const std::string& dataPath, const KessTypes::Binary16& sourceSystemId,
                                  const KessTypes::Binary16& destSystemId, const KessTypes::Binary16& serviceId,
                                  const std::wstring& name, const KessTypes::Binary16& serviceObjId, bool isHMI) = 0;
    // Moves a service's data of one system to another before initialise; the codes of cpSystem.
    virtual std::int32_t mvSystem(const std::string& dataPath, const KessTypes::Binary16& sourceSystemId,
                                  const KessTypes::Binary16& destSystemId, const KessTypes::Binary16& serviceId,
                                  const std::wstring& name, const KessTypes::Binary16& serviceObjId, bool isHMI) = 0;
    // Restores the backup set at path (administrators only: Result::NO_READ_ACCESS): checks the set's
    // first snapshot (Result::FILE_OPEN_FAILED, or the code of checkFileConversion) and sends the
    // request; the answer comes as OnBackupResponse. Result::NO_MODE before log-on.
    virtual std::int32_t restore(unsigned int& requestId, const std::string& path, bool overwrite,
                                 const KessTypes::Binary16& node, const KessTypes::Binary16& application) = 0;

protected:
    ServiceAPI() = default;
    ServiceAPI(const ServiceAPI&) {}
    ServiceAPI& operator=(const ServiceAPI&) { return *this; }
    virtual ~ServiceAPI() = default;

    friend class ServiceAPIFactory;
};

// History queries: the history view of the same framework (ServiceAPIFactory::getInstance(api)); the
// contracts of ServiceAPI hold here too, and the order of the virtual functions is as binding.
class HistServiceAPI {
public:
    // OnHistoryReceived: entries of a history request, on the delivering thread.
    virtual void addOnHistoryReceived(OnHistoryReceivedCB cb, void* ctx) = 0;
    // OnHistoryCount: how many entries a history request found, on the delivering thread.
    virtual void addOnHistoryCount(OnHistoryCountCB cb, void* ctx) = 0;
    // Removes an OnHistoryReceived.
    virtual void delOnHistoryReceived(OnHistoryReceivedCB cb, void* ctx) = 0;
    // Removes an OnHistoryCount.
    virtual void delOnHistoryCount(OnHistoryCountCB cb, void* ctx) = 0;
    // Asks the history for the objects of the history filter histFilter and returns; requestId names
    // it; the entries come as OnHistoryCount and OnHistoryReceived. Result::NOT_HISTORY_FILTER,
    // Result::HISTORY_REQUEST_RANGE, Result::NOT_CONNECTED, Result::INVALID_ARGUMENT.
    virtual std::int32_t request(unsigned int& requestId, const ServiceHandle& histFilter) = 0;
    // Cancels the history request requestId.
    virtual std::int32_t cancelRequest(unsigned int& requestId) = 0;
    // The entries received for the request requestId as a new list (the caller's, releaseHistObjList).
    virtual std::int32_t getHistObjList(const unsigned int& requestId, HistObjList*& list) = 0;
    // Gives back a list of getHistObjList; list is nulled.
    virtual std::int32_t releaseHistObjList(HistObjList*& list) = 0;

protected:
    HistServiceAPI() = default;
    HistServiceAPI(const HistServiceAPI&) {}
    HistServiceAPI& operator=(const HistServiceAPI&) { return *this; }
    virtual ~HistServiceAPI() = default;
};

// Every getInstance() makes a new, independent framework; destroyInstance() ends it in any state.
class ServiceAPIFactory {
public:
    static ServiceAPI* getInstance();
    // The history view of the same framework; null for null.
    static HistServiceAPI* getInstance(const ServiceAPI* api);
    static void destroyInstance(ServiceAPI*& api);
};

}  // namespace KessVaro
