/*
 * Tests CleanUp's background removal of old objects in two scopes, INVALID and UNUSED, against a
 * TestStore. RecordingExecute receives each batch of candidates, records it and removes the
 * candidates from the store. The fixture passes the recorder to CleanUp and creates objects with a
 * validity flag and a context, both stamped with a chosen change time. Each test sets the static
 * times and pause, then the scopes, then calls init and start, and waits until enough runs have
 * been logged. The static settings outlive the fixture, so its destructor puts them back.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "KessTools/KMTime.h"
#include "KessTypes/KVAArray.h"
#include "mainunit/CleanUp.h"
#include "objstore/DataTypes.h"
#include "objstore/Obj.h"
#include "objstore/ObjType.h"
#include "objstore/ObjHandle.h"
#include "objstore/ObjManager.h"
#include "support/LogCapture.h"
#include "support/TypeFixtures.h"
#include "support/NumberedId.h"

using namespace KessVaro;
using KessTypes::Binary16;
using KessTypes::KVAArray;
using KessVaroTest::LogCapture;
using KessVaroTest::TestStore;
namespace Types = KessVaroTest::Types;
using KessVaroTest::id;

namespace {

// Ten minutes, far longer than any wait in these tests, so a timer or pause of this length never
// ends on its own during a test.
constexpr std::uint32_t LONG_MS = 600000;

// Polls the predicate about once a millisecond and returns false once the limit (20 s by default)
// has passed, so ASSERT_TRUE fails instead of the test hanging on a run that never comes.
template <typename Pred>
bool waitFor(Pred pred, std::chrono::milliseconds limit = std::chrono::milliseconds(20000)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Records each call and removes every candidate from the store.
class RecordingExecute : public CleanUp::Execute {
public:
    explicit RecordingExecute(ObjManager& mng) : m_Mng(mng) {}
    // Runs on CleanUp's thread and ignores the stop flag. The IDs are read before removeObj. The
    // handle goes to removeObj through a local copy, so whatever removeObj does to its argument
    // leaves the candidate list as it was. count reports every candidate as removed.
    std::int32_t execute(const std::atomic<bool>&, std::vector<ObjHandle*>& candidates, std::uint32_t& count,
                         Select* selection) override {
        std::lock_guard lock(m_Mutex);
        Call call{selection, {}};
        KessTools::CriticalSection::Lock storeLock(m_Mng.getLock());
        for (ObjHandle* h : candidates) {
            call.ids.push_back(h->getObj()->getObjID());
            ObjHandle* removed = h;
            m_Mng.removeObj(removed);
        }
        count = static_cast<std::uint32_t>(candidates.size());
        m_Calls.push_back(call);
        return 0;
    }
    // One batch: the selection CleanUp passed and the candidates' IDs in the order given.
    struct Call {
        Select* selection;
        std::vector<Binary16> ids;
    };
    // Returns a copy under the mutex, so the test thread can read while CleanUp's thread may still
    // append.
    std::vector<Call> calls() {
        std::lock_guard lock(m_Mutex);
        return m_Calls;
    }

private:
    ObjManager& m_Mng;
    std::mutex m_Mutex;
    std::vector<Call> m_Calls;
};

class CleanUpTest : public ::testing::Test {
protected:
    TestStore store;
    ObjManager* mng = &store.mng;
    RecordingExecute recorder{store.mng};
    LogCapture log;
    CleanUp cleanUp;

    // The recorder is set before any test calls init or start, so every run reaches it.
    CleanUpTest() { cleanUp.setExecute(&recorder); }
    // The thread is stopped before the statements are released, so a run can't use them
    // afterwards. setTimes and setPause are static, and without resetting them one test's values
    // would carry into the next.
    ~CleanUpTest() override {
        cleanUp.stop();
        cleanUp.releaseStatements();
        CleanUp::setTimes(1800000, 43200000, 2592000000ULL);
        CleanUp::setPause(5000);
    }
    // An object of the type, changed at `time`; valid or not.
    void add(std::uint32_t typeID, int n, bool valid, std::uint64_t time, const Binary16& context = Binary16::EMPTY) {
        // One store lock covers creating the object and both writes. Attribute 0 holds the
        // validity flag and attribute 2 the context, both stamped with `time`, which the age check
        // reads. ASSERT_NE returns from add if creation fails.
        KessTools::CriticalSection::Lock lock(store.mng.getLock());
        ObjHandle* h = store.create(typeID, id(n));
        ASSERT_NE(nullptr, h);
        EXPECT_LE(0, store.mng.setAttribUnsave<DT::Bool>(h, false, time, Binary16::EMPTY, 0, &valid, 1, false));
        EXPECT_LE(0, store.mng.setAttribUnsave<DT::ID>(h, false, time, Binary16::EMPTY, 2, &context, 1, false));
        store.release(h);
    }
    // Each run logs exactly one INFO line ending in " objects removed", so this count is the
    // number of finished runs.
    std::size_t runsLogged() { return log.count(" objects removed", KessTools::ELogLevel_INFO); }
};

TEST_F(CleanUpTest, StatementsCarryTheScopeConditionsAndSurviveASecondInit) {
    // init creates one statement object per scope and a selection for each. The statements are of
    // type STATEMENT and are not registered in the store.
    cleanUp.init(&mng);
    ObjHandle* invalid = cleanUp.getStatement(CleanUp::EScope_INVALID);
    ObjHandle* unused = cleanUp.getStatement(CleanUp::EScope_UNUSED);
    ASSERT_NE(nullptr, invalid);
    ASSERT_NE(nullptr, unused);
    ASSERT_NE(nullptr, cleanUp.getSelection(CleanUp::EScope_INVALID));
    ASSERT_NE(nullptr, cleanUp.getSelection(CleanUp::EScope_UNUSED));

    // Renders the attribute as text so that a mismatch shows the actual values.
    auto values = [&](ObjHandle* h, std::uint8_t attrib) {
        KVAArray array;
        EXPECT_EQ(0, store.mng.getAttrib(h, attrib, array, 0));
        std::ostringstream text;
        text << array;
        return text.str();
    };
    auto expectArray = [&](ObjHandle* h, std::uint8_t attrib, KVAArray expected) {
        KVAArray array;
        EXPECT_EQ(0, store.mng.getAttrib(h, attrib, array, 0));
        EXPECT_TRUE(array == expected) << int(attrib) << ": " << values(h, attrib);
    };
    auto bytes = [](std::vector<std::uint8_t> list) {
        KVAArray a(KessTypes::EDataType_BYTE);
        for (auto b : list) a.addByte(b);
        return a;
    };
    auto bins = [](std::vector<Binary16> list) {
        KVAArray a(KessTypes::EDataType_BINARY16);
        for (auto& b : list) a.addBin16(b);
        return a;
    };
    EXPECT_EQ(Types::STATEMENT, invalid->getObj()->getType()->getTypeID());
    EXPECT_FALSE(invalid->isRegistered());
    expectArray(invalid, 3, bytes({}));
    expectArray(invalid, 6, bytes({10, 7, 1}));
    expectArray(invalid, 8, bytes({0, 5, 1}));
    // Index 2 of attribute 9 is the operand the stop test watches being rewritten before a run
    // selects.
    expectArray(invalid, 9, bins({id(0), Binary16::MAX, id(0)}));
    expectArray(invalid, 13, bytes({2}));
    expectArray(unused, 3, bytes({3}));
    expectArray(unused, 4, bins({id(12)}));
    expectArray(unused, 6, bytes({10, 1}));
    expectArray(unused, 8, bytes({0, 1}));
    expectArray(unused, 9, bins({id(0), id(0)}));
    expectArray(unused, 13, bytes({0}));

    // A second init reuses the existing statements instead of creating new ones. After
    // releaseStatements the getters return null.
    cleanUp.init(&mng);
    EXPECT_EQ(invalid, cleanUp.getStatement(CleanUp::EScope_INVALID));
    EXPECT_EQ(unused, cleanUp.getStatement(CleanUp::EScope_UNUSED));
    EXPECT_TRUE(cleanUp.releaseStatements());
    EXPECT_EQ(nullptr, cleanUp.getStatement(CleanUp::EScope_INVALID));
}

TEST_F(CleanUpTest, WithBothScopesOffEveryRunRemovesNothing) {
    // An invalid, old object that would be removed if any scope were on.
    add(Types::PLAIN, 1, false, 1000);
    // The small times let runs follow each other quickly, so three runs are logged well within
    // waitFor's limit.
    CleanUp::setTimes(1, 0, 0);
    cleanUp.setScopes(false, false);
    cleanUp.init(&mng);
    ASSERT_EQ(0, cleanUp.start());
    ASSERT_TRUE(waitFor([&] { return runsLogged() >= 3; }));
    cleanUp.stop();
    for (const LogCapture::Line& line : log.lines()) {
        if (line.message.find("objects removed") == std::string::npos) continue;
        EXPECT_EQ("0 objects removed", line.message);
        // rfind with position 0 tests for a prefix: each line's location must start with
        // "CleanUp".
        EXPECT_EQ(0u, line.location.rfind("CleanUp", 0)) << line.location;
    }
    EXPECT_TRUE(recorder.calls().empty());
}

TEST_F(CleanUpTest, CandidatesOfEachScopeGoToTheOwnerAfterTheirAge) {
    const std::uint64_t now = KessTools::KMTime::getCurrentTime();
    // Expected result of the first run: the INVALID scope selects only object 1. Object 2 is
    // valid, object 3 has the MAX context, and object 4 is too young. The UNUSED scope selects
    // object 5.
    add(Types::COUNTER, 1, false, 1000);                 // invalid and old: removed
    add(Types::COUNTER, 2, true, 1000);                  // valid
    add(Types::COUNTER, 3, false, 1000, Binary16::MAX);  // the administrator's context
    add(Types::COUNTER, 4, false, now);                  // too young, except for an immediate run
    add(Types::PLAIN, 5, true, 1000);                    // in the clean-up scope and old
    // No pause, so each selection goes to the recorder at once.
    CleanUp::setPause(0);
    CleanUp::setTimes(LONG_MS, 0, 3600000);
    cleanUp.setScopes(true, true);
    cleanUp.init(&mng);
    ASSERT_EQ(0, cleanUp.start());
    ASSERT_TRUE(waitFor([&] { return runsLogged() >= 1; }));
    std::vector<RecordingExecute::Call> calls = recorder.calls();
    // The first call belongs to the INVALID scope and the second to UNUSED. Both are counted in a
    // single "2 objects removed" line.
    ASSERT_EQ(2u, calls.size());
    EXPECT_EQ(std::vector<Binary16>{id(1)}, calls[0].ids);
    EXPECT_EQ(cleanUp.getSelection(CleanUp::EScope_INVALID), calls[0].selection);
    EXPECT_EQ(std::vector<Binary16>{id(5)}, calls[1].ids);
    EXPECT_EQ(cleanUp.getSelection(CleanUp::EScope_UNUSED), calls[1].selection);
    EXPECT_EQ(1u, log.count("2 objects removed"));

    // The immediate run applies no age limit, so object 4, changed at `now`, is removed in a third
    // call.
    cleanUp.runNow();
    ASSERT_TRUE(waitFor([&] { return runsLogged() >= 2; }));
    calls = recorder.calls();
    ASSERT_EQ(3u, calls.size());
    EXPECT_EQ(std::vector<Binary16>{id(4)}, calls[2].ids);
}

// Object 1 is valid, so nothing is selected. The run still logs within seconds although the pause
// is ten minutes, which shows that an empty selection skips the pause.
TEST_F(CleanUpTest, EmptySelectionNeitherCallsNorPauses) {
    add(Types::COUNTER, 1, true, 1000);
    CleanUp::setPause(LONG_MS);
    CleanUp::setTimes(LONG_MS, LONG_MS, 0);
    cleanUp.setScopes(true, true);
    cleanUp.init(&mng);
    ASSERT_EQ(0, cleanUp.start());
    cleanUp.runNow();
    ASSERT_TRUE(waitFor([&] { return runsLogged() >= 1; }));
    EXPECT_EQ(1u, log.count("0 objects removed"));
    EXPECT_TRUE(recorder.calls().empty());
}

TEST_F(CleanUpTest, StopDuringThePauseEndsAtOnceWithoutCallback) {
    // Invalid and old, so the immediate run selects it and then waits out the ten-minute pause.
    add(Types::COUNTER, 1, false, 1000);
    CleanUp::setPause(LONG_MS);
    CleanUp::setTimes(LONG_MS, LONG_MS, 0);
    cleanUp.setScopes(true, false);
    cleanUp.init(&mng);
    ASSERT_EQ(0, cleanUp.start());
    cleanUp.runNow();
    // The immediate run's threshold is written right before the selection that precedes the pause.
    ObjHandle* statement = cleanUp.getStatement(CleanUp::EScope_INVALID);
    // Polls the statement itself, because the threshold written there is the only sign that the
    // run has reached its selection.
    ASSERT_TRUE(waitFor([&] {
        KVAArray operands;
        Binary16 last;
        store.mng.getAttrib(statement, 9, operands, 0);
        operands.getBin16(2, last);
        return last == Binary16(std::uint64_t{253402300799999ULL});
    }));
    const auto start = std::chrono::steady_clock::now();
    cleanUp.stop();
    // A sixth of LONG_MS (60000 ms) is far below the pause, so stop must interrupt the pause
    // instead of waiting for it to end.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(LONG_MS / 10));
    EXPECT_TRUE(cleanUp.hasEnded());
    EXPECT_TRUE(recorder.calls().empty());
    // The pause ended without any callback, so the selected object is still registered.
    EXPECT_TRUE(store.mng.isObjRegistered(Types::COUNTER, id(1)));
}

}  // namespace
