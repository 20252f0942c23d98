// The share of a long operation shown on a terminal, nothing elsewhere.

#include <gtest/gtest.h>

#include <unistd.h>

#include "platform/tools/Progress.h"
#include "support/Terminal.h"

using KessTools::Progress;
using KessTools::TerminalProgress;

TEST(TerminalProgress, RewritesOneLineAsTheShareGrowsAndWipesItAtTheEnd) {
    KessVaroTest::Terminal terminal;
    ASSERT_TRUE(terminal.isOpen());
    {
        TerminalProgress progress("copying", terminal.end());
        EXPECT_TRUE(Progress::isWatched());
        Progress::report(0, 0);  // no total yet: nothing to show
        Progress::report(1, 4);
        Progress::report(1, 4);
        Progress::report(2, 8);  // the same share: not drawn again
        Progress::report(3, 4);
        Progress::report(9, 4);  // past the end counts as all of it
        EXPECT_EQ("\rcopying: 25%\rcopying: 75%\rcopying: 100%", terminal.read(5000));
    }
    EXPECT_FALSE(Progress::isWatched());
    EXPECT_EQ("\r" + std::string(std::string("copying: 100%").size(), ' ') + "\r", terminal.read(5000));

    // Nothing drawn, nothing wiped.
    { TerminalProgress idle("idle", terminal.end()); }
    EXPECT_EQ("", terminal.read());
}

TEST(TerminalProgress, ShowsNothingOnAPipeAndGivesTheThreadBackToTheWatcherBefore) {
    int pipeEnds[2];
    ASSERT_EQ(0, ::pipe(pipeEnds));
    std::vector<std::pair<std::uint64_t, std::uint64_t>> seen;
    {
        Progress::Scope outer([&](std::uint64_t done, std::uint64_t total) { seen.emplace_back(done, total); });
        {
            TerminalProgress onPipe("dump", pipeEnds[1]);
            Progress::report(5, 10);  // the outer watcher still watches: a pipe shows nothing
            Progress::Scope inner([&](std::uint64_t, std::uint64_t) { seen.emplace_back(0, 0); });
            Progress::report(6, 10);
        }
        Progress::report(7, 10);
    }
    Progress::report(8, 10);
    EXPECT_FALSE(Progress::isWatched());
    EXPECT_EQ((std::vector<std::pair<std::uint64_t, std::uint64_t>>{{5, 10}, {0, 0}, {7, 10}}), seen);
    ::close(pipeEnds[1]);
    char byte = 0;
    EXPECT_EQ(0, ::read(pipeEnds[0], &byte, 1));
    ::close(pipeEnds[0]);
}
