#pragma once
// The frame's timers: the backup of its own configured period, the periodic upkeep (stale
// transactions, the defragmentation of the snapshot in its daily window), and the watch over whose
// turn it is to synchronise. They fire on the timer threads.

#include <atomic>
#include <cstdint>
#include <ctime>

#include "KessTools/TimerClass.h"

namespace KessVaro {

class MUBackups;
class MUSyncTurns;
struct MUContext;

class MUTimers : public KessTools::TimerInterface {
public:
    // The parts of a frame log under the frame's name.
    static constexpr const char* kLoc = "MUFrame";

    MUTimers(MUContext& context, MUBackups& backups, MUSyncTurns& syncTurns);
    MUTimers(const MUTimers&) = delete;
    MUTimers& operator=(const MUTimers&) = delete;

    // ms until the next local time whose value modulo the period equals absTime; a full period when
    // that is now. The period must not be 0.
    static std::uint32_t backupFirstDelay(std::uint64_t localNowMs, std::uint32_t absTimeMs, std::uint32_t periodMs);
    // Whether the UTC time lies in the window after hour:minute up to and including ten minutes later.
    static bool isInDefragWindow(const std::tm& utc, std::uint32_t hour, std::uint32_t minute);

    std::int32_t startBackupTimer();
    std::int32_t startDefragTimer();
    std::int32_t startSyncWatch();
    // Returns once no timer event runs any more.
    void stop();
    void onTimer(KessTools::TimerHandle handle) override;
    // What the defragmentation timer does at that UTC time.
    void checkDefragmentation(const std::tm& utc);

private:
    // Starts the timer; id gets the handle onTimer tells it by (0 when it did not start).
    std::int32_t startTimer(KessTools::TimerClass& timer, std::atomic<KessTools::TimerHandle>& id,
                            std::uint32_t firstMs, std::uint32_t periodMs, const char* name);

    MUContext& m_C;
    MUBackups& m_Backups;
    MUSyncTurns& m_SyncTurns;
    KessTools::TimerClass m_BackupTimer;
    std::atomic<KessTools::TimerHandle> m_BackupTimerID{0};  // read by the timer thread
    KessTools::TimerClass m_DefragTimer;
    std::atomic<KessTools::TimerHandle> m_DefragTimerID{0};
    KessTools::TimerClass m_SyncWatch;
    std::atomic<KessTools::TimerHandle> m_SyncWatchID{0};
};

}  // namespace KessVaro
