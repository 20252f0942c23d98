#pragma once
// A service's side of its object synchronisation with the local MainUnit: sends the request, starts
// the service's own phase on the accepted answer, and reports the MainUnit's end records to the
// framework's state machine; the ObjSync thread sends the objects.

#include <cstdint>

#include "ddi/messages/SyncPayloads.h"
#include "node/ObjSync.h"

namespace KessVaro {

class DDI;
class EvtHandler;
class MUEntry;
class ObjManager;
class PublishMsg;
class ResponseMsg;
class ServiceEntry;
class ServiceSessions;

class ServiceSync {
public:
    // Where this class's log lines say they come from.
    static constexpr const char* kLoc = "Synchronisation";

    // events: the queue the application's events of the end records go to (the framework's).
    ServiceSync(ObjManager* store, EvtHandler* events);
    ~ServiceSync();
    ServiceSync(const ServiceSync&) = delete;
    ServiceSync& operator=(const ServiceSync&) = delete;

    std::int32_t sendSyncRequestToMU(SyncRequest& request, ServiceEntry& ownEntry, MUEntry& localMU, DDI& endpoint);
    std::int32_t processSyncResponseService(SyncResponse& response, ResponseMsg& msg, DDI& endpoint);
    // 0 for an object record the framework then applies (its ObjHeader read), and for a handled end
    // record, which moves the framework's state.
    std::int32_t processSyncPublishService(SyncPublishObj& record, PublishMsg& msg, ServiceSessions& sessions);
    // The same for a record read already: an end record is handled, an object record left alone.
    std::int32_t processSyncRecord(const SyncPublishObj& record, PublishMsg& msg, ServiceSessions& sessions);

    void stop();
    // 0 while none runs.
    std::int32_t getState() { return m_ObjSync.getState(); }
    ObjSync& objSync() { return m_ObjSync; }

private:
    ObjSync m_ObjSync;
    EvtHandler* m_pEvents;
};

}  // namespace KessVaro
