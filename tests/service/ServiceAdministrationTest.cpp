// A service's own part in backups, restores and system changes, and the administration requests it
// sends, over the real local link to a MainUnit end.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "ServiceGroupFixture.h"
#include "KessTools/File.h"
#include "KessTypes/Convert.h"
#include "KessVaro/CommandRequest.h"
#include "KessVaro/FileTransferRecords.h"
#include "KessVaro/SystemChangeRequest.h"
#include "ddi/messages/BackupPayloads.h"
#include "ddi/messages/LogOnPayloads.h"
#include "ddi/messages/SystemChangePayloads.h"
#include "files/BinFileMng.h"
#include "objstore/SysAdmin.h"
#include "support/LogCapture.h"

namespace {

using namespace KessVaro;
using namespace KessVaroTest;
using KessTypes::Binary16;
using KessTypes::Convert;
namespace fs = std::filesystem;

class Administration : public ::testing::Test {
protected:
    Administration() = default;
    explicit Administration(bool withHistory) : m_withHistory(withHistory) {}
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
    std::unique_ptr<ResponseMsg> ask(const Payload& payload, std::uint32_t reqId, int limitMs = 5000) {
        tell(payload, reqId);
        return mu.waitFor<ResponseMsg>([&](const ResponseMsg& m) { return m.getReqID() == reqId; }, limitMs);
    }
    // A restore from a set on the MainUnit's own computer: the answer's code, -1 without one. The list of
    // the first run goes before the run ends.
    std::int32_t restoreOwn(const std::string& set, std::uint32_t reqId, bool newTimeStamps = false) {
        RestoreRequest restore;
        restore.m_Source = gid(1);
        restore.m_Path = set;
        restore.m_Overwrite = newTimeStamps;
        EXPECT_EQ(0, a.api().releaseObjList(a.m_pOwn));
        // A restore stops the framework, swaps folders and copies history: under a thread sanitizer on a
        // loaded machine that takes seconds, and the wait ends with the answer anyway.
        auto answer = ask(restore, reqId, 30000);
        return answer ? payloadOf<RestoreResponse>(*answer).m_ErrorCode : -1;
    }
    std::string nodeDir(const std::string& set) const { return set + "/svc_" + Convert::toAString(a.m_ServiceID); }
    static std::set<std::string> namesIn(const std::string& dir) {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename().string());
        return names;
    }

    // A resources folder of the test's own whose "metadata" links to the shipped types, so that a test
    // can take them away from the running service.
    static std::string linkedTypes(const TempFolder& folder) {
        fs::create_directory_symlink(shippedMetadataDir(), folder / "metadata");
        return folder.path();
    }

    LogCapture log{KessTools::ELogLevel_DEBUG};
    const bool m_withHistory = false;
    TempFolder data;
    TempFolder sets;
    TempFolder history;
    TempFolder resources;
    const std::string m_resourcesDir = linkedTypes(resources);
    MainUnitEnd mu{gid(1), gid(7)};
    GroupService a{data.path(), mu.port(), gid(7), gid(10), 1, false, m_withHistory ? history.path() : std::string(),
                   m_resourcesDir};
};

class AdministrationWithHistory : public Administration, public ::testing::WithParamInterface<bool> {
protected:
    AdministrationWithHistory() : Administration(true) {}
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

    a.fw().sessions().setServiceState(EServiceState_CONNECTED);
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

    a.fw().sessions().setServiceState(EServiceState_INITIALISED);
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
    // The framework starts again on the destination system. Its configuration is read once the
    // worker's initialise has written its closing lines (the log orders the two threads).
    ASSERT_TRUE(eventually([&] { return log.count(" KessVaro version ", KessTools::ELogLevel_INFO) >= 2; }));
    ASSERT_TRUE(eventually([&] { return a.fw().getServiceState() >= EServiceState_INITIALISED; }));
    EXPECT_EQ(a.fw().config().getSystemID(), gid(8));
    ASSERT_NE(a.fw().fileManager(), nullptr);
    EXPECT_NE(a.fw().fileManager()->getSystemDir().find("System_" + Convert::toAString(gid(8))), std::string::npos);
}

// A copy that leaves the service on its system is made before the answer, which carries its result.
TEST_F(Administration, CopyThatKeepsTheSystemIsAnsweredWithItsResult) {
    const std::string serviceDir = data / ("BGService_" + Convert::toAString(a.m_ServiceID));
    const auto systemDir = [&](int id) { return serviceDir + "/System_" + Convert::toAString(gid(id)); };
    const auto change = [&](std::uint16_t cmd, int dest, std::uint32_t reqId) {
        SystemChangeRequest request;
        request.m_SystemID = gid(7);
        request.m_DestSystemID = gid(dest);
        request.m_Cmd = cmd;
        request.m_UseDestSystem = 0;
        request.m_ReceiverType = 0;
        request.m_ReceiverIDs = KessTypes::KVAArray(KessTypes::EDataType_ID);
        request.m_ReceiverIDs.addID(a.m_ServiceID);
        tell(request, reqId);
        // The copy loads the type definitions first.
        auto answer = mu.waitFor<ResponseMsg>([&](const ResponseMsg& m) { return m.getReqID() == reqId; }, 60000);
        EXPECT_NE(answer, nullptr);
        return answer ? payloadOf<SystemChangeResponse>(*answer).m_ErrorCode : 1;
    };

    EXPECT_EQ(0, change(1, 8, 400));
    ASSERT_TRUE(fs::exists(systemDir(8) + "/service-conf.osd"));
    const std::set<std::string> copied = namesIn(systemDir(8));
    for (const std::string& name : namesIn(systemDir(7))) EXPECT_EQ(1u, copied.count(name)) << name;
    EXPECT_EQ(gid(7), a.fw().config().getSystemID());
    EXPECT_NE(a.fw().fileManager()->getSystemDir().find("System_" + Convert::toAString(gid(7))), std::string::npos);
    // Removing and creating are done when they are answered as well.
    EXPECT_EQ(0, change(2, 8, 401));
    EXPECT_FALSE(fs::exists(systemDir(8)));
    EXPECT_EQ(0, change(4, 9, 402));
    EXPECT_TRUE(fs::is_directory(systemDir(9)));

    // The copy cannot find the type definitions: it fails, and the answer and the log say with what.
    fs::remove(resources / "metadata");
    const std::int32_t rc = change(1, 10, 403);
    EXPECT_EQ(static_cast<std::int32_t>(0xFFF06FA1), rc);  // no "metadata.osd"
    EXPECT_TRUE(log.contains("processing SystemChangeRequest failed, Error code: " + std::to_string(rc),
                             KessTools::ELogLevel_ERROR));
    EXPECT_FALSE(fs::exists(systemDir(10)));
    EXPECT_EQ(gid(7), a.fw().config().getSystemID());
}

// ---- restore

TEST_F(Administration, RestoreFromTheOwnComputerPutsTheSetBackAndStartsTheServiceAgain) {
    BackupRequest backup;
    backup.m_Dataset = 1;
    backup.m_Path = sets / "BK_1";
    ASSERT_NE(ask(backup, 400), nullptr);
    const std::string target = a.fw().fileManager()->getSnapshotPath();
    ASSERT_EQ(0, restoreOwn(backup.m_Path, 401));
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

// The application deinitialises the framework while its restore runs: the restore ends first and
// brings nothing back up, whichever of the two reaches the framework first.
TEST_F(Administration, DeinitialiseDuringARestoreLeavesTheServiceDown) {
    BackupRequest backup;
    backup.m_Dataset = 1;
    backup.m_Path = sets / "BK_1";
    ASSERT_NE(ask(backup, 410), nullptr);
    ASSERT_EQ(0, restoreOwn(backup.m_Path, 411));
    a.api().deinitialise();
    EXPECT_FALSE(a.fw().isRestoreRunning());
    EXPECT_EQ(EServiceState_NONE, a.fw().getServiceState());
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

// The MainUnit end's part in a restore: the service stops, gets its data back and starts again; once
// the test lets it have its MainUnit again (state 4), it logs on as before.
bool restartedOnItsMainUnit(GroupService& s, MainUnitEnd& mu) {
    const auto announced = [&] {
        return mu.count<ServiceMsg>([&](const ServiceMsg& m) {
            return m.getServiceID() == s.m_ServiceID && m.getConnState() == EServiceConnState_Connected;
        });
    };
    return eventually([&] { return announced() == 2; }) && eventually([&] {
               return s.fw().getServiceState() == EServiceState_SYNCHRONISING && s.fw().connector() &&
                      s.fw().connector()->localMU().m_MainUnitID == mu.id();
           });
}

std::vector<LogOnRequest> logOnsOf(MainUnitEnd& mu) {
    std::vector<LogOnRequest> out;
    for (const RequestMsg& m : mu.all<RequestMsg>(
             [](const RequestMsg& r) { return r.getDataType() == ECustomMsgDataType_LogOnRequest; }))
        out.push_back(payloadOf<LogOnRequest>(m));
    return out;
}

// A user object of the store, named.
void addUser(GroupService& s, const Binary16& id, const std::wstring& name, const Binary16& owner) {
    ObjHandle* h = s.own(1008000, id, owner);
    {
        KessTools::CriticalSection::Lock lock(s.store().getLock());
        EXPECT_LE(0, s.store().setAttribUnsave(h, false, 1000, Binary16(), 3, name, false));
        if (s.fw().fileManager() && owner == s.m_ServiceID) {
            EXPECT_LE(0, s.fw().fileManager()->writeObject(h));
        }
    }
    freeObjHandle(&s.store(), h);
}

TEST_F(Administration, RestoreBringsTheSetsObjectsBackAndLogsTheServiceOnAgain) {
    addUser(a, gid(61), L"before", a.m_ServiceID);
    BackupRequest backup;
    backup.m_Dataset = 1;
    backup.m_Path = sets / "BK_1";
    ASSERT_NE(ask(backup, 600), nullptr);
    // Changed after the backup: the restore takes the change back.
    {
        ObjHandle* h = nullptr;
        KessTools::CriticalSection::Lock lock(a.store().getLock());
        ASSERT_EQ(0, a.store().getObj(h, 1008000, gid(61)));
        ASSERT_LE(0, a.store().setAttribUnsave(h, false, 2000, Binary16(), 3, std::wstring(L"after"), false));
        ASSERT_LE(0, a.fw().fileManager()->writeObject(h));
        freeObjHandleUnsave(&a.store(), h);
    }
    ASSERT_EQ(0, restoreOwn(backup.m_Path, 601));
    ASSERT_TRUE(restartedOnItsMainUnit(a, mu));
    std::wstring name;
    {
        ObjHandle* h = nullptr;
        KessTools::CriticalSection::Lock lock(a.store().getLock());
        ASSERT_EQ(0, a.store().getObj(h, 1008000, gid(61)));
        EXPECT_LE(0, a.store().getAttribUnsave(h, 3, name, 0));
        freeObjHandleUnsave(&a.store(), h);
    }
    EXPECT_EQ(name, L"before");
    EXPECT_TRUE(logOnsOf(mu).empty());
    a.fw().sessions().setServiceState(EServiceState_MAINUNITAVAILABLE);
    ASSERT_TRUE(eventually([&] { return logOnsOf(mu).size() == 1; }));
    EXPECT_EQ(logOnsOf(mu)[0].m_ServiceCat, 1u);
    EXPECT_EQ(a.fw().getServiceState(), EServiceState_LOGON);
}

// Each history folder with the names of its files.
std::map<std::string, std::set<std::string>> historyIn(const std::string& dir) {
    std::map<std::string, std::set<std::string>> folders;
    for (const auto& entry : fs::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        if (!entry.is_directory() || name.rfind("hist", 0) != 0) continue;
        for (const auto& file : fs::directory_iterator(entry.path()))
            folders[name].insert(file.path().filename().string());
    }
    return folders;
}

// With a set whose swap fails (its origin file cannot be copied, after its history was copied in) and
// with a sound set.
TEST_P(AdministrationWithHistory, RestoreWithNewTimeStampsReplacesTheHistoryOnlyWhenItSucceeds) {
    const bool fails = GetParam();
    BackupRequest backup;
    backup.m_Dataset = 3;
    backup.m_Path = sets / "BK_3";
    auto backedUp = ask(backup, 700);
    ASSERT_NE(backedUp, nullptr);
    ASSERT_EQ(payloadOf<BackupResponse>(*backedUp).m_ErrorCode, 0);
    const auto setHistory = historyIn(nodeDir(backup.m_Path));
    ASSERT_FALSE(setHistory.empty());
    if (fails) {
        fs::remove(nodeDir(backup.m_Path) + "/OriginZip.props");
        fs::create_directory(nodeDir(backup.m_Path) + "/OriginZip.props");
    }
    // The history changes after the backup.
    std::ofstream(history / setHistory.rbegin()->first + "/after") << "x";
    const auto changed = historyIn(history.path());
    ASSERT_NE(changed, setHistory);

    ASSERT_EQ(0, restoreOwn(backup.m_Path, 701, true));
    ASSERT_TRUE(restartedOnItsMainUnit(a, mu));
    EXPECT_EQ(fails, log.contains("restore from '", KessTools::ELogLevel_ERROR));
    EXPECT_EQ(historyIn(history.path()), fails ? changed : setHistory);
}

INSTANTIATE_TEST_SUITE_P(SwapFailsOrSucceeds, AdministrationWithHistory, ::testing::Bool());

class ServiceStartAfterACut : public Administration {
protected:
    ServiceStartAfterACut() : Administration(true) {}
};

// A service that starts on what a restore or transaction cut short left: while the snapshot's copy
// stands - alone, too, with the snapshot gone - the change had not committed, the copy is put back
// and so is the history; without it the change had committed and the history's copies are only
// left-overs, whatever the process that made them still knew.
TEST_F(ServiceStartAfterACut, TheHistoryGoesBackOnlyWhileTheSnapshotsCopyStands) {
    const std::string systemDir = a.fw().fileManager()->getSystemDir();
    const std::string snapshot = systemDir + "service-conf.osd", copy = systemDir + "service-conf.os~";
    struct Case {
        const char* name;
        bool copyStands;
        bool snapshotGone;
    } cases[] = {{"committed", false, false}, {"not committed", true, false}, {"only the copy", true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(0, a.api().releaseObjList(a.m_pOwn));
        a.m_pOwn = nullptr;
        ASSERT_EQ(0, a.api().deinitialise());
        const auto periods = historyIn(history.path());
        ASSERT_FALSE(periods.empty());
        const std::string period = periods.rbegin()->first;
        // The copies a change took before it wrote on; this one holds a mark the period does not.
        const std::string transCopy = history / ("hist-trans" + period.substr(4));
        fs::copy(history / period, transCopy, fs::copy_options::recursive);
        std::ofstream(transCopy + "/mark") << "copy";
        if (c.copyStands) fs::copy_file(snapshot, copy);
        if (c.snapshotGone) fs::remove(snapshot);

        ASSERT_EQ(0, a.api().initialise(a.m_pOwn, gid(7), L"svc", gid(10)));
        EXPECT_EQ(c.copyStands, fs::exists(history / period + "/mark"));
        EXPECT_FALSE(fs::exists(transCopy));
        EXPECT_FALSE(fs::exists(copy));
        EXPECT_TRUE(fs::exists(snapshot));
        fs::remove(history / period + "/mark");
    }
}

TEST(AdministrationHmi, RestoreLogsTheSameUserOnAgainWithTheDigestOnly) {
    const std::wstring password = L"Vault-7781-pw";
    LogCapture log{KessTools::ELogLevel_DEBUG};
    TempFolder data, sets;
    MainUnitEnd mu{gid(1), gid(7)};
    GroupService hmi{data.path(), mu.port(), gid(7), Binary16(), 1, true};
    ASSERT_TRUE(eventually([&] { return hmi.linked(gid(1)); }));
    addUser(hmi, gid(60), L"anna", Binary16());
    auto tellHmi = [&](std::uint32_t reqId, const std::function<bool(RequestMsg&)>& write) {
        RequestMsg request;
        request.setRequester(EDDIEndpointType_MainUnit, gid(1));
        request.setResponder(EDDIEndpointType_Service, hmi.m_ServiceID);
        request.setReqID(reqId);
        request.setWaitID(9);
        EXPECT_TRUE(write(request));
        EXPECT_EQ(0, mu.sendTo(hmi.m_ServiceID, request));
        return mu.waitFor<ResponseMsg>([&](const ResponseMsg& m) { return m.getReqID() == reqId; });
    };
    auto restoreFrom = [&](const std::string& set, std::uint32_t reqId) {
        RestoreRequest restore;
        restore.m_Source = gid(1);
        restore.m_Path = set;
        return tellHmi(reqId, [&](RequestMsg& m) { return restore.write(m); });
    };

    // Nobody has logged on: no user to log on again.
    auto refused = restoreFrom(sets / "none", 700);
    ASSERT_NE(refused, nullptr);
    EXPECT_EQ(payloadOf<RestoreResponse>(*refused).m_ErrorCode, static_cast<std::int32_t>(0xFFF096B2));
    EXPECT_TRUE(
        log.contains("log on request failed, no User Object from MainUnit received", KessTools::ELogLevel_ERROR));

    // The user logs on; the MainUnit end accepts and the second synchronisation is asked for.
    hmi.fw().sessions().setServiceState(EServiceState_MAINUNITAVAILABLE);
    unsigned int reqId = 0;
    ASSERT_EQ(0, hmi.api().logOn(gid(7), L"anna", password, reqId));
    auto first = mu.waitFor<RequestMsg>([&](const RequestMsg& m) { return m.getReqID() == reqId; });
    ASSERT_NE(first, nullptr);
    const Binary16 digest = buildPasswordDigest(password);
    EXPECT_EQ(hmi.fw().sessions().logOnDigest(), digest);
    LogOnRequest sent = payloadOf<LogOnRequest>(*first);
    sent.m_UserID = gid(60);
    ResponseMsg accepted;
    accepted.setReqID(first->getReqID());
    accepted.setWaitID(first->getWaitID());
    accepted.setRequester(EDDIEndpointType_Service, hmi.m_ServiceID);
    accepted.setResponder(EDDIEndpointType_MainUnit, gid(1));
    ASSERT_TRUE(LogOnResponse(sent, 0).write(accepted));
    ASSERT_EQ(0, mu.sendTo(hmi.m_ServiceID, accepted));
    ASSERT_NE(nullptr, mu.waitFor<RequestMsg>([](const RequestMsg& m) {
        return m.getDataType() == ECustomMsgDataType_SyncRequest &&
               payloadOf<SyncRequest>(m).m_SyncData == ESyncData_Objects;
    }));
    hmi.fw().sessions().setServiceState(EServiceState_CONNECTED);

    BackupRequest backup;
    backup.m_Dataset = 1;
    backup.m_Path = sets / "BK_1";
    ASSERT_NE(nullptr, tellHmi(701, [&](RequestMsg& m) { return backup.write(m); }));
    ASSERT_EQ(0, hmi.api().releaseObjList(hmi.m_pOwn));
    auto answer = restoreFrom(backup.m_Path, 702);
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(payloadOf<RestoreResponse>(*answer).m_ErrorCode, 0);
    // It logs off first; started again, the framework itself keeps no password until the new log-on.
    EXPECT_NE(nullptr, mu.waitFor<RequestMsg>(
                           [](const RequestMsg& m) { return m.getDataType() == ECustomMsgDataType_LogOffRequest; }));
    ASSERT_TRUE(restartedOnItsMainUnit(hmi, mu));
    EXPECT_TRUE(hmi.fw().sessions().logOnDigest().isEmpty());
    hmi.fw().sessions().setServiceState(EServiceState_MAINUNITAVAILABLE);
    ASSERT_TRUE(eventually([&] { return logOnsOf(mu).size() == 2; }));
    const LogOnRequest again = logOnsOf(mu)[1];
    EXPECT_EQ(again.m_Username, L"anna");
    EXPECT_EQ(again.m_Passwd, digest);
    EXPECT_EQ(again.m_SystemID, gid(7));
    EXPECT_EQ(again.m_ServiceCat, 2u);
    // The framework keeps the digest once its send has returned, which may be after the MainUnit end saw it.
    EXPECT_TRUE(eventually([&] { return hmi.fw().sessions().logOnDigest() == digest; }));
    EXPECT_FALSE(log.contains("logOn failed"));
    EXPECT_FALSE(log.contains(Convert::toAString(password)));
}

// ---- a set fetched from this service by another node

TEST_F(Administration, BackupFilesRequestHandsTheSetsFilesToTheMainUnitsTransfer) {
    const std::string set = sets / "BK_2";
    fs::create_directories(set + "/svc_x/hist1");
    std::ofstream(set + "/svc_x/info.txt") << "i";
    std::ofstream(set + "/svc_x/hist1/a.ohd") << "h";
    fs::create_directories(sets / "empty");
    struct Case {
        std::string source;
        std::set<std::wstring> files;
    };
    std::uint32_t reqId = 800;
    for (const Case& c : {Case{set, {L"svc_x/info.txt", L"svc_x/hist1/a.ohd"}}, Case{sets / "empty", {}}}) {
        SCOPED_TRACE(c.source);
        BackupFilesRequest files;
        files.m_Source = c.source;
        files.m_Destination = "/far/data_req";
        tell(files, ++reqId);
        if (c.files.empty()) {
            // Nothing to send: the next request shows that this one left nothing on the link.
            continue;
        }
        auto order = mu.waitFor<RequestMsg>([&](const RequestMsg& m) {
            return m.getDataType() == ECustomMsgDataType_FileTransferConfig && m.getReqID() == reqId;
        });
        ASSERT_NE(order, nullptr);
        EXPECT_EQ(order->getWaitID(), 9u);
        EXPECT_EQ(order->getResponderID(), gid(1));
        const auto config = payloadOf<FileTransfer::FileTransferConfig>(*order);
        std::set<std::wstring> names;
        for (std::uint16_t i = 0; i < config.m_Files.getCount(); ++i) {
            std::wstring name;
            EXPECT_EQ(0, config.m_Files.getString(i, name));
            names.insert(name);
        }
        EXPECT_EQ(names, c.files);
        EXPECT_EQ(config.m_SourceRoot, Convert::toWString(c.source));
        EXPECT_EQ(config.m_TargetRoot, L"/far/data_req");
        EXPECT_EQ(config.m_SourceNode, gid(1));
        EXPECT_EQ(config.m_TargetNode, gid(1));
        EXPECT_EQ(config.m_RespRequesterID, gid(1));
        EXPECT_EQ(config.m_RespRequestID, reqId);
        EXPECT_EQ(config.m_RespResponseType, ECustomMsgDataType_BackupFilesResponse);
        EXPECT_EQ(config.m_RespWaitID, 9u);
    }
    // The empty set's request left nothing: a request after it is the next order on the link.
    BackupFilesRequest last;
    last.m_Source = set;
    last.m_Destination = "/far/data_req";
    tell(last, 900);
    ASSERT_NE(nullptr, mu.waitFor<RequestMsg>([](const RequestMsg& m) { return m.getReqID() == 900; }));
    EXPECT_EQ(2u, mu.count<RequestMsg>(
                      [](const RequestMsg& m) { return m.getDataType() == ECustomMsgDataType_FileTransferConfig; }));
}

// ---- commands

TEST_F(Administration, CommandRequestsAreAddressedOrRefusedBeforeSending) {
    unsigned int reqId = 5;
    CommandRequest command;
    command.m_Cmd = ECommand_Status;
    EXPECT_EQ(static_cast<std::int32_t>(0xFFF02B50), a.api().commandRequest(command, reqId));
    EXPECT_EQ(reqId, 0u);
    a.fw().sessions().setServiceState(EServiceState_CONNECTED);
    struct Case {
        std::uint16_t receiverType;
        Binary16 receiver;
        std::int32_t code;
        std::uint8_t responderType;
        Binary16 responder;
    };
    // (The MainUnit end keeps only what is addressed to itself.)
    for (const Case& c : {Case{1, Binary16(), 0, EDDIEndpointType_MainUnit, gid(1)},
                          Case{1, gid(1), 0, EDDIEndpointType_MainUnit, gid(1)},
                          Case{2, gid(40), static_cast<std::int32_t>(0xFFF02C14), 0, Binary16()}}) {
        SCOPED_TRACE(c.receiverType);
        command.m_ReceiverType = c.receiverType;
        command.m_ReceiverID = c.receiver;
        // A refused request leaves nothing to wait for, also in an action that ignores errors.
        a.api().beginAction(c.code != 0);
        reqId = 5;
        EXPECT_EQ(c.code, a.api().commandRequest(command, reqId));
        if (c.code != 0) {
            EXPECT_EQ(reqId, 0u);
            KessTypes::KVAError::Holder holder;
            EXPECT_EQ(0, a.api().waitAction(holder));
            continue;
        }
        a.api().endAction(0);
        ASSERT_NE(reqId, 0u);
        auto sent = mu.waitFor<RequestMsg>([&](const RequestMsg& m) { return m.getReqID() == reqId; });
        ASSERT_NE(sent, nullptr);
        EXPECT_NE(sent->getWaitID(), 0u);
        EXPECT_EQ(sent->getResponderType(), c.responderType);
        EXPECT_EQ(sent->getResponderID(), c.responder);
        EXPECT_EQ(payloadOf<CommandRequest>(*sent).m_Cmd, ECommand_Status);
    }
    EXPECT_EQ(2u, mu.count<RequestMsg>(
                      [](const RequestMsg& m) { return m.getDataType() == ECustomMsgDataType_CommandRequest; }));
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

// An offline framework on the shipped types, with a BGService folder below data.
struct OfflineFramework {
    explicit OfflineFramework(const std::string& data) {
        api = ServiceAPIFactory::getInstance();
        ConfigData config;
        config.setResourcesPath(fs::path(shippedMetadataDir()).parent_path().string());
        config.setDataPath(data);
        api->setConfig(config);
        EXPECT_EQ(0, api->initialise());
    }
    ~OfflineFramework() { ServiceAPIFactory::destroyInstance(api); }
    ServiceFramework& fw() { return *static_cast<ServiceFramework*>(api); }
    ServiceAPI* api;
};

TEST(ServiceCopySystem, CopiedServiceObjectNamesTheDestinationSystem) {
    const Binary16 service = gid(10), serviceObj = gid(50);
    const std::string from = "System_" + Convert::toAString(gid(7));
    const std::string to = "System_" + Convert::toAString(gid(8));
    // Paths that name the source system are carried over; one that does not is emptied.
    const std::string hist = "/data/" + from + "/hist";
    const std::string logs = "logs/" + from + "/" + from;
    const std::uint8_t pathAttribs[] = {22, 29, 39};
    for (const bool copy : {true, false}) {
        SCOPED_TRACE(copy ? "cpSystem" : "mvSystem");
        TempFolder data;
        {
            OfflineFramework o(data.path());
            ASSERT_EQ(0, o.api->openConfig(data.path(), gid(7), service, true));
            {
                ObjManager& store = *o.fw().store();
                KessTools::CriticalSection::Lock lock(store.getLock());
                ObjHandle* h = nullptr;
                ASSERT_EQ(0, store.newObj(h, 1010000, serviceObj, 1000, service));
                ASSERT_EQ(0, store.registerObj(h, service, false));
                const std::string values[] = {hist, "/elsewhere/backup", logs};
                for (int i = 0; i < 3; ++i)
                    ASSERT_LE(0, store.setAttribUnsave(h, false, 1000, Binary16(), pathAttribs[i], values[i], false));
                ASSERT_LE(0, o.fw().fileManager()->writeObject(h));
                freeObjHandleUnsave(&store, h);
            }
            ASSERT_EQ(0, o.api->closeConfig());
        }
        ServiceAPI* api = ServiceAPIFactory::getInstance();
        ConfigData config;
        config.setResourcesPath(fs::path(shippedMetadataDir()).parent_path().string());
        api->setConfig(config);
        const std::int32_t rc = copy ? api->cpSystem(data.path(), gid(7), gid(8), service, L"svc", serviceObj, false)
                                     : api->mvSystem(data.path(), gid(7), gid(8), service, L"svc", serviceObj, false);
        ServiceAPIFactory::destroyInstance(api);
        ASSERT_EQ(rc, 0);
        const std::string base = data / ("BGService_" + Convert::toAString(service));
        EXPECT_EQ(fs::exists(base + "/" + from), copy);

        OfflineFramework o(data.path());
        ASSERT_EQ(0, o.api->openConfig(data.path(), gid(8), service, false));
        {
            ObjManager& store = *o.fw().store();
            KessTools::CriticalSection::Lock lock(store.getLock());
            ObjHandle* h = nullptr;
            ASSERT_EQ(0, store.getObj(h, 1010000, serviceObj));
            Binary16 system;
            EXPECT_LE(0, store.getAttrib<DT::ID>(h, 4, &system, 0));
            EXPECT_EQ(system, gid(8));
            const std::string expected[] = {"/data/" + to + "/hist", "", "logs/" + to + "/" + from};
            for (int i = 0; i < 3; ++i) {
                std::string value;
                EXPECT_LE(0, store.getAttribUnsave(h, pathAttribs[i], value, 0));
                EXPECT_EQ(value, expected[i]) << int(pathAttribs[i]);
            }
            freeObjHandleUnsave(&store, h);
        }
        EXPECT_EQ(0, o.api->closeConfig());
    }
}

}  // namespace
