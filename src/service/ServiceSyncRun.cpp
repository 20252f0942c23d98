// The objects of a synchronisation reach a service as a stream of records, queued by the link faster
// than they are applied. While they go straight into the store, a run of the records waiting in the
// queue is applied under one take of the store lock instead of a take (or three) per record.

#include "KessVaro/Results.h"
#include "KessTools/Logger.h"
#include "ddi/FrameIntake.h"
#include "ddi/MsgProcessor.h"
#include "ddi/messages/ObjMsgReaderWriter.h"
#include "ddi/messages/SyncPayloads.h"
#include "objstore/ObjManager.h"
#include "service/ServiceFeatures.h"
#include "service/ServiceFramework.h"

namespace KessVaro {

using KessTools::ELogLevel_DEBUG;
using Lock = KessTools::CriticalSection::Lock;

namespace {

// Records per take of the lock: other threads of the service wait for the store no longer than a
// run of this many objects takes.
constexpr int kMaxRun = 64;

// An object record that goes to applyObject: not a phase's end (it changes the service's state)
// and neither a node's nor a filter object (they do more than fill the store).
bool isPlainObjectRecord(DDIMsg& msg) {
    if (msg.getType() != EDDIMsgType_Publish) return false;
    auto& publication = static_cast<PublishMsg&>(msg);
    if (publication.getDataType() != ECustomMsgDataType_SyncPublishObj) return false;
    SyncPublishObj record;
    const bool plain = record.read(publication) && record.m_SyncState != SYNC_STATE_EOF &&
                       record.m_ObjClassifier != EObjClassifier_System &&
                       record.m_ObjClassifier != EObjClassifier_Filter;
    publication.setReadPos(0);
    return plain;
}

// States in which applyObject writes an object into the store itself rather than posting an event.
bool appliesIntoStore(EServiceState state) {
    return state == EServiceState_SYNCHRONISING || state == EServiceState_LOGON;
}

}  // namespace

std::int32_t ServiceFramework::applySyncRecord(PublishMsg* msg) {
    SyncPublishObj record;
    std::int32_t r =
        m_synchronisation ? m_synchronisation->processSyncPublishService(record, *msg, *this) : Result::NOT_INITIALISED;
    if (r == 0 && record.m_SyncState != SYNC_STATE_EOF) {
        ObjHeader& header = record.m_ObjHeader;
        if (record.m_ObjClassifier == EObjClassifier_System)
            r = incoming().applySystemObj(msg, header, EObjContentType_Object, record.m_ObjAccessSpecifier);
        else if (record.m_ObjClassifier == EObjClassifier_Filter)
            r = incoming().applyFilterObj(msg, header, EObjContentType_Object, record.m_ObjAccessSpecifier);
        else
            r = incoming().applyObject(msg, header, EObjContentType_Object, EObjPublication_Normal);
    }
    KVA_LOG(ELogLevel_DEBUG, KVA_LOC("ServiceFramework"),
            "ECustomMsgDataType_SyncPublishObj: access " << record.m_ObjAccessSpecifier << ", classifier "
                                                         << record.m_ObjClassifier << ", SyncState "
                                                         << record.m_SyncState);
    return r;
}

std::int32_t ServiceFramework::applySyncRun(PublishMsg* msg, const std::function<std::int32_t(PublishMsg*)>& handle) {
    MsgProcessor* processor = MsgProcessor::current();
    if (!processor || !m_objMng || !appliesIntoStore(m_state.load()) || !isPlainObjectRecord(*msg))
        return handle(msg);
    // applyObject takes the lock again for each object: a take by the thread that holds it is cheap.
    Lock lock(m_objMng->getLock());
    const std::int32_t r = handle(msg);
    // Each record of the run is handled and logged as if the processor had handed it over on its own.
    for (int n = 1; n < kMaxRun && appliesIntoStore(m_state.load()); ++n) {
        DDIMsg* next = processor->takeNextIf(isPlainObjectRecord);
        if (!next) break;
        auto* record = static_cast<PublishMsg*>(next);
        logPublishResult(record, handle(record));
        recycleMessage(next);
    }
    return r;
}

}  // namespace KessVaro
