/*
 * Keeps the live-file provider under m_LiveLock. liveFiles copies it out so that the provider runs
 * without the lock held. With no provider the list is empty; empty names are dropped and the rest
 * resolved.
 */
#include "filetransfer/SessionHost.h"

#include "filetransfer/FileMessage.h"

namespace KessVaro::FileTransfer {

void SessionHost::keepLiveFiles(MUFileTransferAgent::LiveFiles liveFiles) {
    KessTools::MutexLock lock(m_LiveLock);
    m_LiveFiles = std::move(liveFiles);
}

std::vector<std::string> SessionHost::liveFiles() {
    MUFileTransferAgent::LiveFiles provider;
    {
        KessTools::MutexLock lock(m_LiveLock);
        provider = m_LiveFiles;
    }
    std::vector<std::string> files;
    if (!provider) return files;
    for (const std::string& file : provider())
        if (!file.empty()) files.push_back(resolvedPath(file));
    return files;
}

}  // namespace KessVaro::FileTransfer
