// Offline configuration: snapshot files opened, edited with the ordinary operations, merged, cleaned
// and saved without a MainUnit.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "KessTools/Logger.h"
#include "KessTools/UUIDGen.h"
#include "KessVaro/CommandRequest.h"
#include "KessVaro/ParamRequest.h"
#include "KessVaro/SystemChangeRequest.h"
#include "KessVaro/SystemsInfo.h"
#include "ObjAccessFixture.h"
#include "support/LogCapture.h"

using namespace KessVaro;
using namespace KessVaroTest;
using KessTypes::Binary16;

namespace {


// Results of TempFolder's / operator are passed here as strings.
bool exists(const std::string& path) { return std::filesystem::exists(path); }

// An offline framework on the sample types; resources may add read-only snapshot files.
class Offline {
public:
    // No link settings and initialise without arguments leave the framework offline; the tests
    // then find it in EServiceState_INITIALISED. A caller may pass a copy of the resources that
    // holds an extra read-only snapshot.
    explicit Offline(const std::string& resources = sampleResources()) {
        m_pApi = ServiceAPIFactory::getInstance();
        ConfigData config;
        config.setResourcesPath(resources);
        config.setDataPath(m_Data.path());
        m_pApi->setConfig(config);
        EXPECT_EQ(0, m_pApi->initialise());
    }
    // Handles are released first, then a configuration still open is closed, so destroyInstance
    // never meets an open configuration.
    ~Offline() {
        for (ServiceHandle& h : m_Held)
            if (h) m_pApi->releaseObjHandle(h);
        if (fw().getServiceState() == EServiceState_CONFIGOPEN) m_pApi->closeConfig();
        ServiceAPIFactory::destroyInstance(m_pApi);
    }
    ServiceAPI& api() { return *m_pApi; }
    ServiceFramework& fw() { return *static_cast<ServiceFramework*>(m_pApi); }

    // A new sample object with that count and label, registered for the owner.
    Binary16 add(std::int32_t count, const std::wstring& label, const Binary16& owner = Binary16()) {
        // The slot is pushed before createObj fills it; a deque keeps references to existing
        // elements valid on push_back, so the reference h and the handles held earlier stay
        // usable.
        m_Held.push_back(0);
        ServiceHandle& h = m_Held.back();
        EXPECT_EQ(0, api().createObj(h, SAMPLE_TYPE, m_pNone));
        unsigned int req = 0;
        std::int64_t transaction = 0;
        EXPECT_EQ(0, api().setAttrib(h, S_COUNT, count, req, false, m_pNone));
        EXPECT_EQ(0, api().setAttrib(h, S_LABEL, label, req, false, m_pNone));
        // With the default empty owner the object has no owning service; the returned ObjectID is
        // what later lets read find the object again after closing and reopening.
        EXPECT_EQ(0, api().registerObj(h, req, owner, transaction, m_pNone));
        ObjProps props;
        EXPECT_EQ(0, api().getObjProperties(h, props));
        return props.m_ObjectID;
    }
    // The stored object's count and label; nullopt-like -1 count when it is not in the store.
    std::pair<std::int32_t, std::wstring> read(const Binary16& id) {
        ServiceHandle h = 0;
        std::int64_t transaction = 0;
        const unsigned int type = SAMPLE_TYPE;
        // A failed lookup, for instance after closeConfig emptied the store or when the opened
        // file lacks the object, gives {-1, L""}.
        if (api().getObj(h, type, id, transaction, m_pNone) != 0) return {-1, L""};
        std::int32_t count = 0;
        std::wstring label;
        EXPECT_EQ(0, api().getAttrib(h, S_COUNT, count, 0, m_pNone));
        EXPECT_EQ(0, api().getAttrib(h, S_LABEL, label, 0, m_pNone));
        // The lookup's own handle is released here, so read holds nothing afterwards.
        api().releaseObjHandle(h);
        return {count, label};
    }
    // The handle stays in m_Held, so the destructor releases it; callers get a copy of its value.
    ServiceHandle handleOf(const Binary16& id) {
        m_Held.push_back(0);
        std::int64_t transaction = 0;
        const unsigned int type = SAMPLE_TYPE;
        EXPECT_EQ(0, api().getObj(m_Held.back(), type, id, transaction, m_pNone));
        return m_Held.back();
    }

    TempFolder m_Data;
    ServiceAPI* m_pApi = nullptr;
    Session* m_pNone = nullptr;
    std::deque<ServiceHandle> m_Held;
};

std::int32_t openKind(Offline& o, const std::string& dir, bool create, ESnapshotType kind) {
    return o.api().openConfig(dir, create, kind);
}

}  // namespace

TEST(ServiceOfflineConfig, EditedConfigurationReadsBackAsWritten) {
    TempFolder set;
    Binary16 first, second;
    {
        Offline o;
        // Creating a configuration of kind SNAPSHOT_ALL puts the framework in
        // EServiceState_CONFIGOPEN until closeConfig brings it back to INITIALISED.
        ASSERT_EQ(0, openKind(o, set.path(), true, SNAPSHOT_ALL));
        EXPECT_EQ(o.fw().getServiceState(), EServiceState_CONFIGOPEN);
        first = o.add(12, L"first");
        second = o.add(-3, L"second");
        EXPECT_EQ(0, o.api().saveSnapshot());
        EXPECT_EQ(0, o.api().closeConfig());
        EXPECT_EQ(o.fw().getServiceState(), EServiceState_INITIALISED);
        EXPECT_EQ(o.read(first).first, -1) << "closing empties the store";

        // Reopened, edited in place (saved without directory) and saved again.
        ASSERT_EQ(0, openKind(o, set.path(), false, SNAPSHOT_ALL));
        EXPECT_EQ(o.read(first), std::make_pair(12, std::wstring(L"first")));
        unsigned int req = 0;
        EXPECT_EQ(0, o.api().setAttrib(o.handleOf(second), S_COUNT, std::int32_t{77}, req, false, o.m_pNone));
        const ESnapshotType all = SNAPSHOT_ALL;
        // An empty folder saves in place; LE accepts any non-negative result, and no temporary
        // ~all.osd may remain afterwards.
        EXPECT_LE(0, o.api().saveConfig("", Binary16(), all, false));
        EXPECT_FALSE(exists(set / "~all.osd"));
        EXPECT_EQ(0, o.api().saveSnapshotAs(set / "copy.osd", false));
        // Without replace the second save to the same path is refused with FILE_EXISTS.
        EXPECT_EQ(Result::FILE_EXISTS, o.api().saveSnapshotAs(set / "copy.osd", false));
        EXPECT_EQ(0, o.api().closeConfig());
    }
    // Each file is read back by a fresh framework, all.osd through openConfig and copy.osd through
    // openSnapshot; both must carry the count 77 set before saving.
    for (const std::string file : {"all.osd", "copy.osd"}) {
        SCOPED_TRACE(file);
        Offline o;
        if (file == "all.osd")
            ASSERT_EQ(0, openKind(o, set.path(), false, SNAPSHOT_ALL));
        else
            ASSERT_EQ(0, o.api().openSnapshot(set / file));
        EXPECT_EQ(o.read(first), std::make_pair(12, std::wstring(L"first")));
        EXPECT_EQ(o.read(second), std::make_pair(77, std::wstring(L"second")));
    }
}

TEST(ServiceOfflineConfig, RefusalsOfOpenSaveAndClose) {
    TempFolder dir;
    Offline o;
    const ESnapshotType all = SNAPSHOT_ALL;
    // With no configuration open, save, close and saveSnapshotAs are each refused with
    // CONFIG_NOT_OPEN.
    EXPECT_EQ(Result::CONFIG_NOT_OPEN, o.api().saveConfig("", Binary16(), all, false));
    EXPECT_EQ(Result::CONFIG_NOT_OPEN, o.api().closeConfig());
    EXPECT_EQ(Result::CONFIG_NOT_OPEN, o.api().saveSnapshotAs(dir / "x.osd", false));

    ASSERT_EQ(0, openKind(o, dir / "set", true, SNAPSHOT_ALL));
    {
        LogCapture log;
        // A second open while one is open is refused, and the refusal is logged exactly once at
        // error level.
        EXPECT_EQ(Result::CONFIG_OPEN, openKind(o, dir / "set", false, SNAPSHOT_ALL));
        EXPECT_EQ(1u, log.count("openConfig failed, snapshot files already opened.  Error code: -1037481",
                                KessTools::ELogLevel_ERROR));
        // Opening a single snapshot by path is refused the same way.
        EXPECT_EQ(Result::CONFIG_OPEN, o.api().openSnapshot(dir / "set/all.osd"));
    }
    EXPECT_EQ(0, o.api().closeConfig());

    // create on a folder that already holds the kind's file
    struct Case {
        const char* folder;
        ESnapshotType kind;
        std::int32_t code;
    };
    std::filesystem::create_directories(dir / "public");
    TempFolder::write(dir / "public/public.osd", "keep");
    // The create above left all.osd in set, so creating there again gives ALL_FILES_EXIST; a
    // planted public.osd gives FILE_EXISTS for SNAPSHOT_PUBLIC. Either way the framework stays
    // INITIALISED and the planted file keeps its content.
    for (const Case& c : {Case{"set", SNAPSHOT_ALL, Result::ALL_FILES_EXIST}, Case{"public", SNAPSHOT_PUBLIC, Result::FILE_EXISTS}}) {
        SCOPED_TRACE(c.folder);
        EXPECT_EQ(c.code, openKind(o, dir / c.folder, true, c.kind));
        EXPECT_EQ(o.fw().getServiceState(), EServiceState_INITIALISED);
    }
    EXPECT_EQ(TempFolder::read(dir / "public/public.osd"), "keep");

    // A snapshot opened by path cannot be saved as a configuration.
    ASSERT_EQ(0, o.api().openSnapshot(dir / "set/all.osd"));
    // A save as configuration is refused, and the target folder is not created.
    EXPECT_EQ(Result::SAVE_ANY_SNAPSHOT, o.api().saveConfig(dir / "other", Binary16(), all, false));
    EXPECT_FALSE(exists(dir / "other"));
    EXPECT_EQ(0, o.api().closeConfig());
}

TEST(ServiceOfflineConfig, OnlineFrameworkRefusesOfflineOperations) {
    AccessFixture f;
    ASSERT_EQ(0, f.init());
    TempFolder dir;
    const ESnapshotType all = SNAPSHOT_ALL;
    // Every offline open is refused while the framework is online, and closeConfig reports that
    // nothing is open.
    EXPECT_EQ(Result::ONLINE_MODE_ACTIVE, f.api().openConfig(dir.path(), true, all));
    EXPECT_EQ(Result::ONLINE_MODE_ACTIVE, f.api().openSnapshot(dir / "x.osd"));
    EXPECT_EQ(Result::ONLINE_MODE_ACTIVE, f.api().open(dir / "x.osd"));
    EXPECT_EQ(Result::CONFIG_NOT_OPEN, f.api().closeConfig());
    // Writing a list of objects works online too; a null list gives a header-only file.
    ObjList* none = nullptr;
    EXPECT_EQ(0, f.api().saveObjectsAs(dir / "empty.osd", none));
    // 64 bytes is the size of the file written for a null list.
    EXPECT_EQ(std::filesystem::file_size(dir / "empty.osd"), 64u);
}

TEST(ServiceOfflineConfig, ServiceSnapshotFromAnAllSetHoldsThatServiceOnly) {
    TempFolder dir;
    const Binary16 service = testId(55);
    Offline o;
    ASSERT_EQ(0, openKind(o, dir / "set", true, SNAPSHOT_ALL));
    // Two objects owned by service 55, one of them deleted below, and one owned by service 56.
    const Binary16 mine = o.add(1, L"mine", service);
    const Binary16 deleted = o.add(2, L"deleted", service);
    const Binary16 other = o.add(3, L"other", testId(56));
    unsigned int req = 0;
    EXPECT_EQ(0, o.api().deleteObj(o.handleOf(deleted), req, o.m_pNone));
    const ESnapshotType kind = SNAPSHOT_SERVICE;
    // SNAPSHOT_SERVICE with a service id keeps only that service's objects; an id that owns
    // nothing makes no file.
    EXPECT_LE(0, o.api().saveConfig(dir / "svc", service, kind, false));
    EXPECT_LE(0, o.api().saveConfig(dir / "nobody", testId(99), kind, false));
    EXPECT_FALSE(exists(dir / "nobody/service-conf.osd")) << "no file without objects";
    EXPECT_EQ(0, o.api().closeConfig());

    ASSERT_EQ(0, o.api().openSnapshot(dir / "svc/service-conf.osd"));
    EXPECT_EQ(o.read(mine).second, L"mine");
    // The deleted object still reads back, so invalid objects of the service are written too,
    // while the other service's object is absent.
    EXPECT_EQ(o.read(deleted).second, L"deleted") << "invalid objects of the service go along";
    EXPECT_EQ(o.read(other).first, -1);
}

TEST(ServiceOfflineConfig, CleanUpSeparatesInvalidObjects) {
    // Run with and without an invalid object: garbage.osd and its info log line appear only when
    // there is something invalid to separate.
    for (const bool withInvalid : {true, false}) {
        SCOPED_TRACE(withInvalid);
        TempFolder dir;
        Offline o;
        ASSERT_EQ(0, openKind(o, dir.path(), true, SNAPSHOT_ALL));
        const Binary16 kept = o.add(1, L"kept");
        if (withInvalid) {
            unsigned int req = 0;
            EXPECT_EQ(0, o.api().deleteObj(o.handleOf(o.add(2, L"gone")), req, o.m_pNone));
        }
        LogCapture log;
        const ESnapshotType all = SNAPSHOT_ALL;
        // Clean-up true saves in place; the temporary ~all.osd must be gone afterwards in both
        // runs.
        EXPECT_LE(0, o.api().saveConfig("", Binary16(), all, true));
        EXPECT_TRUE(exists(dir / "all.osd"));
        EXPECT_FALSE(exists(dir / "~all.osd"));
        EXPECT_EQ(exists(dir / "garbage.osd"), withInvalid);
        EXPECT_EQ(log.count("saveConfig with clean-up, all invalid Objects stored in " + (dir / "garbage.osd"),
                            KessTools::ELogLevel_INFO),
                  withInvalid ? 1u : 0u);
        EXPECT_EQ(0, o.api().closeConfig());
        // Reopened, the valid object is still in all.osd.
        ASSERT_EQ(0, openKind(o, dir.path(), false, SNAPSHOT_ALL));
        EXPECT_EQ(o.read(kept).second, L"kept");
    }
}

TEST(ServiceOfflineConfig, MergeLeavesReadOnlyObjectsAlone) {
    // A first framework writes one object into a read-only snapshot beside the type definitions.
    TempFolder resources;
    // The resources are copied so that fixed.osd lands in a private metadata folder and not in the
    // shared sample resources.
    std::filesystem::copy(sampleResources(), resources.path(), std::filesystem::copy_options::recursive);
    TempFolder files;
    Binary16 fixed, merged;
    {
        Offline o;
        ASSERT_EQ(0, openKind(o, files / "a", true, SNAPSHOT_ALL));
        fixed = o.add(5, L"fixed");
        ObjList* list = nullptr;
        ObjList::createList(list);
        // A list of just the one object goes into fixed.osd beside the type definitions; a
        // framework started on these resources later reads it as read-only.
        list->add(static_cast<ObjList::Handle>(o.handleOf(fixed)));
        EXPECT_EQ(0, o.api().saveObjectsAs(resources / "metadata/fixed.osd", list));
        o.api().releaseObjList(list);
        // The same object with another count, and a new one, in a file to merge.
        unsigned int req = 0;
        // The same object with count 9 goes into merge.osd together with a new object, so the
        // merge meets an update of a read-only object.
        EXPECT_EQ(0, o.api().setAttrib(o.handleOf(fixed), S_COUNT, std::int32_t{9}, req, false, o.m_pNone));
        merged = o.add(6, L"merged");
        EXPECT_EQ(0, o.api().saveSnapshotAs(files / "merge.osd", false));
    }
    Offline o(resources.path());
    // The read-only object is loaded at initialise, before any configuration is opened.
    EXPECT_EQ(o.read(fixed).first, 5);
    ASSERT_EQ(0, openKind(o, files / "b", true, SNAPSHOT_ALL));
    LogCapture log;
    // Merging keeps the read-only count 5 and adds the new object; the discarded update is warned
    // about once, and the level 0 count shows no other discarding message of any level.
    EXPECT_EQ(0, o.api().open(files / "merge.osd"));
    EXPECT_EQ(o.read(fixed).first, 5);
    EXPECT_EQ(o.read(merged).first, 6);
    EXPECT_EQ(1u, log.count("open snapshot: discarding update of ReadOnly object, ObjId=" + fixed.toString() +
                                ", ObjTypeID=" + std::to_string(SAMPLE_TYPE) + ", strSnapshot=" + (files / "merge.osd"),
                            KessTools::ELogLevel_WARN));
    EXPECT_EQ(1u, log.count("open snapshot: discarding update", 0));

    EXPECT_EQ(0, o.api().closeConfig());
    EXPECT_EQ(o.fw().getServiceState(), EServiceState_INITIALISED);
    // Closing removes the merged object but not the read-only one from the resources.
    EXPECT_EQ(o.read(fixed).first, 5) << "read-only objects survive closing";
    EXPECT_EQ(o.read(merged).first, -1);
}

TEST(ServiceOfflineConfig, ServiceConfigurationsLiveInTheirServiceFolders) {
    TempFolder base;
    const Binary16 system = testId(7);
    const Binary16 service = testId(42);
    struct Case {
        const char* name;
        std::string folder;
        std::function<std::int32_t(ServiceAPI&, bool)> open;
    };
    // A background service's folder is BGService_ followed by its id, an HMI's is HMI_ followed by
    // its name, each with a System_ folder for the system id below it.
    const Case cases[] = {
        {"background", base / ("BGService_" + service.toString() + "/System_" + system.toString()),
         [&](ServiceAPI& api, bool create) { return api.openConfig(base.path(), system, service, create); }},
        {"hmi", base / ("HMI_panel/System_" + system.toString()),
         [&](ServiceAPI& api, bool create) { return api.openConfig(base.path(), system, std::string("panel"), create); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Binary16 id;
        {
            Offline o;
            ASSERT_EQ(0, c.open(o.api(), true));
            // Creating writes service-conf.osd at once, before any save; a second create then
            // finds it and returns FILE_EXISTS.
            EXPECT_TRUE(exists(c.folder + "/service-conf.osd"));
            id = o.add(4, L"svc");
            EXPECT_EQ(0, o.api().saveSnapshot());
            EXPECT_EQ(0, o.api().closeConfig());
            EXPECT_EQ(Result::FILE_EXISTS, c.open(o.api(), true));
        }
        Offline o;
        // A fresh framework opens the same folder through the same call without create and reads
        // the saved object.
        ASSERT_EQ(0, c.open(o.api(), false));
        EXPECT_EQ(o.read(id), std::make_pair(4, std::wstring(L"svc")));
    }
}

TEST(ServiceOfflineConfig, SaveAsReplacesOnlyWhenAsked) {
    TempFolder dir;
    Offline o;
    ASSERT_EQ(0, openKind(o, dir / "set", true, SNAPSHOT_ALL));
    const Binary16 id = o.add(8, L"saved");
    TempFolder::write(dir / "old.osd", "old");
    // Without replace an existing file is refused and keeps its content.
    EXPECT_EQ(Result::FILE_EXISTS, o.api().saveSnapshotAs(dir / "old.osd", false));
    EXPECT_EQ(TempFolder::read(dir / "old.osd"), "old");
    // A folder as target is refused even with replace; a file target with replace is overwritten,
    // with no ~old.osd left behind.
    EXPECT_EQ(static_cast<std::int32_t>(0xFFF06FBB), o.api().saveSnapshotAs(dir.path(), true));
    EXPECT_EQ(0, o.api().saveSnapshotAs(dir / "old.osd", true));
    EXPECT_FALSE(exists(dir / "~old.osd"));
    EXPECT_EQ(0, o.api().closeConfig());
    ASSERT_EQ(0, o.api().openSnapshot(dir / "old.osd"));
    EXPECT_EQ(o.read(id).second, L"saved");
}

TEST(ServiceOfflineConfig, AdministrationRequestsAreRefusedWhileAConfigurationIsOpen) {
    TempFolder dir;
    Offline o;
    ASSERT_EQ(0, openKind(o, dir / "set", true, SNAPSHOT_ALL));
    ServiceAPI& api = o.api();
    NodesRequest nodes;
    nodes.m_SystemID = testId(7);
    struct Case {
        const char* name;
        std::function<std::int32_t(unsigned int&)> call;
        std::int32_t code;
        const char* logged;
    };
    // Backup and the information requests are refused as unsupported offline, restore first on
    // rights, the rest because there is no connection.
    const Case cases[] = {
        {"backup", [&](unsigned int& id) { return api.backup(id, dir / "sets", Binary16(), Binary16()); },
         static_cast<std::int32_t>(0xFFF02B4F), "backup failed, it's not supported in offline-mode"},
        {"getSystemsInfo", [&](unsigned int& id) { return api.getSystemsInfo(SystemsInfoRequest(), id); },
         static_cast<std::int32_t>(0xFFF02B4F), "getSystemsInfo failed, not supported in offline-mode"},
        {"getNodes", [&](unsigned int& id) { return api.getNodes(nodes, id); }, static_cast<std::int32_t>(0xFFF02B4F),
         "getNodes failed, not supported in offline-mode"},
        {"getNodeInfo", [&](unsigned int& id) { return api.getNodeInfo(NodeInfoRequest(), id); },
         static_cast<std::int32_t>(0xFFF02B4F), "getNodeInfo failed, not supported in offline-mode"},
        // The rights come before the mode; the rest needs a connection first.
        {"restore", [&](unsigned int& id) { return api.restore(id, dir / "sets", false, Binary16(), Binary16()); },
         static_cast<std::int32_t>(0xFFF02B5A), "restore failed, Only administrators are authorised"},
        {"changeSystemID", [&](unsigned int& id) { return api.changeSystemID(SystemChangeRequest(), id); },
         static_cast<std::int32_t>(0xFFF02B50), "changeSystemID failed, Service Framework is not connected"},
        {"commandRequest", [&](unsigned int& id) { return api.commandRequest(CommandRequest(), id); },
         static_cast<std::int32_t>(0xFFF02B50), "commandRequest failed, Service Framework is not connected"},
        {"paramRequest", [&](unsigned int& id) { return api.paramRequest(ParamRequest(), id); },
         static_cast<std::int32_t>(0xFFF02B50), "paramRequest failed, Service Framework is not connected"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        unsigned int requestId = 0;
        // Every refusal leaves the request id at 0 and writes its reason to the log.
        EXPECT_EQ(c.code, c.call(requestId));
        EXPECT_EQ(requestId, 0u);
        EXPECT_TRUE(log.contains(c.logged)) << c.logged;
    }
    // The refusals leave the configuration open and create nothing on disk.
    EXPECT_FALSE(exists(dir / "sets")) << "a refused backup makes no folder";
    EXPECT_EQ(o.fw().getServiceState(), EServiceState_CONFIGOPEN);
}

TEST(ServiceOfflineConfig, CurrentFolderServesAsTheConfigurationFolder) {
    TempFolder dir;
    const std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    // The current folder is process-wide; Back restores it when the test leaves, also when an
    // ASSERT ends it early.
    struct Back {
        std::filesystem::path path;
        ~Back() { std::filesystem::current_path(path); }
    } back{before};
    Binary16 id;
    {
        Offline o;
        // An empty folder name opens the current folder; "." below opens the same files.
        ASSERT_EQ(0, openKind(o, "", true, SNAPSHOT_ALL));
        id = o.add(3, L"here");
        const ESnapshotType all = SNAPSHOT_ALL;
        EXPECT_LE(0, o.api().saveConfig("", Binary16(), all, true));
        EXPECT_EQ(0, o.api().closeConfig());
    }
    EXPECT_TRUE(exists(dir / "all.osd"));
    EXPECT_FALSE(exists(dir / "~all.osd"));
    Offline o;
    ASSERT_EQ(0, openKind(o, ".", false, SNAPSHOT_ALL));
    EXPECT_EQ(o.read(id), std::make_pair(3, std::wstring(L"here")));
    EXPECT_EQ(0, o.api().closeConfig());
}

TEST(ServiceOfflineConfig, TargetsThatCannotBeReplacedStayAsTheyWere) {
    struct Case {
        // The folder holds a file named inner, so the blocker can neither be deleted nor replaced
        // by a rename.
        const char* blocker;  // a folder of that name stands in the target folder
        bool cleanUp;
        bool invalid;
        std::int32_t code;
        std::string logged;
    };
    // A blocker in place of all.osd fails the plain save and the clean-up save with different
    // codes; one in place of ~all.osd fails the clean-up save; one in place of garbage.osd fails
    // only when an invalid object must be written there.
    const Case cases[] = {
        {"all.osd", false, false, static_cast<std::int32_t>(0xFFF06FB1), ""},
        {"all.osd", true, false, static_cast<std::int32_t>(0xFFF06FB2), "can not delete existing <out>/all.osd"},
        {"~all.osd", true, false, static_cast<std::int32_t>(0xFFF06FB2), "can not delete existing <out>/~all.osd"},
        {"garbage.osd", true, true, static_cast<std::int32_t>(0xFFF06FB1),
         "can not rename <out>/~garbage.osd to <out>/garbage.osd"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.blocker) + (c.cleanUp ? " with clean-up" : ""));
        TempFolder dir;
        const std::string out = dir / "out";
        std::filesystem::create_directories(out + "/" + c.blocker);
        TempFolder::write(out + "/" + c.blocker + "/inner", "kept");
        Offline o;
        ASSERT_EQ(0, openKind(o, dir / "set", true, SNAPSHOT_ALL));
        o.add(1, L"kept");
        if (c.invalid) {
            unsigned int req = 0;
            EXPECT_EQ(0, o.api().deleteObj(o.handleOf(o.add(2, L"gone")), req, o.m_pNone));
        }
        LogCapture log;
        const ESnapshotType all = SNAPSHOT_ALL;
        EXPECT_EQ(c.code, o.api().saveConfig(out, Binary16(), all, c.cleanUp));
        // Whatever the failure, the blocker and its content stay untouched.
        EXPECT_EQ(TempFolder::read(out + "/" + c.blocker + "/inner"), "kept");
        // Temporary files other than the planted blocker must not remain after the failed save.
        for (const char* left : {"~all.osd", "~garbage.osd"})
            if (std::string(left) != c.blocker) {
                EXPECT_FALSE(exists(out + "/" + left)) << left;
            }
        if (!c.logged.empty()) {
            std::string text = c.logged;
            // Every <out>, five characters long, becomes the real target folder before the error
            // log line is counted.
            for (std::size_t at; (at = text.find("<out>")) != std::string::npos;) text.replace(at, 5, out);
            EXPECT_EQ(1u, log.count(text, KessTools::ELogLevel_ERROR)) << text;
        }
        EXPECT_EQ(0, o.api().closeConfig());
    }
}
