#pragma once
// What the file-transfer agent tells the MainUnit: the end of a push it started and each file a
// receipt wrote. The arguments live only for the duration of the call; the addresses they carry
// point into the agent's session and must not be kept.

#include <cstdint>
#include <string>

#include "KessTypes/Binary16.h"
#include "KessTypes/KVAError.h"
#include "ddi/messages/FileTransferPayloads.h"

namespace KessVaro {

class ObjManager;

namespace FileTransfer {

class SessionEventArgs {
public:
    explicit SessionEventArgs(const KessTypes::Binary16& sessionId) : m_SessionID(sessionId) {}
    virtual ~SessionEventArgs() = default;

    KessTypes::Binary16 m_SessionID;
};

class FilePushFinishedEventArgs : public SessionEventArgs {
public:
    FilePushFinishedEventArgs(const KessTypes::Binary16& sessionId, ObjManager* store, const FileTransferConfig& config,
                              void* context, std::wstring targetRoot, KessTypes::KVAError::Holder error)
        : SessionEventArgs(sessionId), m_pObjMng(store), m_Config(config), m_pContext(context),
          m_TargetRoot(std::move(targetRoot)), m_Error(std::move(error)) {}

    ObjManager* m_pObjMng;
    FileTransferConfig m_Config;
    void* m_pContext;           // the caller's, handed to the push
    std::wstring m_TargetRoot;  // empty on failure
    KessTypes::KVAError::Holder m_Error;
};

class ReceiveFilesEventArgs : public SessionEventArgs {
public:
    ReceiveFilesEventArgs(const KessTypes::Binary16& sessionId, std::wstring root, const ResponseData* responseData)
        : SessionEventArgs(sessionId), m_Root(std::move(root)), m_pResponseData(responseData) {}

    std::wstring m_Root;                   // the expanded target root
    const ResponseData* m_pResponseData;  // who waits for the reports
};

class FileReceivedEventArgs : public ReceiveFilesEventArgs {
public:
    FileReceivedEventArgs(const KessTypes::Binary16& sessionId, std::wstring root, const ResponseData* responseData,
                          std::wstring fullPath, std::wstring listedName, std::uint64_t size)
        : ReceiveFilesEventArgs(sessionId, std::move(root), responseData), m_FullPath(std::move(fullPath)),
          m_ListedName(std::move(listedName)), m_Size(size) {}

    std::wstring m_FullPath;
    std::wstring m_ListedName;  // as listed by the pusher
    std::uint64_t m_Size;
};

}  // namespace FileTransfer
}  // namespace KessVaro
