/*
 * Runs history requests on a worker thread of their own. accept copies each request into m_Queue
 * under m_Lock and counts it for its requester; run takes them one at a time and hands each to
 * deliver. deliver has the history name the files of the range, pushes an optional origin map and
 * then each file set through pushAndWait, and answers the requester once through the hand-over.
 * pushAndWait publishes its PushEnd as m_Current, so that close can mark it abandoned and wake the
 * waiting thread, while the agent's handler fills the same PushEnd when the push ends. open must
 * run before accept takes any request.
 */
#include "mainunit/MUHistoryDelivery.h"

#include <sstream>
#include <string>
#include <vector>

#include "KessTools/Logger.h"
#include "KessVaro/Results.h"
#include "ddi/messages/HistPayloads.h"
#include "files/BinFileMng.h"
#include "mainunit/FileTransferEvents.h"
#include "mainunit/HistoryTransfer.h"
#include "mainunit/MUContext.h"
#include "mainunit/MUHandOver.h"

namespace KessVaro {

MUHistoryDelivery::MUHistoryDelivery(MUContext& context, MUHandOver& handOver)
    : KessTools::Thread("HistoryDelivery"), m_C(context), m_HandOver(handOver) {}

MUHistoryDelivery::~MUHistoryDelivery() { close(); }

void MUHistoryDelivery::open() {
    {
        KessTools::MutexLock lock(m_Lock);
        // A second open returns here, so the thread is started once; the flag is set before start,
        // so a run that begins at once finds the deliveries open.
        if (m_bOpen) return;
        m_bOpen = true;
    }
    KessTools::Thread::start();
}

void MUHistoryDelivery::close() {
    {
        KessTools::MutexLock lock(m_Lock);
        m_bOpen = false;
        m_Queue.clear();
        m_PerRequester.clear();
        // The order is m_Lock first, then the push's own lock; pushAndWait and the handler never
        // take them the other way round.
        if (m_Current) {
            KessTools::MutexLock ending(m_Current->lock);
            m_Current->abandoned = true;
            m_Current->changed.notify_all();
        }
    }
    m_Waiting.notify_all();
    // Waits for run to return; a delivery under way finds m_bOpen false and sends no answer.
    stop(KessTools::WAIT_INFINITE);
}

std::int32_t MUHistoryDelivery::accept(const RequestMsg& request) {
    if (!m_C.historyRequests || !m_C.history || !m_C.fileTransferAgent) return Result::UNHANDLED;
    KessTools::MutexLock lock(m_Lock);
    if (!m_bOpen) return Result::UNHANDLED;
    // A new requester gets an entry of 0 here; a refused first request erases it again, so the map
    // keeps no zero counts.
    std::size_t& mine = m_PerRequester[request.getRequesterID()];
    // With 8 requests pending, a requester's ninth is refused; with 64 queued in all, any
    // requester is refused.
    if (mine >= MAX_PER_REQUESTER || m_Queue.size() >= MAX_WAITING) {
        if (mine == 0) m_PerRequester.erase(request.getRequesterID());
        return Result::HISTORY_REQUESTS_LIMIT;
    }
    ++mine;
    m_Queue.push_back(std::make_unique<RequestMsg>(request));
    m_Waiting.notify_one();
    return 0;
}

void MUHistoryDelivery::run() {
    for (;;) {
        std::unique_ptr<RequestMsg> request;
        {
            KessTools::MutexLock lock(m_Lock);
            while (m_bOpen && m_Queue.empty()) lock.wait(m_Waiting);
            if (!m_bOpen) return;
            request = std::move(m_Queue.front());
            m_Queue.pop_front();
        }
        // Delivered without m_Lock, so accept keeps queueing and close can still mark the push
        // abandoned.
        deliver(*request);
        KessTools::MutexLock lock(m_Lock);
        const auto mine = m_PerRequester.find(request->getRequesterID());
        // The count drops only after the delivery, so the limit covers requests under way; find is
        // used because close may have cleared the map.
        if (mine != m_PerRequester.end() && --mine->second == 0) m_PerRequester.erase(mine);
    }
}

void MUHistoryDelivery::deliver(const RequestMsg& received) {
    // The history's reader takes the request as a message it reads from the start.
    RequestMsg request(received);
    HistRequest payload;
    std::vector<std::string> names;
    // On success the period folders are held until the last push has ended.
    const std::int32_t listed = m_C.historyRequests->processHistRequest(request, payload, names);
    const HistoryTransfers transfers = makeHistoryTransfers(received, payload, m_C.conf.MainUnitID, names,
                                                            m_C.files->getSystemDir(), m_C.history->getHistRoot());
    KessTypes::KVAError::Holder errors;
    std::wstring root;
    if (listed != 0) {
        KVA_LOG(KessTools::ELogLevel_ERROR, KVA_LOC(MUHandOver::kLoc),
                "processing HistRequest failed, Error code: " << listed << ", RequestMsg: " << received);
        errors.setError(KessTypes::KVAError(listed));
    } else {
        // The origin map's handler ignores its end; only a failure to start it, left in errors,
        // stops the file pushes.
        if (transfers.withOrigins)
            m_C.fileTransferAgent->pushFiles(errors, m_C.store, transfers.origins,
                                             [](const FileTransfer::FilePushFinishedEventArgs&) {}, nullptr,
                                             received.getRequesterID());
        for (const FileTransfer::FileTransferConfig& files : transfers.files) {
            if (errors.getCode() < 0) break;  // the origin map's push could not start
            std::ostringstream text;
            text << files;
            KVA_LOG(KessTools::ELogLevel_INFO, KVA_LOC(MUHandOver::kLoc),
                    "HistRequest(" << payload.m_T0 << " - " << payload.m_T1 << "): " << text.str());
            // The first failed or abandoned push ends the loop; root keeps the target of the last
            // push that reported its end.
            if (!pushAndWait(files, received, errors, root)) break;
        }
        // The files may be swapped again once no push reads them.
        m_C.history->releaseTransfer();
    }
    {
        KessTools::MutexLock lock(m_Lock);
        // Closed meanwhile: the requester's link goes with the frame.
        if (!m_bOpen) return;
    }
    // The requester waits for one answer: the end of the last push, or the first failure.
    m_HandOver.answerHistoryEnd(FileTransfer::FilePushFinishedEventArgs(
        KessTypes::Binary16(), m_C.store, transfers.files.back(), new RequestMsg(received), root, errors));
}

bool MUHistoryDelivery::pushAndWait(const FileTransfer::FileTransferConfig& files, const RequestMsg& request,
                                    KessTypes::KVAError::Holder& errors, std::wstring& root) {
    // Shared with the handler's lambda and with close, so the object outlives whichever of the
    // three lets it go first.
    auto end = std::make_shared<PushEnd>();
    {
        KessTools::MutexLock lock(m_Lock);
        if (!m_bOpen) return false;
        // Published before the push starts, so a close at any time until its end can abandon it.
        m_Current = end;
    }
    m_C.fileTransferAgent->pushFiles(
        errors, m_C.store, files,
        [end](const FileTransfer::FilePushFinishedEventArgs& event) {
            KessTools::MutexLock lock(end->lock);
            end->errors = event.m_Error;
            end->root = event.m_TargetRoot;
            end->ended = true;
            end->changed.notify_all();
        },
        nullptr, request.getRequesterID());
    // A push that could not start has left a negative code in errors and gets no wait.
    bool delivered = errors.getCode() >= 0;
    if (delivered) {
        KessTools::MutexLock lock(end->lock);
        while (!end->ended && !end->abandoned) lock.wait(end->changed);
        delivered = !end->abandoned;
        if (end->ended) {
            // Only a failed end replaces errors; a successful end keeps what the start left there.
            if (end->errors.getCode() < 0) errors = end->errors;
            root = end->root;
        }
    }
    KessTools::MutexLock lock(m_Lock);
    // Cleared so that a later close does not mark an ended push.
    m_Current.reset();
    return delivered && errors.getCode() >= 0;
}

}  // namespace KessVaro
