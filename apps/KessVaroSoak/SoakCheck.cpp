// The soak's check. The soak folder holds
//
//   timeline.txt          the script's time line: faults, when they were over, the end
//   logs/<name>.events    each service's events (SoakEvents.h)
//   probe-mu<N>.txt       the public objects MainUnit N held at the end ("V <ObjID> <value>")
//   mu<N>/stderr.txt      MainUnit N's WARN and ERROR lines;  mu<N>/data: its data folder
//
// and the check asserts, per phase (the time from one fault to the next):
//  - every change a writer made from `settle` after the fault was over until `deadline` before the
//    next fault reached every subscriber within `deadline` (changes made while a subscriber was away
//    are not asked for: such a subscriber gets the current value at its next synchronisation);
//  - every request of a public writer in that time was answered, with success;
//  - no subscriber received a value of an object older than one it had received before on the same
//    connection, nor the same value twice unless its writer, or the system, synchronised in between;
//  - no request was completed twice, and no process died or hung;
// and at the end: all MainUnits hold the same value of each public object, the last acknowledged
// write or a later one that was sent; each MainUnit recorded history without failing to find its
// history filter.

#include "SoakCheck.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <unordered_map>
#include <vector>

#include "KessVaro/Results.h"

namespace Soak {

namespace fs = std::filesystem;

namespace {

// Bytes taken off each .ohd file's size before the rest counts as recorded history.
constexpr std::uint64_t HIST_HEADER_SIZE = 64;
// Substrings looked for in each stderr.txt line. The first counts as a missing history filter; the
// second counts as a refusal of a service not logged on, kept per phase.
constexpr const char* MISSING_FILTER = "is not a instance of 'FilterBase'";
constexpr const char* NOT_LOGGED_ON = "refused, the Service is not logged on";

// One line of an .events file: its kind letter, its time and its remaining whitespace-separated
// words. Lines whose kind and time cannot be read are dropped.
struct Line {
    char kind = 0;
    std::uint64_t time = 0;
    std::vector<std::string> fields;
};

// role, name and mainUnit come from an S line with at least three fields, and a later S line
// overwrites them. A file whose role is not subscriber, writer or public is read but not kept.
struct ServiceLog {
    std::string name, role;
    int mainUnit = 0;
    std::vector<Line> lines;
    std::vector<std::uint64_t> connects;  // its C lines
};

// fault and resumed both start at the fault time, so a phase without a resumed line counts its
// settling from the fault. next is the following fault, or the end for the last phase.
struct Phase {
    std::string name;
    std::uint64_t fault = 0, resumed = 0, next = 0;
};

// acknowledged starts true. Only a public writer's change that names a request starts false, and
// it turns true when the first answer is 0x00000000.
struct Change {
    std::string obj;
    unsigned value = 0;
    std::uint64_t time = 0;
    bool acknowledged = true;
    std::string answer;  // a public writer's: the code of the first completion, empty when none came
};

// firstMissing is the write time of the first missing change; worstLate is the longest delay among
// the late ones.
struct Counts {
    std::uint64_t expected = 0, inTime = 0, late = 0, missing = 0, worstLate = 0;
    std::uint64_t firstMissing = 0;
};

// One decimal place, so 1500 ms prints "1.5 s".
std::string seconds(std::uint64_t ms) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f s", static_cast<double>(ms) / 1000.0);
    return text;
}

// Key of the received map: object and value joined by a space, so each value of an object is
// looked up on its own.
std::string key(const std::string& obj, unsigned value) { return obj + ' ' + std::to_string(value); }

// A result code as the services note it (hexadecimal), with its name.
std::string named(const std::string& code) {
    // strtoul with base 16 accepts the 0x prefix. The cast to int32 makes codes with the top bit
    // set negative before resultName sees them.
    const auto value = static_cast<std::int32_t>(std::strtoul(code.c_str(), nullptr, 16));
    return code + " " + KessVaro::resultName(value);
}

// Reads the timeline and the event logs once, then runs the checks in a fixed order. Each check
// prints its summary and reports through fail. run returns 2 when the input cannot be read, 1 on
// any failure and 0 otherwise.
class Check {
public:
    explicit Check(const CheckOptions& options) : m_Options(options) {}

    int run() {
        // readTimeline returns false without a phase, so m_Phases.front() below has an element.
        if (!readTimeline() || !readServices()) return 2;
        std::printf(
            "KessVaro soak: %zu MainUnits, %zu writers, %zu subscribers, %zu phases in %s; a change counts when "
            "received within %s, from %s after each fault\n",
            mainUnits().size(), m_Writers.size(), m_Subscribers.size(), m_Phases.size(),
            seconds(m_End - m_Phases.front().fault).c_str(), seconds(m_Options.deadlineMs).c_str(),
            seconds(m_Options.settleMs).c_str());
        // Deaths and hangs noted in the timeline become failures before any other check runs.
        for (const std::string& line : m_ProcessFailures) fail(line);
        checkDeliveries();
        checkOrder();
        checkCompletions();
        checkPublicObjects();
        checkMainUnits();
        std::printf("result: %s", m_nFailures == 0 ? "PASSED\n" : "FAILED, ");
        if (m_nFailures != 0) std::printf("%d failures\n", m_nFailures);
        return m_nFailures == 0 ? 0 : 1;
    }

private:
    void fail(const std::string& text) {
        ++m_nFailures;
        std::printf("  FAIL %s\n", text.c_str());
    }

    std::string label(const ServiceLog& s) const {
        const char* what = s.role == "subscriber" ? "subscriber" : s.role == "public" ? "public writer" : "writer";
        return std::string(what) + " " + s.name + " (MainUnit " + std::to_string(s.mainUnit) + ")";
    }

    // The phase a moment belongs to: the last one whose fault began before it.
    const Phase& phaseAt(std::uint64_t time) const {
        // Phases are in timeline order, so the loop keeps the last one whose fault is not after
        // the time. Times before the first fault fall to the first phase. With faults at 1000 and
        // 5000, time 7000 gives the second phase and 500 the first.
        const Phase* at = &m_Phases.front();
        for (const Phase& p : m_Phases)
            if (p.fault <= time) at = &p;
        return *at;
    }
    std::string phaseName(std::uint64_t time) const { return "phase \"" + phaseAt(time).name + "\""; }

    // ------------------------------------------------------------------ reading

    bool readTimeline() {
        std::ifstream in(fs::path(m_Options.folder) / "timeline.txt");
        if (!in) {
            std::fprintf(stderr, "no timeline.txt in %s\n", m_Options.folder.c_str());
            return false;
        }
        for (std::string text; std::getline(in, text);) {
            std::istringstream line(text);
            std::uint64_t time = 0;
            std::string word, rest;
            // Lines without a leading number and word are skipped. rest is the text after them,
            // with leading blanks removed.
            if (!(line >> time >> word)) continue;
            std::getline(line >> std::ws, rest);
            // Every parsed line's time is kept, not only faults, as a moment of synchronisation
            // for sentAgain. The list is sorted at the end for its upper_bound.
            m_Events.push_back(time);
            if (word == "fault") {
                // Each fault closes the previous phase at its own time.
                if (!m_Phases.empty()) m_Phases.back().next = time;
                m_Phases.push_back({rest, time, time, 0});
            } else if (word == "resumed" && !m_Phases.empty()) {
                // A resumed line before any fault is ignored. A second one in the same phase
                // overwrites the first.
                m_Phases.back().resumed = time;
            } else if (word == "end") {
                m_End = time;
            } else if (word == "died" || word == "hung") {
                m_ProcessFailures.push_back(
                    rest + (word == "died" ? " ended by itself" : " did not stop when asked") + " in " +
                    (m_Phases.empty() ? "the set-up" : "phase \"" + m_Phases.back().name + "\""));
            }
        }
        // m_End stays 0 without an end line, so an end at time 0 is refused the same way.
        if (m_Phases.empty() || m_End == 0) {
            std::fprintf(stderr, "timeline.txt has no phase or no end\n");
            return false;
        }
        m_Phases.back().next = m_End;
        std::sort(m_Events.begin(), m_Events.end());
        return true;
    }

    bool readServices() {
        std::error_code error;
        std::vector<fs::path> files;
        // The error_code overload: a missing logs folder gives no files instead of throwing.
        for (const auto& entry : fs::directory_iterator(fs::path(m_Options.folder) / "logs", error))
            if (entry.path().extension() == ".events") files.push_back(entry.path());
        // Sorted, so writers and subscribers keep file-name order, which the m_Owner indices and
        // the printed order follow.
        std::sort(files.begin(), files.end());
        for (const fs::path& file : files) {
            ServiceLog log;
            std::ifstream in(file);
            for (std::string text; std::getline(in, text);) {
                std::istringstream fields(text);
                Line line;
                // kind is read as a single character, then the time.
                if (!(fields >> line.kind >> line.time)) continue;
                for (std::string f; fields >> f;) line.fields.push_back(f);
                if (line.kind == 'S' && line.fields.size() >= 3) {
                    log.role = line.fields[0];
                    log.name = line.fields[1];
                    log.mainUnit = std::atoi(line.fields[2].c_str());
                }
                if (line.kind == 'C') log.connects.push_back(line.time);
                log.lines.push_back(std::move(line));
            }
            if (log.role == "subscriber")
                m_Subscribers.push_back(std::move(log));
            else if (log.role == "writer" || log.role == "public")
                m_Writers.push_back(std::move(log));
        }
        if (m_Writers.empty() || m_Subscribers.empty()) {
            std::fprintf(stderr, "no writer or no subscriber in %s/logs\n", m_Options.folder.c_str());
            return false;
        }
        for (std::size_t w = 0; w < m_Writers.size(); ++w) {
            readChanges(m_Writers[w]);
            for (const Line& line : m_Writers[w].lines)
                if (line.kind == 'O' && !line.fields.empty()) m_Owner[line.fields[0]] = w;
        }
        for (const ServiceLog& s : m_Subscribers) {
            auto& got = m_Received[s.name];
            for (const Line& line : s.lines)
                if (line.kind == 'R' && line.fields.size() >= 2)
                    got.emplace(key(line.fields[0], static_cast<unsigned>(std::stoul(line.fields[1]))), line.time);
        }
        return true;
    }

    // A private writer's changes are its W lines; a public writer's are acknowledged by the first
    // completion of their request in the same run (which may be noted before the write itself).
    void readChanges(const ServiceLog& writer) {
        // Requests are matched to answers only within one run, the lines between two S lines.
        // endRun settles the pending requests at each S line and once more after the last line.
        std::vector<Change>& changes = m_Changes[writer.name];
        std::map<std::string, std::string> firstAnswer;  // request -> code, per run
        std::map<std::string, std::size_t> pending;      // request -> change, per run
        auto endRun = [&]() {
            for (const auto& [request, index] : pending) {
                const auto answer = firstAnswer.find(request);
                // A request never answered in its run keeps acknowledged false and an empty
                // answer, which the delivery check reports as "no answer".
                if (answer == firstAnswer.end()) continue;
                changes[index].answer = answer->second;
                changes[index].acknowledged = answer->second == "0x00000000";
            }
            firstAnswer.clear();
            pending.clear();
        };
        for (const Line& line : writer.lines) {
            if (line.kind == 'S') {
                endRun();
            } else if (line.kind == 'W' && line.fields.size() >= 2) {
                Change c{line.fields[0], static_cast<unsigned>(std::stoul(line.fields[1])), line.time, true, ""};
                if (writer.role == "public" && line.fields.size() >= 3) {
                    c.acknowledged = false;
                    // fields[2] is the request. If one request is written twice in a run, only the
                    // later change gets its answer.
                    pending[line.fields[2]] = changes.size();
                }
                changes.push_back(c);
            } else if (line.kind == 'A' && line.fields.size() >= 2) {
                // Only the first answer of a request counts. Every later one is recorded in
                // m_Doubles, with both codes named.
                const auto [first, isFirst] = firstAnswer.emplace(line.fields[0], line.fields[1]);
                if (!isFirst)
                    m_Doubles[writer.name].push_back(
                        {line.time, named(first->second) + ", then " + named(line.fields[1])});
            }
        }
        endRun();
    }

    // Numbers come from folders whose names start with "mu" and have more characters; a suffix
    // that is not a number gives 0. The folder is read again on each call.
    std::set<int> mainUnits() const {
        std::set<int> numbers;
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(m_Options.folder, error)) {
            const std::string name = entry.path().filename().string();
            if (entry.is_directory() && name.rfind("mu", 0) == 0 && name.size() > 2)
                numbers.insert(std::atoi(name.c_str() + 2));
        }
        return numbers;
    }

    // ------------------------------------------------------------------ deliveries

    void checkDeliveries() {
        std::size_t number = 0;
        for (const Phase& phase : m_Phases) {
            ++number;
            const std::uint64_t from = phase.resumed + m_Options.settleMs;
            // The window runs from resumed plus settle to next minus deadline, so each counted
            // change has its whole deadline before the next fault. For example, resumed 10000,
            // next 70000, settle 5000 and deadline 3000 give 15000 to 67000. A next below the
            // deadline yields 0.
            const std::uint64_t to = phase.next > m_Options.deadlineMs ? phase.next - m_Options.deadlineMs : 0;
            if (to <= from) {
                std::printf("phase %zu \"%s\": no time left to assess after the settling\n", number,
                            phase.name.c_str());
                continue;
            }
            Counts total;
            std::vector<std::string> failures;
            for (const ServiceLog& writer : m_Writers) {
                std::uint64_t unanswered = 0, written = 0;
                std::map<std::string, int> codes;
                for (const Change& c : m_Changes[writer.name]) {
                    // Changes are taken by write time, in the half-open window [from, to).
                    if (c.time < from || c.time >= to) continue;
                    ++written;
                    // Unacknowledged changes are counted by answer code for the list and are left
                    // out of the deliveries.
                    if (!c.acknowledged) {
                        ++unanswered;
                        ++codes[c.answer.empty() ? "no answer" : named(c.answer)];
                    }
                }
                if (unanswered != 0) {
                    std::string list;
                    for (const auto& [code, n] : codes)
                        list += (list.empty() ? "" : ", ") + code + " x" + std::to_string(n);
                    failures.push_back(label(writer) + ": " + std::to_string(unanswered) + " of " +
                                       std::to_string(written) + " requests not acknowledged (" + list + ")");
                }
                for (const ServiceLog& subscriber : m_Subscribers) {
                    // Every writer is checked against every subscriber. operator[] gives an empty
                    // list or map for a name that has none.
                    const Counts n = deliveries(m_Changes[writer.name], m_Received[subscriber.name], from, to);
                    total.expected += n.expected;
                    total.inTime += n.inTime;
                    total.late += n.late;
                    total.missing += n.missing;
                    // Every pair adds to the phase totals, but only pairs with a late or missing
                    // change become failures.
                    if (n.late + n.missing == 0) continue;
                    std::string text = label(subscriber) + " from " + label(writer) + ": " + std::to_string(n.inTime) +
                                       " of " + std::to_string(n.expected) + " changes in time, " +
                                       std::to_string(n.missing) + " missing, " + std::to_string(n.late) + " late";
                    if (n.late) text += " (worst " + seconds(n.worstLate) + ")";
                    if (n.missing)
                        text += "; first missing written " + seconds(n.firstMissing - from) + " into the window";
                    failures.push_back(text);
                }
            }
            std::printf("phase %zu \"%s\": window %s, %llu changes to deliver: %llu in time, %llu late, %llu missing\n",
                        number, phase.name.c_str(), seconds(to - from).c_str(),
                        static_cast<unsigned long long>(total.expected), static_cast<unsigned long long>(total.inTime),
                        static_cast<unsigned long long>(total.late), static_cast<unsigned long long>(total.missing));
            // logOnsIn may add failures, so it runs before they are reported.
            const std::string logOns = logOnsIn(phase, failures);
            if (!logOns.empty()) std::printf("    logged on after the fault: %s\n", logOns.c_str());
            for (const std::string& f : failures) fail("phase \"" + phase.name + "\": " + f);
        }
    }

    // Who logged on in the phase, and how long after the fault was over; later than the settling
    // time is a failure: the changes of that time are missed.
    std::string logOnsIn(const Phase& phase, std::vector<std::string>& failures) const {
        std::string text;
        for (const auto* group : {&m_Writers, &m_Subscribers})
            for (const ServiceLog& s : *group)
                for (std::uint64_t t : s.connects) {
                    // Log-ons from the fault up to the next fault count. One before resumed is
                    // reported as 0.0 s.
                    if (t < phase.fault || t >= phase.next) continue;
                    const std::uint64_t after = t > phase.resumed ? t - phase.resumed : 0;
                    text += (text.empty() ? "" : ", ") + s.name + " " + seconds(after);
                    // For example, resumed 10000, a log-on at 17000 and settle 5000 give 7.0 s,
                    // which is a failure.
                    if (after > m_Options.settleMs)
                        failures.push_back(label(s) + " logged on " + seconds(after) + " after the fault was over");
                }
        return text;
    }

    Counts deliveries(const std::vector<Change>& changes, const std::unordered_map<std::string, std::uint64_t>& got,
                      std::uint64_t from, std::uint64_t to) const {
        Counts n;
        for (const Change& c : changes) {
            // Only acknowledged changes inside the window are expected to arrive.
            if (c.time < from || c.time >= to || !c.acknowledged) continue;
            ++n.expected;
            const auto found = got.find(key(c.obj, c.value));
            if (found == got.end()) {
                // The post-increment tests the count before it rises, so only the first missing
                // change sets firstMissing.
                if (n.missing++ == 0) n.firstMissing = c.time;
            } else if (found->second > c.time + m_Options.deadlineMs) {
                ++n.late;
                n.worstLate = std::max(n.worstLate, found->second - c.time);
            } else {
                ++n.inTime;
            }
        }
        return n;
    }

    // ------------------------------------------------------------------ order and repeats

    // A value received again was sent again by a synchronisation when something synchronised in
    // between or shortly before: a fault or its end (the MainUnits synchronise with each other and
    // pass on what they take, equal values too), or a log-on of the subscriber or the writer (whose
    // objects go out just before its OnConnected is noted).
    bool sentAgain(const ServiceLog& subscriber, const std::string& obj, std::uint64_t first,
                   std::uint64_t again) const {
        // upper_bound needs each list in ascending order. near takes the last moment up to one
        // second after the repeat, and accepts it when it lies after the first receipt or within
        // settle before the repeat. With first 18000, again 20000 and settle 5000: a moment at
        // 21000 or 19000 counts, one at 16000 counts through settle, and one at 14000 does not.
        constexpr std::uint64_t NOTED_AFTER_MS = 1000;
        auto near = [&](const std::vector<std::uint64_t>& times) {
            const auto it = std::upper_bound(times.begin(), times.end(), again + NOTED_AFTER_MS);
            if (it == times.begin()) return false;
            const std::uint64_t last = *std::prev(it);
            return last > first || last + m_Options.settleMs >= again;
        };
        if (near(m_Events) || near(subscriber.connects)) return true;
        // The writer is found through m_Owner. An object no writer named in an O line is checked
        // only against the events and the subscriber's log-ons.
        const auto owner = m_Owner.find(obj);
        return owner != m_Owner.end() && near(m_Writers[owner->second].connects);
    }

    void checkOrder() {
        std::uint64_t backwards = 0, repeats = 0, resent = 0;
        for (const ServiceLog& s : m_Subscribers) {
            // Per phase: how many, and the first example.
            std::map<std::string, std::pair<std::uint64_t, std::string>> older, twice;
            // Per object, the latest value and its time since the subscriber's last S or D line,
            // so comparisons never cross a reconnection.
            std::unordered_map<std::string, std::pair<unsigned, std::uint64_t>> last;  // per connection
            for (const Line& line : s.lines) {
                if (line.kind == 'S' || line.kind == 'D') last.clear();
                if (line.kind != 'R' || line.fields.size() < 2) continue;
                const std::string& obj = line.fields[0];
                const unsigned value = static_cast<unsigned>(std::stoul(line.fields[1]));
                const auto seen = last.find(obj);
                if (seen != last.end()) {
                    const auto [before, when] = seen->second;
                    const std::string example = obj + ": " + std::to_string(value) + " after " + std::to_string(before);
                    // An older value is counted and does not replace the newer one in last, so
                    // later values are still compared with the highest seen.
                    if (value < before) {
                        ++backwards;
                        auto& e = older[phaseName(line.time)];
                        if (e.first++ == 0) e.second = example;
                        continue;
                    }
                    // A repeat is excused when sentAgain finds a moment of synchronisation.
                    // Otherwise it is counted per phase, with the first example kept.
                    if (value == before) {
                        if (sentAgain(s, obj, when, line.time)) {
                            ++resent;
                        } else {
                            ++repeats;
                            auto& e = twice[phaseName(line.time)];
                            if (e.first++ == 0) e.second = example;
                        }
                    }
                }
                last[obj] = {value, line.time};
            }
            // One failure per phase and kind, not one per value.
            for (const auto& [phase, e] : older)
                fail(phase + ": " + label(s) + " received " + std::to_string(e.first) +
                     " values older than one it had received (first " + e.second + ")");
            for (const auto& [phase, e] : twice)
                fail(phase + ": " + label(s) + " received " + std::to_string(e.first) +
                     " values twice without a synchronisation between (first " + e.second + ")");
        }
        std::printf(
            "order: %llu values older than one received before, %llu received twice, %llu sent again at a "
            "synchronisation\n",
            static_cast<unsigned long long>(backwards), static_cast<unsigned long long>(repeats),
            static_cast<unsigned long long>(resent));
    }

    // ------------------------------------------------------------------ requests

    void checkCompletions() {
        std::uint64_t doubles = 0;
        for (const auto& [name, list] : m_Doubles) {
            std::map<std::string, std::pair<std::uint64_t, std::string>> byPhase;
            for (const auto& [time, codes] : list) {
                auto& e = byPhase[phaseName(time)];
                if (e.first++ == 0) e.second = codes;
            }
            const std::string writer = name;
            // m_Doubles is filled only by readChanges for members of m_Writers, so find_if finds a
            // writer with this name.
            const auto w =
                std::find_if(m_Writers.begin(), m_Writers.end(), [&](const ServiceLog& s) { return s.name == writer; });
            for (const auto& [phase, e] : byPhase)
                fail(phase + ": " + label(*w) + ": " + std::to_string(e.first) +
                     " requests completed twice (first: " + e.second + ")");
            doubles += list.size();
        }
        std::printf("requests: %llu completed twice\n", static_cast<unsigned long long>(doubles));
    }

    // ------------------------------------------------------------------ the end

    void checkPublicObjects() {
        // A missing probe file leaves an empty map for that MainUnit, so each of its objects
        // prints "-" and fails. Reading stops at the first line that does not parse.
        std::map<int, std::map<std::string, unsigned>> held;  // MainUnit -> object -> value
        for (int mu : mainUnits()) {
            auto& values = held[mu];
            std::ifstream in(fs::path(m_Options.folder) / ("probe-mu" + std::to_string(mu) + ".txt"));
            std::string v, obj;
            unsigned value = 0;
            while (in >> v >> obj >> value)
                if (v == "V") values[obj] = value;
        }
        std::size_t objects = 0, converged = 0;
        for (const ServiceLog& writer : m_Writers) {
            if (writer.role != "public") continue;
            std::map<std::string, std::pair<unsigned, unsigned>> bounds;  // last acknowledged, last sent
            for (const Line& line : writer.lines)
                if (line.kind == 'O' && !line.fields.empty()) bounds.emplace(line.fields[0], std::make_pair(0u, 0u));
            for (const Change& c : m_Changes[writer.name]) {
                auto& b = bounds[c.obj];
                // Highest, not latest: both bounds take the larger value numerically.
                b.second = std::max(b.second, c.value);
                if (c.acknowledged) b.first = std::max(b.first, c.value);
            }
            for (const auto& [obj, b] : bounds) {
                ++objects;
                std::string text;
                bool same = true;
                std::optional<unsigned> first;
                for (const auto& [mu, values] : held) {
                    const auto found = values.find(obj);
                    text += (text.empty() ? "" : ", ") + std::string("MainUnit ") + std::to_string(mu) + " " +
                            (found == values.end() ? "-" : std::to_string(found->second));
                    // Each MainUnit must hold the object within [last acknowledged, last sent],
                    // and all must agree with the first one found. With bounds 7 and 9, holdings 8
                    // and 8 pass, 8 and 9 fail, and 6 and 6 fail. With no MainUnit folder, same
                    // stays true.
                    if (found == values.end() || found->second < b.first || found->second > b.second)
                        same = false;
                    else if (!first)
                        first = found->second;
                    else if (*first != found->second)
                        same = false;
                }
                if (same) {
                    ++converged;
                    continue;
                }
                fail("public object " + obj + " of " + label(writer) + ": " + text + "; last acknowledged write " +
                     std::to_string(b.first) + ", last sent " + std::to_string(b.second));
            }
        }
        std::printf(
            "public objects: %zu of %zu hold the same value on every MainUnit, the last acknowledged or a later one "
            "sent\n",
            converged, objects);
    }

    // Each MainUnit found its history filter at every start and recorded; its WARN and ERROR lines
    // are counted, the most frequent shown.
    void checkMainUnits() {
        for (int mu : mainUnits()) {
            const fs::path folder = fs::path(m_Options.folder) / ("mu" + std::to_string(mu));
            std::uint64_t recorded = 0, files = 0;
            std::error_code error;
            // The error_code overloads: a missing data folder ends the loop instead of throwing.
            for (auto it = fs::recursive_directory_iterator(folder / "data", error); !error && it != fs::end(it);
                 it.increment(error)) {
                if (!it->is_regular_file() || it->path().extension() != ".ohd") continue;
                ++files;
                const std::uint64_t size = it->file_size();
                // A 1064-byte file adds 1000 bytes; a file of 64 bytes or less adds none.
                if (size > HIST_HEADER_SIZE) recorded += size - HIST_HEADER_SIZE;
            }
            std::map<std::string, std::uint64_t> counts, beforeLogOn;  // the latter by phase
            std::uint64_t errors = 0, warnings = 0, missingFilter = 0;
            std::ifstream in(folder / "stderr.txt");
            for (std::string text; std::getline(in, text);) {
                // The level is found by the word with a blank on each side. A line holding both
                // words counts as ERROR.
                const bool isError = text.find(" ERROR ") != std::string::npos;
                const bool isWarn = text.find(" WARN ") != std::string::npos;
                if (!isError && !isWarn) continue;
                (isError ? errors : warnings)++;
                if (text.find(MISSING_FILTER) != std::string::npos) ++missingFilter;
                // The refusal goes to a phase by the line's own timestamp. A line without one has
                // time 0 and goes to the first phase.
                if (text.find(NOT_LOGGED_ON) != std::string::npos) ++beforeLogOn[phaseName(logLineTime(text))];
                // The key is the text from the level word on, with numbers masked, so lines that
                // differ only in numbers count together.
                ++counts[normalised(text.substr(text.find(isError ? " ERROR " : " WARN ") + 1))];
            }
            std::printf("MainUnit %d: history %llu bytes in %llu files; %llu ERROR and %llu WARN lines\n", mu,
                        static_cast<unsigned long long>(recorded), static_cast<unsigned long long>(files),
                        static_cast<unsigned long long>(errors), static_cast<unsigned long long>(warnings));
            std::vector<std::pair<std::uint64_t, std::string>> top;
            for (const auto& [text, n] : counts) top.emplace_back(n, text);
            // The reverse sort puts the highest count first; equal counts order by text,
            // descending.
            std::sort(top.rbegin(), top.rend());
            for (std::size_t i = 0; i < top.size() && i < 4; ++i)
                std::printf("    %llux %s\n", static_cast<unsigned long long>(top[i].first), top[i].second.c_str());
            if (missingFilter != 0)
                fail("MainUnit " + std::to_string(mu) + " did not find its history filter (" +
                     std::to_string(missingFilter) + " times \"" + MISSING_FILTER + "\")");
            if (recorded == 0) fail("MainUnit " + std::to_string(mu) + " recorded no history");
            for (const auto& [phase, n] : beforeLogOn)
                fail(phase + ": MainUnit " + std::to_string(mu) + " refused " + std::to_string(n) +
                     " messages of services that had not logged on again (\"" + NOT_LOGGED_ON + "\")");
        }
    }

    // The time of a log line ("YYYY-MM-DD hh:mm:ss.mmm", UTC) in milliseconds; 0 when it has none.
    static std::uint64_t logLineTime(const std::string& text) {
        std::tm tm{};
        int ms = 0;
        // All seven fields must be filled. timegm reads the struct as UTC once tm_year and tm_mon
        // are moved to their bases of 1900 and 0.
        if (std::sscanf(text.c_str(), "%d-%d-%d %d:%d:%d.%d", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour,
                        &tm.tm_min, &tm.tm_sec, &ms) != 7)
            return 0;
        tm.tm_year -= 1900;
        tm.tm_mon -= 1;
        return static_cast<std::uint64_t>(timegm(&tm)) * 1000 + static_cast<std::uint64_t>(ms);
    }

    // A log line without its numbers and identifiers, so that lines of one kind count together.
    static std::string normalised(const std::string& text) {
        std::string out;
        bool inNumber = false;
        for (char c : text) {
            // A run starts only at a decimal digit, then also takes hex letters, '-' and 'x'. So
            // "code 0x8000 after 250 ms" becomes "code # after # ms", while a word that begins
            // with a hex letter stays as it is.
            const bool digit = std::isxdigit(static_cast<unsigned char>(c)) &&
                               (inNumber || std::isdigit(static_cast<unsigned char>(c)));
            if (digit || (inNumber && (c == '-' || c == 'x'))) {
                if (!inNumber) out += '#';
                inNumber = true;
                continue;
            }
            inNumber = false;
            out += c;
        }
        // Cut at 110 characters plus "...", so long lines with the same start share one key.
        return out.size() > 110 ? out.substr(0, 110) + "..." : out;
    }

    // A reference, so the options given to the constructor must outlive the Check.
    const CheckOptions& m_Options;
    std::vector<Phase> m_Phases;
    std::vector<std::uint64_t> m_Events;
    std::uint64_t m_End = 0;
    std::vector<std::string> m_ProcessFailures;
    std::vector<ServiceLog> m_Writers, m_Subscribers;
    // Per writer name, its changes in the order of its W lines.
    std::map<std::string, std::vector<Change>> m_Changes;
    std::map<std::string, std::size_t> m_Owner;  // object -> writer
    // Per subscriber name, the first receipt time of each "object value" key.
    std::map<std::string, std::unordered_map<std::string, std::uint64_t>> m_Received;
    // Per writer name, the time and both codes of every answer after a request's first.
    std::map<std::string, std::vector<std::pair<std::uint64_t, std::string>>> m_Doubles;
    int m_nFailures = 0;
};

}  // namespace

// argv[2] is the folder and argv[1] is not read here. Options follow in pairs, in seconds turned
// into milliseconds, so "-settle 2.5" gives 2500. A last option without a value is ignored, and a
// value that is not a number gives 0.
bool readCheckOptions(int argc, const char** argv, CheckOptions& options) {
    if (argc < 3) {
        std::fprintf(stderr, "check needs the soak's folder\n");
        return false;
    }
    options.folder = argv[2];
    for (int i = 3; i + 1 < argc; i += 2) {
        const std::string arg = argv[i];
        const std::uint64_t ms = static_cast<std::uint64_t>(std::atof(argv[i + 1]) * 1000);
        if (arg == "-settle")
            options.settleMs = ms;
        else if (arg == "-deadline")
            options.deadlineMs = ms;
        else {
            std::fprintf(stderr, "unknown option %s\n", arg.c_str());
            return false;
        }
    }
    return true;
}

// The temporary Check holds options by reference, which stays valid for the whole call.
int runCheck(const CheckOptions& options) { return Check(options).run(); }

}  // namespace Soak
