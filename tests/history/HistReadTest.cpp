/*
 * Exercises reading recorded history back as lists of rebuilt object versions, and how readings
 * cope with damaged files. The fixture's constructor starts the recorder. ask() builds a
 * HISTORY_REQUEST object for a time range, with optional minDelta and maxNumbers limits. read()
 * runs a HistPreparer over the history root through a fresh HistProvider and copies out its list,
 * and walk() reduces that list to Steps the tests compare. Tests first record COUNT changes with
 * setCount at times around t, then read them back, sometimes after damaging or cutting the newest
 * file's bytes.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <set>
#include <thread>

#include "HistoryFixture.h"
#include "KessVaro/DDIMsg.h"
#include "KessVaro/Results.h"
#include "ddi/DDI.h"
#include "ddi/MUEntry.h"
#include "ddi/ServiceEntry.h"
#include "ddi/messages/HistPayloads.h"
#include "support/AcceptingDDI.h"
#include "support/Eventually.h"
#include "support/LogCapture.h"

namespace KessVaroTest {
namespace {

// What a walk over a list shows: per entry its time, changed groups and the rebuilt COUNT.
struct Step {
    std::uint64_t time;
    // Filled by walking the entry's ChangesMap from first() until next() yields a negative group.
    std::set<int> groups;
    std::int32_t count;
};

// At most one request object lives at a time: ask() releases the previous one, and the destructor
// releases the last one.
class HistReadTest : public HistoryFixture {
protected:
    HistReadTest() { EXPECT_EQ(start(), 0); }
    ~HistReadTest() override { store.release(request); }

    // An unregistered history request (type 170) selecting PLAIN objects.
    void ask(std::uint64_t t0, std::uint64_t t1, float minDelta = 0, std::uint32_t maxNumbers = 0,
             std::uint8_t option = 0) {
        // Releasing before creating lets a test call ask() repeatedly and always read with the
        // newest settings.
        store.release(request);
        request = store.create(Types::HISTORY_REQUEST, Binary16(0x170u), false);
        // One hold of the store lock covers all seven attribute writes, so the request is complete
        // before anything else sees it.
        KessTools::CriticalSection::Lock lock(store.mng.getLock());
        const std::uint8_t kind = ESelectKind_TYPE_ID;
        const Binary16 type(static_cast<std::uint32_t>(Types::PLAIN));
        // The Tick attribute takes unsigned long long, so the uint64_t bounds are copied into that
        // type before their addresses are passed.
        const unsigned long long from = t0, to = t1;
        // The third argument is the change time (the base-version test passes t1 there); every
        // request attribute is written at time 1 with an empty origin. Attribute 3 takes the kind
        // and 4 the type; the range goes to 17 and 18, minDelta to 20, maxNumbers to 14 and option
        // to 19.
        EXPECT_EQ(store.mng.setAttribUnsave<DT::Byte>(request, false, 1, Binary16::EMPTY, 3, &kind, 1, false), 0);
        EXPECT_EQ(store.mng.setAttribUnsave<DT::Binary16>(request, false, 1, Binary16::EMPTY, 4, &type, 1, false), 0);
        EXPECT_EQ(store.mng.setAttribUnsave<DT::Tick>(request, false, 1, Binary16::EMPTY, 17, &from, 1, false), 0);
        EXPECT_EQ(store.mng.setAttribUnsave<DT::Tick>(request, false, 1, Binary16::EMPTY, 18, &to, 1, false), 0);
        EXPECT_EQ(store.mng.setAttribUnsave<DT::Float>(request, false, 1, Binary16::EMPTY, 20, &minDelta, 1, false), 0);
        EXPECT_EQ(store.mng.setAttribUnsave<DT::UInt32>(request, false, 1, Binary16::EMPTY, 14, &maxNumbers, 1, false),
                  0);
        EXPECT_EQ(store.mng.setAttribUnsave<DT::Byte>(request, false, 1, Binary16::EMPTY, 19, &option, 1, false), 0);
    }

    // The request asks that MainUnit for its history.
    void fromMainUnit(const Binary16& mu) {
        KessTools::CriticalSection::Lock lock(store.mng.getLock());
        const bool sourceIsMU = true;
        // These use ASSERT, so callers wrap fromMainUnit in ASSERT_NO_FATAL_FAILURE to stop the
        // test when a write fails.
        ASSERT_EQ(store.mng.setAttribUnsave<DT::Bool>(request, false, 1, Binary16::EMPTY, 15, &sourceIsMU, 1, false), 0);
        ASSERT_EQ(store.mng.setAttribUnsave<DT::ID>(request, false, 1, Binary16::EMPTY, 16, &mu, 1, false), 0);
    }

    // A new provider per call means each reading starts with an empty list. When a sink is given,
    // events go to it with id 42, which the progress test checks.
    std::int32_t read(HistObjList& list, EvtHandler* sink = nullptr) {
        auto provider = std::make_shared<HistProvider>(&store.mng, request);
        if (sink) provider->setEventSink(sink, 42, 7);
        HistPreparer preparer;
        EXPECT_EQ(preparer.setup(&store.mng, &selectConf), 0);
        // The list is copied out even when prepare fails; the range test relies on it then being
        // empty.
        const std::int32_t rc = preparer.prepare(history->getHistRoot(), provider, history.get(), true, false);
        provider->getList(list);
        return rc;
    }

    // For each entry, modification() gives its time and changed groups, and the entry itself is
    // the object as rebuilt at that version, from which COUNT is read.
    std::vector<Step> walk(const HistObjList& list) {
        std::vector<Step> steps;
        for (HistObjList::Iterator it = list.begin(); !it.end(); ++it) {
            std::uint64_t time = 0;
            Binary16 origin;
            ChangesMap changes;
            EXPECT_EQ(it.modification(time, origin, changes), 0);
            std::set<int> groups;
            for (std::int16_t g = changes.first(); g >= 0; g = changes.next(g)) groups.insert(g);
            // Dereferencing the iterator yields the entry's handle as a plain value (an empty
            // list's yields 0), so it is cast back to an ObjHandle.
            ObjHandle* h = reinterpret_cast<ObjHandle*>(*it);
            std::int32_t count = 0;
            // The return code is ignored; if the read fails, count stays 0 and the Step shows 0.
            store.mng.getAttrib<DT::Int32>(h, Types::Plain::COUNT, &count, 0);
            steps.push_back({time, groups, count});
        }
        return steps;
    }

    // Times of the entries at or after t.
    static std::vector<std::uint64_t> timesFrom(const std::vector<Step>& steps, std::uint64_t t) {
        std::vector<std::uint64_t> times;
        for (const Step& s : steps)
            if (s.time >= t) times.push_back(s.time);
        return times;
    }

    ObjHandle* request = nullptr;
    // All recorded changes are placed relative to t, 14 hours into kJune1. Changes before t end up
    // as base versions, those at or after t as range entries.
    const std::uint64_t t = kJune1 + 14 * kHour;
};

// A reversed range fails with the shown code and leaves the list empty. Equal bounds are accepted,
// and a change exactly at t falls inside them.
TEST_F(HistReadTest, TheRangeMustNotEndBeforeItStarts) {
    setCount(object(10), 1, t);
    HistObjList list;
    ask(t + 1, t);
    EXPECT_EQ(read(list), static_cast<std::int32_t>(0xFFF02181));
    EXPECT_TRUE(list.empty());
    ask(t, t);
    EXPECT_EQ(read(list), 0);
    EXPECT_EQ(timesFrom(walk(list), t), (std::vector<std::uint64_t>{t}));
}

// Ticks are milliseconds, and minDelta is cut to whole seconds. With 1.5, one second applies: t is
// kept, t+600 is only 600 ms later and dropped, and t+1200 is 1200 ms after t and kept. With 0.9,
// the limit becomes 0 and all three stay.
TEST_F(HistReadTest, MinDeltaThinsInWholeSecondsPerObject) {
    ObjHandle* h = object(10);
    // d / 100 gives COUNT values 0, 6 and 12.
    for (std::uint64_t d : {0, 600, 1200}) setCount(h, static_cast<std::int32_t>(d / 100), t + d);
    struct Case {
        float minDelta;
        std::vector<std::uint64_t> times;
    };
    for (const Case& c : {Case{1.5f, {t, t + 1200}}, Case{0.9f, {t, t + 600, t + 1200}}}) {
        ask(t, t + kHour, c.minDelta);
        HistObjList list;
        ASSERT_EQ(read(list), 0);
        EXPECT_EQ(timesFrom(walk(list), t), c.times) << c.minDelta;
    }
}

// Objects a and b change alternately 5 ticks apart, so the in-range entries come at t, t+5, t+10
// and so on. With a maximum of 3, the reading stops after the first three. The base states before
// t are added on top and not counted.
TEST_F(HistReadTest, MaxNumbersCountsChangeEntriesOnly) {
    ObjHandle* a = object(10);
    ObjHandle* b = object(11);
    for (int i = 0; i < 5; ++i) {
        setCount(a, i, t + 10 * i);
        setCount(b, i, t + 10 * i + 5);
    }
    ask(t, t + kHour, 0, 3);
    HistObjList list;
    ASSERT_EQ(read(list), 0);
    const auto steps = walk(list);
    EXPECT_EQ(timesFrom(steps, t), (std::vector<std::uint64_t>{t, t + 5, t + 10}));
    // The base states of both objects come first.
    EXPECT_GT(steps.size(), 3u);
    // Every entry but the last three, that is each base state, lies before t.
    for (std::size_t i = 0; i + 3 < steps.size(); ++i) EXPECT_LT(steps[i].time, t);

    ask(t, t + kHour, 0, 0);  // no limit
    ASSERT_EQ(read(list), 0);
    // Five changes for each of the two objects gives ten in-range entries when no limit is set.
    EXPECT_EQ(timesFrom(walk(list), t).size(), 10u);
}

// The change at t-100 is folded into the base state, so the third-last step is that base version
// with only group 3 and COUNT 5. The in-range changes then rebuild COUNT 6 and 7.
TEST_F(HistReadTest, AChangeBeforeTheRangeIsAppliedAndTheFirstInRangeShowsThePreviousState) {
    ObjHandle* h = object(10);
    setCount(h, 5, t - 100);
    setCount(h, 6, t + 100);
    setCount(h, 7, t + 200);
    ask(t, t + kHour);
    HistObjList list;
    ASSERT_EQ(read(list), 0);
    const auto steps = walk(list);
    ASSERT_GE(steps.size(), 3u);
    // Base versions (creation, then group 3 as of t - 100), then the changes.
    const Step& base = steps[steps.size() - 3];
    EXPECT_EQ(base.time, t - 100);
    EXPECT_EQ(base.groups, (std::set<int>{3}));
    EXPECT_EQ(base.count, 5);
    EXPECT_EQ(steps[steps.size() - 2].count, 6);
    EXPECT_EQ(steps.back().count, 7);
    EXPECT_EQ(timesFrom(steps, t), (std::vector<std::uint64_t>{t + 100, t + 200}));
}

// Two writes at t1 (attribute 1 and COUNT) form one base version with groups {1, 3}. The write at
// t2 forms a second one with {2}. The base versions stay separate and ordered by time, ahead of
// the in-range change.
TEST_F(HistReadTest, BaseVersionsAreListedByTimeWithTheirGroups) {
    ObjHandle* h = object(10);
    const std::uint64_t t1 = t - 2000, t2 = t - 1000;
    {
        KessTools::CriticalSection::Lock lock(store.mng.getLock());
        const Binary16 place(0x5u), context(0x6u);
        const std::int32_t value = 3;
        // setAttribUnsave needs the lock held here; success is any non-negative result.
        ASSERT_GE(store.mng.setAttribUnsave<DT::ID>(h, true, t1, Binary16::EMPTY, 1, &place, 1, false), 0);
        ASSERT_GE(store.mng.setAttribUnsave<DT::Int32>(h, true, t1, Binary16::EMPTY, Types::Plain::COUNT, &value, 1,
                                                       false),
                  0);
        ASSERT_GE(store.mng.setAttribUnsave<DT::ID>(h, true, t2, Binary16::EMPTY, 2, &context, 1, false), 0);
    }
    setCount(h, 4, t + 10);
    ask(t, t + kHour);
    HistObjList list;
    ASSERT_EQ(read(list), 0);
    const auto steps = walk(list);
    ASSERT_GE(steps.size(), 3u);
    const Step& first = steps[steps.size() - 3];
    const Step& second = steps[steps.size() - 2];
    EXPECT_EQ(first.time, t1);
    EXPECT_EQ(first.groups, (std::set<int>{1, 3}));
    EXPECT_EQ(second.time, t2);
    EXPECT_EQ(second.groups, (std::set<int>{2}));
    EXPECT_EQ(steps.back().time, t + 10);
    EXPECT_EQ(steps.back().groups, (std::set<int>{3}));
}

// 600 in-range changes cross 256 and 512, giving two progress reports, and a last report carries
// the full list size. The list holds more than 600 entries because the base versions come on top.
// The final event is OnHistoryReceived with code 0.
TEST_F(HistReadTest, ProgressIsReportedEvery256EntriesAndAtTheEnd) {
    ObjHandle* h = object(10);
    for (int i = 0; i < 600; ++i) setCount(h, i, t + i);
    ask(t, t + kHour);
    EventLog log;
    HistObjList list;
    ASSERT_EQ(read(list, &log), 0);
    std::vector<std::int64_t> counts;
    for (const auto& e : log.events()) {
        if (e.type == OnHistoryCount) counts.push_back(e.value);
        // Each event, progress or final, carries the id 42 that read() gave setEventSink.
        EXPECT_EQ(e.id, 42u);
    }
    EXPECT_EQ(counts, (std::vector<std::int64_t>{256, 512, static_cast<std::int64_t>(list.size())}));
    EXPECT_GT(list.size(), 600u);
    ASSERT_FALSE(log.events().empty());
    EXPECT_EQ(log.events().back().type, OnHistoryReceived);
    EXPECT_EQ(log.events().back().code, 0);
}

// An empty list's begin() is already at its end: it dereferences to 0, and modification() fails
// with the shown code.
TEST_F(HistReadTest, IteratorsWalkAndCopyIndependently) {
    HistObjList empty;
    HistObjList::Iterator none = empty.begin();
    EXPECT_TRUE(none.end());
    EXPECT_EQ(*none, 0);
    std::uint64_t time = 0;
    Binary16 origin;
    ChangesMap changes;
    EXPECT_EQ(none.modification(time, origin, changes), static_cast<std::int32_t>(0xFFF0AA9F));

    ObjHandle* h = object(10);
    for (int i = 1; i <= 3; ++i) setCount(h, i, t + i);
    ask(t, t + kHour);
    HistObjList list;
    ASSERT_EQ(read(list), 0);
    HistObjList::Iterator it = list.begin();
    // Positions count from 1, so advancing until position equals size lands on the last entry,
    // which is not yet at the end.
    EXPECT_EQ(it.position(), 1u);
    while (it.position() < list.size()) ++it;
    EXPECT_FALSE(it.end());
    HistObjList::Iterator copy = it;
    std::int32_t count = 0;
    ObjHandle* rebuilt = reinterpret_cast<ObjHandle*>(*copy);
    store.mng.getAttrib<DT::Int32>(rebuilt, Types::Plain::COUNT, &count, 0);
    EXPECT_EQ(count, 3);
    // Advancing the copy moves it past the end while the original still points at the last entry,
    // so copies do not share position.
    ++copy;
    EXPECT_TRUE(copy.end());
    EXPECT_FALSE(it.end());
    EXPECT_NE(*it, 0);
}

// prepareLocal hands back an id and the entry count. Asking for an unknown id, or removing the
// same id a second time, fails with the shown codes. The list obtained before the removal can
// still be walked, and releaseHistObjList sets the caller's pointer to null.
TEST_F(HistReadTest, AListOutlivesItsRequest) {
    History requests(&store.mng, history.get(), nullptr, &selectConf);
    ObjHandle* h = object(10);
    setCount(h, 9, t + 1);
    ask(t, t + kHour);
    std::uint32_t id = 0;
    std::uint64_t count = 0;
    ASSERT_EQ(requests.prepareLocal(request, true, id, count), 0);
    EXPECT_NE(id, 0u);
    HistObjList* list = nullptr;
    EXPECT_EQ(requests.getHistObjList(id + 100, list), static_cast<std::int32_t>(0xFFF02190));
    ASSERT_EQ(requests.getHistObjList(id, list), 0);
    EXPECT_EQ(list->size(), count);
    EXPECT_EQ(requests.removeRequest(id), 0);
    EXPECT_EQ(requests.removeRequest(id), static_cast<std::int32_t>(0xFFF02186));
    EXPECT_EQ(timesFrom(walk(*list), t), (std::vector<std::uint64_t>{t + 1}));
    requests.releaseHistObjList(list);
    EXPECT_EQ(list, nullptr);
}


// Holds the thread of the first history event it gets until opened: a reading stays busy there.
class Gate : public EventLog {
public:
    // Only the first post blocks. m_bHeld stays true afterwards, so later events pass straight
    // through.
    void post(Evt* evt) override {
        {
            std::unique_lock<std::mutex> lock(m_Lock);
            if (!m_bHeld) {
                m_bHeld = true;
                // Wakes waitHeld before this thread starts to wait. wait() then gives up m_Lock,
                // so open() can take it.
                m_Changed.notify_all();
                m_Changed.wait(lock, [this] { return m_bOpen; });
            }
        }
        // Forwarded outside m_Lock, so the EventLog is never called with the gate's lock held.
        EventLog::post(evt);
    }
    void waitHeld() {
        std::unique_lock<std::mutex> lock(m_Lock);
        m_Changed.wait(lock, [this] { return m_bHeld; });
    }
    void open() {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_bOpen = true;
        m_Changed.notify_all();
    }

private:
    std::mutex m_Lock;
    std::condition_variable m_Changed;
    bool m_bHeld = false, m_bOpen = false;
};

// 300 changes make the busy reading reach its 256-entry progress report, which is the gate's first
// event. While that reading is held, two answers arrive for MainUnit requests and must be queued
// rather than refused.
TEST_F(HistReadTest, FilesArrivingWhileAReadingRunsAreQueuedAndReadAfterIt) {
    ObjHandle* h = object(10);
    for (int i = 0; i < 300; ++i) setCount(h, i, t + i);
    ask(t, t + kHour);
    const Binary16 mu(0x4D55u);
    ASSERT_NO_FATAL_FAILURE(fromMainUnit(mu));
    // The MainUnit's files as they arrive: a copy of the own period.
    const std::string period = makeHistDirPath(history->getHistRoot(), kJune1);
    // The received folder gets a copy of the own period, so the MainUnit reading must produce the
    // same list as the own one.
    ASSERT_TRUE(KessTools::File::copyDir(period, history->getRecvHistDir(mu) + "hist" +
                                                     KessTools::File::tickToName(kJune1) + "/", false, true));

    EventLog events;
    // A reading of the own history, held at its first progress report.
    Gate gate;
    auto busy = std::make_shared<HistProvider>(&store.mng, request);
    busy->setEventSink(&gate, 900, 0);
    History requests(&store.mng, history.get(), &events, &selectConf);
    // If an ASSERT leaves the test early, the destructor still opens the gate; otherwise the held
    // reading thread would never return.
    struct OpenOnExit {
        Gate& gate;
        ~OpenOnExit() { gate.open(); }
    } openOnExit{gate};
    // prepare returns while the reading goes on elsewhere: that reading then blocks in the gate,
    // and waitHeld waits for exactly that.
    ASSERT_EQ(requests.getPreparer().prepare(history->getHistRoot(), busy, history.get(), false, false), 0);
    gate.waitHeld();

    KessVaroTest::AcceptingDDI transport;
    MUEntry localMU(mu);
    localMU.m_bConnected = true;
    ServiceEntry self;
    self.m_ServiceID = Binary16(0x5Eu);
    const auto sendAndAnswer = [&](std::uint32_t id) {
        RequestMsg asked;
        asked.setReqID(id);
        ASSERT_EQ(requests.sendHistRequest(asked, request, self, localMU, transport), 0);
        ResponseMsg answer;
        answer.setReqID(id);
        answer.setResponder(EDDIEndpointType_MainUnit, mu);
        HistResponse pushed(0);
        pushed.m_State = EHistResponseState_FilesPushed;
        ASSERT_TRUE(pushed.write(answer));
        // Not refused as busy: queued.
        ASSERT_EQ(requests.processHistResponse(answer), 0);
    };
    sendAndAnswer(7);
    sendAndAnswer(8);
    HistObjList* list = nullptr;
    // Request 7 is queued behind the held reading, so it has no list yet.
    EXPECT_EQ(requests.getHistObjList(7, list), KessVaro::Result::HISTORY_NOT_PREPARED);
    // A queued request that is cancelled is not read.
    EXPECT_EQ(requests.removeRequest(8), 0);

    gate.open();
    const auto receivedFor = [&](std::uint32_t id) {
        for (const auto& e : events.events())
            if (e.type == OnHistoryReceived && e.id == id) return true;
        return false;
    };
    // Once the gate opens, the busy reading finishes and the queued request 7 is read. Stopping
    // the preparer afterwards shows that the removed request 8 was never read.
    ASSERT_TRUE(eventually([&] { return receivedFor(7); }));
    requests.getPreparer().stop();
    EXPECT_FALSE(receivedFor(8));
    for (const auto& e : events.events()) {
        if (e.type == OnHistoryReceived) {
            EXPECT_EQ(e.code, 0);
        }
    }
    HistObjList own;
    busy->getList(own);
    ASSERT_EQ(requests.getHistObjList(7, list), 0);
    EXPECT_EQ(list->size(), own.size());
    // The lists match entry for entry, because the received files are a copy of the own period.
    EXPECT_EQ(timesFrom(walk(*list), t), timesFrom(walk(own), t));
    requests.releaseHistObjList(list);
}

// Offsets of the pages of a history file.
std::vector<std::uint64_t> pageOffsets(const std::string& bytes) {
    std::vector<std::uint64_t> offsets;
    for (std::uint64_t at = PAGE_FILE_HEADER_SIZE; at + 5 <= bytes.size();) {
        offsets.push_back(at);
        std::uint32_t size = 0;
        std::memcpy(&size, bytes.data() + at + 1, 4);
        at += size;
    }
    return offsets;
}

TEST_F(HistReadTest, ADamagedPageIsPassedOverAndThePagesAroundItAreRead) {
    ObjHandle* h = object(10);
    setCount(h, 1, t + 1);
    setCount(h, 2, t + 2);
    setCount(h, 3, t + 3);
    const std::string path = historyFiles(root.path()).back();
    const std::string original = TempFolder::read(path);
    // The pages: registration, then the three changes.
    const std::uint64_t offset = pageOffsets(original).at(2);
    struct Case {
        const char* what;
        std::size_t at;
        std::vector<unsigned char> bytes;
    };
    // Each case spoils either the type byte, the size field at byte 1, or a byte at 56. Every case
    // must cost only t+2, log the damaged offset and where reading resumes, and raise the
    // damaged-page count by exactly one.
    for (const Case& c : {Case{"content type 7", 0, {7}}, Case{"PageSize past the end", 1, {0xFF, 0xFF, 0xFF, 0x00}},
                          Case{"PageSize below its header", 1, {10, 0, 0, 0}},
                          Case{"PageSize one too long", 1, {61, 0, 0, 0}}, Case{"footer", 56, {0}}}) {
        std::string damaged = original;
        for (std::size_t i = 0; i < c.bytes.size(); ++i) damaged[offset + c.at + i] = static_cast<char>(c.bytes[i]);
        TempFolder::write(path, damaged);
        LogCapture log;
        const std::uint64_t before = history->getDamagedPageCount();
        ask(t, t + kHour);
        HistObjList list;
        EXPECT_EQ(read(list), 0) << c.what;
        EXPECT_EQ(timesFrom(walk(list), t), (std::vector<std::uint64_t>{t + 1, t + 3})) << c.what;
        EXPECT_TRUE(log.contains("history file " + path + " is damaged at offset " + std::to_string(offset) +
                                     ", reading goes on at offset " + std::to_string(pageOffsets(original).at(3)),
                                 KessTools::ELogLevel_ERROR))
            << c.what;
        EXPECT_EQ(history->getDamagedPageCount(), before + 1) << c.what;
    }
    // Restores the file so the fixture ends with intact history.
    TempFolder::write(path, original);
}

// An answer to a request while the application takes the request away on another thread: the answer
// finds the request or not, and never works on one that was freed meanwhile.
TEST_F(HistReadTest, AnAnswerAndARemovalOfItsRequestOnTwoThreads) {
    // Over 3000 rounds, the remover thread removes each id as soon as the main thread has sent it.
    // processHistResponse then races that removal, and must return 0 whether it finds the request
    // or not.
    ask(t, t + kHour);
    const Binary16 mu(0x4D55u);
    ASSERT_NO_FATAL_FAILURE(fromMainUnit(mu));
    EventLog events;
    History requests(&store.mng, history.get(), &events, &selectConf);
    KessVaroTest::AcceptingDDI transport;
    MUEntry localMU(mu);
    localMU.m_bConnected = true;
    ServiceEntry self;
    self.m_ServiceID = Binary16(0x5Eu);
    constexpr std::uint32_t kRounds = 3000;
    std::atomic<std::uint32_t> sent{0};
    std::thread remover([&] {
        for (std::uint32_t id = 1; id <= kRounds; ++id) {
            while (sent.load() < id) std::this_thread::yield();
            requests.removeRequest(id);
        }
    });
    for (std::uint32_t id = 1; id <= kRounds; ++id) {
        RequestMsg asked;
        asked.setReqID(id);
        ASSERT_EQ(requests.sendHistRequest(asked, request, self, localMU, transport), 0);
        sent = id;
        ResponseMsg answer;
        answer.setReqID(id);
        answer.setResponder(EDDIEndpointType_MainUnit, mu);
        HistResponse none(0);
        none.m_State = EHistResponseState_NoFiles;
        // A NoFiles answer with an error ends the request at once, so each round's answer does its
        // work immediately.
        none.m_ErrorCode = -5;
        ASSERT_TRUE(none.write(answer));
        EXPECT_EQ(requests.processHistResponse(answer), 0);
    }
    remover.join();
}

// A process killed while it wrote a page leaves the page's beginning. Wherever the cut falls, the
// reading keeps every whole page - those before it, those written after it, those of the files
// after it - and reports the cut one, never failing as a whole.
TEST_F(HistReadTest, APageCutShortAnywhereCostsThatPageOnly) {
    ObjHandle* h = object(10);
    setCount(h, 1, t + 1);
    setCount(h, 2, t + 2);
    setCount(h, 3, t + 3);
    // Moving now a day on makes t+kDay record into a new period's file. The front file keeps
    // exactly four pages: registration and the three changes.
    now += kDay;  // the file above is closed, a new period records on
    setCount(h, 4, t + kDay);
    const std::string path = historyFiles(root.path()).front();
    const std::string original = TempFolder::read(path);
    const std::vector<std::uint64_t> pages = pageOffsets(original);
    ASSERT_EQ(pages.size(), 4u);
    const std::uint64_t cutPage = pages[2], nextPage = pages[3];
    struct Case {
        const char* what;
        bool pagesAfterTheCut;  // whole pages were written after the cut one
        std::vector<std::uint64_t> times;
    };
    for (const Case& c : {Case{"cut at the end", false, {t + 1, t + kDay}},
                          Case{"cut inside", true, {t + 1, t + 3, t + kDay}}}) {
        // Every length from 1 up to one byte short of the whole t+2 page is tried. "Cut at the
        // end" also loses t+3, which lay past the cut. "Cut inside" appends the rest, so t+3
        // survives, and t+kDay from the next file always does.
        for (std::uint64_t length = 1; cutPage + length < nextPage; ++length) {
            SCOPED_TRACE(std::string(c.what) + " after " + std::to_string(length) + " bytes");
            std::string cut = original.substr(0, cutPage + length);
            if (c.pagesAfterTheCut) cut += original.substr(nextPage);
            TempFolder::write(path, cut);
            LogCapture log;
            ask(t, t + 2 * kDay);
            HistObjList list;
            ASSERT_EQ(read(list), 0);
            EXPECT_EQ(timesFrom(walk(list), t), c.times);
            EXPECT_TRUE(log.contains("history file " + path + " is damaged at offset " + std::to_string(cutPage),
                                     KessTools::ELogLevel_ERROR));
            EXPECT_TRUE(log.contains("passed over 1 damaged pages", KessTools::ELogLevel_ERROR));
        }
    }
    TempFolder::write(path, original);
}

// The recorder started again after such a kill removes the cut page before it writes on, so the
// file holds whole pages only.
TEST_F(HistReadTest, ARecorderStartingOnACutPageRemovesIt) {
    // The recorder is stopped by detaching it from the store under the lock before resetting it,
    // so no change reaches it while the file is cut to the last page's first 30 bytes.
    ObjHandle* h = object(10);
    setCount(h, 1, t + 1);
    setCount(h, 2, t + 2);
    const std::string path = historyFiles(root.path()).back();
    const std::string original = TempFolder::read(path);
    const std::uint64_t last = pageOffsets(original).back();
    {
        KessTools::CriticalSection::Lock lock(store.mng.getLock());
        store.mng.setHistoryInterface(nullptr);
        history.reset();
    }
    TempFolder::write(path, original.substr(0, last + 30));
    {
        LogCapture log;
        ASSERT_EQ(start(), 0);
        EXPECT_TRUE(log.contains("history file " + path + " ended in a page cut short at offset " +
                                     std::to_string(last),
                                 KessTools::ELogLevel_WARN));
    }
    // Start-up trims the file back to the end of the last whole page, dropping the t+2 page. The
    // following t+3 change is written right after it, and the reading then reports no damage.
    EXPECT_EQ(TempFolder::read(path), original.substr(0, last));
    setCount(h, 3, t + 3);
    LogCapture log;
    ask(t, t + kHour);
    HistObjList list;
    ASSERT_EQ(read(list), 0);
    EXPECT_EQ(timesFrom(walk(list), t), (std::vector<std::uint64_t>{t + 1, t + 3}));
    EXPECT_FALSE(log.contains("damaged", KessTools::ELogLevel_ERROR));
}

}  // namespace
}  // namespace KessVaroTest
