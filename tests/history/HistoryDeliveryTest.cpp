// A service asks a started MainUnit (real log-on, history and file-transfer agent) for its history:
// the files travel through the agent into the service's received-history folder and are read there.
#include <gtest/gtest.h>

#include <filesystem>

#include "KessTools/KMTime.h"
#include "KessTypes/Convert.h"
#include "KessVaro/HistObjList.h"
#include "KessVaro/ServiceAPI.h"
#include "HistoryFiles.h"
#include "history/History.h"
#include "ddi/messages/FileTransferPayloads.h"
#include "history/ObjHistMng.h"
#include "service/ServiceFramework.h"
#include "objstore/Select.h"
#include "sync/LogOnFixture.h"

namespace KessVaroTest {
namespace {

using namespace KessVaro;
using KessTypes::Binary16;

constexpr std::uint32_t CLASS_TYPE = 2000;  // shipped; attribute 3 (group 3) a UInt16

// Collects history results by request id. The mutex guards the map between the callback and the
// polling done through has().
struct Outcome {
    std::mutex lock;
    std::map<unsigned, std::int64_t> received;
    // ctx is the Outcome given to addOnHistoryReceived; a repeated id overwrites its earlier
    // result.
    static void onReceived(void* ctx, HistServiceAPI*, const unsigned int& id, const int& result) {
        auto* self = static_cast<Outcome*>(ctx);
        std::lock_guard<std::mutex> guard(self->lock);
        self->received[id] = result;
    }
    // False until a result for id has arrived; otherwise copies that result out.
    bool has(unsigned id, std::int64_t& result) {
        std::lock_guard<std::mutex> guard(lock);
        const auto found = received.find(id);
        if (found == received.end()) return false;
        result = found->second;
        return true;
    }
};

class HistoryDelivery : public LogOnFixture {
protected:
    void SetUp() override {
        LogOnFixture::SetUp();
        conf.InternalCommunication.HeartbeatInterval = 100;
        conf.InternalCommunication.HeartbeatConsumerTime = 3000;
        // The MainUnit's history root exists before the start. The filter list is reduced to
        // filterId, so only the filter added later by recordClassObjects steers recording.
        std::filesystem::create_directories(m_Dir / "muhist");
        conf.History.HistEnabled = true;
        conf.History.HistPath = KessTypes::Convert::toWString(m_Dir / "muhist");
        conf.History.FilterIDs.clear(KessTypes::EDataType_ID);
        conf.History.FilterIDs.addID(filterId);
    }
    void TearDown() override {
        if (m_pApi) {
            // The object list from initialise is released before the API instance is destroyed.
            if (m_pOwn) m_pApi->releaseObjList(m_pOwn);
            ServiceAPIFactory::destroyInstance(m_pApi);
        }
        LogOnFixture::TearDown();
    }

    // The MainUnit's history filter selects its class objects; it exists only after the start, so
    // the recorder is told to look for it again.
    void recordClassObjects() {
        ASSERT_NO_FATAL_FAILURE(addHistoryFilter(store(), filterId, CLASS_TYPE));
        KessTools::CriticalSection::Lock lock(store().getLock());
        // Called under the store lock, like the other recorder calls in these tests.
        dynamic_cast<ObjHistMng*>(frame->getHistoryManager())->resetFilters();
    }
    void change(const Binary16& id, std::uint16_t value, std::uint64_t time) {
        ObjManager& mu = store();
        KessTools::CriticalSection::Lock lock(mu.getLock());
        ObjHandle* h = nullptr;
        // A failing getObj means the object is new: it is created with the change time as create
        // time and registered before its attribute is set.
        if (mu.getObj(h, CLASS_TYPE, id) != 0) {
            ASSERT_EQ(0, mu.newObj(h, CLASS_TYPE, id, time, Binary16::EMPTY));
            ASSERT_EQ(0, mu.registerObj(h, Binary16::EMPTY, true));
        }
        // Sets attribute 3; ASSERT_LE accepts any non-negative result. The handle is freed
        // afterwards.
        ASSERT_LE(0, mu.setAttribUnsave<DT::UInt16>(h, true, time, Binary16::EMPTY, 3, &value, 1, false));
        freeObjHandle(&mu, h);
    }

    void startService() {
        // Sets up a service on the MainUnit's local port with its own data folder, then waits for
        // the MainUnit to be available, logs on, and waits for the connection.
        m_pApi = ServiceAPIFactory::getInstance();
        ConfigData config;
        config.setResourcesPath(std::filesystem::path(shippedMetadataDir()).parent_path().string());
        const std::string data = m_Dir / "service";
        std::filesystem::create_directories(data);
        config.setDataPath(data);
        config.m_IntComm.Port = localPort();
        config.m_IntComm.MsgQueueSize = 64;
        config.m_IntComm.ReqTimeout = 10000;
        config.m_IntComm.HeartbeatInterval = 100;
        config.m_IntComm.HeartbeatConsumerTime = 1000;
        m_pApi->setConfig(config);
        ASSERT_EQ(0, m_pApi->initialise(m_pOwn, conf.getSystemID(), L"svc", testId(0x42)));
        hist = ServiceAPIFactory::getInstance(m_pApi);
        // The history side of the same instance; its callback is registered before any request is
        // made.
        hist->addOnHistoryReceived(&Outcome::onReceived, &outcome);
        ASSERT_TRUE(waitFor([&] { return fw().getServiceState() == EServiceState_MAINUNITAVAILABLE; }));
        unsigned int requestId = 0;
        ASSERT_EQ(0, m_pApi->logOn(requestId));
        ASSERT_TRUE(waitFor([&] { return fw().getServiceState() == EServiceState_CONNECTED; }));
    }
    ServiceFramework& fw() { return *static_cast<ServiceFramework*>(m_pApi); }

    // A history request for [t0, t1] from the local MainUnit, in the given store.
    ServiceHandle askFor(std::uint64_t t0, std::uint64_t t1) { return reinterpret_cast<ServiceHandle>(make(*fw().store(), t0, t1)); }
    ObjHandle* make(ObjManager& own, std::uint64_t t0, std::uint64_t t1) {
        ObjHandle* r = makeHistoryRequest(own, CLASS_TYPE, t0, t1);
        // Only requests made in the service's store are kept, to be freed under that store's lock
        // at the end of each test; a request made in the MainUnit's store is freed by its caller.
        if (&own == fw().store()) requests.push_back(r);
        return r;
    }

    // Time, changed groups and value of every entry.
    std::vector<std::tuple<std::uint64_t, std::uint64_t, std::uint16_t>> walk(const HistObjList& list) {
        std::vector<std::tuple<std::uint64_t, std::uint64_t, std::uint16_t>> steps;
        for (HistObjList::Iterator it = list.begin(); !it.end(); ++it) {
            std::uint64_t time = 0;
            Binary16 origin;
            ChangesMap changes;
            EXPECT_EQ(0, it.modification(time, origin, changes));
            std::uint16_t value = 0;
            ObjHandle* h = reinterpret_cast<ObjHandle*>(*it);
            store().getAttrib<DT::UInt16>(h, 3, &value, 0);
            std::uint64_t bits = 0;
            // Folds the changed groups into a mask with bit g for group g, so groups 0 and 3 give
            // 9 and two lists compare as plain tuples.
            for (std::int16_t g = changes.first(); g >= 0; g = changes.next(g)) bits |= 1ULL << g;
            steps.emplace_back(time, bits, value);
        }
        return steps;
    }

    const Binary16 filterId = testId(0x49);
    ServiceAPI* m_pApi = nullptr;
    HistServiceAPI* hist = nullptr;
    ObjList* m_pOwn = nullptr;
    Outcome outcome;
    std::vector<ObjHandle*> requests;
};

TEST_F(HistoryDelivery, AMainUnitsHistoryArrivesAndReadsAsOnTheMainUnit) {
    startFrame();
    recordClassObjects();
    const std::uint64_t t = KessTools::KMTime::getCurrentTime();
    for (int i = 0; i < 5; ++i) {
        // Five rounds for two objects, 0x61 five ticks after 0x60, give at least ten changes
        // inside t ± 1000.
        change(testId(0x60), static_cast<std::uint16_t>(i), t + 10 * i);
        change(testId(0x61), static_cast<std::uint16_t>(100 + i), t + 10 * i + 5);
    }
    startService();
    unsigned id = 0;
    ASSERT_EQ(0, hist->request(id, askFor(t - 1000, t + 1000)));
    // result starts at 1, so the check below proves the callback reported 0.
    std::int64_t result = 1;
    ASSERT_TRUE(waitFor([&] { return outcome.has(id, result); }));
    EXPECT_EQ(result, 0);
    HistObjList* delivered = nullptr;
    ASSERT_EQ(0, hist->getHistObjList(id, delivered));

    // The same request read on the MainUnit's own files.
    auto* recorder = dynamic_cast<ObjHistMng*>(frame->getHistoryManager());
    // A History over the MainUnit's own recorder reads the same range without any transfer; equal
    // sizes and equal walks show that the delivered files read the same.
    History local(frame->getObjMng(), recorder, nullptr, frame->getSelectConf());
    ObjHandle* copy = make(store(), t - 1000, t + 1000);
    std::uint32_t localId = 0;
    std::uint64_t count = 0;
    ASSERT_EQ(0, local.prepareLocal(copy, true, localId, count));
    HistObjList* onMainUnit = nullptr;
    ASSERT_EQ(0, local.getHistObjList(localId, onMainUnit));
    EXPECT_EQ(delivered->size(), onMainUnit->size());
    EXPECT_GE(delivered->size(), 10u);
    EXPECT_EQ(walk(*delivered), walk(*onMainUnit));
    local.releaseHistObjList(onMainUnit);
    hist->releaseHistObjList(delivered);
    freeObjHandle(frame->getObjMng(), copy);

    // A range without files: the empty push still ends the request, with an empty list.
    unsigned empty = 0;
    // 1000 to 2000 lies long before t, so no history file matches.
    ASSERT_EQ(0, hist->request(empty, askFor(1000, 2000)));
    ASSERT_TRUE(waitFor([&] { return outcome.has(empty, result); }));
    EXPECT_EQ(result, 0);
    ASSERT_EQ(0, hist->getHistObjList(empty, delivered));
    EXPECT_TRUE(delivered->empty());
    hist->releaseHistObjList(delivered);

    KessTools::CriticalSection::Lock lock(fw().store()->getLock());
    // The service-side requests are freed under that store's lock.
    for (ObjHandle*& r : requests) freeObjHandleUnsave(fw().store(), r);
}

// A range of more files than one push carries arrives whole, in pushes one after the other.
TEST_F(HistoryDelivery, ARangeOfMoreFilesThanOnePushCarriesArrivesWhole) {
    startFrame();
    const std::uint64_t t = KessTools::KMTime::getCurrentTime();
    const std::string period = newestPeriod(m_Dir / "muhist");
    ASSERT_FALSE(period.empty());
    // Headers only: file i is created at t - 600000 + 2i and closed one tick later, so the 1100
    // files never overlap.
    for (std::uint64_t i = 0; i < 1100; ++i) writeHistoryFile(period, t - 600000 + 2 * i, t - 600000 + 2 * i + 1);
    std::vector<std::string> named;
    ASSERT_EQ(0, dynamic_cast<ObjHistMng*>(frame->getHistoryManager())->getHistFileNames(t - 3600000, t + 3600000, named));
    // More than two pushes' worth of names, so the delivery needs at least three pushes.
    ASSERT_GT(named.size(), 2 * FileTransfer::MAX_PUSH_FILES);
    startService();
    unsigned id = 0;
    ASSERT_EQ(0, hist->request(id, askFor(t - 3600000, t + 3600000)));
    std::int64_t result = 1;
    // Given a longer wait than the other requests, since the pushes follow one another.
    ASSERT_TRUE(waitFor([&] { return outcome.has(id, result); }, 120000));
    EXPECT_EQ(result, 0);
    std::string received;
    // The received folder is hist~ followed by the MainUnit id, searched for recursively under the
    // service data folder.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(m_Dir / "service"))
        if (entry.is_directory() && entry.path().filename() == "hist~" + muId().toString()) received = entry.path();
    ASSERT_FALSE(received.empty());
    // Every file the MainUnit listed for the range must have arrived.
    for (const std::string& name : named) EXPECT_TRUE(std::filesystem::exists(received + "/" + name)) << name;

    KessTools::CriticalSection::Lock lock(fw().store()->getLock());
    for (ObjHandle*& r : requests) freeObjHandleUnsave(fw().store(), r);
}

}  // namespace
}  // namespace KessVaroTest
