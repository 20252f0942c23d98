#pragma once
// The file transfers that answer a history request: the origin map alone (nobody waits for it),
// then the named history files, whose end is owed to the requester as a history answer. Where one
// push cannot carry all of them, they go in several, one after the other; the end of the last is
// the answer.

#include <string>
#include <vector>

#include "KessTypes/Binary16.h"
#include "ddi/messages/FileTransferPayloads.h"

namespace KessVaro {

class HistRequest;
class RequestMsg;

struct HistoryTransfers {
    bool withOrigins = false;
    FileTransfer::FileTransferConfig origins;
    // At least one, without files where the range needs none.
    std::vector<FileTransfer::FileTransferConfig> files;
};

// sourceNode: the MainUnit whose agent pushes; names relative to historyRoot.
HistoryTransfers makeHistoryTransfers(const RequestMsg& request, const HistRequest& payload,
                                      const KessTypes::Binary16& sourceNode, const std::vector<std::string>& names,
                                      const std::string& dataPath, const std::string& historyRoot);

}  // namespace KessVaro
