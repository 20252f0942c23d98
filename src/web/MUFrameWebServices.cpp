// The Services and MainUnits pages: the registry's entries with their connection state, one
// Service or MainUnit in detail, and the MainUnits whose heartbeats were refused.

#include <chrono>
#include <ostream>
#include <sstream>

#include "KessTools/Socket.h"
#include "KessTypes/Convert.h"
#include "ddi/MUEntry.h"
#include "ddi/TCPConnectorMUExt.h"
#include "ddi/TCPConnectorMainUnit.h"
#include "ddi/WellKnownAttribs.h"
#include "mainunit/MUFrame.h"
#include "node/ObjSync.h"
#include "objstore/DataTypes.h"
#include "objstore/ObjHandle.h"
#include "objstore/ObjManager.h"
#include "objstore/SelectSync.h"
#include "web/MUFrameWeb.h"
#include "web/ObjMngPieces.h"
#include "web/StoreWalk.h"

namespace KessVaro {

using KessTypes::Convert;

namespace {

// This inline style greys the rows and links of entries that are not connected.
constexpr const char* kGrey = "style=\"color:#999999;\"";

using Web::timeText;

// " (s.mmms)" between the start and the end of a synchronisation.
std::string syncDuration(std::uint64_t start, std::uint64_t end) {
    // An end time before the start time is clamped to 0 ms. For example, start 1000 and end 3456
    // give 2456 ms.
    const std::uint64_t ms = end >= start ? end - start : 0;
    std::ostringstream text;
    text << " (" << ms / 1000 << ".";
    // The width and fill apply only to the next value, the millisecond remainder. So 2456 ms gives
    // " (2.456s)" and 5 ms gives " (0.005s)".
    text.width(3);
    text.fill('0');
    text << ms % 1000 << "s)";
    return text.str();
}

// The rows of the entries into rows, the connected ones first and the others greyed, each written
// with its index in the list; the count of the connected ones.
template <typename Entry, typename WriteRow>
std::size_t writeConnectedFirst(std::ostream& rows, const std::vector<Entry*>& entries, WriteRow writeRow) {
    // Disconnected rows are buffered and appended after all connected ones. The index passed on is
    // the entry's list position, so row classes follow list order, not display order.
    std::ostringstream other;
    std::size_t connected = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (entries[i]->m_bConnected) {
            ++connected;
            writeRow(rows, *entries[i], i, "");
        } else {
            writeRow(other, *entries[i], i, kGrey);
        }
    }
    rows << other.str();
    return connected;
}

// Name (attribute 16) and category (attribute 8) of a Service's object; empty and 0 without one.
void readServiceObj(ObjManager* store, ServiceEntry& entry, std::string& name, std::int32_t& category) {
    // The outputs are reset first, so a missing store or handle leaves an empty name and category
    // 0.
    name.clear();
    category = 0;
    if (!store) return;
    // An entry takes its object after it is listed, under this lock.
    KessTools::CriticalSection::Lock lock(store->getLock());
    ObjHandle* handle = entry.m_pObjHandle;
    if (!handle) return;
    std::wstring wide;
    // The name is set only when reading the attribute succeeds; otherwise it stays empty.
    if (store->getAttribUnsave(handle, ServiceAttrib::SERVICE_NAME, wide, 0) >= 0) name = Convert::toAString(wide);
    DT::Byte::type byte = 0;
    // The byte is widened into the int32 category only on success.
    if (store->getAttrib<DT::Byte>(handle, ServiceAttrib::SERVICE_CATEGORY, &byte, 0) >= 0) category = byte;
}

// Name of a MainUnit's object, "---" without one; the caller holds the store lock.
std::string readMUName(ObjManager* store, MUEntry& entry) {
    // "---" is returned only when the store or the handle is missing. Otherwise the converted
    // attribute text is returned whatever getAttrib reports.
    if (!store || !entry.m_pObjHandle) return "---";
    ObjHandle* handle = entry.m_pObjHandle;
    std::wstring wide;
    store->getAttrib(handle, MainUnitAttrib::NAME, wide, 0);
    return Convert::toAString(wide);
}

}  // namespace

// ------------------------------------------------------------------ Services

void MUFrameWeb::writeServicesPage(std::ostream& os, const HttpRequest& request, HttpResponse& response) {
    // Any query hands the request to the single-Service view.
    if (!request.Query.empty()) {
        writeServicePage(os, request, response);
        return;
    }
    std::ostringstream rows;
    std::size_t nConnected = 0, total = 0;
    // Without an own entry both counts stay 0 and the "no Services" row is shown.
    if (MUEntry* own = m_pFrame->getOwnMUEntry()) {
        ServiceEntryList services;
        // The entries are held from getServices until releaseServices. Every row is written
        // between these two calls, while the references are still held.
        own->getServices(services);
        nConnected = writeConnectedFirst(rows, services, [this](std::ostream& os, ServiceEntry& entry, std::size_t index,
                                                                const std::string& style) {
            writeServiceRow(os, entry, index, style);
        });
        // The total is taken before the list is released.
        total = services.size();
        own->releaseServices(services);
    }
    os << Web::kTable << "<tr><th colspan=\"4\" class=\"objRowTitle\">List of local Services (connected: " << nConnected
       << ", total: " << total << ")</th></tr>\n"
       << "<tr><td class=\"objRow\"><b>Service name</b></td><td class=\"objRow\"><b>Service ID</b></td>"
       << "<td class=\"objRow\"><b>Service Category</b></td><td class=\"objRow\"><b>Connection Info</b></td></tr>\n"
       << rows.str();
    if (total == 0) os << "<tr class=\"objRowLight\"><td colspan=\"4\">No local Services available.</td></tr>";
    os << "</table>";
}

void MUFrameWeb::writeServiceRow(std::ostream& os, ServiceEntry& entry, std::size_t index, const std::string& style) {
    std::string name;
    std::int32_t category = 0;
    // Reads the name and category under the store lock inside readServiceObj.
    readServiceObj(m_pObjMng, entry, name, category);
    const char* cls = Web::rowClass(index);
    const std::string id = entry.m_ServiceID.toString();
    const std::string mu = m_pFrame->getConf().MainUnitID.toString();
    // The link carries this MainUnit's own id. writeServicePage therefore compares it equal to its
    // configured id and takes the local branch.
    const std::string link = "<a href=\"services?service=" + id + "&mu=" + mu + "\" " + style + ">";
    os << "<tr class=\"" << cls << "\"><td>" << link << Web::escape(name) << "</a></td>"
       << "<td>" << link << id << "</a></td>"
       << "<td " << style << ">" << Web::serviceCategoryText(category) << "</td>\n"
       << "<td " << style << "><table border=\"0px\">";
    auto row = [&](const char* label, const std::string& value) {
        os << "<tr class=\"" << cls << "\" " << style << "><td>" << label << "</td><td>" << value << "</td></tr>";
    };
    row("Time connected", timeText(entry.m_nTimeConnected));
    row("Time disconnected", timeText(entry.m_nTimeDisconnected));
    row("Time last HB", timeText(entry.m_nTimeLastHB));
    row("Time last data", timeText(entry.m_nTimeLastData));
    row("Authenticated", Web::boolText(entry.m_bAuthenticated));
    // The user row appears only for an authenticated HMI Service.
    if (category == EServiceCategory_HMI && entry.m_bAuthenticated)
        row("User", Web::escape(entry.getLinkedObjName(m_pObjMng)));
    row("HB timeout", Web::boolText(entry.m_bHeartbeatTimedOut));
    row("Available", Web::boolText(entry.m_bConnected));
    os << "</table></td></tr>\n";
}

void MUFrameWeb::writeServicePage(std::ostream& os, const HttpRequest& request, HttpResponse&) {
    const KessTypes::Binary16 serviceId = Web::getServiceIdParam(request);
    const KessTypes::Binary16 muId = Web::getIdParam(request, "mu");
    // A Service counts as local when the mu parameter equals this MainUnit's configured id.
    const bool local = muId == m_pFrame->getConf().MainUnitID;
    TCPConnectorMainUnit* ddi = m_pFrame->getDDI();
    MUEntry* own = m_pFrame->getOwnMUEntry();
    MUEntry* remoteMU = nullptr;
    ServiceEntry* entry = nullptr;
    if (local) {
        // A local Service is looked up in the own entry. Otherwise it is looked up through the
        // DDI, and the owning MainUnit is fetched only once the Service is found.
        if (own) entry = own->getService(serviceId);
    } else if (ddi) {
        entry = ddi->getService(serviceId, false);
        if (entry) remoteMU = ddi->getMUOfService(serviceId, false);
    }
    os << Web::kTable;
    // On this path entry is null and remoteMU was never set, so nothing needs releasing before the
    // early return.
    if (!entry) {
        os << "<tr class=\"objRowLight\"><td colspan=\"4\">Service " << serviceId.toString() << " on MainUnit "
           << muId.toString() << " not available.</td></tr>"
           << "</table>\n";
        return;
    }
    std::string name;
    std::int32_t category = 0;
    readServiceObj(m_pObjMng, *entry, name, category);
    const std::string id = entry->m_ServiceID.toString();
    auto row = [&](const char* cls, const char* label, const std::string& value) {
        os << "<tr class=\"" << cls << "\"><td width=\"20%\"><b>" << label << "</b></td><td>" << value << "</td></tr>\n";
    };
    os << "<tr><th colspan=\"2\" class=\"objRowTitle\">Service " << Web::escape(name) << " [" << id << "]</th></tr>\n"
       << "<tr class=\"objRow\"><td colspan=\"2\"><b>Overview</b></td></tr>\n";
    row("objRowLight", "Service Category:", Web::serviceCategoryText(category));
    row("objRowDark", "Time connected:", timeText(entry->m_nTimeConnected));
    row("objRowLight", "Time disconnected:", timeText(entry->m_nTimeDisconnected));
    row("objRowDark", "Authenticated:", Web::boolText(entry->m_bAuthenticated));
    if (category == EServiceCategory_HMI && entry->m_bAuthenticated)
        row("objRowLight", "User:", Web::escape(entry->getLinkedObjName(m_pObjMng)));
    // Heartbeat, data, synchronisation, address, version and path rows are shown only for local
    // Services.
    if (local) {
        row("objRowDark", "Time last HB:", timeText(entry->m_nTimeLastHB));
        row("objRowLight", "Time last data:", timeText(entry->m_nTimeLastData));
        std::string synced = Web::boolText(entry->m_bSynchronized);
        if (entry->m_bSynchronized) synced += syncDuration(entry->m_nTimeSyncStart, entry->m_nTimeSyncEnd);
        row("objRowDark", "Synchronized:", synced);
        row("objRowLight", "Time sync start:", timeText(entry->m_nTimeSyncStart));
        row("objRowDark", "Time sync end:", timeText(entry->m_nTimeSyncEnd));
        std::ostringstream counters;
        counters << entry->m_SyncInfo;
        row("objRowLight", "Sync info:", counters.str());
        row("objRowLight", "Address:",
            KessTools::Socket::getInetAddress(entry->m_Socket.getPeerAddress()) + ":" +
                std::to_string(entry->m_Socket.getPeerPort()));
        row("objRowDark", "Metadata version:", std::to_string(entry->m_nMetadataVersion.load()));
        row("objRowDark", "Resources path:", Web::escape(Convert::toAString(entry->m_ResourcesPath)));
        row("objRowDark", "Data path:", Web::escape(Convert::toAString(entry->m_DataPath)));
        row("objRowDark", "Process path:", Web::escape(Convert::toAString(entry->m_ProcessPath)));
        row("objRowDark", "Application details:", Web::escape(Convert::toAString(entry->m_AppDetails)));
    }
    os << "</table>\n" << Web::kTable << "<tr class=\"objRow\"><td colspan=\"2\"><b>Filter Objects</b></td></tr>\n";
    writeFilterObjList(os, entry->m_QueryOnceFilters, "Query once:");
    writeFilterObjList(os, entry->m_SubscribeFilters, "Subscribe:");
    os << "</table>\n"
       << Web::kTable << "<tr class=\"objRow\"><td colspan=\"2\"><b>KessVaro Service Object</b></td></tr>\n";
    // With no store or no handle the properties stay default, and the link shows that default id.
    ObjProps props;
    if (m_pObjMng && entry->m_pObjHandle) {
        ObjHandle* handle = entry->m_pObjHandle;
        m_pObjMng->getObjProperties(handle, props);
    }
    os << "<tr class=\"objRowLight\"><td width=\"20%\"><b>" << Web::escape(name) << "</b></td><td>"
       << "<a href=\"objMng?objID=" << props.m_ObjectID.toString() << "&objTypeID=" << props.m_TypeID << "\">"
       << props.m_ObjectID.toString() << "</a><br></td></tr>\n";
    // A remote Service's reference is held by its MainUnit's entry.
    if (MUEntry* holder = local ? own : remoteMU) holder->releaseService(entry);
    // The MainUnit reference is dropped only after the Service reference it holds has been
    // released.
    if (remoteMU) ddi->releaseMU(remoteMU);
    os << "</table>\n";
}

// Each filter gets two links: one to the object and one that runs the filter through the filterID
// query. With no store or handle, both use the default id.
void MUFrameWeb::writeFilterObjList(std::ostream& os, const ServiceFilterList& list, const char* label) {
    os << "<tr><td class=\"objRowLight\" width=\"20%\"><b>" << label << "</b></td><td class=\"objRowLight\"><table>";
    for (const ServiceFilter& filter : list) {
        ObjProps props;
        ObjHandle* handle = filter.m_pHandle;
        if (m_pObjMng && handle) m_pObjMng->getObjProperties(handle, props);
        const std::string id = props.m_ObjectID.toString();
        os << "<tr><td><a href=\"objMng?objID=" << id << "&objTypeID=" << props.m_TypeID << "\">" << id << "</a></td>"
           << "<td><a href=\"objMng?filterID=" << id << "\">&nbsp;&nbsp;&nbsp;&nbsp;Execute Filter ...</a><br></td></tr>";
    }
    os << "</table></td></tr>\n";
}

// ------------------------------------------------------------------ MainUnits

void MUFrameWeb::writeMusPage(std::ostream& os, const HttpRequest& request, HttpResponse& response) {
    // "mu=" is checked before "mergedfilterresult=". Any other query, such as the clear request
    // for rejected MainUnits, falls through to the listing, which passes the request on to
    // writeRejectedMus.
    if (!request.Query.empty()) {
        if (request.Query.find("mu=") != std::string::npos) {
            writeMuPage(os, request, response);
            return;
        }
        if (request.Query.find("mergedfilterresult=") != std::string::npos) {
            writeMergedFilterResult(os, request, response);
            return;
        }
    }
    std::ostringstream rows;
    std::size_t nConnected = 0, total = 0;
    if (TCPConnectorMainUnit* ddi = m_pFrame->getDDI()) {
        MUEntryList mus;
        // The MainUnit entries are held from getMUs until releaseMUs, and all rows are written in
        // between.
        ddi->getMUs(mus);
        nConnected = writeConnectedFirst(rows, mus, [this](std::ostream& os, MUEntry& entry, std::size_t index,
                                                           const std::string& style) {
            writeMuRow(os, entry, index, style);
        });
        total = mus.size();
        ddi->releaseMUs(mus);
    }
    os << Web::kTable << "<tr><th colspan=\"5\" class=\"objRowTitle\">Remote MainUnits in System "
       << m_pFrame->getConf().getSystemID().toString() << " (connected: " << nConnected << ", total: " << total
       << ")</th></tr>\n"
       << "<tr><td class=\"objRow\"><b>Name</b></td><td class=\"objRow\"><b>IP address</b></td>"
       << "<td class=\"objRow\"><b>MainUnit ID</b></td>"
       << "<td class=\"objRow\"><b>State</b></td>"
       << "<td class=\"objRow\"><b>Connection Info</b></td></tr>\n"
       << rows.str();
    if (total == 0) os << "<tr class=\"objRowLight\"><td colspan=\"5\"><b>No remote MainUnits available</b></td></tr>";
    // The rejected MainUnits table is written inside the outer table, before the outer table is
    // closed.
    writeRejectedMus(os, request, response);
    os << "</table>";
}

void MUFrameWeb::writeMuRow(std::ostream& os, MUEntry& entry, std::size_t index, const std::string& style) {
    std::string name = "---";
    std::uint8_t state = 0;
    // The name and the state are read under one hold of the store lock. Without a store, the row
    // shows "---" and state 0.
    if (m_pObjMng) {
        KessTools::CriticalSection::Lock lock(m_pObjMng->getLock());
        name = readMUName(m_pObjMng, entry);
        state = readMUState(m_pObjMng->getLock(), &entry);
    }
    const char* cls = Web::rowClass(index);
    const std::string id = entry.m_MainUnitID.toString();
    std::string url;
    // The helper fills url. It is escaped as an attribute because it goes into an href.
    Web::makeMainUnitWebUrl(m_pObjMng, entry, url);
    os << "<tr class=\"" << cls << "\" " << style << ">"
       << "<td><a href=\"mus?mu=" << id << "\" " << style << ">" << Web::escape(name) << "</a></td>"
       << "<td><a href=\"" << Web::escapeAttr(url) << "\" target=\"_blank\" " << style << ">"
       << KessTools::Socket::getInetAddress(entry.m_Socket.getPeerAddress()) << "</a></td>"
       << "<td><a href=\"mus?mu=" << id << "\" " << style << ">" << id << "</a></td>"
       << "<td>" << Web::muStateText(state) << "</td>"
       << "<td><table border=\"0px\">";
    auto row = [&](const char* label, const std::string& value) {
        os << "<tr class=\"" << cls << "\" " << style << "><td>" << label << "</td><td>" << value << "</td></tr>";
    };
    row("Endpoint:", entry.m_bServer ? "Server" : "Client");
    row("Time connected", timeText(entry.m_nTimeConnected));
    row("Time disconnected", timeText(entry.m_nTimeDisconnected));
    row("Time sync start", timeText(entry.m_nTimeSyncStart));
    row("Time sync end", timeText(entry.m_nTimeSyncEnd));
    row("Time last HB", timeText(entry.m_nTimeLastHB));
    row("Time last data", timeText(entry.m_nTimeLastData));
    row("HB timeout", Web::boolText(entry.m_bTimedOut));
    // The socket handle is appended in brackets after the socket's connected flag.
    row("Connected", std::string(Web::boolText(entry.m_Socket.isConnected())) + " [" +
                         std::to_string(entry.m_Socket.getHandle()) + "]");
    row("Available", Web::boolText(entry.m_bConnected));
    os << "<tr class=\"" << cls << "\" " << style << "><td>Synchronised:</td><td>"
       << Web::boolText(entry.m_bSynchronised);
    if (entry.m_bSynchronised) os << syncDuration(entry.m_nTimeSyncStart, entry.m_nTimeSyncEnd);
    // This form sends mergedfilterresult=<id> back to this page, where the query is routed to
    // writeMergedFilterResult.
    os << "</td></tr>"
       << "<tr class=\"objRowLight\"><td><form action=\"mus\" method=\"get\">"
       << "<input name=\"mergedfilterresult\" type=\"hidden\" value=\"" << id << "\">"
       << "<input type=\"submit\" value=\"  Execute merged Filter  \">&nbsp;&nbsp;&nbsp;</form></td></tr>\n"
       << "</table></td></tr>\n";
}

void MUFrameWeb::writeMuPage(std::ostream& os, const HttpRequest& request, HttpResponse&) {
    const KessTypes::Binary16 muId = Web::getIdParam(request, "mu");
    TCPConnectorMainUnit* ddi = m_pFrame->getDDI();
    // getMU returns a held reference, which is released by releaseMU at the end. An unknown id
    // only writes the "not connected" row.
    MUEntry* entry = ddi ? ddi->getMU(muId) : nullptr;
    os << Web::kTable;
    if (!entry) {
        os << "<tr class=\"objRowLight\"><td colspan=\"4\">MainUnit " << muId.toString() << " not connected.</td></tr>"
           << "</table>\n";
        return;
    }
    std::string name;
    {
        // The name is read under the store lock, which readMUName expects its caller to hold.
        KessTools::CriticalSection::Lock lock(m_pObjMng->getLock());
        name = readMUName(m_pObjMng, *entry);
    }
    const std::string id = entry->m_MainUnitID.toString();
    auto row = [&](const char* cls, const char* label, const std::string& value) {
        os << "<tr class=\"" << cls << "\"><td width=\"20%\"><b>" << label << "</b></td><td>" << value << "</td></tr>\n";
    };
    os << "<tr><th colspan=\"2\" class=\"objRowTitle\">MainUnit " << Web::escape(name) << " [" << id << "]</th></tr>\n"
       << "<tr class=\"objRow\"><td colspan=\"2\"><b>Overview</b></td></tr>\n";
    row("objRowDark", "Server:", Web::boolText(entry->m_bServer));
    row("objRowLight", "Time connected:", timeText(entry->m_nTimeConnected));
    row("objRowDark", "Time disconnected:", timeText(entry->m_nTimeDisconnected));
    row("objRowLight", "Connect in progress:", Web::boolText(entry->m_Socket.isConnectInProgress()));
    row("objRowDark", "Connect trials:", std::to_string(entry->m_nConnectTrials.load()));
    std::string synced = Web::boolText(entry->m_bSynchronised);
    if (entry->m_bSynchronised) synced += syncDuration(entry->m_nTimeSyncStart, entry->m_nTimeSyncEnd);
    row("objRowLight", "Synchronised:", synced);
    row("objRowLight", "Time sync start:", timeText(entry->m_nTimeSyncStart));
    row("objRowDark", "Time sync end:", timeText(entry->m_nTimeSyncEnd));
    std::ostringstream counters;
    counters << entry->m_SyncInfo;
    row("objRowLight", "Sync info:", counters.str());
    row("objRowDark", "Sync trials:", std::to_string(entry->m_nSyncTrials.load()));
    row("objRowDark", "Next sync request:", timeText(entry->m_nNextSyncRequest));
    row("objRowLight", "Time last HB:", timeText(entry->m_nTimeLastHB));
    row("objRowDark", "Time last data:", timeText(entry->m_nTimeLastData));
    row("objRowLight", "Address:",
        KessTools::Socket::getInetAddress(entry->m_Socket.getPeerAddress()) + ":" +
            std::to_string(entry->m_Socket.getPeerPort()));
    row("objRowDark", "Metadata version:", std::to_string(entry->m_nMetadataVersion.load()));
    std::ostringstream nodeType;
    nodeType << entry->m_NodeType.load();
    row("objRowLight", "NodeType:", nodeType.str());
    row("objRowDark", "Connectivity:", std::to_string(entry->m_nConnectivity.load()));
    row("objRowDark", "Number of Services:", std::to_string(entry->getServiceCount()));
    std::string url;
    Web::makeMainUnitWebUrl(m_pObjMng, *entry, url);
    os << "<tr><td class=\"objRowLight\" width=\"20%\"><b>Web Interface:</b></td><td class=\"objRowDark\">"
       << "<a href=\"" << Web::escapeAttr(url) << "\">" << Web::escape(url) << "</a></td></tr>\n";
    ServiceEntryList services;
    // The Services stay held until releaseServices. The MainUnit reference is released only after
    // that.
    entry->getServices(services);
    for (std::size_t j = 0; j < services.size(); ++j) {
        const char* cls = Web::rowClass(j);
        const std::string sid = services[j]->m_ServiceID.toString();
        os << "<tr><td class=\"" << cls << (j == 0 ? "\"><b>Services:</b></td>" : "\"></td>") << "<td class=\"" << cls
           << "\"><a href=\"services?service=" << sid << "\">" << sid << "</a></td></tr>";
    }
    entry->releaseServices(services);
    ddi->releaseMU(entry);
    os << "</table>\n";
}

void MUFrameWeb::writeMergedFilterResult(std::ostream& os, const HttpRequest& request, HttpResponse&) {
    const KessTypes::Binary16 muId = Web::getIdParam(request, "mergedfilterresult");
    TCPConnectorMainUnit* ddi = m_pFrame->getDDI();
    // The own MainUnit is taken from the frame. Any other id is looked up through the DDI, and
    // that reference is released at the end only when it was not the own entry.
    const bool own = muId == m_pFrame->getConf().MainUnitID;
    MUEntry* entry = own ? m_pFrame->getOwnMUEntry() : (ddi ? ddi->getMU(muId) : nullptr);
    os << Web::kTable;
    if (entry) {
        std::string name;
        {
            KessTools::CriticalSection::Lock lock(m_pObjMng->getLock());
            name = readMUName(m_pObjMng, *entry);
        }
        os << "<tr><th colspan=\"5\" class=\"objRowTitle\">MainUnit " << Web::escape(name) << " ["
           << entry->m_MainUnitID.toString() << "]</th></tr>\n"
           << "<tr class=\"objRow\"><td colspan=\"5\"><b>Result of merged Filter Objects. These Objects will be sent "
              "to the remote MainUnit during synchronisation.</b></td></tr>\n";
        ServiceEntryList services;
        entry->getServices(services);
        // The merged selection is built under one hold of the store lock (its filters belong to the
        // services' lists); its objects are then read type by type, a piece at a time.
        SelectSync merged;
        // Filters are merged only while a synchronisation object exists. Otherwise the selection
        // stays empty, no types are listed, and only the list's finish output follows.
        if (m_pFrame->getSynchronisation() != nullptr) {
            KessTools::CriticalSection::Lock lock(m_pObjMng->getLock());
            mergeSyncFilters(m_pObjMng, services, merged);
        }
        entry->releaseServices(services);
        std::vector<std::uint32_t> types;
        {
            KessTools::CriticalSection::Lock lock(m_pObjMng->getLock());
            // The types to walk are copied out under the lock, so the walk below does not need to
            // hold it across types.
            types = merged.listedTypes();
        }
        ObjMng::ObjectList list(os, m_pObjMng);
        const auto start = std::chrono::steady_clock::now();
        // Unlisted handles return true without being added. For listed ones, the result of
        // list.add is returned. The second callback writes out each collected piece.
        for (std::uint32_t typeID : types)
            Web::walkType(
                m_pObjMng, typeID, [&](ObjHandle* handle) { return !merged.isListed(handle) || list.add(handle); },
                [&] { list.write(); });
        // The elapsed milliseconds cover only the walk and writing, measured from just before the
        // loop.
        list.finish(static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count()));
        if (!own) ddi->releaseMU(entry);
    } else {
        os << "<tr class=\"objRowLight\"><td colspan=\"4\">MainUnit " << muId.toString() << " not connected.</td></tr>";
    }
    os << "</table>\n";
}

void MUFrameWeb::writeRejectedMus(std::ostream& os, const HttpRequest& request, HttpResponse&) {
    TCPConnectorMainUnit* ddi = m_pFrame->getDDI();
    TCPConnectorMUExt* link = ddi ? ddi->getMainUnitLink() : nullptr;
    // Without an external MainUnit link the rejected table is left out entirely.
    if (!link) return;
    RejectedMus& rejected = link->getRejectedMus();
    bool cleared = false;
    // The list is cleared only when the query asks for it and the gate allows the action. The gate
    // takes os as well as the request.
    if (request.Query.find("clearrejmus=true") != std::string::npos &&
        m_Gate.isActionAllowed(os, request, "clearrejmus")) {
        rejected.clear();
        cleared = true;
    }
    RejectedMuMap entries;
    // The snapshot is taken after any clearing, so a cleared list shows a total of 0 and the "no
    // rejected" row.
    rejected.getEntries(entries);
    os << Web::kTable << "<tr><th colspan=\"3\" class=\"objRowTitle\">Rejected MainUnits (total: " << entries.size()
       << ", max. " << RejectedMus::MAX_ENTRIES << ")</th></tr>\n";
    if (!entries.empty()) {
        os << "<tr class=\"objRow\"><td><b>IP address</b></td><td><b>Info</b></td><td><b>Reason</b></td></tr>\n";
        for (const auto& [address, mu] : entries) {
            const std::string ip = KessTools::Socket::getInetAddress(address);
            os << "<tr class=\"objRowLight\"><td><a href=\"http://" << ip << "\" target=\"_blank\">" << ip << "</a></td>"
               << "<td>Hostname: " << Web::escape(mu->m_HostName) << "<br>"
               << "SystemID: " << Web::escape(mu->m_SystemID) << "<br>"
               << "System name: " << Web::escape(Convert::toAString(mu->m_SystemName)) << "<br>"
               << "MainUnitID: " << mu->m_MainUnitID.toString() << "<br>"
               << "DDI version: " << unsigned(mu->m_nDDIVersionMajor) << "." << unsigned(mu->m_nDDIVersionMinor)
               << "<br>"
               << "HBPort: " << Web::uint16ToString(mu->m_nHBPort)
               << " DataPort: " << Web::uint16ToString(mu->m_nDataPort) << "<br>"
               << "Time: " << mu->m_nTime << " (" << timeText(mu->m_nTime) << ")<br>"
               << "RandomNo: " << mu->m_nRandomNo << "<br></td>"
               << "<td>" << Web::escape(mu->m_Reason) << "<br>(Error code: " << mu->m_nErrorCode << ")</td></tr>\n";
        }
        os << "<tr class=\"objRowLight\"><td colspan=\"3\" style=\"padding-top:10px; border-style:solid; "
              "border-width:2px 0px 0px 0px; border-color:#B5B5B5;\"><form action=\"mus\" method=\"get\">"
              "<input name=\"clearrejmus\" value=\"true\" type=\"hidden\">"
              "<input type=\"submit\" value=\"Reset list of rejected MainUnits\"></form></td></tr>\n";
    } else {
        os << "<tr class=\"objRowLight\"><td><b>No rejected MainUnits.</b></td></tr>\n";
    }
    // The confirmation follows the list rows, inside the same table.
    if (cleared) os << "<tr class=\"objRowLight\"><td><b>List of rejected MainUnits cleared.</b></td></tr>\n";
    os << "</table>\n";
    // Frees the entries held by the snapshot once everything has been written. The rows above
    // dereference them, so this call must stay last.
    RejectedMus::clearEntries(entries);
}
}  // namespace KessVaro
