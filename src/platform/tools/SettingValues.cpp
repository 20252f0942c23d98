/*
 * Parses the text values of configuration keys into typed members. It records the first refusal
 * and every unknown key for later reporting. Each read method checks one value and writes its
 * member only on success; otherwise it calls refuse, which returns false. refusal and unknownKeys
 * format those records with the file name, and logUnknownKeys turns the unknown keys into
 * warnings.
 */
#include "platform/tools/SettingValues.h"

#include <arpa/inet.h>

#include <cctype>

#include "KessTools/Logger.h"
#include "KessTypes/Convert.h"

namespace KessVaro {

bool SettingValues::refuse(const std::string& key, const std::string& value, const std::string& allowed) {
    // Only the first refusal is recorded; later ones return false without overwriting it, so the
    // message names the earliest bad key.
    if (!refused()) {
        m_RefusedSection = m_Section;
        m_Key = key;
        m_Value = value;
        m_Allowed = allowed;
    }
    return false;
}

std::string SettingValues::refusal(const std::string& file) const {
    if (!refused()) return std::string();
    // Yields, for example, 'a.ini' [Log] Level=15: allowed is followed by the list of allowed
    // forms.
    return "'" + file + "' [" + m_RefusedSection + "] " + m_Key + "=" + m_Value + ": allowed is " + m_Allowed;
}

bool SettingValues::readBool(bool& member, const std::string& key, const std::string& value) {
    // The accepted spellings are exact and case-sensitive, so "True" or "yes" is refused and the
    // member stays unchanged.
    if (value == "true" || value == "1") member = true;
    else if (value == "false" || value == "0") member = false;
    else return refuse(key, value, "true, false, 1 or 0");
    return true;
}

bool SettingValues::readPort(std::uint16_t& member, const std::string& key, const std::string& value) {
    std::uint16_t port = 0;
    if (!parseWhole(value, port)) return refuse(key, value, "a port from 0 to 65535 (0: the system chooses one)");
    member = port;
    return true;
}

bool SettingValues::readLevel(std::uint8_t& member, const std::string& key, const std::string& value) {
    std::uint8_t level = 0;
    // Only multiples of ten from 10 to 50 pass, so 25 or 0 is refused.
    if (!parseWhole(value, level) || level % 10 != 0 || level < 10 || level > 50)
        return refuse(key, value, "10 (DEBUG), 20 (INFO), 30 (WARN), 40 (ERROR) or 50 (FATAL)");
    member = level;
    return true;
}

bool SettingValues::readId(KessTypes::Binary16& member, const std::string& key, const std::string& value) {
    KessTypes::Binary16 id;
    // An empty value is accepted and sets the member to a default-constructed identifier.
    if (!value.empty() && !KessTypes::Binary16::parse(value, id))
        return refuse(key, value,
                      "empty or an identifier of 36 characters, hexadecimal digits and dashes as "
                      "00112233-4455-6677-8899-aabbccddeeff");
    member = id;
    return true;
}

bool SettingValues::readIdList(KessTypes::KVAArray& member, const std::string& key, const std::string& value) {
    KessTypes::KVAArray ids;
    ids.clear(KessTypes::EDataType_ID);
    std::size_t pos = 0;
    // Each identifier takes 36 characters plus one separator, hence the step of 37. Two
    // identifiers fit in 73 or 74 characters, and an empty value gives an empty list. Leftover
    // text, or an identifier that does not parse, refuses the whole value and leaves the member
    // unchanged.
    for (; pos + 36 <= value.size(); pos += 37) {
        KessTypes::Binary16 id;
        if (!KessTypes::Binary16::parse(value.substr(pos, 36), id)) break;
        ids.addID(id);
    }
    if (pos < value.size()) return refuse(key, value, "identifiers of 36 characters, each followed by ;");
    member = ids;
    return true;
}

void SettingValues::readLoggingKey(KessTools::LoggingConf& log, const std::string& key, const std::string& value) {
    // Return values are dropped here because a bad value is already recorded by refuse and the
    // member keeps its previous value; an unmatched key goes to the unknown list.
    if (key == "Enabled") readBool(log.Enabled, key, value);
    else if (key == "LogOutChannels") readNumber(log.LogOutChannels, key, value);
    else if (key == "Level") readLevel(log.Level, key, value);
    else if (key == "LevelFile") readLevel(log.LevelFile, key, value);
    else if (key == "LevelConsole") readLevel(log.LevelConsole, key, value);
    else if (key == "LevelWinDebugger") readLevel(log.LevelWinDebugger, key, value);
    else if (key == "LevelSyslog") readLevel(log.LevelSyslog, key, value);
    else if (key == "FilePath") log.FilePath = KessTypes::Convert::toWString(value);
    else if (key == "FileCount") readNumber(log.FileCount, key, value);
    else if (key == "FileSwapType") readNumber(log.FileSwapType, key, value);
    else if (key == "FileSwapTime") readNumber(log.FileSwapTime, key, value);
    else if (key == "FileSwapSize") {
        // Given in KiB, held in bytes within 32 bits: a count whose bytes would not fit (4194304 KiB
        // would wrap to 0) is refused.
        std::uint32_t kib = 0;
        // The upper bound UINT32_MAX >> 10 is 4194303 KiB, which shifts to 4294966272 bytes, the
        // largest whole number of KiB that fits.
        if (readNumber(kib, key, value, 0u, UINT32_MAX >> 10)) log.FileSwapSize = kib << 10;
    } else {
        unknownKey(key);
    }
}

// Each key is stored with its current section, so the same unknown key in two sections is listed
// twice.
void SettingValues::unknownKey(const std::string& key) { m_Unknown.emplace_back(m_Section, key); }

std::vector<std::string> SettingValues::unknownKeys(const std::string& file) const {
    std::vector<std::string> texts;
    for (const auto& [section, key] : m_Unknown) texts.push_back("'" + file + "' [" + section + "] " + key);
    return texts;
}

void SettingValues::logUnknownKeys(const std::string& location, const std::string& owner,
                                   const std::vector<std::string>& unknownKeys) {
    for (const std::string& key : unknownKeys)
        KVA_LOG(KessTools::ELogLevel_WARN, location,
                "unknown key in " << owner << " configuration file, " << key << ": not read, and left out when the "
                                  << owner << " saves the file");
}

bool SettingValues::readAddress(std::wstring& member, const std::string& key, const std::string& value) {
    if (!isIPv4(value)) return refuse(key, value, "an IPv4 address such as 255.255.255.255");
    // Widening byte by byte is exact because a valid IPv4 address is ASCII.
    member.assign(value.begin(), value.end());
    return true;
}

bool SettingValues::readListen(std::wstring& member, const std::string& key, const std::string& value,
                               bool hostNames) {
    std::string host;
    std::uint16_t port = 0;
    // The host must be an IPv4 address, or a host name when hostNames allows names.
    if (!splitListen(value, host, port) || !(isIPv4(host) || (hostNames && isHostName(host))))
        return refuse(key, value,
                      std::string(hostNames ? "<IPv4 address or host name>" : "<IPv4 address>") +
                          ":<port from 0 to 65535> such as 127.0.0.1:49147");
    member.assign(value.begin(), value.end());
    return true;
}

bool SettingValues::splitListen(const std::string& text, std::string& host, std::uint16_t& port) {
    // The split is at the last colon, so "host:80" gives host and 80. An empty host, as in ":80",
    // is refused.
    const std::size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0) return false;
    host = text.substr(0, colon);
    return parseWhole(text.substr(colon + 1), port);
}

bool SettingValues::isIPv4(const std::string& text) {
    in_addr address{};
    return inet_pton(AF_INET, text.c_str(), &address) == 1;
}

bool SettingValues::isHostName(const std::string& text) {
    // 253 characters is the longest a DNS name may be written, and a name may not begin with a
    // dash or a dot.
    if (text.empty() || text.size() > 253 || text.front() == '-' || text.front() == '.') return false;
    bool letter = false;  // "999.0.0.1" is a mistyped address, not a name
    for (const char c : text) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '.') return false;
        letter |= std::isalpha(static_cast<unsigned char>(c)) != 0;
    }
    // At least one letter is required, so dotted text made only of digits is left to the address
    // check.
    return letter;
}

}  // namespace KessVaro
