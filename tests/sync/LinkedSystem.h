#pragma once
// A system of two MainUnits on 127.0.0.2 and 127.0.0.3 (frames of this process, heartbeats to
// 127.255.255.255 on a port of the test's own) with real background services on their local links:
// writers that own private objects and change them, subscribers that hand a writer a subscribe
// filter (executed by the writer, not by the MainUnit) and note every value that reaches them.
// Every node can be stopped and started again on its own folders, as a restarted process would be.
// A MainUnit can run as the MainUnit program and a writer as a program of its own (this test binary
// again), each a process the test can stall (SIGSTOP) and let go on.

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "KessTools/KMTime.h"
#include "KessVaro/Filters.h"
#include "KessVaro/MUConf.h"
#include "KessVaro/ObjProps.h"
#include "KessVaro/ServiceAPI.h"
#include "ddi/TCPConnectorMUExt.h"
#include "ddi/TCPConnectorMUInt.h"
#include "ddi/TCPConnectorMainUnit.h"
#include "mainunit/FrameConf.h"
#include "mainunit/HostProgram.h"
#include "mainunit/MUInstanceMngFixture.h"
#include "mainunit/MUFrame.h"
#include "mainunit/MUInstanceMngCore.h"
#include "service/LocalServiceConfig.h"
#include "service/ServiceFramework.h"
#include "support/Eventually.h"
#include "support/TempFolder.h"

namespace KessVaroTest {

// What the writers own: the shipped type "Location1" and its UInt16 attribute "Number".
constexpr unsigned int PRIVATE_TYPE = 330;
constexpr std::uint8_t NUMBER_ATTRIB = 4;

// Stops a process of the test for good (SIGKILL) and waits for it.
inline void killProcess(pid_t& pid) {
    if (pid <= 0) return;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    pid = -1;
}

// One MainUnit of the system: a frame of this process, or the MainUnit program in a process of its
// own (asProcess). Its configuration keeps the MainUnitID and the local port of the first start, so
// a later start is the same MainUnit on the same data and its services find it again.
class SystemMainUnit {
public:
    SystemMainUnit(KessVaro::MUConf conf, std::filesystem::path folder)
        : m_Conf(std::move(conf)), m_Folder(std::move(folder)) {}
    ~SystemMainUnit() { stop(); }

    void asProcess() { m_bProcess = true; }
    bool isProcess() const { return m_bProcess; }

    // refused: addresses whose MainUnits this one takes no link with until lift (frames only).
    void start(const std::vector<std::string>& refused = {}) {
        if (m_bProcess) return startProcess();
        m_pFrame = std::make_unique<KessVaro::MUFrame>(nullptr, KessVaro::getMUFrameFeatures());
        ASSERT_EQ(0, m_pFrame->setConf(m_Conf));
        ASSERT_EQ(0, m_pFrame->init());
        KessVaro::HeartbeatMsg none;
        for (const std::string& address : refused)
            m_pFrame->getDDI()->getMainUnitLink()->getRejectedMus().addUnreachable(none, inet_addr(address.c_str()), 0,
                                                                                  0);
        ASSERT_EQ(0, m_pFrame->start());
        m_Conf.MainUnitID = m_pFrame->getConf().MainUnitID;
    }
    void lift() { m_pFrame->getDDI()->getMainUnitLink()->getRejectedMus().clear(); }
    void stop() {
        killProcess(m_Pid);
        if (!m_pFrame) return;
        m_pFrame->deinit();
        m_pFrame.reset();
    }
    bool running() const { return m_pFrame != nullptr || m_Pid > 0; }
    // The process holds still until resume, as a machine that stops answering.
    void stall() { ASSERT_EQ(0, ::kill(m_Pid, SIGSTOP)); }
    void resume() { ASSERT_EQ(0, ::kill(m_Pid, SIGCONT)); }

    KessVaro::MUFrame& frame() { return *m_pFrame; }
    KessVaro::MUConf& conf() { return m_Conf; }
    KessTypes::Binary16 id() const { return m_Conf.MainUnitID; }
    std::uint16_t localPort() const { return m_Conf.InternalCommunication.Port; }

    // Linked to the other and synchronised with it, from this side (a frame's only).
    bool linkedTo(const KessTypes::Binary16& other) {
        if (!m_pFrame) return false;
        KessVaro::MUEntry* e = m_pFrame->getDDI()->getMU(other);
        const bool done = e && e->m_bConnected && e->m_bSynchronised && m_pFrame->getState() == KessVaro::MU_STARTED;
        if (e) m_pFrame->getDDI()->releaseMU(e);
        return done;
    }

private:
    // The program on the configuration, written as "mu.ini" into the MainUnit's folder; it is
    // started once it says it is ready, its MainUnitID then read back from the file it saved.
    void startProcess() {
        const std::string cfg = (m_Folder / "cfg").string();
        std::filesystem::create_directories(cfg);
        ASSERT_TRUE(KessVaro::MUConfSerializer::saveFile(m_Conf, KessTypes::Convert::toWString(cfg), false));
        const std::string out = (m_Folder / "stdout.txt").string();
        m_Pid = spawnHostProgram({"-cfg", cfg}, out, (m_Folder / "stderr.txt").string());
        ASSERT_GT(m_Pid, 0);
        ASSERT_TRUE(eventually([&] { return TempFolder::read(out).find(" ready: ") != std::string::npos; },
                               HANG_GUARD_MS))
            << TempFolder::read((m_Folder / "stderr.txt").string());
        KessVaro::MUConf saved;
        ASSERT_TRUE(KessVaro::MUConfSerializer::loadFile(saved, KessTypes::Convert::toWString(cfg), false));
        m_Conf.MainUnitID = saved.MainUnitID;
    }

    KessVaro::MUConf m_Conf;
    std::filesystem::path m_Folder;
    bool m_bProcess = false;
    pid_t m_Pid = -1;
    std::unique_ptr<KessVaro::MUFrame> m_pFrame;
};

// A real background service. As a writer it owns objects of PRIVATE_TYPE and writes one number
// into all of them at a time; as a subscriber it notes every number it received of each object of
// PRIVATE_TYPE, in the order they came. Both keep their objects in their own folder, so a restart finds them again.
class SystemService {
public:
    SystemService(KessTypes::Binary16 id, std::filesystem::path folder, KessTypes::Binary16 systemId)
        : m_Id(id), m_Folder(std::move(folder)), m_SystemId(systemId) {}
    ~SystemService() { stop(); }

    const KessTypes::Binary16& id() const { return m_Id; }
    KessVaro::ServiceAPI& api() { return *m_pApi; }
    KessVaro::ServiceFramework& fw() { return *static_cast<KessVaro::ServiceFramework*>(m_pApi); }
    bool running() const { return m_pApi != nullptr; }

    // Initialised on the local link at the port; it logs on whenever it finds its MainUnit (as an
    // application would). With wait, returns once Connected; else connectedAgain(0) tells.
    void start(std::uint16_t port, bool wait = true, int consumerTimeMs = 3000) {
        using namespace KessVaro;
        m_nConnected = 0;
        m_pApi = ServiceAPIFactory::getInstance();
        ConfigData config = localServiceConfig(m_Folder, port);
        config.m_IntComm.HeartbeatConsumerTime = static_cast<std::uint32_t>(consumerTimeMs);
        ASSERT_EQ(0, m_pApi->setConfig(config));
        m_pApi->addOnMainUnitDetected(&SystemService::onMainUnitDetected, this);
        m_pApi->addOnConnected([](void* ctx, KessVaro::ServiceAPI*) { ++static_cast<SystemService*>(ctx)->m_nConnected; },
                               this);
        KessVaro::ObjList* own = nullptr;
        ASSERT_EQ(0, m_pApi->initialise(own, m_SystemId, L"svc", m_Id));
        // The type's callbacks need the store's types: after initialise, before anything can come.
        ASSERT_EQ(0, m_pApi->addOnObjNew(&SystemService::onNew, this, PRIVATE_TYPE));
        ASSERT_EQ(0, m_pApi->addOnObjChange(&SystemService::onChange, this, PRIVATE_TYPE));
        // Objects of an earlier run: the writer changes them again.
        for (std::uint32_t i = 0; own && i < own->size(); ++i) {
            ObjProps props;
            ServiceHandle h = 0;
            if (m_pApi->getObjProperties(own->at(i), props) == 0 && props.m_TypeID == PRIVATE_TYPE &&
                m_pApi->copyObjHandle(h, own->at(i)) == 0)
                m_Owned.push_back(h);
        }
        m_pApi->releaseObjList(own);
        if (wait) {
            ASSERT_TRUE(connectedAgain(0)) << "service not connected";
        }
    }
    // Ends the process's part as a kill would leave it: no log-off first.
    void stop() {
        if (!m_pApi) return;
        for (KessVaro::ServiceHandle& h : m_Owned) m_pApi->releaseObjHandle(h);
        m_Owned.clear();
        KessVaro::ServiceAPIFactory::destroyInstance(m_pApi);
        m_pApi = nullptr;
        std::lock_guard<std::mutex> lock(m_Lock);
        m_Received.clear();
        m_History.clear();
    }
    // Connected more often than the given count since its start.
    bool connectedAgain(int before) {
        return eventually([&] { return connections() > before; }, HANG_GUARD_MS);
    }

    // ---- writer

    void own(std::size_t count) {
        using namespace KessVaro;
        Session* session = nullptr;
        while (m_Owned.size() < count) {
            ServiceHandle h = 0;
            unsigned int requestId = 0;
            std::int64_t noTransaction = 0;
            ASSERT_EQ(0, m_pApi->createObj(h, PRIVATE_TYPE, session));
            ASSERT_EQ(0, m_pApi->registerObj(h, requestId, m_Id, noTransaction, session));
            m_Owned.push_back(h);
        }
    }
    std::vector<KessTypes::Binary16> ownedIds() {
        std::vector<KessTypes::Binary16> ids;
        for (KessVaro::ServiceHandle h : m_Owned) {
            KessTypes::Binary16 id;
            m_pApi->getObjID(h, id);
            ids.push_back(id);
        }
        return ids;
    }
    // Writes that cannot go out (the service is between two connections) are left out. True when
    // every write was taken (answered without an error).
    bool write(std::uint16_t number) {
        KessVaro::Session* session = nullptr;
        bool taken = true;
        for (KessVaro::ServiceHandle h : m_Owned) {
            unsigned int requestId = 0;
            if (m_pApi->setAttrib(h, NUMBER_ATTRIB, number, requestId, false, session) < 0) taken = false;
        }
        return taken;
    }

    // ---- subscriber

    // The subscribe filter for the writer's objects of PRIVATE_TYPE, owned by this service.
    void subscribe(const KessTypes::Binary16& writer) {
        using namespace KessVaro;
        Session* session = nullptr;
        unsigned int requestId = 0;
        std::int64_t noTransaction = 0;
        ServiceHandle filter = 0;
        const std::uint32_t type = PRIVATE_TYPE;
        ASSERT_EQ(0, m_pApi->createFilterObj(filter, EFilterObjKind_OBJECT_TYPE, &type, nullptr, session));
        ASSERT_LE(0, m_pApi->setAttrib(filter, FILTER_ATTRIB_MODE, std::uint8_t{EFilterMode_SUBSCRIBE}, requestId,
                                       false, session));
        ASSERT_LE(0, m_pApi->setAttrib(filter, FILTER_ATTRIB_MAINUNIT_FILTER, false, requestId, false, session));
        ASSERT_LE(0, m_pApi->setAttrib(filter, FILTER_ATTRIB_SERVICE_ID, ID(writer), requestId, false, session));
        ASSERT_EQ(0, m_pApi->registerObj(filter, requestId, m_Id, noTransaction, session));
        m_pApi->releaseObjHandle(filter);
    }
    // The last number received of that object; -1 when none came since the start.
    int lastNumber(const KessTypes::Binary16& obj) {
        std::lock_guard<std::mutex> lock(m_Lock);
        auto it = m_Received.find(obj);
        return it == m_Received.end() ? -1 : it->second;
    }
    // The last number of every object received since the start.
    std::map<KessTypes::Binary16, int> received() {
        std::lock_guard<std::mutex> lock(m_Lock);
        return m_Received;
    }
    // Every number received of that object since the start, in the order they came.
    std::vector<int> history(const KessTypes::Binary16& obj) {
        std::lock_guard<std::mutex> lock(m_Lock);
        auto it = m_History.find(obj);
        return it == m_History.end() ? std::vector<int>() : it->second;
    }
    // Times the service reached Connected since its start.
    int connections() const { return m_nConnected.load(); }

private:
    // An application logs on again whenever its MainUnit is there again.
    static void onMainUnitDetected(void*, KessVaro::ServiceAPI* api) {
        unsigned int requestId = 0;
        api->logOn(requestId);
    }
    static void onNew(void* ctx, KessVaro::ServiceAPI* api, const KessVaro::ServiceHandle& obj, const unsigned int&,
                      const KessVaro::EEventOrigin&) {
        static_cast<SystemService*>(ctx)->note(api, obj);
    }
    static void onChange(void* ctx, KessVaro::ServiceAPI* api, const KessVaro::ServiceHandle& obj,
                         const KessVaro::ChangesMap&, short, const unsigned int&, const KessVaro::EEventOrigin&) {
        static_cast<SystemService*>(ctx)->note(api, obj);
    }
    void note(KessVaro::ServiceAPI* api, const KessVaro::ServiceHandle& obj) {
        KessVaro::Session* session = nullptr;
        std::uint16_t number = 0;
        KessTypes::Binary16 id;
        if (api->getAttrib(obj, NUMBER_ATTRIB, number, 0, session) < 0 || api->getObjID(obj, id) < 0) return;
        std::lock_guard<std::mutex> lock(m_Lock);
        m_Received[id] = number;
        m_History[id].push_back(number);
    }

    KessTypes::Binary16 m_Id;
    std::filesystem::path m_Folder;
    KessTypes::Binary16 m_SystemId;
    KessVaro::ServiceAPI* m_pApi = nullptr;
    std::vector<KessVaro::ServiceHandle> m_Owned;
    std::atomic<int> m_nConnected{0};
    std::mutex m_Lock;
    std::map<KessTypes::Binary16, int> m_Received;
    std::map<KessTypes::Binary16, std::vector<int>> m_History;
};

// What the writer program writes at a moment: the clock in tenths of a second, wrapping at 2^16.
inline std::uint16_t clockNumber(std::uint64_t ms) { return static_cast<std::uint16_t>(ms / 100); }
// The number was written after the moment: in a later tenth of a second (within half a wrap).
inline bool writtenAfter(int number, std::uint64_t ms) {
    if (number < 0) return false;
    const std::uint16_t ahead = static_cast<std::uint16_t>(number - clockNumber(ms));
    return ahead >= 1 && ahead < 0x8000;
}

// The writer program: this test binary again, running WRITER_PROGRAM_TEST alone, which is a
// background service that owns objects and writes clockNumber(now) into them every 50 ms until it
// is killed or the test that started it ends.
inline constexpr const char* WRITER_PROGRAM_TEST = "WriterProgram.WritesTheClockUntilKilled";

class WriterProcess {
public:
    ~WriterProcess() { stop(); }
    void start(std::uint16_t port, const std::filesystem::path& folder, const KessTypes::Binary16& id,
               const KessTypes::Binary16& systemId, std::size_t objects, int consumerTimeMs) {
        std::vector<std::string> env;
        // The parent's shard settings would make the child run nothing.
        for (char** e = environ; *e; ++e)
            if (std::string_view(*e).rfind("GTEST_", 0) != 0) env.emplace_back(*e);
        env.push_back("KVA_WRITER_PORT=" + std::to_string(port));
        env.push_back("KVA_WRITER_DIR=" + folder.string());
        env.push_back("KVA_WRITER_ID=" + id.toString());
        env.push_back("KVA_WRITER_SYSTEM=" + systemId.toString());
        env.push_back("KVA_WRITER_OBJECTS=" + std::to_string(objects));
        env.push_back("KVA_WRITER_CONSUMER=" + std::to_string(consumerTimeMs));
        env.push_back("KVA_WRITER_PARENT=" + std::to_string(::getpid()));
        std::vector<char*> envp;
        for (std::string& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
        std::string filter = std::string("--gtest_filter=") + WRITER_PROGRAM_TEST;
        char* argv[] = {self.data(), filter.data(), nullptr};
        // Its output goes beside its data, out of the test's own.
        std::filesystem::create_directories(folder);
        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init(&files);
        posix_spawn_file_actions_addopen(&files, 1, (folder / "stdout.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&files, 2, (folder / "stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int spawned = ::posix_spawn(&m_Pid, self.c_str(), &files, nullptr, argv, envp.data());
        posix_spawn_file_actions_destroy(&files);
        ASSERT_EQ(0, spawned);
    }
    void stall() { ASSERT_EQ(0, ::kill(m_Pid, SIGSTOP)); }
    void resume() { ASSERT_EQ(0, ::kill(m_Pid, SIGCONT)); }
    void stop() { killProcess(m_Pid); }

    // The body of WRITER_PROGRAM_TEST; false when this process was not started as the writer.
    static bool run() {
        const char* port = std::getenv("KVA_WRITER_PORT");
        if (!port) return false;
        KessTypes::Binary16 id, systemId;
        EXPECT_TRUE(KessTypes::Binary16::parse(std::getenv("KVA_WRITER_ID"), id));
        EXPECT_TRUE(KessTypes::Binary16::parse(std::getenv("KVA_WRITER_SYSTEM"), systemId));
        const pid_t parent = static_cast<pid_t>(std::atoi(std::getenv("KVA_WRITER_PARENT")));
        SystemService writer(id, std::getenv("KVA_WRITER_DIR"), systemId);
        writer.start(static_cast<std::uint16_t>(std::atoi(port)), true, std::atoi(std::getenv("KVA_WRITER_CONSUMER")));
        writer.own(static_cast<std::size_t>(std::atoi(std::getenv("KVA_WRITER_OBJECTS"))));
        while (::getppid() == parent) {
            writer.write(clockNumber(KessTools::KMTime::getCurrentTime()));
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return true;
    }

private:
    pid_t m_Pid = -1;
};

// Two MainUnits of one system and the services the test adds to them.
class LinkedSystem : public ::testing::Test {
protected:
    // MainUnit 0 on 127.0.0.2, MainUnit 1 on 127.0.0.3. Each takes a new MainUnitID at its first
    // start: which of them opens the link (clientSide) is known once both have started.
    void SetUp() override {
        ASSERT_FALSE(m_Dir.path().empty());
        const std::uint16_t broadcast = freeUdpPort();
        const KessVaro::MUConf base = frameConf(m_Dir, L"mu");
        for (int i = 0; i < 2; ++i) {
            const std::string name = "mu" + std::to_string(i);
            KessVaro::MUConf conf = base;
            conf.Name = std::wstring(name.begin(), name.end());
            conf.setDataPath(m_Dir / (name + "/data/"));
            // Kept for restarts: below the range other tests' free ports are taken from.
            conf.InternalCommunication.Port = freeTcpPort();
            conf.InternalCommunication.HeartbeatInterval = 100;
            conf.InternalCommunication.HeartbeatConsumerTime = 3000;
            conf.ExternalCommunication = networkSettings(HOSTS[i], broadcast);
            conf.ExternalCommunication.HeartbeatInterval = 100;
            conf.ExternalCommunication.HeartbeatConsumerTime = 3000;
            m_MainUnits.push_back(std::make_unique<SystemMainUnit>(conf, m_Dir / name));
        }
    }
    void TearDown() override {
        for (auto& s : m_Services) s->stop();
        for (auto& m : m_MainUnits) m->stop();
    }

    SystemMainUnit& mainUnit(int i) { return *m_MainUnits.at(static_cast<std::size_t>(i)); }
    void startMainUnit(int i) {
        std::vector<std::string> refused;
        if (m_bHeld) refused.push_back(HOSTS[1 - i]);
        ASSERT_NO_FATAL_FAILURE(mainUnit(i).start(refused));
    }
    // The MainUnit that opens the link: the one whose MainUnitID orders after the other's.
    int clientSide() { return mainUnit(0).id().compare(mainUnit(1).id()) > 0 ? 0 : 1; }
    // Linked and synchronised, as far as the frames of this process tell.
    bool linked() {
        auto seen = [&](int i) { return mainUnit(i).isProcess() || mainUnit(i).linkedTo(mainUnit(1 - i).id()); };
        return eventually([&] { return seen(0) && seen(1); }, HANG_GUARD_MS);
    }

    // The MainUnits started from now on take no link with each other until releaseLink: they run
    // side by side unlinked.
    void holdLink() { m_bHeld = true; }
    void releaseLink() {
        m_bHeld = false;
        for (auto& m : m_MainUnits)
            if (m->running()) m->lift();
    }

    // The subscribe filters MainUnit i holds for the service (one of its own or of the other MainUnit).
    std::size_t filtersAt(int i, const SystemService& service) {
        KessVaro::MUFrame& frame = mainUnit(i).frame();
        KessVaro::MUEntry* holder = frame.getDDI()->getMUOfService(service.id(), false);
        const bool own = holder == nullptr;
        if (own) holder = frame.getOwnMUEntry();
        KessVaro::ServiceEntry* entry = holder->getService(service.id());
        std::size_t count = 0;
        if (entry) {
            KessTools::CriticalSection::Lock lock(frame.getObjMng()->getLock());
            count = entry->m_SubscribeFilters.size();
            holder->releaseService(entry);
        }
        if (!own) frame.getDDI()->releaseMU(holder);
        return count;
    }

    // A service of the system (ServiceID by the tag), its data in a folder of its own; not started.
    SystemService& addService(unsigned char tag) {
        const KessTypes::Binary16 id = testId(0x60, tag);
        m_Services.push_back(std::make_unique<SystemService>(id, m_Dir / ("svc" + std::to_string(tag)),
                                                             mainUnit(0).conf().getSystemID()));
        return *m_Services.back();
    }
    SystemService& startService(unsigned char tag, int mainUnitIndex, bool wait = true) {
        SystemService& s = addService(tag);
        s.start(mainUnit(mainUnitIndex).localPort(), wait);
        return s;
    }

    // Every object the subscriber has received (at least count of them) came with a number the
    // writer program wrote after the moment.
    bool receivesWrittenAfter(SystemService& subscriber, std::uint64_t moment, std::size_t count) {
        return eventually(
            [&] {
                const std::map<KessTypes::Binary16, int> numbers = subscriber.received();
                if (numbers.size() < count) return false;
                for (const auto& [obj, number] : numbers)
                    if (!writtenAfter(number, moment)) return false;
                return true;
            },
            HANG_GUARD_MS);
    }

    // The writer writes a new number into its objects every 100 ms until the subscriber has
    // received one of them for every object, or the hang guard's time is up. Every number written
    // here is greater than any written before, so what arrives was written after this call began.
    bool receivesAgain(SystemService& writer, SystemService& subscriber) {
        const std::vector<KessTypes::Binary16> objects = writer.ownedIds();
        if (objects.empty()) return false;
        const int first = ++m_nLastNumber;
        auto arrived = [&] {
            for (const KessTypes::Binary16& obj : objects)
                if (subscriber.lastNumber(obj) < first) return false;
            return true;
        };
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(HANG_GUARD_MS);
        while (std::chrono::steady_clock::now() < end) {
            writer.write(static_cast<std::uint16_t>(m_nLastNumber));
            if (eventually(arrived, 100)) return true;
            ++m_nLastNumber;
        }
        return false;
    }

    static constexpr const char* HOSTS[] = {"127.0.0.2", "127.0.0.3"};
    TempFolder m_Dir;
    bool m_bHeld = false;
    std::vector<std::unique_ptr<SystemMainUnit>> m_MainUnits;
    std::vector<std::unique_ptr<SystemService>> m_Services;
    int m_nLastNumber = 0;
};

}  // namespace KessVaroTest
