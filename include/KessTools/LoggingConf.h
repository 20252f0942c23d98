#pragma once
// Logging settings: switch, output channels, levels and the file channel's swapping.
// The member names are the keys of the [Logging] section of the configuration files.

#include <cstdint>
#include <iosfwd>
#include <string>

namespace KessTools {

enum ELogChannel : std::uint8_t {
    ELogChannel_CONSOLE = 1,
    ELogChannel_FILE = 2,
    ELogChannel_DEBUGGER = 4,  // written to stderr on this platform
    ELogChannel_SYSLOG = 8,
};

enum ELogSwapType : std::uint8_t {
    ELogSwapType_TIME = 0,
    ELogSwapType_SIZE = 1,
};

// A line reaches a channel when its level is at least the overall Level and at least the channel's own level.
struct LoggingConf {
    bool Enabled = false;
    std::uint8_t LogOutChannels = ELogChannel_FILE;  // mask of ELogChannel values
    std::uint8_t Level = 40;
    std::uint8_t LevelFile = 40;
    std::uint8_t LevelConsole = 40;
    std::uint8_t LevelWinDebugger = 40;
    std::uint8_t LevelSyslog = 40;
    std::wstring FilePath;                  // folder of the log files; empty: the current folder
    std::uint16_t FileCount = 2;            // files kept, the one being written included
    std::uint8_t FileSwapType = ELogSwapType_SIZE;
    std::uint32_t FileSwapTime = 86400;     // seconds
    std::uint32_t FileSwapSize = 1048576;   // bytes

    void setDefault() { *this = LoggingConf(); }
    bool operator==(const LoggingConf&) const = default;
};

// One line without line end: "Enabled: 1, LogOutChannels: 2, Level: 40, ...".
std::ostream& operator<<(std::ostream& os, const LoggingConf& conf);

}  // namespace KessTools
