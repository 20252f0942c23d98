// Reads every #include of src/ and include/ and fails on one that goes up or sideways against the
// subsystem order, naming the file and line. Usage: kva_layercheck <source root>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Each layer with the layers directly below it; a layer may include itself and everything below.
const std::map<std::string, std::vector<std::string>> kBelow = {
    {"platform", {}},
    {"objstore", {"platform"}},
    {"files", {"objstore"}},
    {"ddi/messages", {"objstore"}},
    {"ddi", {"files", "ddi/messages"}},
    // What a MainUnit and a service framework both are: a node of the system.
    {"node", {"ddi"}},
    {"mainunit", {"node"}},
    {"service", {"node"}},
    {"sync", {"mainunit", "service"}},
    {"history", {"mainunit", "service"}},
    {"filetransfer", {"mainunit", "service"}},
    {"web", {"mainunit", "service"}},
    // Sources directly in src/ (the library's version) sit above every subsystem.
    {"library", {"sync", "history", "filetransfer", "web"}},
};

// The exported headers of include/KessVaro by the layer that defines them. KessTools and KessTypes
// belong to the platform layer.
const std::map<std::string, std::string> kExported = {
    {"AttribProps.h", "objstore"},
    {"ChangesMap.h", "objstore"},
    {"Filters.h", "objstore"},
    {"GroupProps.h", "objstore"},
    {"ObjList.h", "objstore"},
    {"ObjProps.h", "objstore"},
    {"ObjStoreService.h", "objstore"},
    {"ObjTag.h", "objstore"},
    {"ObjTypeVersion.h", "objstore"},
    {"SystemLocalhost.h", "objstore"},
    {"WellKnownIDs.h", "objstore"},
    {"Results.h", "platform"},
    {"RuntimeVariant.h", "files"},
    {"CommandRequest.h", "ddi/messages"},
    {"CustomMsgDataClass.h", "ddi/messages"},
    {"DDIMsg.h", "ddi/messages"},
    {"FileTransferRecords.h", "ddi/messages"},
    {"LogEntryPush.h", "ddi/messages"},
    {"NodeInfo.h", "ddi/messages"},
    {"NodeType.h", "ddi/messages"},
    {"ParamRequest.h", "ddi/messages"},
    {"QueryObjects.h", "ddi/messages"},
    {"ShortMessage.h", "ddi/messages"},
    {"SystemChangeRequest.h", "ddi/messages"},
    {"SystemNetwork.h", "ddi/messages"},
    {"SystemsInfo.h", "ddi/messages"},
    {"ExtCommunicationConf.h", "ddi"},
    {"IntCommunicationConf.h", "ddi"},
    {"MsgInterface.h", "ddi"},
    {"BackupConf.h", "mainunit"},
    {"HistoryConf.h", "node"},
    {"MUConf.h", "mainunit"},
    {"MUInstanceMng.h", "mainunit"},
    {"MUToolkit.h", "mainunit"},
    {"ConfigData.h", "service"},
    {"ServiceAPI.h", "service"},
    {"HistObjList.h", "history"},
    {"AutoUpdateObjList.h", "service"},
    {"ServiceTypes.h", "service"},
    {"Version.h", "objstore"},
};

std::set<std::string> closure(const std::string& layer) {
    std::set<std::string> seen{layer};
    std::vector<std::string> open{layer};
    while (!open.empty()) {
        const std::string next = open.back();
        open.pop_back();
        for (const std::string& below : kBelow.at(next))
            if (seen.insert(below).second) open.push_back(below);
    }
    return seen;
}

// Layer of a file given relative to the root; empty with a reason in `why` when none is known.
std::string layerOf(const fs::path& relative, std::string& why) {
    std::vector<std::string> parts;
    for (const auto& part : relative) parts.push_back(part.string());
    if (parts.size() >= 3 && parts[0] == "include") {
        if (parts[1] == "KessTools" || parts[1] == "KessTypes") return "platform";
        if (parts[1] == "KessVaro") {
            const auto found = kExported.find(parts[2]);
            if (found != kExported.end()) return found->second;
        }
        why = "exported header without a layer: add it to the table in tests/layers/LayerCheck.cpp";
        return {};
    }
    if (parts.size() >= 2 && parts[0] == "src") {
        if (parts.size() == 2) return "library";
        if (parts[1] == "ddi" && parts.size() >= 4 && parts[2] == "messages") return "ddi/messages";
        if (kBelow.count(parts[1]) != 0 && parts[1] != "library") return parts[1];
        why = "folder without a layer: add it to the order in tests/layers/LayerCheck.cpp and CMakeLists.txt";
        return {};
    }
    why = "outside src/ and include/";
    return {};
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: " << argv[0] << " <source root>\n";
        return 2;
    }
    const fs::path root = fs::canonical(argv[1]);
    const std::regex includeLine(R"(^\s*#\s*include\s*([<"])([^>"]+)[>"])");
    std::vector<fs::path> files;
    for (const char* top : {"src", "include"})
        for (const auto& entry : fs::recursive_directory_iterator(root / top))
            if (entry.is_regular_file() && (entry.path().extension() == ".h" || entry.path().extension() == ".cpp"))
                files.push_back(entry.path());
    std::sort(files.begin(), files.end());

    int faults = 0;
    std::size_t includes = 0;
    for (const fs::path& file : files) {
        const fs::path relative = fs::relative(file, root);
        std::string why;
        const std::string layer = layerOf(relative, why);
        if (layer.empty()) {
            std::cout << relative.string() << ": " << why << "\n";
            ++faults;
            continue;
        }
        const std::set<std::string> allowed = closure(layer);
        std::ifstream in(file);
        std::string line;
        for (int number = 1; std::getline(in, line); ++number) {
            // Only directives go to the expression: run on every line, it was most of the check's time.
            const std::size_t first = line.find_first_not_of(" \t");
            if (first == std::string::npos || line[first] != '#') continue;
            std::smatch match;
            if (!std::regex_search(line, match, includeLine)) continue;
            const std::string name = match[2];
            // Quoted names are looked up next to the file first, then on the include paths; system
            // headers are found on none of them.
            fs::path target;
            std::vector<fs::path> candidates;
            if (match[1] == "\"") candidates.push_back(file.parent_path() / name);
            candidates.push_back(root / "include" / name);
            candidates.push_back(root / "src" / name);
            for (const fs::path& candidate : candidates)
                if (fs::is_regular_file(candidate)) {
                    target = fs::canonical(candidate);
                    break;
                }
            if (target.empty()) continue;
            ++includes;
            std::string targetWhy;
            const std::string targetLayer = layerOf(fs::relative(target, root), targetWhy);
            if (targetLayer.empty() || allowed.count(targetLayer) != 0) continue;
            std::cout << relative.string() << ":" << number << ": layer " << layer << " includes \"" << name
                      << "\" of layer " << targetLayer << "\n";
            ++faults;
        }
    }
    std::cout << files.size() << " files, " << includes << " includes of the project, " << faults << " against the order\n";
    return faults == 0 ? 0 : 1;
}
