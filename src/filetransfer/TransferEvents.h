#pragma once
// The end of a receipt, beside the events the MainUnit frame knows (the end of a push, each file).

#include "KessTypes/KVAError.h"
#include "mainunit/FileTransferEvents.h"

namespace KessVaro::FileTransfer {

class FinishedReceiveFilesEventArgs : public ReceiveFilesEventArgs {
public:
    FinishedReceiveFilesEventArgs(const KessTypes::Binary16& sessionId, std::wstring root,
                                  const ResponseData* responseData, const KessTypes::KVAError* error)
        : ReceiveFilesEventArgs(sessionId, std::move(root), responseData), m_pError(error) {}

    const KessTypes::KVAError* m_pError;  // none on success; not owned
};

}  // namespace KessVaro::FileTransfer
