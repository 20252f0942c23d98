#include "KessVaro/MUInstanceMng.h"

#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <iostream>
#include <sstream>

#include "KessTools/Logger.h"
#include "KessTypes/Convert.h"
#include "KessVaro/Results.h"
#include "ddi/MUEntry.h"
#include "ddi/NetworkRegistry.h"
#include "files/DataPaths.h"
#include "mainunit/MUConfSerializer.h"
#include "mainunit/MUFrame.h"
#include "mainunit/MUInstanceMngCore.h"
#include "mainunit/MUSystemChange.h"
#include "platform/tools/SystemError.h"

namespace KessVaro {

using KessTypes::Binary16;
using KessTypes::Convert;

namespace {

KessTypes::KMVersion& hostVersion() {
    static KessTypes::KMVersion version;
    return version;
}

// "<version>, <compile date> <compile time>"
std::wstring versionText(const KessTypes::KMVersion& version) {
    std::ostringstream text;
    text << version << ", " << version.getCompileDate() << " " << version.getCompileTime();
    return Convert::toWString(text.str());
}

// 0 when this process may make files in the folder, else the system's reason.
int unwritableFolder(const std::string& dir) { return ::access(dir.c_str(), W_OK | X_OK) == 0 ? 0 : errno; }

}  // namespace

MUConf& getProcessMUConf() {
    static MUConf conf;
    return conf;
}

const KessTypes::KMVersion& getHostVersion() { return hostVersion(); }
void setHostVersion(const KessTypes::KMVersion& version) { hostVersion() = version; }

MUInstanceMng::MUInstanceMng() : m_pSystemChange(std::make_unique<MUSystemChange>()) {}

MUInstanceMng::~MUInstanceMng() { deinit(); }

std::int32_t MUInstanceMng::configure(const std::wstring& cfgDir, const KessTypes::KMVersion& version, int argc,
                                      const char* const* argv) {
    // A second run would read the file over a configuration frames already copied.
    if (m_bConfigured) return 0;
    m_bConfigured = true;
    setHostVersion(version);

    const std::string dir = cfgDir.empty() ? getDefaultMUDataDir()
                                           : std::filesystem::path(cfgDir).make_preferred().string();
    MUConf& conf = getProcessMUConf();
    conf = MUConf();
    MUConfSerializer::ERead read = MUConfSerializer::ERead_MISSING;
    std::string problem;
    std::error_code ec;
    int folderError = 0;
    if (std::filesystem::is_directory(dir, ec)) {
        // The logger does not run yet: the unknown keys are named by init.
        read = MUConfSerializer::readFile(conf, Convert::toWString(dir), true, problem, &m_UnknownConfKeys);
        folderError = unwritableFolder(dir);
    } else if (!std::filesystem::create_directories(dir, ec) && ec) {
        folderError = ec.value();
    }
    conf.setCfgPath(dir.c_str());
    // The logger does not run yet.
    if (read == MUConfSerializer::ERead_REFUSED || read == MUConfSerializer::ERead_BAD_VALUE) {
        // A configuration that exists is never replaced by a new one with another identity, nor a
        // value set wrong by a default: a mistyped SystemID would make a system of its own, a port
        // out of range one the system chooses.
        const bool refused = read == MUConfSerializer::ERead_REFUSED;
        m_nConfigureResult = refused ? Result::CONF_FILE_REFUSED : Result::CONF_VALUE_REFUSED;
        std::cerr << "ERROR: reading MainUnit configuration file failed, " << problem
                  << (refused ? "; no new configuration takes its place" : "")
                  << ". Error code: " << m_nConfigureResult << std::endl;
        KVA_LOG(KessTools::ELogLevel_ERROR, KVA_LOC("MUInstanceMng"),
                "reading MainUnit configuration file failed, " << problem << ". Error code: " << m_nConfigureResult);
        return m_nConfigureResult;
    }
    if (folderError != 0) {
        // Without a folder it may write "mu.ini" into, a MainUnit would start and lose its
        // identity at the stop (the default folder is the system's, writable for root only).
        m_nConfigureResult = Result::DIR_CREATE_FAILED;
        std::cerr << "ERROR: the MainUnit folder '" << dir << "' "
                  << (std::filesystem::is_directory(dir, ec) ? "is not writable" : "cannot be created")
                  << " for this user: " << KessTools::Detail::systemErrorText(folderError)
                  << "; name a folder it may write with -cfg <folder>"
                  << (cfgDir.empty() ? " or the environment variable KVA_MU_DATA_DIR" : "")
                  << ". Error code: " << m_nConfigureResult << std::endl;
        return m_nConfigureResult;
    }
    if (read == MUConfSerializer::ERead_READ)
        std::cout << "MainUnit configuration file in '" << dir << "' read" << std::endl;
    else
        std::cerr << "Creating new MainUnit configuration file in '" << dir << "'" << std::endl;

    conf.Version = versionText(version);
    conf.set(argc, argv);
    if (conf.MultipleSystems) {
        conf.ExternalCommunication.Enabled = false;
        return 0;
    }
    auto frame = std::make_unique<MUFrame>(this, getMUFrameFeatures());
    frame->setConf(conf);
    KessTools::MutexLock lock(m_FramesLock);
    m_Frames.push_back(std::move(frame));
    return 0;
}

std::int32_t MUInstanceMng::init() {
    if (m_nConfigureResult != 0) return m_nConfigureResult;
    const MUConf& conf = getProcessMUConf();
    if (conf.ExternalCommunication.ScanNetwork || conf.ExternalCommunication.ForeignSystemMsgs)
        NetworkRegistry::create();
    std::int32_t rc = 0;
    if (conf.MultipleSystems) {
        // init runs once; what an earlier one built stays.
        if (m_pCore) return Result::MU_WRONG_STATE;
        m_pCore = std::make_unique<MUInstanceMngCore>(*this, getInstanceMngFeatures());
        rc = m_pCore->init();
    } else {
        // The frames are only changed by configure and deinit, both on this thread; the list is read
        // under its lock all the same, like everywhere else.
        KessTools::MutexLock lock(m_FramesLock);
        for (auto& frame : m_Frames) rc = frame->init();
    }
    // Now that the logger runs, also into the log file "mu.ini" asks for.
    MUConfSerializer::logUnknownKeys(m_UnknownConfKeys);
    m_UnknownConfKeys.clear();
    return rc;
}

std::int32_t MUInstanceMng::start() {
    if (getProcessMUConf().MultipleSystems) return m_pCore ? m_pCore->start() : Result::MU_WRONG_STATE;
    std::int32_t rc = 0;
    KessTools::MutexLock lock(m_FramesLock);
    for (auto& frame : m_Frames) rc = frame->start();
    return rc;
}

std::int32_t MUInstanceMng::deinit() {
    // A system change under way ends before its frame can go; none starts after this.
    m_pSystemChange->close();
    // No log-on may start a frame while the frames go.
    if (m_pCore) m_pCore->stopLink();
    FrameList frames;
    {
        KessTools::MutexLock lock(m_FramesLock);
        frames.swap(m_Frames);
    }
    std::int32_t rc = 0;
    for (auto& frame : frames) {
        if (frame->deinit() == Result::CONF_FILE_SAVE) rc = Result::CONF_FILE_SAVE;
        frame.reset();
    }
    m_pCore.reset();
    NetworkRegistry::destroy();
    return rc;
}

bool MUInstanceMng::isSingleModeEnabled() const { return !getProcessMUConf().MultipleSystems; }

Binary16 MUInstanceMng::getSystemID(std::int32_t index) {
    KessTools::MutexLock lock(m_FramesLock);
    if (index < 0 || static_cast<std::size_t>(index) >= m_Frames.size()) return Binary16::EMPTY;
    MUFrame& frame = *m_Frames[static_cast<std::size_t>(index)];
    // A system change replaces the configuration and the endpoint under this lock.
    std::lock_guard<std::recursive_mutex> lifeCycle(frame.getLifeCycleLock());
    return frame.getConf().getSystemID();
}

Binary16 MUInstanceMng::getMainUnitID(std::int32_t index) {
    KessTools::MutexLock lock(m_FramesLock);
    if (index < 0 || static_cast<std::size_t>(index) >= m_Frames.size()) return Binary16::EMPTY;
    MUFrame& frame = *m_Frames[static_cast<std::size_t>(index)];
    std::lock_guard<std::recursive_mutex> lifeCycle(frame.getLifeCycleLock());
    MUEntry* own = frame.getOwnMUEntry();
    return own ? own->m_MainUnitID.load() : Binary16::EMPTY;
}

std::int32_t MUInstanceMng::processSystemChangeRequest(MUFrame* frame, RequestMsg* request, ResponseMsg* response) {
    if (!frame || !request || !response) return Result::INVALID_ARGUMENT;
    return m_pSystemChange->process(*frame, *request, *response);
}

std::int32_t MUInstanceMng::onDDIMsg(ResponseMsg*) { return 0; }

std::int32_t MUInstanceMng::onDDIMsg(RequestMsg* msg) { return m_pCore && msg ? m_pCore->onRequest(*msg) : 0; }

std::int32_t MUInstanceMng::onDDIMsg(PublishMsg* msg) { return m_pCore && msg ? m_pCore->onPublish(*msg) : 0; }

std::int32_t MUInstanceMng::onDDIMsg(MainUnitMsg*) { return 0; }

std::int32_t MUInstanceMng::onDDIMsg(ServiceMsg* msg) { return m_pCore && msg ? m_pCore->onService(*msg) : 0; }

std::int32_t MUInstanceMng::onRequestTimeout(RequestMsg*, std::uint64_t) { return 0; }

}  // namespace KessVaro
