#pragma once
// What the MainUnit program tells the person at its terminal: log lines on stderr, one line when
// the MainUnit is ready (where it listens, where its data and its log are) and one when it stopped.

#include <ostream>

namespace KessVaro {
class MUInstanceMng;
}

namespace KessVaroHost {

// WARN and ERROR lines of the logger on stderr, or every line from DEBUG up with "--debug"; the
// log file and the other channels stay as configured. Called once the configuration is read.
void showLogOnTerminal();

// "KessVaro MainUnit <version> ready: system <id>, data folder <folder>, local services <address>,
// MainUnit link <address>, heartbeats <address>, status pages <URL>, log file <file>"; a part that
// is switched off says "off" (the log file "none").
void printReadyLine(std::ostream& out, KessVaro::MUInstanceMng& mainUnit);

// "KessVaro MainUnit stopped (<signal>)".
void printStopLine(std::ostream& out, int signal);

}  // namespace KessVaroHost
