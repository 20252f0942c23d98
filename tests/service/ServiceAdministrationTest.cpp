// A service's own part in backups, restores and system changes, and the administration requests it
// sends, over the real local link to a MainUnit end.
#include <filesystem>
#include <fstream>

#include "ServiceGroupFixture.h"
#include "KessTypes/Convert.h"
#include "KessVaro/SystemChangeRequest.h"
#include "ddi/messages/BackupPayloads.h"
#include "ddi/messages/SystemChangePayloads.h"
#include "files/BinFileMng.h"
#include "support/LogCapture.h"

namespace {

using namespace KessVaro;
using namespace KessVaroTest;
using KessTypes::Binary16;
using KessTypes::Convert;
namespace fs = std::filesystem;

class Administration : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(eventually([&] { return a.linked(gid(1)); })); }

    // A request from the MainUnit to the service, as the MainUnit forwards it; the answer, or null.
    template <class Payload>
    void tell(const Payload& payload, std::uint32_t reqId) {
        RequestMsg request;
        request.setRequester(EDDIEndpointType_MainUnit, gid(1));
        request.setResponder(EDDIEndpointType_Service, a.m_ServiceID);
        request.setReqID(reqId);
        request.setWaitID(9);
        EXPECT_TRUE(payload.write(request));
        EXPECT_EQ(0, mu.sendTo(a.m_ServiceID, request));
    }
    template <class Payload>
    std::unique_ptr<ResponseMsg> ask(const Payload& payload, std::uint32_t reqId) {
        tell(payload, reqId);
        return mu.waitFor<ResponseMsg>([&](const ResponseMsg& m) { return m.getReqID() == reqId; });
    }
    std::string nodeDir(const std::string& set) const { return set + "/svc_" + Convert::toAString(a.m_ServiceID); }
    static std::set<std::string> namesIn(const std::string& dir) {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename().string());
        return names;
    }

    LogCapture log{KessTools::ELogLevel_DEBUG};
    TempFolder data;
    TempFolder sets;
    MainUnitEnd mu{gid(1), gid(7)};
    GroupService a{data.path(), mu.port(), gid(7), gid(10)};
};

TEST_F(Administration, BackupRequestWritesTheDatasetIntoTheServicesFolderOfTheSet) {
    // A store that met foreign origins keeps them beside its snapshot; the backup takes them along.
    const std::string systemDir = a.fw().fileManager()->getSystemDir();
    std::ofstream(systemDir + "/OriginZip.props") << "origins";
    struct Case {
        std::int32_t dataset;
        std::set<std::string> files;
    };
    std::uint32_t reqId = 100;
    for (const Case& c : {Case{0, {"info.txt"}}, Case{1, {"info.txt", "service-conf.osd", "OriginZip.props"}},
                          Case{4, {"info.txt"}}}) {
        SCOPED_TRACE(c.dataset);
        const std::string set = sets / ("BK_" + std::to_string(c.dataset));
        BackupRequest request;
        request.m_Dataset = c.dataset;
        request.m_Type = 2;
        request.m_Path = set;
        auto answer = ask(request, ++reqId);
        ASSERT_NE(answer, nullptr);
        EXPECT_EQ(answer->getDataType(), ECustomMsgDataType_BackupResponse);
        EXPECT_EQ(answer->getWaitID(), 9u);
        EXPECT_EQ(answer->getRequesterID(), gid(1));
        EXPECT_EQ(payloadOf<BackupResponse>(*answer).m_ErrorCode, 0);
        EXPECT_EQ(namesIn(set), std::set<std::string>{"svc_" + Convert::toAString(a.m_ServiceID)});
        EXPECT_EQ(namesIn(nodeDir(set)), c.files);
    }
    std::ifstream info(nodeDir(sets / "BK_1") + "/info.txt");
    const std::string text((std::istreambuf_iterator<char>(info)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("AppID=" + Convert::toAString(a.m_ServiceID)), std::string::npos) << text;
    EXPECT_NE(text.find("SystemID=" + Convert::toAString(gid(7))), std::string::npos) << text;
}

TEST_F(Administration, BackupIntoAFolderThatCannotBeMadeIsAnsweredWithTheFailure) {
    const std::string blocker = sets / "file";
    std::ofstream(blocker) << "x";
    BackupRequest request;
    request.m_Dataset = 1;
    request.m_Path = blocker;
    auto answer = ask(request, 200);
    ASSERT_NE(answer, nullptr);
    const std::int32_t code = static_cast<std::int32_t>(0xFFF06FAD);
    EXPECT_EQ(payloadOf<BackupResponse>(*answer).m_ErrorCode, code);
    EXPECT_TRUE(log.contains("creating directory '" + nodeDir(blocker) + "/' for backup failed, error code " +
                                 std::to_string(code),
                             KessTools::ELogLevel_ERROR));
}

TEST_F(Administration, BackupRequestsAreAddressedByNodeAndApplication) {
    struct Case {
        Binary16 node, application;
        std::uint32_t type;
        Binary16 reqApp, receiver;
    };
    const std::string path = sets / "new/base";
    for (const Case& c : {Case{Binary16(), Binary16(), 0, Binary16(), gid(1)},
                          Case{gid(2), gid(30), 2, gid(30), gid(1)}, Case{gid(1), Binary16(), 1, gid(1), gid(1)}}) {
        SCOPED_TRACE(c.type);
        unsigned int reqId = 0;
        ASSERT_EQ(0, a.api().backup(reqId, path, c.node, c.application));
        ASSERT_NE(reqId, 0u);
        auto sent = mu.waitFor<RequestMsg>([&](const RequestMsg& m) {
            return m.getDataType() == ECustomMsgDataType_BackupRequest && m.getReqID() == reqId;
        });
        ASSERT_NE(sent, nullptr);
        EXPECT_EQ(sent->getResponderType(), EDDIEndpointType_MainUnit);
        EXPECT_EQ(sent->getResponderID(), c.receiver);
        EXPECT_EQ(sent->getRequesterID(), a.m_ServiceID);
        const auto request = payloadOf<BackupRequest>(*sent);
        EXPECT_EQ(request.m_Type, c.type);
        EXPECT_EQ(request.m_ReqApp, c.reqApp);
        EXPECT_EQ(request.m_DestNode, gid(1));
        EXPECT_EQ(request.m_Dataset, 3);
        EXPECT_EQ(request.m_Path, fs::canonical(path).string());
    }
}

TEST_F(Administration, RequestsRefusedBeforeSendingLeaveNothingOnTheLink) {
    unsigned int reqId = 5;
    // A background service that has not logged on holds no administrator's rights.
    EXPECT_EQ(static_cast<std::int32_t>(0xFFF02B5A), a.api().restore(reqId, sets.path(), false, Binary16(), Binary16()));
    EXPECT_EQ(reqId, 0u);

    a.fw().setServiceState(EServiceState_CONNECTED);
    SystemChangeRequest change;
    change.m_Cmd = 1;
    change.m_ReceiverIDs = KessTypes::KVAArray(KessTypes::EDataType_ID);
    EXPECT_EQ(static_cast<std::int32_t>(0xFFF02BB1), a.api().changeSystemID(change, reqId));
    change.m_ReceiverIDs.addID(gid(1));
    change.m_ReceiverIDs.addID(gid(2));
    EXPECT_EQ(static_cast<std::int32_t>(0xFFF02BB2), a.api().changeSystemID(change, reqId));
    // A switch may name several nodes; the first is the final receiver.
    change.m_Cmd = 3;
    ASSERT_EQ(0, a.api().changeSystemID(change, reqId));
    auto sent = mu.waitFor<RequestMsg>([&](const RequestMsg& m) { return m.getReqID() == reqId; });
    ASSERT_NE(sent, nullptr);
    EXPECT_EQ(sent->getDataType(), ECustomMsgDataType_SystemChangeRequest);
    EXPECT_EQ(sent->getResponderID(), gid(1));
    EXPECT_EQ(mu.count<RequestMsg>([](const RequestMsg& m) {
                  return m.getDataType() == ECustomMsgDataType_SystemChangeRequest ||
                         m.getDataType() == ECustomMsgDataType_RestoreRequest;
              }),
              1u);

    a.fw().setServiceState(EServiceState_INITIALISED);
    reqId = 77;
    EXPECT_EQ(static_cast<std::int32_t>(0xFFF02B47), a.api().backup(reqId, sets.path(), Binary16(), Binary16()));
    EXPECT_EQ(reqId, 77u);
}

// ---- a system change addressed to the service

struct SystemChanges {
    std::mutex mutex;
    std::vector<Binary16> seen;
    static void onChange(void* ctx, ServiceAPI*, const Binary16& id) {
        auto* self = static_cast<SystemChanges*>(ctx);
        std::lock_guard<std::mutex> lock(self->mutex);
        self->seen.push_back(id);
    }
    std::vector<Binary16> get() {
        std::lock_guard<std::mutex> lock(mutex);
        return seen;
    }
};

TEST_F(Administration, SystemChangeIsFollowedOnlyWhenAddressedAndPossible) {
    SystemChanges changes;
    a.api().addOnSystemChange(&SystemChanges::onChange, &changes);
    const std::string serviceDir = data / ("BGService_" + Convert::toAString(a.m_ServiceID));
    fs::create_directories(serviceDir + "/System_" + Convert::toAString(gid(8)));
    auto request = [&](std::uint16_t cmd, std::uint8_t listType) {
        SystemChangeRequest change;
        change.m_SystemID = gid(7);
        change.m_DestSystemID = gid(8);
        change.m_Cmd = cmd;
        change.m_ReceiverType = 0;
        change.m_ReceiverIDs = KessTypes::KVAArray(listType);
        if (listType == KessTypes::EDataType_ID) change.m_ReceiverIDs.addID(a.m_ServiceID);
        else change.m_ReceiverIDs.addInt32(10);
        return change;
    };
    // Listed in an array of another type: not addressed; a move onto an existing folder: refused. Neither
    // is answered; the service handles them in order, before the switch that follows.
    ASSERT_EQ(0, a.api().releaseObjList(a.m_pOwn));  // the list of the first run goes before the run ends
    tell(request(3, KessTypes::EDataType_INT32), 300);
    tell(request(0, KessTypes::EDataType_ID), 301);
    auto answer = ask(request(3, KessTypes::EDataType_ID), 302);
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(0u, mu.count<ResponseMsg>([](const ResponseMsg& m) { return m.getReqID() == 300 || m.getReqID() == 301; }));
    EXPECT_EQ(1u, log.count("processing SystemChangeRequest failed, Error code: " +
                                std::to_string(static_cast<std::int32_t>(0xFFF00E09)),
                            KessTools::ELogLevel_ERROR));
    EXPECT_EQ(answer->getDataType(), ECustomMsgDataType_SystemChangeResponse);
    EXPECT_EQ(payloadOf<SystemChangeResponse>(*answer).m_ErrorCode, 0);
    ASSERT_TRUE(eventually([&] { return !changes.get().empty(); }));
    EXPECT_EQ(changes.get(), std::vector<Binary16>{gid(8)});
    // The framework starts again on the destination system.
    ASSERT_TRUE(eventually([&] {
        return a.fw().config().getSystemID() == gid(8) && a.fw().getServiceState() >= EServiceState_INITIALISED &&
               a.fw().fileManager() != nullptr;
    }));
    EXPECT_NE(a.fw().fileManager()->getSystemDir().find("System_" + Convert::toAString(gid(8))), std::string::npos);
}

// ---- restore

TEST_F(Administration, RestoreFromTheOwnComputerPutsTheSetBackAndStartsTheServiceAgain) {
    BackupRequest backup;
    backup.m_Dataset = 1;
    backup.m_Path = sets / "BK_1";
    ASSERT_NE(ask(backup, 400), nullptr);
    const std::string target = a.fw().fileManager()->getSnapshotPath();
    RestoreRequest restore;
    restore.m_Source = gid(1);
    restore.m_Path = backup.m_Path;
    // The list of the first run goes before the run ends.
    ASSERT_EQ(0, a.api().releaseObjList(a.m_pOwn));
    auto answer = ask(restore, 401);
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(payloadOf<RestoreResponse>(*answer).m_ErrorCode, 0);
    ASSERT_TRUE(eventually([&] { return log.contains("processing Restore request successful"); }));
    // The service announces itself to its MainUnit again once it runs on the restored data.
    const auto announced = [&] {
        return mu.count<ServiceMsg>([&](const ServiceMsg& m) {
            return m.getServiceID() == a.m_ServiceID && m.getConnState() == EServiceConnState_Connected;
        });
    };
    ASSERT_TRUE(eventually([&] { return announced() == 2; }));
    EXPECT_FALSE(log.contains("restore from '"));
    EXPECT_TRUE(fs::exists(target));
    EXPECT_FALSE(fs::exists(target.substr(0, target.size() - 1) + "~"));
}

TEST_F(Administration, RestoreFromAnotherNodeFetchesTheSetFirst) {
    RestoreRequest restore;
    restore.m_Source = gid(99);
    restore.m_Path = "/far/BK_1";
    tell(restore, 500);
    auto fetch = mu.waitFor<RequestMsg>(
        [](const RequestMsg& m) { return m.getDataType() == ECustomMsgDataType_BackupFilesRequest; });
    ASSERT_NE(fetch, nullptr);
    const auto files = payloadOf<BackupFilesRequest>(*fetch);
    EXPECT_EQ(files.m_Source, "/far/BK_1");
    const std::string fetchDir = fs::weakly_canonical(data.path()).string() + "_req";
    EXPECT_EQ(files.m_Destination, fetchDir);
    EXPECT_TRUE(fs::is_directory(fetchDir));
    // A second restore that needs a fetch waits for nothing: it is refused while the first is pending.
    tell(restore, 501);
    ASSERT_TRUE(eventually([&] {
        return log.contains("processing RequestMsg failed, Error code: " +
                            std::to_string(static_cast<std::int32_t>(0xFFF02B5F)));
    }));
    EXPECT_EQ(1u, mu.count<RequestMsg>(
                      [](const RequestMsg& m) { return m.getDataType() == ECustomMsgDataType_BackupFilesRequest; }));

    // The files arrive (a set without this service's snapshot) and the restore runs on the fetched copy.
    ResponseMsg arrived;
    arrived.setReqID(fetch->getReqID());
    arrived.setWaitID(fetch->getWaitID());
    arrived.setRequester(fetch->getRequesterType(), fetch->getRequesterID());
    arrived.setResponder(EDDIEndpointType_MainUnit, gid(1));
    ASSERT_TRUE(BackupFilesResponse(0).write(arrived));
    ASSERT_EQ(0, a.api().releaseObjList(a.m_pOwn));
    ASSERT_EQ(0, mu.sendTo(a.m_ServiceID, arrived));
    auto answer = mu.waitFor<ResponseMsg>([](const ResponseMsg& m) { return m.getReqID() == 500; });
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(payloadOf<RestoreResponse>(*answer).m_ErrorCode, static_cast<std::int32_t>(0xFFF06FB7));
    fs::remove_all(fetchDir);
}

// ---- copying a service's data to another system

TEST(ServiceCopySystem, RefusesAnExistingDestinationAndALiveStore) {
    TempFolder data;
    const std::string base = data / ("BGService_" + Convert::toAString(gid(10)));
    const std::string source = base + "/System_" + Convert::toAString(gid(7));
    const std::string dest = base + "/System_" + Convert::toAString(gid(8));
    fs::create_directories(source);
    fs::create_directories(dest);
    std::ofstream(source + "/service-conf.osd") << "source";
    ServiceAPI* api = ServiceAPIFactory::getInstance();
    ConfigData config;
    config.setResourcesPath(fs::path(shippedMetadataDir()).parent_path().string());
    api->setConfig(config);
    for (bool copy : {true, false}) {
        const std::int32_t rc = copy ? api->cpSystem(data.path(), gid(7), gid(8), gid(10), L"svc", gid(50), false)
                                     : api->mvSystem(data.path(), gid(7), gid(8), gid(10), L"svc", gid(50), false);
        EXPECT_EQ(rc, static_cast<std::int32_t>(0xFFF02BAB));
    }
    EXPECT_TRUE(fs::is_empty(dest));
    EXPECT_TRUE(fs::exists(source + "/service-conf.osd"));
    ServiceAPIFactory::destroyInstance(api);

    // A running service would lose its store.
    MainUnitEnd mu{gid(1), gid(7)};
    GroupService live{data.path(), mu.port(), gid(7), gid(11)};
    EXPECT_EQ(static_cast<std::int32_t>(0xFFF0AA9E),
              live.api().cpSystem(data.path(), gid(7), gid(9), gid(11), L"svc", gid(50), false));
    EXPECT_FALSE(fs::exists(data / ("BGService_" + Convert::toAString(gid(11)) + "/System_" + Convert::toAString(gid(9)))));
}

}  // namespace
