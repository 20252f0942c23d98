/*
 * Holds a system change request and decides whether a given service is addressed by it. Also
 * copies a system folder whole: the copy is staged in a working folder beside the target and only
 * then renamed into place. read replaces the stored request only when the whole body parses.
 */
#include "node/SystemChange.h"

#include <filesystem>

#include "KessTools/File.h"
#include "KessVaro/Results.h"
#include "ddi/ServiceEntry.h"
#include "ddi/messages/SystemChangePayloads.h"

namespace KessVaro {

using KessTools::File;
using KessTypes::Binary16;

namespace {

// Beside a system folder: the folder a copy is written in before it gets its place and name.
constexpr const char* COPY_WORKING = ".cpSystem~";

}  // namespace

bool copySystemFolder(const std::string& from, const std::string& to) {
    const std::string target = File::getFullPathName(to);
    // Example: a target /data/System_X gives the working folder /data/.cpSystem~ and the staged
    // copy /data/.cpSystem~/System_X.
    const std::string working = File::combinePath(File::stripFileName(target), COPY_WORKING);
    const std::string staged = File::combinePath(working, File::getFileName(target));
    if (File::exists(staged)) File::removeDirRecursive(staged);
    // The rename is tried only after the whole copy succeeded; a failed copy or rename leaves the
    // staged folder to be removed.
    const bool copied = File::copyDir(from, staged) && File::rename(staged, target);
    if (!copied) File::removeDirRecursive(staged);
    std::error_code ec;
    // The working folder goes only when empty; if it cannot be read, is_empty gives false and the
    // folder stays.
    if (std::filesystem::is_empty(working, ec)) File::removeDirRecursive(working);
    return copied;
}

// ------------------------------------------------------------------ SystemChange

std::int32_t SystemChange::read(CustomMsg& msg) {
    SystemChangeRequest request;
    // Reading starts at the body's beginning, whatever was read from the message before.
    msg.setReadPos(0);
    if (!request.read(msg)) return Result::BODY_UNREADABLE;
    // A failed read keeps the previous request.
    m_Request = request;
    return 0;
}

void SystemChange::setRequest(const SystemChangeRequest& request) { m_Request = request; }

bool SystemChange::isListed(const Binary16& id) const {
    const KessTypes::KVAArray& ids = m_Request.m_ReceiverIDs;
    if (ids.getDataType() != KessTypes::EDataType_ID) return false;
    for (std::uint16_t i = 0; i < ids.getCount(); ++i) {
        Binary16 listed;
        // An element that cannot be read is skipped and does not end the search.
        if (ids.getID(i, listed) >= 0 && listed == id) return true;
    }
    return false;
}

bool SystemChange::isReceiver(const ServiceEntry& own) const {
    switch (m_Request.m_ReceiverType) {
    case 0: return isListed(own.m_ServiceID);
    case 2:
    case 3: return true;
    default: return false;
    }
}

}  // namespace KessVaro
