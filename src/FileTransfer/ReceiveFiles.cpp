/*
 * Receives the files a peer pushes in one session. The Start message carries a response block, a
 * target root and a list of names, each with a size, an mtime and a force flag; readFileList
 * checks them and picks the files to skip, and the StartAck names the skipped ones. The Data
 * messages that follow form one byte stream, cut into files in list order. Each file goes to a
 * part file next to its target and is renamed over the target once its size is reached. m_nState
 * is 0 until Start, 1 while Data comes and 2 once ended; message handling and abort run under
 * m_Work.
 */
#include "FileTransfer/ReceiveFiles.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "FileTransfer/TransferCodes.h"
#include "KessTools/File.h"
#include "KessTools/KMTime.h"
#include "KessTools/Logger.h"
#include "KessTools/UUIDGen.h"
#include "KessTypes/Convert.h"
#include "ddi/DDI.h"

namespace KessVaro::FileTransfer {

using KessTypes::Binary16;
using KessTypes::Convert;
using KessTypes::KVAError;
using namespace TransferCode;

namespace {

// Repeats short writes until all bytes are out and retries a write interrupted by a signal; for
// example, 10 bytes written as 4 and then 6 return true. Any other error, or a write of zero
// bytes, returns false.
bool writeFully(int fd, const std::uint8_t* bytes, std::uint64_t length) {
    while (length > 0) {
        const ssize_t n = ::write(fd, bytes, static_cast<std::size_t>(length));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes += n;
        length -= static_cast<std::uint64_t>(n);
    }
    return true;
}

// Data only ever lands under this name; the target name is taken by rename in finishCurrentFile.
std::string partPath(const std::string& localPath) { return localPath + ReceiveFiles::PART_SUFFIX; }

}  // namespace

// The start time gives the duration recorded in the statistics when the transfer ends without
// error.
ReceiveFiles::ReceiveFiles(Agent& agent, const Binary16& sessionId)
    : Session(agent, sessionId, false), m_nStartTime(KessTools::KMTime::getCurrentTime()) {}

// An unfinished part file is closed and removed, so an ended session leaves no partial file
// behind.
ReceiveFiles::~ReceiveFiles() { discardCurrentFile(); }

// SEND_FAILED when the agent has no DDI; otherwise the routing result, negative on failure.
std::int32_t ReceiveFiles::send() {
    DDI* ddi = m_Agent.getDDI();
    return ddi ? ddi->routeMsg(&m_Msg) : SEND_FAILED;
}

// The error names the entry as the sender listed it, plus the target root.
std::unique_ptr<KVAError> ReceiveFiles::entryError(std::int32_t code, const Entry& entry) const {
    return makeError(code, nullptr, textParam(entry.name), textParam(m_Root));
}

void ReceiveFiles::handleFileMessage(CustomMsg& msg, EFileMessageType type) {
    std::lock_guard<std::mutex> work(m_Work);
    // Before Start, any other message type ends the session with UNEXPECTED_MSG.
    if (m_nState == 0) {
        if (type != EFileMessageType_Start)
            return fail(std::make_unique<KVAError>(UNEXPECTED_MSG, nullptr, std::make_unique<KVAError::Param>(std::int32_t(type))));
        m_nPeerType = msg.getSenderType();
        m_PeerID = msg.getSenderID();
        DDI* ddi = m_Agent.getDDI();
        // The StartAck goes back to the sender. The own system ID is an empty Binary16 when no DDI
        // exists.
        setUpFileMessage(m_Msg, m_nPeerType, m_PeerID, ddi ? ddi->getSystemID() : Binary16(), m_SessionID,
                         DIRECTION_TO_PUSHER, EFileMessageType_StartAck, false);
        std::vector<std::uint32_t> skipped;
        if (auto error = readFileList(msg, skipped)) return fail(std::move(error));
        const auto count = static_cast<std::int32_t>(skipped.size());
        // StartAck payload: an empty error, the skip count as 4 raw bytes, then each skipped list
        // index as 4 bytes. Skipping entries 0 and 3 gives count 2, then 0, then 3.
        bool written = appendError(m_Msg, nullptr) && m_Msg.appendPayload(&count, 4);
        for (std::uint32_t index : skipped) written = written && m_Msg.appendPayload(&index, 4);
        if (!written) return fail(makeError(MSG_FORMAT));
        m_nState = 1;
        heardNow();
        // A failed send closes the session through the agent; the started event is still reported
        // afterwards.
        if (send() < 0) m_Agent.closeSession(false, m_SessionID);
        reportStarted();
        // With no bytes to receive (every file skipped or empty), no Data message follows, so the
        // empty files are created and the transfer ends right after the StartAck.
        if (m_nBytesToReceive == 0) {
            if (auto error = completeEmptyFiles()) return fail(std::move(error));
            sendFinalAck();
            reportFinished(nullptr);
        }
        return;
    }
    // Once ended (state 2), further messages are ignored.
    if (m_nState != 1) return;
    if (type != EFileMessageType_Data)
        return fail(std::make_unique<KVAError>(UNEXPECTED_MSG, nullptr, std::make_unique<KVAError::Param>(std::int32_t(type))));
    // The file bytes follow the FILE_MSG_HEAD header of each Data message.
    const std::uint32_t length = msg.getPayloadLength() - FILE_MSG_HEAD;
    if (auto error = writeData(msg.getPayload() + FILE_MSG_HEAD, length)) return fail(std::move(error));
    // The last sized file can be followed by empty ones. For sizes 5 and 0, the 5th byte finishes
    // file 0, and file 1 is created here.
    if (m_nBytesReceived == m_nBytesToReceive) {
        if (auto error = completeEmptyFiles()) return fail(std::move(error));
        sendFinalAck();
        reportFinished(nullptr);
    }
}

// Counters are reset first, because the totals below are built by adding to them.
std::unique_ptr<KVAError> ReceiveFiles::readFileList(const CustomMsg& msg, std::vector<std::uint32_t>& skipped) {
    m_nBytesToReceive = 0;
    m_nSkippedBytes = 0;
    m_nSkippedFiles = 0;
    FileMessageReader reader(msg, FILE_MSG_HEAD);
    std::uint8_t response[ResponseData::WIRE_SIZE];
    std::wstring root;
    // Wire layout: a fixed response block, the root text, then entries of name, u64 size, u64
    // mtime and u8 force until the reader is empty. A name that cannot be read ends the list; a
    // name without all its fields is a format error.
    if (!reader.bytes(response, sizeof response) || !m_Response.read(response, sizeof response) || !reader.text(root))
        return makeError(MSG_FORMAT);
    // Without a root, each transfer gets its own new folder, named by a fresh UUID.
    if (root.empty()) {
        Binary16 id;
        KessTools::UUIDGen::get(id);
        root = L"$MU:SysDir$/file_temp/" + Convert::toWString(id.toString());
    }
    KVAError::Holder expansion;
    // mangleRoot rewrites root in place; a negative code returns its error before anything is
    // checked or created.
    m_Agent.mangleRoot(expansion, root, Binary16());
    if (expansion.getCode() < 0) return expansion.extractError();
    m_Root = root;
    const std::string narrowRoot = Convert::toAString(root);

    struct Listed {
        std::wstring name;
        std::uint64_t size = 0, mtime = 0;
        std::uint8_t force = 0;
    };
    std::vector<Listed> listed;
    while (reader.remaining() > 0) {
        Listed entry;
        if (!reader.text(entry.name)) break;
        if (!reader.u64(entry.size) || !reader.u64(entry.mtime) || !reader.u8(entry.force)) return makeError(MSG_FORMAT);
        listed.push_back(std::move(entry));
    }
    // Names and root come from the network: nothing is written before all of them were found inside
    // the folders a transfer may write to.
    for (const Listed& entry : listed)
        if (!isSafeListedName(entry.name)) return makeError(FILE_ACCESS, textParam(entry.name), textParam(root));
    // The root must be allowed for the requester and is created when missing.
    if (!m_Agent.isAllowedRoot(narrowRoot, m_Response.m_RequesterID, false))
        return makeError(TARGET_FOLDER, textParam(root), nullptr);
    if (!KessTools::File::isDir(narrowRoot) && !KessTools::File::createDir(narrowRoot))
        return makeError(TARGET_FOLDER, textParam(root), nullptr);

    // index is the position in the sender's list, skipped entries included, so the StartAck
    // indices refer to that list. m_Files keeps only the entries still to receive, in order.
    for (std::uint32_t index = 0; index < listed.size(); ++index) {
        const Listed& entry = listed[index];
        const std::string local = localPathOf(narrowRoot, entry.name);
        bool skip = false;
        // A nonzero force always transfers. Otherwise an existing target is skipped when its size
        // matches and its mtime matches to the thousand: 5123 and 5999 both give 5.
        if (entry.force == 0) {
            const std::string name = Convert::toAString(entry.name);
            if (KessTools::File::exists(local)) {
                std::uint64_t size = 0, mtime = 0;
                if (!KessTools::File::getFileSize(local, size) || !KessTools::File::getFileMTime(local, mtime))
                    return makeError(FILE_ACCESS, textParam(local), textParam(root));
                skip = size == entry.size && mtime / 1000 == entry.mtime / 1000;
                KVA_LOG(KessTools::ELogLevel_INFO, "ReceiveFiles(203)",
                        "Skip check for \"" << name << "\": SSize: " << entry.size << " - TSize: " << size
                                            << "     SMTime: " << entry.mtime << " - TMTime: " << mtime << "  => "
                                            << (skip ? "SKIP" : "TRANS"));
            } else {
                KVA_LOG(KessTools::ELogLevel_INFO, "ReceiveFiles(207)",
                        "Skip check for \"" << name << "\": Target file does not exist  => TRANS");
            }
        }
        if (skip) {
            skipped.push_back(index);
            ++m_nSkippedFiles;
            m_nSkippedBytes += entry.size;
        } else {
            m_Files.push_back(Entry{local, entry.name, entry.size, entry.mtime});
            m_nBytesToReceive += entry.size;
        }
    }
    // The receive cursor starts at the first file to receive, with no file open.
    m_nCurrentFd = -1;
    m_nCurrentIndex = 0;
    m_nBytesReceived = 0;
    return nullptr;
}

std::unique_ptr<KVAError> ReceiveFiles::writeData(const std::uint8_t* bytes, std::uint32_t length) {
    while (length > 0) {
        // With no file open, empty entries at the cursor are completed first; then the next sized
        // file is opened.
        if (m_nCurrentFd < 0) {
            if (auto error = completeEmptyFiles()) return error;
            // Bytes beyond the listed sizes.
            if (m_nCurrentIndex >= m_Files.size())
                return std::make_unique<KVAError>(UNEXPECTED_MSG, nullptr,
                                                  std::make_unique<KVAError::Param>(std::int32_t(EFileMessageType_Data)));
            const Entry& entry = m_Files[m_nCurrentIndex];
            if (!KessTools::File::createDir(KessTools::File::stripFileName(entry.localPath)))
                return makeError(TARGET_FOLDER, textParam(entry.localPath), nullptr);
            // O_TRUNC empties any part file left from an earlier attempt.
            m_nCurrentFd = ::open(partPath(entry.localPath).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            if (m_nCurrentFd < 0) return makeError(FILE_ACCESS, textParam(entry.name), textParam(m_Root));
            m_nBytesLeft = entry.size;
        }
        // One message can span several files. With sizes 3 and 4, a 5-byte message writes 3 bytes
        // and finishes file 0, then writes 2 bytes to file 1, leaving 2.
        const auto block = static_cast<std::uint32_t>(std::min<std::uint64_t>(m_nBytesLeft, length));
        if (!writeFully(m_nCurrentFd, bytes, block)) return entryError(WRITE_FAILED, m_Files[m_nCurrentIndex]);
        bytes += block;
        length -= block;
        m_nBytesLeft -= block;
        m_nBytesReceived += block;
        // finishCurrentFile renames the file and moves the cursor, so the next pass opens the
        // following entry.
        if (m_nBytesLeft == 0)
            if (auto error = finishCurrentFile()) return error;
    }
    return nullptr;
}

std::unique_ptr<KVAError> ReceiveFiles::completeEmptyFiles() {
    // Only runs while no file is open. Each zero-size entry at the cursor becomes an empty file
    // that is finished at once; the loop stops at the first sized entry or the end of the list.
    while (m_nCurrentFd < 0 && m_nCurrentIndex < m_Files.size() && m_Files[m_nCurrentIndex].size == 0) {
        const Entry& entry = m_Files[m_nCurrentIndex];
        if (!KessTools::File::createDir(KessTools::File::stripFileName(entry.localPath)))
            return makeError(TARGET_FOLDER, textParam(entry.localPath), nullptr);
        m_nCurrentFd = ::open(partPath(entry.localPath).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (m_nCurrentFd < 0) return makeError(FILE_ACCESS, textParam(entry.name), textParam(m_Root));
        if (auto error = finishCurrentFile()) return error;
    }
    return nullptr;
}

std::unique_ptr<KVAError> ReceiveFiles::finishCurrentFile() {
    const Entry& entry = m_Files[m_nCurrentIndex];
    const std::string part = partPath(entry.localPath);
    const int fd = m_nCurrentFd;
    // The descriptor is cleared before close, so discardCurrentFile never closes it a second time.
    m_nCurrentFd = -1;
    std::error_code ec;
    // The mtime goes onto the part file before the rename, so the target never carries a fresh
    // mtime. On failure the part file is removed.
    if (::close(fd) != 0 || !KessTools::File::setFileMTime(part, entry.mtime)) {
        std::filesystem::remove(part, ec);
        return entryError(WRITE_FAILED, entry);
    }
    // The complete file takes its name in one step; an older file stays whole until then.
    std::filesystem::rename(part, entry.localPath, ec);
    if (ec) {
        std::filesystem::remove(part, ec);
        return entryError(WRITE_FAILED, entry);
    }
    reportFileReceived(entry);
    // The cursor moves only after a successful rename.
    ++m_nCurrentIndex;
    return nullptr;
}

void ReceiveFiles::sendFinalAck() {
    restartFileMessage(m_Msg, EFileMessageType_FinalAck);
    // If the FinalAck cannot be built, the session ends through fail instead.
    if (!appendError(m_Msg, nullptr) || !appendText(m_Msg, m_Root)) return fail(makeError(MSG_FORMAT));
    // The send result is ignored; the session ends either way.
    send();
    m_nState = 2;
    m_Agent.closeSession(false, m_SessionID);
}

// Logs the error, removes any part file, tells the peer, reports the end, then closes the session
// through the agent.
void ReceiveFiles::fail(std::unique_ptr<KVAError> error) {
    KVA_LOG(KessTools::ELogLevel_ERROR, "ReceiveFiles(94)",
            "ReceiveFiles failed: Session ID:" << m_SessionID.toString() << "; Error:" << *error);
    discardCurrentFile();
    sendError(error.get());
    reportFinished(error.get());
    m_nState = 2;
    m_Agent.closeSession(false, m_SessionID);
}

void ReceiveFiles::abort(KVAError::Holder& error) {
    std::lock_guard<std::mutex> work(m_Work);
    // An ended session is not reported a second time. Unlike fail, nothing is sent to the peer.
    if (m_nState == 2) return;
    // The part file is gone before anyone hears of the end.
    discardCurrentFile();
    reportFinished(error.getError());
    m_nState = 2;
    m_Agent.closeSession(false, m_SessionID);
}

void ReceiveFiles::discardCurrentFile() {
    if (m_nCurrentFd < 0) return;
    ::close(m_nCurrentFd);
    m_nCurrentFd = -1;
    // The index check keeps a cursor past the list from being used.
    if (m_nCurrentIndex < m_Files.size()) {
        std::error_code ec;
        std::filesystem::remove(partPath(m_Files[m_nCurrentIndex].localPath), ec);
    }
}

void ReceiveFiles::reportStarted() {
    KVA_LOG(KessTools::ELogLevel_INFO, "ReceiveFiles(402)",
            "ReceiveFiles started: Session ID:" << m_SessionID.toString() << "; Root:" << Convert::toAString(m_Root));
    ReceiveFilesEventArgs args(m_SessionID, m_Root, &m_Response);
    m_Agent.callStartReceiveFilesEvent(args);
}

void ReceiveFiles::reportFinished(const KVAError* error) {
    // Reports only once, whichever of finish, fail or abort comes first.
    if (m_bFinishedReported) return;
    m_bFinishedReported = true;
    KVA_LOG(KessTools::ELogLevel_INFO, "ReceiveFiles(409)", "Finished ReceiveFiles. Session ID:" << m_SessionID.toString());
    // Statistics count only error-free transfers: files received, files skipped, byte totals and
    // the elapsed time.
    if (!error)
        m_Agent.getReceiveFilesStatistics().add(static_cast<std::int32_t>(m_Files.size()), m_nSkippedFiles,
                                                static_cast<std::int64_t>(m_nBytesToReceive),
                                                static_cast<std::int64_t>(m_nSkippedBytes),
                                                KessTools::KMTime::getCurrentTime() - m_nStartTime);
    FinishedReceiveFilesEventArgs args(m_SessionID, m_Root, &m_Response, error);
    m_Agent.callFinishedReceiveFilesEvent(args);
}

void ReceiveFiles::reportFileReceived(const Entry& entry) {
    KVA_LOG(KessTools::ELogLevel_DEBUG, "ReceiveFiles(424)",
            "Received File. Session ID:" << m_SessionID.toString() << "; File: " << entry.localPath
                                         << "; Size: " << entry.size);
    // The event carries both the local path (as a wide string) and the name the sender listed.
    FileReceivedEventArgs args(m_SessionID, m_Root, &m_Response, Convert::toWString(entry.localPath), entry.name,
                               entry.size);
    m_Agent.callFileReceivedEvent(args);
}

}  // namespace KessVaro::FileTransfer
