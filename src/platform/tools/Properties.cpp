/*
 * Reads and writes key/value text in the properties format, keeping the keys in first-insertion
 * order beside a map of values. load splits each line into key and value through unescape and
 * records them with setProperty. store writes optional # comment lines and then each pair, escaped
 * so that the file loads back to the same pairs. Storing to a path writes a temporary file beside
 * the target and renames it over the target, removing the temporary on any failure.
 */
#include "KessTools/Properties.h"

#include <fstream>
#include <istream>
#include <ostream>
#include <sstream>

#include "KessTools/File.h"
#include "platform/tools/FileSeam.h"
#include "platform/tools/TempPath.h"

namespace KessTools {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\f'; }

// Keys escape =, : and every space, because load ends a key at any of them. A value escapes only a
// leading space, which load would skip, and a key escapes a leading # or !, which would start a
// comment.
std::string escape(const std::string& text, bool isKey) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '=':
            case ':':
                if (isKey) out += '\\';
                out += c;
                break;
            case '#':
            case '!':
                if (isKey && i == 0) out += '\\';
                out += c;
                break;
            case ' ':
                if (isKey || i == 0) out += '\\';
                out += c;
                break;
            default: out += c;
        }
    }
    return out;
}

// Reads from pos up to an unescaped stop character (or the end) and resolves the escapes.
std::string unescape(const std::string& line, std::size_t& pos, const char* stops) {
    std::string out;
    while (pos < line.size()) {
        const char c = line[pos];
        // The stop test runs before the backslash check, so an escaped stop character such as \=
        // is consumed together with its backslash and stays in the key.
        if (stops && std::string_view(stops).find(c) != std::string_view::npos) break;
        ++pos;
        // A lone backslash at the end of the line is kept as itself.
        if (c != '\\' || pos >= line.size()) {
            out += c;
            continue;
        }
        const char e = line[pos++];
        switch (e) {
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'f': out += '\f'; break;
            default: out += e;
        }
    }
    return out;
}

}  // namespace

int Properties::load(std::istream& in) {
    if (!in) return -1;
    std::string line;
    while (std::getline(in, line)) {
        // Dropping the CR lets lines ending in CRLF parse like lines ending in LF.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::size_t pos = 0;
        while (pos < line.size() && isBlank(line[pos])) ++pos;
        // Lines that are empty after leading blanks, or that start with # or !, are comments.
        if (pos >= line.size() || line[pos] == '#' || line[pos] == '!') continue;
        std::string key = unescape(line, pos, "=: \t\f");
        while (pos < line.size() && isBlank(line[pos])) ++pos;
        // At most one = or : separates key and value, and blanks around it are skipped. Blanks
        // alone also separate, so "a b" gives key a and value b, while "a = = b" gives value "=
        // b".
        if (pos < line.size() && (line[pos] == '=' || line[pos] == ':')) ++pos;
        while (pos < line.size() && isBlank(line[pos])) ++pos;
        std::string value = unescape(line, pos, nullptr);
        // A repeated key keeps its first position but takes the last value.
        setProperty(key, value);
    }
    // Reaching end of file counts as success; only a hard stream error fails.
    return in.bad() ? -1 : 0;
}

int Properties::load(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in.is_open()) return -1;
    return load(in);
}

int Properties::store(std::ostream& out, const std::string& comment) const {
    if (!comment.empty()) {
        // A line break in the comment must not turn its remainder into a property.
        std::istringstream lines(comment);
        std::string part;
        while (std::getline(lines, part)) out << '#' << part << '\n';
    }
    // at finds every key, because setProperty inserts each key into both containers and clear
    // empties both.
    for (const auto& key : m_Keys) out << escape(key, true) << '=' << escape(m_Values.at(key), false) << '\n';
    out.flush();
    return out ? 0 : -1;
}

int Properties::store(const std::string& path, const std::string& comment) const {
    const std::string tmp = Detail::tempPathBeside(path);
    // Refuses before creating anything when the write step for the temporary path is not allowed.
    if (!Detail::fileStepAllowed(Detail::FileStep::Write, tmp)) return -1;
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        if (!out.is_open()) return -1;
        if (store(out, comment) != 0) {
            out.close();
            File::removeFile(tmp);
            return -1;
        }
    }
    if (!File::rename(tmp, path)) {
        File::removeFile(tmp);
        return -1;
    }
    return 0;
}

std::string Properties::getProperty(const std::string& key) const { return getProperty(key, std::string()); }

std::string Properties::getProperty(const std::string& key, const std::string& defaultValue) const {
    const auto it = m_Values.find(key);
    return it == m_Values.end() ? defaultValue : it->second;
}

void Properties::setProperty(const std::string& key, const std::string& value) {
    auto [it, inserted] = m_Values.insert_or_assign(key, value);
    (void)it;
    // Only a new key is appended, so m_Keys holds each key once.
    if (inserted) m_Keys.push_back(key);
}

std::vector<std::string> Properties::propertyNames() const { return m_Keys; }

void Properties::clear() {
    m_Keys.clear();
    m_Values.clear();
}

}  // namespace KessTools
