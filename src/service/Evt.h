#pragma once
// One application event: what a message handler, the synchronisation or the history hands to the event
// handler for delivery to the application's callbacks.

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <variant>

#include "KessTypes/Binary16.h"
#include "KessVaro/ChangesMap.h"
#include "KessVaro/CommandRequest.h"
#include "KessVaro/DDIMsg.h"
#include "KessVaro/ParamRequest.h"
#include "KessVaro/ShortMessage.h"
#include "KessVaro/SystemsInfo.h"
#include "ddi/messages/ObjRequestView.h"
#include "platform/tools/Recycler.h"
#include "service/ObjMsgView.h"

namespace KessVaro {

class ObjHandle;
class ObjManager;

enum EEvtType : std::int32_t {
    Evt_Type_Invalid = 0,
    OnDeinit = 1,
    OnObjectChange = 2,
    OnObjectNew = 3,
    OnObjectValidChange = 4,
    OnObjectStateChange = 5,
    OnObjectChangeRequest = 6,
    OnObjectCreateRequest = 7,
    OnObjectCreateResponse = 8,
    OnObjectChangeResponse = 9,
    OnResponse = 10,
    OnTransaction = 11,
    OnAuthenticated = 12,
    OnDisconnected = 13,
    OnMainUnitDetected = 14,
    OnConnected = 15,
    OnServiceDetected = 16,
    OnServiceLost = 17,
    OnRemoteMainUnitDetected = 18,
    OnRemoteMainUnitLost = 19,
    OnSystemChange = 20,
    OnError = 21,
    OnHistoryReceived = 22,
    OnHistoryCount = 23,
    OnFileReceived = 24,
    OnTransferFilesFinished = 25,
    OnBackupResponse = 26,
    OnSystemInfoResponse = 27,
    OnNodesResponse = 28,
    OnNodeInfoResponse = 29,
    OnCommandResponse = 30,
    OnCommandRequest = 31,
    OnParamResponse = 32,
    OnShortMessage = 33,
    OnQueryObjects = 34,
    OnUserSwitched = 35,
};

const char* evtTypeName(std::int32_t type);

// A message copy for a record, in recycled storage: records are made on the transport's threads and
// destroyed on the delivering thread, at the rate of the received messages.
template <class Msg>
std::unique_ptr<Msg> recordCopy(const Msg& msg) {
    return std::unique_ptr<Msg>(KessTools::Recycler<Msg>::make(msg));
}
std::ostream& operator<<(std::ostream& os, EEvtType type);

// The answer to a log-on, a session request or a user switch, decoded once where it arrives: what
// its delivery acts on.
struct UserAnswer {
    enum EKind : std::uint8_t { LogOn, Session, UserSwitch };
    EKind kind = LogOn;
    KessTypes::Binary16 userId;   // the user logged on, or switched to
    std::uint32_t sessionId = 0;  // the session started or switched; 0 for the own one
    bool guest = false;           // a log-on's guest connection
};

// An answer, a request or a notice for the application, decoded where it arrived: its delivery hands it
// to the callback as it is.
using DecodedPayload = std::variant<std::monostate, SystemsInfoResponse, NodesResponse, NodeInfoResponse,
                                    ParamResponse, ShortMessage, CommandResponse, CommandRequest>;

class Evt {
public:
    explicit Evt(EEvtType type = Evt_Type_Invalid) : m_type(type) {}
    Evt(std::int32_t errorCode, std::uint32_t referenceId, std::uint32_t waitId);  // OnError
    Evt(EEvtType type, const RequestMsg& request);
    Evt(EEvtType type, ObjHandle* obj);
    Evt(EEvtType type, std::uint32_t referenceId, std::uint32_t waitId, std::int64_t value,
        std::int64_t transactionId);
    Evt(EEvtType type, ObjHandle* obj, std::uint32_t referenceId, std::uint32_t waitId);
    Evt(EEvtType type, ObjHandle* obj, std::int16_t attrib, const ChangesMap& groups, std::uint32_t referenceId,
        std::uint32_t waitId);
    ~Evt();
    Evt(const Evt&) = delete;
    Evt& operator=(const Evt&) = delete;

    // Records are made and destroyed once per received message: their storage is recycled.
    static void* operator new(std::size_t size) {
        return size == sizeof(Evt) ? KessTools::Recycler<Evt>::take() : ::operator new(size);
    }
    static void operator delete(void* p, std::size_t size) {
        if (size == sizeof(Evt)) KessTools::Recycler<Evt>::give(p);
        else ::operator delete(p);
    }

    static Evt* createOnConnected() { return new Evt(OnConnected); }
    static Evt* createOnMainUnitDetected() { return new Evt(OnMainUnitDetected); }
    static Evt* createOnDisconnected() { return new Evt(OnDisconnected); }
    static Evt* createOnObjectChange(ObjHandle* obj, const PublishMsg& publish, const ObjMsgView& view);

    // A record that is never delivered gives its handle references back (through the store when one is
    // given, so that a last reference leaves the registry under its lock).
    void releaseHandles(ObjManager* store);
    // What the record's arrival decoded, when it is a T.
    template <class T>
    const T* decoded() const {
        return m_pDecoded ? std::get_if<T>(m_pDecoded.get()) : nullptr;
    }

    // What every delivery reads, and the destruction of every record, comes first: a record is made on
    // another thread, and the delivering one then fetches as few of its cache lines as it can.
    EEvtType m_type;
    std::uint32_t m_unReferenceID = 0;
    std::uint32_t m_unWaitID = 0;
    std::int32_t m_nErrorCode = 0;
    ObjHandle* m_hObj = nullptr;
    ObjHandle* m_hTarget = nullptr;
    std::unique_ptr<PublishMsg> m_pPublishMsg;
    std::unique_ptr<RequestMsg> m_pRequestMsg;
    std::unique_ptr<ResponseMsg> m_pResponseMsg;
    // A publication or an object answer as read where it arrived (OnObjectChange, OnObjectNew,
    // OnObjectChangeResponse, OnObjectCreateResponse).
    std::unique_ptr<ObjMsgView> m_pObjView;
    std::int16_t m_nEventAttrib = -1;
    ChangesMap m_eventGroups;
    std::int64_t m_llValue = 0;
    std::uint8_t m_bValidTouched = 0;
    std::uint8_t m_bValid = 1;
    std::int64_t m_llTransactionID = 0;
    KessTypes::Binary16 m_requesterID;
    // Last: only a few kinds carry them.
    std::unique_ptr<UserAnswer> m_pUserAnswer;  // OnAuthenticated, OnUserSwitched
    // Another service's request as read where it arrived, from the message m_pRequestMsg holds
    // (OnObjectChangeRequest, OnObjectCreateRequest).
    std::unique_ptr<ObjRequestView> m_pRequestView;
    // OnSystemInfoResponse, OnNodesResponse, OnNodeInfoResponse, OnParamResponse, OnShortMessage,
    // OnCommandResponse, OnCommandRequest
    std::unique_ptr<DecodedPayload> m_pDecoded;
};

}  // namespace KessVaro
