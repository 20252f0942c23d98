/*
 * Declares the single class that implements the service API and the history API, handles events
 * through processEvent, receives network messages through onDDIMsg, and loads type definitions for
 * the object store. It holds the shared context m_C, the parts table m_parts and twelve
 * collaborator objects. Each collaborator is reached through an accessor that returns a reference.
 * Members are built in declaration order and destroyed in reverse: first the context, then the
 * parts, then the collaborators, each built from pieces of the context, the parts and sometimes
 * the framework itself. A set of getters lets outside readers see the shared state without going
 * through a collaborator.
 */
#pragma once
// The one implementation of ServiceAPI and HistServiceAPI: a service's whole runtime.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "KessTools/CriticalSection.h"
#include "KessTools/SyncEvent.h"
#include "KessTools/TLS.h"
#include "KessTypes/KVAError.h"
#include "KessVaro/MsgInterface.h"
#include "KessVaro/ServiceAPI.h"
#include "objstore/CallbackList.h"
#include "service/ServiceActions.h"
#include "service/ServiceCallouts.h"
#include "service/ServiceContext.h"
#include "service/ServiceParts.h"
#include "service/EvtHandler.h"
#include "ddi/messages/SyncPayloads.h"
#include "service/ServiceAdministration.h"
#include "service/ServiceObjAccess.h"
#include "service/ServiceObjWriter.h"
#include "service/ServiceReceivers.h"
#include "service/ServiceTransactions.h"
#include "service/ServiceIncoming.h"
#include "service/ServiceOfflineConfig.h"
#include "service/ServiceQuestions.h"
#include "service/ServiceTransaction.h"
#include "service/ServiceLifecycle.h"
#include "service/ServiceSessions.h"
#include "service/ServiceStates.h"
#include "service/ServiceSync.h"
#include "node/HistoryRecorder.h"

namespace KessVaro {

// These five types are declared only by name because this header uses each of them only through a
// pointer: in the getters' results, in createAccessOf and in loadTypeDefinition. A file that
// dereferences one of those pointers needs that type's own header.
class BinFileMng;
class ObjHandle;
class ObjManager;
class ServiceEntry;
class TCPConnectorService;

// Deriving from five interfaces lets one object serve as the application's API, the history API,
// an event sink, a message receiver and the store's callback, so a call through any of them
// reaches the same m_C. The class has unique_ptr members and a user-declared destructor, so it can
// be neither copied nor moved. Its address therefore stays fixed after construction, which matters
// to any collaborator that keeps the *this it was given.
class ServiceFramework : public ServiceAPI,
                         public HistServiceAPI,
                         public EvtHandlerI,
                         public MsgInterface,
                         public ObjMngCallbackInterface {
public:
    // Where this class's log lines say they come from.
    static constexpr const char* kLoc = "ServiceFramework";

    // Construction runs the default member initialisers in declaration order: m_C, m_parts, then
    // m_actions through m_sessions. Several collaborators receive *this while the framework is
    // still being built. Their constructors must not call back into it, because the overrides
    // would reach collaborators declared later that do not exist yet. None of the initialisers
    // names another collaborator directly.
    ServiceFramework();
    // Members are torn down in reverse order: m_sessions first, m_actions last among the
    // collaborators, then m_parts, then m_C. The override marker compiles only because at least
    // one base declares a virtual destructor, so deleting the framework through that base runs
    // this destructor.
    ~ServiceFramework() override;

    // ---- ServiceAPI (its contracts: include/KessVaro/ServiceAPI.h)
    // Lifecycle
    KessTypes::KMVersion getVersion() override;
    std::int32_t setConfig(const ConfigData& config) override;
    // The seven initialise overloads differ only in their arguments. They take a config directory
    // and a category; a category alone; a data path or a system id with a name; either of those
    // two with a service id as well; or nothing. ownObjs is a reference to a pointer, so the call
    // can set the caller's pointer to a list.
    std::int32_t initialise(ObjList*& ownObjs, const std::wstring& configDir, int category) override;
    std::int32_t initialise(ObjList*& ownObjs, int category) override;
    std::int32_t initialise(ObjList*& ownObjs, const std::string& dataPath, const std::wstring& name) override;
    std::int32_t initialise(ObjList*& ownObjs, const KessTypes::Binary16& systemId, const std::wstring& name) override;
    std::int32_t initialise(ObjList*& ownObjs, const std::string& dataPath, const std::wstring& name,
                            const KessTypes::Binary16& serviceId) override;
    std::int32_t initialise(ObjList*& ownObjs, const KessTypes::Binary16& systemId, const std::wstring& name,
                            const KessTypes::Binary16& serviceId) override;
    std::int32_t initialise() override;
    std::int32_t deinitialise() override;

    // Offline configuration and snapshot files
    std::int32_t openConfig(const std::string& baseDir, const KessTypes::Binary16& systemId,
                            const KessTypes::Binary16& serviceId, bool create) override;
    // This form names the configuration by an HMI name given as a narrow string, where the form
    // above takes a service id. Both take the same base directory, system id and create flag.
    std::int32_t openConfig(const std::string& baseDir, const KessTypes::Binary16& systemId, const std::string& hmiName,
                            bool create) override;
    // This form takes no system id. It picks the configuration by directory and snapshot kind, and
    // the same ESnapshotType is what saveConfig takes.
    std::int32_t openConfig(const std::string& dir, bool create, const ESnapshotType& kind) override;
    std::int32_t saveConfig(const std::string& dir, const KessTypes::Binary16& ownerId, const ESnapshotType& kind,
                            bool cleanUp) override;
    std::int32_t closeConfig() override;
    std::int32_t newSnapshot(const std::string& path) override;
    std::int32_t openSnapshot(const std::string& path) override;
    std::int32_t saveSnapshot() override;
    std::int32_t saveSnapshotAs(const std::string& path, bool overwrite) override;
    std::int32_t closeSnapshot() override;
    std::int32_t open(const std::string& path) override;
    // list is a reference to a pointer, so the call can replace or change the caller's list
    // pointer, not only read the list.
    std::int32_t saveObjectsAs(const std::string& path, ObjList*& list) override;

    // Callbacks, registration
    std::int32_t addOnObjChange(OnObjChangeCB cb, void* ctx, const ServiceHandle& obj) override;
    // Object-change registration has three scopes: one object (a ServiceHandle), one type (a
    // typeId), or every object (no third argument). Only the first two return a status code. The
    // every-object form is void, so it cannot report an error. Valid-change, state-change and
    // change-request callbacks repeat all three scopes, while new-object and create-request
    // callbacks have only the type and every-object forms.
    std::int32_t addOnObjChange(OnObjChangeCB cb, void* ctx, const unsigned int& typeId) override;
    void addOnObjChange(OnObjChangeCB cb, void* ctx) override;
    std::int32_t addOnObjNew(OnObjNewCB cb, void* ctx, const unsigned int& typeId) override;
    void addOnObjNew(OnObjNewCB cb, void* ctx) override;
    std::int32_t addOnObjValidChange(OnObjValidChangeCB cb, void* ctx, const ServiceHandle& obj) override;
    std::int32_t addOnObjValidChange(OnObjValidChangeCB cb, void* ctx, const unsigned int& typeId) override;
    void addOnObjValidChange(OnObjValidChangeCB cb, void* ctx) override;
    std::int32_t addOnObjStateChange(OnObjStateChangeCB cb, void* ctx, const ServiceHandle& obj) override;
    std::int32_t addOnObjStateChange(OnObjStateChangeCB cb, void* ctx, const unsigned int& typeId) override;
    void addOnObjStateChange(OnObjStateChangeCB cb, void* ctx) override;
    std::int32_t addOnObjChangeRequest(OnObjChangeRequestCB cb, void* ctx, const ServiceHandle& obj) override;
    std::int32_t addOnObjChangeRequest(OnObjChangeRequestCB cb, void* ctx, const unsigned int& typeId) override;
    void addOnObjChangeRequest(OnObjChangeRequestCB cb, void* ctx) override;
    std::int32_t addOnObjCreateRequest(OnObjCreateRequestCB cb, void* ctx, const unsigned int& typeId) override;
    void addOnObjCreateRequest(OnObjCreateRequestCB cb, void* ctx) override;
    // From here on, each registration takes just a callback and its context pointer and returns
    // nothing. OnNotifyCB is shared by the disconnected, main-unit-detected and connected notices.
    // OnHandleCB is shared by the service detected and lost notices, the remote main unit detected
    // and lost notices, and the user-switched notice.
    void addOnResponse(OnResponseCB cb, void* ctx) override;
    void addOnTransaction(OnTransactionCB cb, void* ctx) override;
    void addOnAuthenticated(OnAuthenticatedCB cb, void* ctx) override;
    void addOnDisconnected(OnNotifyCB cb, void* ctx) override;
    void addOnMainUnitDetected(OnNotifyCB cb, void* ctx) override;
    void addOnConnected(OnNotifyCB cb, void* ctx) override;
    void addOnServiceDetected(OnHandleCB cb, void* ctx) override;
    void addOnRemoteMainUnitDetected(OnHandleCB cb, void* ctx) override;
    void addOnRemoteMainUnitLost(OnHandleCB cb, void* ctx) override;
    void addOnServiceLost(OnHandleCB cb, void* ctx) override;
    void addOnError(OnErrorCB cb, void* ctx) override;
    void addOnRequestCompleted(OnRequestCompletedCB cb, void* ctx) override;
    void addOnSystemChange(OnSystemChangeCB cb, void* ctx) override;
    void addOnFileReceived(OnFileReceivedCB cb, void* ctx) override;
    void addOnTransferFilesFinished(OnTransferFilesFinishedCB cb, void* ctx) override;
    void addOnSystemInfoResponse(OnSystemInfoResponseCB cb, void* ctx) override;
    void addOnNodesResponse(OnNodesResponseCB cb, void* ctx) override;
    void addOnNodeInfoResponse(OnNodeInfoResponseCB cb, void* ctx) override;
    void addOnBackupResponse(OnBackupResponseCB cb, void* ctx) override;
    void addOnCommandRequest(OnCommandRequestCB cb, void* ctx) override;
    void addOnCommandResponse(OnCommandResponseCB cb, void* ctx) override;
    void addOnParamResponse(OnParamResponseCB cb, void* ctx) override;
    void addOnShortMessage(OnShortMessageCB cb, void* ctx) override;
    void addOnQueryObjects(OnQueryObjectsCB cb, void* ctx) override;
    void addOnUserSwitched(OnHandleCB cb, void* ctx) override;

    // Callbacks, removal
    std::int32_t delOnObjChange(OnObjChangeCB cb, void* ctx, const ServiceHandle& obj) override;
    // Each removal takes the same callback, context and scope as its matching registration, and it
    // has the same return type: a status code for the object and type scopes, nothing for the
    // every-object scope.
    std::int32_t delOnObjChange(OnObjChangeCB cb, void* ctx, const unsigned int& typeId) override;
    void delOnObjChange(OnObjChangeCB cb, void* ctx) override;
    std::int32_t delOnObjNew(OnObjNewCB cb, void* ctx, const unsigned int& typeId) override;
    void delOnObjNew(OnObjNewCB cb, void* ctx) override;
    std::int32_t delOnObjValidChange(OnObjValidChangeCB cb, void* ctx, const ServiceHandle& obj) override;
    std::int32_t delOnObjValidChange(OnObjValidChangeCB cb, void* ctx, const unsigned int& typeId) override;
    void delOnObjValidChange(OnObjValidChangeCB cb, void* ctx) override;
    std::int32_t delOnObjStateChange(OnObjStateChangeCB cb, void* ctx, const ServiceHandle& obj) override;
    std::int32_t delOnObjStateChange(OnObjStateChangeCB cb, void* ctx, const unsigned int& typeId) override;
    void delOnObjStateChange(OnObjStateChangeCB cb, void* ctx) override;
    std::int32_t delOnObjChangeRequest(OnObjChangeRequestCB cb, void* ctx, const ServiceHandle& obj) override;
    std::int32_t delOnObjChangeRequest(OnObjChangeRequestCB cb, void* ctx, const unsigned int& typeId) override;
    void delOnObjChangeRequest(OnObjChangeRequestCB cb, void* ctx) override;
    std::int32_t delOnObjCreateRequest(OnObjCreateRequestCB cb, void* ctx, const unsigned int& typeId) override;
    void delOnObjCreateRequest(OnObjCreateRequestCB cb, void* ctx) override;
    void delOnResponse(OnResponseCB cb, void* ctx) override;
    void delOnTransaction(OnTransactionCB cb, void* ctx) override;
    void delOnAuthenticated(OnAuthenticatedCB cb, void* ctx) override;
    void delOnDisconnected(OnNotifyCB cb, void* ctx) override;
    void delOnMainUnitDetected(OnNotifyCB cb, void* ctx) override;
    void delOnConnected(OnNotifyCB cb, void* ctx) override;
    void delOnServiceDetected(OnHandleCB cb, void* ctx) override;
    // The removals for a lost service and for remote main units come in a different order from
    // their registrations. Only the declaration order differs; the signatures match one for one.
    void delOnServiceLost(OnHandleCB cb, void* ctx) override;
    void delOnRemoteMainUnitDetected(OnHandleCB cb, void* ctx) override;
    void delOnRemoteMainUnitLost(OnHandleCB cb, void* ctx) override;
    void delOnError(OnErrorCB cb, void* ctx) override;
    void delOnRequestCompleted(OnRequestCompletedCB cb, void* ctx) override;
    void delOnSystemChange(OnSystemChangeCB cb, void* ctx) override;
    void delOnFileReceived(OnFileReceivedCB cb, void* ctx) override;
    void delOnTransferFilesFinished(OnTransferFilesFinishedCB cb, void* ctx) override;
    void delOnSystemInfoResponse(OnSystemInfoResponseCB cb, void* ctx) override;
    void delOnNodesResponse(OnNodesResponseCB cb, void* ctx) override;
    void delOnNodeInfoResponse(OnNodeInfoResponseCB cb, void* ctx) override;
    void delOnBackupResponse(OnBackupResponseCB cb, void* ctx) override;
    void delOnCommandRequest(OnCommandRequestCB cb, void* ctx) override;
    void delOnCommandResponse(OnCommandResponseCB cb, void* ctx) override;
    void delOnParamResponse(OnParamResponseCB cb, void* ctx) override;
    void delOnShortMessage(OnShortMessageCB cb, void* ctx) override;
    void delOnQueryObjects(OnQueryObjectsCB cb, void* ctx) override;
    void delOnUserSwitched(OnHandleCB cb, void* ctx) override;

    // Log-on, sessions and users
    std::int32_t logOn(const KessTypes::Binary16& systemId, const std::wstring& user, const std::wstring& password,
                       const std::wstring& connection, unsigned int& requestId) override;
    // logOn has four forms, running from a system id with user, password and connection down to no
    // credentials at all. Every form hands back a request id through its reference parameter,
    // which is separate from the returned status code.
    std::int32_t logOn(const KessTypes::Binary16& systemId, const std::wstring& user, const std::wstring& password,
                       unsigned int& requestId) override;
    std::int32_t logOn(const std::wstring& connection, unsigned int& requestId) override;
    std::int32_t logOn(unsigned int& requestId) override;
    std::int32_t logOff() override;
    // The new session comes back both as a Session pointer and as a 32-bit id. closeSession takes
    // the pointer by reference, so it can change the caller's copy.
    std::int32_t openSession(const std::wstring& user, const std::wstring& password, Session*& session,
                             std::uint32_t& sessionId) override;
    std::int32_t closeSession(Session*& session) override;
    std::int32_t getSessionInfo(ServiceHandle& user, Session*& session) override;
    // The two version getters report through int references and return nothing, so they cannot
    // signal failure. A caller has no way to tell a real version from values left unchanged.
    void getSnapshotFileVersion(int& major, int& minor) override;
    void getHistoryFileVersion(int& major, int& minor) override;
    std::int32_t checkFileConversion(const std::string& path) override;
    std::int32_t writeFileDump(const std::string& path, const std::string& outBase) override;
    std::int32_t changePassword(const std::wstring& user, const std::wstring& oldPassword,
                                const std::wstring& newPassword, Session*& session) override;
    // switchUser hands back a request id like logOn does, and it also takes the session by pointer
    // reference, as the object calls do.
    std::int32_t switchUser(const std::wstring& user, const std::wstring& password, unsigned int& requestId,
                            Session*& session) override;

    // Objects, finding, handles and lists
    std::int32_t getObj(ServiceHandle& obj, const KessTypes::Binary16& objId, std::int64_t& transaction,
                        Session*& session) override;
    // getObj finds an object by its id, with this form also naming the type. transaction is a
    // non-const int64 reference, so the call can write a transaction value back to the caller.
    std::int32_t getObj(ServiceHandle& obj, const unsigned int& typeId, const KessTypes::Binary16& objId,
                        std::int64_t& transaction, Session*& session) override;
    // Only this getObjList form takes both an input list and an output list, and it is also the
    // only one without a session or transaction argument.
    std::int32_t getObjList(const ServiceHandle& filter, ObjList*& input, ObjList*& list) override;
    std::int32_t getObjList(ObjList*& list, Session*& session) override;
    std::int32_t getObjList(const ServiceHandle& filter, ObjList*& list, std::int64_t& transaction,
                            Session*& session) override;
    std::int32_t mergeObjList(const ServiceHandle& filter, ObjList*& list, std::int64_t& transaction,
                              Session*& session) override;
    std::int32_t getConfig(ConfigData& config) override;
    std::int32_t getMyServiceID(KessTypes::Binary16& id) override;
    std::int32_t getMyMainUnitID(KessTypes::Binary16& id) override;
    std::int32_t getMyServiceObj(ServiceHandle& obj) override;
    std::int32_t getMyMainUnitObj(ServiceHandle& obj) override;
    std::int32_t getApplicationObj(ServiceHandle& obj, const std::wstring& appTypeName) override;
    // Both check forms give their answer through selected, separate from the returned status code.
    // A caller must test the code before trusting selected.
    std::int32_t check(const ServiceHandle& filter, const ServiceHandle& obj, bool& selected) override;
    std::int32_t check(const ServiceHandle& filter, const unsigned int& typeId, bool& selected) override;
    std::int32_t createObj(ServiceHandle& obj, const unsigned int& typeId, Session*& session) override;
    std::int32_t createObj(ServiceHandle& obj, const ServiceHandle& source, bool copyUniqueGroups,
                           Session*& session) override;
    std::int32_t createLocationObj(ServiceHandle& obj, const unsigned int& typeId, const KessTypes::Binary16& objId,
                                   Session*& session) override;
    std::int32_t createSingletonObj(ServiceHandle& obj, const unsigned int& typeId, Session*& session) override;
    std::int32_t createFilterObj(ServiceHandle& obj, const std::uint32_t& kind, const void* value,
                                 const std::uint32_t* operand, Session*& session) override;
    std::int32_t releaseObjHandle(ServiceHandle& obj) override;
    std::int32_t releaseObjList(ObjList*& list) override;
    std::int32_t copyObjHandle(ServiceHandle& obj, const ServiceHandle& source) override;
    std::int32_t setTag(const ServiceHandle& obj, ObjTag* tag) override;
    std::int32_t getTag(const ServiceHandle& obj, ObjTag*& tag) override;

    // Objects, reading and writing values
    std::int32_t getAttrib(const ServiceHandle& obj, const std::uint8_t& attrib, bool& value,
                           const std::uint8_t& selector, Session*& session) override;
    // getAttrib has one form per value type. Because value is a non-const reference, no conversion
    // applies: the exact type of the caller's variable picks the overload. A std::uint16_t picks
    // this set's std::uint16_t form and never the std::int16_t one, and a type with no form here
    // fails to compile. The selector and session arguments appear in every form.
    std::int32_t getAttrib(const ServiceHandle& obj, const std::uint8_t& attrib, std::uint8_t& value,
                           const std::uint8_t& selector, Session*& session) override;
    std::int32_t getAttrib(const ServiceHandle& obj, const std::uint8_t& attrib, std::int16_t& value,
                           const std::uint8_t& selector, Session*& session) override;
    std::int32_t getAttrib(const ServiceHandle& obj, const std::uint8_t& attrib, std::int32_t& value,
                           const std::uint8_t& selector, Session*& session) override;
    std::int32_t getAttrib(const ServiceHandle& obj, const std::uint8_t& attrib, std::int64_t& value,
                           const std::uint8_t& selector, Session*& session) override;
    std::int32_t getAttrib(const ServiceHandle& obj, const std::uint8_t& attrib, std::uint16_t& value,
                           const std::uint8_t& selector, Session*& session) override;
    std::int32_t getAttrib(const ServiceHandle& obj, const std::uint8_t& attrib, std::uint32_t& value,
                           const std::uint8_t& selector, Session*& session) override;
    std::int32_t getAttrib(const ServiceHandle& obj, const std::uint8_t& attrib, std::uint64_t& value,
                           const std::uint8_t& selector, Session*& session) override;
    std::int32_t getAttrib(const ServiceHandle& obj, const std::uint8_t& attrib, float& value,
                           const std::uint8_t& selector, Session*& session) override;
    std::int32_t getAttrib(const ServiceHandle& obj, const std::uint8_t& attrib, double& value,
                           const std::uint8_t& selector, Session*& session) override;
    std::int32_t getAttrib(const ServiceHandle& obj, const std::uint8_t& attrib, Tick& value,
                           const std::uint8_t& selector, Session*& session) override;
    std::int32_t getAttrib(const ServiceHandle& obj, const std::uint8_t& attrib, KessTypes::Binary16& value,
                           const std::uint8_t& selector, Session*& session) override;
    std::int32_t getAttrib(const ServiceHandle& obj, const std::uint8_t& attrib, ID& value, const std::uint8_t& selector,
                           Session*& session) override;
    std::int32_t getAttrib(const ServiceHandle& obj, const std::uint8_t& attrib, KessTypes::KVAArray& value,
                           const std::uint8_t& selector, Session*& session) override;
    // This form differs from the next one by its extra limit argument, which comes before the
    // value. Because limit is a non-const std::uint16_t reference, the call may write it.
    std::int32_t getAttrib(const ServiceHandle& obj, const std::uint8_t& attrib, std::uint16_t& limit,
                           KessTypes::ResString& value, const std::uint8_t& selector, Session*& session) override;
    std::int32_t getAttrib(const ServiceHandle& obj, const std::uint8_t& attrib, KessTypes::ResString& value,
                           const std::uint8_t& selector, Session*& session) override;
    std::int32_t getAttrib(const ServiceHandle& obj, const std::uint8_t& attrib, std::wstring& value,
                           const std::uint8_t& selector, Session*& session) override;
    // For each scalar type, setAttrib has an array form (a pointer plus a count) and a
    // single-value form. count is a std::uint16_t, so one call carries at most 65535 values;
    // writing three doubles means passing a pointer to the first and count 3. KVAArray, ResString
    // and wstring values have only the single-value form.
    std::int32_t setAttrib(const ServiceHandle& obj, const std::uint8_t& attrib, const bool* values,
                           unsigned int& requestId, const std::uint16_t& count, bool checkUnchanged,
                           Session*& session) override;
    // The single-value forms take const references, so implicit conversions apply and a literal
    // picks the form that matches its own type exactly. For example, 5.0 goes to the double form,
    // and 5 goes to the std::int32_t form where that type is int.
    std::int32_t setAttrib(const ServiceHandle& obj, const std::uint8_t& attrib, const bool& value,
                           unsigned int& requestId, bool checkUnchanged, Session*& session) override;
    std::int32_t setAttrib(const ServiceHandle& obj, const std::uint8_t& attrib, const std::uint8_t* values,
                           unsigned int& requestId, const std::uint16_t& count, bool checkUnchanged,
                           Session*& session) override;
    std::int32_t setAttrib(const ServiceHandle& obj, const std::uint8_t& attrib, const std::uint8_t& value,
                           unsigned int& requestId, bool checkUnchanged, Session*& session) override;
    std::int32_t setAttrib(const ServiceHandle& obj, const std::uint8_t& attrib, const std::int16_t* values,
                           unsigned int& requestId, const std::uint16_t& count, bool checkUnchanged,
                           Session*& session) override;
    std::int32_t setAttrib(const ServiceHandle& obj, const std::uint8_t& attrib, const std::int16_t& value,
                           unsigned int& requestId, bool checkUnchanged, Session*& session) override;
    std::int32_t setAttrib(const ServiceHandle& obj, const std::uint8_t& attrib, const std::int32_t* values,
                           unsigned int& requestId, const std::uint16_t& count, bool checkUnchanged,
                           Session*& session) override;
    std::int32_t setAttrib(const ServiceHandle& obj, const std::uint8_t& attrib, const std::int32_t& value,
                           unsigned int& requestId, bool checkUnchanged, Session*& session) override;
    std::int32_t setAttrib(const ServiceHandle& obj, const std::uint8_t& attrib, const std::int64_t* values,
                           unsigned int& requestId, const std::uint16_t& count, bool checkUnchanged,
                           Session*& session) override;
    std::int32_t setAttrib(const ServiceHandle& obj, const std::uint8_t& attrib, const std::int64_t& value,
                           unsigned int& requestId, bool checkUnchanged, Session*& session) override;
    std::int32_t setAttrib(const ServiceHandle& obj, const std::uint8_t& attrib, const std::uint16_t* values,
                           unsigned int& requestId, const std::uint16_t& count, bool checkUnchanged,
                           Session*& session) override;
    std::int32_t setAttrib(const ServiceHandle& obj, const std::uint8_t& attrib, const std::uint16_t& value,
                           unsigned int& requestId, bool checkUnchanged, Session*& session) override;
    std::int32_t setAttrib(const ServiceHandle& obj, const std::uint8_t& attrib, const std::uint32_t* values,
                           unsigned int& requestId, const std::uint16_t& count, bool checkUnchanged,
                           Session*& session) override;
    std::int32_t setAttrib(const ServiceHandle& obj, const std::uint8_t& attrib, const std::uint32_t& value,
                           unsigned int& requestId, bool checkUnchanged, Session*& session) override;
    std::int32_t setAttrib(const ServiceHandle& obj, const std::uint8_t& attrib, const std::uint64_t* values,
                           unsigned int& requestId, const std::uint16_t& count, bool checkUnchanged,
                           Session*& session) override;
    std::int32_t setAttrib(const ServiceHandle& obj, const std::uint8_t& attrib, const std::uint64_t& value,
                           unsigned int& requestId, bool checkUnchanged, Session*& session) override;
    std::int32_t setAttrib(const ServiceHandle& obj, const std::uint8_t& attrib, const float* values,
                           unsigned int& requestId, const std::uint16_t& count, bool checkUnchanged,
                           Session*& session) override;
    std::int32_t setAttrib(const ServiceHandle& obj, const std::uint8_t& attrib, const float& value,
                           unsigned int& requestId, bool checkUnchanged, Session*& session) override;
    std::int32_t setAttrib(const ServiceHandle& obj, const std::uint8_t& attrib, const double* values,
                           unsigned int& requestId, const std::uint16_t& count, bool checkUnchanged,
                           Session*& session) override;
    std::int32_t setAttrib(const ServiceHandle& obj, const std::uint8_t& attrib, const double& value,
                           unsigned int& requestId, bool checkUnchanged, Session*& session) override;
    std::int32_t setAttrib(const ServiceHandle& obj, const std::uint8_t& attrib, const Tick* values,
                           unsigned int& requestId, const std::uint16_t& count, bool checkUnchanged,
                           Session*& session) override;
    std::int32_t setAttrib(const ServiceHandle& obj, const std::uint8_t& attrib, const Tick& value,
                           unsigned int& requestId, bool checkUnchanged, Session*& session) override;
    std::int32_t setAttrib(const ServiceHandle& obj, const std::uint8_t& attrib, const KessTypes::Binary16* values,
                           unsigned int& requestId, const std::uint16_t& count, bool checkUnchanged,
                           Session*& session) override;
    std::int32_t setAttrib(const ServiceHandle& obj, const std::uint8_t& attrib, const KessTypes::Binary16& value,
                           unsigned int& requestId, bool checkUnchanged, Session*& session) override;
    std::int32_t setAttrib(const ServiceHandle& obj, const std::uint8_t& attrib, const ID* values,
                           unsigned int& requestId, const std::uint16_t& count, bool checkUnchanged,
                           Session*& session) override;
    std::int32_t setAttrib(const ServiceHandle& obj, const std::uint8_t& attrib, const ID& value,
                           unsigned int& requestId, bool checkUnchanged, Session*& session) override;
    std::int32_t setAttrib(const ServiceHandle& obj, const std::uint8_t& attrib, const KessTypes::KVAArray& value,
                           unsigned int& requestId, bool checkUnchanged, Session*& session) override;
    std::int32_t setAttrib(const ServiceHandle& obj, const std::uint8_t& attrib, const KessTypes::ResString& value,
                           unsigned int& requestId, bool checkUnchanged, Session*& session) override;
    std::int32_t setAttrib(const ServiceHandle& obj, const std::uint8_t& attrib, const std::wstring& value,
                           unsigned int& requestId, bool checkUnchanged, Session*& session) override;
    // A group is read as a vector of KVAArray, one per entry. setGroup takes the same vector type
    // by const reference.
    std::int32_t getGroup(const ServiceHandle& obj, const std::uint8_t& group, std::vector<KessTypes::KVAArray>& values,
                          Session*& session) override;
    std::int32_t setGroup(const ServiceHandle& obj, const std::uint8_t& group,
                          const std::vector<KessTypes::KVAArray>& values, unsigned int& requestId, bool checkUnchanged,
                          Session*& session) override;
    // count is a std::uint8_t, so one call can pass at most 255 GroupValues entries, and entries
    // must point to at least count of them.
    std::int32_t setGroups(const ServiceHandle& obj, const std::uint8_t& count, const GroupValues* entries,
                           unsigned int& requestId, bool checkUnchanged, Session*& session) override;
    std::int32_t updateObj(const ServiceHandle& target, const ServiceHandle& source, bool force, unsigned int& requestId,
                           bool checkUnchanged, Session*& session) override;
    // registerObj hands back both a request id and a transaction through non-const references, and
    // it takes an owner id that no other object call takes.
    std::int32_t registerObj(const ServiceHandle& obj, unsigned int& requestId, const KessTypes::Binary16& ownerId,
                             std::int64_t& transaction, Session*& session) override;
    std::int32_t deleteObj(const ServiceHandle& obj, unsigned int& requestId, Session*& session) override;
    std::int32_t getObjProperties(const ServiceHandle& obj, ObjProps& props) override;
    std::int32_t getGroupProperties(const ServiceHandle& obj, const std::uint8_t& group, GroupProps& props) override;
    std::int32_t getAttribProperties(const ServiceHandle& obj, const std::uint8_t& attrib, AttribProps& props) override;
    // The type version comes back as two std::uint16_t values, a major number and a compatibility
    // number. The type is looked up by typeId alone, with no object handle.
    std::int32_t getObjTypeVersion(const unsigned int& typeId, std::uint16_t& major,
                                   std::uint16_t& compatibility) override;
    std::int32_t isObjRegistered(const ServiceHandle& obj, bool& registered) override;
    std::int32_t isObjAvailable(const ServiceHandle& obj, bool& available) override;
    std::int32_t getObjTransaction(const ServiceHandle& obj, std::int64_t& transaction) override;
    std::int32_t getObjID(const ServiceHandle& obj, KessTypes::Binary16& objId) override;

    // Rights
    std::int32_t getCurrentUser(ServiceHandle& user) override;
    std::int32_t getUserRights(std::uint8_t& rights) override;
    // writable comes before readable, and both are bool references, so swapping them at a call
    // site still compiles.
    std::int32_t getAttribAccess(const ServiceHandle& obj, const std::uint8_t& attrib, bool& writable,
                                 bool& readable) override;
    std::int32_t getUserObjs(ObjList*& list, int value, std::uint8_t op) override;

    // Transactions
    std::int32_t transactionStart(ObjList*& list, std::int64_t& transaction) override;
    // A transaction starts either from an object list or from a filter, and it comes back as a
    // 64-bit value through transaction. Commit and close take that same variable by non-const
    // reference, so they can change it in place.
    std::int32_t transactionStart(const ServiceHandle& filter, std::int64_t& transaction) override;
    std::int32_t transactionCommit(std::int64_t& transaction, unsigned int& requestId, Session*& session) override;
    std::int32_t transactionClose(std::int64_t& transaction) override;

    // Administration and questions to the network
    std::int32_t backup(unsigned int& requestId, const std::string& path, const KessTypes::Binary16& node,
                        const KessTypes::Binary16& application) override;
    // Each network question takes its request by const reference and hands back a request id. log
    // and sendShortMessage, below, take no request id, so nothing they send comes back with an id
    // to match.
    std::int32_t changeSystemID(const SystemChangeRequest& request, unsigned int& requestId) override;
    std::int32_t getSystemsInfo(const SystemsInfoRequest& request, unsigned int& requestId) override;
    std::int32_t getNodes(const NodesRequest& request, unsigned int& requestId) override;
    std::int32_t getNodeInfo(const NodeInfoRequest& request, unsigned int& requestId) override;
    std::int32_t commandRequest(const CommandRequest& request, unsigned int& requestId) override;
    std::int32_t log(const LogEntryPush& entry) override;
    std::int32_t paramRequest(const ParamRequest& request, unsigned int& requestId) override;
    std::int32_t sendShortMessage(const ShortMessage& message) override;

    // Actions
    std::int32_t beginAction(bool ignoreErrors) override;
    std::int32_t suspendAction() override;
    // waitAction and getActionResult both report the action's error through a KVAError::Holder
    // reference, apart from their status code.
    std::int32_t waitAction(KessTypes::KVAError::Holder& error) override;
    std::int32_t getActionResult(KessTypes::KVAError::Holder& error) override;
    std::int32_t endAction(std::uint32_t threadId) override;
    // group and attrib are single bytes, so an error can name only groups and attributes numbered
    // 0 to 255. The same holds for every attribute and group number in this interface.
    std::int32_t setActionError(std::int32_t code, const ServiceHandle& obj, std::uint8_t group,
                                std::uint8_t attrib) override;

    // Helpers and later additions
    AutoUpdateObjList* createAutoUpdateObjList() override;
    std::int32_t transferFiles(const FileTransfer::FileTransferConfig& config, unsigned int& requestId) override;
    // Both waits take an array and its length as separate arguments. handles must point to at
    // least count ints, and events must point to at least count SyncEvent pointers.
    std::int32_t waitForHandles(std::uint32_t count, const int* handles, std::uint32_t timeoutMs) override;
    std::int32_t waitForSyncEvents(std::uint32_t count, KessTools::SyncEvent** events,
                                   std::uint32_t timeoutMs) override;
    // Unlike the wstring form, this one returns the text as a char16_t pointer plus a
    // std::uint16_t length, so the length it can report tops out at 65535 units.
    std::int32_t getAttrib(const ServiceHandle& obj, const std::uint8_t& attrib, std::uint16_t& length,
                           const char16_t*& value, const std::uint8_t& selector, Session*& session) override;
    void lockStore() override;
    void unlockStore() override;
    std::int32_t createObjExt(ServiceHandle& obj, const unsigned int& typeId, const KessTypes::Binary16& objId,
                              Session*& session) override;
    std::int32_t getObjAccesses(const ServiceHandle& obj, std::uint16_t& count) override;
    // cpSystem and mvSystem have identical parameter lists. The source and destination system ids
    // are both Binary16, so swapping them still compiles.
    std::int32_t cpSystem(const std::string& dataPath, const KessTypes::Binary16& sourceSystemId,
                          const KessTypes::Binary16& destSystemId, const KessTypes::Binary16& serviceId,
                          const std::wstring& name, const KessTypes::Binary16& serviceObjId, bool isHMI) override;
    std::int32_t mvSystem(const std::string& dataPath, const KessTypes::Binary16& sourceSystemId,
                          const KessTypes::Binary16& destSystemId, const KessTypes::Binary16& serviceId,
                          const std::wstring& name, const KessTypes::Binary16& serviceObjId, bool isHMI) override;
    // restore takes the same request id, path, node and application as backup, with an overwrite
    // flag placed between the path and the node.
    std::int32_t restore(unsigned int& requestId, const std::string& path, bool overwrite,
                         const KessTypes::Binary16& node, const KessTypes::Binary16& application) override;

    // ---- HistServiceAPI
    void addOnHistoryReceived(OnHistoryReceivedCB cb, void* ctx) override;
    void addOnHistoryCount(OnHistoryCountCB cb, void* ctx) override;
    void delOnHistoryReceived(OnHistoryReceivedCB cb, void* ctx) override;
    void delOnHistoryCount(OnHistoryCountCB cb, void* ctx) override;
    // request hands back an id through requestId. getHistObjList takes that id by const reference
    // and returns a list through a pointer reference, and cancelRequest takes the id by non-const
    // reference.
    std::int32_t request(unsigned int& requestId, const ServiceHandle& histFilter) override;
    std::int32_t cancelRequest(unsigned int& requestId) override;
    std::int32_t getHistObjList(const unsigned int& requestId, HistObjList*& list) override;
    std::int32_t releaseHistObjList(HistObjList*& list) override;

    // EvtHandlerI
    void processEvent(Evt* evt) override;
    // MsgInterface
    std::int32_t onDDIMsg(ResponseMsg* msg) override;
    // The onDDIMsg forms are chosen at compile time by the argument's static pointer type. A
    // ResponseMsg* reaches the first form and a ServiceMsg* the last, and each returns its own
    // status code.
    std::int32_t onDDIMsg(RequestMsg* msg) override;
    std::int32_t onDDIMsg(PublishMsg* msg) override;
    std::int32_t onDDIMsg(MainUnitMsg* msg) override;
    std::int32_t onDDIMsg(ServiceMsg* msg) override;
    // A timed-out request arrives with its message and a 64-bit elapsed value instead of going
    // through onDDIMsg.
    std::int32_t onRequestTimeout(RequestMsg* msg, std::uint64_t elapsed) override;
    // ObjMngCallbackInterface
    std::int32_t loadTypeDefinition(std::uint32_t typeID, ObjHandle*& handle) override;

    // ---- the collaborators, each owning one path of the framework (the interface's operations
    // forward to them)
    // The actions of the interface's calls and the waits on their requests.
    ServiceActions& actions() { return *m_actions; }
    // The application's callbacks and the delivery of events to them.
    ServiceCallouts& callouts() { return *m_callouts; }
    // Reading, listing and creating objects.
    ServiceObjAccess& objAccess() { return *m_objAccess; }
    // Writing objects: the roads of a write, the publications it makes.
    ServiceObjWriter& writer() { return *m_writer; }
    // Like every accessor here, this dereferences its unique_ptr without a check. make_unique sets
    // the pointer at construction and throws rather than leaving it null.
    ServiceTransactions& transactions() { return *m_transactions; }
    // Who receives an object: consumers, addressees, link services, request contexts.
    ServiceReceivers& receivers() { return *m_receivers; }
    // Incoming requests, answers and publications; presence; the synchronisation rows.
    ServiceIncoming& incoming() { return *m_incoming; }
    // Backup, restore and system change.
    ServiceAdministration& administration() { return *m_administration; }
    // Questions to the network, parameters, short messages, history queries, file transfer.
    ServiceQuestions& questions() { return *m_questions; }
    // Built from setup, store, link and parts. Object access, the writer, transactions and
    // questions get the same four pieces.
    ServiceOfflineConfig& offline() { return *m_offline; }
    // Initialisation and deinitialisation: they build and free the context's pieces.
    ServiceLifecycle& lifecycle() { return *m_lifecycle; }
    // Log-on, log-off, sessions and the service state machine, which writes the link's state.
    ServiceSessions& sessions() { return *m_sessions; }

    // ---- what the restore thread, the tests and the host read of the shared state (the collaborators
    // are given its pieces: ServiceContext.h)
    EServiceState getServiceState() const { return m_C.link.serviceState(); }
    // Returns the link's mode field directly, without going through the link's accessors as the
    // state getter does.
    std::int32_t getMode() const { return m_C.link.mode; }
    // Returns a reference into m_C, not a copy, so a caller sees any later change to the
    // configuration for as long as it holds the reference.
    const ConfigData& config() const { return m_C.setup.config; }
    ObjManager* store() const { return m_C.store.objects; }
    BinFileMng* fileManager() const { return m_C.store.files; }
    EvtHandler* eventHandler() const { return m_C.events.handler; }
    // The load() means this getter reads an atomic, so any thread can call it. The other getters
    // take no lock here.
    std::uint32_t eventThreadId() const { return m_C.events.threadId.load(); }
    TCPConnectorService* connector() const { return m_C.link.connector(); }
    ServiceEntry* ownEntry() const { return m_C.link.ownEntry(); }
    // Unlike the getters around it, this one is non-const and returns a mutable reference, so a
    // caller can change the store's type definition in place.
    ObjTypeDefinition& typeDefinition() { return m_C.store.typeDefinition; }
    Session* ownSession() const { return m_C.link.ownSession(); }
    // Asks the restore worker inside m_C.workers directly. The administration collaborator was
    // built with those same workers.
    bool isRestoreRunning() const { return m_C.workers.restore.isRunning(); }

    // ---- a helper the writing and creating paths share
    // Create access is a right on the object's type.
    static std::int32_t createAccessOf(Session& session, ObjHandle* handle);

private:
    // Declared first so it exists before m_parts and every collaborator. The collaborators are
    // built from its setup, store, link, events, sync and workers pieces, and m_lifecycle alone
    // receives the whole context.
    ServiceContext m_C;
    // Ten of the twelve collaborators receive this while they are built; only m_actions and
    // m_receivers do not.
    ServiceParts m_parts;  // filled once the collaborators below are built

    // ---- the collaborators (last: built after and destroyed before the state they use)
    std::unique_ptr<ServiceActions> m_actions = std::make_unique<ServiceActions>(m_C.store, m_C.events);
    // Receives the framework itself in two arguments, in addition to setup, store, link, events
    // and parts.
    std::unique_ptr<ServiceCallouts> m_callouts =
        std::make_unique<ServiceCallouts>(m_C.setup, m_C.store, m_C.link, m_C.events, m_parts, *this, *this);
    std::unique_ptr<ServiceObjAccess> m_objAccess =
        std::make_unique<ServiceObjAccess>(m_C.setup, m_C.store, m_C.link, m_parts);
    std::unique_ptr<ServiceObjWriter> m_writer =
        std::make_unique<ServiceObjWriter>(m_C.setup, m_C.store, m_C.link, m_parts);
    std::unique_ptr<ServiceTransactions> m_transactions =
        std::make_unique<ServiceTransactions>(m_C.setup, m_C.store, m_C.link, m_parts);
    // The only collaborator besides m_actions that gets no parts table; it is built from store and
    // link alone.
    std::unique_ptr<ServiceReceivers> m_receivers = std::make_unique<ServiceReceivers>(m_C.store, m_C.link);
    // One of only two collaborators given the sync piece (m_sessions is the other), and one of two
    // given the workers (m_administration is the other).
    std::unique_ptr<ServiceIncoming> m_incoming =
        std::make_unique<ServiceIncoming>(m_C.setup, m_C.store, m_C.link, m_C.sync, m_C.workers, m_parts);
    // Gets the workers piece and the framework itself, so its constructor is also bound by the
    // rule against calling back during construction.
    std::unique_ptr<ServiceAdministration> m_administration =
        std::make_unique<ServiceAdministration>(m_C.setup, m_C.store, m_C.link, m_C.workers, m_parts, *this);
    std::unique_ptr<ServiceQuestions> m_questions =
        std::make_unique<ServiceQuestions>(m_C.setup, m_C.store, m_C.link, m_parts);
    std::unique_ptr<ServiceOfflineConfig> m_offline =
        std::make_unique<ServiceOfflineConfig>(m_C.setup, m_C.store, m_C.link, m_parts);
    // Gets the whole context rather than its pieces, plus the parts table and the framework three
    // times.
    std::unique_ptr<ServiceLifecycle> m_lifecycle =
        std::make_unique<ServiceLifecycle>(m_C, m_parts, *this, *this, *this);
    // Built last, so it is destroyed first. It gets events and sync along with setup, store, link
    // and parts.
    std::unique_ptr<ServiceSessions> m_sessions =
        std::make_unique<ServiceSessions>(m_C.setup, m_C.store, m_C.link, m_C.events, m_C.sync, m_parts);
};

}  // namespace KessVaro
