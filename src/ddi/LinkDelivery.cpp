/*
 * Routes messages that arrive on the MainUnit links. open creates the receive queue and stores the
 * facade and the local link, and toFrame pushes into that queue. custom, addressed and publication
 * each choose between that queue, a local service's socket and a waiting AnswerWait. A message is
 * deleted here unless it is pushed, handed to a waiter, or accepted by the facade's dispatch.
 * Local services are looked up in the own MUEntry and released after use. Answer waits live in a
 * list guarded by m_csAnswerWaits.
 */
#include "ddi/LinkDelivery.h"

#include <algorithm>

#include "KessTools/Logger.h"
#include "KessVaro/CustomMsgDataClass.h"
#include "KessVaro/Results.h"
#include "ddi/DDI.h"
#include "ddi/DualThreadQueue.h"
#include "ddi/MUEntry.h"
#include "ddi/ServiceEntry.h"
#include "ddi/TCPConnectorMUInt.h"
#include "ddi/messages/MsgFields.h"

namespace KessVaro {

using KessTypes::Binary16;
using Lock = KessTools::CriticalSection::Lock;

LinkDelivery::LinkDelivery(MUEntry& ownEntry, const Binary16& ownId) : m_OwnEntry(ownEntry), m_OwnID(ownId) {}

LinkDelivery::~LinkDelivery() = default;

DualThreadQueue* LinkDelivery::open(std::uint32_t queueSize, DDI* facade, TCPConnectorMUInt* localLink) {
    m_pFacade = facade;
    m_pLocalLink = localLink;
    m_pRecvQueue = std::make_unique<DualThreadQueue>(queueSize);
    return m_pRecvQueue.get();
}

void LinkDelivery::close() { m_pRecvQueue.reset(); }

void LinkDelivery::toFrame(DDIMsg* msg) {
    // Both before open and after close, or when the push fails, the message is deleted here, so no
    // caller keeps it.
    if (!m_pRecvQueue || !m_pRecvQueue->push(msg)) delete msg;
}

void LinkDelivery::custom(CustomMsg* msg) {
    if (msg->getDataType() != ECustomMsgDataType_FileTransferData) {
        toFrame(msg);
        return;
    }
    const Binary16 receiver = msg->getReceiverID();
    if (msg->getReceiverType() == EDDIEndpointType_Service) {
        ServiceEntry* service = m_OwnEntry.getService(receiver);
        if (service) {
            // File transfer data for a service goes out on that service's own socket and is then
            // deleted. With no such service or no local link, it is dropped without a log line.
            if (m_pLocalLink) m_pLocalLink->sendOwn(msg, service->m_Socket);
            m_OwnEntry.releaseService(service);
        }
        delete msg;
    } else if (msg->getReceiverType() == EDDIEndpointType_MainUnit && receiver == m_OwnID) {
        // A false result means the dispatch did not take the message, so it is deleted here.
        if (!m_pFacade->dispatchCustomMsg(msg)) delete msg;
    } else {
        delete msg;
    }
}

void LinkDelivery::addAnswerWait(const std::shared_ptr<AnswerWait>& wait) {
    Lock lock(m_csAnswerWaits);
    m_AnswerWaits.push_back(wait);
}

void LinkDelivery::removeAnswerWait(const std::shared_ptr<AnswerWait>& wait) {
    Lock lock(m_csAnswerWaits);
    // std::erase removes every copy of this pointer in the list.
    std::erase(m_AnswerWaits, wait);
}

std::shared_ptr<AnswerWait> LinkDelivery::takeWaiter(const ResponseMsg& answer) {
    Lock lock(m_csAnswerWaits);
    // The first matching waiter, in the order they were added, is removed under the lock. Two
    // answers matching the same wait therefore cannot both reach it.
    auto it = std::find_if(m_AnswerWaits.begin(), m_AnswerWaits.end(),
                           [&](const auto& w) { return w->matches(answer); });
    if (it == m_AnswerWaits.end()) return nullptr;
    std::shared_ptr<AnswerWait> waiter = *it;
    m_AnswerWaits.erase(it);
    return waiter;
}

std::int32_t LinkDelivery::addressed(CustomMsg* msg, bool isRequest) {
    const std::uint8_t addresseeType = addresseeTypeOf(*msg, isRequest);
    const Binary16 addressee = addresseeOf(*msg, isRequest);
    // A message naming the own MainUnitID goes to the frame whatever the addressee type.
    if (addressee == m_OwnID) {
        toFrame(msg);
        return 0;
    }
    std::int32_t rc;
    // Only answers addressed to a service are matched against waiters. A matched waiter takes
    // ownership through the unique_ptr.
    if (!isRequest && addresseeType == EDDIEndpointType_Service) {
        if (std::shared_ptr<AnswerWait> waiter = takeWaiter(*static_cast<ResponseMsg*>(msg))) {
            waiter->deliver(std::unique_ptr<ResponseMsg>(static_cast<ResponseMsg*>(msg)));
            return 0;
        }
        // A log-on answer with no waiter is not passed on to the service. It ends with
        // NO_RECEIVER.
        if (msg->getDataType() == ECustomMsgDataType_LogOnResponse) {
            KVA_LOG(KessTools::ELogLevel_WARN, KVA_LOC("TCPConnectorMUExt"),
                    "log-on answer nobody waits for dropped, ResponseMsg: " << *static_cast<ResponseMsg*>(msg));
            delete msg;
            return Result::NO_RECEIVER;
        }
    }
    if (addresseeType == EDDIEndpointType_Service) {
        ServiceEntry* service = m_OwnEntry.getService(addressee);
        if (!service) {
            rc = Result::LOCAL_SERVICE_UNKNOWN;
        } else if (!service->m_bConnected.load()) {
            rc = Result::SERVICE_NOT_CONNECTED;
            m_OwnEntry.releaseService(service);
        } else {
            // The message is readdressed from this MainUnit before sending. It is deleted here
            // whether the send succeeds or fails.
            msg->setReceiver(EDDIEndpointType_Service, addressee);
            msg->setSender(EDDIEndpointType_MainUnit, m_OwnID);
            rc = m_pFacade->send(msg, service->m_Socket);
            m_OwnEntry.releaseService(service);
            if (rc >= 0) {
                delete msg;
                return rc;
            }
        }
    } else if (addresseeType == EDDIEndpointType_MainUnit) {
        // A MainUnit addressee other than this one is refused.
        rc = Result::NOT_TO_OTHER_MU;
    } else {
        rc = Result::ADDRESSEE_TYPE;
    }
    // Every failure path reaches this point, logs at ERROR and deletes the message.
    if (isRequest) {
        KVA_LOG(KessTools::ELogLevel_ERROR, KVA_LOC("TCPConnectorMUExt"),
                "distributeRequestMsg failed, Error code: " << rc << ", RequestMsg: "
                                                            << *static_cast<RequestMsg*>(msg));
    } else {
        KVA_LOG(KessTools::ELogLevel_ERROR, KVA_LOC("TCPConnectorMUExt"),
                "distributeResponseMsg failed, Error code: " << rc << ", ResponseMsg: "
                                                             << *static_cast<ResponseMsg*>(msg));
    }
    delete msg;
    return rc;
}

std::int32_t LinkDelivery::publication(PublishMsg* msg) {
    std::vector<Binary16> consumers;
    msg->getConsumers(consumers);
    // A publication naming no consumers goes to the own frame only.
    if (consumers.empty()) {
        toFrame(msg);
        return 0;
    }
    // The sender is set once, and only the receiver changes per consumer, so the same message
    // object is sent to each service in turn.
    msg->setSender(EDDIEndpointType_MainUnit, m_OwnID);
    std::int32_t rc = 0;
    bool forOwnMU = false;
    // rc ends as the result of the last consumer other than the own MainUnit. If A fails and B
    // succeeds, B's result is returned, though A's failure was logged.
    for (const Binary16& consumer : consumers) {
        if (consumer == m_OwnID) {
            forOwnMU = true;
            continue;
        }
        ServiceEntry* service = m_OwnEntry.getService(consumer);
        if (!service) {
            rc = Result::LOCAL_SERVICE_UNKNOWN;
        } else if (!service->m_bConnected.load()) {
            rc = Result::SERVICE_NOT_CONNECTED;
        } else {
            msg->setReceiver(EDDIEndpointType_Service, consumer);
            rc = m_pFacade->send(msg, service->m_Socket);
        }
        // A service found but not connected is released here too.
        if (service) m_OwnEntry.releaseService(service);
        if (rc < 0) {
            KVA_LOG(KessTools::ELogLevel_ERROR, KVA_LOC("TCPConnectorMUExt"),
                    "distributePublishMsg failed, receiverID=" << consumer << ", Error code: " << rc
                                                               << ", PublishMsg: " << *msg);
        }
    }
    // Queued only now: from the push on the message belongs to the processing thread.
    if (forOwnMU) {
        toFrame(msg);
    } else {
        delete msg;
    }
    return rc;
}

}  // namespace KessVaro
