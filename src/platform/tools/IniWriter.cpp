/*
 * Writes INI text either to a stream the caller gives or, through open, to a temporary file beside
 * the target, which close renames over it. The target is replaced only after every write
 * succeeded. The write methods do nothing until a stream is set. close flushes, reports whether
 * all writes succeeded, and removes the temporary file when writing or the rename failed.
 */
#include "KessTools/IniWriter.h"

#include <cerrno>
#include <ostream>
#include <sstream>

#include "KessTools/File.h"
#include "platform/tools/FileSeam.h"
#include "platform/tools/TempPath.h"
#include "platform/tools/WideText.h"

namespace KessTools {

namespace {

// A newline inside a section name, key or value would start a line that a reader parses as its own
// entry, so each one becomes a space.
std::string oneLine(std::string text) {
    for (char& c : text)
        if (c == '\n' || c == '\r') c = ' ';
    return text;
}

}  // namespace

IniWriter::IniWriter(ECommentChar commentChar) : m_cComment(commentChar == ECommentChar_SEMICOLON ? ';' : '#') {}

IniWriter::IniWriter(std::ostream& out, ECommentChar commentChar) : IniWriter(commentChar) { m_pOut = &out; }

IniWriter::~IniWriter() { close(); }

bool IniWriter::open(const std::string& path) {
    close();
    if (path.empty()) return false;
    m_TmpPath = Detail::tempPathBeside(path);
    // When the seam refuses the write the file stays closed, and the check below fails just as for
    // a file that could not be created.
    if (Detail::fileStepAllowed(Detail::FileStep::Write, m_TmpPath))
        m_File.open(m_TmpPath, std::ios::binary | std::ios::trunc);
    if (!m_File.is_open()) {
        Detail::setLastFileError(errno);
        m_TmpPath.clear();
        return false;
    }
    m_Path = path;
    m_pOut = &m_File;
    return true;
}

bool IniWriter::open(const std::wstring& path) { return open(Detail::wideToUtf8(path)); }

bool IniWriter::close() {
    if (!m_pOut) return false;
    // errno is cleared so that a value seen after the flush and close comes from their writes; EIO
    // stands in when none set it.
    errno = 0;
    m_pOut->flush();
    bool ok = static_cast<bool>(*m_pOut);
    m_pOut = nullptr;
    if (m_File.is_open()) {
        m_File.close();
        ok = ok && !m_File.fail();
        // The stream keeps no reason; the failed write's errno is it (a full disk, typically).
        if (!ok) Detail::setLastFileError(errno != 0 ? errno : EIO);
        if (ok) ok = File::rename(m_TmpPath, m_Path);
        if (!ok) File::removeFile(m_TmpPath);
        m_Path.clear();
        m_TmpPath.clear();
    }
    return ok;
}

void IniWriter::writeComment(const std::string& text) {
    if (!m_pOut) return;
    std::istringstream lines(text);
    std::string line;
    bool any = false;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        *m_pOut << m_cComment << line << '\n';
        any = true;
    }
    if (!any) *m_pOut << m_cComment << '\n';
}

void IniWriter::writeEmptyLine() {
    if (m_pOut) *m_pOut << '\n';
}

void IniWriter::writeSection(const std::string& name) {
    if (m_pOut) *m_pOut << '[' << oneLine(name) << "]\n";
}

void IniWriter::writeParameter(const std::string& key, const std::string& value) {
    if (m_pOut) *m_pOut << oneLine(key) << '=' << oneLine(value) << '\n';
}

}  // namespace KessTools
