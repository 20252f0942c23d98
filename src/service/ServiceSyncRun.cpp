// The objects of a synchronisation reach a service as a stream of records, queued by the link faster
// than they are applied. While they go straight into the store, a run of the records waiting in the
// queue is applied under one take of the store lock instead of a take (or three) per record.

#include <new>

#include "KessVaro/Results.h"
#include "KessTools/Logger.h"
#include "ddi/messages/ObjMsgReaderWriter.h"
#include "ddi/messages/SyncPayloads.h"
#include "node/ObjSync.h"
#include "objstore/BlockPool.h"
#include "objstore/ObjManager.h"
#include "service/ServiceFeatures.h"
#include "service/ServiceFramework.h"
#include "service/ServiceIncoming.h"
#include "service/ServiceSyncRun.h"

namespace KessVaro {

using KessTools::ELogLevel_DEBUG;

namespace {

void logRecord(const SyncPublishObj& record) {
    KVA_LOG(ELogLevel_DEBUG, KVA_LOC("ServiceFramework"),
            "ECustomMsgDataType_SyncPublishObj: access " << record.m_ObjAccessSpecifier << ", classifier "
                                                         << record.m_ObjClassifier << ", SyncState "
                                                         << record.m_SyncState);
}

}  // namespace

SyncStoreMemory::SyncStoreMemory() = default;
SyncStoreMemory::~SyncStoreMemory() = default;

void SyncStoreMemory::applied(std::size_t bytes) {
    m_nApplied += bytes;
    if (m_nApplied < (m_nGuess == 0 ? PREPARE_FROM : 2 * m_nGuess)) return;
    m_nGuess = m_nApplied;
    if (!POOLS_TAKE_CHUNKS) return;
    // The same preparer goes on with the chunks it has ready.
    if (m_pPreparer && m_pPreparer->active()) {
        m_pPreparer->renew(m_nGuess);
        return;
    }
    m_pPreparer.reset();
    try {
        // The store takes somewhat more than the records' bytes; the preparer allows for that.
        m_pPreparer = std::make_unique<ChunkPreparer>(m_nGuess);
    } catch (const std::bad_alloc&) {
        // Only an aid: the store faults its memory in itself.
    }
}

void SyncStoreMemory::end() {
    m_pPreparer.reset();
    m_nApplied = 0;
    m_nGuess = 0;
}

bool SyncStoreMemory::preparing() const { return m_pPreparer && m_pPreparer->active(); }

void SyncRecordView::read(PublishMsg& msg) {
    readResult = ObjSync::readRecord(record, msg, true);
    if (readResult == 0 && record.m_SyncState != SYNC_STATE_EOF && !namesAnObject(record.m_ObjHeader))
        readResult = Result::SYNC_HEADER_READ;
}

bool SyncRecordView::isPlainObject() const {
    return readResult != Result::SYNC_RECORD_READ && record.m_SyncState != SYNC_STATE_EOF &&
           record.m_ObjClassifier != EObjClassifier_System && record.m_ObjClassifier != EObjClassifier_Filter;
}

std::int32_t ServiceIncoming::applySyncRecord(PublishMsg* msg, SyncRecordView& view) {
    ServiceSync* sync = m_sync.synchronisation;
    if (!sync) {
        // Nothing of the record counts without a synchronisation: the line shows it unread.
        logRecord(SyncPublishObj());
        return Result::NOT_INITIALISED;
    }
    SyncPublishObj& record = view.record;
    std::int32_t r = view.readResult;
    if (r == 0) r = sync->processSyncRecord(record, *msg, m_parts.sessions());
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
    return applySyncRun(msg, [this](PublishMsg* record, SyncRecordView& view) { return applySyncRecord(record, view); });
}

}  // namespace KessVaro
