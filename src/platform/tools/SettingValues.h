#pragma once
// The values of a settings file ("mu.ini" of a MainUnit, "sv.ini" of a service), read by their
// kind. A value that is not of its kind, or lies outside what its setting allows, leaves its
// member as it was and becomes the file's refusal (the first one in the file): the program that
// reads the file does not start on it and names file, section, key, value and what is allowed.
// A key the file does not hold is never read, so its member keeps its default. A key the reader
// does not know (a section has no such key, or the file's section is none it knows) changes nothing;
// it is noted, so that the program names it (a mistyped key would otherwise vanish without a word).

#include <charconv>
#include <cstdint>
#include <limits>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "KessTools/LoggingConf.h"
#include "KessTypes/Binary16.h"
#include "KessTypes/KVAArray.h"

namespace KessVaro {

class SettingValues {
public:
    // The section whose keys follow, for the refusal's text.
    void setSection(const std::string& name) { m_Section = name; }

    // "true", "false", "1" or "0".
    bool readBool(bool& member, const std::string& key, const std::string& value);

    // A whole decimal number from min to max, nothing else around it: "0x50", "+5", "1e6", "12 ms"
    // and "-1" are no numbers.
    template <typename T>
    bool readNumber(T& member, const std::string& key, const std::string& value, T min = 0,
                    T max = std::numeric_limits<T>::max()) {
        T parsed{};
        if (!parseWhole(value, parsed) || parsed < min || parsed > max)
            return refuse(key, value, "a whole number from " + std::to_string(min) + " to " + std::to_string(max));
        member = parsed;
        return true;
    }

    // A TCP or UDP port; 0 lets the system choose one.
    bool readPort(std::uint16_t& member, const std::string& key, const std::string& value);
    // A level of the logger: 10 DEBUG, 20 INFO, 30 WARN, 40 ERROR, 50 FATAL.
    bool readLevel(std::uint8_t& member, const std::string& key, const std::string& value);
    // An identifier in its 36-character text form; an empty value stands for the empty identifier.
    bool readId(KessTypes::Binary16& member, const std::string& key, const std::string& value);
    // An IPv4 address.
    bool readAddress(std::wstring& member, const std::string& key, const std::string& value);
    // Identifiers in their text form, each followed by one character (";" as written), the last one
    // may stand without; an empty value is the empty list. The list is of data type ID.
    bool readIdList(KessTypes::KVAArray& member, const std::string& key, const std::string& value);
    // "<host>:<port>" with a port from 0 to 65535; the host an IPv4 address, or also a host name
    // when hostNames is set.
    bool readListen(std::wstring& member, const std::string& key, const std::string& value, bool hostNames);

    // A key of the section "Logging", which both files share: the logger's settings (the levels,
    // the channel mask, the log files); other keys are not the logger's and are noted as unknown.
    void readLoggingKey(KessTools::LoggingConf& logging, const std::string& key, const std::string& value);

    // A key the current section does not have; nothing is read.
    void unknownKey(const std::string& key);
    // "'<file>' [<section>] <key>" of every unknown key, in the order of the file.
    std::vector<std::string> unknownKeys(const std::string& file) const;
    // One WARN line for each of the unknown keys of a file of the owner ("MainUnit", "service"),
    // which saves the file without them.
    static void logUnknownKeys(const std::string& location, const std::string& owner,
                               const std::vector<std::string>& unknownKeys);

    // A value the caller found wrong by a rule of its own; always false.
    bool refuse(const std::string& key, const std::string& value, const std::string& allowed);

    bool refused() const { return !m_Key.empty(); }
    // "'<file>' [<section>] <key>=<value>: allowed is <what>"; empty when nothing was refused.
    std::string refusal(const std::string& file) const;

    // The whole text as one number of T (see readNumber).
    template <typename T>
    static bool parseWhole(const std::string& text, T& out) {
        const char* first = text.data();
        const char* last = first + text.size();
        if (first == last || *first == '+' || *first == '-') return false;
        const auto [end, error] = std::from_chars(first, last, out);
        return error == std::errc() && end == last;
    }
    // The host and port of "<host>:<port>"; false when the text is not of that form.
    static bool splitListen(const std::string& text, std::string& host, std::uint16_t& port);
    static bool isIPv4(const std::string& text);
    static bool isHostName(const std::string& text);

private:
    std::string m_Section;
    std::string m_RefusedSection, m_Key, m_Value, m_Allowed;
    std::vector<std::pair<std::string, std::string>> m_Unknown;  // section and key
};

}  // namespace KessVaro
