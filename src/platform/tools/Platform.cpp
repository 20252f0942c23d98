/*
 * Builds text descriptions of the running Linux host and process for diagnostics. It reads the
 * distribution name from /etc/os-release and the kernel from uname, then the CPU model, online CPU
 * count and total RAM. It takes the MAC address of the first non-loopback interface in name order.
 * It rebuilds the process command line from /proc/self/cmdline. Each getter reads its own sources,
 * and when a source is missing or unreadable it returns a shorter string or an empty one.
 */
#include "KessTools/Platform.h"

#include <sys/sysinfo.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "platform/tools/WideText.h"

namespace KessTools {

namespace {

std::string trim(const std::string& s) {
    const auto first = s.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return std::string();
    // The length runs from the first to the last non-blank character inclusive; an all-blank
    // string was already returned empty.
    return s.substr(first, s.find_last_not_of(" \t\r\n") - first + 1);
}

std::string unquote(std::string s) {
    // Strips one pair of matching single or double quotes only; escapes inside the quotes stay as
    // written.
    if (s.size() >= 2 && (s.front() == '"' || s.front() == '\'') && s.back() == s.front()) s = s.substr(1, s.size() - 2);
    return s;
}

std::string osReleaseName() {
    std::ifstream in("/etc/os-release");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("PRETTY_NAME=", 0) == 0) return unquote(trim(line.substr(12)));
    return std::string();
}

std::string cpuModel() {
    std::ifstream in("/proc/cpuinfo");
    std::string line;
    while (std::getline(in, line)) {
        const auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        const std::string key = trim(line.substr(0, colon));
        // The first line whose key matches any of the three names wins.
        if (key == "model name" || key == "Model" || key == "Hardware") return trim(line.substr(colon + 1));
    }
    return std::string();
}

std::string quoteArgument(const std::string& arg) {
    if (!arg.empty() && arg.find_first_of(" \t\n\"'\\") == std::string::npos) return arg;
    std::string out = "\"";
    for (char c : arg) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + '"';
}

}  // namespace

std::string Platform::getOSInfo() {
    std::ostringstream out;
    const std::string name = osReleaseName();
    if (!name.empty()) out << name << ", ";
    struct utsname u {};
    if (::uname(&u) == 0) out << u.sysname << ' ' << u.release << ' ' << u.machine;
    return out.str();
}

std::string Platform::getHardwareInfo() {
    std::ostringstream out;
    const std::string model = cpuModel();
    if (!model.empty()) out << model << ", ";
    out << ::sysconf(_SC_NPROCESSORS_ONLN) << " CPUs";
    struct sysinfo si {};
    if (::sysinfo(&si) == 0)
        out << ", " << (static_cast<unsigned long long>(si.totalram) * si.mem_unit) / (1024ull * 1024ull) << " MiB RAM";
    return out.str();
}

std::string Platform::getEthernetAddress() {
    namespace fs = std::filesystem;
    std::error_code ec;
    std::vector<std::string> names;
    for (fs::directory_iterator it("/sys/class/net", ec), end; !ec && it != end; it.increment(ec))
        names.push_back(it->path().filename().string());
    // Sorting makes the chosen interface independent of directory order.
    std::sort(names.begin(), names.end());
    // One object returned from one place: a move out of it, in the branch where its length is known
    // to be 17, made GCC 12 see a copy of 18 bytes out of the 16-byte inline buffer (-Warray-bounds),
    // which no string of that length uses.
    std::string address;
    for (const auto& name : names) {
        if (name == "lo") continue;
        std::ifstream in("/sys/class/net/" + name + "/address");
        std::getline(in, address);
        address = trim(address);
        // Only a 17-character address that is not all zeros is kept; any other text is cleared, so
        // if no interface qualifies the result is empty.
        if (address.size() == 17 && address != "00:00:00:00:00:00") break;
        address.clear();
    }
    return address;
}

std::string Platform::getCommandLine() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    // The file holds the arguments, each one ended by a NUL byte.
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string out;
    std::size_t start = 0;
    while (start < all.size()) {
        std::size_t end = all.find('\0', start);
        // A last argument without a trailing NUL still ends at the end of the data.
        if (end == std::string::npos) end = all.size();
        if (!out.empty()) out += ' ';
        out += quoteArgument(all.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

std::wstring Platform::getCommandLineW() { return Detail::utf8ToWide(getCommandLine()); }

}  // namespace KessTools
