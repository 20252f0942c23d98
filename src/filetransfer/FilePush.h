#pragma once
// The sending end of a transfer: lists the files in a start message, drops the ones the receiver
// skips, sends the others' bytes in data messages and reports its end once through its callback.

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "KessTools/Mutex.h"
#include "filetransfer/Session.h"
#include "filetransfer/SessionHost.h"
#include "mainunit/MUFeatures.h"
#include "platform/tools/ThreadSafety.h"

namespace KessVaro::FileTransfer {

class FilePush : public Session {
public:
    enum EState : std::int32_t { SendingStart = 0, WaitingForStartAck = 1, SendingData = 2, WaitingForFinalAck = 3 };

    FilePush(SessionHost& agent, ObjManager* requesterStore, const FileTransferConfig& config,
             MUFileTransferAgent::PushFinishedHandler finished, void* context, const ResponseData& response,
             const KessTypes::Binary16& requester);
    ~FilePush() override;

    bool outputInfo(std::ostream& out, std::int32_t type) override;
    void handleFileMessage(CustomMsg& msg, EFileMessageType type) override;
    void abort(KessTypes::KVAError::Holder& error) override;
    const char* getTypeName() const override { return "FilePush"; }
    bool isWaitingForPeer() const override;

    // Steps on the command thread.
    bool start();
    bool sendData();
    void closeFiles();

    static const char* stateName(std::int32_t state);
    EState getState() const { return m_nState.load(); }

private:
    struct Entry {
        int fd = -1;
        std::wstring name;  // as listed
        std::uint64_t size = 0;
    };

    // The expected acknowledgement without an error: true; else the push fails or reports the receiver's error.
    bool takeAck(FileMessageReader& reader, EFileMessageType expected, EFileMessageType type, std::int32_t refusal);
    void fail(std::unique_ptr<KessTypes::KVAError> error);
    void reportFailure(std::unique_ptr<KessTypes::KVAError> error);
    void reportSuccess(const std::wstring& root);
    void queueStep(std::int32_t step);
    // Closes every file and empties the list.
    void closeAll();
    std::int32_t send();
    // Sends the message; a failed send closes the files and ends the push (false).
    bool sendOrEnd();

    ObjManager* m_pRequesterStore;
    FileTransferConfig m_Config;
    MUFileTransferAgent::PushFinishedHandler m_Finished;
    void* m_pContext;
    KessTypes::Binary16 m_Requester;
    std::vector<Entry> m_Files GUARDED_BY(m_FilesLock);
    std::atomic<EState> m_nState{SendingStart};
    CustomMsg m_Msg;
    std::uint64_t m_nBytesToSend = 0;
    std::uint64_t m_nSkippedBytes = 0;
    std::int32_t m_nSkippedFiles = 0;
    std::int32_t m_nListedFiles = 0;
    std::uint64_t m_nStartTime;
    ResponseData m_Response;
    KessTools::Mutex m_FilesLock;
    std::atomic<bool> m_bReported{false};
};

// Runs one step of a push: 0 start, 1 send data, 2 close; closes the session after step 2 or a failed step.
class FilePushCommand : public Command {
public:
    FilePushCommand(const KessTypes::Binary16& sessionId, std::int32_t step) : Command(true, sessionId), m_nStep(step) {}
    void execute(Session& session) override;
    const char* name() const override { return "FilePushCommand"; }

private:
    std::int32_t m_nStep;
};

}  // namespace KessVaro::FileTransfer
