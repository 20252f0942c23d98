// The soak's check (KessVaroSoak check) on small soak folders written here: what every subscriber
// received, judged per phase, subscriber and writer, and the state at the end.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "mainunit/HostProgram.h"
#include "support/TempFolder.h"

namespace KessVaroTest {
namespace {

namespace fs = std::filesystem;

// The IDs of the object W1 writes and of the public object P1 writes; the logs and the probe name
// them by these strings, so a case that rewrites a log must use them too.
const std::string OBJ = "0b000000-0000-4000-8000-000000000001";
const std::string PUB = "0b000000-0000-4000-8000-000000000002";

// One phase from 1 s to 20 s; with a settling and a deadline of 1 s the changes made from 2 s to
// 19 s count. W1 writes OBJ twice, P1 writes PUB once (its answer noted before the write, as the
// framework's event thread may), S1 receives all three; the MainUnit holds PUB's value at the end
// and has recorded history.
struct Soak {
    // Times are in milliseconds; the phase that opens at 1000 is the one the failures call
    // "start", and the 20000 line ends it.
    std::string timeline = "1000 fault start\n1000 resumed\n20000 end\n";
    // OBJ gets value 1 at 5000 and value 2 at 6000, so a subscriber must report both values of OBJ
    // for the phase to pass.
    std::string writer =
        "S 1000 writer W1 1 x\nC 1100\nO 1100 " + OBJ + "\nW 5000 " + OBJ + " 1\nW 6000 " + OBJ + " 2\n";
    // The write at 5000 gives PUB the value 7 with request 3, and the A line answers request 3
    // with code 0x00000000, which the "answered twice" case prints as OK.
    std::string publicWriter =
        "S 1000 public P1 1 x\nC 1100\nO 1100 " + PUB + "\nA 5001 3 0x00000000\nW 5000 " + PUB + " 7 3\n";
    // S1 reports each value 100 ms after its write (5100, 6100, and 5100 for PUB), well inside the
    // 1 s deadline; the cases replace or extend these lines.
    std::string subscriber =
        "S 1000 subscriber S1 1 x\nC 1200\nR 5100 " + OBJ + " 1\nR 6100 " + OBJ + " 2\nR 5100 " + PUB + " 7\n";
    // The value the MainUnit holds for PUB at the end; it must equal the last acknowledged write,
    // 7, or the check reports an older value.
    std::string probe = "V " + PUB + " 7\n";
    // Written as the MainUnit's stderr; it stays empty unless a case gives the check an error line
    // to find there.
    std::string mainUnitErrors;
};

class SoakCheck : public ::testing::Test {
protected:
    // Writes the folder, runs the check; its exit status and what it printed.
    std::pair<int, std::string> check(const Soak& soak) {
        // Each call gets its own numbered folder, so the runs of one test never read each other's
        // files.
        const fs::path folder = m_Dir / ("soak" + std::to_string(++m_nRuns));
        fs::create_directories(folder / "logs");
        fs::create_directories(folder / "mu1" / "data" / "hist1");
        auto write = [](const fs::path& file, const std::string& text) { std::ofstream(file) << text; };
        write(folder / "timeline.txt", soak.timeline);
        write(folder / "logs" / "W1.events", soak.writer);
        write(folder / "logs" / "P1.events", soak.publicWriter);
        write(folder / "logs" / "S1.events", soak.subscriber);
        write(folder / "probe-mu1.txt", soak.probe);
        write(folder / "mu1" / "stderr.txt", soak.mainUnitErrors);
        // A non-empty file under data/hist1 gives mu1 the recorded history that the Soak comment
        // requires.
        write(folder / "mu1" / "data" / "hist1" / "1.ohd", std::string(100, 'h'));
        const std::string out = (folder / "out.txt").string();
        // These are the 1 s settling time and the 1 s deadline that the Soak comment relies on;
        // stdout lands in out.txt and is read back below, stderr in err.txt.
        const pid_t pid =
            spawnProgram(buildProgram("KessVaroSoak"), {"check", folder.string(), "-settle", "1", "-deadline", "1"},
                         out, (folder / "err.txt").string());
        // status stays -1 when the spawn failed, and WIFEXITED is false both then and after a
        // death by signal, so both return -1.
        int status = -1;
        if (pid > 0) ::waitpid(pid, &status, 0);
        std::stringstream printed;
        printed << std::ifstream(out).rdbuf();
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, printed.str()};
    }

    TempFolder m_Dir;
    int m_nRuns = 0;
};

TEST_F(SoakCheck, EachFailureNamesItsPhaseSubscriberAndWriter) {
    struct Case {
        const char* name;
        void (*change)(Soak&);
        const char* failure;  // nullptr: everything held
    };
    // Besides the numbered changes: "never came" drops OBJ's value 2 and the C line, "older value"
    // adds OBJ 1 at 9000 after 2 had come, and "twice" adds OBJ 2 at 15000 with nothing between it
    // and the 2 at 6100.
    const Case cases[] = {
        {"all delivered", [](Soak&) {}, nullptr},
        {"a change never came",
         [](Soak& s) { s.subscriber = "S 1000 subscriber S1 1 x\nR 5100 " + OBJ + " 1\nR 5100 " + PUB + " 7\n"; },
         "phase \"start\": subscriber S1 (MainUnit 1) from writer W1 (MainUnit 1): 1 of 2 changes in time, 1 missing"},
        {"a change came only after the deadline",
         [](Soak& s) {
             // The value 2 now comes at 7500, 1500 ms after its write at 6000 and past the 1 s
             // deadline, so the check counts it as late, not as missing.
             s.subscriber =
                 "S 1000 subscriber S1 1 x\nR 5100 " + OBJ + " 1\nR 7500 " + OBJ + " 2\nR 5100 " + PUB + " 7\n";
         },
         "from writer W1 (MainUnit 1): 1 of 2 changes in time, 0 missing, 1 late"},
        {"an older value after a newer one", [](Soak& s) { s.subscriber += "R 9000 " + OBJ + " 1\n"; },
         "phase \"start\": subscriber S1 (MainUnit 1) received 1 values older than one it had received"},
        {"a value twice with nothing between", [](Soak& s) { s.subscriber += "R 15000 " + OBJ + " 2\n"; },
         "phase \"start\": subscriber S1 (MainUnit 1) received 1 values twice"},
        {"a request answered twice", [](Soak& s) { s.publicWriter += "A 9000 3 0xFFF02BA8\n"; },
         "phase \"start\": public writer P1 (MainUnit 1): 1 requests completed twice (first: 0x00000000 OK, then "
         "0xFFF02BA8 NOT_ANSWERED)"},
        {"a request refused",
         [](Soak& s) {
             // The answer now comes after the write and carries a code other than 0x00000000, so
             // the one request counts as not acknowledged.
             s.publicWriter = "S 1000 public P1 1 x\nO 1100 " + PUB + "\nW 5000 " + PUB + " 7 3\nA 5001 3 0xFFF02BEC\n";
         },
         "public writer P1 (MainUnit 1): 1 of 1 requests not acknowledged (0xFFF02BEC OBJECT_MISSING x1)"},
        {"a MainUnit holds an older value", [](Soak& s) { s.probe = "V " + PUB + " 6\n"; },
         "MainUnit 1 6; last acknowledged write 7"},
        {"no history filter",
         [](Soak& s) {
             // An error line from the history manager in the MainUnit's stderr makes the check
             // report the history filter as not found.
             s.mainUnitErrors =
                 "2026-01-01 00:00:00.000 ERROR ObjHistMng(122): prepare failed, the object [x] is not a "
                 "instance of 'FilterBase'.\n";
         },
         "MainUnit 1 did not find its history filter"},
        {"a process died",
         [](Soak& s) { s.timeline = "1000 fault start\n1000 resumed\n3000 died S1 (exit status 139)\n20000 end\n"; },
         "S1 (exit status 139) ended by itself in phase \"start\""},
    };
    // Each case starts from a fresh Soak, so no change carries over to the next case.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Soak soak;
        c.change(soak);
        const auto [status, printed] = check(soak);
        // Exit status 1 goes with a FAIL line and 0 with "result: PASSED"; the whole report is
        // printed when a check fails.
        EXPECT_EQ(c.failure ? 1 : 0, status) << printed;
        if (c.failure) {
            EXPECT_NE(std::string::npos, printed.find("  FAIL "));
            EXPECT_NE(std::string::npos, printed.find(c.failure)) << printed;
        } else {
            EXPECT_NE(std::string::npos, printed.find("result: PASSED")) << printed;
        }
    }
}

}  // namespace
}  // namespace KessVaroTest
