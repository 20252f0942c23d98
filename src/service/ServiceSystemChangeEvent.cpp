// The framework's handling of a system change request addressed to its service, and of the answer
// to one it sent.

#include "KessTools/Logger.h"
#include "KessVaro/Results.h"
#include "ddi/ServiceEntry.h"
#include "ddi/messages/SystemChangePayloads.h"
#include "objstore/ObjManager.h"
#include "service/Evt.h"
#include "service/ServiceFramework.h"

namespace KessVaro {

void ServiceFramework::processSystemChangeEvent(Evt* evt) {
    RequestMsg* msg = evt->m_pRequestMsg.get();
    ServiceEntry* own = ownEntry();
    if (!msg || !own || !m_objMng) return;
    // One change at a time: the worker owns the request until its pass ends.
    if (m_systemChange.isBusy()) {
        KVA_LOG(KessTools::ELogLevel_ERROR, KVA_LOC("ServiceFramework"),
                "processing SystemChangeRequest failed, a system change is running. Error code: "
                    << Result::REQUEST_BUSY);
        return;
    }
    KessTypes::Binary16 ownObjId;
    if (own->m_pObjHandle) m_objMng->getObjPropID(own->m_pObjHandle, ownObjId);
    m_systemChange.init(this, *msg, m_config, m_serviceCategory, ownObjId);
    if (!m_systemChange.isReceiver(*own)) return;
    const auto failed = [](std::int32_t code) {
        KVA_LOG(KessTools::ELogLevel_ERROR, KVA_LOC("ServiceFramework"),
                "processing SystemChangeRequest failed, Error code: " << code);
    };
    std::int32_t rc = m_systemChange.check();
    if (rc != 0) {
        failed(rc);
        return;
    }
    const auto answer = [&](std::int32_t code) {
        const SystemChangeResponse response(code);
        administration().answerRequest(*msg, [&](ResponseMsg& out) { return response.write(out); }, 0);
    };
    if (!m_systemChange.switchesSystem()) {
        // The framework keeps running on its system: the folder step runs here and the requester
        // learns its result, a copy that did not happen included.
        rc = m_systemChange.execute();
        if (rc != 0) failed(rc);
        answer(rc);
        return;
    }
    answer(0);
    callouts().callOnSystemChange(m_systemChange.getDestSystemID());
    m_systemChange.startWorker();
}

// Only a refusal reaches the application; an accepted change, or an answer that cannot be read,
// raises nothing.
std::int32_t ServiceFramework::processSystemChangeResponse(ResponseMsg* msg) {
    SystemChangeResponse response;
    if (response.read(*msg) && response.m_ErrorCode != 0)
        post(new Evt(response.m_ErrorCode, msg->getReqID(), msg->getWaitID()));
    return 0;
}

}  // namespace KessVaro
