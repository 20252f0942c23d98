#pragma once
// One transfer at one end: the pushing FilePush or the receiving ReceiveFiles. The agent keeps it in
// its tables and runs every step of it on one of its two worker threads.

#include <atomic>
#include <cstdint>
#include <iosfwd>
#include <vector>

#include "KessTypes/Binary16.h"
#include "KessTypes/KVAError.h"
#include "filetransfer/FileMessage.h"
#include "filetransfer/Statistics.h"

namespace KessVaro::FileTransfer {

class SessionHost;

class Session {
public:
    Session(SessionHost& agent, const KessTypes::Binary16& id, bool outgoing);
    virtual ~Session() = default;
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // The Info cell of the status row; the base writes nothing.
    virtual bool outputInfo(std::ostream&, std::int32_t type) { return type == EInfoOutputType_HTML; }
    virtual void handleFileMessage(CustomMsg& msg, EFileMessageType type) = 0;
    virtual void abort(KessTypes::KVAError::Holder& error) = 0;
    virtual void handleMUAndOrServiceLost(const std::vector<KessTypes::Binary16>& lostMUs,
                                          const std::vector<KessTypes::Binary16>& lostServices);
    virtual const char* getTypeName() const = 0;

    bool outputInfoRow(std::ostream& out, std::int32_t type, bool even);

    // Whether the session waits for a message of its peer, and since when it heard from it last.
    virtual bool isWaitingForPeer() const = 0;
    std::uint64_t lastHeard() const { return m_nLastHeard.load(); }
    void heardNow();
    // Tells the peer that it was silent too long, then ends the session as an abort does.
    void abortSilent();
    // Ends the session as an abort for its lost peer (Result::TRANSFER_PEER_LOST); nothing is sent.
    void abortLost();

    // Messages after the one that opened the session are taken only from this peer.
    bool isFromPeer(const CustomMsg& msg) const;
    std::uint8_t peerType() const { return m_nPeerType; }
    const KessTypes::Binary16& peerId() const { return m_PeerID; }
    // The peer, and the link of a MainUnit peer the session began on (SessionHost::peerLink; 0 for none).
    // A receipt learns them before it is entered into its table.
    void bindPeer(std::uint8_t type, const KessTypes::Binary16& id, std::uint64_t link) {
        m_nPeerType = type;
        m_PeerID = id;
        m_nPeerLink = link;
    }
    void setPeerLink(std::uint64_t link) { m_nPeerLink = link; }
    std::uint64_t peerLink() const { return m_nPeerLink.load(); }

    const KessTypes::Binary16 m_SessionID;
    SessionHost& m_Agent;
    // Guarded by the agent's lock.
    bool m_bBusyCommand = false;
    bool m_bBusyMessage = false;
    const bool m_bOutgoing;

protected:
    // An error message to the peer, in a message of its own (the session's buffer may be in use by the
    // other thread).
    void sendError(const KessTypes::KVAError* error);

    std::uint8_t m_nPeerType = 1;
    KessTypes::Binary16 m_PeerID;
    std::atomic<std::uint64_t> m_nLastHeard{0};
    std::atomic<std::uint64_t> m_nPeerLink{0};
};

}  // namespace KessVaro::FileTransfer
