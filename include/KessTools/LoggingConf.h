#pragma once
// Logging settings: threshold, channels and the file channel's swapping.

#include <cstdint>
#include <iosfwd>
#include <string>

namespace KessTools {

enum ELogChannel : unsigned {
    ELogChannel_CONSOLE = 1,
    ELogChannel_FILE = 2,
    ELogChannel_DEBUGGER = 4,  // written to stderr on this platform
    ELogChannel_SYSLOG = 8,
};

enum ELogSwapMode : unsigned {
    ELogSwapMode_NONE = 0,
    ELogSwapMode_TIME = 1,
    ELogSwapMode_SIZE = 2,
};

struct LoggingConf {
    bool Enabled = true;
    int LogLevel = 30;                 // threshold of every channel unless a channel level is set
    unsigned Channels = ELogChannel_CONSOLE;
    int ConsoleLevel = 0;              // 0: use LogLevel
    int FileLevel = 0;
    int DebuggerLevel = 0;
    int SyslogLevel = 0;
    std::string FilePath;              // folder of the log files
    std::string FileName = "KessVaro";  // base name; files are <FileName>.log, older ones numbered
    unsigned SwapMode = ELogSwapMode_SIZE;
    std::uint64_t FileSwapTime = 86400000;   // ms
    std::uint64_t FileSwapSize = 10485760;   // bytes
    unsigned FileCount = 5;                  // files kept, the current one included

    bool operator==(const LoggingConf&) const = default;
};

std::ostream& operator<<(std::ostream& os, const LoggingConf& conf);

}  // namespace KessTools
