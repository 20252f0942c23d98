#pragma once
// "sv.ini": the settings file of a service directory, and the mirror of the settings in the own Service object.

#include <cstdint>
#include <string>
#include <vector>

#include "KessTools/IniInterface.h"
#include "KessVaro/ConfigData.h"
#include "KessVaro/ObjList.h"
#include "platform/tools/SettingValues.h"

namespace KessVaro {

class ObjManager;

// How a read of "sv.ini" went: read; no file, or one the INI reader cannot open or parse; or a
// file read whole of which a value is not of its kind or out of range (that member, and only that
// one, kept what it held).
enum class ServiceConfRead { READ, UNREADABLE, BAD_VALUE };

// Reads "sv.ini" of the directory; with recover a ".bak" copy left by an interrupted save is used or
// dropped. refusal names the first value refused: "'<file>' [<section>] <key>=<value>: allowed is <what>".
// A key it does not know (in a section it knows or not) changes nothing and is not saved again; each
// is logged at WARN, or, given unknownKeys, handed to the caller as "'<file>' [<section>] <key>" to log
// with logServiceConfUnknownKeys once its logger runs.
ServiceConfRead readServiceConf(ConfigData& config, const std::wstring& directory, bool recover, std::string& refusal,
                                std::vector<std::string>* unknownKeys = nullptr);
// One WARN line for each unknown key readServiceConf handed out.
void logServiceConfUnknownKeys(const std::vector<std::string>& unknownKeys);
// True when the file was read and every value of it taken.
bool loadServiceConf(ConfigData& config, const std::wstring& directory, bool recover);
// Writes "sv.ini" of the directory (a temporary file renamed over it); withBackup keeps a ".bak" copy of
// the old file until the new one is complete.
bool saveServiceConf(const ConfigData& config, const std::wstring& directory, bool withBackup);
// The whole file text as saveServiceConf writes it.
std::string serviceConfText(const ConfigData& config);

// Settings <-> attributes of the own Service object (the store lock is held by the caller).
std::int32_t writeConfigToServiceObj(const ConfigData& config, ObjList::Handle handle, ObjManager& store);
std::int32_t readConfigFromServiceObj(ConfigData& config, ObjList::Handle handle, ObjManager& store);

class ServiceConf : public KessTools::IniInterface {
public:
    explicit ServiceConf(ConfigData& config) : m_Config(config) {}

    bool onSection(const std::string& name) override;
    void onSectionEnd() override;
    void onParameter(const std::string& key, const std::string& value, int lineNumber) override;

    const SettingValues& values() const { return m_Values; }

private:
    ConfigData& m_Config;
    int m_nSection = 4;  // 0 General, 1 InternalCommunication, 2 History, 3 Logging, 4 none
    SettingValues m_Values;
};

}  // namespace KessVaro
