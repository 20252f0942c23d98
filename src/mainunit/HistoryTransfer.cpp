/*
 * Builds the transfers that answer one history request. A shared config carries the requester's
 * response identifiers, the source and target nodes and the target root. The origin config copies
 * it, lists only "OriginZip.props" from the data path and clears the requester so that no answer
 * is owed for it. The history names are widened and cut into pushes by namesForOnePush; each push
 * is a copy of the shared config with its own slice of names.
 */
#include "mainunit/HistoryTransfer.h"

#include "KessTypes/Convert.h"
#include "ddi/messages/HistPayloads.h"

namespace KessVaro {

HistoryTransfers makeHistoryTransfers(const RequestMsg& request, const HistRequest& payload,
                                      const KessTypes::Binary16& sourceNode, const std::vector<std::string>& names,
                                      const std::string& dataPath, const std::string& historyRoot) {
    HistoryTransfers transfers;
    FileTransfer::FileTransferConfig files;
    files.m_RespResponseType = ECustomMsgDataType_HistRequest;
    files.m_RespFlags = 0;
    files.m_RespRequesterID = request.getRequesterID();
    files.m_RespRequestID = request.getReqID();
    files.m_RespWaitID = request.getWaitID();
    files.m_SourceNode = sourceNode;
    files.m_TargetRoot = payload.m_TargetPath;
    files.m_TargetNode = payload.m_TargetNode;
    // The origin map resolves the origin indices of the files; it goes only where files go.
    transfers.withOrigins = !names.empty();
    transfers.origins = files;
    // The copied list is replaced by a fresh string array, so the origin push carries only the one
    // file.
    transfers.origins.m_Files = KessTypes::KVAArray(KessTypes::EDataType_STRING);
    transfers.origins.m_Files.addString(std::wstring(L"OriginZip.props"));
    transfers.origins.m_SourceRoot = KessTypes::Convert::toWString(dataPath);
    transfers.origins.m_RespRequesterID = KessTypes::Binary16::EMPTY;
    // Set after the origin copy and before namesForOnePush and the batch copies, which all need
    // the history root.
    files.m_SourceRoot = KessTypes::Convert::toWString(historyRoot);
    std::vector<std::wstring> wide;
    wide.reserve(names.size());
    for (const std::string& name : names) wide.push_back(KessTypes::Convert::toWString(name));
    // Where each push's names begin, then the pushes: each made once, never copied on.
    std::vector<std::size_t> starts{0};
    // Example: for 5 names where the first push takes 3, next becomes 3 and is recorded, then 5,
    // which ends the loop, so starts is {0, 3}. With no names the loop never runs and starts stays
    // {0}, giving one push without files.
    for (std::size_t next = 0; next < wide.size();) {
        next += FileTransfer::namesForOnePush(wide, next, files.m_SourceRoot, files.m_TargetRoot);
        if (next < wide.size()) starts.push_back(next);
    }
    transfers.files.reserve(starts.size());
    for (std::size_t push = 0; push < starts.size(); ++push) {
        FileTransfer::FileTransferConfig& batch = transfers.files.emplace_back(files);
        batch.m_Files = KessTypes::KVAArray(KessTypes::EDataType_STRING);
        // The last push runs to the end of the names; every other push ends where the next one
        // starts.
        const std::size_t end = push + 1 < starts.size() ? starts[push + 1] : wide.size();
        for (std::size_t i = starts[push]; i < end; ++i) batch.m_Files.addString(wide[i]);
    }
    return transfers;
}

}  // namespace KessVaro
