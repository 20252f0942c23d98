/*
 * Carries out a system change request for a service. init reads the request and derives the
 * destination folder from the service's kind. check validates the request against that folder
 * without touching it. startWorker then runs execute on this object's own thread through run, and
 * m_bBusy keeps passes from overlapping. Move and Switch, and Copy or Create with the destination
 * system used, log the owner off and deinitialise it. They then start it again through setConfig
 * and initialise, on the new system or, after a failed folder step, on the old one.
 */
#include "service/ServiceSystemChange.h"

#include "KessTools/File.h"
#include "KessTools/Logger.h"
#include "KessTypes/Convert.h"
#include "KessVaro/DDIMsg.h"
#include "KessVaro/Results.h"
#include "KessVaro/ServiceAPI.h"
#include "files/DataPaths.h"

namespace KessVaro {

using KessTools::ELogLevel_ERROR;
using KessTools::ELogLevel_INFO;
using KessTools::File;
using KessTypes::Binary16;
using KessTypes::Convert;

ServiceSystemChange::ServiceSystemChange() : KessTools::Thread("ServiceSystemChange") {}

ServiceSystemChange::~ServiceSystemChange() { stop(KessTools::WAIT_INFINITE); }

std::int32_t ServiceSystemChange::init(ServiceAPI* owner, RequestMsg& msg, const ConfigData& config, std::int32_t kind,
                                       const Binary16& ownObjId) {
    // read fills m_Request, whose destination ID m_DestDir needs below. Its result is returned
    // only at the end, so even an unreadable request leaves the owner and configuration recorded.
    const std::int32_t rc = read(msg);
    m_Config = config;
    m_pOwner = owner;
    m_nKind = kind;
    m_OwnObjID = ownObjId;
    m_CurrentSystemID = config.getSystemID();
    const std::string dataPath = config.getDataPathA();
    // Kind 1 uses the background service folder by ID and kind 2 the HMI folder by name. Any other
    // kind leaves m_DestDir empty, which check and execute treat as a missing folder.
    const std::string base = kind == 1   ? getBGServiceDirPath(dataPath, config.m_ServiceID)
                             : kind == 2 ? getHMIDirPath(dataPath, config.m_ServiceName)
                                         : std::string();
    m_DestDir = base.empty() ? std::string() : getServiceSystemDirPath(base, m_Request.m_DestSystemID);
    return rc;
}

std::int32_t ServiceSystemChange::check() const {
    const std::uint16_t cmd = m_Request.m_Cmd;
    // Any value above ESystemChangeCmd_Create is refused before a folder is looked at.
    if (cmd > ESystemChangeCmd_Create) return Result::SYSTEM_CMD_UNKNOWN;
    const bool exists = !m_DestDir.empty() && File::exists(m_DestDir);
    const bool toCurrent = m_Request.m_DestSystemID == m_CurrentSystemID;
    // Remove and Switch need the destination folder, while Move, Copy and Create need it absent.
    // For example, Create on an existing folder gives SERVICE_DEST_EXISTS before the system ID is
    // compared.
    if (cmd == ESystemChangeCmd_Remove || cmd == ESystemChangeCmd_Switch) {
        if (!exists) return Result::SERVICE_DEST_MISSING;
    } else if (exists) {
        return Result::SERVICE_DEST_EXISTS;
    }
    // The current system is refused as destination only after the folder checks pass.
    return toCurrent ? Result::SYSTEMID_REFUSED : 0;
}

bool ServiceSystemChange::switchesSystem() const {
    switch (m_Request.m_Cmd) {
    case ESystemChangeCmd_Move:
    case ESystemChangeCmd_Switch: return true;
    case ESystemChangeCmd_Copy:
    case ESystemChangeCmd_Create: return m_Request.m_UseDestSystem != 0;
    default: return false;
    }
}

bool ServiceSystemChange::startWorker() {
    // exchange tests and takes the flag in one step, so two callers cannot both start a pass.
    if (m_bBusy.exchange(true)) return false;
    // The previous pass has ended; its thread may still be winding down.
    stop(KessTools::WAIT_INFINITE);
    if (start() != 0) {
        // A failed start frees the flag so a later request can try again.
        m_bBusy = false;
        return false;
    }
    return true;
}

void ServiceSystemChange::run() {
    const std::int32_t rc = execute();
    // The request was answered before the framework went down: only the log hears of a failure.
    if (rc < 0)
        KVA_LOG(ELogLevel_ERROR, KVA_LOC(kLoc),
                "changing system from " << Convert::toAString(m_CurrentSystemID) << " to "
                                        << Convert::toAString(m_Request.m_DestSystemID) << " failed, m_Cmd="
                                        << m_Request.m_Cmd << ". Error code=" << rc);
    // Cleared last, so startWorker refuses until the pass, logging included, is over.
    m_bBusy = false;
}

std::int32_t ServiceSystemChange::execute() {
    KVA_LOG(ELogLevel_INFO, KVA_LOC(kLoc),
            "changing system from " << Convert::toAString(m_CurrentSystemID) << " to "
                                    << Convert::toAString(m_Request.m_DestSystemID) << ", m_Cmd=" << m_Request.m_Cmd
                                    << ", m_ReceiverType=" << m_Request.m_ReceiverType << ", m_DestSystemName="
                                    << Convert::toAString(m_Request.m_DestSystemName)
                                    << ", m_bUseDestSystem=" << (m_Request.m_UseDestSystem ? "true" : "false"));
    switch (m_Request.m_Cmd) {
    case ESystemChangeCmd_Move: return moveOver(&ServiceAPI::mvSystem);
    case ESystemChangeCmd_Copy: {
        if (m_Request.m_UseDestSystem) return moveOver(&ServiceAPI::cpSystem);
        // The running framework keeps its system; a framework of its own copies the folder. It
        // finds the type definitions and the folders where the running one does.
        ServiceAPI* copier = ServiceAPIFactory::getInstance();
        // This separate instance is destroyed whatever setConfig or cpSystem returns.
        std::int32_t rc = copier->setConfig(m_Config);
        if (rc == 0)
            rc = copier->cpSystem(m_Config.getDataPathA(), m_CurrentSystemID, m_Request.m_DestSystemID,
                                  m_Config.m_ServiceID, m_Config.m_ServiceName, m_OwnObjID, m_nKind == 2);
        ServiceAPIFactory::destroyInstance(copier);
        return rc;
    }
    case ESystemChangeCmd_Remove:
        // An empty folder path counts as a failed removal.
        if (m_DestDir.empty() || !File::removeDirRecursive(m_DestDir)) return Result::SYSTEM_DIR_REMOVE_FAILED;
        return 0;
    case ESystemChangeCmd_Switch: return switchOver();
    case ESystemChangeCmd_Create:
        // The framework makes the snapshot of a system folder that has none when it starts on it.
        if (m_DestDir.empty() || !File::createDir(m_DestDir)) return Result::COPY_RENAME_FAILED;
        // Create with the destination system used switches onto the fresh folder; otherwise the
        // folder is only created.
        return m_Request.m_UseDestSystem ? switchOver() : 0;
    default: return Result::SYSTEM_CMD_UNKNOWN;
    }
}

std::int32_t ServiceSystemChange::moveOver(std::int32_t (ServiceAPI::*step)(const std::string&, const Binary16&,
                                                                           const Binary16&, const Binary16&,
                                                                           const std::wstring&, const Binary16&, bool)) {
    // The framework is logged off and deinitialised before the step touches the folders, and it is
    // restarted whatever the step returns.
    m_pOwner->logOff();
    m_pOwner->deinitialise();
    const std::int32_t rc = (m_pOwner->*step)(m_Config.getDataPathA(), m_CurrentSystemID, m_Request.m_DestSystemID,
                                              m_Config.m_ServiceID, m_Config.m_ServiceName, m_OwnObjID, m_nKind == 2);
    // On a failed step the configuration keeps the current system, so restart brings the service
    // back where it was.
    if (rc >= 0) m_Config.setSystemID(m_Request.m_DestSystemID);
    restart();
    return rc;
}

std::int32_t ServiceSystemChange::switchOver() {
    m_pOwner->logOff();
    m_pOwner->deinitialise();
    // Switch has no folder step and always returns 0; a failed restart shows only in the log.
    m_Config.setSystemID(m_Request.m_DestSystemID);
    restart();
    return 0;
}

void ServiceSystemChange::restart() {
    // The application deinitialises the framework itself and waits for this pass.
    if (isStopRequested()) return;
    // When setConfig fails, initialise is not tried and the framework stays deinitialised.
    std::int32_t rc = m_pOwner->setConfig(m_Config);
    if (rc < 0) {
        KVA_LOG(ELogLevel_ERROR, KVA_LOC(kLoc), "configure failed, nErr=" << rc << "\n");
        return;
    }
    ObjList* objs = nullptr;
    const Binary16 systemId = m_Config.getSystemID();
    // Only kind 1 passes its service ID to initialise.
    rc = m_nKind == 1 ? m_pOwner->initialise(objs, systemId, m_Config.m_ServiceName, m_Config.m_ServiceID)
                      : m_pOwner->initialise(objs, systemId, m_Config.m_ServiceName);
    if (rc < 0) KVA_LOG(ELogLevel_ERROR, KVA_LOC(kLoc), "reinit failed, nErr=" << rc << "\n");
    // The list initialise hands back is not used here and is released even after a failed
    // initialise.
    if (objs) m_pOwner->releaseObjList(objs);
}

}  // namespace KessVaro
