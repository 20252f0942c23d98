// The filter thread on a started MainUnit frame: what a filter's owner receives of a result, through a
// remote MainUnit of the system (a raw socket) or straight on the local link, and the bounded queue.

#include <gtest/gtest.h>

#include <algorithm>

#include "KessTools/CriticalSection.h"
#include "KessVaro/QueryObjects.h"
#include "ddi/MUEntry.h"
#include "ddi/ServiceEntry.h"
#include "ddi/messages/ObjMsgReaderWriter.h"
#include "ddi/messages/ObjPayloads.h"
#include "mainunit/FrameFixture.h"
#include "objstore/DataTypes.h"
#include "objstore/Statement.h"
#include "sync/ObjFilterThread.h"

using namespace KessVaro;
using namespace KessVaroTest;
using KessTypes::Binary16;

namespace {

// Serves both as the type of the test objects and as the type value each statement stores, so the
// filters select only the objects made here.
constexpr std::uint32_t LOCATION_TYPE = 330;

// One message the owner received: a QueryObjects (state, count) or an ObjectPublish (object, publication).
struct Received {
    // True for a QueryObjects. State 1 opens a result and state 2 closes it; the other fields are
    // those of an ObjectPublish.
    bool query = false;
    std::int32_t state = 0;
    // Read from the QueryObjects; the expected lists below need 2, 2 and 1, which is the number of
    // object messages sent between the opening and the closing message.
    std::uint32_t count = 0;
    Binary16 object;
    // EObjPublication_Normal for an object that entered the result, EObjPublication_Last for one
    // that left it.
    std::uint32_t publication = 0;
    Binary16 filter;
    std::vector<Binary16> consumers;
};

// Each test starts with a started frame that has the MainUnit link and four unowned location
// objects A to D.
class FilterThreadTest : public FrameFixture {
protected:
    void SetUp() override {
        FrameFixture::SetUp();
        // Results for services of other MainUnits go over the MainUnit link.
        enableMainUnitLink();
        makeFrame(true);
        // testId(0x70, 1) to testId(0x70, 4) become A, B, C, D in that order, and the tests index
        // them as ids[0] to ids[3].
        for (int i = 1; i <= 4; ++i) ids.push_back(testId(0x70, static_cast<std::uint8_t>(i)));
        for (const Binary16& id : ids) object(id);
    }
    void TearDown() override {
        // Stopped before the frame goes: stopping discards the waiting jobs and gives back the
        // handle references they hold into this store.
        thread.stop();
        FrameFixture::TearDown();
    }
    ObjManager& store() { return *frame->getObjMng(); }

    // Only the object stays in the store; the local handle is freed once the object is registered.
    // An empty owner leaves the object unowned. The store lock is taken because the filter thread
    // reads the same store.
    void object(const Binary16& id, const Binary16& owner = Binary16::EMPTY) {
        KessTools::CriticalSection::Lock lock(store().getLock());
        ObjHandle* h = nullptr;
        ASSERT_EQ(0, store().newObj(h, LOCATION_TYPE, id, 1, Binary16::EMPTY));
        ASSERT_EQ(0, store().registerObj(h, owner, false));
        freeObjHandle(&store(), h);
    }

    // A statement selecting the listed location objects; registered for owner, or an unregistered copy.
    ObjHandle* filter(const Binary16& id, const std::vector<Binary16>& selected, const Binary16* owner,
                      std::uint8_t mode = 2) {
        KessTools::CriticalSection::Lock lock(store().getLock());
        ObjHandle* h = nullptr;
        EXPECT_EQ(0, store().newObj(h, Statement::mc_TypeID, id, 1, Binary16::EMPTY));
        const Binary16 type(LOCATION_TYPE);
        // One zero byte per selected ID, so attributes 11 and 12 always hold lists of the same
        // length.
        const std::vector<unsigned char> conditions(selected.size(), 0);
        // Any non-negative result of setAttribUnsave is accepted.
        EXPECT_LE(0, store().setAttribUnsave<DT::Binary16>(h, false, 1, Binary16::EMPTY, 4, &type, 1, false));
        EXPECT_LE(0, store().setAttribUnsave<DT::Byte>(h, false, 1, Binary16::EMPTY, 11, conditions.data(),
                                                       static_cast<std::uint16_t>(conditions.size()), false));
        EXPECT_LE(0, store().setAttribUnsave<DT::ID>(h, false, 1, Binary16::EMPTY, 12, selected.data(),
                                                     static_cast<std::uint16_t>(selected.size()), false));
        EXPECT_LE(0, store().setAttribUnsave<DT::Byte>(h, false, 1, Binary16::EMPTY, 15, &mode, 1, false));
        if (owner) {
            EXPECT_EQ(0, store().registerObj(h, *owner, false));
        }
        return h;
    }

    static Received decode(const std::vector<std::uint8_t>& bytes) {
        Received r;
        // Consumers are read for either kind of message. Any data type other than QueryObjects is
        // read as an ObjectPublish followed by its object header.
        PublishMsg msg(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
        msg.getConsumers(r.consumers);
        if (msg.getDataType() == ECustomMsgDataType_QueryObjects) {
            QueryObjects q;
            EXPECT_TRUE(q.read(msg));
            r.query = true;
            r.state = q.m_State;
            r.count = q.m_Count;
            r.filter = q.m_FilterID;
        } else {
            ObjectPublish p;
            EXPECT_TRUE(p.read(msg));
            EXPECT_TRUE(readObjHeader(p.m_ObjHeader, msg));
            r.object = p.m_ObjHeader.ID;
            r.publication = p.m_PublishObjPublication;
            r.filter = p.m_FilterID;
        }
        return r;
    }

    // Everything up to and including the closing QueryObjects.
    static std::vector<Received> result(KessTools::Socket& s) {
        // Frames whose byte 26 is not the Publish message type, such as heartbeats, are skipped.
        // An empty read means no frame came, so the frames gathered so far are returned with a
        // failure.
        std::vector<Received> all;
        for (;;) {
            std::vector<std::uint8_t> bytes = next(s);
            if (bytes.empty()) {
                ADD_FAILURE() << "no closing QueryObjects";
                return all;
            }
            if (bytes[26] != EDDIMsgType_Publish) continue;
            all.push_back(decode(bytes));
            if (all.back().query && all.back().state == 2) return all;
        }
    }

    ObjFilterThread thread;
    std::vector<Binary16> ids;  // A, B, C, D
};

TEST_F(FilterThreadTest, OwnerThroughRemoteMainUnitGetsWhatEnteredAndWhatLeft) {
    const Binary16 remote = testId(0x71), svc = testId(0x72), filterId = testId(0x73);
    KessTools::Socket& peer = addRemoteMainUnit(remote);
    frame->getDDI()->addRemoteService(remote, svc);
    MUEntry* mu = frame->getDDI()->getMU(remote);
    ServiceEntry* service = mu->getService(svc);
    // D has an owner: the filter thread's own statement keeps owned objects out of every result.
    const Binary16 owned = testId(0x70, 9);
    object(owned, svc);

    thread.init(frame->getObjMng(), frame->getSelectConf());
    ASSERT_EQ(0, thread.start());
    struct Case {
        std::uint8_t mode;
        bool otherFilterSelectsA;  // another filter of the service keeps A at its MainUnit
        std::vector<Received> expected;  // in order; the filter and consumers are checked apart
    };
    // Aggregate order is query, state, count, object, publication, filter, consumers.
    Received open{true, 1, 0, {}, 0, {}, {}}, closeTwo{true, 2, 2, {}, 0, {}, {}}, closeOne{true, 2, 1, {}, 0, {}, {}};
    Received enteredC{false, 0, 0, ids[2], EObjPublication_Normal, {}, {}};
    Received enteredB{false, 0, 0, ids[1], EObjPublication_Normal, {}, {}};
    Received leftA{false, 0, 0, ids[0], EObjPublication_Last, {}, {}};
    // Previous selects A and B; current selects B, C and the owned object. Case 1 (mode 2): B is
    // in both results and is not sent, C entered, A left, count 2. Case 2 (mode 1): B and C are
    // sent, count 2. Case 3: the other filter keeps A, so only C is sent, count 1.
    const std::vector<Case> cases = {
        {2, false, {open, enteredC, leftA, closeTwo}},
        // Mode 1 sends the whole current result and nothing as left.
        {1, false, {open, enteredB, enteredC, closeTwo}},
        {2, true, {open, enteredC, closeOne}},
    };
    int executions = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.mode) << " " << c.otherFilterSelectsA);
        ObjHandle* other = nullptr;
        if (c.otherFilterSelectsA) {
            other = filter(testId(0x78), {ids[0]}, &svc);
            ASSERT_EQ(0, service->addFilter(frame->getObjMng(), other, frame->getSelectConf()));
        }
        // Each case registers a new statement under the same filterId, so the previous copy and
        // the current statement describe the same filter.
        ObjHandle* current = filter(filterId, {ids[1], ids[2], owned}, &svc, c.mode);
        ObjHandle* previous = filter(filterId, {ids[0], ids[1]}, nullptr);
        // The thread gets its own reference of current, while the test keeps none of previous.
        ASSERT_EQ(0, thread.addJobWithPrevious(addObjHandleRef(&store(), current), previous, 0, frame->getDDI(), service, mu));
        std::vector<Received> got = result(peer);
        ASSERT_EQ(c.expected.size(), got.size());
        // The opening and closing messages stay in place. The object messages between them come in
        // no fixed order, so they are sorted by publication (entered before left) and then by ID,
        // which puts B before C in mode 1.
        std::sort(got.begin() + 1, got.end() - 1, [](const Received& a, const Received& b) {
            return a.publication != b.publication ? a.publication < b.publication : a.object < b.object;
        });
        for (std::size_t i = 0; i < got.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(c.expected[i].query, got[i].query);
            EXPECT_EQ(c.expected[i].state, got[i].state);
            EXPECT_EQ(c.expected[i].count, got[i].count);
            EXPECT_EQ(c.expected[i].object, got[i].object);
            EXPECT_EQ(c.expected[i].publication, got[i].publication);
            EXPECT_EQ(filterId, got[i].filter);
            // The owner is the only consumer of the frame; the objects go without one.
            EXPECT_EQ(got[i].query ? std::vector<Binary16>{svc} : std::vector<Binary16>{}, got[i].consumers);
        }
        ++executions;
        // Statistics are recorded apart from the result on the socket, so the test waits for one
        // entry per execution so far.
        ASSERT_TRUE(waitFor([&] { return thread.getStatistics().size() == static_cast<std::size_t>(executions); }));
        const ExeFilterInfo info = thread.getStatistics().back();
        EXPECT_EQ(filterId, info.FilterID);
        EXPECT_EQ(svc, info.OwnerID);
        EXPECT_EQ(c.expected.back().count, info.ObjectsCount);
        EXPECT_LE(info.StartTime, info.SelectedTime);
        EXPECT_LE(info.SelectedTime, info.FinishedTime);
        // Held while the filter and current are removed, so the next case can register filterId
        // again.
        KessTools::CriticalSection::Lock lock(store().getLock());
        if (other) {
            service->removeFilter(&store(), other, 2);
            freeObjHandle(&store(), other);
        }
        store().removeObj(current);
        freeObjHandle(&store(), current);
    }
    mu->releaseService(service);
    frame->getDDI()->releaseMU(mu);
}

TEST_F(FilterThreadTest, LocalOwnerReceivesTheResultOnItsLink) {
    // The frame's own filter thread: a service publishes nothing here, the job is queued directly.
    const Binary16 svc = testId(0x74), filterId = testId(0x75);
    KessTools::Socket& s = connectService(svc);
    ServiceEntry* service = frame->getOwnMUEntry()->getService(svc);
    ASSERT_NE(nullptr, service);
    thread.init(frame->getObjMng(), frame->getSelectConf());
    ASSERT_EQ(0, thread.start());
    ObjHandle* current = filter(filterId, {ids[0], ids[3]}, &svc);
    ASSERT_EQ(0, thread.addJob(addObjHandleRef(&store(), current), 0, frame->getDDI(), service,
                               frame->getOwnMUEntry()));
    std::vector<Received> got = result(s);
    // Four messages: the opening message, A and D, and the closing message with count 2.
    ASSERT_EQ(4u, got.size());
    EXPECT_TRUE(got[0].query);
    EXPECT_EQ(1, got[0].state);
    std::vector<Binary16> objects = {got[1].object, got[2].object};
    std::sort(objects.begin(), objects.end());
    EXPECT_EQ((std::vector<Binary16>{ids[0], ids[3]}), objects);
    EXPECT_EQ(2u, got[3].count);
    // The statistics keep the last 32 executions.
    for (int i = 0; i < 33; ++i)
        thread.addJob(addObjHandleRef(&store(), current), 0, frame->getDDI(), service, frame->getOwnMUEntry());
    EXPECT_TRUE(waitFor([&] { return thread.getTotal() == 34 && thread.getPendingCount() == 0; }));
    // The statistics list stops growing at MAX_STATISTICS, though 34 jobs ran.
    EXPECT_TRUE(waitFor([&] { return thread.getStatistics().size() == ObjFilterThread::MAX_STATISTICS; }));
    frame->getOwnMUEntry()->releaseService(service);
    // current is never removed from the store; only the test's handle is freed.
    freeObjHandle(&store(), current);
}

TEST_F(FilterThreadTest, FullQueueDropsTheNewJobAndReleasesItsHandles) {
    const Binary16 svc = testId(0x76);
    connectService(svc);
    ServiceEntry* service = frame->getOwnMUEntry()->getService(svc);
    ASSERT_NE(nullptr, service);
    ObjHandle* current = filter(testId(0x77), {ids[0]}, &svc);
    ObjHandle* previous = filter(testId(0x77), {ids[1]}, nullptr);
    // Not started: the jobs wait.
    thread.init(frame->getObjMng(), frame->getSelectConf());
    // The thread is never started, so each job stays queued with its reference until the queue
    // holds MAX_JOBS.
    for (std::size_t i = 0; i < ObjFilterThread::MAX_JOBS; ++i)
        thread.addJob(addObjHandleRef(&store(), current), 0, frame->getDDI(), service, frame->getOwnMUEntry());
    EXPECT_EQ(ObjFilterThread::MAX_JOBS, thread.getPendingCount());
    // Read before the two extra references below are taken. Equal counts afterwards show that the
    // rejected job gave back both references it was handed.
    const std::uint32_t currentRefs = current->getRefCount(), previousRefs = previous->getRefCount();
    thread.addJobWithPrevious(addObjHandleRef(&store(), current), addObjHandleRef(&store(), previous), 0,
                              frame->getDDI(), service, frame->getOwnMUEntry());
    EXPECT_EQ(ObjFilterThread::MAX_JOBS, thread.getPendingCount());
    EXPECT_EQ(currentRefs, current->getRefCount());
    EXPECT_EQ(previousRefs, previous->getRefCount());
    // Stopping discards the waiting jobs and their references.
    thread.stop();
    EXPECT_EQ(0u, thread.getPendingCount());
    // Stopping releases one reference of current for each of the MAX_JOBS queued jobs.
    EXPECT_EQ(currentRefs - ObjFilterThread::MAX_JOBS, current->getRefCount());
    frame->getOwnMUEntry()->releaseService(service);
    freeObjHandle(&store(), current);
    freeObjHandle(&store(), previous);
}

}  // namespace
