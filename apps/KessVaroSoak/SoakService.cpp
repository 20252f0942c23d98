// The soak's background services, built as docs/writing-a-service.md and examples/ show:
//
//   writer      owns -objects objects of the private type and changes them, -rate changes a second
//               in turn; each value is one more than the object's last
//   public      writes -objects objects nobody owns (the MainUnit keeps them) through change
//               requests, and notes each request's completion
//   subscriber  wants every object: a subscribed filter per private writer (-writers), handed to that
//               writer, and one the MainUnit runs over the public objects; notes what arrives
//   histfilter  makes the MainUnit's history filter -filter over the public type, as the README
//               says, and ends
//   probe       prints "V <ObjID> <value>" for the public objects its MainUnit holds, and ends
//
// A service stays up through the faults of the soak: it logs on again whenever its MainUnit is
// found again, and keeps its objects and filters in its own store from run to run.

#include "SoakService.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "KessTools/Logger.h"
#include "KessTools/LoggingConf.h"
#include "KessTypes/Convert.h"
#include "KessTypes/KVAArray.h"
#include "KessTypes/KVAError.h"
#include "KessVaro/ConfigData.h"
#include "KessVaro/Filters.h"
#include "KessVaro/ObjProps.h"
#include "KessVaro/Results.h"
#include "KessVaro/ServiceAPI.h"
#include "KessVaro/WellKnownIDs.h"
#include "SoakEvents.h"

namespace Soak {

using KessTypes::Binary16;
using KessVaro::ServiceAPI;
using KessVaro::ServiceHandle;
using KessVaro::Session;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int BACKGROUND_SERVICE = 1;
// A log-on that led nowhere (refused, or its answer lost) is tried again after this long.
constexpr auto LOGON_RETRY = std::chrono::seconds(12);
// A public object not seen this long after the log-on is created.
constexpr auto CREATE_AFTER = std::chrono::seconds(3);

volatile std::sig_atomic_t g_Signal = 0;

bool stopped() { return g_Signal != 0; }

bool parseId(const std::string& text, Binary16& id) {
    if (Binary16::parse(text, id)) return true;
    std::fprintf(stderr, "not an identifier: %s\n", text.c_str());
    return false;
}

std::string hex(std::int32_t code) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(code));
    return text;
}

bool failed(const char* what, std::int32_t rc) {
    if (rc < 0) std::fprintf(stderr, "%s failed, error code %s\n", what, hex(rc).c_str());
    return rc < 0;
}

// One background service: connects, logs on whenever its MainUnit is found, and runs its role's
// step on the main thread while it is connected.
class SoakService {
public:
    explicit SoakService(const ServiceOptions& options) : m_Options(options), m_Events(options.eventFile) {}
    virtual ~SoakService() = default;

    int run(int argc, const char** argv) {
        m_pApi = KessVaro::ServiceAPIFactory::getInstance();
        KessVaro::ConfigData config;
        config.set(argc, argv);
        config.m_IntComm.Port = m_Options.port;  // the first run writes it into "sv.ini"
        config.m_Logging.Enabled = true;
        config.m_Logging.LogOutChannels = KessTools::ELogChannel_CONSOLE;
        config.m_Logging.Level = config.m_Logging.LevelConsole =
            m_Options.verbose ? KessTools::ELogLevel_INFO : KessTools::ELogLevel_WARN;
        m_pApi->addOnMainUnitDetected([](void* p, ServiceAPI*) { static_cast<SoakService*>(p)->m_Detected = true; },
                                      this);
        m_pApi->addOnConnected(
            [](void* p, ServiceAPI*) {
                auto* self = static_cast<SoakService*>(p);
                self->m_Events.write('C');
                self->m_Connected = true;
            },
            this);
        m_pApi->addOnDisconnected(
            [](void* p, ServiceAPI*) {
                auto* self = static_cast<SoakService*>(p);
                self->m_Connected = false;
                self->m_Detected = false;
                self->m_Events.write('D');
            },
            this);
        m_pApi->addOnError(
            [](void* p, ServiceAPI*, const int& code) { static_cast<SoakService*>(p)->m_Events.write('E', hex(code)); },
            this);
        m_pApi->addOnRequestCompleted(
            [](void* p, ServiceAPI*, const unsigned int& requestId, const ServiceHandle&, const KessVaro::ChangesMap&,
               short, const std::int64_t&, KessTypes::KVAError* error) {
                static_cast<SoakService*>(p)->onCompleted(requestId, error ? error->getCode() : 0);
            },
            this);

        KessVaro::ObjList* own = nullptr;
        // Callbacks per type need the types, which come with initialise; objects come only after the
        // log-on, which the loop below sends.
        if (failed("setConfig", m_pApi->setConfig(config)) ||
            failed("initialise", m_pApi->initialise(own, BACKGROUND_SERVICE)) || !addCallbacks()) {
            if (own) m_pApi->releaseObjList(own);
            m_pApi->deinitialise();
            KessVaro::ServiceAPIFactory::destroyInstance(m_pApi);
            return 1;
        }
        m_pApi->getMyServiceID(m_MyId);
        m_Events.write('S', m_Options.role, KessTypes::Convert::toAString(config.m_ServiceName), m_Options.mainUnit,
                       m_MyId.toString());
        takeOwnObjects(own);
        m_pApi->releaseObjList(own);

        int status = 0;
        Clock::time_point lastLogOn{};
        const auto period =
            std::chrono::microseconds(static_cast<long long>(1e6 / (m_Options.rate > 0 ? m_Options.rate : 1)));
        Clock::time_point next = Clock::now();
        while (!stopped() && status == 0 && !m_Done) {
            if (!m_Connected && m_Detected && Clock::now() - lastLogOn > LOGON_RETRY) {
                unsigned int requestId = 0;
                lastLogOn = Clock::now();
                m_pApi->logOn(requestId);
            }
            if (m_Connected) {
                if (!m_WasConnected) m_ConnectedAt = Clock::now();
                status = step();
            } else if (m_WasConnected) {
                lastLogOn = Clock::time_point{};
            }
            m_WasConnected = m_Connected;
            next += period;
            const auto now = Clock::now();
            if (next < now - std::chrono::seconds(1)) next = now;  // after a stall, no burst to catch up
            std::this_thread::sleep_until(next);
        }
        if (stopped()) m_Events.write('Q');
        finish();
        m_pApi->logOff();
        m_pApi->deinitialise();
        KessVaro::ServiceAPIFactory::destroyInstance(m_pApi);
        return status;
    }

protected:
    // Called once after initialise, before the log-on: a role registers its object callbacks here,
    // before any object can arrive.
    virtual bool addCallbacks() { return true; }
    // The objects of the service's own store from its earlier runs.
    virtual void takeOwnObjects(KessVaro::ObjList*) {}
    // One turn of the role while connected; a non-zero result ends the program with it.
    virtual int step() = 0;
    virtual void onCompleted(unsigned int, std::int32_t) {}
    virtual void finish() {}

    // A subscribed filter of the type, owned by this service; handed to `owner` when that names one,
    // else run by the MainUnit over its public objects.
    bool registerFilter(unsigned int type, const Binary16& owner, ServiceHandle& filter) {
        Session* own = nullptr;
        unsigned int requestId = 0;
        std::int64_t noTransaction = 0;
        const std::uint32_t typeId = type;
        const bool handedOn = !owner.isEmpty();
        return !failed("createFilterObj",
                       m_pApi->createFilterObj(filter, KessVaro::EFilterObjKind_OBJECT_TYPE, &typeId, nullptr, own)) &&
               !failed("setAttrib mode",
                       m_pApi->setAttrib(filter, KessVaro::FILTER_ATTRIB_MODE,
                                         std::uint8_t{KessVaro::EFilterMode_SUBSCRIBE}, requestId, false, own)) &&
               !failed("setAttrib MainUnit filter", m_pApi->setAttrib(filter, KessVaro::FILTER_ATTRIB_MAINUNIT_FILTER,
                                                                      !handedOn, requestId, false, own)) &&
               (!handedOn ||
                !failed("setAttrib service", m_pApi->setAttrib(filter, KessVaro::FILTER_ATTRIB_SERVICE_ID,
                                                               KessVaro::ID(owner), requestId, false, own))) &&
               !failed("registerObj filter", m_pApi->registerObj(filter, requestId, m_MyId, noTransaction, own));
    }

    std::uint16_t valueOf(const ServiceHandle& obj) {
        Session* own = nullptr;
        std::uint16_t value = 0;
        m_pApi->getAttrib(obj, VALUE_ATTRIB, value, 0, own);
        return value;
    }
    Binary16 idOf(const ServiceHandle& obj) {
        Binary16 id;
        m_pApi->getObjID(obj, id);
        return id;
    }
    bool isFilterOfMine(const ServiceHandle& obj) {
        KessVaro::ObjProps props;
        return m_pApi->getObjProperties(obj, props) == 0 && props.m_TypeID == KessVaro::FILTER_TYPE_ID;
    }

    const ServiceOptions& m_Options;
    EventLog m_Events;
    ServiceAPI* m_pApi = nullptr;
    Binary16 m_MyId;
    std::atomic<bool> m_Connected{false}, m_Detected{false}, m_Done{false};
    bool m_WasConnected = false;
    Clock::time_point m_ConnectedAt;
};

// ------------------------------------------------------------------ private writer

class PrivateWriter : public SoakService {
public:
    using SoakService::SoakService;

private:
    void takeOwnObjects(KessVaro::ObjList* own) override {
        for (std::uint32_t i = 0; own && i < own->size(); ++i) {
            KessVaro::ObjProps props;
            ServiceHandle copy = 0;
            if (m_pApi->getObjProperties(own->at(i), props) == 0 && props.m_TypeID == PRIVATE_TYPE &&
                static_cast<int>(m_Objects.size()) < m_Options.objects && m_pApi->copyObjHandle(copy, own->at(i)) == 0)
                m_Objects.push_back(copy);
        }
        for (const ServiceHandle& obj : m_Objects) m_Events.write('O', idOf(obj).toString());
    }

    int step() override {
        Session* own = nullptr;
        unsigned int requestId = 0;
        // A new object lives in this process only until it is registered with this service as owner.
        while (static_cast<int>(m_Objects.size()) < m_Options.objects) {
            ServiceHandle obj = 0;
            std::int64_t noTransaction = 0;
            if (failed("createObj", m_pApi->createObj(obj, PRIVATE_TYPE, own)) ||
                failed("registerObj", m_pApi->registerObj(obj, requestId, m_MyId, noTransaction, own)))
                return 1;
            m_Objects.push_back(obj);
            m_Events.write('O', idOf(obj).toString());
        }
        const ServiceHandle& obj = m_Objects[m_nNext++ % m_Objects.size()];
        const std::uint16_t value = static_cast<std::uint16_t>(valueOf(obj) + 1);
        if (m_pApi->setAttrib(obj, VALUE_ATTRIB, value, requestId, false, own) >= 0 && m_Connected)
            m_Events.write('W', idOf(obj).toString(), value);
        return 0;
    }

    void finish() override {
        for (ServiceHandle& obj : m_Objects) m_pApi->releaseObjHandle(obj);
    }

    std::vector<ServiceHandle> m_Objects;
    std::size_t m_nNext = 0;
};

// ------------------------------------------------------------------ writer of public objects

class PublicWriter : public SoakService {
public:
    using SoakService::SoakService;

private:
    // The objects' IDs follow from the writer's ServiceID, so that every run writes the same ones.
    void takeOwnObjects(KessVaro::ObjList* own) override {
        for (std::uint32_t i = 0; own && i < own->size(); ++i)
            if (isFilterOfMine(own->at(i))) m_bFilter = true;
        for (int i = 0; i < m_Options.objects; ++i) {
            Binary16 id = m_MyId;
            id[13] = 0x5A;
            id[14] = m_MyId[15];
            id[15] = static_cast<unsigned char>(i + 1);
            m_Ids.push_back(id);
            m_Handles.push_back(0);
            m_Events.write('O', id.toString());
        }
        m_Last.assign(m_Ids.size(), 0);
        m_Created.assign(m_Ids.size(), false);
    }

    int step() override {
        Session* own = nullptr;
        // The objects reach this service through a filter of its own, like any other service.
        if (!m_bFilter) {
            ServiceHandle filter = 0;
            if (!registerFilter(PUBLIC_TYPE, Binary16::EMPTY, filter)) return 1;
            m_pApi->releaseObjHandle(filter);
            m_bFilter = true;
        }
        for (std::size_t i = 0; i < m_Ids.size(); ++i) {
            if (m_Handles[i]) continue;
            std::int64_t noTransaction = 0;
            if (m_pApi->getObj(m_Handles[i], PUBLIC_TYPE, m_Ids[i], noTransaction, own) == 0) continue;
            m_Handles[i] = 0;
            if (m_Created[i] || Clock::now() - m_ConnectedAt < CREATE_AFTER) continue;
            // Registered with no owner: the MainUnit creates it and keeps it.
            ServiceHandle obj = 0;
            unsigned int requestId = 0;
            if (m_pApi->createObjExt(obj, PUBLIC_TYPE, m_Ids[i], own) == 0) {
                m_pApi->registerObj(obj, requestId, Binary16::EMPTY, noTransaction, own);
                m_pApi->releaseObjHandle(obj);
            }
            m_Created[i] = true;
        }
        for (std::size_t tried = 0; tried < m_Ids.size(); ++tried) {
            const std::size_t i = m_nNext++ % m_Ids.size();
            if (!m_Handles[i]) continue;
            m_Last[i] = static_cast<std::uint16_t>(std::max(m_Last[i], valueOf(m_Handles[i])) + 1);
            unsigned int requestId = 0;
            const std::uint64_t sent = nowMs();
            if (m_pApi->setAttrib(m_Handles[i], VALUE_ATTRIB, m_Last[i], requestId, false, own) >= 0 && requestId != 0)
                m_Events.writeAt(sent, 'W', m_Ids[i].toString(), m_Last[i], requestId);
            break;
        }
        return 0;
    }

    void onCompleted(unsigned int requestId, std::int32_t code) override {
        // Every completion is noted, a second one for the same request as well: the check counts them.
        m_Events.write('A', requestId, hex(code));
    }

    void finish() override {
        for (ServiceHandle& obj : m_Handles)
            if (obj) m_pApi->releaseObjHandle(obj);
    }

    bool m_bFilter = false;
    std::vector<Binary16> m_Ids;
    std::vector<ServiceHandle> m_Handles;
    std::vector<std::uint16_t> m_Last;
    std::vector<bool> m_Created;
    std::size_t m_nNext = 0;
};

// ------------------------------------------------------------------ subscriber

class Subscriber : public SoakService {
public:
    using SoakService::SoakService;

private:
    static void onNew(void* ctx, ServiceAPI*, const ServiceHandle& obj, const unsigned int&,
                      const KessVaro::EEventOrigin&) {
        static_cast<Subscriber*>(ctx)->received(obj);
    }
    static void onChange(void* ctx, ServiceAPI*, const ServiceHandle& obj, const KessVaro::ChangesMap&, short,
                         const unsigned int&, const KessVaro::EEventOrigin&) {
        static_cast<Subscriber*>(ctx)->received(obj);
    }
    void received(const ServiceHandle& obj) { m_Events.write('R', idOf(obj).toString(), valueOf(obj)); }

    bool addCallbacks() override {
        for (unsigned int type : {PRIVATE_TYPE, PUBLIC_TYPE})
            if (failed("addOnObjNew", m_pApi->addOnObjNew(onNew, this, type)) ||
                failed("addOnObjChange", m_pApi->addOnObjChange(onChange, this, type)))
                return false;
        return true;
    }
    // Registered filters stay in the service's store and are in use again at the next start.
    void takeOwnObjects(KessVaro::ObjList* own) override {
        for (std::uint32_t i = 0; own && i < own->size(); ++i)
            if (isFilterOfMine(own->at(i))) m_bFilters = true;
    }
    int step() override {
        if (m_bFilters) return 0;
        m_bFilters = true;
        for (const Binary16& writer : m_Options.writers) {
            ServiceHandle filter = 0;
            if (!registerFilter(PRIVATE_TYPE, writer, filter)) return 1;
            m_pApi->releaseObjHandle(filter);
        }
        ServiceHandle filter = 0;
        if (!registerFilter(PUBLIC_TYPE, Binary16::EMPTY, filter)) return 1;
        m_pApi->releaseObjHandle(filter);
        return 0;
    }

    bool m_bFilters = false;
};

// ------------------------------------------------------------------ one-shot roles

// The README's history filter: a FilterBase object over the public type, owned by nobody.
class HistoryFilterMaker : public SoakService {
public:
    using SoakService::SoakService;

private:
    int step() override {
        if (m_RequestId != 0) {
            std::lock_guard<std::mutex> lock(m_Lock);
            const auto answer = m_Answers.find(m_RequestId);
            if (answer != m_Answers.end()) {
                // A filter made in an earlier soak on this data is as good.
                m_Result = answer->second == KessVaro::Result::OBJECT_EXISTS ? 0 : answer->second;
                m_Done = true;
            } else if (Clock::now() - m_ConnectedAt > std::chrono::seconds(m_Options.seconds)) {
                std::fprintf(stderr, "history filter: no answer\n");
                return 1;
            }
            return 0;
        }
        Session* own = nullptr;
        ServiceHandle filter = 0;
        KessTypes::KVAArray kinds(KessTypes::EDataType_BYTE), types(KessTypes::EDataType_BINARY16);
        kinds.add(std::uint8_t{2});  // select by type ID
        types.addBin16(Binary16(static_cast<std::uint32_t>(PUBLIC_TYPE)));
        unsigned int requestId = 0;
        std::int64_t noTransaction = 0;
        if (failed("createObjExt",
                   m_pApi->createObjExt(filter, KessVaro::TypeID::FILTER_BASE, m_Options.filterId, own)) ||
            failed("setAttrib kinds", m_pApi->setAttrib(filter, 3, kinds, requestId, false, own)) ||
            failed("setAttrib types", m_pApi->setAttrib(filter, 4, types, requestId, false, own)) ||
            failed("registerObj", m_pApi->registerObj(filter, m_RequestId, Binary16::EMPTY, noTransaction, own)))
            return 1;
        m_pApi->releaseObjHandle(filter);
        return 0;
    }
    void onCompleted(unsigned int requestId, std::int32_t code) override {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_Answers.emplace(requestId, code);
    }
    void finish() override {
        if (m_Result != 0) std::fprintf(stderr, "history filter refused, error code %s\n", hex(m_Result).c_str());
    }

public:
    int result() const { return m_Done && m_Result == 0 ? 0 : 1; }

private:
    unsigned int m_RequestId = 0;
    std::int32_t m_Result = 0;
    std::mutex m_Lock;
    std::map<unsigned int, std::int32_t> m_Answers;
};

// What the MainUnit holds of the public objects: a filter over them, then, once -objects of them
// are there and nothing has arrived for a second (or after -seconds), their values.
class Probe : public SoakService {
public:
    using SoakService::SoakService;

private:
    bool addCallbacks() override {
        auto note = [](void* ctx, ServiceAPI*, const ServiceHandle&, const unsigned int&,
                       const KessVaro::EEventOrigin&) { static_cast<Probe*>(ctx)->m_LastArrival = nowMs(); };
        return !failed("addOnObjNew", m_pApi->addOnObjNew(note, this, PUBLIC_TYPE));
    }
    int step() override {
        if (!m_Filter && !registerFilter(PUBLIC_TYPE, Binary16::EMPTY, m_Filter)) return 1;
        Session* own = nullptr;
        KessVaro::ObjList* list = nullptr;
        std::int64_t noTransaction = 0;
        if (m_pApi->getObjList(m_Filter, list, noTransaction, own) != 0 || !list) return 0;
        const bool quiet = nowMs() - m_LastArrival.load() > 1000;
        const bool all = static_cast<int>(list->size()) >= m_Options.objects;
        const bool late = Clock::now() - m_ConnectedAt > std::chrono::seconds(m_Options.seconds);
        if ((all && quiet) || late) {
            for (std::uint32_t i = 0; i < list->size(); ++i)
                std::printf("V %s %u\n", idOf(list->at(i)).toString().c_str(),
                            static_cast<unsigned>(valueOf(list->at(i))));
            std::fflush(stdout);
            m_Done = true;
        }
        m_pApi->releaseObjList(list);
        return 0;
    }
    void finish() override {
        if (!m_Filter) return;
        unsigned int requestId = 0;
        Session* own = nullptr;
        m_pApi->deleteObj(m_Filter, requestId, own);
        m_pApi->releaseObjHandle(m_Filter);
    }

    ServiceHandle m_Filter = 0;
    std::atomic<std::uint64_t> m_LastArrival{0};
};

}  // namespace

bool readServiceOptions(int argc, const char** argv, ServiceOptions& options) {
    options.role = argc > 1 ? argv[1] : "";
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        const std::string next = i + 1 < argc ? argv[i + 1] : "";
        if (arg == "-events")
            options.eventFile = next;
        else if (arg == "-mu")
            options.mainUnit = std::atoi(next.c_str());
        else if (arg == "-port")
            options.port = static_cast<std::uint16_t>(std::atoi(next.c_str()));
        else if (arg == "-objects")
            options.objects = std::atoi(next.c_str());
        else if (arg == "-rate")
            options.rate = std::atof(next.c_str());
        else if (arg == "-seconds")
            options.seconds = std::atoi(next.c_str());
        else if (arg == "-v")
            options.verbose = true;
        else if (arg == "-filter" && !parseId(next, options.filterId))
            return false;
        else if (arg == "-writers") {
            std::istringstream list(next);
            for (std::string id; std::getline(list, id, ',');) {
                Binary16 writer;
                if (!parseId(id, writer)) return false;
                options.writers.push_back(writer);
            }
        }
    }
    if (options.port == 0) {
        std::fprintf(stderr, "-port names the MainUnit's [InternalCommunication] Port\n");
        return false;
    }
    return true;
}

int runService(int argc, const char** argv, const ServiceOptions& options) {
    std::signal(SIGINT, [](int signal) { g_Signal = signal; });
    std::signal(SIGTERM, [](int signal) { g_Signal = signal; });
    const std::string& role = options.role;
    if (role == "writer") return PrivateWriter(options).run(argc, argv);
    if (role == "public") return PublicWriter(options).run(argc, argv);
    if (role == "subscriber") return Subscriber(options).run(argc, argv);
    if (role == "probe") return Probe(options).run(argc, argv);
    if (role == "histfilter") {
        HistoryFilterMaker maker(options);
        const int status = maker.run(argc, argv);
        return status != 0 ? status : maker.result();
    }
    std::fprintf(stderr, "unknown role '%s'\n", role.c_str());
    return 2;
}

}  // namespace Soak
