// A transaction's commit cut short at any step of its files - the copies, the object pages, the
// commit marker's removal, the copies' removal - and then a start of the MainUnit: every object of
// the transaction is as it was before or as the transaction made it, all of them alike, and the
// history holds no copy left over.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "KessTools/KMTime.h"
#include "KessTypes/Convert.h"
#include "support/FileCutter.h"
#include "support/LogCapture.h"
#include "sync/TransactionFixture.h"

using namespace KessVaro;
using namespace KessVaroTest;
using KessTypes::Binary16;

namespace {
// Named, as the other transaction tests use the same identifier names.
namespace crash {

class TransactionCrash : public TransactionFixture {};

const Binary16 kRequester = testId(0x5E, 0x21);
const Binary16 kA = testId(0xA1, 0x01), kB = testId(0xA1, 0x02);

// What a start shows: the values of A and B, which numbered objects exist, the history's files.
using State = std::map<std::string, std::string>;

std::string listed(const State& state) {
    std::string out;
    for (const auto& [key, value] : state) out += "  " + key + " = " + value + "\n";
    return out;
}

TEST_F(TransactionCrash, EveryCutLeavesTheChangeWhollyMadeOrNotAtAll) {
    LogCapture quiet;
    const std::string history = m_Dir / "history";
    std::filesystem::create_directories(history);
    conf.History.HistEnabled = true;
    conf.History.HistPath = KessTypes::Convert::toWString(history + "/");
    const auto shown = [&](int commits) {
        State state{{"A", appValue(kA).toString()}, {"B", appValue(kB).toString()}};
        for (int n = 0; n < commits; ++n)
            state["object " + std::to_string(n)] = store().isObjRegistered(APP_TYPE, testId(0xC0, n)) ? "yes" : "no";
        for (const auto& entry : std::filesystem::recursive_directory_iterator(history))
            state["history " + std::filesystem::relative(entry.path(), history).string()] = "";
        return state;
    };
    // Commit number n gives A and B its value and adds object n, later than every commit before;
    // then the process ends (cut or not) and the MainUnit starts again.
    const auto commitNumber = [&](int n, std::optional<std::size_t> cut) {
        KessTools::Socket& s = loggedOnService(kRequester);
        const Binary16 value = testId(0x1D, static_cast<unsigned char>(n));
        // The MainUnit stamps each commit with its own clock: the next one's changes come later.
        const std::uint64_t time = KessTools::KMTime::getCurrentTime();
        std::vector<ObjHandle*> objects{appObject(kA, value, time), appObject(kB, value, time),
                                        appObject(testId(0xC0, static_cast<unsigned char>(n)), value, time)};
        std::size_t steps = 0;
        {
            FileCutter cutter(cut);
            EXPECT_EQ(0, commit(s, kRequester, 200 + static_cast<std::uint64_t>(n), objects, time));
            transAnswer(s, nullptr);
            for (ObjHandle*& h : objects) freeObjHandle(&store(), h);
            // The process is gone before anything else reaches the disk.
            frame.reset();
            steps = cutter.steps().size();
        }
        startTransactionFrame(false);
        return steps;
    };

    startTransactionFrame(false);
    registerApp(kA, testId(0x1D, 0xFF));
    registerApp(kB, testId(0xFF, 0x1D));
    int commits = 0;
    const State first = shown(1);
    const std::size_t cuts = commitNumber(commits++, std::nullopt);
    ASSERT_NE(first, shown(1));
    ASSERT_GT(cuts, 8u);
    // The steps of the later commits differ a little (a new changer writes the origin table).
    for (std::size_t cut = 0; cut <= cuts + 2; ++cut) {
        SCOPED_TRACE("cut after " + std::to_string(cut) + " steps");
        const int n = commits++;
        const State before = shown(n + 1);
        commitNumber(n, cut);
        State made = before;
        made["A"] = made["B"] = testId(0x1D, static_cast<unsigned char>(n)).toString();
        made["object " + std::to_string(n)] = "yes";
        const State found = shown(n + 1);
        EXPECT_TRUE(found == before || found == made) << "found:\n" << listed(found) << "before:\n" << listed(before);
    }
}

}  // namespace crash
}  // namespace
