#pragma once
// The run of queued synchronisation records applied under one take of the store lock, for any
// handling of a record (the framework's own in ServiceSyncRun.cpp).

#include "ddi/FrameIntake.h"
#include "ddi/MsgProcessor.h"
#include "objstore/ObjManager.h"
#include "service/ServiceFramework.h"
#include "service/ServiceIncoming.h"

namespace KessVaro {

namespace SyncRun {

// Records per take of the lock: other threads of the service wait for the store no longer than a
// run of this many objects takes.
inline constexpr int kMaxRun = 64;

// States in which applyObject writes an object into the store itself rather than posting an event.
inline bool appliesIntoStore(EServiceState state) {
    return state == EServiceState_SYNCHRONISING || state == EServiceState_LOGON;
}

}  // namespace SyncRun

template <class Apply>
std::int32_t ServiceIncoming::applySyncRun(PublishMsg* msg, Apply&& apply) {
    SyncRecordView view;
    view.read(*msg);
    MsgProcessor* processor = MsgProcessor::current();
    ObjManager* store = m_store.objects;
    if (!processor || !store || !SyncRun::appliesIntoStore(m_link.serviceState()) || !view.isPlainObject()) {
        // Anything but a run ends the objects that went into the store; the count is the processing
        // thread's.
        if (processor) m_syncMemory.end();
        return apply(msg, view);
    }
    std::size_t bytes = msg->getFrameLength();
    // applyObject takes the lock again for each object: a take by the thread that holds it is cheap.
    KessTools::CriticalSection::Lock lock(store->getLock());
    const std::int32_t r = apply(msg, view);
    // Each record of the run is handled and logged as if the processor had handed it over on its own.
    SyncRecordView next;
    auto plainObjectRecord = [&next](DDIMsg& queued) {
        if (queued.getType() != EDDIMsgType_Publish) return false;
        auto& publication = static_cast<PublishMsg&>(queued);
        if (publication.getDataType() != ECustomMsgDataType_SyncPublishObj) return false;
        next.read(publication);
        if (next.isPlainObject()) return true;
        // Left in the queue as it was found, for its own turn.
        publication.setReadPos(0);
        return false;
    };
    for (int n = 1; n < SyncRun::kMaxRun && SyncRun::appliesIntoStore(m_link.serviceState()); ++n) {
        DDIMsg* queued = processor->takeNextIf(plainObjectRecord);
        if (!queued) break;
        auto* record = static_cast<PublishMsg*>(queued);
        bytes += record->getFrameLength();
        logPublishResult(record, apply(record, next));
        recycleMessage(queued);
    }
    m_syncMemory.applied(bytes);
    return r;
}

}  // namespace KessVaro
