// The MainUnit's user check of a log-on.

#include "sync/Authentication.h"


#include "KessTools/CriticalSection.h"
#include "KessTools/KMTime.h"
#include "KessTools/Logger.h"
#include "KessTypes/Convert.h"
#include "KessVaro/DDIMsg.h"
#include "KessVaro/Results.h"
#include "KessVaro/WellKnownIDs.h"
#include "ddi/DDI.h"
#include "ddi/MUEntry.h"
#include "ddi/ServiceEntry.h"
#include "ddi/TCPConnectorMainUnit.h"
#include "ddi/WellKnownAttribs.h"
#include "ddi/messages/LogOnPayloads.h"
#include "ddi/messages/SessionPayloads.h"
#include "mainunit/MUFrame.h"
#include "objstore/DataTypes.h"
#include "objstore/ObjHandle.h"
#include "objstore/ObjManager.h"
#include "objstore/Select.h"
#include "objstore/Statement.h"
#include "objstore/SysAdmin.h"
#include "objstore/WherePart.h"
#include "sync/Session.h"

namespace KessVaro {

using KessTools::ELogLevel_ERROR;
using KessTools::ELogLevel_INFO;
using KessTypes::Binary16;
using Lock = KessTools::CriticalSection::Lock;

// The lambda reads the own entry on each call, so AccessRights works before the endpoint exists;
// it captures the frame by reference, so the frame must outlive this object.
Authentication::Authentication(MUFrame& frame)
    : UserCredentials(frame.getObjMng(), frame.getSelectConf()),
      m_pFrame(&frame),
      m_pRights(std::make_unique<AccessRights>(frame.getObjMng(), frame.getSelectConf(),
                                               [&frame] { return frame.getOwnMUEntry(); })) {}

// Stops and joins the guest worker before the members it uses are destroyed.
Authentication::~Authentication() { stop(); }

// ------------------------------------------------------------------ credentials

bool Authentication::sysAdminDigest(const Binary16& service, Binary16& digest) {
    // Without an own entry, or when no code is configured, the code is empty and an administrator
    // log-on cannot match.
    MUEntry* own = m_pFrame ? m_pFrame->getOwnMUEntry() : nullptr;
    const std::wstring code = own ? currentAccessCode(*own, serviceRandom(service)) : std::wstring();
    if (code.empty()) return false;
    digest = buildPasswordHash(code);
    return true;
}

std::uint16_t Authentication::serviceRandom(const Binary16& service) {
    ObjManager* s = store();
    MUEntry* own = m_pFrame ? m_pFrame->getOwnMUEntry() : nullptr;
    if (!s || !own || service.isEmpty()) return 0;
    MUEntry* holder = own;
    // The service is looked up on the own entry first, then on whichever MainUnit the transport
    // reports as holding it.
    ServiceEntry* entry = own->getService(service);
    TCPConnectorMainUnit* ddi = m_pFrame->getDDI();
    if (!entry && ddi) {
        holder = ddi->getMUOfService(service, false);
        entry = holder ? holder->getService(service) : nullptr;
    }
    std::uint16_t random = 0;
    if (entry && entry->m_pObjHandle) {
        Lock lock(s->getLock());
        // A failed read leaves 0, the same as an unknown service.
        if (s->getAttrib<DT::UInt16>(entry->m_pObjHandle, ServiceAttrib::LOG_ON_RANDOM, &random, 0) < 0) random = 0;
    }
    if (entry) holder->releaseService(entry);
    // Only a MainUnit reference taken from the transport is released; the own entry was not
    // counted.
    if (holder && holder != own) ddi->releaseMU(holder);
    return random;
}

std::int32_t Authentication::checkUser(const std::wstring& username, const Binary16& digest, bool allowBackground,
                                       Binary16& userId, const Binary16& service) {
    // Cleared first, so every failure returns an empty id.
    userId = Binary16();
    // A background service's log-on names no user; nothing else may pass without one.
    if (username == L" " && digest.isEmpty()) return allowBackground ? 0 : Result::UNKNOWN_USER;
    ObjManager*& s = *m_ppStore;
    if (!s) return Result::UNKNOWN_USER;
    Lock lock(s->getLock());
    std::vector<ObjHandle*> users;
    std::int32_t rc = selectUsers(username, users);
    if (rc < 0) return rc;
    // With no matching user the result stays UNKNOWN_USER. Each candidate that fails sets
    // WRONG_PASSWORD, so for two users of one name where only the second matches, the result is 0.
    rc = Result::UNKNOWN_USER;
    for (ObjHandle* user : users) {
        Binary16 id;
        s->getObjPropID(user, id);
        Binary16 expected;
        // The built-in administrator's digest in the store is that of the code at its creation; what
        // counts is the code configured now (the built-in default only where none is).
        const bool known = id == SYSADMIN_ID && m_pFrame
                               ? sysAdminDigest(service, expected)
                               : s->getAttrib<DT::Binary16>(user, UserAttrib::PASSWORD_DIGEST, &expected, 0) >= 0;
        // An empty stored digest never matches, even when an empty digest is offered.
        if (known && !expected.isEmpty() && expected == digest) {
            userId = id;
            rc = 0;
            break;
        }
        rc = Result::WRONG_PASSWORD;
    }
    // The selected handles are freed on every path after the select, while the store lock is still
    // held.
    freeObjHandlesUnsave(s, users);
    return rc;
}

}  // namespace KessVaro
