#pragma once
// Writes an INI text one line per call, into a file or into a given stream.
// Line breaks inside a key, value or section name are written as blanks so that a value can never
// start a line of its own; a comment with line breaks becomes several comment lines.

#include <fstream>
#include <iosfwd>
#include <string>

namespace KessTools {

enum ECommentChar {
    ECommentChar_SEMICOLON = 1,  // ";"
    ECommentChar_HASH = 2,       // "#"
};

class IniWriter {
public:
    explicit IniWriter(ECommentChar commentChar = ECommentChar_HASH);
    // Writes into the stream; open and close are not used then.
    explicit IniWriter(std::ostream& out, ECommentChar commentChar = ECommentChar_HASH);
    ~IniWriter();
    IniWriter(const IniWriter&) = delete;
    IniWriter& operator=(const IniWriter&) = delete;

    // The file is written beside the target and replaces it atomically at close.
    bool open(const std::string& path);
    bool open(const std::wstring& path);
    // Flushes and, for a file, replaces the target; false when writing or replacing failed.
    bool close();
    bool isOpen() const { return m_pOut != nullptr; }

    void writeComment(const std::string& text);
    void writeEmptyLine();
    void writeSection(const std::string& name);
    void writeParameter(const std::string& key, const std::string& value);

private:
    char m_cComment;
    std::ostream* m_pOut = nullptr;
    std::ofstream m_File;
    std::string m_Path;
    std::string m_TmpPath;
};

}  // namespace KessTools
