#pragma once
// Reads and writes "mu.ini", the configuration file of a MainUnit.

#include <iosfwd>
#include <string>
#include <vector>

#include "KessTools/IniInterface.h"
#include "KessVaro/MUConf.h"
#include "platform/tools/SettingValues.h"

namespace KessVaro {

class MUConfSerializer : public KessTools::IniInterface {
public:
    enum ESection {
        ESection_GENERAL = 0,
        ESection_INTERNAL = 1,
        ESection_EXTERNAL = 2,
        ESection_WEBSERVER = 3,
        ESection_HISTORY = 4,
        ESection_LOGGING = 5,
        ESection_BACKUP = 6,
        ESection_NONE = 7,
    };

    MUConfSerializer() = default;

    void setConf(MUConf* conf) { m_pConf = conf; }

    // How a read of "mu.ini" went: read; no file of that name (the record is left as it was); a
    // file that exists and could not be read, which no new configuration may take the place of; or
    // a file read whole of which a value is not of its kind or out of range (that member, and only
    // that one, kept what it held), on which no MainUnit starts.
    enum ERead { ERead_READ, ERead_MISSING, ERead_REFUSED, ERead_BAD_VALUE };

    // Reads "mu.ini" of the directory into the record; keys the file lacks leave their members.
    // With recover set, a backup copy left by an interrupted save is brought back first. Only a
    // regular file is read: a symbolic link, a FIFO or a device of that name is refused (a FIFO
    // would block the read, the others are not this MainUnit's configuration). `problem` says why
    // a file was refused, or names the first value that was: "'<file>' [<section>] <key>=<value>:
    // allowed is <what>". A key it does not know (in a section it knows or not) changes nothing and
    // is not saved again; each is logged at WARN, or, given unknownKeys, handed to the caller as
    // "'<file>' [<section>] <key>" to log with logUnknownKeys once its logger runs.
    static ERead readFile(MUConf& conf, const std::wstring& cfgDir, bool recover, std::string& problem,
                          std::vector<std::string>* unknownKeys = nullptr);
    // One WARN line for each unknown key readFile handed out.
    static void logUnknownKeys(const std::vector<std::string>& unknownKeys);
    // True when the file was read (readFile gave ERead_READ).
    static bool loadFile(MUConf& conf, const std::wstring& cfgDir, bool recover);
    static bool loadFile(MUConf& conf, const std::string& cfgDir, bool recover);
    // Replaces "mu.ini" of the directory atomically; false (previous file untouched) on any error,
    // which is logged with its reason. What stands at the name must be a regular file or nothing.
    static bool saveFile(const MUConf& conf, const std::wstring& cfgDir, bool keepBackup);
    // The path of "mu.ini" of a configuration directory.
    static std::string filePath(const std::wstring& cfgDir);

    static void writeIni(const MUConf& conf, std::ostream& os);
    static void writeHeader(const MUConf& conf, std::ostream& os);
    static void writeSections(const MUConf& conf, std::ostream& os);

    // "1" -> "true", "0" -> "false", anything else unchanged.
    static void normaliseBool(std::string& value);

    bool onSection(const std::string& name) override;
    void onSectionEnd() override;
    void onParameter(const std::string& key, const std::string& value, int lineNumber) override;
    void onComment(const std::string& line) override;

private:
    void readGeneral(const std::string& key, const std::string& value);
    void readInternal(const std::string& key, const std::string& value);
    void readExternal(const std::string& key, const std::string& value);
    void readWebServer(const std::string& key, const std::string& value);
    void readHistory(const std::string& key, const std::string& value);
    void readLogging(const std::string& key, const std::string& value);
    void readBackup(const std::string& key, const std::string& value);

    MUConf* m_pConf = nullptr;
    ESection m_eSection = ESection_NONE;
    SettingValues m_Values;
};

}  // namespace KessVaro
