/*
 * Receives one transfer into a root folder: the start message is read, checked and answered with a
 * start acknowledgement, data messages fill the listed files, and a final acknowledgement ends the
 * session. The start carries response data, a root and a list of files; each file is refused,
 * skipped as unchanged or accepted with its bytes counted in m_nBytesToReceive. Accepted files are
 * written in list order into part files beneath the root, and each one is dated and renamed over
 * its target when its last byte arrives. m_nState moves from 0 (waiting for the start) to 1
 * (receiving) to 2 (ended). m_Work keeps message handling and abort apart, and reportFinished
 * reports the end at most once.
 */
#include "filetransfer/ReceiveFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <limits>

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

// Repeats short writes until every byte is out; EINTR retries, and an error or a zero-byte write
// fails. For example, 10 bytes written as 4 and then 6 take two turns.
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

std::string partName(const std::string& leaf) { return leaf + ReceiveFiles::PART_SUFFIX; }

// Sub-millisecond parts are dropped: 5 s and 250000000 ns give 5250.
std::uint64_t millisecondsOf(const struct timespec& time) {
    return static_cast<std::uint64_t>(time.tv_sec) * 1000u + static_cast<std::uint64_t>(time.tv_nsec) / 1000000u;
}

// The name below the root with "/" separators, split into its folder and its file name.
void splitListedName(const std::wstring& name, std::string& folder, std::string& leaf) {
    // Both separators split the name: "a\b\c.txt" gives folder "a/b" and leaf "c.txt", while
    // "c.txt" gives an empty folder.
    std::string relative = Convert::toAString(name);
    std::replace(relative.begin(), relative.end(), '\\', '/');
    const std::size_t slash = relative.rfind('/');
    folder = slash == std::string::npos ? std::string() : relative.substr(0, slash);
    leaf = slash == std::string::npos ? relative : relative.substr(slash + 1);
}

// What the root's resolved path is below the resolved allowed folder it lies in.
std::string belowFolder(const std::string& resolved, const std::string& folder) {
    // The root is the allowed folder itself when the paths are the same length, giving "".
    // Otherwise the folder and its separator are cut off: "/data/in/x" below "/data/in" is "x",
    // and "/x" below "/" is "x".
    if (resolved.size() <= folder.size()) return std::string();
    return resolved.substr(folder == "/" ? 1 : folder.size() + 1);
}

std::unique_ptr<KVAError::Param> sizeParam(std::uint64_t bytes) { return std::make_unique<KVAError::Param>(bytes); }

enum class Target { Missing, Present, ThroughLink, Unreadable };

// How the target of a listed name stands beneath the root, looked at without following a link: a link
// on the way, as the file or as its part file counts as ThroughLink.
Target lookAt(int root, const std::string& folder, const std::string& leaf, struct stat& info) {
    // ELOOP or EXDEV on the way to the folder count as a link, so the entry is refused rather than
    // failed.
    const UniqueFd at(openFolderBeneath(root, folder, false));
    if (!at.valid()) {
        if (errno == ELOOP || errno == EXDEV) return Target::ThroughLink;
        // A file where a folder is expected fails when the folder is made, as a missing one would.
        return errno == ENOENT || errno == ENOTDIR ? Target::Missing : Target::Unreadable;
    }
    struct stat part {};
    // Data is written to the part name before the rename, so a link standing there refuses the
    // entry even when the file itself is plain.
    if (::fstatat(at.get(), partName(leaf).c_str(), &part, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(part.st_mode))
        return Target::ThroughLink;
    // info is filled only on success; ENOENT means there is nothing yet, and any other error makes
    // the target Unreadable.
    if (::fstatat(at.get(), leaf.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? Target::Missing : Target::Unreadable;
    return S_ISLNK(info.st_mode) ? Target::ThroughLink : Target::Present;
}

}  // namespace

// The start time set here gives the duration recorded in the statistics when the transfer ends.
ReceiveFiles::ReceiveFiles(SessionHost& agent, const Binary16& sessionId)
    : Session(agent, sessionId, false), m_nStartTime(KessTools::KMTime::getCurrentTime()) {}

// A part file left half-written when the session goes away is removed.
ReceiveFiles::~ReceiveFiles() { discardCurrentFile(); }

// Without a DDI there is no route, and the send counts as failed.
std::int32_t ReceiveFiles::send() {
    DDI* ddi = m_Agent.getDDI();
    return ddi ? ddi->routeMsg(&m_Msg) : Result::TRANSFER_SEND_FAILED;
}

std::unique_ptr<KVAError> ReceiveFiles::entryError(std::int32_t code, const Entry& entry) const {
    return makeError(code, nullptr, textParam(entry.name), textParam(m_Root));
}

// State 0 accepts only a Start message; anything else fails the session.
void ReceiveFiles::handleFileMessage(CustomMsg& msg, EFileMessageType type) {
    std::lock_guard<std::mutex> work(m_Work);
    if (m_nState == 0) {
        if (type != EFileMessageType_Start)
            return fail(std::make_unique<KVAError>(Result::TRANSFER_UNEXPECTED_MSG, nullptr, std::make_unique<KVAError::Param>(std::int32_t(type))));
        DDI* ddi = m_Agent.getDDI();
        // The reply to the pusher is addressed once here; refuse and sendFinalAck later restart
        // the same message with a new type.
        setUpFileMessage(m_Msg, m_nPeerType, m_PeerID, ddi ? ddi->getSystemID() : Binary16(), m_SessionID,
                         DIRECTION_TO_PUSHER, EFileMessageType_StartAck, false);
        std::vector<std::uint32_t> skipped;
        bool refused = false;
        if (auto error = readFileList(msg, skipped, refused))
            return refused ? refuse(std::move(error)) : fail(std::move(error));
        const auto count = static_cast<std::int32_t>(skipped.size());
        // The payload is no error, the skip count and each skipped index, each 4 bytes; skipped
        // {0, 2} gives 2, 0, 2. Once an append fails, the rest are not tried.
        bool written = appendError(m_Msg, nullptr) && m_Msg.appendPayload(&count, 4);
        for (std::uint32_t index : skipped) written = written && m_Msg.appendPayload(&index, 4);
        if (!written) return fail(makeError(Result::TRANSFER_MSG_FORMAT));
        m_nState = 1;
        heardNow();
        // A failed send closes the session, but the start is still reported.
        if (send() < 0) m_Agent.closeSession(false, m_SessionID);
        reportStarted();
        // When every file was skipped or all are empty, no data message will come, so the empty
        // files are made and the transfer ends here.
        if (m_nBytesToReceive == 0) {
            if (auto error = completeEmptyFiles()) return fail(std::move(error));
            sendFinalAck();
            reportFinished(nullptr);
        }
        return;
    }
    if (m_nState != 1) return;
    if (type != EFileMessageType_Data)
        return fail(std::make_unique<KVAError>(Result::TRANSFER_UNEXPECTED_MSG, nullptr, std::make_unique<KVAError::Param>(std::int32_t(type))));
    // What follows the header is file data, which may run across several files in list order.
    const std::uint32_t length = msg.getPayloadLength() - FILE_MSG_HEAD;
    if (auto error = writeData(msg.getPayload() + FILE_MSG_HEAD, length)) return fail(std::move(error));
    // Zero-size files at the end of the list get no bytes; with [a:10, b:0], b is made here after
    // a's tenth byte.
    if (m_nBytesReceived == m_nBytesToReceive) {
        if (auto error = completeEmptyFiles()) return fail(std::move(error));
        sendFinalAck();
        reportFinished(nullptr);
    }
}

// A file as the start lists it.
struct ReceiveFiles::Listed {
    std::wstring name;
    // mtime is in milliseconds, and a nonzero force turns off the unchanged check and the
    // Unreadable failure.
    std::uint64_t size = 0, mtime = 0;
    std::uint8_t force = 0;
};

// Where the files of a start go: the expanded root, the allowed folder it lies in (open) and what
// the files may take.
struct ReceiveFiles::RootPlace {
    std::wstring root;
    std::string narrowRoot;
    std::string resolvedRoot;
    std::string rootBelow;  // the root below the allowed folder
    UniqueFd base;          // the allowed folder
    // freeBytes is the maximum when the disk query fails, so checkRoom then never refuses for
    // space.
    std::uint64_t freeBytes = 0;
    std::uint64_t sizeLimit = 0;
    // Holds this unit's live files as paths; it is filled only when something is listed.
    std::vector<std::string> live;
};

std::unique_ptr<KVAError> ReceiveFiles::readRoot(FileMessageReader& reader, std::wstring& root) {
    std::uint8_t response[ResponseData::WIRE_SIZE];
    // On the wire the fixed-size response block comes first, then the root text.
    if (!reader.bytes(response, sizeof response) || !m_Response.read(response, sizeof response) || !reader.text(root))
        return makeError(Result::TRANSFER_MSG_FORMAT);
    // An empty root becomes a fresh folder under the system temp folder, named by a new UUID.
    if (root.empty()) {
        Binary16 id;
        KessTools::UUIDGen::get(id);
        root = L"$MU:SysDir$/file_temp/" + Convert::toWString(id.toString());
    }
    KVAError::Holder expansion;
    m_Agent.mangleRoot(expansion, root, Binary16());
    // A negative code from expanding the root ends the start with that error.
    if (expansion.getCode() < 0) return expansion.extractError();
    m_Root = root;
    return nullptr;
}

std::unique_ptr<KVAError> ReceiveFiles::readListed(FileMessageReader& reader, const std::wstring& root,
                                                   std::vector<Listed>& listed) {
    while (reader.remaining() > 0) {
        Listed entry;
        // A name that cannot be read ends the list, but a name without its size, mtime and force
        // byte is a format error.
        if (!reader.text(entry.name)) break;
        if (!reader.u64(entry.size) || !reader.u64(entry.mtime) || !reader.u8(entry.force)) return makeError(Result::TRANSFER_MSG_FORMAT);
        listed.push_back(std::move(entry));
    }
    // Names and root come from the network: nothing is written before all of them were found inside
    // the folders a transfer may write to.
    for (const Listed& entry : listed)
        if (!isSafeListedName(entry.name)) return makeError(Result::TRANSFER_FILE_ACCESS, textParam(entry.name), textParam(root));
    return nullptr;
}

std::unique_ptr<KVAError> ReceiveFiles::openRoot(bool anyListed, RootPlace& place) {
    const std::wstring& root = place.root;
    std::string folder;
    // isAllowedRoot also hands back the allowed folder the root lies in.
    if (!m_Agent.isAllowedRoot(place.narrowRoot, m_Response.m_RequesterID, false, &folder))
        return makeError(Result::TRANSFER_TARGET_FOLDER, textParam(root), nullptr);
    // The allowed folder is the system's own; nothing below it is followed.
    place.resolvedRoot = resolvedPath(place.narrowRoot);
    place.rootBelow = belowFolder(place.resolvedRoot, folder);
    if (!KessTools::File::isDir(folder) && !KessTools::File::createDir(folder))
        return makeError(Result::TRANSFER_TARGET_FOLDER, textParam(root), nullptr);
    place.base.reset(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!place.base.valid()) return makeError(Result::TRANSFER_TARGET_FOLDER, textParam(root), nullptr);
    // A root that does not exist yet (ENOENT) is allowed here; readFileList makes it once every
    // entry has passed.
    m_RootFd.reset(openFolderBeneath(place.base.get(), place.rootBelow, false));
    if (!m_RootFd.valid() && errno != ENOENT) return makeError(Result::TRANSFER_TARGET_FOLDER, textParam(root), nullptr);
    struct statvfs disk {};
    // Free space is measured where the files will land, on the root's file system or else the
    // allowed folder's, as blocks available to the process times the fragment size.
    place.freeBytes = ::fstatvfs(m_RootFd.valid() ? m_RootFd.get() : place.base.get(), &disk) == 0
                          ? static_cast<std::uint64_t>(disk.f_bavail) * disk.f_frsize
                          : std::numeric_limits<std::uint64_t>::max();
    place.sizeLimit = m_Agent.getMaxFileSize();
    if (anyListed) place.live = m_Agent.liveFiles();
    return nullptr;
}

bool ReceiveFiles::isUnchanged(const Listed& entry, bool present, std::uint64_t size, std::uint64_t mtime) const {
    const std::string name = Convert::toAString(entry.name);
    if (!present) {
        KVA_LOG(KessTools::ELogLevel_INFO, "ReceiveFiles(207)",
                "Skip check for \"" << name << "\": Target file does not exist  => TRANS");
        return false;
    }
    // Sizes must match exactly, while times are compared in whole seconds: 5999 ms and 5123 ms
    // both count as 5 s.
    const bool skip = size == entry.size && mtime / 1000 == entry.mtime / 1000;
    KVA_LOG(KessTools::ELogLevel_INFO, "ReceiveFiles(203)",
            "Skip check for \"" << name << "\": SSize: " << entry.size << " - TSize: " << size
                                << "     SMTime: " << entry.mtime << " - TMTime: " << mtime << "  => "
                                << (skip ? "SKIP" : "TRANS"));
    return skip;
}

std::unique_ptr<KVAError> ReceiveFiles::checkRoom(const Listed& entry, const RootPlace& place) const {
    const std::string name = Convert::toAString(entry.name);
    if (entry.size > place.sizeLimit) {
        warnRefused("\"" + name + "\" of " + std::to_string(entry.size) + " bytes is over the limit of " +
                    std::to_string(place.sizeLimit) + " bytes");
        return makeError(Result::TRANSFER_LIMIT, textParam(entry.name), sizeParam(entry.size), sizeParam(place.sizeLimit));
    }
    // The part files stand beside the files they replace until they are whole: all of them must fit.
    if (entry.size > place.freeBytes - m_nBytesToReceive) {
        warnRefused("\"" + name + "\" of " + std::to_string(entry.size) + " bytes does not fit, " +
                    std::to_string(place.freeBytes) + " bytes are free under " + place.narrowRoot + " and " +
                    std::to_string(m_nBytesToReceive) + " taken by the files before it");
        return makeError(Result::TRANSFER_LIMIT, textParam(entry.name), sizeParam(entry.size), sizeParam(place.freeBytes));
    }
    return nullptr;
}

// Checks run in order: a bad leaf fails, a live file or a link refuses, an unreadable target
// without force fails, an unchanged one without force is skipped, and lack of room refuses.
// Anything left is accepted. A refusal answers the start with the error; a failure goes through
// fail.
std::unique_ptr<KVAError> ReceiveFiles::takeListed(std::uint32_t index, const Listed& entry, const RootPlace& place,
                                                   std::vector<std::uint32_t>& skipped, bool& refused) {
    const std::wstring& root = place.root;
    auto refusal = [&](std::unique_ptr<KVAError> error) {
        refused = true;
        return error;
    };
    const std::string name = Convert::toAString(entry.name);
    const std::string local = localPathOf(place.narrowRoot, entry.name);
    std::string inFolder, leaf;
    splitListedName(entry.name, inFolder, leaf);
    if (leaf.empty() || leaf == ".") return makeError(Result::TRANSFER_FILE_ACCESS, textParam(entry.name), textParam(root));
    // The target is normalised so that it compares equal to the live file paths.
    const std::string target =
        std::filesystem::path(place.resolvedRoot + "/" + inFolder + "/" + leaf).lexically_normal().string();
    if (std::find(place.live.begin(), place.live.end(), target) != place.live.end()) {
        warnRefused("\"" + name + "\" is the live file " + target + " of this MainUnit");
        return refusal(makeError(Result::TRANSFER_FILE_ACCESS, textParam(entry.name), textParam(root)));
    }
    struct stat existing {};
    // With no root yet, nothing can exist below it, so each target counts as Missing.
    const Target state = m_RootFd.valid() ? lookAt(m_RootFd.get(), inFolder, leaf, existing) : Target::Missing;
    if (state == Target::ThroughLink) {
        warnRefused("\"" + name + "\" leads through a symbolic link under " + place.narrowRoot);
        return refusal(makeError(Result::TRANSFER_FILE_ACCESS, textParam(entry.name), textParam(root)));
    }
    if (state == Target::Unreadable && entry.force == 0)
        return makeError(Result::TRANSFER_FILE_ACCESS, textParam(local), textParam(root));
    // existing stays zeroed when nothing is there; isUnchanged returns false for that case before
    // reading it.
    if (entry.force == 0 && isUnchanged(entry, state == Target::Present, static_cast<std::uint64_t>(existing.st_size),
                                        millisecondsOf(existing.st_mtim))) {
        skipped.push_back(index);
        ++m_nSkippedFiles;
        m_nSkippedBytes += entry.size;
        return nullptr;
    }
    if (auto error = checkRoom(entry, place)) return refusal(std::move(error));
    m_Files.push_back(Entry{local, entry.name, entry.size, entry.mtime, inFolder, leaf});
    m_nBytesToReceive += entry.size;
    return nullptr;
}

std::unique_ptr<KVAError> ReceiveFiles::readFileList(const CustomMsg& msg, std::vector<std::uint32_t>& skipped,
                                                    bool& refused) {
    // The counters are reset so that each start counts from zero.
    m_nBytesToReceive = 0;
    m_nSkippedBytes = 0;
    m_nSkippedFiles = 0;
    FileMessageReader reader(msg, FILE_MSG_HEAD);
    RootPlace place;
    if (auto error = readRoot(reader, place.root)) return error;
    place.narrowRoot = Convert::toAString(place.root);
    std::vector<Listed> listed;
    if (auto error = readListed(reader, place.root, listed)) return error;
    if (auto error = openRoot(!listed.empty(), place)) return error;
    // The first entry that fails or refuses stops the start, and the entries after it are not
    // looked at.
    for (std::uint32_t index = 0; index < listed.size(); ++index)
        if (auto error = takeListed(index, listed[index], place, skipped, refused)) return error;
    if (!m_RootFd.valid()) {
        // The root is made only after every entry passed.
        m_RootFd.reset(openFolderBeneath(place.base.get(), place.rootBelow, true));
        if (!m_RootFd.valid()) return makeError(Result::TRANSFER_TARGET_FOLDER, textParam(place.root), nullptr);
    }
    // The write cursor starts at the first accepted file with nothing open.
    m_CurrentFd.reset();
    m_nCurrentIndex = 0;
    m_nBytesReceived = 0;
    return nullptr;
}

// The data stream is the accepted files back to back in list order; skipped files send no bytes.
// For files a:3, b:0, c:4, a 7-byte block finishes a, then b is made, then c gets its 4 bytes.
std::unique_ptr<KVAError> ReceiveFiles::writeData(const std::uint8_t* bytes, std::uint32_t length) {
    while (length > 0) {
        if (!m_CurrentFd.valid()) {
            if (auto error = completeEmptyFiles()) return error;
            // Bytes beyond the listed sizes.
            if (m_nCurrentIndex >= m_Files.size())
                return std::make_unique<KVAError>(Result::TRANSFER_UNEXPECTED_MSG, nullptr,
                                                  std::make_unique<KVAError::Param>(std::int32_t(EFileMessageType_Data)));
            if (auto error = openCurrentFile()) return error;
        }
        // A block never crosses into the next file.
        const auto block = static_cast<std::uint32_t>(std::min<std::uint64_t>(m_nBytesLeft, length));
        if (!writeFully(m_CurrentFd.get(), bytes, block)) return entryError(Result::TRANSFER_WRITE_FAILED, m_Files[m_nCurrentIndex]);
        bytes += block;
        length -= block;
        m_nBytesLeft -= block;
        m_nBytesReceived += block;
        if (m_nBytesLeft == 0)
            if (auto error = finishCurrentFile()) return error;
    }
    return nullptr;
}

std::unique_ptr<KVAError> ReceiveFiles::openCurrentFile() {
    const Entry& entry = m_Files[m_nCurrentIndex];
    // The folders under the root are made as needed, and m_FolderFd stays open for the rename or
    // unlink that follows.
    m_FolderFd.reset(openFolderBeneath(m_RootFd.get(), entry.folder, true));
    if (!m_FolderFd.valid()) return makeError(Result::TRANSFER_TARGET_FOLDER, textParam(entry.localPath), nullptr);
    // The part file is opened with O_TRUNC, so a leftover part file is overwritten rather than
    // appended to.
    m_CurrentFd.reset(openBeneath(m_FolderFd.get(), partName(entry.leaf), O_WRONLY | O_CREAT | O_TRUNC, 0644));
    if (!m_CurrentFd.valid()) {
        m_FolderFd.reset();
        return makeError(Result::TRANSFER_FILE_ACCESS, textParam(entry.name), textParam(m_Root));
    }
    m_nBytesLeft = entry.size;
    return nullptr;
}

std::unique_ptr<KVAError> ReceiveFiles::completeEmptyFiles() {
    // This runs only while no file is open, so it never cuts into a file that is still being
    // written.
    while (!m_CurrentFd.valid() && m_nCurrentIndex < m_Files.size() && m_Files[m_nCurrentIndex].size == 0) {
        if (auto error = openCurrentFile()) return error;
        if (auto error = finishCurrentFile()) return error;
    }
    return nullptr;
}

std::unique_ptr<KVAError> ReceiveFiles::finishCurrentFile() {
    const Entry& entry = m_Files[m_nCurrentIndex];
    const std::string part = partName(entry.leaf);
    // The access time is kept with UTIME_OMIT, and the mtime is split: 5250 ms gives 5 s and
    // 250000000 ns.
    const struct timespec times[2] = {{0, UTIME_OMIT},
                                      {static_cast<time_t>(entry.mtime / 1000u),
                                       static_cast<long>((entry.mtime % 1000u) * 1000000u)}};
    const bool timed = ::futimens(m_CurrentFd.get(), times) == 0;
    // release hands the descriptor to close, so m_CurrentFd is left empty and does not close it
    // again.
    const bool closed = ::close(m_CurrentFd.release()) == 0;
    // The complete file takes its name in one step; an older file stays whole until then.
    if (!timed || !closed || ::renameat(m_FolderFd.get(), part.c_str(), m_FolderFd.get(), entry.leaf.c_str()) != 0) {
        ::unlinkat(m_FolderFd.get(), part.c_str(), 0);
        m_FolderFd.reset();
        return entryError(Result::TRANSFER_WRITE_FAILED, entry);
    }
    m_FolderFd.reset();
    reportFileReceived(entry);
    // Only a completed file moves the cursor on.
    ++m_nCurrentIndex;
    return nullptr;
}

void ReceiveFiles::sendFinalAck() {
    restartFileMessage(m_Msg, EFileMessageType_FinalAck);
    // The final acknowledgement carries no error and the expanded root; the result of its send is
    // not checked.
    if (!appendError(m_Msg, nullptr) || !appendText(m_Msg, m_Root)) return fail(makeError(Result::TRANSFER_MSG_FORMAT));
    send();
    m_nState = 2;
    m_Agent.closeSession(false, m_SessionID);
}

void ReceiveFiles::fail(std::unique_ptr<KVAError> error) {
    KVA_LOG(KessTools::ELogLevel_ERROR, "ReceiveFiles(94)",
            "ReceiveFiles failed: Session ID:" << m_SessionID.toString() << "; Error:" << *error);
    // The part file is removed before the peer is told and the end is reported.
    discardCurrentFile();
    sendError(error.get());
    reportFinished(error.get());
    m_nState = 2;
    m_Agent.closeSession(false, m_SessionID);
}

void ReceiveFiles::abort(KVAError::Holder& error) {
    std::lock_guard<std::mutex> work(m_Work);
    // A session that already ended ignores the abort, and no message goes to the peer.
    if (m_nState == 2) return;
    // The part file is gone before anyone hears of the end.
    discardCurrentFile();
    reportFinished(error.getError());
    m_nState = 2;
    m_Agent.closeSession(false, m_SessionID);
}

void ReceiveFiles::discardCurrentFile() {
    // Only a file still being written is removed; files already renamed stay.
    if (!m_CurrentFd.valid()) return;
    m_CurrentFd.reset();
    if (m_nCurrentIndex < m_Files.size() && m_FolderFd.valid())
        ::unlinkat(m_FolderFd.get(), partName(m_Files[m_nCurrentIndex].leaf).c_str(), 0);
    m_FolderFd.reset();
}

void ReceiveFiles::refuse(std::unique_ptr<KVAError> error) {
    // The start is answered as a refusal: its acknowledgement carries the error and skips nothing.
    restartFileMessage(m_Msg, EFileMessageType_StartAck);
    const std::int32_t none = 0;
    // The refusal is sent only when the error and a zero skip count could both be appended; the
    // end is reported either way.
    if (appendError(m_Msg, error.get()) && m_Msg.appendPayload(&none, 4)) send();
    reportFinished(error.get());
    m_nState = 2;
    m_Agent.closeSession(false, m_SessionID);
}

void ReceiveFiles::warnRefused(const std::string& why) const {
    KVA_LOG(KessTools::ELogLevel_WARN, KVA_LOC("ReceiveFiles"),
            "start of session " << m_SessionID.toString() << " from MainUnit " << m_PeerID.toString()
                                << " refused: " << why);
}

void ReceiveFiles::reportStarted() {
    KVA_LOG(KessTools::ELogLevel_INFO, "ReceiveFiles(402)",
            "ReceiveFiles started: Session ID:" << m_SessionID.toString() << "; Root:" << Convert::toAString(m_Root));
    ReceiveFilesEventArgs args(m_SessionID, m_Root, &m_Response);
    m_Agent.callStartReceiveFilesEvent(args);
}

void ReceiveFiles::reportFinished(const KVAError* error) {
    // The end is reported once; fail, refuse, abort and success may each reach this point.
    if (m_bFinishedReported) return;
    m_bFinishedReported = true;
    KVA_LOG(KessTools::ELogLevel_INFO, "ReceiveFiles(409)", "Finished ReceiveFiles. Session ID:" << m_SessionID.toString());
    // Statistics are recorded only on success: accepted and skipped file counts, their bytes, and
    // the time since construction.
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
    // The event carries both the local path and the name as it was listed.
    FileReceivedEventArgs args(m_SessionID, m_Root, &m_Response, Convert::toWString(entry.localPath), entry.name,
                               entry.size);
    m_Agent.callFileReceivedEvent(args);
}

}  // namespace KessVaro::FileTransfer
