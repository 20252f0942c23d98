#pragma once
// Description of the node the process runs on, and the process's own command line.

#include <string>

namespace KessTools {

class Platform {
public:
    // Operating system: distribution name, kernel name, release and machine,
    // e.g. "Debian GNU/Linux 12 (bookworm), Linux 6.1.0-18-amd64 x86_64".
    static std::string getOSInfo();
    // Hardware: processor model, logical processor count and memory,
    // e.g. "Intel(R) Xeon(R) CPU E5-2680 v4 @ 2.40GHz, 8 CPUs, 15934 MiB RAM".
    static std::string getHardwareInfo();
    // Hardware address of the first network interface (by name) that is not the loopback and has
    // a non-zero address, as "00:11:22:33:44:55"; empty when there is none.
    static std::string getEthernetAddress();
    // The arguments of the process separated by blanks; arguments that are empty or hold blanks
    // or quotes are quoted, with inner quotes and backslashes escaped by a backslash.
    static std::string getCommandLine();
    static std::wstring getCommandLineW();
};

}  // namespace KessTools
