#pragma once
// The runtime of a service application. Applications call these operations by their position in the
// interface, so the order below is part of the binary contract: never reorder, insert or remove.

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

// Typed attribute accesses, one row per data type, in interface order:
// X(value type, data-type name).
#define KVA_SERVICE_SCALAR_TYPES(X) \
    X(bool, Bool)                   \
    X(std::uint8_t, Byte)           \
    X(std::int16_t, Int16)          \
    X(std::int32_t, Int32)          \
    X(std::int64_t, Int64)          \
    X(std::uint16_t, UInt16)        \
    X(std::uint32_t, UInt32)        \
    X(std::uint64_t, UInt64)        \
    X(float, Float)                 \
    X(double, Double)               \
    X(::KessVaro::Tick, Tick)       \
    X(::KessTypes::Binary16, Binary16) \
    X(::KessVaro::ID, ID)

// Declares the typed getAttrib family; KVA_SERVICE_VIRTUAL is "= 0" in the interface, "override" in the framework.
#define KVA_SERVICE_GETATTRIB_DECL(T, N)                                                          \
    virtual std::int32_t getAttrib(const ServiceHandle& obj, const std::uint8_t& attrib, T& value, \
                                   const std::uint8_t& selector, Session*& session) KVA_SERVICE_VIRTUAL;
// The array form (count values) and the single-value form of each typed setAttrib.
#define KVA_SERVICE_SETATTRIB_DECL(T, N)                                                                  \
    virtual std::int32_t setAttrib(const ServiceHandle& obj, const std::uint8_t& attrib, const T* values,  \
                                   unsigned int& requestId, const std::uint16_t& count, bool checkUnchanged, \
                                   Session*& session) KVA_SERVICE_VIRTUAL;                                    \
    virtual std::int32_t setAttrib(const ServiceHandle& obj, const std::uint8_t& attrib, const T& value,   \
                                   unsigned int& requestId, bool checkUnchanged, Session*& session) KVA_SERVICE_VIRTUAL;

// Every operation of the interface in its fixed order (KVA_SERVICE_VIRTUAL decides pure or override),
// grouped by topic; each group and operation says what it answers, where its callbacks run and who
// owns what it fills in. What holds for every operation unless its note says otherwise:
// - Result: 0 is success; a negative value a failure; a positive one success with a note
//   (Result::UNCHANGED: equal to the stored value, nothing written). Codes are named as
//   the result table names them (KessVaro/Results.h; resultName and resultText give a code's name
//   and text). A failure is also kept as the failure of the calling thread's
//   action (beginAction / waitAction). Operations on the store answer Result::NOT_INITIALISED
//   before initialise.
// - Threads: operations may be called from any thread. Callbacks run one at a time on the delivering
//   thread: the framework's own (EEventType_ASYNC, the default) or, with EEventType_WINMSG, the thread
//   that initialised the framework, inside its waitForHandles / waitForSyncEvents.
// - Requests to the MainUnit return once sent: requestId names the request (0 when it was refused) and
//   its answer comes as a callback on the delivering thread, or to waitAction inside an action.
// - Ownership: what the caller passes in stays the caller's (the framework copies what it keeps); a
//   handle, list or session the framework fills in is the caller's until given back with
//   releaseObjHandle, releaseObjList, releaseHistObjList or closeSession.
#define KVA_SERVICE_API_OPERATIONS                                                                            \
    /* ==== Lifecycle: configuration, initialisation, end ========================================== */                 \
    /* Called before and after everything else. */                                                                      \
    /* getVersion: the library's version. */                                                                            \
    /* setConfig: takes a copy of the configuration; after initialise Result::CONFIG_AFTER_INIT. */                     \
    virtual KessTypes::KMVersion getVersion() KVA_SERVICE_VIRTUAL;                                               \
    virtual std::int32_t setConfig(const ConfigData& config) KVA_SERVICE_VIRTUAL;                                \
    /* initialise (each form): loads the store of the service (configuration folder, or data path + name, */            \
    /* or system + name, optionally with a given ServiceID) and starts event delivery. */                               \
    /* ownObjs: a new list of the service's own objects, the caller's (releaseObjList); null on failure. */             \
    /* Results: 0; Result::ALREADY_INITIALISED, Result::INVALID_DIM, Result::RESOURCES_MISSING, */                      \
    /* Result::DATA_MISSING, Result::SERVICE_DIR, Result::LOG_DIR_CREATE, */                                            \
    /* Result::LOG_DIR_MISSING, Result::HISTORY_DIR, Result::EMPTY_CONFIG_DIR, */                                       \
    /* Result::EMPTY_HMI_NAME, Result::SYSTEMID_REFUSED, Result::EMPTY_SERVICEID, */                                    \
    /* Result::EVT_TYPE, Result::CONF_VALUE_REFUSED (a value of "sv.ini" cannot be read or is out of */                 \
    /* range; a line on stderr names it), or the store's load failure. */                                               \
    /* initialise(): the form without arguments takes everything from setConfig. */                                     \
    virtual std::int32_t initialise(ObjList*& ownObjs, const std::wstring& configDir, int category) KVA_SERVICE_VIRTUAL; \
    virtual std::int32_t initialise(ObjList*& ownObjs, int category) KVA_SERVICE_VIRTUAL;                        \
    virtual std::int32_t initialise(ObjList*& ownObjs, const std::string& dataPath, const std::wstring& name) KVA_SERVICE_VIRTUAL; \
    virtual std::int32_t initialise(ObjList*& ownObjs, const KessTypes::Binary16& systemId, const std::wstring& name) KVA_SERVICE_VIRTUAL; \
    virtual std::int32_t initialise(ObjList*& ownObjs, const std::string& dataPath, const std::wstring& name, \
                                    const KessTypes::Binary16& serviceId) KVA_SERVICE_VIRTUAL;                   \
    virtual std::int32_t initialise(ObjList*& ownObjs, const KessTypes::Binary16& systemId, const std::wstring& name, \
                                    const KessTypes::Binary16& serviceId) KVA_SERVICE_VIRTUAL;                   \
    virtual std::int32_t initialise() KVA_SERVICE_VIRTUAL;                                                       \
    /* deinitialise: logs off as logOff does and waits for the MainUnit's answer (at most the request */                \
    /* time-out), stops event delivery (events still queued are dropped and their actions end with */                   \
    /* Result::ACTION_CANCELLED) and frees the store. 0, or Result::NOT_INITIALISED. */                                 \
    virtual std::int32_t deinitialise() KVA_SERVICE_VIRTUAL;                                                     \
    /* ==== Offline configuration and snapshot files ============================================== */                  \
    /* Work on a service's configuration or a snapshot file without a MainUnit; refused while online with */            \
    /* Result::ONLINE_MODE_ACTIVE. Synchronous, no callback. */                                                         \
    /* openConfig: 0; Result::CONFIG_OPEN when one is open, Result::CONFIG_KIND, or the load failure. */                \
    /* saveConfig: 0; Result::CONFIG_NOT_OPEN, Result::SAVE_ANY_SNAPSHOT, Result::TARGET_DIR, */                        \
    /* Result::DIR_CREATE_FAILED, Result::FILE_REMOVE_FAILED, Result::COPY_RENAME_FAILED. */                            \
    /* closeConfig: 0; Result::CONFIG_NOT_OPEN, Result::INVALID_HANDLE. */                                              \
    /* new/open/save/saveAs/closeSnapshot, open, saveObjectsAs: 0; Result::CONFIG_NOT_OPEN, */                          \
    /* Result::FILE_EXISTS, Result::ALL_FILES_EXIST, Result::RECORD_WRITE_FAILED or the file */                         \
    /* layer's failure. saveObjectsAs reads the list; it stays the caller's. */                                         \
    virtual std::int32_t openConfig(const std::string& baseDir, const KessTypes::Binary16& systemId,          \
                                    const KessTypes::Binary16& serviceId, bool create) KVA_SERVICE_VIRTUAL;      \
    virtual std::int32_t openConfig(const std::string& baseDir, const KessTypes::Binary16& systemId,          \
                                    const std::string& hmiName, bool create) KVA_SERVICE_VIRTUAL;                \
    virtual std::int32_t openConfig(const std::string& dir, bool create, const ESnapshotType& kind) KVA_SERVICE_VIRTUAL; \
    virtual std::int32_t saveConfig(const std::string& dir, const KessTypes::Binary16& ownerId,               \
                                    const ESnapshotType& kind, bool cleanUp) KVA_SERVICE_VIRTUAL;                \
    virtual std::int32_t closeConfig() KVA_SERVICE_VIRTUAL;                                                      \
    virtual std::int32_t newSnapshot(const std::string& path) KVA_SERVICE_VIRTUAL;                               \
    virtual std::int32_t openSnapshot(const std::string& path) KVA_SERVICE_VIRTUAL;                              \
    virtual std::int32_t saveSnapshot() KVA_SERVICE_VIRTUAL;                                                     \
    virtual std::int32_t saveSnapshotAs(const std::string& path, bool overwrite) KVA_SERVICE_VIRTUAL;            \
    virtual std::int32_t closeSnapshot() KVA_SERVICE_VIRTUAL;                                                    \
    virtual std::int32_t open(const std::string& path) KVA_SERVICE_VIRTUAL;                                      \
    virtual std::int32_t saveObjectsAs(const std::string& path, ObjList*& list) KVA_SERVICE_VIRTUAL;             \
    /* ==== Callbacks: registration ================================================================= */                \
    /* add registers (cb, ctx) for one object, one type or every object (the form without a scope). */                  \
    /* Callbacks run one at a time in the order their events arose: on the framework's delivering thread */             \
    /* (EEventType_ASYNC, the default) or on the thread that initialised the framework while it waits in */             \
    /* waitForHandles / waitForSyncEvents (EEventType_WINMSG). Handles passed to a callback are the */                  \
    /* framework's, valid during the call (copyObjHandle keeps one). Scoped forms: 0, or Result::INVALID_HANDLE */      \
    /* (Result::INVALID_HANDLE) for an object scope that is no handle. ctx is the caller's and is passed back untouched. */ \
    virtual std::int32_t addOnObjChange(OnObjChangeCB cb, void* ctx, const ServiceHandle& obj) KVA_SERVICE_VIRTUAL; \
    virtual std::int32_t addOnObjChange(OnObjChangeCB cb, void* ctx, const unsigned int& typeId) KVA_SERVICE_VIRTUAL; \
    virtual void addOnObjChange(OnObjChangeCB cb, void* ctx) KVA_SERVICE_VIRTUAL;                                \
    virtual std::int32_t addOnObjNew(OnObjNewCB cb, void* ctx, const unsigned int& typeId) KVA_SERVICE_VIRTUAL;  \
    virtual void addOnObjNew(OnObjNewCB cb, void* ctx) KVA_SERVICE_VIRTUAL;                                      \
    virtual std::int32_t addOnObjValidChange(OnObjValidChangeCB cb, void* ctx, const ServiceHandle& obj) KVA_SERVICE_VIRTUAL; \
    virtual std::int32_t addOnObjValidChange(OnObjValidChangeCB cb, void* ctx, const unsigned int& typeId) KVA_SERVICE_VIRTUAL; \
    virtual void addOnObjValidChange(OnObjValidChangeCB cb, void* ctx) KVA_SERVICE_VIRTUAL;                      \
    virtual std::int32_t addOnObjStateChange(OnObjStateChangeCB cb, void* ctx, const ServiceHandle& obj) KVA_SERVICE_VIRTUAL; \
    virtual std::int32_t addOnObjStateChange(OnObjStateChangeCB cb, void* ctx, const unsigned int& typeId) KVA_SERVICE_VIRTUAL; \
    virtual void addOnObjStateChange(OnObjStateChangeCB cb, void* ctx) KVA_SERVICE_VIRTUAL;                      \
    virtual std::int32_t addOnObjChangeRequest(OnObjChangeRequestCB cb, void* ctx, const ServiceHandle& obj) KVA_SERVICE_VIRTUAL; \
    virtual std::int32_t addOnObjChangeRequest(OnObjChangeRequestCB cb, void* ctx, const unsigned int& typeId) KVA_SERVICE_VIRTUAL; \
    virtual void addOnObjChangeRequest(OnObjChangeRequestCB cb, void* ctx) KVA_SERVICE_VIRTUAL;                  \
    virtual std::int32_t addOnObjCreateRequest(OnObjCreateRequestCB cb, void* ctx, const unsigned int& typeId) KVA_SERVICE_VIRTUAL; \
    virtual void addOnObjCreateRequest(OnObjCreateRequestCB cb, void* ctx) KVA_SERVICE_VIRTUAL;                  \
    virtual void addOnResponse(OnResponseCB cb, void* ctx) KVA_SERVICE_VIRTUAL;                                  \
    virtual void addOnTransaction(OnTransactionCB cb, void* ctx) KVA_SERVICE_VIRTUAL;                            \
    virtual void addOnAuthenticated(OnAuthenticatedCB cb, void* ctx) KVA_SERVICE_VIRTUAL;                        \
    virtual void addOnDisconnected(OnNotifyCB cb, void* ctx) KVA_SERVICE_VIRTUAL;                                \
    virtual void addOnMainUnitDetected(OnNotifyCB cb, void* ctx) KVA_SERVICE_VIRTUAL;                            \
    virtual void addOnConnected(OnNotifyCB cb, void* ctx) KVA_SERVICE_VIRTUAL;                                   \
    virtual void addOnServiceDetected(OnHandleCB cb, void* ctx) KVA_SERVICE_VIRTUAL;                             \
    virtual void addOnRemoteMainUnitDetected(OnHandleCB cb, void* ctx) KVA_SERVICE_VIRTUAL;                      \
    virtual void addOnRemoteMainUnitLost(OnHandleCB cb, void* ctx) KVA_SERVICE_VIRTUAL;                          \
    virtual void addOnServiceLost(OnHandleCB cb, void* ctx) KVA_SERVICE_VIRTUAL;                                 \
    virtual void addOnError(OnErrorCB cb, void* ctx) KVA_SERVICE_VIRTUAL;                                        \
    virtual void addOnRequestCompleted(OnRequestCompletedCB cb, void* ctx) KVA_SERVICE_VIRTUAL;                  \
    virtual void addOnSystemChange(OnSystemChangeCB cb, void* ctx) KVA_SERVICE_VIRTUAL;                          \
    virtual void addOnFileReceived(OnFileReceivedCB cb, void* ctx) KVA_SERVICE_VIRTUAL;                          \
    virtual void addOnTransferFilesFinished(OnTransferFilesFinishedCB cb, void* ctx) KVA_SERVICE_VIRTUAL;        \
    virtual void addOnSystemInfoResponse(OnSystemInfoResponseCB cb, void* ctx) KVA_SERVICE_VIRTUAL;              \
    virtual void addOnNodesResponse(OnNodesResponseCB cb, void* ctx) KVA_SERVICE_VIRTUAL;                        \
    virtual void addOnNodeInfoResponse(OnNodeInfoResponseCB cb, void* ctx) KVA_SERVICE_VIRTUAL;                  \
    virtual void addOnBackupResponse(OnBackupResponseCB cb, void* ctx) KVA_SERVICE_VIRTUAL;                      \
    virtual void addOnCommandRequest(OnCommandRequestCB cb, void* ctx) KVA_SERVICE_VIRTUAL;                      \
    virtual void addOnCommandResponse(OnCommandResponseCB cb, void* ctx) KVA_SERVICE_VIRTUAL;                    \
    virtual void addOnParamResponse(OnParamResponseCB cb, void* ctx) KVA_SERVICE_VIRTUAL;                        \
    virtual void addOnShortMessage(OnShortMessageCB cb, void* ctx) KVA_SERVICE_VIRTUAL;                          \
    virtual void addOnQueryObjects(OnQueryObjectsCB cb, void* ctx) KVA_SERVICE_VIRTUAL;                          \
    virtual void addOnUserSwitched(OnHandleCB cb, void* ctx) KVA_SERVICE_VIRTUAL;                                \
    /* ==== Callbacks: removal ==================================================================== */                  \
    /* del removes the pair from the scope it was added to. Scoped forms: 0, or Result::INVALID_HANDLE. */              \
    virtual std::int32_t delOnObjChange(OnObjChangeCB cb, void* ctx, const ServiceHandle& obj) KVA_SERVICE_VIRTUAL; \
    virtual std::int32_t delOnObjChange(OnObjChangeCB cb, void* ctx, const unsigned int& typeId) KVA_SERVICE_VIRTUAL; \
    virtual void delOnObjChange(OnObjChangeCB cb, void* ctx) KVA_SERVICE_VIRTUAL;                                \
    virtual std::int32_t delOnObjNew(OnObjNewCB cb, void* ctx, const unsigned int& typeId) KVA_SERVICE_VIRTUAL;  \
    virtual void delOnObjNew(OnObjNewCB cb, void* ctx) KVA_SERVICE_VIRTUAL;                                      \
    virtual std::int32_t delOnObjValidChange(OnObjValidChangeCB cb, void* ctx, const ServiceHandle& obj) KVA_SERVICE_VIRTUAL; \
    virtual std::int32_t delOnObjValidChange(OnObjValidChangeCB cb, void* ctx, const unsigned int& typeId) KVA_SERVICE_VIRTUAL; \
    virtual void delOnObjValidChange(OnObjValidChangeCB cb, void* ctx) KVA_SERVICE_VIRTUAL;                      \
    virtual std::int32_t delOnObjStateChange(OnObjStateChangeCB cb, void* ctx, const ServiceHandle& obj) KVA_SERVICE_VIRTUAL; \
    virtual std::int32_t delOnObjStateChange(OnObjStateChangeCB cb, void* ctx, const unsigned int& typeId) KVA_SERVICE_VIRTUAL; \
    virtual void delOnObjStateChange(OnObjStateChangeCB cb, void* ctx) KVA_SERVICE_VIRTUAL;                      \
    virtual std::int32_t delOnObjChangeRequest(OnObjChangeRequestCB cb, void* ctx, const ServiceHandle& obj) KVA_SERVICE_VIRTUAL; \
    virtual std::int32_t delOnObjChangeRequest(OnObjChangeRequestCB cb, void* ctx, const unsigned int& typeId) KVA_SERVICE_VIRTUAL; \
    virtual void delOnObjChangeRequest(OnObjChangeRequestCB cb, void* ctx) KVA_SERVICE_VIRTUAL;                  \
    virtual std::int32_t delOnObjCreateRequest(OnObjCreateRequestCB cb, void* ctx, const unsigned int& typeId) KVA_SERVICE_VIRTUAL; \
    virtual void delOnObjCreateRequest(OnObjCreateRequestCB cb, void* ctx) KVA_SERVICE_VIRTUAL;                  \
    virtual void delOnResponse(OnResponseCB cb, void* ctx) KVA_SERVICE_VIRTUAL;                                  \
    virtual void delOnTransaction(OnTransactionCB cb, void* ctx) KVA_SERVICE_VIRTUAL;                            \
    virtual void delOnAuthenticated(OnAuthenticatedCB cb, void* ctx) KVA_SERVICE_VIRTUAL;                        \
    virtual void delOnDisconnected(OnNotifyCB cb, void* ctx) KVA_SERVICE_VIRTUAL;                                \
    virtual void delOnMainUnitDetected(OnNotifyCB cb, void* ctx) KVA_SERVICE_VIRTUAL;                            \
    virtual void delOnConnected(OnNotifyCB cb, void* ctx) KVA_SERVICE_VIRTUAL;                                   \
    virtual void delOnServiceDetected(OnHandleCB cb, void* ctx) KVA_SERVICE_VIRTUAL;                             \
    virtual void delOnServiceLost(OnHandleCB cb, void* ctx) KVA_SERVICE_VIRTUAL;                                 \
    virtual void delOnRemoteMainUnitDetected(OnHandleCB cb, void* ctx) KVA_SERVICE_VIRTUAL;                      \
    virtual void delOnRemoteMainUnitLost(OnHandleCB cb, void* ctx) KVA_SERVICE_VIRTUAL;                          \
    virtual void delOnError(OnErrorCB cb, void* ctx) KVA_SERVICE_VIRTUAL;                                        \
    virtual void delOnRequestCompleted(OnRequestCompletedCB cb, void* ctx) KVA_SERVICE_VIRTUAL;                  \
    virtual void delOnSystemChange(OnSystemChangeCB cb, void* ctx) KVA_SERVICE_VIRTUAL;                          \
    virtual void delOnFileReceived(OnFileReceivedCB cb, void* ctx) KVA_SERVICE_VIRTUAL;                          \
    virtual void delOnTransferFilesFinished(OnTransferFilesFinishedCB cb, void* ctx) KVA_SERVICE_VIRTUAL;        \
    virtual void delOnSystemInfoResponse(OnSystemInfoResponseCB cb, void* ctx) KVA_SERVICE_VIRTUAL;              \
    virtual void delOnNodesResponse(OnNodesResponseCB cb, void* ctx) KVA_SERVICE_VIRTUAL;                        \
    virtual void delOnNodeInfoResponse(OnNodeInfoResponseCB cb, void* ctx) KVA_SERVICE_VIRTUAL;                  \
    virtual void delOnBackupResponse(OnBackupResponseCB cb, void* ctx) KVA_SERVICE_VIRTUAL;                      \
    virtual void delOnCommandRequest(OnCommandRequestCB cb, void* ctx) KVA_SERVICE_VIRTUAL;                      \
    virtual void delOnCommandResponse(OnCommandResponseCB cb, void* ctx) KVA_SERVICE_VIRTUAL;                    \
    virtual void delOnParamResponse(OnParamResponseCB cb, void* ctx) KVA_SERVICE_VIRTUAL;                        \
    virtual void delOnShortMessage(OnShortMessageCB cb, void* ctx) KVA_SERVICE_VIRTUAL;                          \
    virtual void delOnQueryObjects(OnQueryObjectsCB cb, void* ctx) KVA_SERVICE_VIRTUAL;                          \
    virtual void delOnUserSwitched(OnHandleCB cb, void* ctx) KVA_SERVICE_VIRTUAL;                                \
    /* ==== Log-on, sessions and users ============================================================== */                \
    /* logOn: sends the log-on (an HMI with user and password, a background service without) and returns; */            \
    /* requestId names it (0 when refused). The answer comes as OnAuthenticated, then OnConnected once the */           \
    /* service is synchronised, both on the delivering thread. Refusals: Result::NOT_INITIALISED, Result::LOGON_OFFLINE, Result::SYNCHRONISING */ \
    /* (Result::SYNCHRONISING), Result::LOGON_ACTIVE, Result::ALREADY_LOGGED_ON, Result::WRONG_CATEGORY, */             \
    /* Result::EMPTY_LOGON_SYSTEMID, Result::OTHER_SYSTEM, Result::LOGON_MU_UNAVAILABLE. */                             \
    virtual std::int32_t logOn(const KessTypes::Binary16& systemId, const std::wstring& user, const std::wstring& password, \
                               const std::wstring& connection, unsigned int& requestId) KVA_SERVICE_VIRTUAL;     \
    virtual std::int32_t logOn(const KessTypes::Binary16& systemId, const std::wstring& user, const std::wstring& password, \
                               unsigned int& requestId) KVA_SERVICE_VIRTUAL;                                     \
    virtual std::int32_t logOn(const std::wstring& connection, unsigned int& requestId) KVA_SERVICE_VIRTUAL;     \
    virtual std::int32_t logOn(unsigned int& requestId) KVA_SERVICE_VIRTUAL;                                     \
    /* logOff: 0; Result::NOT_INITIALISED, Result::LOGON_NOT_ONLINE, Result::NOT_LOGGED_ON. */                          \
    /* openSession / closeSession: a background service acts for a user */                                              \
    /* through a Session, which stays the framework's until closeSession (session is nulled). */                        \
    /* Result::SESSION_HANDLE_RESERVED ( session not null), Result::SESSION_NOT_ONLINE, Result::NOT_AUTHENTICATED */    \
    /* (Result::NOT_AUTHENTICATED), Result::HMI_SESSION, Result::NO_SESSION, Result::UNKNOWN_SESSION. */                \
    /* getSessionInfo: the session's user into the empty handle (the caller's); Result::TARGET_RESERVED */              \
    /* (Result::TARGET_RESERVED), Result::NO_SESSION. */                                                                \
    virtual std::int32_t logOff() KVA_SERVICE_VIRTUAL;                                                           \
    virtual std::int32_t openSession(const std::wstring& user, const std::wstring& password, Session*& session, \
                                     std::uint32_t& sessionId) KVA_SERVICE_VIRTUAL;                              \
    virtual std::int32_t closeSession(Session*& session) KVA_SERVICE_VIRTUAL;                                    \
    virtual std::int32_t getSessionInfo(ServiceHandle& user, Session*& session) KVA_SERVICE_VIRTUAL;             \
    /* File versions and conversion: synchronous. checkFileConversion: 0; Result::FILE_OPEN_FAILED, */                  \
    /* Result::UNKNOWN_FILE_KIND. */                                                                                    \
    virtual void getSnapshotFileVersion(int& major, int& minor) KVA_SERVICE_VIRTUAL;                             \
    virtual void getHistoryFileVersion(int& major, int& minor) KVA_SERVICE_VIRTUAL;                              \
    virtual std::int32_t checkFileConversion(const std::string& path) KVA_SERVICE_VIRTUAL;                       \
    virtual std::int32_t writeFileDump(const std::string& path, const std::string& outBase) KVA_SERVICE_VIRTUAL; \
    /* changePassword: asks the MainUnit, which checks the old password, to write the user's new one: */                \
    /* Result::NOT_CONNECTED, Result::NO_WRITE_ACCESS, Result::NOT_INITIALISED. */                                      \
    /* switchUser: sends the switch; the answer comes as OnUserSwitched. Result::NOT_CONNECTED, */                      \
    /* Result::OWN_BACKGROUND_SWITCH. */                                                                                \
    virtual std::int32_t changePassword(const std::wstring& user, const std::wstring& oldPassword,            \
                                        const std::wstring& newPassword, Session*& session) KVA_SERVICE_VIRTUAL; \
    virtual std::int32_t switchUser(const std::wstring& user, const std::wstring& password, unsigned int& requestId, \
                                    Session*& session) KVA_SERVICE_VIRTUAL;                                      \
    /* ==== Objects: finding, handles, lists ========================================================== */              \
    /* Synchronous reads of the service's own store (no MainUnit round trip). A handle or list the */                   \
    /* framework fills is the caller's: give it back with releaseObjHandle / releaseObjList. A handle */                \
    /* passed in must be empty where it is filled, else Result::TARGET_RESERVED; one that is no */                      \
    /* handle: Result::INVALID_HANDLE. transaction 0 reads the store, another one that */                               \
    /* transaction's view (Result::NO_TRANSACTION); a session reads with its user's rights. */                          \
    /* getObj: the store's Result::NOT_REGISTERED when none is listed. getObjList / mergeObjList: */                    \
    /* Result::INVALID_ARGUMENT, Result::NO_FILTER, Result::NO_SESSION. */                                              \
    virtual std::int32_t getObj(ServiceHandle& obj, const KessTypes::Binary16& objId, std::int64_t& transaction, \
                                Session*& session) KVA_SERVICE_VIRTUAL;                                          \
    virtual std::int32_t getObj(ServiceHandle& obj, const unsigned int& typeId, const KessTypes::Binary16& objId, \
                                std::int64_t& transaction, Session*& session) KVA_SERVICE_VIRTUAL;               \
    virtual std::int32_t getObjList(const ServiceHandle& filter, ObjList*& input, ObjList*& list) KVA_SERVICE_VIRTUAL; \
    virtual std::int32_t getObjList(ObjList*& list, Session*& session) KVA_SERVICE_VIRTUAL;                      \
    virtual std::int32_t getObjList(const ServiceHandle& filter, ObjList*& list, std::int64_t& transaction,   \
                                    Session*& session) KVA_SERVICE_VIRTUAL;                                      \
    virtual std::int32_t mergeObjList(const ServiceHandle& filter, ObjList*& list, std::int64_t& transaction, \
                                      Session*& session) KVA_SERVICE_VIRTUAL;                                    \
    /* getConfig: a copy of the configuration. getMy...ID / getMy...Obj / getApplicationObj: the identity */            \
    /* after initialise (Result::NOT_INITIALISED before); the Obj forms fill a new handle, the */                       \
    /* caller's. getApplicationObj: Result::EMPTY_APP_TYPE, Result::MU_NOT_AVAILABLE. */                                \
    virtual std::int32_t getConfig(ConfigData& config) KVA_SERVICE_VIRTUAL;                                      \
    virtual std::int32_t getMyServiceID(KessTypes::Binary16& id) KVA_SERVICE_VIRTUAL;                            \
    virtual std::int32_t getMyMainUnitID(KessTypes::Binary16& id) KVA_SERVICE_VIRTUAL;                           \
    virtual std::int32_t getMyServiceObj(ServiceHandle& obj) KVA_SERVICE_VIRTUAL;                                \
    virtual std::int32_t getMyMainUnitObj(ServiceHandle& obj) KVA_SERVICE_VIRTUAL;                               \
    virtual std::int32_t getApplicationObj(ServiceHandle& obj, const std::wstring& appTypeName) KVA_SERVICE_VIRTUAL; \
    /* check: whether the filter object selects the object or type. Result::NO_FILTER. */                               \
    virtual std::int32_t check(const ServiceHandle& filter, const ServiceHandle& obj, bool& selected) KVA_SERVICE_VIRTUAL; \
    virtual std::int32_t check(const ServiceHandle& filter, const unsigned int& typeId, bool& selected) KVA_SERVICE_VIRTUAL; \
    /* createObj / createLocationObj / createSingletonObj / createFilterObj / createObjExt: a new object, */            \
    /* not yet registered, into the empty handle (the caller's). Nothing is sent until registerObj. */                  \
    /* Result::TARGET_RESERVED, Result::NO_FILTER, Result::INVALID_SETTING, */                                          \
    /* Result::INVALID_SETTING, Result::INVALID_ARGUMENT, Result::EMPTY_OBJID */                                        \
    /*, or the store's ObjResult codes. */                                                                              \
    virtual std::int32_t createObj(ServiceHandle& obj, const unsigned int& typeId, Session*& session) KVA_SERVICE_VIRTUAL; \
    virtual std::int32_t createObj(ServiceHandle& obj, const ServiceHandle& source, bool copyUniqueGroups,     \
                                   Session*& session) KVA_SERVICE_VIRTUAL;                                       \
    virtual std::int32_t createLocationObj(ServiceHandle& obj, const unsigned int& typeId,                    \
                                           const KessTypes::Binary16& objId, Session*& session) KVA_SERVICE_VIRTUAL; \
    virtual std::int32_t createSingletonObj(ServiceHandle& obj, const unsigned int& typeId, Session*& session) KVA_SERVICE_VIRTUAL; \
    virtual std::int32_t createFilterObj(ServiceHandle& obj, const std::uint32_t& kind, const void* value,     \
                                         const std::uint32_t* operand, Session*& session) KVA_SERVICE_VIRTUAL;   \
    /* releaseObjHandle / releaseObjList: give back what the framework filled; the argument is nulled. */               \
    /* copyObjHandle: a second reference into the empty handle (Result::TARGET_RESERVED). */                            \
    /* setTag / getTag: the application's own pointer on a handle; the framework never frees it. */                     \
    virtual std::int32_t releaseObjHandle(ServiceHandle& obj) KVA_SERVICE_VIRTUAL;                               \
    virtual std::int32_t releaseObjList(ObjList*& list) KVA_SERVICE_VIRTUAL;                                     \
    virtual std::int32_t copyObjHandle(ServiceHandle& obj, const ServiceHandle& source) KVA_SERVICE_VIRTUAL;     \
    virtual std::int32_t setTag(const ServiceHandle& obj, ObjTag* tag) KVA_SERVICE_VIRTUAL;                      \
    virtual std::int32_t getTag(const ServiceHandle& obj, ObjTag*& tag) KVA_SERVICE_VIRTUAL;                     \
    /* ==== Objects: reading and writing values ====================================================== */               \
    /* getAttrib (every form): synchronous read from the store; selector 0 the value, 1 the type default, */            \
    /* 2/3 minimum and maximum. Result::WRONG_DATATYPE when the attribute has */                                        \
    /* another data type, Result::NO_READ_ACCESS without the right, else the store's ObjResult codes. */                \
    /* The const char16_t* form points into the store: valid while the caller holds lockStore. */                       \
    KVA_SERVICE_SCALAR_TYPES(KVA_SERVICE_GETATTRIB_DECL)                                                      \
    virtual std::int32_t getAttrib(const ServiceHandle& obj, const std::uint8_t& attrib, KessTypes::KVAArray& value, \
                                   const std::uint8_t& selector, Session*& session) KVA_SERVICE_VIRTUAL;         \
    virtual std::int32_t getAttrib(const ServiceHandle& obj, const std::uint8_t& attrib, std::uint16_t& limit, \
                                   KessTypes::ResString& value, const std::uint8_t& selector, Session*& session) KVA_SERVICE_VIRTUAL; \
    virtual std::int32_t getAttrib(const ServiceHandle& obj, const std::uint8_t& attrib, KessTypes::ResString& value, \
                                   const std::uint8_t& selector, Session*& session) KVA_SERVICE_VIRTUAL;         \
    virtual std::int32_t getAttrib(const ServiceHandle& obj, const std::uint8_t& attrib, std::wstring& value, \
                                   const std::uint8_t& selector, Session*& session) KVA_SERVICE_VIRTUAL;         \
    /* setAttrib / setGroup / setGroups / updateObj: an unregistered object (or any while a configuration */            \
    /* is open) is written at once; a registered one of a connected service goes to the MainUnit as a */                \
    /* change request (requestId names it; the answer arrives on the delivering thread as OnResponse / */               \
    /* OnRequestCompleted, or through waitAction inside an action); a handle of a transaction writes into */            \
    /* it; the service's own objects are written locally while it is not connected. checkUnchanged: an */               \
    /* equal value is not written and answers Result::UNCHANGED. Failures: */                                           \
    /* Result::NOT_INITIALISED, Result::NOT_CONNECTED, Result::CONFIG_NOT_OPEN, */                                      \
    /* Result::NO_TRANSACTION, Result::NO_WRITE_ACCESS, Result::READ_ONLY_OBJECT, GUEST */                              \
    /* (Result::GUEST_SESSION), or the store's ObjResult codes. The values stay the caller's. */                        \
    KVA_SERVICE_SCALAR_TYPES(KVA_SERVICE_SETATTRIB_DECL)                                                      \
    virtual std::int32_t setAttrib(const ServiceHandle& obj, const std::uint8_t& attrib, const KessTypes::KVAArray& value, \
                                   unsigned int& requestId, bool checkUnchanged, Session*& session) KVA_SERVICE_VIRTUAL; \
    virtual std::int32_t setAttrib(const ServiceHandle& obj, const std::uint8_t& attrib, const KessTypes::ResString& value, \
                                   unsigned int& requestId, bool checkUnchanged, Session*& session) KVA_SERVICE_VIRTUAL; \
    virtual std::int32_t setAttrib(const ServiceHandle& obj, const std::uint8_t& attrib, const std::wstring& value, \
                                   unsigned int& requestId, bool checkUnchanged, Session*& session) KVA_SERVICE_VIRTUAL; \
    /* getGroup: every value of the group into values (the caller's), synchronous. */                                   \
    virtual std::int32_t getGroup(const ServiceHandle& obj, const std::uint8_t& group,                        \
                                  std::vector<KessTypes::KVAArray>& values, Session*& session) KVA_SERVICE_VIRTUAL; \
    virtual std::int32_t setGroup(const ServiceHandle& obj, const std::uint8_t& group,                        \
                                  const std::vector<KessTypes::KVAArray>& values, unsigned int& requestId, bool flag, \
                                  Session*& session) KVA_SERVICE_VIRTUAL;                                        \
    virtual std::int32_t setGroups(const ServiceHandle& obj, const std::uint8_t& count, const GroupValues* entries, \
                                   unsigned int& requestId, bool checkUnchanged, Session*& session) KVA_SERVICE_VIRTUAL; \
    virtual std::int32_t updateObj(const ServiceHandle& target, const ServiceHandle& source, bool flag,       \
                                   unsigned int& requestId, bool flag2, Session*& session) KVA_SERVICE_VIRTUAL;  \
    /* registerObj: lists a new object (owner ownerId) and publishes it as the writes above do. */                      \
    /* Result::ALREADY_REGISTERED, Result::NOT_CONNECTED, Result::NO_TRANSACTION. */                                    \
    /* deleteObj: marks the object invalid the same way; Result::ALREADY_DELETED for one that */                        \
    /* is invalid already. */                                                                                           \
    virtual std::int32_t registerObj(const ServiceHandle& obj, unsigned int& requestId,                       \
                                     const KessTypes::Binary16& ownerId, std::int64_t& transaction,           \
                                     Session*& session) KVA_SERVICE_VIRTUAL;                                     \
    virtual std::int32_t deleteObj(const ServiceHandle& obj, unsigned int& requestId, Session*& session) KVA_SERVICE_VIRTUAL; \
    /* Properties, versions and state of objects: synchronous reads into the caller's out-parameters; */                \
    /* Result::INVALID_HANDLE or the store's ObjResult codes. */                                                        \
    virtual std::int32_t getObjProperties(const ServiceHandle& obj, ObjProps& props) KVA_SERVICE_VIRTUAL;        \
    virtual std::int32_t getGroupProperties(const ServiceHandle& obj, const std::uint8_t& group,              \
                                            GroupProps& props) KVA_SERVICE_VIRTUAL;                              \
    virtual std::int32_t getAttribProperties(const ServiceHandle& obj, const std::uint8_t& attrib,            \
                                             AttribProps& props) KVA_SERVICE_VIRTUAL;                            \
    virtual std::int32_t getObjTypeVersion(const unsigned int& typeId, std::uint16_t& major,                  \
                                           std::uint16_t& compatibility) KVA_SERVICE_VIRTUAL;                    \
    virtual std::int32_t isObjRegistered(const ServiceHandle& obj, bool& registered) KVA_SERVICE_VIRTUAL;        \
    virtual std::int32_t isObjAvailable(const ServiceHandle& obj, bool& available) KVA_SERVICE_VIRTUAL;          \
    virtual std::int32_t getObjTransaction(const ServiceHandle& obj, std::int64_t& transaction) KVA_SERVICE_VIRTUAL; \
    virtual std::int32_t getObjID(const ServiceHandle& obj, KessTypes::Binary16& objId) KVA_SERVICE_VIRTUAL;     \
    /* ==== Rights =================================================================================== */               \
    /* getCurrentUser: the logged-on user of an online HMI into the empty handle (the caller's); 0 and the */           \
    /* handle left empty for a background service or while nobody is logged on; else the store's codes. */              \
    /* getUserRights / getAttribAccess: what the user may do, synchronous. getUserObjs: a new list of user */           \
    /* objects (the caller's). */                                                                                       \
    virtual std::int32_t getCurrentUser(ServiceHandle& user) KVA_SERVICE_VIRTUAL;                                \
    virtual std::int32_t getUserRights(std::uint8_t& rights) KVA_SERVICE_VIRTUAL;                                \
    virtual std::int32_t getAttribAccess(const ServiceHandle& obj, const std::uint8_t& attrib, bool& writable, \
                                         bool& readable) KVA_SERVICE_VIRTUAL;                                    \
    virtual std::int32_t getUserObjs(ObjList*& list, int value, std::uint8_t op) KVA_SERVICE_VIRTUAL;            \
    /* ==== Transactions ============================================================================== */              \
    /* transactionStart: a transaction over the listed objects or the filter's; transaction receives its */             \
    /* number. transactionCommit sends its writes together; the MainUnit answers with OnTransaction and */              \
    /* OnRequestCompleted on the delivering thread. transactionClose drops it unsent. Result::TRANSACTION_HANDLE_NOT_EMPTY */ \
    /* (Result::TRANSACTION_HANDLE_NOT_EMPTY), Result::NO_TRANSACTION, Result::INVALID_HANDLE, */                       \
    /* Result::TRANSACTION_NOT_CONNECTED, Result::TRANSACTION_STATE, Result::TRANSACTION_SEND. */                       \
    /* The list stays the caller's. */                                                                                  \
    virtual std::int32_t transactionStart(ObjList*& list, std::int64_t& transaction) KVA_SERVICE_VIRTUAL;        \
    virtual std::int32_t transactionStart(const ServiceHandle& filter, std::int64_t& transaction) KVA_SERVICE_VIRTUAL; \
    virtual std::int32_t transactionCommit(std::int64_t& transaction, unsigned int& requestId,                \
                                           Session*& session) KVA_SERVICE_VIRTUAL;                               \
    virtual std::int32_t transactionClose(std::int64_t& transaction) KVA_SERVICE_VIRTUAL;                        \
    /* ==== Administration and questions to the network =============================================== */              \
    /* Each sends one request and returns; requestId names it; the answer comes on the delivering thread */             \
    /* (OnBackupResponse, OnSystemChange, OnSystemInfoResponse, OnNodesResponse, OnNodeInfoResponse, */                 \
    /* OnCommandResponse, OnParamResponse). The request objects stay the caller's. Refusals: */                         \
    /* Result::OFFLINE_MODE, Result::NOT_CONNECTED, Result::NO_MODE, */                                                 \
    /* Result::FILES_REQUEST_WRITE, Result::SYSTEMID_REFUSED; changeSystemID also Result::CHANGE_NO_RECEIVER */         \
    /* Result::CHANGE_MANY_RECEIVERS, Result::CHANGE_WRITE. log and sendShortMessage send without an answer. */         \
    virtual std::int32_t backup(unsigned int& requestId, const std::string& path, const KessTypes::Binary16& node, \
                                const KessTypes::Binary16& application) KVA_SERVICE_VIRTUAL;                     \
    virtual std::int32_t changeSystemID(const SystemChangeRequest& request, unsigned int& requestId) KVA_SERVICE_VIRTUAL; \
    virtual std::int32_t getSystemsInfo(const SystemsInfoRequest& request, unsigned int& requestId) KVA_SERVICE_VIRTUAL; \
    virtual std::int32_t getNodes(const NodesRequest& request, unsigned int& requestId) KVA_SERVICE_VIRTUAL;     \
    virtual std::int32_t getNodeInfo(const NodeInfoRequest& request, unsigned int& requestId) KVA_SERVICE_VIRTUAL; \
    virtual std::int32_t commandRequest(const CommandRequest& request, unsigned int& requestId) KVA_SERVICE_VIRTUAL; \
    virtual std::int32_t log(const LogEntryPush& entry) KVA_SERVICE_VIRTUAL;                                     \
    virtual std::int32_t paramRequest(const ParamRequest& request, unsigned int& requestId) KVA_SERVICE_VIRTUAL; \
    virtual std::int32_t sendShortMessage(const ShortMessage& message) KVA_SERVICE_VIRTUAL;                      \
    /* ==== Actions: waiting for answers ================================================================ */            \
    /* beginAction opens a bracket on the calling thread: the answers of the requests sent inside it */                 \
    /* are collected, and the first failure is kept (unless ignoreErrors). waitAction waits for every */                \
    /* answer (on the delivering thread it delivers further events meanwhile) and hands the first failure to */         \
    /* error; getActionResult reads it without waiting; suspendAction stops collecting; endAction closes */             \
    /* the bracket of that thread. Result::NO_ACTION, Result::ACTION_PENDING, */                                        \
    /* Result::ACTION_CANCELLED when deinitialise ended the wait. setActionError records a failure */                   \
    /* as the action's own and returns the code. */                                                                     \
    virtual std::int32_t beginAction(bool ignoreErrors) KVA_SERVICE_VIRTUAL;                                     \
    virtual std::int32_t suspendAction() KVA_SERVICE_VIRTUAL;                                                    \
    virtual std::int32_t waitAction(KessTypes::KVAError::Holder& error) KVA_SERVICE_VIRTUAL;                     \
    virtual std::int32_t getActionResult(KessTypes::KVAError::Holder& error) KVA_SERVICE_VIRTUAL;                \
    virtual std::int32_t endAction(std::uint32_t threadId) KVA_SERVICE_VIRTUAL;                                  \
    virtual std::int32_t setActionError(std::int32_t code, const ServiceHandle& obj, std::uint8_t group,      \
                                        std::uint8_t attrib) KVA_SERVICE_VIRTUAL;                                \
    /* ==== Helpers ==================================================================================== */             \
    /* createAutoUpdateObjList: a new list kept current by the framework's object events; the caller owns */            \
    /* and deletes it. */                                                                                               \
    virtual AutoUpdateObjList* createAutoUpdateObjList() KVA_SERVICE_VIRTUAL;                                    \
    /* transferFiles: asks the MainUnit to push files; the end comes as OnTransferFilesFinished. */                     \
    /* Result::NOT_CONNECTED, Result::TRANSFER_NOT_SOURCE_NODE, Result::TRANSFER_SEND_FAILED */                         \
    /*. */                                                                                                              \
    virtual std::int32_t transferFiles(const FileTransfer::FileTransferConfig& config, unsigned int& requestId) KVA_SERVICE_VIRTUAL; \
    /* waitForHandles / waitForSyncEvents: the index of the first ready handle or event; kTimeout (258) */              \
    /* after timeoutMs; -1 on failure. On the delivering thread (EEventType_WINMSG) events are delivered */             \
    /* while it waits (and the end of the time answers -1). */                                                          \
    virtual std::int32_t waitForHandles(std::uint32_t count, const int* handles, std::uint32_t timeoutMs) KVA_SERVICE_VIRTUAL; \
    virtual std::int32_t waitForSyncEvents(std::uint32_t count, KessTools::SyncEvent** events,                \
                                           std::uint32_t timeoutMs) KVA_SERVICE_VIRTUAL;                         \
    /* getAttrib (char16_t view): see the value group above; length and value point into the store. */                  \
    virtual std::int32_t getAttrib(const ServiceHandle& obj, const std::uint8_t& attrib, std::uint16_t& length, \
                                   const char16_t*& value, const std::uint8_t& selector, Session*& session) KVA_SERVICE_VIRTUAL; \
    /* lockStore / unlockStore: hold the store's lock across several calls (re-entrant, per thread). */                 \
    virtual void lockStore() KVA_SERVICE_VIRTUAL;                                                                \
    virtual void unlockStore() KVA_SERVICE_VIRTUAL;                                                              \
    /* createObjExt: createObj with a given ObjID (Result::EMPTY_OBJID). getObjAccesses: how many */                    \
    /* handles refer to the object. */                                                                                  \
    virtual std::int32_t createObjExt(ServiceHandle& obj, const unsigned int& typeId, const KessTypes::Binary16& objId, \
                                      Session*& session) KVA_SERVICE_VIRTUAL;                                    \
    virtual std::int32_t getObjAccesses(const ServiceHandle& obj, std::uint16_t& count) KVA_SERVICE_VIRTUAL;     \
    /* cpSystem / mvSystem: copy or move a service's data of one system to another before initialise; */                \
    /* Result::ALREADY_INITIALISED, Result::DEST_SYSTEM_EXISTS, Result::COPY_RENAME_FAILED, */                          \
    /* Result::SERVICE_DEST_EXISTS, Result::SERVICE_DEST_MISSING. */                                                    \
    /* restore: administrators only (Result::NO_READ_ACCESS); checks the set's first snapshot */                        \
    /* (Result::FILE_OPEN_FAILED, or checkFileConversion's code) and sends the request (requestId); */                  \
    /* Result::NO_MODE before log-on. */                                                                                \
    virtual std::int32_t cpSystem(const std::string& dataPath, const KessTypes::Binary16& sourceSystemId,     \
                                  const KessTypes::Binary16& destSystemId, const KessTypes::Binary16& serviceId, \
                                  const std::wstring& name, const KessTypes::Binary16& serviceObjId, bool isHMI) KVA_SERVICE_VIRTUAL; \
    virtual std::int32_t mvSystem(const std::string& dataPath, const KessTypes::Binary16& sourceSystemId,     \
                                  const KessTypes::Binary16& destSystemId, const KessTypes::Binary16& serviceId, \
                                  const std::wstring& name, const KessTypes::Binary16& serviceObjId, bool isHMI) KVA_SERVICE_VIRTUAL; \
    virtual std::int32_t restore(unsigned int& requestId, const std::string& path, bool overwrite,            \
                                 const KessTypes::Binary16& node, const KessTypes::Binary16& application) KVA_SERVICE_VIRTUAL;

#define KVA_HIST_SERVICE_API_OPERATIONS                                                                       \
    /* History queries (HistServiceAPI of the same framework): */                                                       \
    /* request asks the history for the filter's objects and returns; requestId names it; the entries */                \
    /* come as OnHistoryCount and OnHistoryReceived on the delivering thread. Result::NOT_HISTORY_FILTER, */            \
    /* Result::HISTORY_REQUEST_RANGE, Result::NOT_CONNECTED, Result::INVALID_ARGUMENT. getHistObjList: a new */         \
    /* list (the caller's, releaseHistObjList). */                                                                      \
    virtual void addOnHistoryReceived(OnHistoryReceivedCB cb, void* ctx) KVA_SERVICE_VIRTUAL;                    \
    virtual void addOnHistoryCount(OnHistoryCountCB cb, void* ctx) KVA_SERVICE_VIRTUAL;                          \
    virtual void delOnHistoryReceived(OnHistoryReceivedCB cb, void* ctx) KVA_SERVICE_VIRTUAL;                    \
    virtual void delOnHistoryCount(OnHistoryCountCB cb, void* ctx) KVA_SERVICE_VIRTUAL;                          \
    virtual std::int32_t request(unsigned int& requestId, const ServiceHandle& histFilter) KVA_SERVICE_VIRTUAL;  \
    virtual std::int32_t cancelRequest(unsigned int& requestId) KVA_SERVICE_VIRTUAL;                             \
    virtual std::int32_t getHistObjList(const unsigned int& requestId, HistObjList*& list) KVA_SERVICE_VIRTUAL;  \
    virtual std::int32_t releaseHistObjList(HistObjList*& list) KVA_SERVICE_VIRTUAL;

class ServiceAPI {
public:
    // No operation answers it any more: every operation is built. Kept for the applications that
    // test for it until the next major version.
    [[deprecated("no operation answers it")]] static constexpr std::int32_t mc_nErrNotBuilt =
        Result::NOT_BUILT;

#define KVA_SERVICE_VIRTUAL = 0
    KVA_SERVICE_API_OPERATIONS
#undef KVA_SERVICE_VIRTUAL

protected:
    ServiceAPI() = default;
    ServiceAPI(const ServiceAPI&) {}
    ServiceAPI& operator=(const ServiceAPI&) { return *this; }
    virtual ~ServiceAPI() = default;

    friend class ServiceAPIFactory;
};

class HistServiceAPI {
public:
#define KVA_SERVICE_VIRTUAL = 0
    KVA_HIST_SERVICE_API_OPERATIONS
#undef KVA_SERVICE_VIRTUAL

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
