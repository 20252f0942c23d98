#pragma once
// Messaging endpoint of a MainUnit process: owns the link to the local services, the link to
// the other MainUnits of the system and the connector to MainUnits of foreign systems, and
// picks the link for every outgoing message.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ddi/DDI.h"
#include "ddi/NetworkRegistry.h"

namespace KessVaro {

class TCPConnectorMUInt;
class TCPConnectorMUExt;
class ForeignSystemConnector;

class TCPConnectorMainUnit : public DDI {
public:
    static constexpr std::uint32_t CONNECT_WAIT_MS = 5000;

    TCPConnectorMainUnit();
    ~TCPConnectorMainUnit() override;

    std::int32_t init(const IntCommunicationConf& intConf, const ExtCommunicationConf& extConf,
                      const KessTypes::Binary16& systemId, const std::wstring& systemName,
                      const KessTypes::Binary16& mainUnitId, std::uint64_t metadataVersion, MsgInterface* msgInterface);
    // The instance manager's endpoint: no system.
    std::int32_t init(const IntCommunicationConf& intConf, const ExtCommunicationConf& extConf,
                      MsgInterface* msgInterface, const KessTypes::Binary16& mainUnitId, std::uint64_t metadataVersion);

    // The address of this MainUnit that init could not take (its port held by another program, an
    // address not of this computer), for the line that tells the user which one it was.
    enum class EListener { NONE, LOCAL_SERVICES, MAINUNIT_LINK, HEARTBEATS };
    // Kept from the last init until the next one, also once the failed init has let go of its links.
    EListener getRefusedListener() const { return m_eRefused; }

    std::int32_t deinit() override;
    std::int32_t start() override;
    std::int32_t stop() override;
    std::int32_t sendBuffered(DDIMsg* msg, KessTools::Socket& socket, const KessTypes::Binary16& systemId,
                              SendBuffer& buffer) override;
    std::int32_t sendBuffered(DDIMsg* msg, KessTools::Socket& socket, SendBuffer& buffer) override;
    std::int32_t send(DDIMsg* msg, KessTools::Socket& socket, const KessTypes::Binary16& systemId) override;
    std::int32_t send(DDIMsg* msg, const KessTypes::Binary16& systemId) override;
    std::int32_t send(DDIMsg* msg, KessTools::Socket& socket) override;
    std::int32_t send(DDIMsg* msg) override;
    std::int32_t flushSendBuffer(KessTools::Socket& socket, SendBuffer& buffer) override;
    std::int32_t routeMsg(CustomMsg* msg) override;
    void getSystemsNetwork(std::vector<SystemNetwork>& list) override;
    std::int32_t getNodes(const KessTypes::Binary16& systemId, std::vector<NodeInfo>& list) override;

    // The records getNodes hands out: the own MainUnit first, then the registry in its order.
    std::int32_t getNodeEntries(const KessTypes::Binary16& systemId, std::vector<NodeInfoEntry>& list);
    // The systems getSystemsNetwork hands out.
    void getNetworkSystems(std::vector<NetworkSystemEntry>& list);

    // address: "host:port". On 0 entry holds a referenced MainUnit entry, released with releaseMU.
    std::int32_t connectMainUnit(const std::wstring& address, MUEntry*& entry);
    // A connected remote MainUnit whose link is to that dotted address and port, with a reference; none otherwise.
    MUEntry* getConnectedMUAt(const std::string& host, std::uint16_t port);
    // Whether a MainUnit at that dotted address and data port is known: connected, heard by its
    // heartbeats, or recorded in the network registry.
    bool isKnownMainUnit(const std::string& host, std::uint16_t port);

    std::wstring getSystemName() const { return m_SystemName; }
    std::uint64_t getMetadataVersion() const { return m_nMetadataVersion.load(); }
    MUEntry* getOwnMU() { return m_pOwnMU.get(); }
    TCPConnectorMUInt* getLocalLink() { return m_pMUInt.get(); }
    TCPConnectorMUExt* getMainUnitLink() { return m_pMUExt.get(); }
    ForeignSystemConnector* getForeignSystemConnector() { return m_pForeign.get(); }

private:
    // Drops the caller's reference to a provisional entry and takes it out of the registry when
    // nobody else holds it.
    void removeProvisionalMU(MUEntry*& entry, const KessTypes::Binary16& provisionalId);

    std::unique_ptr<TCPConnectorMUInt> m_pMUInt;
    std::unique_ptr<TCPConnectorMUExt> m_pMUExt;
    std::unique_ptr<ForeignSystemConnector> m_pForeign;
    EListener m_eRefused = EListener::NONE;  // written by init on the host's thread, read after it
};

}  // namespace KessVaro
