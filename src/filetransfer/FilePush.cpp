/*
 * Runs one push session that sends listed files to a target node. start checks the source root,
 * opens every listed file and sends a Start message carrying the response data, the target root
 * and each file's name, size and modification time. The StartAck names files the receiver skips;
 * sendData then streams the rest in full-buffer data messages, and a FinalAck carrying the
 * receiver's root ends the session. Steps run as FilePushCommand on the agent's queue, and a step
 * that returns false closes the session. m_FilesLock guards the open files shared by the sending
 * step and closeAll, and m_bReported lets only the first outcome reach the finished handler.
 */
#include "filetransfer/FilePush.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ostream>

#include "KessTools/File.h"
#include "KessTools/KMTime.h"
#include "KessTools/Logger.h"
#include "KessTools/UUIDGen.h"
#include "KessTypes/Convert.h"
#include "KessVaro/Results.h"
#include "ddi/DDI.h"

namespace KessVaro::FileTransfer {

using KessTypes::Binary16;
using KessTypes::Convert;
using KessTypes::KVAError;

namespace {

Binary16 newSessionId() {
    Binary16 id;
    KessTools::UUIDGen::get(id);
    return id;
}

std::unique_ptr<KVAError> typeError(std::int32_t type) {
    return std::make_unique<KVAError>(Result::TRANSFER_UNEXPECTED_MSG, nullptr, std::make_unique<KVAError::Param>(type));
}

// Reads exactly length bytes; false on a read error or an early end of the file.
bool readFully(int fd, std::uint8_t* destination, std::uint64_t length) {
    while (length > 0) {
        const ssize_t n = ::read(fd, destination, static_cast<std::size_t>(length));
        if (n < 0 && errno == EINTR) continue;
        // A read interrupted by a signal is retried; zero bytes, meaning the file ended before
        // length, fails.
        if (n <= 0) return false;
        destination += n;
        length -= static_cast<std::uint64_t>(n);
    }
    return true;
}

}  // namespace

FilePush::FilePush(SessionHost& agent, ObjManager* requesterStore, const FileTransferConfig& config,
                   MUFileTransferAgent::PushFinishedHandler finished, void* context, const ResponseData& response,
                   const Binary16& requester)
    : Session(agent, newSessionId(), true), m_pRequesterStore(requesterStore), m_Config(config),
      m_Finished(std::move(finished)), m_pContext(context), m_Requester(requester),
      m_nStartTime(KessTools::KMTime::getCurrentTime()), m_Response(response) {
    m_nPeerType = 1;
    m_PeerID = config.m_TargetNode;
}

FilePush::~FilePush() { closeAll(); }

const char* FilePush::stateName(std::int32_t state) {
    switch (state) {
    case SendingStart: return "SendingStart";
    case WaitingForStartAck: return "WaitingForStartAck";
    case SendingData: return "SendingData";
    case WaitingForFinalAck: return "WaitingForFinalAck";
    // The name is written escaped because outputInfo emits it only into HTML.
    default: return "&lt;Unknown&gt;";
    }
}

bool FilePush::outputInfo(std::ostream& out, std::int32_t type) {
    if (type != EInfoOutputType_HTML) return false;
    out << "State: " << stateName(m_nState.load());
    return true;
}

bool FilePush::isWaitingForPeer() const {
    const EState state = m_nState.load();
    return state == WaitingForStartAck || state == WaitingForFinalAck;
}

std::int32_t FilePush::send() {
    DDI* ddi = m_Agent.getDDI();
    // Without a DDI nothing is sent, and the result is TRANSFER_SEND_FAILED.
    return ddi ? ddi->routeMsg(&m_Msg) : Result::TRANSFER_SEND_FAILED;
}

bool FilePush::sendOrEnd() {
    const std::int32_t rc = send();
    if (rc >= 0) return true;
    // A failed send closes every file and reports the route's return code inside
    // TRANSFER_SEND_FAILED; the false return then lets the command close the session.
    closeAll();
    reportFailure(makeError(Result::TRANSFER_SEND_FAILED, makeError(rc)));
    return false;
}

bool FilePush::start() {
    KVA_LOG(KessTools::ELogLevel_INFO, "FilePush(184)", "Starting FilePush. Session ID:" << m_SessionID.toString());
    m_nBytesToSend = 0;
    m_nSkippedBytes = 0;
    const std::string root = Convert::toAString(m_Config.m_SourceRoot);
    KVA_LOG(KessTools::ELogLevel_INFO, "FilePush(200)",
            "FilePush. Session ID:" << m_SessionID.toString() << "; TargetNode: " << m_Config.m_TargetNode.toString()
                                    << "; SourceRoot: " << root
                                    << "; TargetRoot: " << Convert::toAString(m_Config.m_TargetRoot)
                                    << "; Response Data: " << m_Response);
    // source is true, so besides the MainUnit's and the requester's folders the global resource
    // folder is allowed.
    if (!m_Agent.isAllowedRoot(root, m_Requester, true)) {
        reportFailure(makeError(Result::TRANSFER_FILE_ACCESS, nullptr, textParam(m_Config.m_SourceRoot)));
        return false;
    }
    DDI* ddi = m_Agent.getDDI();
    setUpFileMessage(m_Msg, m_nPeerType, m_PeerID, ddi ? ddi->getSystemID() : Binary16(), m_SessionID,
                     DIRECTION_TO_RECEIVER, EFileMessageType_Start, true);
    // Start body: response data, target root, then for each file its name, 8-byte size, 8-byte
    // modification time and a one-byte force flag, always 0 here.
    std::uint8_t response[ResponseData::WIRE_SIZE];
    if (!m_Response.write(response, sizeof response) || !m_Msg.appendPayload(response, sizeof response) ||
        !appendText(m_Msg, m_Config.m_TargetRoot)) {
        reportFailure(makeError(Result::TRANSFER_MSG_FORMAT));
        return false;
    }
    const std::uint16_t count = m_Config.m_Files.getCount();
    m_nListedFiles = count;
    for (std::uint16_t i = 0; i < count; ++i) {
        std::wstring name;
        m_Config.m_Files.getString(i, name);
        auto cannotOpen = [&] {
            closeAll();
            reportFailure(makeError(Result::TRANSFER_FILE_ACCESS, textParam(name), textParam(m_Config.m_SourceRoot)));
            return false;
        };
        // A name that leaves the root is refused before anything goes out.
        if (!isSafeListedName(name)) return cannotOpen();
        const std::string path = localPathOf(root, name);
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return cannotOpen();
        struct stat info {};
        // Only regular files are sent; a folder or device is closed again and refused.
        if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
            ::close(fd);
            return cannotOpen();
        }
        const auto size = static_cast<std::uint64_t>(info.st_size);
        {
            // The entry is stored before the later checks so that cannotOpen's closeAll closes its
            // descriptor too. A file's index in m_Files equals its index in the list, which
            // StartAck refers to.
            KessTools::MutexLock lock(m_FilesLock);
            m_Files.push_back(Entry{fd, name, size});
        }
        m_nBytesToSend += size;
        std::uint64_t mtime = 0;
        if (!KessTools::File::getFileMTime(path, mtime)) return cannotOpen();
        const std::uint8_t force = 0;
        if (!appendText(m_Msg, name) || !m_Msg.appendPayload(&size, 8) || !m_Msg.appendPayload(&mtime, 8) ||
            !m_Msg.appendPayload(&force, 1)) {
            closeAll();
            reportFailure(makeError(Result::TRANSFER_MSG_FORMAT));
            return false;
        }
    }
    // The state is set before sending, so an answer arriving right after the send is matched
    // against it.
    m_nState = WaitingForStartAck;
    heardNow();
    setPeerLink(m_Agent.peerLink(m_PeerID));
    return sendOrEnd();
}

bool FilePush::takeAck(FileMessageReader& reader, EFileMessageType expected, EFileMessageType type,
                       std::int32_t refusal) {
    // A wrong message type is answered with an error to the peer through fail.
    if (type != expected) {
        fail(typeError(type));
        return false;
    }
    KVAError::Holder chain;
    if (!reader.error(chain)) {
        fail(makeError(Result::TRANSFER_ACK_UNREADABLE));
        return false;
    }
    // A negative code means the receiver refused. Its chain is kept as the cause, and unlike fail,
    // no error is sent back before the closing step is queued.
    if (chain.getCode() < 0) {
        reportFailure(makeError(refusal, chain.extractError()));
        queueStep(2);
        return false;
    }
    return true;
}

void FilePush::handleFileMessage(CustomMsg& msg, EFileMessageType type) {
    FileMessageReader reader(msg, FILE_MSG_HEAD);
    switch (m_nState.load()) {
    case WaitingForStartAck: {
        if (!takeAck(reader, EFileMessageType_StartAck, type, Result::TRANSFER_START_ACK_ERROR)) return;
        std::int32_t count = 0;
        // The count is bounded by the bytes left, four per index, so a large count cannot force a
        // large allocation: with 12 bytes left, at most 3 are accepted.
        if (!reader.i32(count) || count < 0 || static_cast<std::uint32_t>(count) > reader.remaining() / 4)
            return fail(makeError(Result::TRANSFER_ACK_UNREADABLE));
        std::vector<std::uint32_t> skipped(static_cast<std::size_t>(count));
        for (std::uint32_t& index : skipped)
            if (!reader.u32(index)) return fail(makeError(Result::TRANSFER_ACK_UNREADABLE));
        {
            KessTools::MutexLock lock(m_FilesLock);
            for (std::uint32_t index : skipped) {
                // Indices out of range are ignored, and a repeated one finds its descriptor
                // already closed, so each file is subtracted at most once.
                if (index >= m_Files.size() || m_Files[index].fd < 0) continue;
                Entry& entry = m_Files[index];
                ::close(entry.fd);
                entry.fd = -1;
                m_nBytesToSend -= entry.size;
                m_nSkippedBytes += entry.size;
                ++m_nSkippedFiles;
                entry.size = 0;
            }
        }
        heardNow();
        // With nothing left to send, the session goes straight to waiting for the final ack;
        // otherwise step 1 is queued to send.
        if (m_nBytesToSend != 0) {
            m_nState = SendingData;
            queueStep(1);
        } else {
            m_nState = WaitingForFinalAck;
        }
        return;
    }
    case WaitingForFinalAck: {
        if (!takeAck(reader, EFileMessageType_FinalAck, type, Result::TRANSFER_FINAL_ACK_ERROR)) return;
        std::wstring root;
        // The FinalAck carries the receiver's root, which is handed to the finished handler.
        if (!reader.text(root)) return fail(makeError(Result::TRANSFER_ACK_UNREADABLE));
        reportSuccess(root);
        return queueStep(2);
    }
    case SendingStart:
    // No message is expected in these states, so any arrival fails the session.
    case SendingData: return fail(typeError(type));
    default: return;
    }
}

bool FilePush::sendData() {
    const std::uint32_t base = m_Msg.getPayloadBase();
    // The room for file bytes in one message is the buffer's capacity minus the payload base and
    // the head: a capacity of 65536 with base 40 leaves 65478.
    const std::uint32_t space = m_Msg.getCapacity() - base - FILE_MSG_HEAD;
    restartFileMessage(m_Msg, EFileMessageType_Data);
    if (!m_Msg.resizePayload(FILE_MSG_HEAD + space, true)) return false;
    std::uint32_t fill = 0;
    std::uint64_t sent = 0;
    for (std::size_t i = 0;; ++i) {
        std::wstring name;
        std::uint64_t left = 0;
        {
            KessTools::MutexLock lock(m_FilesLock);
            // closeAll clears m_Files, so an empty vector means the session was closed while
            // sending and sending stops; each access takes the lock again for that reason.
            if (m_Files.empty()) return false;  // closed meanwhile
            if (i >= m_Files.size()) break;
            // Skipped files, whose descriptor is closed, and empty files contribute no bytes.
            if (m_Files[i].fd < 0 || m_Files[i].size == 0) continue;
            name = m_Files[i].name;
            left = m_Files[i].size;
        }
        while (left > 0) {
            // A message is filled across file boundaries: the tail of one file and the start of
            // the next share it with no framing between them, so the sizes sent in Start are what
            // separate the files.
            const auto chunk = static_cast<std::uint32_t>(std::min<std::uint64_t>(left, space - fill));
            bool read = false;
            {
                KessTools::MutexLock lock(m_FilesLock);
                if (m_Files.empty()) return false;
                read = readFully(m_Files[i].fd, m_Msg.getFrame() + base + FILE_MSG_HEAD + fill, chunk);
            }
            // A read error, or a file that got shorter since fstat, ends the session; the error
            // goes both to the peer and to the handler.
            if (!read) {
                auto error = makeError(Result::TRANSFER_READ_FAILED, nullptr, textParam(name), textParam(m_Config.m_SourceRoot));
                closeAll();
                sendError(error.get());
                reportFailure(std::move(error));
                return false;
            }
            fill += chunk;
            left -= chunk;
            sent += chunk;
            // A message goes out when it is full or when the last byte is in. fill then restarts
            // at zero, and the payload is widened back to the full room.
            if (fill == space || sent == m_nBytesToSend) {
                // The receiver answers the last bytes at once: wait for that answer before they go.
                if (sent == m_nBytesToSend) m_nState = WaitingForFinalAck;
                m_Msg.resizePayload(FILE_MSG_HEAD + fill, true);
                heardNow();
                if (!sendOrEnd()) return false;
                fill = 0;
                m_Msg.resizePayload(FILE_MSG_HEAD + space, true);
            }
        }
    }
    // Returning true keeps the session open, now waiting for the FinalAck.
    return true;
}

void FilePush::closeAll() {
    KessTools::MutexLock lock(m_FilesLock);
    for (Entry& entry : m_Files)
        if (entry.fd >= 0) ::close(entry.fd);
    // Clearing the list is what tells a running sendData to stop.
    m_Files.clear();
}

void FilePush::closeFiles() { closeAll(); }

// Unlike a refusal by the peer, the error is also sent to the peer before the closing step is
// queued.
void FilePush::fail(std::unique_ptr<KVAError> error) {
    sendError(error.get());
    reportFailure(std::move(error));
    queueStep(2);
}

void FilePush::abort(KVAError::Holder& error) {
    closeAll();
    // The holder's error is copied, or TRANSFER_ABORTED is used when it holds none; the session is
    // closed at once rather than through the queue.
    reportFailure(error.getError() ? std::make_unique<KVAError>(*error.getError()) : makeError(Result::TRANSFER_ABORTED));
    m_Agent.closeSession(true, m_SessionID);
}

void FilePush::queueStep(std::int32_t step) {
    // A full command queue ends the session on the command thread's next pass instead.
    if (!m_Agent.sendCommand(std::make_unique<FilePushCommand>(m_SessionID, step))) m_Agent.abortLater(true, m_SessionID);
}

void FilePush::reportFailure(std::unique_ptr<KVAError> error) {
    // Only the first report of a session counts; later failures and successes are dropped without
    // logging.
    if (m_bReported.exchange(true)) return;
    KVA_LOG(KessTools::ELogLevel_ERROR, "FilePush(101)",
            "FilePush failed: Session ID:" << m_SessionID.toString() << "; Error:" << *error);
    if (!m_Finished) return;
    KVAError::Holder holder;
    holder.setError(std::move(error));
    // A failure hands the handler an empty root.
    FilePushFinishedEventArgs args(m_SessionID, m_pRequesterStore, m_Config, m_pContext, std::wstring(),
                                   std::move(holder));
    m_Finished(args);
}

void FilePush::reportSuccess(const std::wstring& root) {
    if (m_bReported.exchange(true)) return;
    KVA_LOG(KessTools::ELogLevel_INFO, "FilePush(116)", "Finished FilePush. Session ID:" << m_SessionID.toString());
    // Statistics are recorded only on success: files sent are the listed minus the skipped,
    // together with bytes sent and skipped and the time since construction.
    m_Agent.getFilePushStatistics().add(m_nListedFiles - m_nSkippedFiles, m_nSkippedFiles,
                                        static_cast<std::int64_t>(m_nBytesToSend),
                                        static_cast<std::int64_t>(m_nSkippedBytes),
                                        KessTools::KMTime::getCurrentTime() - m_nStartTime);
    if (!m_Finished) return;
    FilePushFinishedEventArgs args(m_SessionID, m_pRequesterStore, m_Config, m_pContext, root, KVAError::Holder());
    m_Finished(args);
}

void FilePushCommand::execute(Session& session) {
    auto& push = static_cast<FilePush&>(session);
    bool goOn = false;
    // Step 2 leaves goOn false, so closing the files is always followed by closing the session; a
    // start or send step that returns true keeps it open.
    switch (m_nStep) {
    case 0: goOn = push.start(); break;
    case 1: goOn = push.sendData(); break;
    case 2: push.closeFiles(); break;
    default: break;
    }
    if (!goOn) session.m_Agent.closeSession(true, m_SessionID);
}

}  // namespace KessVaro::FileTransfer
