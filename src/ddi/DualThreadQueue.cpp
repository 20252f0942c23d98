#include "ddi/DualThreadQueue.h"

#include "KessTools/Logger.h"
#include "KessVaro/DDIMsg.h"

namespace KessVaro {

// A ring of fewer than two slots could never hold a message.
DualThreadQueue::DualThreadQueue(std::uint32_t size)
    : m_pSlots(new DDIMsg*[size < 2 ? 2 : size]()), m_nSize(size < 2 ? 2 : size) {}

DualThreadQueue::~DualThreadQueue() {
    std::uint32_t r = m_nRead.load(), w = m_nWrite.load();
    while (r != w) {
        delete m_pSlots[r];
        r = (r + 1 == m_nSize) ? 0 : r + 1;
    }
}

bool DualThreadQueue::push(DDIMsg* msg, std::uint32_t waitMs) {
    std::uint32_t w = m_nWrite.load(std::memory_order_relaxed);
    std::uint32_t next = (w + 1 == m_nSize) ? 0 : w + 1;
    m_writeWait.reset();
    for (;;) {
        if (next != m_nRead.load(std::memory_order_acquire)) {
            m_pSlots[w] = msg;
            m_nWrite.store(next, std::memory_order_release);
            m_readWait.signal();
            return true;
        }
        if (!m_bSynchronising.load()) {
            KVA_LOG(KessTools::ELogLevel_DEBUG, "DualThreadQueue",
                    "push method, full ring buffer (size=" << m_nSize << ") --> calling m_writeWait.wait");
        }
        if (!m_writeWait.wait(waitMs)) {
            KVA_LOG(KessTools::ELogLevel_ERROR, "DualThreadQueue", "push, m_writeWait.wait failed");
            return false;
        }
        m_writeWait.reset();
    }
}

bool DualThreadQueue::pop(DDIMsg*& msg, std::uint32_t waitMs) {
    m_readWait.reset();
    std::uint32_t r = m_nRead.load(std::memory_order_relaxed);
    while (r == m_nWrite.load(std::memory_order_acquire)) {
        // Looked at before every wait too: a stop signalled before this pop reset the event is not lost.
        if (m_bStop.load()) return false;
        if (!m_readWait.wait(waitMs)) {
            KVA_LOG(KessTools::ELogLevel_ERROR, "DualThreadQueue", "pop, m_readWait.wait failed");
            return false;
        }
        m_readWait.reset();
    }
    msg = m_pSlots[r];
    m_pSlots[r] = nullptr;
    m_nRead.store((r + 1 == m_nSize) ? 0 : r + 1, std::memory_order_release);
    m_writeWait.signal();
    return true;
}

std::uint32_t DualThreadQueue::getPendingCount() const {
    std::uint32_t r = m_nRead.load(), w = m_nWrite.load();
    return w >= r ? w - r : w + m_nSize - r;
}

}  // namespace KessVaro
