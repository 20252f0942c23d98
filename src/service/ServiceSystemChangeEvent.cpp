// The framework's handling of a system change request addressed to its service.

#include "KessTools/Logger.h"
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
                    << ERR_REQUEST_REFUSED);
        return;
    }
    KessTypes::Binary16 ownObjId;
    if (own->m_pObjHandle) m_objMng->getObjPropID(own->m_pObjHandle, ownObjId);
    m_systemChange.init(this, *msg, m_config, m_serviceCategory, ownObjId);
    if (!m_systemChange.isReceiver(*own)) return;
    const std::int32_t rc = m_systemChange.check();
    if (rc != 0) {
        KVA_LOG(KessTools::ELogLevel_ERROR, KVA_LOC("ServiceFramework"),
                "processing SystemChangeRequest failed, Error code: " << rc);
        return;
    }
    const SystemChangeResponse answer(0);
    answerRequest(*msg, [&](ResponseMsg& out) { return answer.write(out); }, 0);
    if (m_systemChange.switchesSystem()) callOnSystemChange(m_systemChange.getDestSystemID());
    m_systemChange.startWorker();
}

}  // namespace KessVaro
