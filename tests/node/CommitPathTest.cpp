// The one way a node commits a change of an object it holds, driven with what each road brings:
// the steps in their order, a disk that refuses the change (taken back, reported, the history never
// told, nobody sent anything), and a change the time rule left out (nothing persisted or sent).
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "KessTools/CriticalSection.h"
#include "KessVaro/Results.h"
#include "node/CommitPath.h"
#include "objstore/DataTypes.h"
#include "objstore/ObjHandle.h"
#include "objstore/ObjUndo.h"
#include "support/TypeFixtures.h"

using namespace KessVaro;
using namespace KessVaroTest;
using KessTypes::Binary16;

namespace {

using Trace = std::vector<std::string>;

// The store's history, as far as the path is concerned: told, or not.
class TracedHistory : public ObjMngHistoryInterface {
public:
    explicit TracedHistory(Trace& trace) : m_Trace(trace) {}
    std::int32_t notifyObj(ObjHandle*&) override { return note(); }
    std::int32_t notifyObjGroups(ObjHandle*&, const std::vector<std::uint8_t>&) override { return note(); }
    std::int32_t notifyGroup(ObjHandle*&, std::uint8_t, Group&, std::uint64_t, std::uint16_t) override { return note(); }

private:
    std::int32_t note() {
        if (m_Trace.empty() || m_Trace.back() != "history") m_Trace.push_back("history");
        return 0;
    }
    Trace& m_Trace;
};

class TracedSender final : public ChangeSender {
public:
    explicit TracedSender(Trace& trace) : m_Trace(trace) {}
    void before(ObjHandle*) override { m_Trace.push_back("receivers before"); }
    std::int32_t after(ObjHandle*) override {
        m_Trace.push_back("receivers after");
        return 0;
    }
    std::int32_t send(EFanOut kind, std::int32_t rc) override {
        m_Trace.push_back(kind == EFanOut::Keep ? "keep" : kind == EFanOut::Lose ? "lose" : "gain");
        return rc;
    }

private:
    Trace& m_Trace;
};

// What a road hands the path: a MainUnit's roads hold the history and (but for publications)
// answer; a service keeps no history; a creation makes the object; the filter and node objects of
// a MainUnit are not persisted.
struct Road {
    const char* name;
    bool history, answer, creates, persists;
};

const Road kRoads[] = {
    {"change request", true, true, false, true},
    {"create request", true, true, true, true},
    {"publication", true, false, false, true},
    {"filter publication", true, false, false, false},
    {"node publication", true, false, false, false},
    {"transaction", true, true, false, true},
    {"service write", false, false, false, true},
    {"accepted change", false, true, false, true},
};

class CommitPath : public ::testing::Test {
protected:
    CommitPath() : history(trace) {
        store.mng.setHistoryInterface(&history);
        existing = store.create(Types::PLAIN, Binary16(std::uint64_t(0x65)));
        write(existing, 17);
        trace.clear();
    }
    ~CommitPath() override {
        store.mng.setHistoryInterface(nullptr);
        if (made) store.release(made);
        store.release(existing);
    }

    void write(ObjHandle* handle, std::int32_t count) {
        KessTools::CriticalSection::Lock lock(store.mng.getLock());
        ASSERT_LE(0, store.mng.setAttribUnsave<DT::Int32>(handle, true, 7, Binary16(), Types::Plain::COUNT, &count,
                                                          1, false));
    }
    std::int32_t count(ObjHandle* handle) {
        std::int32_t value = 0;
        EXPECT_EQ(0, store.mng.getAttrib<DT::Int32>(handle, Types::Plain::COUNT, &value, 0));
        return value;
    }

    // Runs the road's change (COUNT to 42) with a disk that takes it or refuses it.
    std::int32_t run(const Road& road, std::int32_t disk, std::int32_t applied = 0) {
        KessTools::CriticalSection::Lock lock(store.mng.getLock());
        ObjUndo undo;
        TracedSender sender(trace);
        // A service's store keeps no history.
        store.mng.setHistoryInterface(road.history ? &history : nullptr);
        std::optional<ObjManager::HistoryHold> hold;
        if (road.history) hold.emplace(store.mng);
        std::uint8_t group = 0;
        ObjChange change;
        change.handle = existing;
        auto keep = [&](ObjUndo& u) {
            trace.push_back("undo kept");
            ObjManager::getGroupPropID(existing, Types::Plain::COUNT, group);
            u.keepGroup(existing, group);
        };
        auto apply = [&]() -> std::int32_t {
            trace.push_back("applied");
            if (road.creates) {
                EXPECT_EQ(0, store.mng.newObj(made, Types::PLAIN, Binary16(std::uint64_t(0x66)), 1000, Binary16()));
                EXPECT_EQ(0, store.mng.registerObj(made, Binary16(), true));
                change.handle = made;  // what a refused persist takes out again
            }
            const std::int32_t value = 42;
            const std::int32_t rc = store.mng.setAttribUnsave<DT::Int32>(change.handle, true, 9, Binary16(),
                                                                         Types::Plain::COUNT, &value, 1, false);
            return rc < 0 || applied == 0 ? rc : applied;
        };
        auto persist = [&] {
            trace.push_back(disk < 0 ? "refused by the disk" : "persisted");
            return disk;
        };
        auto undone = [&](std::int32_t code) { trace.push_back("undone " + std::to_string(code)); };
        auto answer = [&](std::int32_t rc) {
            trace.push_back("answered " + std::to_string(rc));
            return rc;
        };
        change.undo = &undo;
        change.history = hold ? &*hold : nullptr;
        change.created = road.creates;
        if (!road.creates) change.keep = keep;
        change.apply = apply;
        if (road.persists) change.persist = persist;
        change.undone = undone;
        if (road.answer) change.answer = answer;
        change.sender = &sender;
        return commitObjChange(store.mng, change);
    }

    static Trace expected(const Road& road, bool refused) {
        Trace t;
        t.push_back("receivers before");
        if (!road.creates) t.push_back("undo kept");
        t.push_back("applied");
        if (road.persists) t.push_back(refused ? "refused by the disk" : "persisted");
        if (refused) {
            t.push_back("undone " + std::to_string(Result::WRITE_STREAM_FAILED));
        } else if (road.history) {
            t.push_back("history");
        }
        if (road.answer) t.push_back("answered " + std::to_string(refused ? Result::WRITE_STREAM_FAILED : 0));
        if (!refused)
            for (const char* step : {"receivers after", "keep", "lose", "gain"}) t.push_back(step);
        return t;
    }

    Trace trace;
    TracedHistory history;
    TestStore store;
    ObjHandle* existing = nullptr;
    ObjHandle* made = nullptr;
};

TEST_F(CommitPath, EveryRoadRunsTheStepsInOneOrderAndAFullDiskLeavesTheObjectAsBefore) {
    for (const Road& road : kRoads) {
        for (const bool refused : {false, true}) {
            SCOPED_TRACE(std::string(road.name) + (refused ? ", disk full" : ", disk takes it"));
            trace.clear();
            const std::int32_t rc = run(road, refused ? Result::WRITE_STREAM_FAILED : 0);
            EXPECT_EQ(expected(road, refused && road.persists), trace);
            const bool taken = !refused || !road.persists;
            EXPECT_EQ(taken ? 0 : Result::WRITE_STREAM_FAILED, rc);
            if (road.creates) {
                // A creation the disk refused is out of the registry; one it took is there.
                EXPECT_EQ(taken, store.mng.isObjRegistered(Types::PLAIN, Binary16(std::uint64_t(0x66))));
                EXPECT_EQ(17, count(existing));
                if (made) {
                    KessTools::CriticalSection::Lock lock(store.mng.getLock());
                    if (taken) store.mng.removeObj(made);
                    store.release(made);
                }
            } else {
                EXPECT_EQ(taken ? 42 : 17, count(existing));
                write(existing, 17);
            }
        }
    }
}

TEST_F(CommitPath, ARefusalBeforeTheChangeIsOnlyAnsweredAndAChangeLeftOutIsNeitherPersistedNorSent) {
    const Road& request = kRoads[0];
    {
        KessTools::CriticalSection::Lock lock(store.mng.getLock());
        Trace answered;
        auto answer = [&](std::int32_t rc) {
            answered.push_back("answered " + std::to_string(rc));
            return 0;  // the answer went out: what the road returns
        };
        TracedSender sender(trace);
        ObjChange change;
        change.handle = existing;
        change.answer = answer;
        change.sender = &sender;
        EXPECT_EQ(0, commitObjChange(store.mng, change, Result::NO_WRITE_ACCESS));
        EXPECT_EQ(Trace{"answered " + std::to_string(Result::NO_WRITE_ACCESS)}, answered);
        EXPECT_TRUE(trace.empty());
    }
    // The time rule kept the object as it was: the history hears of the write the apply made, but
    // nothing is persisted, answered as a change or sent.
    trace.clear();
    EXPECT_EQ(Result::UNCHANGED, run(request, 0, Result::UNCHANGED));
    EXPECT_EQ((Trace{"receivers before", "undo kept", "applied", "history", "answered " + std::to_string(Result::UNCHANGED)}),
              trace);
}

}  // namespace
