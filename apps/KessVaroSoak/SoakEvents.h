#pragma once
// The lines the soak's services write and its check reads: one event per line, its kind letter, the
// wall-clock time in milliseconds (every process of the soak runs on one computer), then the event's
// fields. A service's file is appended to by each of its runs; a run begins with its S line.
//
//   S <t> <role> <name> <MainUnit> <ServiceID>   a run of the service began
//   C <t>                                        logged on and synchronised (OnConnected)
//   D <t>                                        the MainUnit was lost (OnDisconnected)
//   E <t> <code>                                 OnError
//   O <t> <ObjID>                                an object the writer writes (each run names all)
//   W <t> <ObjID> <value> [<request>]            a write; a public writer's goes out as a request
//   A <t> <request> <code>                       a request was completed (OnRequestCompleted)
//   R <t> <ObjID> <value>                        a subscriber received the object or a change of it
//   Q <t>                                        the run ended on a signal
//
// The soak's shell script adds a time line: "<t> fault <name>", "<t> resumed", "<t> died <process>",
// "<t> hung <process>" and "<t> end".

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <sstream>
#include <string>

namespace Soak {

inline std::uint64_t nowMs() {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count());
}

// Appends whole lines with one write each: a killed process leaves no line half written, and
// lines of the framework's threads and the main thread do not mix.
class EventLog {
public:
    explicit EventLog(const std::string& path)
        : m_Fd(path.empty() ? -1 : ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644)) {}
    ~EventLog() {
        if (m_Fd >= 0) ::close(m_Fd);
    }
    EventLog(const EventLog&) = delete;
    EventLog& operator=(const EventLog&) = delete;

    bool isOpen() const { return m_Fd >= 0; }

    template <typename... Fields>
    void write(char kind, const Fields&... fields) {
        writeAt(nowMs(), kind, fields...);
    }
    template <typename... Fields>
    void writeAt(std::uint64_t time, char kind, const Fields&... fields) {
        if (m_Fd < 0) return;
        std::ostringstream line;
        line << kind << ' ' << time;
        ((line << ' ' << fields), ...);
        line << '\n';
        const std::string text = line.str();
        ssize_t written = ::write(m_Fd, text.data(), text.size());
        (void)written;
    }

private:
    int m_Fd;
};

}  // namespace Soak
