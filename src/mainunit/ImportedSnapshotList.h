#pragma once
// The snapshot files a default-data reader has imported, kept in a small hidden text file of the
// system folder (".singleton", ".pattern"), so that each file is imported once and again only when
// it changed. The list belongs to one public snapshot: when that snapshot was created anew, the
// list starts empty.
//
// File form (lines trimmed; empty lines and lines starting with "#" skipped):
//   <snapshot path>;<snapshot creation time>
//   <file path>;<creation time>;<modification time>;<size>      (one line per entry)

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

namespace KessVaro {

struct ImportedSnapshotEntry {
    std::string m_FilePath;
    std::uint64_t m_CreationTime = 0;
    std::uint64_t m_ModificationTime = 0;
    std::uint64_t m_Size = 0;

    // Entries are the same when their paths are (exact, case-sensitive).
    bool operator==(const ImportedSnapshotEntry& other) const { return m_FilePath == other.m_FilePath; }
};

class ImportedSnapshotList {
public:
    ImportedSnapshotList(const std::string& snapshotPath, std::uint64_t snapshotCreationTime);

    // 0; Result::LIST_FILE_MISSING when the file does not exist (the list stays as it was); Result::LIST_FILE_OPEN_FAILED when it
    // cannot be opened.
    std::int32_t load(const std::string& path);
    // Replaces the file in one step. 0; Result::LIST_FILE_OPEN_FAILED when the new file cannot be written;
    // Result::LIST_FILE_REMOVE_FAILED when it cannot take the place of the existing one (which then stays).
    std::int32_t save(const std::string& path) const;

    // Fill the entry from the file; see the import rules in the readers.
    bool needsSingletonImport(const std::string& path, ImportedSnapshotEntry& entry, bool& isNew) const;
    bool needsPatternImport(const std::string& path, ImportedSnapshotEntry& entry) const;

    bool contains(const std::string& path) const;
    bool find(const std::string& path, ImportedSnapshotEntry& entry) const;
    void add(const ImportedSnapshotEntry& entry);
    void update(const ImportedSnapshotEntry& entry);
    void remove(const std::string& path);
    void clear();
    const std::vector<ImportedSnapshotEntry>& getEntries() const { return m_Entries; }

    std::string getSnapshotPath() const { return m_SnapshotPath; }
    std::uint64_t getSnapshotCreationTime() const { return m_nSnapshotCreationTime; }
    void setSnapshot(const std::string& path, std::uint64_t creationTime);
    // Takes the path over when it differs; true when the creation time differs from the held one.
    bool checkSnapshot(const std::string& path, std::uint64_t creationTime);

    // Fills path, times and size of the entry from the file; false when the file cannot be read.
    static bool readFileEntry(const std::string& path, ImportedSnapshotEntry& entry);

private:
    std::vector<ImportedSnapshotEntry> m_Entries;
    std::string m_SnapshotPath;
    std::uint64_t m_nSnapshotCreationTime;
};

std::ostream& operator<<(std::ostream& os, const ImportedSnapshotEntry& entry);
std::ostream& operator<<(std::ostream& os, const ImportedSnapshotList& list);

}  // namespace KessVaro
