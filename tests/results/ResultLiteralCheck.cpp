// Fails on a result code written as a number outside the result table (include/KessVaro/Results.h):
// every code of the library has its one name there, and code, comments and log calls use the name.
// Also checks that every name of the table has its text in src/platform/tools/Results.cpp.
// Usage: kva_resultcheck <source root>
//
// A code counts in its hexadecimal form (0xFFF0...., and the platform's 0xFFD7....), and in its
// decimal form (-10xxxxx, 10050xx) when the number is a code of the table. The tests are not read:
// they state the values the system answers independently of the table.

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

const char* const kTable = "include/KessVaro/Results.h";
const char* const kTexts = "src/platform/tools/Results.cpp";

// Numbers that look like codes but are none, by file and literal, each with its reason.
struct Exception {
    const char* file;
    const char* literal;
    const char* reason;
};
// None so far: every number of these forms in the library is a result code.
const std::vector<Exception> kExceptions = {};

bool excepted(const std::string& file, const std::string& literal) {
    return std::any_of(kExceptions.begin(), kExceptions.end(), [&](const Exception& e) {
        return file == e.file && literal == e.literal;
    });
}

std::string readAll(const fs::path& path) {
    std::ifstream in(path);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

std::int32_t parseCode(const std::string& text) {
    if (text.size() > 2 && (text[1] == 'x' || text[1] == 'X'))
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(std::stoul(text, nullptr, 16)));
    return static_cast<std::int32_t>(std::stol(text));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: " << argv[0] << " <source root>\n";
        return 2;
    }
    const fs::path root = fs::canonical(argv[1]);
    int faults = 0;

    // The table: name -> code.
    std::map<std::string, std::int32_t> table;
    std::map<std::int32_t, std::string> byCode;
    {
        const std::regex entry(
            R"(inline constexpr std::int32_t (\w+) = (?:static_cast<std::int32_t>\((0x[0-9A-Fa-f]+)\)|(-?\d+));)");
        const std::string text = readAll(root / kTable);
        for (std::sregex_iterator it(text.begin(), text.end(), entry), end; it != end; ++it) {
            const std::int32_t code = parseCode((*it)[2].matched ? (*it)[2].str() : (*it)[3].str());
            table[(*it)[1]] = code;
            if (!byCode.emplace(code, (*it)[1]).second) {
                std::cout << kTable << ": " << (*it)[1] << " repeats the code of " << byCode[code] << "\n";
                ++faults;
            }
        }
    }
    if (table.size() < 2) {
        std::cout << kTable << ": no table read\n";
        return 1;
    }

    // Every name has its text.
    {
        const std::regex entry(R"(KVA_RESULT\((\w+),)");
        const std::string text = readAll(root / kTexts);
        std::set<std::string> texts;
        for (std::sregex_iterator it(text.begin(), text.end(), entry), end; it != end; ++it) texts.insert((*it)[1]);
        for (const auto& [name, code] : table)
            if (texts.count(name) == 0) {
                std::cout << kTexts << ": no text for " << name << "\n";
                ++faults;
            }
    }

    // No literal outside the table.
    const std::regex hex(R"(\b0[xX][Ff][Ff](?:[Ff]0|[Dd]7)[0-9A-Fa-f]{4}\b)");
    const std::regex decimal(R"((?:^|[^\w.])(-10\d{5}|100500\d)\b)");
    std::vector<fs::path> files;
    for (const char* top : {"src", "include", "apps", "bench", "fuzz"}) {
        if (!fs::is_directory(root / top)) continue;
        for (const auto& item : fs::recursive_directory_iterator(root / top))
            if (item.is_regular_file() && (item.path().extension() == ".h" || item.path().extension() == ".cpp"))
                files.push_back(item.path());
    }
    std::sort(files.begin(), files.end());
    std::size_t literals = 0;
    for (const fs::path& file : files) {
        const std::string relative = fs::relative(file, root).string();
        if (relative == kTable) continue;
        std::ifstream in(file);
        std::string line;
        for (int number = 1; std::getline(in, line); ++number) {
            std::vector<std::string> found;
            for (std::sregex_iterator it(line.begin(), line.end(), hex), end; it != end; ++it) found.push_back((*it)[0]);
            for (std::sregex_iterator it(line.begin(), line.end(), decimal), end; it != end; ++it)
                if (byCode.count(parseCode((*it)[1])) != 0) found.push_back((*it)[1]);
            for (const std::string& literal : found) {
                ++literals;
                if (excepted(relative, literal)) continue;
                const auto known = byCode.find(parseCode(literal));
                std::cout << relative << ":" << number << ": result literal " << literal;
                if (known != byCode.end())
                    std::cout << ": use Result::" << known->second;
                else
                    std::cout << ": add it to the table in " << kTable << " and use its name";
                std::cout << "\n";
                ++faults;
            }
        }
    }
    std::cout << table.size() << " codes in the table, " << files.size() << " files read, " << literals
              << " literals outside the table, " << faults << " faults\n";
    return faults == 0 ? 0 : 1;
}
