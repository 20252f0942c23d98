// Arbitrary bytes as a configuration file: the INI reader must read any text into sections, keys
// and comments without crashing, and refuse what it cannot take.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "KessTools/IniInterface.h"
#include "KessTools/IniReader.h"

namespace {

class Collector : public KessTools::IniInterface {
public:
    std::size_t bytes = 0;
    void onStart() override {}
    void onEnd() override {}
    bool onSection(const std::string& name) override {
        bytes += name.size();
        return !name.empty() && name[0] != '!';
    }
    void onSectionEnd() override {}
    void onParameter(const std::string& key, const std::string& value, int) override {
        bytes += key.size() + value.size();
    }
    void onComment(const std::string& line) override { bytes += line.size(); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string path =
        (std::filesystem::temp_directory_path() / ("kva-inifuzz-" + std::to_string(::getpid()) + ".ini")).string();
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    KessTools::IniReader reader;
    // The reader holds the whole text once open: the file goes at once, so that no run leaves it
    // behind, however it ends.
    const bool opened = reader.open(path);
    std::remove(path.c_str());
    if (opened) {
        Collector collector;
        reader.parse(collector);
        if (collector.bytes > size) __builtin_trap();
    }
    return 0;
}
