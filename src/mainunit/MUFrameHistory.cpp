// A service's history request to this MainUnit: the files covering the range are pushed by the
// file-transfer agent into the requester's received-history folder; the end of the second push
// answers the requester (onFilePushEOFHistory).
#include <memory>
#include <sstream>

#include "KessTools/Logger.h"
#include "KessTypes/Convert.h"
#include "ddi/messages/HistPayloads.h"
#include "files/BinFileMng.h"
#include "mainunit/FileTransferEvents.h"
#include "mainunit/MUFrame.h"
#include "mainunit/MainUnitResults.h"

namespace KessVaro {

using namespace MUResult;

std::int32_t MUFrame::processHistoryRequest(RequestMsg& request) {
    if (!m_pHistory || !m_pObjHist || !m_pFileTransferAgent) return ERR_UNHANDLED;
    HistRequest payload;
    std::vector<std::string> names;
    // On success the folders are held until the push ends.
    std::int32_t rc = m_pHistory->processHistRequest(request, payload, names);
    if (rc != 0) return rc;
    FileTransfer::FileTransferConfig config;
    config.m_RespResponseType = ECustomMsgDataType_HistRequest;
    config.m_RespFlags = 0;
    config.m_RespRequesterID = request.getRequesterID();
    config.m_RespRequestID = request.getReqID();
    config.m_RespWaitID = request.getWaitID();
    config.m_SourceNode = m_Conf.MainUnitID;
    config.m_TargetRoot = payload.m_TargetPath;
    config.m_TargetNode = payload.m_TargetNode;

    KessTypes::KVAError::Holder errors;
    if (!names.empty()) {
        // The origin map travels with the files: it resolves their origin indices.
        FileTransfer::FileTransferConfig origins = config;
        origins.m_Files = KessTypes::KVAArray(KessTypes::EDataType_STRING);
        origins.m_Files.addString(std::wstring(L"OriginZip.props"));
        origins.m_SourceRoot = KessTypes::Convert::toWString(m_pBinFileMng->getSystemDir());
        origins.m_RespRequesterID = KessTypes::Binary16::EMPTY;
        m_pFileTransferAgent->pushFiles(errors, m_pObjMng, origins, [](const FileTransfer::FilePushFinishedEventArgs&) {},
                                        nullptr, payload.m_TargetNode);
    }
    if (errors.getCode() >= 0) {
        config.m_Files = KessTypes::KVAArray(KessTypes::EDataType_STRING);
        for (const std::string& name : names) config.m_Files.addString(KessTypes::Convert::toWString(name));
        config.m_SourceRoot = KessTypes::Convert::toWString(m_pObjHist->getHistRoot());
        auto kept = std::make_unique<RequestMsg>(request);
        m_pFileTransferAgent->pushFiles(
            errors, m_pObjMng, config,
            [this](const FileTransfer::FilePushFinishedEventArgs& event) { onFilePushEOFHistory(event); }, kept.get(),
            payload.m_TargetNode);
        if (errors.getCode() >= 0) kept.release();
    }
    if (errors.getCode() < 0) {
        m_pObjHist->releaseTransfer();
        return errors.getCode();
    }
    std::ostringstream text;
    text << config;
    KVA_LOG(KessTools::ELogLevel_INFO, KVA_LOC("MUFrame"),
            "HistRequest(" << payload.m_T0 << " - " << payload.m_T1 << "): " << text.str());
    return 0;
}

}  // namespace KessVaro
