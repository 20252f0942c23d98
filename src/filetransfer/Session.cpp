/*
 * Base behaviour shared by both ends of a transfer. It tracks when the peer was last heard,
 * accepts later messages only from the bound peer, and turns a lost or silent peer into a call of
 * the subclass's abort with a matching error. Errors go to the peer in a message built here, never
 * in the subclass's own buffer. outputInfoRow wraps the subclass's Info cell in an HTML status
 * row.
 */
#include "filetransfer/Session.h"

#include <algorithm>
#include <ostream>

#include "KessTools/KMTime.h"
#include "KessVaro/Results.h"
#include "ddi/DDI.h"
#include "filetransfer/SessionHost.h"

namespace KessVaro::FileTransfer {

using KessTypes::Binary16;
using KessTypes::KVAError;

Session::Session(SessionHost& agent, const Binary16& id, bool outgoing)
    : m_SessionID(id), m_Agent(agent), m_bOutgoing(outgoing), m_nLastHeard(KessTools::KMTime::getCurrentTime()) {}

void Session::heardNow() { m_nLastHeard = KessTools::KMTime::getCurrentTime(); }

bool Session::isFromPeer(const CustomMsg& msg) const {
    return msg.getSenderType() == m_nPeerType && msg.getSenderID() == m_PeerID;
}

void Session::handleMUAndOrServiceLost(const std::vector<Binary16>& lostMUs, const std::vector<Binary16>& lostServices) {
    // A peer of type 1 is looked up among the lost MainUnits and type 2 among the lost services.
    // Any other type is never treated as lost.
    const std::vector<Binary16>* lost = m_nPeerType == 1 ? &lostMUs : m_nPeerType == 2 ? &lostServices : nullptr;
    if (!lost || std::find(lost->begin(), lost->end(), m_PeerID) == lost->end()) return;
    abortLost();
}

void Session::abortLost() {
    KVAError::Holder error;
    error.setError(KVAError(Result::TRANSFER_PEER_LOST));
    abort(error);
}

void Session::abortSilent() {
    KVAError::Holder error;
    error.setError(KVAError(Result::TRANSFER_LIMIT));
    // The peer is told of the limit first; the subclass's abort then gets the same error.
    sendError(error.getError());
    abort(error);
}

void Session::sendError(const KVAError* error) {
    DDI* ddi = m_Agent.getDDI();
    if (!ddi) return;
    CustomMsg msg;
    // An outgoing (pushing) session addresses the receiver and a receiving one the pusher. Nothing
    // is routed without a DDI or when appendError fails.
    setUpFileMessage(msg, m_nPeerType, m_PeerID, ddi->getSystemID(), m_SessionID,
                     m_bOutgoing ? DIRECTION_TO_RECEIVER : DIRECTION_TO_PUSHER, EFileMessageType_Error, false);
    if (appendError(msg, error)) ddi->routeMsg(&msg);
}

bool Session::outputInfoRow(std::ostream& out, std::int32_t type, bool even) {
    if (type != EInfoOutputType_HTML) return false;
    // The caller's even flag alternates light and dark rows.
    const char* cls = even ? "objRowLight" : "objRowDark";
    out << "<tr><td class=\"" << cls << "\">" << m_SessionID.toString() << "</td><td class=\"" << cls << "\">"
        << getTypeName() << "</td><td class=\"" << cls << "\">";
    if (!outputInfo(out, type)) return false;
    out << "</td></tr>";
    return true;
}

}  // namespace KessVaro::FileTransfer
