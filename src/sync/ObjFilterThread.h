#pragma once
// The MainUnit's filter thread: runs the filter objects its services publish against the store and
// sends each owner what entered and what left the result, framed by an opening and a closing
// QueryObjects. One per MainUnit frame.

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "KessTools/Mutex.h"
#include "platform/tools/ThreadSafety.h"
#include "KessTools/CriticalSection.h"
#include "KessTools/SyncEvent.h"
#include "KessTools/Thread.h"
#include "KessTypes/Binary16.h"
#include "KessVaro/DDIMsg.h"
#include "mainunit/MUFeatures.h"

namespace KessVaro {

class DDI;
class MUEntry;
class ObjHandle;
class ObjManager;
class SelectConf;
class ServiceEntry;

class ObjFilterThread : public MUFilterThread {
public:
    static constexpr std::size_t MAX_JOBS = 1024;
    static constexpr std::size_t MAX_STATISTICS = 32;

    ObjFilterThread();
    ~ObjFilterThread() override;
    ObjFilterThread(const ObjFilterThread&) = delete;
    ObjFilterThread& operator=(const ObjFilterThread&) = delete;

    std::int32_t init(ObjManager*& store, SelectConf* selectConf) override;
    std::int32_t start() override;
    void stop() override;
    // For a filter of a local service: the job is sent straight to the service. mainUnit is the
    // entry holding the service entry; the job keeps a reference on it until it ends.
    std::int32_t addJob(ObjHandle* filter, std::uint32_t options, DDI* transport, ServiceEntry* service,
                        MUEntry* mainUnit) override;
    // For a filter of a service of another MainUnit: the results go through that MainUnit.
    std::int32_t addJobWithPrevious(ObjHandle* filter, ObjHandle* previous, std::uint32_t options, DDI* transport,
                                    ServiceEntry* service, MUEntry* mainUnit) override;

    std::size_t getPendingCount();
    std::uint64_t getTotal() const { return m_nTotal.load(); }
    // A consistent copy, oldest first.
    std::vector<ExeFilterInfo> getStatistics();
    void copyStatistics(std::vector<ExeFilterInfo>& entries, std::size_t& pending, std::uint32_t& total) override;

private:
    struct FilterJob {
        ObjHandle* filter = nullptr;
        ObjHandle* previous = nullptr;
        DDI* transport = nullptr;
        ServiceEntry* service = nullptr;
        MUEntry* mainUnit = nullptr;  // set when the service belongs to another MainUnit
        MUEntry* holder = nullptr;    // the entry the service entry's reference belongs to
    };

    std::int32_t queue(ObjHandle* filter, ObjHandle* previous, DDI* transport, ServiceEntry* service,
                       MUEntry* holder, MUEntry* remote);
    // The thread of the filter runs; its body is run().
    class Runner : public KessTools::Thread {
    public:
        explicit Runner(ObjFilterThread& owner) : KessTools::Thread("ObjFilterThread"), m_Owner(owner) {}
        void run() override { m_Owner.run(); }

    private:
        ObjFilterThread& m_Owner;
    };

    void run();
    bool isStopRequested() const { return m_Runner.isStopRequested(); }
    std::int32_t createStatement();
    // A job's run, in its steps: read the filter, select what entered and left its result, address
    // the result, open the query, send what entered, send what left, close the query.
    struct FilterRun;
    void execute(FilterJob& job, std::size_t queueSize);
    void readFilter(FilterRun& run);
    // False when a result cannot be had; nothing is sent then.
    bool selectChange(FilterRun& run);
    void addressResult(FilterRun& run);
    // False when the opening query cannot be sent to the filter's owner.
    bool openQuery(FilterRun& run);
    std::int32_t sendResultObject(FilterRun& run, ObjHandle* handle);
    // Sends each handle not kept; the first failure ends the sending, logged with the list's name.
    void sendEach(FilterRun& run, const std::vector<ObjHandle*>& handles, const std::vector<bool>& kept,
                  const char* listName);
    std::vector<bool> keptByOtherFilters(const FilterRun& run);
    void sendLeft(FilterRun& run);
    void closeQuery(FilterRun& run);
    std::int32_t selectResult(ObjHandle* filter, std::vector<ObjHandle*>& out);
    void release(FilterJob& job);
    void addStatistics(const ExeFilterInfo& info);

    ObjManager** m_ppStore = nullptr;
    SelectConf* m_pSelectConf = nullptr;
    KessTools::CriticalSection m_csJobs;
    std::deque<FilterJob> m_Jobs GUARDED_BY(m_csJobs);
    KessTools::SyncEvent m_Event;
    std::atomic<int> m_nRun{0};
    std::atomic<std::uint64_t> m_nTotal{0};
    PublishMsg m_Msg;
    ObjHandle* m_pStatement = nullptr;
    Runner m_Runner{*this};
    KessTools::CriticalSection m_csStatistics;
    std::deque<ExeFilterInfo> m_Statistics GUARDED_BY(m_csStatistics);
};

}  // namespace KessVaro
