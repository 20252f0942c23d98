/*
 * Reads system records from folders through the file manager. checkSystemPath tests any folder;
 * getLocalSystemInfo reads the running system's own folder. The store and selection references are
 * held but not read in this code.
 */
#include "mainunit/NetworkInfo.h"

#include "KessVaro/SystemLocalhost.h"
#include "files/BinFileMng.h"
#include "mainunit/MainUnitResults.h"

namespace KessVaro {

NetworkInfo::NetworkInfo(ObjManager& objMng, BinFileMng& fileMng, SelectConf& selectConf,
                         const std::wstring& dataPath)
    : m_ObjMng(objMng), m_FileMng(fileMng), m_SelectConf(selectConf), m_DataPath(dataPath) {}

std::int32_t NetworkInfo::checkSystemPath(BinFileMng& fileMng, const std::string& path) {
    SystemLocalhost system;
    // The record read here is discarded; only whether the folder yields one decides the code.
    return fileMng.getSystemLocalhost(path, system) ? MUResult::OK : MUResult::NO_SYSTEM_IN_PATH;
}

std::int32_t NetworkInfo::getLocalSystemInfo(SystemLocalhost& system) {
    return m_FileMng.getSystemLocalhost(m_FileMng.getSystemDir(), system) ? MUResult::OK
                                                                           : MUResult::NO_LOCAL_SYSTEM;
}

}  // namespace KessVaro
