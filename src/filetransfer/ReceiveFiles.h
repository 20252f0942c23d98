#pragma once
// The receiving end of a transfer: reads the list of a start message, keeps the files it already has
// (same size and second), writes the others under the expanded root and reports each file and the end.
// A file is written as "<name>.part" and takes its name only when complete, so a failed transfer never
// leaves a cut file or touches an older one. Every path is opened beneath the root without following a
// symbolic link. A start is refused, before anything is written, when it names a live file of the
// running system or a path through a symbolic link, lists a file over the size limit, or more than
// the disk has free: its acknowledgement carries the error.

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "filetransfer/Beneath.h"
#include "filetransfer/Session.h"
#include "filetransfer/SessionHost.h"

namespace KessVaro::FileTransfer {

class ReceiveFiles : public Session {
public:
    ReceiveFiles(SessionHost& agent, const KessTypes::Binary16& sessionId);
    ~ReceiveFiles() override;

    void handleFileMessage(CustomMsg& msg, EFileMessageType type) override;
    void abort(KessTypes::KVAError::Holder& error) override;
    const char* getTypeName() const override { return "ReceiveFiles"; }
    bool isWaitingForPeer() const override { return m_nState == 1; }

    static constexpr const char* PART_SUFFIX = ".part";

private:
    struct Entry {
        std::string localPath;
        std::wstring name;  // as listed
        std::uint64_t size = 0;
        std::uint64_t mtime = 0;
        std::string folder;  // below the root, "/" separators; empty for the root itself
        std::string leaf;    // the file's name in that folder
    };

    // An error with refused set is answered in the acknowledgement, any other fails the receipt.
    std::unique_ptr<KessTypes::KVAError> readFileList(const CustomMsg& msg, std::vector<std::uint32_t>& skipped,
                                                      bool& refused);
    // The steps of reading the list: the root it names, the listed files, the folder beneath which
    // they are written, and each file taken, skipped (unchanged) or refused.
    struct Listed;
    struct RootPlace;
    std::unique_ptr<KessTypes::KVAError> readRoot(FileMessageReader& reader, std::wstring& root);
    std::unique_ptr<KessTypes::KVAError> readListed(FileMessageReader& reader, const std::wstring& root,
                                                    std::vector<Listed>& listed);
    std::unique_ptr<KessTypes::KVAError> openRoot(bool anyListed, RootPlace& place);
    std::unique_ptr<KessTypes::KVAError> takeListed(std::uint32_t index, const Listed& entry, const RootPlace& place,
                                                    std::vector<std::uint32_t>& skipped, bool& refused);
    // Whether the file the entry names is there (present, of that size and time in milliseconds) with
    // the same size and second; logged either way.
    bool isUnchanged(const Listed& entry, bool present, std::uint64_t size, std::uint64_t mtime) const;
    // The refusal of an entry over the size limit or beyond the free room; null when it fits.
    std::unique_ptr<KessTypes::KVAError> checkRoom(const Listed& entry, const RootPlace& place) const;
    std::unique_ptr<KessTypes::KVAError> openCurrentFile();
    std::unique_ptr<KessTypes::KVAError> writeData(const std::uint8_t* bytes, std::uint32_t length);
    // Files of size 0 at the current position are created and reported in their turn.
    std::unique_ptr<KessTypes::KVAError> completeEmptyFiles();
    std::unique_ptr<KessTypes::KVAError> finishCurrentFile();
    void sendFinalAck();
    void fail(std::unique_ptr<KessTypes::KVAError> error);
    void refuse(std::unique_ptr<KessTypes::KVAError> error);
    // The WARN of a refused start: the session, its peer and why.
    void warnRefused(const std::string& why) const;
    void discardCurrentFile();
    void reportStarted();
    void reportFinished(const KessTypes::KVAError* error);
    void reportFileReceived(const Entry& entry);
    std::int32_t send();
    std::unique_ptr<KessTypes::KVAError> entryError(std::int32_t code, const Entry& entry) const;

    std::atomic<std::int32_t> m_nState{0};
    CustomMsg m_Msg;
    std::wstring m_Root;
    std::uint64_t m_nBytesToReceive = 0;
    std::uint64_t m_nSkippedBytes = 0;
    std::int32_t m_nSkippedFiles = 0;
    std::uint64_t m_nStartTime;
    std::vector<Entry> m_Files;
    UniqueFd m_RootFd;
    UniqueFd m_FolderFd;   // folder of the current file
    UniqueFd m_CurrentFd;  // its part file
    std::size_t m_nCurrentIndex = 0;
    std::uint64_t m_nBytesLeft = 0;
    std::uint64_t m_nBytesReceived = 0;
    ResponseData m_Response;
    bool m_bFinishedReported = false;
    // The message thread and the command thread (abort, lost peer) take turns inside the session.
    std::mutex m_Work;
};

}  // namespace KessVaro::FileTransfer
