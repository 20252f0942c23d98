#pragma once
// What a transfer session asks of the agent that keeps it, and what the sessions share there: the
// limit of a receipt, the live files no peer may replace, the statistics and the events of their
// ends. The agent implements the operations; a session knows nothing else of the agent, so that only
// the agent knows both kinds of session.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "KessTools/Mutex.h"
#include "KessTools/NonUniqueDelegate.h"
#include "KessTypes/Binary16.h"
#include "KessTypes/KVAError.h"
#include "filetransfer/Statistics.h"
#include "filetransfer/TransferEvents.h"
#include "mainunit/MUFeatures.h"
#include "platform/tools/ThreadSafety.h"

namespace KessVaro {
class DDI;
}  // namespace KessVaro

namespace KessVaro::FileTransfer {

class Session;

// A unit of work of the command thread, for the session of that ID in the table outgoing selects.
class Command {
public:
    Command(bool outgoing, const KessTypes::Binary16& sessionId) : m_bOutgoing(outgoing), m_SessionID(sessionId) {}
    virtual ~Command() = default;
    virtual void execute(Session& session) = 0;
    virtual const char* name() const = 0;

    const bool m_bOutgoing;
    const KessTypes::Binary16 m_SessionID;
};

class SessionHost {
public:
    // The largest file a peer may push here.
    static constexpr std::uint64_t MAX_FILE_SIZE = std::uint64_t(4) << 30;

    SessionHost(const SessionHost&) = delete;
    SessionHost& operator=(const SessionHost&) = delete;

    // ---- the agent's operations
    virtual DDI* getDDI() const = 0;
    // Queues a command for the command thread; false when it was not queued.
    virtual bool sendCommand(std::unique_ptr<Command> command) = 0;
    // Has the command thread abort the session (with LIMIT) on its next pass.
    virtual void abortLater(bool outgoing, const KessTypes::Binary16& id) = 0;
    virtual void closeSession(bool outgoing, const KessTypes::Binary16& id) = 0;
    // Rewrites a root holding "$token$" parts into a plain path ("/" separators); on failure the holder
    // holds the error and the path is unchanged.
    virtual void mangleRoot(KessTypes::KVAError::Holder& errors, std::wstring& path,
                            const KessTypes::Binary16& node) = 0;
    // Whether an expanded root lies in a folder transfers may use: the MainUnit's data, history, log and
    // backup folders, the "_req" folder beside its data folder, the folders of the service (when given),
    // and for a source root also the global resource folder. folder receives the resolved one it lies in.
    virtual bool isAllowedRoot(const std::string& root, const KessTypes::Binary16& service, bool source,
                               std::string* folder = nullptr) = 0;
    // Identity of the link on which the transport holds the MainUnit now: its connection time, 0 when
    // it is not connected (the own MainUnit counts as never lost).
    virtual std::uint64_t peerLink(const KessTypes::Binary16& mainUnit) = 0;

    // ---- what the sessions share
    // The live files of the running system (MUFileTransferAgent::LiveFiles), resolved.
    std::vector<std::string> liveFiles();
    // The largest file a receipt accepts.
    void setMaxFileSize(std::uint64_t bytes) { m_nMaxFileSize = bytes; }
    std::uint64_t getMaxFileSize() const { return m_nMaxFileSize.load(); }
    Statistics& getFilePushStatistics() { return m_FilePushStatistics; }
    Statistics& getReceiveFilesStatistics() { return m_ReceiveFilesStatistics; }

    // The events of the receipts.
    KessTools::NonUniqueDelegateRegister<FileReceivedEventArgs>& fileReceived() { return m_FileReceived; }
    KessTools::NonUniqueDelegateRegister<ReceiveFilesEventArgs>& startReceiveFiles() { return m_StartReceiveFiles; }
    KessTools::NonUniqueDelegateRegister<FinishedReceiveFilesEventArgs>& finishedReceiveFiles() {
        return m_FinishedReceiveFiles;
    }
    void callFileReceivedEvent(FileReceivedEventArgs& args) { m_FileReceived.call(args); }
    void callStartReceiveFilesEvent(ReceiveFilesEventArgs& args) { m_StartReceiveFiles.call(args); }
    void callFinishedReceiveFilesEvent(FinishedReceiveFilesEventArgs& args) { m_FinishedReceiveFiles.call(args); }

protected:
    SessionHost() = default;
    ~SessionHost() = default;

    void keepLiveFiles(MUFileTransferAgent::LiveFiles liveFiles);

    Statistics m_FilePushStatistics{"FilePush"};
    Statistics m_ReceiveFilesStatistics{"ReceiveFiles"};
    KessTools::NonUniqueDelegate<FileReceivedEventArgs> m_FileReceived;

private:
    KessTools::NonUniqueDelegate<ReceiveFilesEventArgs> m_StartReceiveFiles;
    KessTools::NonUniqueDelegate<FinishedReceiveFilesEventArgs> m_FinishedReceiveFiles;
    std::atomic<std::uint64_t> m_nMaxFileSize{MAX_FILE_SIZE};
    KessTools::Mutex m_LiveLock;
    MUFileTransferAgent::LiveFiles m_LiveFiles GUARDED_BY(m_LiveLock);
};

}  // namespace KessVaro::FileTransfer
