/*
 * Reads and writes the list of imported snapshot files. load parses one header line and then entry
 * lines, and drops every entry when the creation time of the running snapshot differs from the
 * header's. save writes through operator<< to a temporary file that is renamed over the list. The
 * needs…Import methods compare a file's current times and size with its listed entry. Entries
 * match by exact path: add does not check for duplicates, find and remove act on the first match,
 * and update rewrites every match.
 */
#include "mainunit/ImportedSnapshotList.h"

#include <algorithm>
#include <fstream>
#include <ostream>

#include "KessTools/File.h"
#include "KessTypes/Convert.h"
#include "KessVaro/Results.h"
#include "platform/tools/FromString.h"

namespace KessVaro {

namespace {

std::uint64_t parseNumber(const std::string& text) {
    unsigned long long value = 0;
    fromString(value, text, EFormatFlag_DEC);
    return value;
}

// Splits "a;b;c;d" into its fields; every field after the first must be non-empty.
bool splitFields(const std::string& line, std::size_t count, std::vector<std::string>& fields) {
    fields.clear();
    std::size_t start = 0;
    // Only count-1 separators are searched, so any further ';' stays in the last field:
    // "a;1;2;3;4" with count 4 gives the last field "3;4".
    for (std::size_t i = 0; i + 1 < count; ++i) {
        const std::size_t sep = line.find(';', start);
        if (sep == std::string::npos) return false;
        fields.push_back(line.substr(start, sep - start));
        start = sep + 1;
    }
    // The last field runs to the end of the line.
    fields.push_back(line.substr(start));
    // The first field, the path, may be empty, so ";5" with count 2 is accepted.
    for (std::size_t i = 1; i < fields.size(); ++i)
        if (fields[i].empty()) return false;
    return true;
}

}  // namespace

ImportedSnapshotList::ImportedSnapshotList(const std::string& snapshotPath, std::uint64_t snapshotCreationTime)
    : m_SnapshotPath(snapshotPath), m_nSnapshotCreationTime(snapshotCreationTime) {}

std::int32_t ImportedSnapshotList::load(const std::string& path) {
    // Keeps the running snapshot, because reading the header overwrites the members.
    const std::string runningPath = m_SnapshotPath;
    const std::uint64_t runningTime = m_nSnapshotCreationTime;
    if (!KessTools::File::exists(path)) return Result::LIST_FILE_MISSING;

    // Cleared only after the existence check, so a missing file keeps the entries, while an open
    // failure leaves the list empty.
    m_Entries.clear();
    std::ifstream in(path);
    if (!in.is_open()) return Result::LIST_FILE_OPEN_FAILED;

    bool header = true;
    std::string line;
    std::vector<std::string> fields;
    while (std::getline(in, line)) {
        line = KessTypes::Convert::trim(line);
        if (line.empty() || line[0] == '#') continue;
        if (header) {
            // A header without its form ends the reading: the list cannot be told to belong here.
            if (!splitFields(line, 2, fields)) break;
            m_SnapshotPath = fields[0];
            m_nSnapshotCreationTime = parseNumber(fields[1]);
            header = false;
            continue;
        }
        // A malformed entry line is skipped and the reading goes on.
        if (!splitFields(line, 4, fields)) continue;
        ImportedSnapshotEntry entry;
        entry.m_FilePath = fields[0];
        entry.m_CreationTime = parseNumber(fields[1]);
        entry.m_ModificationTime = parseNumber(fields[2]);
        entry.m_Size = parseNumber(fields[3]);
        m_Entries.push_back(entry);
    }
    in.close();

    // The header's time is compared with the running one. For header 100 and running 200, the
    // entries are dropped and the running snapshot is held. When the header was missing or broken,
    // the members still hold the running values, so nothing is dropped.
    if (checkSnapshot(runningPath, runningTime)) {
        // The list belongs to an earlier public snapshot: everything is imported again.
        m_Entries.clear();
        setSnapshot(runningPath, runningTime);
    }
    return Result::OK;
}

std::int32_t ImportedSnapshotList::save(const std::string& path) const {
    // Written beside the list and renamed over it, so that a crash while saving never loses the list
    // (which would make every pattern file be cloned again).
    const std::string temp = path + ".tmp~";
    {
        // Truncates any temporary file left from an earlier attempt; the braces close the stream
        // before the rename.
        std::ofstream out(temp, std::ios::trunc);
        if (!out.is_open()) return Result::LIST_FILE_OPEN_FAILED;
        out << *this;
        out.flush();
        if (!out) {
            out.close();
            KessTools::File::removeFile(temp);
            return Result::LIST_FILE_OPEN_FAILED;
        }
    }
    if (!KessTools::File::rename(temp, path)) {
        KessTools::File::removeFile(temp);
        return Result::LIST_FILE_REMOVE_FAILED;
    }
    KessTools::File::setHidden(path);
    return Result::OK;
}

bool ImportedSnapshotList::readFileEntry(const std::string& path, ImportedSnapshotEntry& entry) {
    entry = ImportedSnapshotEntry();
    entry.m_FilePath = path;
    // The && stops at the first failing query, so the later values stay 0.
    const bool ok = KessTools::File::getFileCTime(path, entry.m_CreationTime) &&
                    KessTools::File::getFileMTime(path, entry.m_ModificationTime) &&
                    KessTools::File::getFileSize(path, entry.m_Size);
    return ok;
}

bool ImportedSnapshotList::needsSingletonImport(const std::string& path, ImportedSnapshotEntry& entry,
                                                bool& isNew) const {
    // When the file cannot be read, entry keeps zero values, and those are compared like any
    // others.
    readFileEntry(path, entry);
    ImportedSnapshotEntry listed;
    if (!find(path, listed)) {
        isNew = true;
        return true;
    }
    isNew = false;
    // Only size and modification time decide; a changed creation time alone does not import the
    // file again. isNew tells the caller whether to add or to update the entry.
    return listed.m_Size != entry.m_Size || listed.m_ModificationTime != entry.m_ModificationTime;
}

bool ImportedSnapshotList::needsPatternImport(const std::string& path, ImportedSnapshotEntry& entry) const {
    readFileEntry(path, entry);
    ImportedSnapshotEntry listed;
    // Only the creation time decides, so a pattern file that is edited in place is not cloned
    // again.
    return !(find(path, listed) && listed.m_CreationTime == entry.m_CreationTime);
}

bool ImportedSnapshotList::contains(const std::string& path) const {
    return std::any_of(m_Entries.begin(), m_Entries.end(),
                       [&](const ImportedSnapshotEntry& e) { return e.m_FilePath == path; });
}

bool ImportedSnapshotList::find(const std::string& path, ImportedSnapshotEntry& entry) const {
    for (const ImportedSnapshotEntry& e : m_Entries) {
        if (e.m_FilePath == path) {
            entry = e;
            return true;
        }
    }
    return false;
}

void ImportedSnapshotList::add(const ImportedSnapshotEntry& entry) { m_Entries.push_back(entry); }

void ImportedSnapshotList::update(const ImportedSnapshotEntry& entry) {
    for (ImportedSnapshotEntry& e : m_Entries)
        if (e.m_FilePath == entry.m_FilePath) e = entry;
}

void ImportedSnapshotList::remove(const std::string& path) {
    auto it = std::find_if(m_Entries.begin(), m_Entries.end(),
                           [&](const ImportedSnapshotEntry& e) { return e.m_FilePath == path; });
    if (it != m_Entries.end()) m_Entries.erase(it);
}

void ImportedSnapshotList::clear() { m_Entries.clear(); }

void ImportedSnapshotList::setSnapshot(const std::string& path, std::uint64_t creationTime) {
    m_SnapshotPath = path;
    m_nSnapshotCreationTime = creationTime;
}

bool ImportedSnapshotList::checkSnapshot(const std::string& path, std::uint64_t creationTime) {
    // The path is always taken over; only the creation time decides the result.
    if (path != m_SnapshotPath) m_SnapshotPath = path;
    return creationTime != m_nSnapshotCreationTime;
}

std::ostream& operator<<(std::ostream& os, const ImportedSnapshotEntry& entry) {
    return os << entry.m_FilePath << ';' << entry.m_CreationTime << ';' << entry.m_ModificationTime << ';'
              << entry.m_Size << '\n';
}

std::ostream& operator<<(std::ostream& os, const ImportedSnapshotList& list) {
    // Written in the form load reads: the header line first, then one line per entry.
    os << list.getSnapshotPath() << ';' << list.getSnapshotCreationTime() << '\n';
    for (const ImportedSnapshotEntry& entry : list.getEntries()) os << entry;
    return os;
}

}  // namespace KessVaro
