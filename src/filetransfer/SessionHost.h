#pragma once
// What a transfer session asks of the agent that keeps it: the transport, the roots and limits of
// transfers, the statistics and events of their ends, and the ways to go on with or end a session.
// The agent implements it; a session knows nothing else of the agent, so that only the agent knows
// both kinds of session.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "KessTypes/Binary16.h"
#include "KessTypes/KVAError.h"
#include "filetransfer/Statistics.h"
#include "filetransfer/TransferEvents.h"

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
    // Whether an expanded root lies in a folder transfers may use; folder receives the resolved one it
    // lies in.
    virtual bool isAllowedRoot(const std::string& root, const KessTypes::Binary16& service, bool source,
                               std::string* folder = nullptr) = 0;
    // The live files of the running system, resolved: no peer may replace them.
    virtual std::vector<std::string> liveFiles() = 0;
    // The largest file a receipt accepts.
    virtual std::uint64_t getMaxFileSize() const = 0;
    // Identity of the link on which the transport holds the MainUnit now; 0 when it is not connected.
    virtual std::uint64_t peerLink(const KessTypes::Binary16& mainUnit) = 0;

    virtual Statistics& getFilePushStatistics() = 0;
    virtual Statistics& getReceiveFilesStatistics() = 0;
    virtual void callFileReceivedEvent(FileReceivedEventArgs& args) = 0;
    virtual void callStartReceiveFilesEvent(ReceiveFilesEventArgs& args) = 0;
    virtual void callFinishedReceiveFilesEvent(FinishedReceiveFilesEventArgs& args) = 0;

protected:
    ~SessionHost() = default;
};

}  // namespace KessVaro::FileTransfer
