#pragma once
// Collects the log lines written while it lives.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "KessTools/Logger.h"

namespace KessVaroTest {

class LogCapture {
public:
    struct Line {
        int level;
        std::string location;
        std::string message;
    };

    explicit LogCapture(int level = KessTools::ELogLevel_DEBUG);
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<Line> lines() const;
    // Lines whose message contains the text (and, when given, have that level).
    std::size_t count(const std::string& text, int level = 0) const;
    bool contains(const std::string& text, int level = 0) const { return count(text, level) > 0; }
    // The messages of the lines of that level, in the order they came.
    std::vector<std::string> messages(int level) const;
    void clear();

private:
    // Shared with the sink: the logger calls sinks outside its lock, so a line written by another
    // thread may still arrive after the capture has gone.
    struct State {
        std::mutex m_Mutex;
        std::vector<Line> m_Lines;
    };
    std::shared_ptr<State> m_pState = std::make_shared<State>();
    int m_nSinkId;
};

}  // namespace KessVaroTest
