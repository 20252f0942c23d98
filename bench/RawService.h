#pragma once
// A raw service on a started frame's local link for the benchmarks: registered and logged on as a
// background service, it sends requests to the MainUnit and reads their answers.

#include <cstdint>
#include <vector>

#include "KessTools/Socket.h"
#include "KessTypes/Binary16.h"
#include "KessVaro/DDIMsg.h"
#include "ddi/ServiceEntry.h"
#include "ddi/TCPConnectorMUInt.h"
#include "ddi/TCPConnectorMainUnit.h"
#include "ddi/messages/LogOnPayloads.h"
#include "ddi/network/NetworkFixture.h"
#include "mainunit/MUFrame.h"

namespace KessVaroBench {

class RawService {
public:
    RawService(KessVaro::MUFrame& frame, const KessTypes::Binary16& id)
        : m_Id(id), m_System(frame.getConf().getSystemID()), m_MainUnit(frame.getConf().MainUnitID) {
        KessVaroTest::registerService(m_Socket, frame.getDDI()->getLocalLink()->getListenPort(), m_Id, m_System);
        m_Socket.setNoDelay(true);
        // The frame takes a log-on only once it has handled the service's arrival.
        KessVaroTest::waitFor([&] {
            KessVaro::ServiceEntry* e = frame.getOwnMUEntry()->getService(m_Id);
            const bool on = e && e->m_bConnected;
            if (e) frame.getOwnMUEntry()->releaseService(e);
            return on;
        });
        KessVaro::LogOnRequest logOn;
        logOn.m_Username = L" ";
        logOn.m_ServiceID = m_Id;
        logOn.m_SystemID = m_System;
        logOn.m_ServiceCat = 1;
        logOn.m_RequestID = 1;
        send(logOn, 1);
        KessVaro::LogOnResponse answer;
        m_bLoggedOn = awaitAnswer(answer) && answer.m_ErrorCode == 0;
    }
    ~RawService() { m_Socket.close(); }
    RawService(const RawService&) = delete;
    RawService& operator=(const RawService&) = delete;

    bool loggedOn() const { return m_bLoggedOn; }
    const KessTypes::Binary16& id() const { return m_Id; }
    const KessTypes::Binary16& system() const { return m_System; }
    const KessTypes::Binary16& mainUnit() const { return m_MainUnit; }
    KessTools::Socket& socket() { return m_Socket; }

    template <class P>
    void send(const P& payload, std::uint32_t reqId) {
        KessVaro::RequestMsg msg = KessVaroTest::serviceRequest(m_System, m_Id, m_MainUnit, reqId);
        payload.write(msg);
        m_Socket.send(msg.getFrame(), msg.getSize());
    }
    // The next answer of the payload's kind; whatever comes on the way is skipped.
    template <class P>
    bool awaitAnswer(P& payload, int limitMs = 5000) {
        for (;;) {
            KessVaro::ResponseMsg msg;
            if (!nextAnswer(msg, limitMs)) return false;
            if (msg.getDataType() != payload.getCustomMsgDataType()) continue;
            return payload.read(msg);
        }
    }
    // The data type of the answer to the request, 0 when none came in time.
    std::uint16_t awaitAnswerTo(std::uint32_t reqId, int limitMs = 5000) {
        for (;;) {
            KessVaro::ResponseMsg msg;
            if (!nextAnswer(msg, limitMs)) return 0;
            if (msg.getReqID() == reqId) return msg.getDataType();
        }
    }

private:
    bool nextAnswer(KessVaro::ResponseMsg& msg, int limitMs) {
        for (;;) {
            std::vector<std::uint8_t> bytes = KessVaroTest::readFrame(m_Socket, limitMs);
            if (bytes.empty()) return false;
            if (bytes[26] != KessVaro::EDDIMsgType_Response) continue;
            msg = KessVaro::ResponseMsg(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
            return true;
        }
    }

    KessTypes::Binary16 m_Id, m_System, m_MainUnit;
    KessTools::Socket m_Socket;
    bool m_bLoggedOn = false;
};

}  // namespace KessVaroBench
