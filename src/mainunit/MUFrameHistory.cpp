// A service's history request to this MainUnit: the files covering the range are pushed by the
// file-transfer agent into the requester's received-history folder; the end of the second push
// answers the requester (onFilePushEOFHistory).
#include <memory>
#include <sstream>

#include "KessTools/Logger.h"
#include "KessTypes/Convert.h"
#include "KessVaro/Results.h"
#include "ddi/messages/HistPayloads.h"
#include "files/BinFileMng.h"
#include "mainunit/FileTransferEvents.h"
#include "mainunit/HistoryTransfer.h"
#include "mainunit/MUFrame.h"

namespace KessVaro {

std::int32_t MUFrame::processHistoryRequest(RequestMsg& request) {
    if (!m_pHistory || !m_pObjHist || !m_pFileTransferAgent) return Result::UNHANDLED;
    HistRequest payload;
    std::vector<std::string> names;
    // On success the folders are held until the push ends.
    std::int32_t rc = m_pHistory->processHistRequest(request, payload, names);
    if (rc != 0) return rc;
    const HistoryTransfers transfers = makeHistoryTransfers(request, payload, m_Conf.MainUnitID, names,
                                                            m_pBinFileMng->getSystemDir(), m_pObjHist->getHistRoot());
    KessTypes::KVAError::Holder errors;
    if (transfers.withOrigins)
        m_pFileTransferAgent->pushFiles(errors, m_pObjMng, transfers.origins,
                                        [](const FileTransfer::FilePushFinishedEventArgs&) {}, nullptr,
                                        request.getRequesterID());
    if (errors.getCode() >= 0) {
        auto kept = std::make_unique<RequestMsg>(request);
        m_pFileTransferAgent->pushFiles(
            errors, m_pObjMng, transfers.files,
            [this](const FileTransfer::FilePushFinishedEventArgs& event) { onFilePushEOFHistory(event); }, kept.get(),
            request.getRequesterID());
        if (errors.getCode() >= 0) kept.release();
    }
    if (errors.getCode() < 0) {
        m_pObjHist->releaseTransfer();
        return errors.getCode();
    }
    std::ostringstream text;
    text << transfers.files;
    KVA_LOG(KessTools::ELogLevel_INFO, KVA_LOC("MUFrame"),
            "HistRequest(" << payload.m_T0 << " - " << payload.m_T1 << "): " << text.str());
    return 0;
}

}  // namespace KessVaro
