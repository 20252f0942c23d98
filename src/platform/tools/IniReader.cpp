/*
 * Loads an INI file whole into memory and replays it as callbacks. open checks that the path is a
 * regular file within MAX_FILE_SIZE and stores its text with any UTF-8 byte order mark removed.
 * parse then walks that text line by line, reporting comments, section headers and key-value pairs
 * to an IniInterface. parse needs a successful open first. close drops the text, and open calls it
 * first, so a failed open leaves nothing loaded.
 */
#include "KessTools/IniReader.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include "KessTools/Logger.h"
#include "platform/tools/WideText.h"

namespace KessTools {

namespace {

// Strips spaces, tabs, carriage returns, form feeds and vertical tabs at both ends; a line of only
// those becomes an empty string, which parse skips.
std::string trim(const std::string& s) {
    const auto first = s.find_first_not_of(" \t\r\f\v");
    if (first == std::string::npos) return std::string();
    const auto last = s.find_last_not_of(" \t\r\f\v");
    return s.substr(first, last - first + 1);
}

}  // namespace

bool IniReader::open(const std::string& path) {
    close();
    // A folder of that name is no file, and a file too large for a configuration is refused before
    // it is read into memory.
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(path, error);
    if (error || !std::filesystem::is_regular_file(status)) return false;
    const std::uintmax_t size = std::filesystem::file_size(path, error);
    if (error) return false;
    if (size > MAX_FILE_SIZE) {
        KVA_LOG(ELogLevel_ERROR, KVA_LOC("IniReader"),
                "INI file '" << path << "' refused, it has " << size << " bytes, more than " << MAX_FILE_SIZE);
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in.is_open()) return false;
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) return false;
    m_Text = text.str();
    // The file may grow between the size check and the read, so the text actually read is checked
    // against the limit again.
    if (m_Text.size() > MAX_FILE_SIZE) {
        m_Text.clear();
        return false;
    }
    if (m_Text.compare(0, 3, "\xEF\xBB\xBF") == 0) m_Text.erase(0, 3);
    m_Path = path;
    m_bOpen = true;
    return true;
}

bool IniReader::open(const std::wstring& path) { return open(Detail::wideToUtf8(path)); }

void IniReader::close() {
    m_Text.clear();
    m_Path.clear();
    m_bOpen = false;
}

bool IniReader::parse(IniInterface& callbacks) {
    if (!m_bOpen) return false;
    callbacks.onStart();
    bool inSection = false;   // a header was accepted and its end not yet reported
    std::istringstream lines(m_Text);
    std::string raw;
    int lineNumber = 0;
    while (std::getline(lines, raw)) {
        ++lineNumber;
        if (raw.size() > MAX_LINE_LENGTH) {
            KVA_LOG(ELogLevel_WARN, KVA_LOC("IniReader"),
                    "INI line " << lineNumber << " of '" << m_Path << "' skipped, it is longer than " << MAX_LINE_LENGTH
                                << " bytes");
            continue;
        }
        const std::string line = trim(raw);
        if (line.empty()) continue;
        if (line[0] == '#' || line[0] == ';') {
            callbacks.onComment(line);
            continue;
        }
        // A header's end is reported before the next header opens. onSection's answer decides
        // whether the keys that follow are reported, so keys under a refused header, and keys
        // before the first header, are dropped without a warning.
        if (line[0] == '[' && line.back() == ']') {
            if (inSection) callbacks.onSectionEnd();
            inSection = callbacks.onSection(trim(line.substr(1, line.size() - 2)));
            continue;
        }
        const auto eq = line.find('=');
        if (eq == std::string::npos) {
            KVA_LOG(ELogLevel_WARN, KVA_LOC("IniReader"),
                    "INI line " << lineNumber << " of '" << m_Path << "' skipped, it is no section, key or comment");
            continue;
        }
        if (inSection) callbacks.onParameter(trim(line.substr(0, eq)), trim(line.substr(eq + 1)), lineNumber);
    }
    if (inSection) callbacks.onSectionEnd();
    callbacks.onEnd();
    return true;
}

}  // namespace KessTools
