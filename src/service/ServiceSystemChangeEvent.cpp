// The framework's handling of a system change request addressed to its service, and of the answer
// to one it sent.

#include "KessTools/Logger.h"
#include "KessVaro/Results.h"
#include "ddi/ServiceEntry.h"
#include "ddi/messages/SystemChangePayloads.h"
#include "objstore/ObjManager.h"
#include "service/Evt.h"
#include "service/ServiceAdministration.h"
#include "service/ServiceFramework.h"

namespace KessVaro {

void ServiceAdministration::processSystemChangeEvent(Evt* evt) {
    RequestMsg* msg = evt->m_pRequestMsg.get();
    ServiceEntry* own = m_link.ownEntry();
    if (!msg || !own || !m_store.objects) return;
    ServiceSystemChange& change = m_workers.systemChange;
    // One change at a time: the worker owns the request until its pass ends.
    if (change.isBusy()) {
        KVA_LOG(KessTools::ELogLevel_ERROR, KVA_LOC("ServiceFramework"),
                "processing SystemChangeRequest failed, a system change is running. Error code: "
                    << Result::REQUEST_BUSY);
        return;
    }
    KessTypes::Binary16 ownObjId;
    if (own->m_pObjHandle) m_store.objects->getObjPropID(own->m_pObjHandle, ownObjId);
    change.init(&m_api, *msg, m_setup.config, m_setup.category, ownObjId);
    if (!change.isReceiver(*own)) return;
    const auto failed = [](std::int32_t code) {
        KVA_LOG(KessTools::ELogLevel_ERROR, KVA_LOC("ServiceFramework"),
                "processing SystemChangeRequest failed, Error code: " << code);
    };
    std::int32_t rc = change.check();
    if (rc != 0) {
        failed(rc);
        return;
    }
    const auto answer = [&](std::int32_t code) {
        const SystemChangeResponse response(code);
        answerRequest(*msg, [&](ResponseMsg& out) { return response.write(out); }, 0);
    };
    if (!change.switchesSystem()) {
        // The framework keeps running on its system: the folder step runs here and the requester
        // learns its result, a copy that did not happen included.
        rc = change.execute();
        if (rc != 0) failed(rc);
        answer(rc);
        return;
    }
    answer(0);
    m_parts.callouts().callOnSystemChange(change.getDestSystemID());
    change.startWorker();
}

// Only a refusal reaches the application; an accepted change, or an answer that cannot be read,
// raises nothing.
std::int32_t ServiceAdministration::processSystemChangeResponse(ResponseMsg* msg) {
    SystemChangeResponse response;
    if (response.read(*msg) && response.m_ErrorCode != 0)
        m_parts.actions().post(new Evt(response.m_ErrorCode, msg->getReqID(), msg->getWaitID()));
    return 0;
}

}  // namespace KessVaro
