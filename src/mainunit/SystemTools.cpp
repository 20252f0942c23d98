// The offline system tools of MUInstanceMng: create, remove, copy, move and switch systems while no
// MainUnit runs on the folders. They report on the console only; the system-change steps they run
// write their own diagnostics to the logger.

#include <iostream>

#include "KessTypes/Convert.h"
#include "KessVaro/MUInstanceMng.h"
#include "KessVaro/Results.h"
#include "files/BinFileMng.h"
#include "files/DataPaths.h"
#include "mainunit/MUConfSerializer.h"
#include "mainunit/MUSystemChange.h"
#include "platform/tools/Progress.h"

namespace KessVaro {

using KessTypes::Binary16;

namespace {

// A well-formed identifier other than the empty one; it names a folder below the data path.
bool parseSystemID(const std::string& text, Binary16& id) {
    return Binary16::parse(text, id) && id != Binary16::EMPTY;
}

// Copy, move and switch: one pattern around the MainUnit's system-change steps.
std::int32_t changeSystem(ESystemChangeCmd cmd, const std::wstring& cfgDir, const std::string& sourceText,
                          const std::string& destText) {
    const auto failed = [&](std::int32_t code) {
        if (cmd == ESystemChangeCmd_Copy)
            std::cerr << "ERROR: Copy System " << sourceText << " to " << destText;
        else if (cmd == ESystemChangeCmd_Move)
            std::cerr << "ERROR: Move System " << sourceText << " to " << destText;
        else
            std::cerr << "ERROR: Switch System to " << destText;
        std::cerr << " failed. Error code: " << code << std::endl;
        return code;
    };
    if (cmd == ESystemChangeCmd_Copy)
        std::cout << "Starting to copy System " << sourceText << " to " << destText << "." << std::endl;
    else if (cmd == ESystemChangeCmd_Move)
        std::cout << "Starting to move System " << sourceText << " to " << destText << "." << std::endl;
    else
        std::cout << "Starting to switch MainUnit to System " << destText << "." << std::endl;

    SystemChangeRequest request;
    if (!parseSystemID(destText, request.m_DestSystemID)) return failed(Result::INVALID_ARGUMENT);
    if (cmd != ESystemChangeCmd_Switch && !parseSystemID(sourceText, request.m_SystemID)) return failed(Result::INVALID_ARGUMENT);

    MUConf conf;
    if (!MUConfSerializer::loadFile(conf, cfgDir, false)) {
        std::cerr << "ERROR: Can not read MainUnit configuration file 'mu.ini'. Error code: " << Result::CONF_UNREADABLE
                  << std::endl;
        return Result::CONF_UNREADABLE;
    }
    conf.setCfgPath(cfgDir.c_str());
    // The folder a MainUnit on this configuration would use.
    if (conf.getDataPath().empty()) conf.setDataPath(getDefaultMUDataDir());
    request.m_Cmd = cmd;
    if (cmd == ESystemChangeCmd_Switch) request.m_SystemID = conf.getSystemID();

    MUSystemChange change;
    change.setRequest(request, conf);
    std::int32_t rc = change.check();
    if (rc != 0) return failed(rc);
    {
        const KessTools::TerminalProgress progress(cmd == ESystemChangeCmd_Copy   ? "copying System " + sourceText
                                                   : cmd == ESystemChangeCmd_Move ? "moving System " + sourceText
                                                                                  : "switching System");
        rc = cmd == ESystemChangeCmd_Copy   ? change.cpSystem()
             : cmd == ESystemChangeCmd_Move ? change.mvSystem()
                                            : change.switchSystem();
    }
    if (rc != 0) return failed(rc);
    if (cmd == ESystemChangeCmd_Copy)
        std::cout << "INFO: System " << sourceText << " copied to " << destText << "." << std::endl;
    else if (cmd == ESystemChangeCmd_Move)
        std::cout << "INFO: System " << sourceText << " moved to " << destText << "." << std::endl;
    return 0;
}

}  // namespace

std::int32_t MUInstanceMng::createSystem(const std::string& dataPath, const std::string& systemId) {
    Binary16 id;
    std::int32_t rc = Result::INVALID_ARGUMENT;
    if (parseSystemID(systemId, id)) {
        BinFileMng files;
        rc = files.createSystemDir(dataPath, id, 0);
    }
    if (rc < 0)
        std::cerr << "ERROR: creating System " << systemId << " in path " << dataPath << " failed, error code " << rc
                  << std::endl;
    return rc;
}

std::int32_t MUInstanceMng::rmSystem(const std::string& dataPath, const std::string& systemId) {
    const auto failed = [&](std::int32_t rc, const std::string& reason) {
        std::cerr << "ERROR: removing System " << systemId << " in path " << dataPath << " failed, " << reason
                  << "error code " << rc << std::endl;
        return rc;
    };
    Binary16 id;
    if (!parseSystemID(systemId, id)) return failed(Result::INVALID_ARGUMENT, "");
    // The system a MainUnit on this data folder starts with: its "mu.ini" lies in the data folder
    // or in the default MainUnit folder. Removed, the next start would make an empty one.
    const std::wstring cfgDir = MUSystemChange::findRunningConf(
        {KessTypes::Convert::toWString(dataPath), KessTypes::Convert::toWString(getDefaultMUDataDir())}, dataPath, id);
    if (!cfgDir.empty())
        return failed(MUSystemChange::refuseRemoval(id, cfgDir, dataPath),
                      "it is the System that the MainUnit of mu.ini in '" + KessTypes::Convert::toAString(cfgDir) +
                          "' runs, ");
    const std::int32_t rc = BinFileMng::removeSystemDir(dataPath, id);
    return rc < 0 ? failed(rc, "") : rc;
}

std::int32_t MUInstanceMng::cpSystem(const std::wstring& cfgDir, const std::string& source, const std::string& dest) {
    return changeSystem(ESystemChangeCmd_Copy, cfgDir, source, dest);
}

std::int32_t MUInstanceMng::mvSystem(const std::wstring& cfgDir, const std::string& source, const std::string& dest) {
    return changeSystem(ESystemChangeCmd_Move, cfgDir, source, dest);
}

std::int32_t MUInstanceMng::switchSystem(const std::wstring& cfgDir, std::string dest) {
    return changeSystem(ESystemChangeCmd_Switch, cfgDir, std::string(), dest);
}

}  // namespace KessVaro
