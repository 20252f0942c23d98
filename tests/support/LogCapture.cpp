/*
 * Records log lines in memory for as long as the object lives. The sink registered with the global
 * logger captures the shared state by value, so a line delivered while or after the capture is
 * destroyed still lands in live memory. lines, count, messages and clear lock the same mutex as
 * the sink. count with level 0 matches lines of any level; messages filters on one exact level.
 */
#include "support/LogCapture.h"

namespace KessVaroTest {

LogCapture::LogCapture(int level) {
    m_nSinkId = KessTools::Logger::getInstance().addSink(
        level, [state = m_pState](int lvl, const std::string& location, const std::string& message) {
            std::lock_guard lock(state->m_Mutex);
            state->m_Lines.push_back({lvl, location, message});
        });
}

LogCapture::~LogCapture() { KessTools::Logger::getInstance().removeSink(m_nSinkId); }

std::vector<LogCapture::Line> LogCapture::lines() const {
    std::lock_guard lock(m_pState->m_Mutex);
    return m_pState->m_Lines;
}

std::size_t LogCapture::count(const std::string& text, int level) const {
    std::lock_guard lock(m_pState->m_Mutex);
    std::size_t n = 0;
    for (const auto& l : m_pState->m_Lines)
        if ((level == 0 || l.level == level) && l.message.find(text) != std::string::npos) ++n;
    return n;
}

std::vector<std::string> LogCapture::messages(int level) const {
    std::lock_guard lock(m_pState->m_Mutex);
    std::vector<std::string> found;
    for (const auto& l : m_pState->m_Lines)
        if (l.level == level) found.push_back(l.message);
    return found;
}

void LogCapture::clear() {
    std::lock_guard lock(m_pState->m_Mutex);
    m_pState->m_Lines.clear();
}

}  // namespace KessVaroTest
