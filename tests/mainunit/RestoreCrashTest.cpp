// A restore cut short at any moment - its own steps or the start that follows it - and then a
// start: the node finds its data as before the restore or as the set has it, every object with the
// changers its origin table names, never a mix of the two, an empty store or a lost object.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <thread>

#include "mainunit/RestoreLab.h"
#include "support/FileCutter.h"
#include "support/LogCapture.h"

namespace KessVaroTest {
namespace {

namespace fs = std::filesystem;

// The steps a process made before it stopped, for the message of a failure.
std::string trail(const std::vector<std::string>& steps) {
    std::string text;
    for (const std::string& step : steps) text += "  " + step + "\n";
    return text;
}

TEST(RestoreCrash, EveryCutLeavesTheDataBeforeOrTheSetsData) {
    LogCapture quiet(KessTools::ELogLevel_FATAL);
    RestoreLab lab;
    for (const bool newTimeStamps : {false, true}) {
        SCOPED_TRACE(newTimeStamps ? "new time stamps" : "as in the set");
        lab.reset();
        const std::string before = lab.fingerprint();
        std::size_t cuts = 0;
        {
            RestoreLab::Node node = lab.start();
            FileCutter counter;
            lab.restore(node, newTimeStamps);
            cuts = counter.steps().size();
        }
        const std::string after = lab.fingerprint();
        ASSERT_NE(before, after);
        ASSERT_GT(cuts, 20u);
        for (std::size_t cut = 0; cut <= cuts; ++cut) {
            SCOPED_TRACE("cut after " + std::to_string(cut) + " steps");
            lab.reset();
            std::vector<std::string> steps;
            {
                RestoreLab::Node node = lab.start();
                FileCutter cutter(cut);
                lab.restore(node, newTimeStamps);
                node = RestoreLab::Node();  // the process is gone before anything else runs
                steps = cutter.steps();
            }
            const std::string found = lab.fingerprint();
            EXPECT_TRUE(found == before || found == after) << "found:\n" << found << "steps:\n" << trail(steps);
            // What the start recovered stays as it is.
            EXPECT_EQ(found, lab.fingerprint());
        }
    }
}

// The same with real processes: a restore killed at random moments, each followed by a start.
TEST(RestoreCrash, RestoreKilledAtRandomMomentsLeavesTheDataBeforeOrTheSetsData) {
    LogCapture quiet(KessTools::ELogLevel_FATAL);
    RestoreLab lab;
    lab.reset();
    const std::string before = lab.fingerprint();
    // The node runs; a child of this process takes it over and restores, and is killed or ends.
    const auto spawn = [&] {
        RestoreLab::Node node = lab.start();
        const pid_t pid = ::fork();
        if (pid == 0) {
            lab.restore(node, false);
            ::_exit(0);
        }
        // This process's copy of the node only closes its files.
        return pid;
    };
    // How long a whole restore takes here.
    const auto begun = std::chrono::steady_clock::now();
    pid_t pid = spawn();
    ASSERT_GT(pid, 0);
    int status = 0;
    ASSERT_EQ(pid, ::waitpid(pid, &status, 0));
    const auto whole = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - begun);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const std::string after = lab.fingerprint();
    ASSERT_NE(before, after);

    const unsigned seed = std::random_device()();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    std::uniform_int_distribution<long> moment(0, static_cast<long>(whole.count()));
    int old = 0, restored = 0;
    for (int round = 0; round < 60; ++round) {
        lab.reset();
        pid = spawn();
        ASSERT_GT(pid, 0);
        const long at = moment(random);
        std::this_thread::sleep_for(std::chrono::microseconds(at));
        ::kill(pid, SIGKILL);
        ASSERT_EQ(pid, ::waitpid(pid, &status, 0));
        const std::string found = lab.fingerprint();
        EXPECT_TRUE(found == before || found == after) << "killed after " << at << " us:\n" << found;
        (found == before ? old : restored) += 1;
    }
    std::cout << "[          ] " << old << " kills found the data before the restore, " << restored
              << " the set's data (a whole restore takes " << whole.count() << " us)" << std::endl;
}

}  // namespace
}  // namespace KessVaroTest
