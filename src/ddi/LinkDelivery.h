#pragma once
// Where what arrives on the MainUnit links goes: to the own frame through the receive queue, to a
// local service of this MainUnit, or to a thread of this MainUnit that waits for the answer.

#include <cstdint>
#include <memory>
#include <vector>

#include "KessTools/CriticalSection.h"
#include "KessTypes/Binary16.h"
#include "KessVaro/DDIMsg.h"
#include "ddi/AnswerWait.h"
#include "platform/tools/ThreadSafety.h"

namespace KessVaro {

class DDI;
class DualThreadQueue;
class MUEntry;
class TCPConnectorMUInt;

class LinkDelivery {
public:
    // ownId is the own MainUnitID.
    LinkDelivery(MUEntry& ownEntry, const KessTypes::Binary16& ownId);
    ~LinkDelivery();
    LinkDelivery(const LinkDelivery&) = delete;
    LinkDelivery& operator=(const LinkDelivery&) = delete;

    // The receive queue to the own frame (for its processor), and where the services are reached.
    DualThreadQueue* open(std::uint32_t queueSize, DDI* facade, TCPConnectorMUInt* localLink);
    // After the frame's processor has ended: nothing more reaches the frame.
    void close();

    // Hands a message to the own frame through the receive queue; takes it over.
    void toFrame(DDIMsg* msg);
    // A publication: to each local service among its consumers, and to the own frame when it is one
    // of them or there are none. Takes the message over.
    std::int32_t publication(PublishMsg* msg);
    // A request or answer: to the own frame, a waiter, or the local service it is addressed to. Takes
    // the message over.
    std::int32_t addressed(CustomMsg* msg, bool isRequest);
    // A custom message: file transfer data goes to its receiver, the rest to the own frame. Takes the
    // message over.
    void custom(CustomMsg* msg);

    // Answers of requests passed on for a local service: a matching answer goes to its waiter once.
    // A log-on answer for a local service that nobody waits for is dropped: a local service takes
    // log-on answers only from its own MainUnit.
    void addAnswerWait(const std::shared_ptr<AnswerWait>& wait);
    void removeAnswerWait(const std::shared_ptr<AnswerWait>& wait);

private:
    std::shared_ptr<AnswerWait> takeWaiter(const ResponseMsg& answer);

    MUEntry& m_OwnEntry;
    const KessTypes::Binary16 m_OwnID;
    DDI* m_pFacade = nullptr;
    TCPConnectorMUInt* m_pLocalLink = nullptr;
    std::unique_ptr<DualThreadQueue> m_pRecvQueue;
    KessTools::CriticalSection m_csAnswerWaits;
    std::vector<std::shared_ptr<AnswerWait>> m_AnswerWaits GUARDED_BY(m_csAnswerWaits);
};

}  // namespace KessVaro
