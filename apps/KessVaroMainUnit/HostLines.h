#pragma once
// What the MainUnit program tells the person at its terminal: log lines on stderr, one line when
// the MainUnit is ready (where it listens, where its data and its log are) and one when it stopped.

#include <cstdint>
#include <ostream>
#include <string>

namespace KessVaro {
class MUInstanceMng;
}

namespace KessVaroHost {

// WARN and ERROR lines of the logger on stderr, or every line from DEBUG up with "--debug"; the
// log file and the other channels stay as configured. Called once the configuration is read.
void showLogOnTerminal();

// "KessVaro MainUnit <version> ready: system <id>, data folder <folder>, local services <address>,
// MainUnit link <address>, heartbeats <address>, status pages <URL>, log file <file>"; a part that
// is switched off says "off" (the log file "none"), a status site that could not take its address
// "off (<address> in use)" or "off (<address> not served, <error name>)". Waits for the status
// site's start to settle.
void printReadyLine(std::ostream& out, KessVaro::MUInstanceMng& mainUnit);

// "MainUnit <step> failed, error code <code> <name> (<text>)", and where the code points at an
// address, a folder or a file of the configuration ("mu.ini" in the folder cfgFolder, or the
// default folder when that is empty), which ones: for a socket's failure the one address the
// MainUnit could not take ("; could not listen on local services 127.0.0.1:49148"), the resources
// folder for missing type definitions, the data folder for a folder or snapshot. Called before
// the MainUnit's deinit, which forgets which address it was.
void printFailureLine(std::ostream& out, KessVaro::MUInstanceMng& mainUnit, const char* step, std::int32_t code,
                      const std::string& cfgFolder);

// "KessVaro MainUnit stopped (<signal>)".
void printStopLine(std::ostream& out, int signal);

}  // namespace KessVaroHost
