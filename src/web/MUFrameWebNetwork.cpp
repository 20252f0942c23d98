// The network page: the MainUnit (at the address it listens on, in the colour of its own state), the
// MainUnits of its registry and their Services in the colour of their connection state, and the
// foreign systems its heartbeats revealed.

#include <ostream>
#include <string>

#include "KessTools/Socket.h"
#include "KessTypes/Convert.h"
#include "ddi/MUEntry.h"
#include "ddi/NetworkRegistry.h"
#include "ddi/TCPConnectorMUExt.h"
#include "ddi/TCPConnectorMainUnit.h"
#include "ddi/WellKnownAttribs.h"
#include "files/BinFileMng.h"
#include "mainunit/MUFrame.h"
#include "objstore/ObjManager.h"
#include "web/MUFrameWeb.h"

namespace KessVaro {

using KessTypes::Convert;

namespace {

// Writes the network page as HTML into a stream. It starts with a heading that carries the system
// ID and a colour legend, then adds one node per MainUnit (the own entry first, then those the DDI
// lists) with its Services indented beneath. When the MainUnit link has ScanNetwork set, the
// foreign systems held by the NetworkRegistry follow. Each link's colour comes from its connection
// flags, and a non-zero metadata version unlike the own BinFileMng version turns it red. Lists
// taken with getMUs and getServices are handed back with the matching release call once their rows
// are written.
constexpr const char* kOk = "#00DD00";
constexpr const char* kNotConnected = "#DDDDDD";
constexpr const char* kNotAuthenticated = "#DDDD00";
constexpr const char* kNotSynchronised = "#000000";
constexpr const char* kMetadataDiffers = "#DD0000";

// Separator row spanning the page table's three columns; it is written before and after the block
// of MainUnit nodes.
const char* const kRule = "<tr><td colspan=\"3\"><hr noshade width=\"100%\" size=\"2\" align=\"left\"></td></tr>";

// A version of 0 counts as unknown and never differs: with own 7, version 5 differs, while 0 and 7
// do not.
bool differs(std::uint64_t version, std::uint64_t own) { return version != 0 && version != own; }

// The own MainUnit has no link to itself: its colour is its own state.
const char* ownColour(EMUState state) {
    if (state == MU_STARTED) return kOk;
    // MU_STARTED gives green (line above); startup and synchronising give black; every other state
    // gives grey.
    return state == MU_STARTUP || state == MU_SYNCHRONISING ? kNotSynchronised : kNotConnected;
}

// The address the MainUnit listens on: its MainUnit link's, as "Listen" names it, or with that link
// off its local link's.
std::string ownAddress(MUFrame& frame) {
    TCPConnectorMainUnit* ddi = frame.getDDI();
    TCPConnectorMUExt* link = ddi ? ddi->getMainUnitLink() : nullptr;
    // Without a DDI, without a MainUnit link, or with that link stopped, the page shows LOCALHOST.
    if (!link || !link->isLinkRunning()) return KessTools::Socket::LOCALHOST;
    const std::string listen = Convert::toAString(frame.getConf().ExternalCommunication.Listen);
    // Cuts at the last ':' so "host:4000" gives "host"; with no colon, rfind returns npos and
    // substr keeps the whole text.
    return listen.substr(0, listen.rfind(':'));
}

// Name ("---" without an object) and version of an object, both from wide string attributes.
void readNameAndVersion(ObjManager* store, ObjHandle* const& slot, std::uint8_t nameIdx, std::uint8_t versionIdx,
                        std::string& name, std::string& version) {
    // Defaults that stay when the store, the handle or the attribute read fails; callers print no
    // version when it is empty.
    name = "---";
    version.clear();
    if (!store) return;
    // An entry takes its object after it is listed, under this lock.
    KessTools::CriticalSection::Lock lock(store->getLock());
    // The handle is read from the entry's slot only once the lock is held, and the Unsave getters
    // below are called only while it is held.
    ObjHandle* handle = slot;
    if (!handle) return;
    std::wstring wide;
    // A negative result keeps "---"; otherwise the wide text is converted to a narrow string.
    if (store->getAttribUnsave(handle, nameIdx, wide, 0) >= 0) name = Convert::toAString(wide);
    wide.clear();
    if (store->getAttribUnsave(handle, versionIdx, wide, 0) >= 0) version = Convert::toAString(wide);
}

}  // namespace

// The outer table opened by Web::kTable stays open until the final "</table>", so the rows written
// by writeMainUnitNode and writeForeignSystems land inside it.
void MUFrameWeb::writeNetworkPage(std::ostream& os, const HttpRequest& request, HttpResponse& response) {
    os << Web::kTable << "<tr class=\"objRow\"><th colspan=\"3\" class=\"objRowTitle\">KessVaro System "
       << m_pFrame->getConf().getSystemID().toString() << "</th></tr>\n"
       << kRule
       << "<tr style=\"font-family:'Zurich BT',Arial; font-weight:normal; font-size:8pt;\"><td colspan=\"3\"><table>"
       << "<tr><td style=\"width:16px; background-color:#00DD00;\"></td><td style=\"padding:0px 18px 0px 4px;\">Ok</td>"
       << "<td style=\"width:16px; background-color:#DDDDDD;\"></td><td style=\"padding:0px 18px 0px 4px;\">Not "
          "connected</td>"
       << "<td style=\"width:16px; background-color:#DDDD00;\"></td><td style=\"padding:0px 18px 0px 4px;\">Not "
          "authenticated</td>"
       << "<td style=\"width:16px; background-color:#000000;\"></td><td style=\"padding:0px 18px 0px 4px;\">Not "
          "synchronised</td>"
       << "<td style=\"width:16px; background-color:#DD0000;\"></td><td style=\"padding:0px 18px 0px 4px;\">Metadata "
          "version different</td></tr>"
       << "</table></td></tr>" << kRule;
    // When getOwnMUEntry gives null, no own node is written and the registry's MainUnits follow
    // directly.
    if (MUEntry* own = m_pFrame->getOwnMUEntry()) writeMainUnitNode(*own, os);
    TCPConnectorMainUnit* ddi = m_pFrame->getDDI();
    if (ddi) {
        MUEntryList mus;
        ddi->getMUs(mus);
        for (MUEntry* entry : mus) writeMainUnitNode(*entry, os);
        // Every entry is written before the list is released, so the entries stay in use for the
        // whole loop.
        ddi->releaseMUs(mus);
    }
    os << kRule;
    TCPConnectorMUExt* link = ddi ? ddi->getMainUnitLink() : nullptr;
    // The foreign systems appear only when a MainUnit link exists and its settings have
    // ScanNetwork set.
    if (link && link->getSettings().ScanNetwork) writeForeignSystems(os, request, response);
    os << "</table>";
}

void MUFrameWeb::writeMainUnitNode(MUEntry& entry, std::ostream& os) {
    // Without a BinFileMng the own version is 0, and then differs flags every entry whose version
    // is non-zero.
    const std::uint64_t ownVersion = m_pFrame->getBinFileMng() ? m_pFrame->getBinFileMng()->getMetadataVersion() : 0;
    const bool isOwn = &entry == m_pFrame->getOwnMUEntry();
    // The own entry, matched by pointer, takes its own state's colour; a remote one is grey when
    // not connected, green when synchronised, and black otherwise.
    const char* colour = isOwn                 ? ownColour(m_pFrame->getState())
                         : !entry.m_bConnected ? kNotConnected
                         : entry.m_bSynchronised ? kOk
                                                 : kNotSynchronised;
    // A metadata mismatch overrides every colour above, the own entry's included.
    if (differs(entry.m_nMetadataVersion, ownVersion)) colour = kMetadataDiffers;
    std::string name, version;
    readNameAndVersion(m_pObjMng, entry.m_pObjHandle, MainUnitAttrib::NAME, MainUnitAttrib::VERSION_TEXT, name,
                       version);
    const std::string id = entry.m_MainUnitID.toString();
    // Unlike isOwn, this compares the entry's ID with the configured MainUnitID: a match links to
    // index.html, any other entry to "mus?mu=<id>".
    const std::string link = entry.m_MainUnitID == m_pFrame->getConf().MainUnitID ? "index.html" : "mus?mu=" + id;
    const std::string address =
        isOwn ? ownAddress(*m_pFrame) : KessTools::Socket::getInetAddress(entry.m_Socket.getPeerAddress());
    os << "<tr class=\"objRowLight\"><td colspan=\"3\"><a style=\"color:" << colour << "\" href=\"" << link << "\">"
       << Web::escape(name) << " [IP:" << Web::escape(address) << ", MainUnitID:" << id;
    if (!version.empty()) os << ", Version: " << Web::escape(version);
    // The entry's reference count is shown in parentheses after the bracket.
    os << "] (" << entry.m_nRefCount << ")</a></td></tr>";

    ServiceEntryList services;
    entry.getServices(services);
    for (ServiceEntry* service : services) {
        // Grey when not connected, green when authenticated, and yellow when connected but not
        // authenticated.
        const char* sc = !service->m_bConnected ? kNotConnected : service->m_bAuthenticated ? kOk : kNotAuthenticated;
        // Only the own Services load this MainUnit's type definitions; a remote one's version is its MainUnit's.
        if (isOwn && differs(service->m_nMetadataVersion, ownVersion)) sc = kMetadataDiffers;
        // name and version are reused, but readNameAndVersion resets both first, so one Service's
        // values never carry into the next.
        readNameAndVersion(m_pObjMng, service->m_pObjHandle, ServiceAttrib::SERVICE_NAME,
                           ServiceAttrib::SERVICE_VERSION, name, version);
        const std::string sid = service->m_ServiceID.toString();
        os << "<tr class=\"objRowLight\"><td colspan=\"2\" width=\"5%\"></td><td><a style=\"color:" << sc
           << "\" href=\"services?service=" << sid << "&mu=" << id << "\">" << Web::escape(name)
           << " [ServiceID:" << sid;
        if (!version.empty()) os << ", Version: " << Web::escape(version);
        os << "] (" << service->m_nRefCount << ")</a></td></tr>";
    }
    entry.releaseServices(services);
}

void MUFrameWeb::writeForeignSystems(std::ostream& os, const HttpRequest& request, HttpResponse&) {
    // A plain substring search: "clearextmus=true" counts anywhere in the query.
    const bool clearAsked = request.Query.find("clearextmus=true") != std::string::npos;
    NetworkRegistry* registry = NetworkRegistry::getInstance();
    // Without a registry, nothing at all is written, not even the table.
    if (!registry) return;
    const bool cleared = clearAsked && m_Gate.isActionAllowed(os, request, "clearextmus");
    // Clearing comes before getSystems, so the list below already shows the emptied registry.
    if (cleared) registry->clear();
    NetworkSystemMap systems;
    registry->getSystems(systems);
    os << "<table width=\"100%\">\n<tr><th colspan=\"2\" class=\"objRowTitle\">Foreign Systems (total: "
       << systems.size() << ", max. " << NetworkRegistry::MAX_SYSTEMS << ")</th></tr>\n";
    if (systems.empty()) {
        os << "<tr class=\"objRowLight\"><td><b>No foreign Systems available.</b></td></tr>\n";
    } else {
        for (const auto& [systemId, system] : systems) {
            os << "<tr class=\"objRow\"><td colspan=\"2\"><b>" << Web::escape(Convert::toAString(system.m_SystemName))
               << " [" << system.m_SystemID.toString() << "]</b></td></tr>\n";
            for (const auto& [muId, node] : system.m_MUs) {
                // The escaped address serves both as the link target and as the visible text.
                const std::string ip = Web::escape(node.m_Address);
                os << "<tr class=\"objRowLight\"><td><a href=\"http://" << ip << "\" target=\"_blank\">IP: " << ip
                   << "</a><br>MainUnitID: " << node.m_MainUnitID.toString() << "</td>"
                   << "<td>NodeType: " << Web::nodeTypeToString(node.m_nNodeType) << "<br>"
                   << "Connectivity: " << node.m_nConnectivity << "<br>"
                   << "MetadataVersion: " << node.m_nMetadataVersion << "<br>"
                   << "DDI version: " << unsigned(node.m_nVersionMajor) << "." << unsigned(node.m_nVersionMinor)
                   << "<br>"
                   << "HBPort: " << Web::uint16ToString(node.m_nHBPort)
                   << " DataPort: " << Web::uint16ToString(node.m_nDataPort) << "<br>"
                   << "Time: " << node.m_nTime << " (" << Web::timeText(node.m_nTime)
                   << ")<br>"
                   << "RandomNo: " << node.m_nRandomNo << "<br></td></tr>\n";
            }
        }
        // The form posts to this page, which is the one that reads the key.
        os << "<tr class=\"objRowLight\"><td colspan=\"2\" style=\"padding-top:10px; border-style:solid; "
              "border-width:2px 0px 0px 0px; border-color:#B5B5B5;\"><form action=\"network\" method=\"get\">"
              "<input name=\"clearextmus\" value=\"true\" type=\"hidden\">"
              "<input type=\"submit\" value=\"Reset list of foreign Systems\"></form></td></tr>\n";
    }
    // The confirmation follows the list, or follows the empty-list row, which is what a cleared
    // registry shows.
    if (cleared) os << "<tr class=\"objRowLight\"><td><b>List of foreign Systems and MainUnits cleared.</b></td></tr>\n";
    os << "</table>\n";
}

}  // namespace KessVaro
