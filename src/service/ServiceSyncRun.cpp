// The objects of a synchronisation reach a service as a stream of records, queued by the link faster
// than they are applied. While they go straight into the store, a run of the records waiting in the
// queue is applied under one take of the store lock instead of a take (or three) per record.

#include "KessVaro/Results.h"
#include "KessTools/Logger.h"
#include "ddi/FrameIntake.h"
#include "ddi/MsgProcessor.h"
#include "ddi/messages/ObjMsgReaderWriter.h"
#include "ddi/messages/SyncPayloads.h"
#include "node/ObjSync.h"
#include "objstore/ObjManager.h"
#include "service/ServiceFeatures.h"
#include "service/ServiceFramework.h"
#include "service/ServiceIncoming.h"

namespace KessVaro {

using KessTools::ELogLevel_DEBUG;
using Lock = KessTools::CriticalSection::Lock;

namespace {

// Records per take of the lock: other threads of the service wait for the store no longer than a
// run of this many objects takes.
constexpr int kMaxRun = 64;

// States in which applyObject writes an object into the store itself rather than posting an event.
bool appliesIntoStore(EServiceState state) {
    return state == EServiceState_SYNCHRONISING || state == EServiceState_LOGON;
}

void logRecord(const SyncPublishObj& record) {
    KVA_LOG(ELogLevel_DEBUG, KVA_LOC("ServiceFramework"),
            "ECustomMsgDataType_SyncPublishObj: access " << record.m_ObjAccessSpecifier << ", classifier "
                                                         << record.m_ObjClassifier << ", SyncState "
                                                         << record.m_SyncState);
}

}  // namespace

void SyncRecordView::read(PublishMsg& msg) { readResult = ObjSync::readRecord(record, msg, true); }

bool SyncRecordView::isPlainObject() const {
    return readResult != Result::SYNC_RECORD_READ && record.m_SyncState != SYNC_STATE_EOF &&
           record.m_ObjClassifier != EObjClassifier_System && record.m_ObjClassifier != EObjClassifier_Filter;
}

std::int32_t ServiceIncoming::applySyncRecord(PublishMsg* msg, SyncRecordView& view) {
    ServiceSync* sync = m_fw.synchronisation();
    if (!sync) {
        // Nothing of the record counts without a synchronisation: the line shows it unread.
        logRecord(SyncPublishObj());
        return Result::NOT_INITIALISED;
    }
    SyncPublishObj& record = view.record;
    std::int32_t r = view.readResult;
    if (r == 0) r = sync->processSyncRecord(record, *msg, m_fw);
    if (r == 0 && record.m_SyncState != SYNC_STATE_EOF) {
        ObjHeader& header = record.m_ObjHeader;
        if (record.m_ObjClassifier == EObjClassifier_System)
            r = presence().applySystemObj(msg, header, EObjContentType_Object, record.m_ObjAccessSpecifier);
        else if (record.m_ObjClassifier == EObjClassifier_Filter)
            r = presence().applyFilterObj(msg, header, EObjContentType_Object, record.m_ObjAccessSpecifier);
        else
            r = applyObject(msg, header, EObjContentType_Object, EObjPublication_Normal);
    }
    logRecord(record);
    return r;
}

std::int32_t ServiceIncoming::applySyncRun(PublishMsg* msg) {
    SyncRecordView view;
    view.read(*msg);
    MsgProcessor* processor = MsgProcessor::current();
    ObjManager* store = m_fw.store();
    if (!processor || !store || !appliesIntoStore(m_fw.getServiceState()) || !view.isPlainObject())
        return applySyncRecord(msg, view);
    // applyObject takes the lock again for each object: a take by the thread that holds it is cheap.
    Lock lock(store->getLock());
    const std::int32_t r = applySyncRecord(msg, view);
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
    for (int n = 1; n < kMaxRun && appliesIntoStore(m_fw.getServiceState()); ++n) {
        DDIMsg* queued = processor->takeNextIf(plainObjectRecord);
        if (!queued) break;
        auto* record = static_cast<PublishMsg*>(queued);
        logPublishResult(record, applySyncRecord(record, next));
        recycleMessage(queued);
    }
    return r;
}

}  // namespace KessVaro
