#include "mainunit/HistoryTransfer.h"

#include "KessTypes/Convert.h"
#include "ddi/messages/HistPayloads.h"

namespace KessVaro {

HistoryTransfers makeHistoryTransfers(const RequestMsg& request, const HistRequest& payload,
                                      const KessTypes::Binary16& sourceNode, const std::vector<std::string>& names,
                                      const std::string& dataPath, const std::string& historyRoot) {
    HistoryTransfers transfers;
    FileTransfer::FileTransferConfig& files = transfers.files;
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
    transfers.origins.m_Files = KessTypes::KVAArray(KessTypes::EDataType_STRING);
    transfers.origins.m_Files.addString(std::wstring(L"OriginZip.props"));
    transfers.origins.m_SourceRoot = KessTypes::Convert::toWString(dataPath);
    transfers.origins.m_RespRequesterID = KessTypes::Binary16::EMPTY;
    files.m_Files = KessTypes::KVAArray(KessTypes::EDataType_STRING);
    for (const std::string& name : names) files.m_Files.addString(KessTypes::Convert::toWString(name));
    files.m_SourceRoot = KessTypes::Convert::toWString(historyRoot);
    return transfers;
}

}  // namespace KessVaro
