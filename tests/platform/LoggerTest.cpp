/*
 * Checks the process-wide Logger: rotation of log files by size and by time, the overall and
 * per-channel level filters, a failed start, and the terminal level that writes to stderr whatever
 * the configuration. The fixture gives each test a fresh temporary folder and a file-channel
 * configuration at DEBUG. Every test ends by deinitialising the singleton, so no settings carry
 * into the next test. Log files are named after glibc's short program name, with numbered older
 * files beside the current one.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "KessTools/Logger.h"
#include "KessVaro/Results.h"
#include "support/TempFolder.h"

using namespace KessTools;
namespace fs = std::filesystem;

namespace {

// A fresh folder for log files; the process-wide logger is shut down afterwards.
class LoggerFiles : public ::testing::Test {
protected:
    void SetUp() override {
        m_Conf.Enabled = true;
        m_Conf.LogOutChannels = ELogChannel_FILE;
        // The overall level and the file channel's level both start at DEBUG, so every line
        // reaches the file unless a test changes them.
        m_Conf.Level = m_Conf.LevelFile = ELogLevel_DEBUG;
        m_Conf.FilePath = m_Dir.wstring();
    }
    void TearDown() override {
        // The logger is a singleton, so without this its files and channels would stay active for
        // the next test.
        Logger::getInstance().deInitialise();
    }

    std::vector<std::string> files() const {
        std::vector<std::string> names;
        // Sorting makes the listing comparable whatever order the directory yields.
        for (const auto& e : fs::directory_iterator(m_Dir)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    std::string read(const std::string& name) const {
        std::ifstream in(m_Dir / name);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

    // m_Folder is declared before m_Dir, so it is built first and m_Dir can take its path.
    KessVaroTest::TempFolder m_Folder;
    const fs::path m_Dir{m_Folder.path()};
    LoggingConf m_Conf;
};

TEST_F(LoggerFiles, SizeSwapKeepsFileCountFilesWithTheNewestLines) {
    m_Conf.FileCount = 3;
    m_Conf.FileSwapType = ELogSwapType_SIZE;
    m_Conf.FileSwapSize = 300;
    ASSERT_EQ(0, Logger::getInstance().init(m_Conf));
    // Sixty lines of this form are far more than three 300-byte files hold, so the oldest lines
    // must be dropped.
    for (int i = 0; i < 60; ++i) KVA_LOG(ELogLevel_INFO, "LoggerTest(1)", "line " << 1000 + i);

    const std::string base = program_invocation_short_name;
    // The current file has no number, and older files count up with age.
    ASSERT_EQ((std::vector<std::string>{base + ".1.log.txt", base + ".2.log.txt", base + ".log.txt"}), files());
    // Oldest to newest, the kept lines follow each other and end with the last one written.
    std::string all = read(base + ".2.log.txt") + read(base + ".1.log.txt") + read(base + ".log.txt");
    std::istringstream lines(all);
    std::string line;
    int previous = -1;
    while (std::getline(lines, line)) {
        // The number is the text after the last space of each line.
        int n = std::stoi(line.substr(line.rfind(' ') + 1));
        // previous starts at -1, so the first line sets the start instead of being compared.
        if (previous >= 0) {
            EXPECT_EQ(previous + 1, n);
        }
        previous = n;
    }
    // The last line written was 1000 + 59 = 1059.
    EXPECT_EQ(1059, previous);
    // No file grows past FileSwapSize.
    for (const auto& name : files()) EXPECT_LE(fs::file_size(m_Dir / name), 300u) << name;
}

TEST_F(LoggerFiles, TimeSwapStartsANewFileOnceThePeriodHasPassed) {
    m_Conf.FileCount = 2;
    m_Conf.FileSwapType = ELogSwapType_TIME;
    m_Conf.FileSwapTime = 1;  // second
    ASSERT_EQ(0, Logger::getInstance().init(m_Conf));
    KVA_LOG(ELogLevel_INFO, "LoggerTest(5)", "first");
    KVA_LOG(ELogLevel_INFO, "LoggerTest(6)", "second");
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));  // nothing to wait on but the clock
    // The first write after the period starts a new file, so the two earlier lines end up in the
    // .1 file.
    KVA_LOG(ELogLevel_INFO, "LoggerTest(7)", "third");

    const std::string base = program_invocation_short_name;
    // With FileCount 2 there is only the current file and one older file.
    ASSERT_EQ((std::vector<std::string>{base + ".1.log.txt", base + ".log.txt"}), files());
    std::string older = read(base + ".1.log.txt"), current = read(base + ".log.txt");
    EXPECT_NE(std::string::npos, older.find("first"));
    EXPECT_NE(std::string::npos, older.find("second"));
    EXPECT_EQ(std::string::npos, current.find("second"));
    EXPECT_NE(std::string::npos, current.find("third"));
}

TEST_F(LoggerFiles, LineReachesAChannelOnlyAtBothTheOverallAndTheChannelLevel) {
    m_Conf.LogOutChannels = ELogChannel_FILE | ELogChannel_DEBUGGER;
    m_Conf.Level = ELogLevel_INFO;
    m_Conf.LevelFile = ELogLevel_WARN;
    m_Conf.LevelWinDebugger = ELogLevel_ERROR;
    ASSERT_EQ(0, Logger::getInstance().init(m_Conf));
    // The reported level is WARN, the file channel's level: INFO passes the overall filter, but no
    // channel takes it.
    EXPECT_EQ(ELogLevel_WARN, Logger::getInstance().getLogLevel());

    bool built = false;
    // mark records whether the message expression is evaluated at all.
    auto mark = [&built] { built = true; return "info"; };
    ::testing::internal::CaptureStderr();
    KVA_LOG(ELogLevel_INFO, "LoggerTest(2)", mark());
    KVA_LOG(ELogLevel_WARN, "LoggerTest(3)", "warn " << 30);
    KVA_LOG(ELogLevel_ERROR, "LoggerTest(4)", "error " << 40);
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(built);  // the level is tested before the text is made

    std::string text = read(std::string(program_invocation_short_name) + ".log.txt");
    EXPECT_NE(std::string::npos, text.find(" WARN LoggerTest(3): warn 30\n")) << text;
    EXPECT_NE(std::string::npos, text.find(" ERROR LoggerTest(4): error 40\n")) << text;
    // The debugger channel writes to stderr, and at ERROR it drops the WARN line.
    EXPECT_EQ(std::string::npos, err.find("warn")) << err;
    EXPECT_NE(std::string::npos, err.find(" ERROR LoggerTest(4): error 40\n")) << err;

    m_Conf.Enabled = false;
    ASSERT_EQ(0, Logger::getInstance().init(m_Conf));
    // A disabled logger reports a level above FATAL, so no line passes.
    EXPECT_GT(Logger::getInstance().getLogLevel(), ELogLevel_FATAL);
}

TEST_F(LoggerFiles, MissingFolderFailsTheStart) {
    m_Conf.FilePath = (m_Dir / "missing").wstring();
    // A file folder that does not exist makes init return LOG_FILE_OPEN.
    EXPECT_EQ(KessVaro::Result::LOG_FILE_OPEN, Logger::getInstance().init(m_Conf));
}

// A host program's terminal: WARN and up on stderr with logging off, never twice when a configured
// channel already writes the line to the console or stderr, kept when the logger is deinitialised.
TEST_F(LoggerFiles, TerminalShowsItsLevelWhateverTheConfigurationOnce) {
    Logger& logger = Logger::getInstance();
    struct Reset {
        // Resets the terminal level on every exit from the test, including a failed assertion, so
        // later tests start without terminal output.
        ~Reset() { Logger::getInstance().setTerminalLevel(ELogLevel_OFF); }
    } reset;
    logger.setTerminalLevel(ELogLevel_WARN);
    EXPECT_EQ(ELogLevel_WARN, logger.getLogLevel());

    struct Case {
        const char* name;
        bool init;                // the logger initialised with the fixture's file channel...
        std::uint8_t channels;    // ...and these channels
        std::uint8_t channelLevel;
        int warnLines, errorLines;  // on stderr
        bool infoInFile;
    };
    // In every case the WARN and ERROR lines appear on stderr exactly once: from the terminal, or
    // from the debugger channel when that channel takes the line, never from both.
    const Case cases[] = {
        {"logging off", false, 0, 0, 1, 1, false},
        {"a file channel at DEBUG", true, ELogChannel_FILE, ELogLevel_DEBUG, 1, 1, true},
        {"the debugger channel (stderr) at ERROR", true, ELogChannel_FILE | ELogChannel_DEBUGGER, ELogLevel_ERROR, 1, 1,
         true},
        {"the debugger channel at DEBUG", true, ELogChannel_DEBUGGER, ELogLevel_DEBUG, 1, 1, false},
    };
    const std::string file = (m_Dir / (std::string(program_invocation_short_name) + ".log.txt")).string();
    for (const Case& c : cases) {
        // Removing the file makes each case's file check see only that case's lines.
        std::filesystem::remove(file);
        if (c.init) {
            m_Conf.LogOutChannels = c.channels;
            m_Conf.LevelWinDebugger = c.channelLevel;
            ASSERT_EQ(0, logger.init(m_Conf)) << c.name;
        }
        ::testing::internal::CaptureStderr();
        KVA_LOG(ELogLevel_INFO, "LoggerTest(8)", "info line");
        KVA_LOG(ELogLevel_WARN, "LoggerTest(9)", "warn line");
        KVA_LOG(ELogLevel_ERROR, "LoggerTest(10)", "error line");
        const std::string err = ::testing::internal::GetCapturedStderr();
        const auto count = [&](const std::string& text) {
            std::size_t n = 0;
            // Searching on from one past each hit counts every occurrence of the text.
            for (std::size_t at = err.find(text); at != std::string::npos; at = err.find(text, at + 1)) ++n;
            return n;
        };
        // INFO lies below the terminal's WARN, so it reaches stderr only through a debugger
        // channel set at INFO or lower.
        const bool debuggerShowsInfo = c.init && (c.channels & ELogChannel_DEBUGGER) && c.channelLevel <= ELogLevel_INFO;
        EXPECT_EQ(debuggerShowsInfo ? 1u : 0u, count(" INFO LoggerTest(8): info line\n")) << c.name << err;
        EXPECT_EQ(std::size_t(c.warnLines), count(" WARN LoggerTest(9): warn line\n")) << c.name << err;
        EXPECT_EQ(std::size_t(c.errorLines), count(" ERROR LoggerTest(10): error line\n")) << c.name << err;
        // getFilePath gives the log file's path only while a file channel is configured, and is
        // empty otherwise.
        EXPECT_EQ(c.init && (c.channels & ELogChannel_FILE) ? file : std::string(), logger.getFilePath()) << c.name;
        if (c.infoInFile) {
            EXPECT_NE(std::string::npos, read(file).find("info line")) << c.name;
        }
        logger.deInitialise();
        // deInitialise keeps the terminal level, so the level stays WARN after each case.
        EXPECT_EQ(ELogLevel_WARN, logger.getLogLevel()) << c.name;
    }

    logger.setTerminalLevel(ELogLevel_OFF);
    ::testing::internal::CaptureStderr();
    KVA_LOG(ELogLevel_FATAL, "LoggerTest(11)", "fatal line");
    // With the terminal off and the logger deinitialised, even a FATAL line writes nothing to
    // stderr.
    EXPECT_EQ("", ::testing::internal::GetCapturedStderr());
}

}  // namespace
