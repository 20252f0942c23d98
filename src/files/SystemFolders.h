#pragma once
// The folders of a file manager: selecting, creating, checking and removing a system's folder
// below the MainUnit or service data folder, a service's own folder, and which system a folder
// holds. Selecting a folder makes its snapshot the manager's current file.

#include <cstdint>
#include <string>

#include "KessTypes/Binary16.h"

namespace KessVaro {

class BinFileMng;
class SystemLocalhost;

class SystemFolders {
public:
    explicit SystemFolders(BinFileMng& files) : m_Files(files) {}

    std::int32_t select(const KessTypes::Binary16& systemID, bool create, const KessTypes::Binary16& serviceID,
                        const std::wstring& hmiName, std::uint32_t serviceCategory);
    std::int32_t selectNew(const KessTypes::Binary16& systemID, const KessTypes::Binary16& serviceID,
                           const std::wstring& hmiName, std::uint32_t serviceCategory);
    std::int32_t selectExisting(const KessTypes::Binary16& systemID, const KessTypes::Binary16& serviceID,
                                const std::wstring& hmiName, std::uint32_t serviceCategory);
    std::int32_t setServiceDir(const std::wstring& first, const std::wstring& second);
    static std::int32_t check(const std::string& baseDir, const KessTypes::Binary16& systemID);
    std::int32_t create(const std::string& baseDir, const KessTypes::Binary16& systemID, std::uint16_t options);
    static std::int32_t remove(const std::string& baseDir, const KessTypes::Binary16& systemID);
    // Whether the folder holds a readable system snapshot; fills what it could read (the system ID
    // always from the folder's name).
    bool getSystemLocalhost(const std::string& folder, SystemLocalhost& system);

private:
    BinFileMng& m_Files;
};

}  // namespace KessVaro
