#pragma once
// A pseudo-terminal: what a program writes to its other end (by the name, or through the
// descriptor) reads back here as a person would see it. The terminal turns "\n" into "\r\n".

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

namespace KessVaroTest {

class Terminal {
public:
    Terminal() {
        m_nMaster = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (m_nMaster >= 0 && ::grantpt(m_nMaster) == 0 && ::unlockpt(m_nMaster) == 0)
            if (const char* name = ::ptsname(m_nMaster)) m_Name = name;
    }
    ~Terminal() {
        closeEnd();
        if (m_nMaster >= 0) ::close(m_nMaster);
    }
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    bool isOpen() const { return !m_Name.empty(); }
    // The program's end, for a program started with its name.
    const std::string& name() const { return m_Name; }
    // The program's end opened in this process.
    int end() {
        if (m_nEnd < 0) m_nEnd = ::open(m_Name.c_str(), O_RDWR | O_NOCTTY);
        return m_nEnd;
    }
    void closeEnd() {
        if (m_nEnd >= 0) ::close(m_nEnd);
        m_nEnd = -1;
    }

    // Everything written so far; waits up to timeoutMs for the first byte.
    std::string read(int timeoutMs = 0) {
        std::string text;
        pollfd p{m_nMaster, POLLIN, 0};
        while (::poll(&p, 1, text.empty() ? timeoutMs : 0) > 0 && (p.revents & POLLIN)) {
            char buffer[4096];
            const ssize_t n = ::read(m_nMaster, buffer, sizeof buffer);
            if (n <= 0) break;
            text.append(buffer, static_cast<std::size_t>(n));
        }
        return text;
    }

private:
    int m_nMaster = -1;
    int m_nEnd = -1;
    std::string m_Name;
};

}  // namespace KessVaroTest
