#pragma once
// Information about the systems of this computer and of the network, for the MainUnit and the
// service framework. Each MainUnit frame and each service framework owns one.

#include <cstdint>
#include <string>

namespace KessVaro {

class BinFileMng;
class ObjManager;
class SelectConf;
class SystemLocalhost;

class NetworkInfo {
public:
    // dataPath: the owner's data folder (on a MainUnit the folder holding one folder per system).
    NetworkInfo(ObjManager& objMng, BinFileMng& fileMng, SelectConf& selectConf, const std::wstring& dataPath);
    NetworkInfo(const NetworkInfo&) = delete;
    NetworkInfo& operator=(const NetworkInfo&) = delete;

    // 0 when the folder holds a readable system, else 0xFFF06FCC.
    static std::int32_t checkSystemPath(BinFileMng& fileMng, const std::string& path);
    // The record of the running system's own folder; 0xFFF06FCB when it holds no readable system.
    std::int32_t getLocalSystemInfo(SystemLocalhost& system);

    const std::wstring& getDataPath() const { return m_DataPath; }

private:
    // Held for the network part of the information, which reads the store and its selection.
    [[maybe_unused]] ObjManager& m_ObjMng;
    BinFileMng& m_FileMng;
    [[maybe_unused]] SelectConf& m_SelectConf;
    std::wstring m_DataPath;
};

}  // namespace KessVaro
