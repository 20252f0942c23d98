/*
 * Helpers for the file tests. They provide temporary folders, whole-file reads and writes of raw
 * bytes, little-endian field access at byte offsets, and string streams built over byte vectors.
 * SnapshotFile holds a header-only snapshot that is already open for update.
 */
#pragma once
// Temporary folders and raw file bytes for the page-file tests.

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "KessTypes/Binary16.h"
#include "files/SnapshotRecords.h"
#include "support/TempFolder.h"

namespace FilesTest {

using Bytes = std::vector<std::uint8_t>;

using TempDir = KessVaroTest::TempFolder;

// The changer the tests stamp on what they write.
inline const KessTypes::Binary16 kChanger(std::int32_t{77});

// Lets tests name objects by small numbers. The same number gives equal ids.
inline KessTypes::Binary16 idOf(int n) { return KessTypes::Binary16(static_cast<std::int32_t>(n)); }

inline Bytes readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // Reads the whole file. A file that cannot be opened yields no bytes.
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void writeAll(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Writes the low byte first and grows the buffer if needed; for example putLE(b, 20, 48, 2) sets
// b[20]=48 and b[21]=0.
inline void putLE(Bytes& b, std::size_t at, std::uint64_t value, int width) {
    if (b.size() < at + width) b.resize(at + width);
    for (int i = 0; i < width; ++i) b[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

inline std::uint64_t getLE(const Bytes& b, std::size_t at, int width) {
    std::uint64_t v = 0;
    // Goes from the highest byte down, so the first byte ends up least significant. b.at throws
    // when the field runs past the end.
    for (int i = width - 1; i >= 0; --i) v = (v << 8) | b.at(at + i);
    return v;
}

// Opens an existing file for update, as the snapshot writers expect.
inline std::fstream openForUpdate(const std::string& path) {
    // Without a truncate or create flag, the file must already exist.
    return std::fstream(path, std::ios::in | std::ios::out | std::ios::binary);
}

inline Bytes bytesOf(const std::stringstream& s) {
    const std::string str = s.str();
    return Bytes(str.begin(), str.end());
}

inline std::stringstream streamOf(const Bytes& b) {
    return std::stringstream(std::string(b.begin(), b.end()), std::ios::in | std::ios::out | std::ios::binary);
}

// A header-only snapshot in a temporary folder, open for update.
struct SnapshotFile {
    TempDir dir;
    // Works only because dir is declared above path, so the folder exists before dir.file is
    // called.
    std::string path = dir.file("public.osd");
    std::fstream stream;

    SnapshotFile() {
        // The file is created first, since openForUpdate does not create it.
        writeAll(path, Bytes(64, 0));
        KessVaro::SnapHeader().writeToFile(path);
        stream = openForUpdate(path);
    }
    Bytes bytes() {
        // Flushes so that readAll sees what was written through the stream.
        stream.flush();
        return readAll(path);
    }
};

}  // namespace FilesTest
