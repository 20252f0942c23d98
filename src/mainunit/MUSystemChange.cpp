#include "mainunit/MUSystemChange.h"

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <optional>

#include "KessTools/File.h"
#include "KessTools/Logger.h"
#include "KessTools/Properties.h"
#include "KessTypes/Convert.h"
#include "KessVaro/Results.h"
#include "ddi/MUEntry.h"
#include "ddi/ServiceEntry.h"
#include "ddi/TCPConnectorMainUnit.h"
#include "ddi/messages/SystemChangePayloads.h"
#include "files/BinFileMng.h"
#include "files/DataPaths.h"
#include "mainunit/MUConfComplete.h"
#include "mainunit/MUConfSerializer.h"
#include "mainunit/MUFrame.h"
#include "objstore/ObjManager.h"

namespace KessVaro {

using KessTools::File;
using KessTypes::Binary16;
using KessTypes::Convert;

namespace {

// In the data path while a move runs: its source and destination, from before the folder is
// renamed until "mu.ini" names the destination. A start that finds it undoes the move.
constexpr const char* MOVE_JOURNAL = ".mvSystem~";

bool isCmd(std::uint16_t cmd, std::initializer_list<std::uint16_t> set) {
    return std::find(set.begin(), set.end(), cmd) != set.end();
}

}  // namespace

MUSystemChange::MUSystemChange() : KessTools::Thread("MUSystemChange") {}

MUSystemChange::~MUSystemChange() { close(); }

std::int32_t MUSystemChange::init(MUFrame* frame, RequestMsg& request, const MUConf& conf) {
    m_Conf = conf;
    m_pFrame = frame;
    return read(request);
}

void MUSystemChange::setRequest(const SystemChangeRequest& request, const MUConf& conf) {
    SystemChange::setRequest(request);
    m_Conf = conf;
    m_pFrame = nullptr;
}

bool MUSystemChange::isMainUnitReceiver(const MUEntry& own) const {
    switch (m_Request.m_ReceiverType) {
    case 1:
    case 2: return isListed(own.m_MainUnitID);
    case 3:
        return m_Request.m_ReceiverIDs.getDataType() == KessTypes::EDataType_ID &&
               m_Request.m_ReceiverIDs.getCount() > 0;
    default: return false;
    }
}

std::string MUSystemChange::dataDir() const { return File::buildOSPath(m_Conf.getDataPathA()); }

std::int32_t MUSystemChange::check() const {
    const std::uint16_t cmd = m_Request.m_Cmd;
    const Binary16& dest = m_Request.m_DestSystemID;
    if (cmd > ESystemChangeCmd_Create) return Result::SYSTEM_CMD_UNKNOWN;
    // The empty ID names no system; its folder would be made or removed like any other.
    if (dest == Binary16::EMPTY) return Result::INVALID_ARGUMENT;
    std::int32_t rc = dest == m_Conf.getSystemID() ? Result::SYSTEMID_REFUSED : 0;
    const bool exists = File::exists(getSystemDirPath(dataDir(), dest));
    if (isCmd(cmd, {ESystemChangeCmd_Move, ESystemChangeCmd_Copy, ESystemChangeCmd_Create}) && exists)
        rc = Result::SYSTEM_DEST_EXISTS;
    if (isCmd(cmd, {ESystemChangeCmd_Remove, ESystemChangeCmd_Switch}) && !exists) rc = Result::SYSTEM_DEST_MISSING;
    if (cmd == ESystemChangeCmd_Remove && exists) {
        // Neither the system the frame runs nor the one its "mu.ini" starts next goes.
        const std::wstring& cfgDir = m_Conf.getCfgPath();
        if (rc == Result::SYSTEMID_REFUSED || !findRunningConf({cfgDir}, dataDir(), dest).empty())
            rc = refuseRemoval(dest, cfgDir, dataDir());
    }
    return rc;
}

std::wstring MUSystemChange::findRunningConf(const std::vector<std::wstring>& cfgDirs, const std::string& dataDir,
                                             const Binary16& id) {
    for (const std::wstring& cfgDir : cfgDirs) {
        // A file with a value set wrong still names the system its MainUnit runs once that is mended.
        MUConf conf;
        std::string problem;
        const MUConfSerializer::ERead read = cfgDir.empty() ? MUConfSerializer::ERead_MISSING
                                                            : MUConfSerializer::readFile(conf, cfgDir, false, problem);
        if ((read != MUConfSerializer::ERead_READ && read != MUConfSerializer::ERead_BAD_VALUE) ||
            conf.getSystemID() != id)
            continue;
        // A MainUnit without a data folder of its own runs on the default one.
        const std::string data = conf.getDataPath().empty() ? getDefaultMUDataDir() : conf.getDataPathA();
        std::error_code ec;
        if (std::filesystem::equivalent(File::buildOSPath(data), dataDir, ec)) return cfgDir;
    }
    return std::wstring();
}

std::int32_t MUSystemChange::refuseRemoval(const Binary16& id, const std::wstring& cfgDir, const std::string& dataDir) {
    KVA_LOG(KessTools::ELogLevel_ERROR, KVA_LOC(kLoc),
            "removing System " << id << " failed, it is the System that the MainUnit of mu.ini in '"
                               << Convert::toAString(cfgDir) << "' runs, DataPath=" << dataDir
                               << ". Error code=" << Result::SYSTEMID_REFUSED);
    return Result::SYSTEMID_REFUSED;
}

bool MUSystemChange::saveConf() { return MUConfSerializer::saveFile(m_Conf, m_Conf.getCfgPath(), true); }

std::int32_t MUSystemChange::adaptConf() {
    // The current system, not the request's: a switch may name any source.
    const Binary16 from = m_Conf.getSystemID();
    const Binary16 to = m_Request.m_DestSystemID;
    const std::wstring data = m_Conf.getDataPath();
    m_Conf.setSystemID(to);
    struct Folder {
        std::wstring& path;
        std::wstring (*defaultOf)(const std::wstring&, const Binary16&, bool);
        bool used;
        const char* text;
        std::int32_t code;
    };
    HistoryConf& hist = m_Conf.History;
    Folder folders[] = {
        {m_Conf.Logging.FilePath, getDefaultLogDir, m_Conf.Logging.Enabled,
         "configure MainUnit failed, given logging path '", Result::LOG_PATH},
        {hist.HistPath, getDefaultHistPath, hist.HistEnabled, "configure MainUnit failed, given history path '",
         Result::HIST_PATH},
        {hist.HistBackupPath, getDefaultHistBackupPath, hist.HistEnabled && hist.HistBackupEnabled,
         "configure MainUnit failed, given history backup path '", Result::HIST_BACKUP_PATH},
    };
    for (Folder& f : folders) {
        // A folder set by hand stays where it is.
        if (f.path != f.defaultOf(data, from, false)) continue;
        f.path = f.defaultOf(data, to, false);
        if (f.used && !ensureFolder(f.path)) {
            std::cerr << f.text << Convert::toAString(f.path) << "' is not available and creation failed, error code "
                      << f.code << std::endl;
            return f.code;
        }
    }
    return 0;
}

std::int32_t MUSystemChange::checkSource(const char* operation, std::int32_t notCurrent) const {
    const std::string data = dataDir();
    const Binary16 source = m_Request.m_SystemID, current = m_Conf.getSystemID();
    if (source != current) {
        KVA_LOG(KessTools::ELogLevel_ERROR, KVA_LOC(kLoc),
                operation << " failed, source System is " << source << ", but it must be " << current
                          << ", Error code=" << notCurrent);
        return notCurrent;
    }
    const std::int32_t rc = BinFileMng::checkSystemDir(data, source);
    if (rc < 0)
        KVA_LOG(KessTools::ELogLevel_ERROR, KVA_LOC(kLoc),
                operation << " failed, source System with SystemID " << source << " not available, DataPath=" << data
                          << ". Error code=" << rc);
    return rc < 0 ? rc : 0;
}

std::int32_t MUSystemChange::mvSystem() {
    m_bMoved = false;
    const std::string data = dataDir();
    const Binary16 source = m_Request.m_SystemID, dest = m_Request.m_DestSystemID;
    std::int32_t rc = checkSource("mvSystem", Result::MOVE_SOURCE_NOT_CURRENT);
    if (rc < 0) return rc;
    rc = BinFileMng::checkSystemDir(data, dest);
    if (rc == 0) {
        KVA_LOG(KessTools::ELogLevel_ERROR, KVA_LOC(kLoc),
                "mvSystem failed, destination System with SystemID " << dest << " already exists, DataPath=" << data
                                                                     << ". Error code=" << Result::SYSTEM_DEST_EXISTS);
        return Result::SYSTEM_DEST_EXISTS;
    }
    if (rc != Result::SYSTEM_DIR_MISSING) return rc;
    KVA_LOG(KessTools::ELogLevel_INFO, KVA_LOC(kLoc),
            "move System with SystemID " << source << " to " << dest << ", DataPath=" << data);
    const std::string folder = getSystemDirPath(data, dest);
    const std::string journal = File::combinePath(data, MOVE_JOURNAL);
    KessTools::Properties move;
    move.setProperty("Source", source.toString());
    move.setProperty("Destination", dest.toString());
    // The configuration names the source until it is saved: a start in between must find the
    // folder where the configuration looks.
    if (move.store(journal, " A move of a system folder, undone by a start that finds it.") != 0 ||
        !File::rename(getSystemDirPath(data, source), folder)) {
        KVA_LOG(KessTools::ELogLevel_ERROR, KVA_LOC(kLoc),
                "mvSystem failed, renaming System with SystemID " << source << " not possible, new System directory '"
                                                                  << folder << "', " << File::getLastErrorText()
                                                                  << ". Error code=" << Result::RENAME_FAILED);
        File::removeFile(journal);
        return Result::RENAME_FAILED;
    }
    m_bMoved = true;
    rc = adaptConf();
    if (rc == 0 && !saveConf()) rc = Result::SYSTEM_SAVE_FAILED;
    if (rc != 0) {
        // Back where the configuration still looks.
        if (File::rename(folder, getSystemDirPath(data, source))) m_bMoved = false;
        else
            KVA_LOG(KessTools::ELogLevel_ERROR, KVA_LOC(kLoc),
                    "mvSystem failed, renaming System with SystemID " << dest
                                                                      << " back not possible. Error code="
                                                                      << Result::RENAME_FAILED);
    }
    if (!m_bMoved || rc == 0) {
        File::removeFile(journal);
        File::syncFolder(data);
    }
    return rc;
}

void MUSystemChange::finishInterruptedMove(const std::string& dataPath, const Binary16& configured) {
    const std::string journal = File::combinePath(dataPath, MOVE_JOURNAL);
    KessTools::Properties move;
    if (move.load(journal) != 0) return;
    Binary16 source, dest;
    const bool read = Binary16::parse(move.getProperty("Source"), source) &&
                      Binary16::parse(move.getProperty("Destination"), dest);
    const std::string from = getSystemDirPath(dataPath, source), to = getSystemDirPath(dataPath, dest);
    // Saved, the configuration names the destination: the move had ended but for this file.
    if (read && configured == source && !File::exists(from) && File::exists(to)) {
        KVA_LOG(KessTools::ELogLevel_INFO, KVA_LOC(kLoc),
                "move of System " << source << " to " << dest << " did not finish, its folder goes back to " << from);
        if (!File::rename(to, from)) {
            KVA_LOG(KessTools::ELogLevel_ERROR, KVA_LOC(kLoc),
                    "renaming System folder " << to << " back to " << from << " failed, "
                                              << File::getLastErrorText());
            return;
        }
    }
    File::removeFile(journal);
    File::syncFolder(dataPath);
}

std::int32_t MUSystemChange::cpSystem() {
    const std::string data = dataDir();
    const Binary16 source = m_Request.m_SystemID, dest = m_Request.m_DestSystemID;
    std::int32_t rc = checkSource("cpSystem", Result::COPY_SOURCE_NOT_CURRENT);
    if (rc < 0) return rc;
    const std::string folder = getSystemDirPath(data, dest);
    if (File::exists(folder)) {
        KVA_LOG(KessTools::ELogLevel_ERROR, KVA_LOC(kLoc),
                "cpSystem failed, destination System with SystemID " << dest << " already exists, DataPath=" << data
                                                                     << ". Error code=" << Result::COPY_DEST_EXISTS);
        return Result::COPY_DEST_EXISTS;
    }
    // An incomplete copy is no system.
    if (!copySystemFolder(getSystemDirPath(data, source), folder)) {
        KVA_LOG(KessTools::ELogLevel_ERROR, KVA_LOC(kLoc),
                "cpSystem failed, copying System with SystemID " << source << " not possible, new System directory '"
                                                                 << folder << "', " << File::getLastErrorText()
                                                                 << ". Error code=" << Result::COPY_RENAME_FAILED);
        return Result::COPY_RENAME_FAILED;
    }
    if (!m_Request.m_UseDestSystem) return 0;
    rc = adaptConf();
    if (rc != 0) return rc;
    return saveConf() ? 0 : Result::SYSTEM_SAVE_FAILED;
}

std::int32_t MUSystemChange::switchSystem() {
    const std::string data = dataDir();
    const Binary16 dest = m_Request.m_DestSystemID, current = m_Conf.getSystemID();
    if (dest == current) {
        KVA_LOG(KessTools::ELogLevel_ERROR, KVA_LOC(kLoc),
                "switchSystem failed, destination System " << dest << " is equal to current system " << current
                                                           << ", Error code=" << Result::SWITCH_TO_CURRENT);
        return Result::SWITCH_TO_CURRENT;
    }
    std::int32_t rc = BinFileMng::checkSystemDir(data, dest);
    if (rc < 0) {
        KVA_LOG(KessTools::ELogLevel_ERROR, KVA_LOC(kLoc),
                "switchSystem failed, destination System with SystemID " << dest << " not available, DataPath="
                                                                         << data << ". Error code=" << rc);
        return rc;
    }
    KVA_LOG(KessTools::ELogLevel_INFO, KVA_LOC(kLoc), "switch to System with SystemID " << dest << ", DataPath=" << data);
    rc = adaptConf();
    if (rc != 0) return rc;
    return saveConf() ? 0 : Result::SYSTEM_SAVE_FAILED;
}

// ------------------------------------------------------------------ request handling

std::int32_t MUSystemChange::answer(MUFrame& frame, RequestMsg& request, ResponseMsg& response, std::int32_t code) {
    if (!frame.getDDI() || !request.getSocket()) return Result::INVALID_ARGUMENT;
    // The prepared response is shared with the other handlers of the frame.
    std::optional<KessTools::CriticalSection::Lock> lock;
    if (ObjManager* store = frame.getObjMng()) lock.emplace(store->getLock());
    if (!SystemChangeResponse(code).write(response)) return Result::COMMON_RESPONSE_WRITE;
    response.setReceiver(request.getSenderType(), request.getSenderID());
    response.setRequester(request.getRequesterType(), request.getRequesterID());
    response.setReqID(request.getReqID());
    response.setWaitID(request.getWaitID());
    return frame.getDDI()->send(&response, *request.getSocket());
}

std::int32_t MUSystemChange::process(MUFrame& frame, RequestMsg& request, ResponseMsg& response) {
    bool accepted = false;
    {
        KessTools::MutexLock lock(m_StartLock);
        bool idle = false;
        accepted = !m_bClosed && m_bBusy.compare_exchange_strong(idle, true);
    }
    // One change at a time: the running one owns the request, the configuration and the frame.
    if (!accepted) {
        answer(frame, request, response, Result::REQUEST_BUSY);
        return Result::REQUEST_BUSY;
    }
    const auto refuse = [&](std::int32_t code) {
        // Free before the answer: the requester may ask again as soon as it has it.
        m_bBusy = false;
        answer(frame, request, response, code);
        return code;
    };
    init(&frame, request, frame.getConf());
    // Forwarding to another system rewrites the sender; the answer goes to the one who sent it here.
    const std::uint8_t senderType = request.getSenderType();
    const Binary16 sender = request.getSenderID();
    const std::uint8_t receiverType =
        static_cast<std::uint8_t>(std::min<std::uint16_t>(m_Request.m_ReceiverType, 0xFF));
    std::int32_t rc = frame.distributeCmdRequest(request, m_Request.m_SystemID, receiverType, m_Request.m_ReceiverIDs);
    request.setSender(senderType, sender);
    if (rc == 0) {
        MUEntry* own = frame.getOwnMUEntry();
        if (!own || !isMainUnitReceiver(*own)) {
            m_bBusy = false;
            return 0;
        }
        rc = check();
        if (rc == 0) {
            // Answered and started under the lock the host's deinit closes with: a deinit coming in
            // between must not leave a change answered as accepted that never runs.
            KessTools::MutexLock lock(m_StartLock);
            if (m_bClosed) return refuse(Result::REQUEST_BUSY);
            answer(frame, request, response, 0);
            // The previous pass has ended its work; its thread is joined before the next.
            Thread::stop();
            if (start() != 0) m_bBusy = false;
            return 0;
        }
    }
    return refuse(rc);
}

void MUSystemChange::close() {
    {
        KessTools::MutexLock lock(m_StartLock);
        m_bClosed = true;
    }
    Thread::stop();
}

// ------------------------------------------------------------------ worker

void MUSystemChange::run() {
    KVA_LOG(KessTools::ELogLevel_INFO, KVA_LOC(kLoc),
            "changing system from " << m_Conf.getSystemID() << " to " << m_Request.m_DestSystemID
                                    << ", m_Cmd=" << m_Request.m_Cmd << ", m_ReceiverType=" << m_Request.m_ReceiverType
                                    << ", m_DestSystemName=" << Convert::toAString(m_Request.m_DestSystemName)
                                    << ", m_bUseDestSystem=" << (m_Request.m_UseDestSystem ? "true" : "false"));
    // A restore stops and starts the frame as well: it ends before this pass takes the frame.
    if (m_pFrame) m_pFrame->closeRestore();
    {
        // The host's deinit and this pass do not run into each other on the frame.
        std::unique_lock<std::recursive_mutex> lifeCycle;
        if (m_pFrame) lifeCycle = std::unique_lock<std::recursive_mutex>(m_pFrame->getLifeCycleLock());
        runCommand();
    }
    m_bBusy = false;
}

std::int32_t MUSystemChange::runCommand() {
    const std::uint16_t cmd = m_Request.m_Cmd;
    if (cmd == ESystemChangeCmd_Remove) {
        BinFileMng::removeSystemDir(dataDir(), m_Request.m_DestSystemID);
        return 0;
    }
    if (cmd == ESystemChangeCmd_Create) {
        BinFileMng files;
        files.createSystemDir(dataDir(), m_Request.m_DestSystemID, 0);
        if (!m_Request.m_UseDestSystem) return 0;
    }
    if (cmd > ESystemChangeCmd_Create) return Result::SYSTEM_CMD_UNKNOWN;

    MUConf previous = m_Conf;
    if (m_pFrame) {
        m_pFrame->deinit();
        // What the frame saved on its way down (settings changed through its MainUnit object) is
        // the configuration the change starts from.
        m_Conf = m_pFrame->getConf();
        previous = m_Conf;
    }
    std::int32_t rc = 0;
    if (cmd == ESystemChangeCmd_Move)
        rc = mvSystem();
    else if (cmd == ESystemChangeCmd_Copy)
        rc = cpSystem();
    else
        rc = switchSystem();
    if (rc == 0) {
        restartFrame(m_Conf);
        return 0;
    }
    // Back to the system the frame ran on, with its folder where it was (a move that could not
    // take it back itself left its note for this).
    if (m_bMoved) finishInterruptedMove(File::buildOSPath(previous.getDataPathA()), previous.getSystemID());
    m_bMoved = false;
    m_Conf = previous;
    restartFrame(previous);
    // The command's own lines were written while the frame's log was closed.
    KVA_LOG(KessTools::ELogLevel_ERROR, KVA_LOC(kLoc),
            "changing system from " << previous.getSystemID() << " to " << m_Request.m_DestSystemID
                                    << " failed, m_Cmd=" << cmd << ". Error code=" << rc);
    return rc;
}

void MUSystemChange::restartFrame(const MUConf& conf) {
    if (!m_pFrame) return;
    std::int32_t rc = m_pFrame->setConf(conf);
    if (rc < 0) {
        KVA_LOG(KessTools::ELogLevel_ERROR, KVA_LOC(kLoc), "configure failed, nErr=" << rc << "\n");
        return;
    }
    rc = m_pFrame->init();
    if (rc < 0) KVA_LOG(KessTools::ELogLevel_ERROR, KVA_LOC(kLoc), "reinit failed, nErr=" << rc << "\n");
    rc = m_pFrame->start();
    if (rc < 0) KVA_LOG(KessTools::ELogLevel_ERROR, KVA_LOC(kLoc), "restart failed, nErr=" << rc << "\n");
}

}  // namespace KessVaro
