// History on two MainUnits of one system: a MainUnit records only what the filters in its own store
// select, so each one's history filter is made through a service of that MainUnit, as the README
// says: a FilterBase object owned by nobody, under one ObjID that every "mu.ini" names.
#include <gtest/gtest.h>

#include <filesystem>

#include "KessTools/KMTime.h"
#include "KessVaro/ServiceAPI.h"
#include "KessVaro/WellKnownIDs.h"
#include "history/ObjHistMng.h"
#include "service/ServiceFramework.h"
#include "support/LogCapture.h"
#include "sync/LogOnFixture.h"

namespace KessVaroTest {
namespace {

using namespace KessVaro;
using KessTypes::Binary16;

constexpr std::uint32_t LOCATION2_TYPE = 95;  // shipped; attribute 4 a UInt16
constexpr std::uint8_t SEL_KIND = 3, SEL_VALUE = 4;
constexpr std::uint8_t SELECT_TYPE_ID = 2;

class HistoryOnTwoMainUnits : public LogOnFixture {
protected:
    void SetUp() override {
        LogOnFixture::SetUp();
        other = twoMainUnits();
    }
    void TearDown() override {
        for (ServiceAPI*& api : services)
            if (api) {
                api->deinitialise();
                ServiceAPIFactory::destroyInstance(api);
            }
        second.deinit();
        LogOnFixture::TearDown();
    }

    void startBoth() {
        startFrame();
        ASSERT_EQ(0, second.setConf(other));
        ASSERT_EQ(0, second.init());
        ASSERT_EQ(0, second.start());
    }
    void stopBoth() {
        second.deinit();
        frame->deinit();
    }

    // A background service of the MainUnit, logged on.
    ServiceAPI* startService(MUFrame& mu, const std::string& name, const Binary16& id) {
        ServiceAPI* api = ServiceAPIFactory::getInstance();
        services.push_back(api);
        ConfigData config;
        config.setResourcesPath(std::filesystem::path(shippedMetadataDir()).parent_path().string());
        const std::string data = m_Dir / name;
        std::filesystem::create_directories(data);
        config.setDataPath(data);
        config.m_IntComm.Port = mu.getDDI()->getLocalLink()->getListenPort();
        config.m_IntComm.HeartbeatInterval = 100;
        config.m_IntComm.HeartbeatConsumerTime = 2000;
        EXPECT_EQ(0, api->setConfig(config));
        ObjList* own = nullptr;
        EXPECT_EQ(0, api->initialise(own, conf.getSystemID(), std::wstring(name.begin(), name.end()), id));
        api->releaseObjList(own);
        auto& fw = *static_cast<ServiceFramework*>(api);
        EXPECT_TRUE(waitFor([&] { return fw.getServiceState() == EServiceState_MAINUNITAVAILABLE; }, 20000));
        unsigned int requestId = 0;
        EXPECT_EQ(0, api->logOn(requestId));
        EXPECT_TRUE(waitFor([&] { return fw.getServiceState() == EServiceState_CONNECTED; }, 20000));
        return api;
    }

    // The README's recipe: a FilterBase object selecting one type, registered with no owner, so
    // that the MainUnit keeps it in its own store.
    static void makeHistoryFilter(ServiceAPI& api, const Binary16& id, std::uint32_t type) {
        Session* own = nullptr;
        ServiceHandle filter = 0;
        ASSERT_EQ(0, api.createObjExt(filter, TypeID::FILTER_BASE, id, own));
        KessTypes::KVAArray kinds(KessTypes::EDataType_BYTE), values(KessTypes::EDataType_BINARY16);
        kinds.add(SELECT_TYPE_ID);
        values.addBin16(Binary16(type));
        unsigned int requestId = 0;
        ASSERT_LE(0, api.setAttrib(filter, SEL_KIND, kinds, requestId, false, own));
        ASSERT_LE(0, api.setAttrib(filter, SEL_VALUE, values, requestId, false, own));
        std::int64_t noTransaction = 0;
        ASSERT_EQ(0, api.registerObj(filter, requestId, Binary16::EMPTY, noTransaction, own));
        api.releaseObjHandle(filter);
    }
    static bool synchronised(MUFrame& mu, MUFrame& with) {
        MUEntry* e = mu.getDDI()->getMU(with.getConf().MainUnitID);
        const bool done = e && e->m_bSynchronised && mu.getState() == MU_STARTED;
        if (e) mu.getDDI()->releaseMU(e);
        return done;
    }
    static bool holds(MUFrame& mu, std::uint32_t type, const Binary16& id) {
        return mu.getObjMng()->isObjRegistered(type, id);
    }

    // A change of a public object of the MainUnit's store, as a publication would make it.
    static void change(MUFrame& mu, const Binary16& id, std::uint16_t value) {
        ObjManager& store = *mu.getObjMng();
        KessTools::CriticalSection::Lock lock(store.getLock());
        ObjHandle* h = nullptr;
        const std::uint64_t now = KessTools::KMTime::getCurrentTime();
        if (store.getObj(h, LOCATION2_TYPE, id) != 0) {
            ASSERT_EQ(0, store.newObj(h, LOCATION2_TYPE, id, now, Binary16::EMPTY));
            ASSERT_EQ(0, store.registerObj(h, Binary16::EMPTY, true));
        }
        ASSERT_LE(0, store.setAttribUnsave<DT::UInt16>(h, true, now, Binary16::EMPTY, 4, &value, 1, false));
        freeObjHandle(&store, h);
    }
    static std::uintmax_t recorded(MUFrame& mu) {
        auto* recorder = dynamic_cast<ObjHistMng*>(mu.getHistoryManager());
        if (!recorder || recorder->getCurrentFilePath().empty()) return 0;
        std::error_code error;
        const std::uintmax_t size = std::filesystem::file_size(recorder->getCurrentFilePath(), error);
        return error ? 0 : size;
    }

    MUConf other;
    MUFrame second{nullptr, getMUFrameFeatures()};
    std::vector<ServiceAPI*> services;
};

// Made on both MainUnits, the filter is found at each start and each records the changes of its
// store; made on the first only, the second logs at every start that it has no such filter and
// records nothing: the filter does not travel to the other MainUnits.
TEST_F(HistoryOnTwoMainUnits, EachMainUnitRecordsWithTheFilterItsOwnServiceMade) {
    const Binary16 filterId = testId(0x4A);
    for (const bool madeOnBoth : {true, false}) {
        SCOPED_TRACE(madeOnBoth ? "made on both" : "made on the first only");
        startBoth();
        // Services are taken once the two MainUnits have synchronised with each other.
        ASSERT_TRUE(waitFor([&] { return synchronised(*frame, second) && synchronised(second, *frame); }, 20000));
        std::vector<MUFrame*> makers = {frame.get()};
        if (madeOnBoth) makers.push_back(&second);
        for (MUFrame* mu : makers) {
            // A folder of its own each round: its "sv.ini" keeps the port of the round before.
            const std::string name = std::string(mu == &second ? "makerB" : "makerA") + (madeOnBoth ? "1" : "2");
            ServiceAPI* api = startService(*mu, name, testId(mu == &second ? 0x52 : 0x51));
            ASSERT_NO_FATAL_FAILURE(makeHistoryFilter(*api, filterId, LOCATION2_TYPE));
            ASSERT_TRUE(waitFor([&] { return holds(*mu, TypeID::FILTER_BASE, filterId); }));
        }
        for (ServiceAPI*& api : services) {
            api->deinitialise();
            ServiceAPIFactory::destroyInstance(api);
        }
        services.clear();
        EXPECT_EQ(madeOnBoth, holds(second, TypeID::FILTER_BASE, filterId));
        stopBoth();

        // Named in both configurations, as the same "mu.ini" section on every MainUnit would.
        for (MUConf* c : {&conf, &other}) {
            c->History.HistEnabled = true;
            c->History.FilterIDs.clear(KessTypes::EDataType_ID);
            c->History.FilterIDs.addID(filterId);
        }
        LogCapture log;
        startBoth();
        EXPECT_EQ(madeOnBoth ? 0u : 1u, log.count("is not a instance of 'FilterBase'", KessTools::ELogLevel_ERROR));
        const std::uintmax_t beforeA = recorded(*frame), beforeB = recorded(second);
        for (std::uint16_t value = 1; value <= 3; ++value) {
            change(*frame, testId(0x9A), value);
            change(second, testId(0x9B), value);
        }
        EXPECT_GT(recorded(*frame), beforeA);
        EXPECT_EQ(madeOnBoth, recorded(second) > beforeB);
        stopBoth();
        for (MUConf* c : {&conf, &other}) c->History.HistEnabled = false;
        std::filesystem::remove_all(m_Dir / "data");
        std::filesystem::remove_all(m_Dir / "dataB");
    }
}

}  // namespace
}  // namespace KessVaroTest
