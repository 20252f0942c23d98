#include "ddi/ServiceEntry.h"

#include <ostream>

#include "KessTools/KMTime.h"

namespace KessVaro {

void MUSyncCounters::clear() {
    m_nSystemObjsSent = 0;
    m_nSystemObjsBytes = 0;
    m_nFilterObjsSent = 0;
    m_nFilterObjsBytes = 0;
    m_nObjsSent = 0;
    m_nObjsBytes = 0;
}

std::ostream& operator<<(std::ostream& os, const MUSyncCounters& c) {
    return os << "SystemObjsSent " << c.m_nSystemObjsSent.load() << " (" << c.m_nSystemObjsBytes.load()
              << "), FilterObjsSent " << c.m_nFilterObjsSent.load() << " (" << c.m_nFilterObjsBytes.load()
              << "), ObjsSent " << c.m_nObjsSent.load() << " (" << c.m_nObjsBytes.load() << ")";
}

std::ostream& operator<<(std::ostream& os, EServiceState state) {
    switch (state) {
        case EServiceState_NONE: return os << "None";
        case EServiceState_INITIALISED: return os << "Initialised";
        case EServiceState_CONFIGOPEN: return os << "ConfigOpen";
        case EServiceState_SYNCHRONISING: return os << "Synchronising";
        case EServiceState_MAINUNITAVAILABLE: return os << "MainUnitAvailable";
        case EServiceState_LOGON: return os << "Logon";
        case EServiceState_CONNECTED: return os << "Connected";
    }
    return os << "unknown";
}

void ServiceEntry::setConnected() {
    m_nTimeConnected = KessTools::KMTime::getCurrentTime();
    m_nTimeDisconnected = 0;
    m_bConnected = true;
    m_SyncInfo.clear();
}

}  // namespace KessVaro
