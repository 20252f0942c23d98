#pragma once
// A fresh folder below the system's temporary folder, removed with everything in it at the end.

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>

namespace KessVaroTest {

class TempFolder {
public:
    TempFolder() : TempFolder(std::filesystem::temp_directory_path().string()) {}
    // Below another folder than the system's temporary one.
    explicit TempFolder(const std::string& base) {
        std::string pattern = (std::filesystem::path(base) / "kva-test-XXXXXX").string();
        m_Path = ::mkdtemp(pattern.data()) ? pattern : std::string();
    }
    ~TempFolder() {
        std::error_code ec;
        std::filesystem::remove_all(m_Path, ec);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::string& path() const { return m_Path; }
    std::string operator/(const std::string& name) const { return m_Path + "/" + name; }
    std::string file(const std::string& name) const { return m_Path + "/" + name; }

    static void write(const std::string& path, const std::string& content) {
        std::ofstream(path, std::ios::binary) << content;
    }
    static std::string read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

private:
    std::string m_Path;
};

// Removes a folder with everything in it when it goes. For a process that ends by exit() while it
// holds a temporary folder, as the child of a death test does, whose fixture is never destroyed: a
// static one made before the statics that still write into the folder at the exit goes after them.
class FolderRemoval {
public:
    explicit FolderRemoval(std::string path) : m_Path(std::move(path)) {}
    ~FolderRemoval() {
        std::error_code ec;
        std::filesystem::remove_all(m_Path, ec);
    }
    FolderRemoval(const FolderRemoval&) = delete;
    FolderRemoval& operator=(const FolderRemoval&) = delete;

private:
    std::string m_Path;
};

}  // namespace KessVaroTest
