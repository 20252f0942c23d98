#pragma once
// Requests reaching the MainUnit and the answers to its own: the dispatch by payload type, the
// common answer for those nobody serves, the object create and change requests the MainUnit serves
// itself, and requests of its own that were not answered in time. Its prepared messages and lists
// are used under the store lock only.

#include <cstdint>
#include <span>

#include "KessVaro/DDIMsg.h"
#include "ddi/DDI.h"
#include "ddi/MUEntry.h"
#include "ddi/messages/MsgKind.h"
#include "objstore/FanOut.h"

namespace KessVaro {

class MUDelivery;
class MUFrame;
class MUGate;
class MUPublications;
class ObjHandle;
class ObjHeader;
class ObjectResponse;
struct ObjRequestView;
struct MUContext;

class MURequests {
public:
    // The parts of a frame log under the frame's name.
    static constexpr const char* kLoc = "MUFrame";

    MURequests(MUContext& context, MUFrame& frame, MUPublications& publications, MUDelivery& delivery,
               MUGate& gate);
    MURequests(const MURequests&) = delete;
    MURequests& operator=(const MURequests&) = delete;

    // Headers of the prepared answer: this MainUnit as sender and responder in its system.
    void prepare(const KessTypes::Binary16& systemId, const KessTypes::Binary16& self);

    // What the dispatch of one request hands its handler and takes back from it.
    struct RequestWork {
        const char* name = nullptr;      // the kind's name, for the handler's log lines
        ObjRequestView* view = nullptr;  // an object request, read once at intake
        std::int32_t viewRead = 0;       // 0, or why the view could not be read
        bool refusedRights = false;      // refused by the requester's rights: the refusal is answered
        bool answerFailure = false;      // every failure is answered, not only an unserved request's
    };
    using Handler = std::int32_t (MURequests::*)(RequestMsg&, RequestWork&);
    using Kind = MsgKind<Handler>;
    // The requests the MainUnit serves, one row each: the one place a kind of request is added. A
    // data type without a row is answered as not handled.
    static std::span<const Kind> kinds();

    std::int32_t onRequest(RequestMsg* msg);
    std::int32_t onResponse(ResponseMsg* msg);
    std::int32_t onRequestTimeout(RequestMsg* msg, std::uint64_t elapsed);

    // The request read once at intake into view; a request the MainUnit rewrites (a password
    // change's proof taken off, an array that changed its length sent as its group) is read into
    // view again.
    std::int32_t processObjCreateRequest(RequestMsg& request, ObjRequestView& view);
    std::int32_t processObjChangeRequest(RequestMsg& request, ObjRequestView& view);
    // A request of a local service for another node, of this system or another: checked as if it
    // were this MainUnit's (log-on, and the rights its kind needs). 0, or the refusal, logged and
    // answered to the service in the name of the node asked. Also called by the local link's
    // receive thread for requests to foreign systems: it takes no lock of the frame's.
    std::int32_t admitLeaving(RequestMsg& request);
    // A GenericResponse (the request's data type, the code) back to the requester; store lock taken.
    std::int32_t sendCommonResponse(RequestMsg& request, std::int32_t code);
    // The answer with the request's dump, routed back to the requester; store lock held.
    std::int32_t sendObjectResponse(RequestMsg& request, const ObjRequestView& view, const ObjectResponse& response);

private:
    // ---- the handlers of the table's rows
    std::int32_t onSyncRequest(RequestMsg& request, RequestWork& work);
    std::int32_t onFileTransferConfig(RequestMsg& request, RequestWork& work);
    std::int32_t onLogOnRequest(RequestMsg& request, RequestWork& work);
    std::int32_t onLogOffRequest(RequestMsg& request, RequestWork& work);
    std::int32_t onSessionRequest(RequestMsg& request, RequestWork& work);
    std::int32_t onSwitchUserRequest(RequestMsg& request, RequestWork& work);
    std::int32_t onHistRequest(RequestMsg& request, RequestWork& work);
    std::int32_t onTransactionRequest(RequestMsg& request, RequestWork& work);
    std::int32_t onObjectRequest(RequestMsg& request, RequestWork& work);
    std::int32_t onSystemChangeRequest(RequestMsg& request, RequestWork& work);
    std::int32_t onBackupOrRestoreRequest(RequestMsg& request, RequestWork& work);
    std::int32_t onNotServed(RequestMsg& request, RequestWork& work);
    std::int32_t onCommandRequest(RequestMsg& request, RequestWork& work);
    std::int32_t onNodeInfoRequest(RequestMsg& request, RequestWork& work);
    std::int32_t onNodesRequest(RequestMsg& request, RequestWork& work);
    std::int32_t onSystemsInfoRequest(RequestMsg& request, RequestWork& work);
    std::int32_t onParamRequest(RequestMsg& request, RequestWork& work);
    // The log line of a handled request, and the common answer of a refused or unserved one.
    void finishRequest(RequestMsg& request, std::int32_t rc, const RequestWork& work);

    // The requester's addressee is another node: a service, or another MainUnit.
    bool isAddressedElsewhere(const RequestMsg& request) const;
    // A request of a local service for another node of the system: admitted (admitLeaving), then
    // passed on towards that node, or answered here with the refusal or the failure to pass it on.
    std::int32_t relayRequest(RequestMsg& request);
    std::int32_t passOn(RequestMsg& request);
    std::int32_t answerRelayed(RequestMsg& request, std::int32_t code);

    // ---- a create request's and a change request's own steps (store lock held)
    // The right to create the type, and an object of the ID that may not be made again (revived: a
    // location object no longer valid, made anew in place).
    std::int32_t checkObjCreate(RequestMsg& request, const ObjHeader& header, ObjHandle*& handle, bool& revived);
    // Makes the object (or the revived one anew) from the request and registers a new one.
    std::int32_t applyObjCreate(RequestMsg& request, const ObjRequestView& view, ObjHandle*& handle, bool revived);
    // The object, its owner, a password change's proof, the rights on every group written, and the
    // change time the MainUnit gives the change.
    std::int32_t checkObjChange(RequestMsg& request, ObjRequestView& view, ObjHeader& header, ObjHandle*& handle,
                                std::uint64_t now);
    // Reads the change into the object; group: the group it wrote (not for a whole object).
    std::int32_t applyObjChange(RequestMsg& request, ObjRequestView& view, ObjHeader& header, ObjHandle* handle,
                                std::uint64_t now, std::uint8_t& group);
    // After a create or change request: the receiver lists given back, the object's handle freed; rc
    // passed on.
    std::int32_t releaseChangeReceivers(ObjHandle* handle, std::int32_t rc);

    MUContext& m_C;
    MUFrame& m_Frame;
    MUPublications& m_Publications;
    MUDelivery& m_Delivery;
    MUGate& m_Gate;
    ResponseMsg m_Response;
    // Receiver lists of a change request, whose change reaches the MainUnits too; kept for their
    // storage.
    struct ChangeReceivers {
        ServiceEntryList local;
        MUEntryList mainUnits;
        FanOut<ServiceEntry*> services;
        FanOut<MUEntry*> remote;
    } m_ChangeReceivers;
};

}  // namespace KessVaro
