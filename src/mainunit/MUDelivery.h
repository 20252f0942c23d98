#pragma once
// Delivery of the MainUnit's messages: one prepared message to many end points (its own services,
// the connected MainUnits, the receive groups of a command), and the receiver sets of an object by
// the filters of the services and MainUnits. It follows the frame's store, endpoint and own entry
// through init and deinit, and does nothing while they are absent.

#include <cstdint>
#include <memory>
#include <vector>

#include "KessTypes/Binary16.h"
#include "KessTypes/KVAArray.h"
#include "ddi/DDI.h"
#include "ddi/MUEntry.h"

namespace KessVaro {

class DDIMsg;
class ObjHandle;
class ObjManager;
class RequestMsg;
class TCPConnectorMainUnit;

class MUDelivery {
public:
    // The frame's pointers, read at each use.
    MUDelivery(ObjManager*& store, std::unique_ptr<TCPConnectorMainUnit>& ddi, MUEntry*& own);
    MUDelivery(const MUDelivery&) = delete;
    MUDelivery& operator=(const MUDelivery&) = delete;

    // ---- sends: to the connected ones of a list
    static bool containsService(const ServiceEntryList& list, const ServiceEntry* entry);
    static bool containsMainUnit(const MUEntryList& list, const MUEntry* entry);
    void sendToServices(DDIMsg& msg, const ServiceEntryList& list);
    void sendToMainUnits(DDIMsg& msg, const MUEntryList& list);
    // Every service of this MainUnit, connected or not (the endpoint drops what it cannot send).
    void sendToOwnServices(DDIMsg& msg);
    std::int32_t sendRequestToServices(RequestMsg& msg, const ServiceEntryList& list,
                                       const KessTypes::Binary16& excludedService);
    std::int32_t sendRequestToMainUnits(RequestMsg& msg, const MUEntryList& list,
                                        const KessTypes::Binary16& excludedMainUnit);
    void sendToServiceIDs(DDIMsg& msg, const std::vector<KessTypes::Binary16>& serviceIds);
    // A command request to the services or MainUnits its receive group names.
    std::int32_t distributeCmdRequest(RequestMsg& request, const KessTypes::Binary16& targetSystem,
                                      std::uint8_t receiveGroup, const KessTypes::KVAArray& ids);

    // ---- receivers by the filters
    bool isObjNotSelectedByService(ObjHandle* handle, const KessTypes::Binary16& serviceId);
    // The service owning a filter object, with a reference of the entry that holds it (local: the
    // own entry, else the MainUnit's that the service belongs to); null when unknown.
    ServiceEntry* getFilterOwnerService(const KessTypes::Binary16& filterId, bool& local);
    // Receiver sets: every collected entry carries one reference of its own, given back with
    // releaseServiceReceivers / releaseMUReceivers once the sends are done.
    void collectLocalServiceReceivers(ObjHandle* handle, ServiceEntryList& out, bool skipPresent,
                                      const KessTypes::Binary16* excluded);
    void collectLocalServiceReceiversExcept(ObjHandle* handle, ServiceEntryList& out, bool skipPresent,
                                            const std::vector<KessTypes::Binary16>& excluded);
    void collectServiceReceivers(ObjHandle* handle, const ServiceEntryList& candidates, ServiceEntryList& out,
                                 bool skipPresent);
    void collectMUReceivers(ObjHandle* handle, MUEntryList& out, bool skipPresent,
                            const KessTypes::Binary16* excluded);
    void collectLocalServiceReceiversNotIn(ObjHandle* handle, const ServiceEntryList& skip, ServiceEntryList& out);
    void collectMUReceiversNotIn(ObjHandle* handle, const MUEntryList& skip, MUEntryList& out);
    void releaseServiceReceivers(ServiceEntryList& list);
    void releaseMUReceivers(MUEntryList& list);

private:
    ObjManager* store() const { return *m_ppStore; }
    TCPConnectorMainUnit* ddi() const;
    MUEntry* own() const { return *m_ppOwn; }

    ObjManager** m_ppStore;
    std::unique_ptr<TCPConnectorMainUnit>* m_pDDI;
    MUEntry** m_ppOwn;
};

}  // namespace KessVaro
