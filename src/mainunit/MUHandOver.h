#pragma once
// Files handed over by the file-transfer agent: a file-transfer request or a history request of a
// service starts a push whose end answers the requester, a file received for a waiting service is
// reported to it, and the agent learns which files of this MainUnit no push may replace. The push
// ends and receipts arrive on the agent's threads; the answers go out under the store lock.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "KessVaro/DDIMsg.h"
#include "mainunit/MUHistoryDelivery.h"

namespace KessVaro {

class MUFrame;
struct MUContext;

namespace FileTransfer {
class FilePushFinishedEventArgs;
class FileReceivedEventArgs;
}  // namespace FileTransfer

class MUHandOver {
public:
    // The parts of a frame log under the frame's name.
    static constexpr const char* kLoc = "MUFrame";

    MUHandOver(MUContext& context, MUFrame& frame);
    MUHandOver(const MUHandOver&) = delete;
    MUHandOver& operator=(const MUHandOver&) = delete;

    // Headers of the prepared answer: this MainUnit as sender and responder in its system.
    void prepare(const KessTypes::Binary16& systemId, const KessTypes::Binary16& self);

    std::int32_t processFileTransferRequest(RequestMsg& request);
    // Pushes the history files a service asked for, off the request thread; their end answers the
    // service. 0 once the request waits for its delivery, else the refusal.
    std::int32_t processHistoryRequest(RequestMsg& request);
    // History requests are taken from init (with the agent) until deinit (before the agent goes).
    void openHistoryDeliveries() { m_HistoryDelivery.open(); }
    void closeHistoryDeliveries() { m_HistoryDelivery.close(); }
    // Ends of file transfers. A push end deletes the request message handed to the push as its
    // context.
    void onFilePushEOF(const FileTransfer::FilePushFinishedEventArgs& event);
    // The answer a history request waits for, at the end of its last push; the history's hold is
    // the caller's to give back.
    void answerHistoryEnd(const FileTransfer::FilePushFinishedEventArgs& event);
    void onFileReceived(const FileTransfer::FileReceivedEventArgs& event);
    // The files this MainUnit writes and reads back while it runs: its snapshot and the snapshot's
    // safety copy, the origin table, "mu.ini" and the copy that a start puts back in its place, and
    // the files of the current history period. A peer's push may replace none of them.
    std::vector<std::string> getLiveFiles();

private:
    // Answers the end of a push on the kept request's link and deletes that request: a failed push
    // with its error chain, else with what writeDone puts into the prepared response (store lock
    // held; 0 or a failure code). Failures are logged under the caller's name.
    void answerPushEnd(const FileTransfer::FilePushFinishedEventArgs& event, const char* name,
                       const std::function<std::int32_t(RequestMsg&)>& writeDone);

    MUContext& m_C;
    MUFrame& m_Frame;
    ResponseMsg m_Response;
    MUHistoryDelivery m_HistoryDelivery;
};

}  // namespace KessVaro
