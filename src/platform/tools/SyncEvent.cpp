/*
 * An event that threads block on with wait and set or clear with setState; m_bSignalled is guarded
 * by m_Mutex. An auto-reset event wakes one waiter, and that waiter clears it. A manual-reset
 * event wakes all waiters and stays set. getHandle creates an eventfd on first use and keeps it
 * readable exactly while the event is signalled, so poll-based code can watch the event.
 */
#include "KessTools/SyncEvent.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>

namespace KessTools {

SyncEventWaitOnly::SyncEventWaitOnly(bool manualReset, bool initialState)
    : m_bManualReset(manualReset), m_bSignalled(initialState) {}

SyncEventWaitOnly::~SyncEventWaitOnly() {
    if (m_nFd >= 0) ::close(m_nFd);
}

// Called with m_Mutex held. It writes 1 to make the eventfd readable, or reads it until empty to
// clear it; the fd is nonblocking, so the loop ends when the count is 0.
void SyncEventWaitOnly::syncHandle() {
    if (m_nFd < 0 || m_bFdReadable == m_bSignalled) return;
    if (m_bSignalled) {
        std::uint64_t one = 1;
        if (::write(m_nFd, &one, sizeof one) == sizeof one) m_bFdReadable = true;
    } else {
        std::uint64_t value;
        while (::read(m_nFd, &value, sizeof value) == sizeof value) {
        }
        m_bFdReadable = false;
    }
}

void SyncEventWaitOnly::setState(bool signalled) {
    {
        std::lock_guard lock(m_Mutex);
        m_bSignalled = signalled;
        syncHandle();
    }
    // The notify comes after the lock is released, so a woken waiter does not block again on the
    // mutex.
    if (signalled) {
        if (m_bManualReset)
            m_Cond.notify_all();
        else
            m_Cond.notify_one();
    }
}

bool SyncEventWaitOnly::wait(std::uint32_t timeoutMs) {
    std::unique_lock lock(m_Mutex);
    auto ready = [this] { return m_bSignalled; };
    if (timeoutMs == WAIT_INFINITE)
        m_Cond.wait(lock, ready);
    else if (!m_Cond.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready))
        return false;
    // An auto-reset signal is taken by the one waiter that got through, so the next waiter keeps
    // waiting.
    if (!m_bManualReset) {
        m_bSignalled = false;
        syncHandle();
    }
    return true;
}

bool SyncEventWaitOnly::isSignalled() const {
    std::lock_guard lock(m_Mutex);
    return m_bSignalled;
}

int SyncEventWaitOnly::getHandle() {
    std::lock_guard lock(m_Mutex);
    if (m_nFd < 0) {
        m_nFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        m_bFdReadable = false;
        syncHandle();
    }
    return m_nFd;
}

}  // namespace KessTools
