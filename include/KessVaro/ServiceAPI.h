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

// Every operation of the interface in its fixed order (KVA_SERVICE_VIRTUAL decides pure or override).
#define KVA_SERVICE_API_OPERATIONS                                                                            \
    virtual KessTypes::KMVersion getVersion() KVA_SERVICE_VIRTUAL;                                               \
    virtual std::int32_t setConfig(const ConfigData& config) KVA_SERVICE_VIRTUAL;                                \
    virtual std::int32_t initialise(ObjList*& ownObjs, const std::wstring& configDir, int category) KVA_SERVICE_VIRTUAL; \
    virtual std::int32_t initialise(ObjList*& ownObjs, int category) KVA_SERVICE_VIRTUAL;                        \
    virtual std::int32_t initialise(ObjList*& ownObjs, const std::string& dataPath, const std::wstring& name) KVA_SERVICE_VIRTUAL; \
    virtual std::int32_t initialise(ObjList*& ownObjs, const KessTypes::Binary16& systemId, const std::wstring& name) KVA_SERVICE_VIRTUAL; \
    virtual std::int32_t initialise(ObjList*& ownObjs, const std::string& dataPath, const std::wstring& name, \
                                    const KessTypes::Binary16& serviceId) KVA_SERVICE_VIRTUAL;                   \
    virtual std::int32_t initialise(ObjList*& ownObjs, const KessTypes::Binary16& systemId, const std::wstring& name, \
                                    const KessTypes::Binary16& serviceId) KVA_SERVICE_VIRTUAL;                   \
    virtual std::int32_t initialise() KVA_SERVICE_VIRTUAL;                                                       \
    virtual std::int32_t deinitialise() KVA_SERVICE_VIRTUAL;                                                     \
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
    virtual std::int32_t logOn(const KessTypes::Binary16& systemId, const std::wstring& user, const std::wstring& password, \
                               const std::wstring& connection, unsigned int& requestId) KVA_SERVICE_VIRTUAL;     \
    virtual std::int32_t logOn(const KessTypes::Binary16& systemId, const std::wstring& user, const std::wstring& password, \
                               unsigned int& requestId) KVA_SERVICE_VIRTUAL;                                     \
    virtual std::int32_t logOn(const std::wstring& connection, unsigned int& requestId) KVA_SERVICE_VIRTUAL;     \
    virtual std::int32_t logOn(unsigned int& requestId) KVA_SERVICE_VIRTUAL;                                     \
    virtual std::int32_t logOff() KVA_SERVICE_VIRTUAL;                                                           \
    virtual std::int32_t openSession(const std::wstring& user, const std::wstring& password, Session*& session, \
                                     std::uint32_t& sessionId) KVA_SERVICE_VIRTUAL;                              \
    virtual std::int32_t closeSession(Session*& session) KVA_SERVICE_VIRTUAL;                                    \
    virtual std::int32_t getSessionInfo(ServiceHandle& user, Session*& session) KVA_SERVICE_VIRTUAL;             \
    virtual void getSnapshotFileVersion(int& major, int& minor) KVA_SERVICE_VIRTUAL;                             \
    virtual void getHistoryFileVersion(int& major, int& minor) KVA_SERVICE_VIRTUAL;                              \
    virtual std::int32_t checkFileConversion(const std::string& path) KVA_SERVICE_VIRTUAL;                       \
    virtual std::int32_t writeFileDump(const std::string& path, const std::string& outBase) KVA_SERVICE_VIRTUAL; \
    virtual std::int32_t changePassword(const std::wstring& user, const std::wstring& oldPassword,            \
                                        const std::wstring& newPassword, Session*& session) KVA_SERVICE_VIRTUAL; \
    virtual std::int32_t switchUser(const std::wstring& user, const std::wstring& password, unsigned int& requestId, \
                                    Session*& session) KVA_SERVICE_VIRTUAL;                                      \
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
    virtual std::int32_t getConfig(ConfigData& config) KVA_SERVICE_VIRTUAL;                                      \
    virtual std::int32_t getMyServiceID(KessTypes::Binary16& id) KVA_SERVICE_VIRTUAL;                            \
    virtual std::int32_t getMyMainUnitID(KessTypes::Binary16& id) KVA_SERVICE_VIRTUAL;                           \
    virtual std::int32_t getMyServiceObj(ServiceHandle& obj) KVA_SERVICE_VIRTUAL;                                \
    virtual std::int32_t getMyMainUnitObj(ServiceHandle& obj) KVA_SERVICE_VIRTUAL;                               \
    virtual std::int32_t getApplicationObj(ServiceHandle& obj, const std::wstring& appTypeName) KVA_SERVICE_VIRTUAL; \
    virtual std::int32_t check(const ServiceHandle& filter, const ServiceHandle& obj, bool& selected) KVA_SERVICE_VIRTUAL; \
    virtual std::int32_t check(const ServiceHandle& filter, const unsigned int& typeId, bool& selected) KVA_SERVICE_VIRTUAL; \
    virtual std::int32_t createObj(ServiceHandle& obj, const unsigned int& typeId, Session*& session) KVA_SERVICE_VIRTUAL; \
    virtual std::int32_t createObj(ServiceHandle& obj, const ServiceHandle& source, bool copyUniqueGroups,     \
                                   Session*& session) KVA_SERVICE_VIRTUAL;                                       \
    virtual std::int32_t createLocationObj(ServiceHandle& obj, const unsigned int& typeId,                    \
                                           const KessTypes::Binary16& objId, Session*& session) KVA_SERVICE_VIRTUAL; \
    virtual std::int32_t createSingletonObj(ServiceHandle& obj, const unsigned int& typeId, Session*& session) KVA_SERVICE_VIRTUAL; \
    virtual std::int32_t createFilterObj(ServiceHandle& obj, const std::uint32_t& kind, const void* value,     \
                                         const std::uint32_t* operand, Session*& session) KVA_SERVICE_VIRTUAL;   \
    virtual std::int32_t releaseObjHandle(ServiceHandle& obj) KVA_SERVICE_VIRTUAL;                               \
    virtual std::int32_t releaseObjList(ObjList*& list) KVA_SERVICE_VIRTUAL;                                     \
    virtual std::int32_t copyObjHandle(ServiceHandle& obj, const ServiceHandle& source) KVA_SERVICE_VIRTUAL;     \
    virtual std::int32_t setTag(const ServiceHandle& obj, ObjTag* tag) KVA_SERVICE_VIRTUAL;                      \
    virtual std::int32_t getTag(const ServiceHandle& obj, ObjTag*& tag) KVA_SERVICE_VIRTUAL;                     \
    KVA_SERVICE_SCALAR_TYPES(KVA_SERVICE_GETATTRIB_DECL)                                                      \
    virtual std::int32_t getAttrib(const ServiceHandle& obj, const std::uint8_t& attrib, KessTypes::KVAArray& value, \
                                   const std::uint8_t& selector, Session*& session) KVA_SERVICE_VIRTUAL;         \
    virtual std::int32_t getAttrib(const ServiceHandle& obj, const std::uint8_t& attrib, std::uint16_t& limit, \
                                   KessTypes::ResString& value, const std::uint8_t& selector, Session*& session) KVA_SERVICE_VIRTUAL; \
    virtual std::int32_t getAttrib(const ServiceHandle& obj, const std::uint8_t& attrib, KessTypes::ResString& value, \
                                   const std::uint8_t& selector, Session*& session) KVA_SERVICE_VIRTUAL;         \
    virtual std::int32_t getAttrib(const ServiceHandle& obj, const std::uint8_t& attrib, std::wstring& value, \
                                   const std::uint8_t& selector, Session*& session) KVA_SERVICE_VIRTUAL;         \
    KVA_SERVICE_SCALAR_TYPES(KVA_SERVICE_SETATTRIB_DECL)                                                      \
    virtual std::int32_t setAttrib(const ServiceHandle& obj, const std::uint8_t& attrib, const KessTypes::KVAArray& value, \
                                   unsigned int& requestId, bool checkUnchanged, Session*& session) KVA_SERVICE_VIRTUAL; \
    virtual std::int32_t setAttrib(const ServiceHandle& obj, const std::uint8_t& attrib, const KessTypes::ResString& value, \
                                   unsigned int& requestId, bool checkUnchanged, Session*& session) KVA_SERVICE_VIRTUAL; \
    virtual std::int32_t setAttrib(const ServiceHandle& obj, const std::uint8_t& attrib, const std::wstring& value, \
                                   unsigned int& requestId, bool checkUnchanged, Session*& session) KVA_SERVICE_VIRTUAL; \
    virtual std::int32_t getGroup(const ServiceHandle& obj, const std::uint8_t& group,                        \
                                  std::vector<KessTypes::KVAArray>& values, Session*& session) KVA_SERVICE_VIRTUAL; \
    virtual std::int32_t setGroup(const ServiceHandle& obj, const std::uint8_t& group,                        \
                                  const std::vector<KessTypes::KVAArray>& values, unsigned int& requestId, bool flag, \
                                  Session*& session) KVA_SERVICE_VIRTUAL;                                        \
    virtual std::int32_t setGroups(const ServiceHandle& obj, const std::uint8_t& count, const GroupValues* entries, \
                                   unsigned int& requestId, bool checkUnchanged, Session*& session) KVA_SERVICE_VIRTUAL; \
    virtual std::int32_t updateObj(const ServiceHandle& target, const ServiceHandle& source, bool flag,       \
                                   unsigned int& requestId, bool flag2, Session*& session) KVA_SERVICE_VIRTUAL;  \
    virtual std::int32_t registerObj(const ServiceHandle& obj, unsigned int& requestId,                       \
                                     const KessTypes::Binary16& ownerId, std::int64_t& transaction,           \
                                     Session*& session) KVA_SERVICE_VIRTUAL;                                     \
    virtual std::int32_t deleteObj(const ServiceHandle& obj, unsigned int& requestId, Session*& session) KVA_SERVICE_VIRTUAL; \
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
    virtual std::int32_t getCurrentUser(ServiceHandle& user) KVA_SERVICE_VIRTUAL;                                \
    virtual std::int32_t getUserRights(std::uint8_t& rights) KVA_SERVICE_VIRTUAL;                                \
    virtual std::int32_t getAttribAccess(const ServiceHandle& obj, const std::uint8_t& attrib, bool& writable, \
                                         bool& readable) KVA_SERVICE_VIRTUAL;                                    \
    virtual std::int32_t getUserObjs(ObjList*& list, int value, std::uint8_t op) KVA_SERVICE_VIRTUAL;            \
    virtual std::int32_t transactionStart(ObjList*& list, std::int64_t& transaction) KVA_SERVICE_VIRTUAL;        \
    virtual std::int32_t transactionStart(const ServiceHandle& filter, std::int64_t& transaction) KVA_SERVICE_VIRTUAL; \
    virtual std::int32_t transactionCommit(std::int64_t& transaction, unsigned int& requestId,                \
                                           Session*& session) KVA_SERVICE_VIRTUAL;                               \
    virtual std::int32_t transactionClose(std::int64_t& transaction) KVA_SERVICE_VIRTUAL;                        \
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
    virtual std::int32_t beginAction(bool ignoreErrors) KVA_SERVICE_VIRTUAL;                                     \
    virtual std::int32_t suspendAction() KVA_SERVICE_VIRTUAL;                                                    \
    virtual std::int32_t waitAction(KessTypes::KVAError::Holder& error) KVA_SERVICE_VIRTUAL;                     \
    virtual std::int32_t getActionResult(KessTypes::KVAError::Holder& error) KVA_SERVICE_VIRTUAL;                \
    virtual std::int32_t endAction(std::uint32_t threadId) KVA_SERVICE_VIRTUAL;                                  \
    virtual std::int32_t setActionError(std::int32_t code, const ServiceHandle& obj, std::uint8_t group,      \
                                        std::uint8_t attrib) KVA_SERVICE_VIRTUAL;                                \
    virtual AutoUpdateObjList* createAutoUpdateObjList() KVA_SERVICE_VIRTUAL;                                    \
    virtual std::int32_t transferFiles(const FileTransfer::FileTransferConfig& config, unsigned int& requestId) KVA_SERVICE_VIRTUAL; \
    virtual std::int32_t waitForHandles(std::uint32_t count, const int* handles, std::uint32_t timeoutMs) KVA_SERVICE_VIRTUAL; \
    virtual std::int32_t waitForSyncEvents(std::uint32_t count, KessTools::SyncEvent** events,                \
                                           std::uint32_t timeoutMs) KVA_SERVICE_VIRTUAL;                         \
    virtual std::int32_t getAttrib(const ServiceHandle& obj, const std::uint8_t& attrib, std::uint16_t& length, \
                                   const char16_t*& value, const std::uint8_t& selector, Session*& session) KVA_SERVICE_VIRTUAL; \
    virtual void lockStore() KVA_SERVICE_VIRTUAL;                                                                \
    virtual void unlockStore() KVA_SERVICE_VIRTUAL;                                                              \
    virtual std::int32_t createObjExt(ServiceHandle& obj, const unsigned int& typeId, const KessTypes::Binary16& objId, \
                                      Session*& session) KVA_SERVICE_VIRTUAL;                                    \
    virtual std::int32_t getObjAccesses(const ServiceHandle& obj, std::uint16_t& count) KVA_SERVICE_VIRTUAL;     \
    virtual std::int32_t cpSystem(const std::string& dataPath, const KessTypes::Binary16& sourceSystemId,     \
                                  const KessTypes::Binary16& destSystemId, const KessTypes::Binary16& serviceId, \
                                  const std::wstring& name, const KessTypes::Binary16& serviceObjId, bool isHMI) KVA_SERVICE_VIRTUAL; \
    virtual std::int32_t mvSystem(const std::string& dataPath, const KessTypes::Binary16& sourceSystemId,     \
                                  const KessTypes::Binary16& destSystemId, const KessTypes::Binary16& serviceId, \
                                  const std::wstring& name, const KessTypes::Binary16& serviceObjId, bool isHMI) KVA_SERVICE_VIRTUAL; \
    virtual std::int32_t restore(unsigned int& requestId, const std::string& path, bool overwrite,            \
                                 const KessTypes::Binary16& node, const KessTypes::Binary16& application) KVA_SERVICE_VIRTUAL;

#define KVA_HIST_SERVICE_API_OPERATIONS                                                                       \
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
