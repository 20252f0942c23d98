#pragma once
// Reads an INI text and reports it line by line through an IniInterface.
//
// Lines: "[name]" starts a section; "key=value" (split at the first "=") is a parameter; a line
// whose first non-blank character is "#" or ";" is a comment; empty lines are skipped. Keys before
// the first section are not delivered. Any other line is skipped with a warning in the log.

#include <cstddef>
#include <string>

#include "KessTools/IniInterface.h"

namespace KessTools {

class IniReader {
public:
    IniReader() = default;
    ~IniReader() = default;
    IniReader(const IniReader&) = delete;
    IniReader& operator=(const IniReader&) = delete;

    // Larger files are refused; longer lines are skipped with a WARN.
    static constexpr std::size_t MAX_FILE_SIZE = 16u << 20;
    static constexpr std::size_t MAX_LINE_LENGTH = 64u << 10;

    // Reads the whole file; false when it is no regular file or cannot be opened or read.
    bool open(const std::string& path);
    bool open(const std::wstring& path);
    void close();
    bool isOpen() const { return m_bOpen; }

    // Calls the callbacks for the opened text; false when nothing is open.
    bool parse(IniInterface& callbacks);

private:
    std::string m_Text;
    std::string m_Path;
    bool m_bOpen = false;
};

}  // namespace KessTools
