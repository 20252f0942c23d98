#pragma once
// Events in the manner of the operating system's wait objects: manual reset (stays signalled until reset)
// or auto reset (each signal releases one wait). getHandle gives a descriptor that poll reports readable
// while the event is signalled, so that a wait can include several events or other descriptors; after
// poll a waiter takes the event with wait(0).

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace KessTools {

constexpr std::uint32_t WAIT_INFINITE = 0xFFFFFFFF;

// The waiting side of an event.
class SyncEventWaitOnly {
public:
    SyncEventWaitOnly(const SyncEventWaitOnly&) = delete;
    SyncEventWaitOnly& operator=(const SyncEventWaitOnly&) = delete;
    virtual ~SyncEventWaitOnly();

    // True when the event was signalled within the limit (WAIT_INFINITE: no limit); an auto-reset event
    // is reset again by the wait that takes it.
    bool wait(std::uint32_t timeoutMs = WAIT_INFINITE);
    bool isSignalled() const;
    // Descriptor for poll (POLLIN while signalled), made on first use; -1 when none can be made.
    int getHandle();

protected:
    SyncEventWaitOnly(bool manualReset, bool initialState);
    void setState(bool signalled);

private:
    void syncHandle();  // with m_Mutex held

    mutable std::mutex m_Mutex;
    std::condition_variable m_Cond;
    const bool m_bManualReset;
    bool m_bSignalled;
    int m_nFd = -1;
    bool m_bFdReadable = false;
};

class SyncEvent : public SyncEventWaitOnly {
public:
    explicit SyncEvent(bool manualReset = false, bool initialState = false)
        : SyncEventWaitOnly(manualReset, initialState) {}

    void signal() { setState(true); }
    void reset() { setState(false); }
};

}  // namespace KessTools
