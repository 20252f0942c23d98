// The pages of the MainUnit site: Info, Communication, Log, the configuration, version and proc
// views and the text files of the system folder.

#include <fstream>
#include <optional>
#include <ostream>
#include <sstream>

#include "KessTools/File.h"
#include "KessTools/Platform.h"
#include "KessTools/Socket.h"
#include "KessTools/Version.h"
#include "KessTypes/Convert.h"
#include "KessVaro/Results.h"
#include "KessVaro/Version.h"
#include "ddi/ReqQueue.h"
#include "ddi/TCPConnectorMUExt.h"
#include "ddi/TCPConnectorMUInt.h"
#include "ddi/TCPConnectorMainUnit.h"
#include "ddi/WellKnownAttribs.h"
#include "files/BinFileMng.h"
#include "files/DataPaths.h"
#include "mainunit/MUConfSerializer.h"
#include "mainunit/MUFrame.h"
#include "mainunit/MUInstanceMngCore.h"
#include "objstore/DataTypes.h"
#include "objstore/ObjManager.h"
#include "web/MUFrameWeb.h"

namespace KessVaro {

using KessTypes::Convert;
using KessTypes::KMVersion;

namespace {

// The only proc paths the listing shows and the only ones writeProcFile will open. A requested
// path must equal one of these entries exactly, character for character.
const char* const kProcFiles[] = {"/proc/meminfo", "/proc/cpuinfo", "/proc/mounts", "/proc/version",
                                  "/proc/cpu/alignment"};

// Builds the version's stream form followed by its compile date and time, as "<version>, <date>
// <time>". The Info page escapes the result before writing it.
std::string versionText(const KMVersion& version) {
    std::ostringstream text;
    text << version << ", " << version.getCompileDate() << " " << version.getCompileTime();
    return text.str();
}

// A copy of one direction's counters.
struct Traffic {
    // Aggregate initialisation in copyOf is positional, so this field order must match the order
    // of the loads there. Moving a field would put another counter under its label.
    std::uint32_t messages, serviceMsgs, muMsgs, heartbeats, publications, requests, responses;
    std::uint64_t totalBytes, largest, smallest;
};

// Each counter is loaded on its own, so the snapshot is not one atomic read. Counters can advance
// between loads, and the totals may not add up exactly to the per-kind counts.
Traffic copyOf(const MsgStatistics& s) {
    return {s.m_nMessages.load(),      s.m_nServiceMsgs.load(), s.m_nMUMsgs.load(),     s.m_nHeartbeats.load(),
            s.m_nPublications.load(),  s.m_nRequests.load(),    s.m_nResponses.load(),  s.m_nTotalBytes.load(),
            s.m_nMaxSize.load(),       s.m_nMinSize.load()};
}

// Writes four rows of up to three cells each, alternating the light and dark classes, for one
// direction of a link.
void writeTrafficRows(const Traffic& t, std::ostream& os) {
    os << "<tr class=\"objRowLight\">";
    // Totals below 1024 are shown in bytes, larger ones in whole KiB by integer division. For
    // example, 1023 shows as "1023 bytes" and 5000 shows as "4 KiB".
    if (t.totalBytes < 1024)
        os << "<td>" << t.totalBytes << " bytes</td>";
    else
        os << "<td>" << t.totalBytes / 1024 << " KiB</td>";
    os << "<td>" << t.largest << " bytes message max. size</td><td>" << t.smallest << " bytes message min. size</td>"
       << "</tr>"
       << "<tr class=\"objRowDark\"><td>" << t.messages << " messages</td><td>" << t.heartbeats
       << " heartbeats</td><td>" << t.serviceMsgs << " service messages</td>"
       << "</tr>"
       << "<tr class=\"objRowLight\"><td>" << t.muMsgs << " mu messages</td>"
       << "<td>" << t.publications << " publications</td><td>" << t.requests << " requests</td></tr>"
       << "<tr class=\"objRowDark\"><td>" << t.responses << " responses</td></tr>";
}

// The value is streamed as given, with no escaping here. Callers pass text through Web::escape and
// pass numbers and flag texts directly.
template <typename V>
void settingRow(std::ostream& os, const char* key, const V& value) {
    os << "<tr class=\"objRowLight\"><td><b>" << key << ":</b></td><td colspan=\"3\">" << value << "</td></tr>\n";
}

// Writes one link's table: heading, version and settings, then sent and received traffic, then the
// queue counts. A null queue shows 0 for both the pending and the dropped count.
void writeLinkTable(std::ostream& os, const char* heading, const MsgStatistics& sent, const MsgStatistics& received,
                    ReqQueue* queue, const std::function<void()>& settings) {
    os << Web::kTable << "<tr><th colspan=\"4\" class=\"objRowTitle\">" << heading << "</th></tr>\n"
       << "<tr class=\"objRowLight\"><td><b>Version:</b></td><td>" << KMVersion("", 6, 0, 0, 0, "", "", "", "", "", "", "")
       << "</td></tr>\n"
       << "<tr class=\"objRow\"><td colspan=\"4\"><b>Settings:</b></td></tr>";
    // The callback must write to the same stream os. It runs at this point so that its rows land
    // under the "Settings:" heading and before the traffic rows.
    settings();
    os << "<tr class=\"objRow\"><td colspan=\"4\"><b>Traffic (send):</b></td></tr>";
    writeTrafficRows(copyOf(sent), os);
    os << "<tr class=\"objRow\"><td colspan=\"4\"><b>Traffic (recv):</b></td></tr>";
    writeTrafficRows(copyOf(received), os);
    os << "<tr class=\"objRow\"><td colspan=\"4\"><b>Message handling:</b></td></tr>"
       << "<tr class=\"objRowLight\"><td><b>Requests waiting for response:</b></td><td colspan=\"3\">"
       << (queue ? queue->getPendingCount() : 0) << "</td></tr>\n"
       << "<tr class=\"objRowLight\"><td><b>Dropped request messages:</b></td><td colspan=\"3\">"
       << (queue ? queue->getDroppedCount() : 0) << "</td></tr>\n"
       << "</table>";
}

// The list view and the file view both resolve the folder through this helper. A file can
// therefore only be opened from the same folder it was listed from.
std::string logFolder(const MUFrame& frame) {
    return KessTools::File::buildOSPath(Convert::toAString(frame.getConf().Logging.FilePath));
}

// The file a text-file path shows; empty for any other path.
std::string textFilePath(MUFrame* frame, const std::string& path) {
    // The app-settings name resolves against the parent of the MainUnit data directory and does
    // not need the frame. The other three names need the BinFileMng's system directory. Any other
    // path, a null frame or a missing BinFileMng gives an empty result, which both isFilePath and
    // writeFile read as "not a file page".
    if (path == ".km_appsettings.ini") return Web::joinPath(getMUDataDir(), "../.KM_AppSettings.ini");
    if (path != ".pattern" && path != ".singleton" && path != "OriginZip.props") return {};
    BinFileMng* files = frame ? frame->getBinFileMng() : nullptr;
    return files ? Web::joinPath(files->getSystemDir(), path) : std::string();
}

}  // namespace

// ------------------------------------------------------------------ Info

void MUFrameWeb::writeIndexPage(std::ostream& os, const HttpRequest&, HttpResponse&) {
    // The defaults let the page render without an own entry or a store: an empty name, start time
    // 0, and a default object id and type 0.
    std::string name, cfgPath;
    std::uint64_t startTime = 0;
    KessTypes::Binary16 objId;
    std::uint32_t typeId = 0;
    MUEntry* own = m_pFrame->getOwnMUEntry();
    // The entry's object is read and used under the store lock, under which the entry takes it.
    std::optional<KessTools::CriticalSection::Lock> lock;
    // The lock is taken only when both the own entry and the store exist. The optional keeps it
    // held for the read block and lets it be released before any HTML is written.
    if (own && m_pObjMng) lock.emplace(m_pObjMng->getLock());
    // The handle is read only when the lock is engaged, which also guarantees that own is non-null
    // here.
    if (ObjHandle* handle = lock ? own->m_pObjHandle : nullptr) {
        m_pObjMng->getLock().assertHeld();
        m_pObjMng->getAttribUnsave(handle, MainUnitAttrib::NAME, name, 0);
        m_pObjMng->getAttribUnsave(handle, MainUnitAttrib::CONFIGURATION_PATH, cfgPath, 0);
        DT::Tick::type tick{};
        // The start time is taken only when getAttrib returns a non-negative result; otherwise it
        // stays 0.
        if (m_pObjMng->getAttrib<DT::Tick>(handle, MainUnitAttrib::START_TIME, &tick, 0) >= 0)
            startTime = static_cast<std::uint64_t>(tick);
        ObjProps props;
        if (m_pObjMng->getObjProperties(handle, props) >= 0) {
            objId = props.m_ObjectID;
            typeId = props.m_TypeID;
        }
    }
    // Releasing here keeps the store lock from being held while the rest of the page is streamed.
    lock.reset();
    // The name is escaped once and reused in both the title and the object table.
    const std::string safeName = Web::escape(name);
    os << Web::kTable << "<tr><th colspan=\"2\" class=\"objRowTitle\">MainUnit '" << safeName << "'</th></tr>\n"
       << "</table>\n";

    const std::int32_t state = m_pFrame->getState();
    os << Web::kTable << "<tr class=\"objRow\"><td colspan=\"2\"><b>MainUnit</b></td></tr>\n"
       << "<tr class=\"objRowLight\"><td width=\"20%\"><b>State</b></td><td>" << Web::muStateText(state);
    // Peer details appear only while synchronising. Direction 1 adds the remote MainUnit text and
    // direction 2 the local Service text. Any other direction, including the 0 left when there is
    // no synchronisation object, appends nothing.
    if (state == MU_SYNCHRONISING) {
        KessTypes::Binary16 peer;
        std::uint32_t address = 0;
        std::uint16_t port = 0;
        std::int32_t direction = 0;
        if (MUSynchronisation* sync = m_pFrame->getSynchronisation()) {
            sync->getPeerInfo(peer, address, port);
            direction = sync->getDirection();
        }
        const char* with = direction == 1 ? " (with remote MainUnit " : direction == 2 ? " (with local Service " : nullptr;
        if (with)
            os << with << peer.toString() << " [" << KessTools::Socket::getInetAddress(address) << ":" << port << "])";
    }
    os << "</td></tr>\n"
       << "<tr class=\"objRowLight\"><td width=\"20%\"><b>Starttime</b></td><td>"
       << Web::timeText(startTime) << "</td></tr>\n"
       << "<tr class=\"objRowLight\"><td width=\"20%\"><b>Metadata version</b></td><td>"
       << (m_pFrame->getBinFileMng() ? m_pFrame->getBinFileMng()->getMetadataVersion() : 0) << "</td></tr>\n"
       << "<tr class=\"objRowLight\"><td width=\"20%\"><b>Command line</b></td><td>"
       << Web::escape(KessTools::Platform::getCommandLine()) << "</td></tr>\n"
       << "</table>\n";

    os << Web::kTable << "<tr class=\"objRow\"><td colspan=\"2\"><b>Version info</b></td></tr>\n"
       << "<tr class=\"objRowLight\"><td width=\"20%\"><b><a href=\"versinfo?swc=MainUnit\">MainUnit</a></b></td><td>"
       << Web::escape(versionText(getHostVersion())) << "</td></tr>\n";
    // These names also serve as the swc values that writeVersInfoPage matches. A link here and a
    // branch there must use the same spelling.
    const std::pair<const char*, KMVersion> components[] = {
        {"KessTypes", KessTypes::getVersion()}, {"KessTools", KessTools::mc_Version}, {"KessVaro", mc_Version}};
    for (const auto& [component, version] : components)
        os << "<tr class=\"objRowLight\"><td width=\"20%\"><b><a href=\"versinfo?swc=" << component << "\">" << component
           << "</a></b></td><td>" << Web::escape(versionText(version)) << "</td></tr>\n";
    os << "</table>\n";

    // When the object properties were not read, the link carries the default id and type 0.
    os << Web::kTable << "<tr class=\"objRow\"><td colspan=\"2\"><b>MainUnit Object</b></td></tr>\n"
       << "<tr class=\"objRowLight\"><td width=\"20%\"><b>" << safeName << "</b></td><td>"
       << "<a href=\"objMng?objID=" << objId.toString() << "&objTypeID=" << typeId << "\">" << objId.toString()
       << "</a><br>"
       << "</td></tr>\n</table>\n";

    os << Web::kTable << "<tr class=\"objRow\"><td colspan=\"2\"><b>MainUnit configuration file</b></td></tr>\n"
       << "<tr class=\"objRowLight\"><td width=\"20%\"><b>Path</b></td><td>" << Web::escape(cfgPath) << "<br>"
       << "</td></tr>\n"
       << "<tr class=\"objRowLight\"><td width=\"20%\"><b><a href=\"muini\">View content...</a></b></td><td>"
       << "</td></tr>\n</table>\n";
}

// ------------------------------------------------------------------ Communication

void MUFrameWeb::writeDdiPage(std::ostream& os, const HttpRequest&, HttpResponse&) {
    TCPConnectorMainUnit* ddi = m_pFrame->getDDI();
    // With no DDI connector the page stays empty.
    if (!ddi) return;
    // Each link gets a table only when it exists and is running. The page can show both tables,
    // one, or none.
    if (TCPConnectorMUInt* local = ddi->getLocalLink(); local && local->isLinkRunning()) {
        // The settings are copied first and captured by reference. The lambda runs synchronously
        // inside writeLinkTable, so the captures stay valid.
        const IntCommunicationConf conf = local->getSettings();
        writeLinkTable(os, "Data distribution interface (internal DDI)", local->m_SentStats, local->m_RecvStats,
                       local->getReqQueue(), [&] {
                           settingRow(os, "Port", conf.Port);
                           settingRow(os, "MsgQueueSize", conf.MsgQueueSize);
                           settingRow(os, "ReqTimeout", conf.ReqTimeout);
                           settingRow(os, "HeartbeatInterval", conf.HeartbeatInterval);
                           settingRow(os, "HeartbeatConsumerTime", conf.HeartbeatConsumerTime);
                       });
    }
    if (TCPConnectorMUExt* link = ddi->getMainUnitLink(); link && link->isLinkRunning()) {
        const ExtCommunicationConf conf = link->getSettings();
        writeLinkTable(os, "Data distribution interface (external DDI)", link->getSentStats(), link->getRecvStats(),
                       link->getReqQueue(), [&] {
                           settingRow(os, "Enabled", Web::boolText(conf.Enabled));
                           settingRow(os, "Listen", Web::escape(Convert::toAString(conf.Listen)));
                           settingRow(os, "MsgQueueSize", conf.MsgQueueSize);
                           settingRow(os, "ReqTimeout", conf.ReqTimeout);
                           // The cast prints the enum as a number rather than through any stream
                           // operator the type may have.
                           settingRow(os, "DiscoveryMode", static_cast<unsigned>(conf.DiscoveryMode));
                           settingRow(os, "HeartbeatInterval", conf.HeartbeatInterval);
                           settingRow(os, "HeartbeatConsumerTime", conf.HeartbeatConsumerTime);
                           settingRow(os, "BroadcastPort", conf.BroadcastPort);
                           settingRow(os, "BroadcastIP", Web::escape(Convert::toAString(conf.BroadcastIP)));
                           settingRow(os, "ScanNetwork", Web::boolText(conf.ScanNetwork));
                           settingRow(os, "TreatDiffDDIVersions", Web::boolText(conf.TreatDiffDDIVersions));
                           settingRow(os, "AcceptGuestNodes", Web::boolText(conf.AcceptGuestNodes));
                           settingRow(os, "ForeignSystemMsgs", Web::boolText(conf.ForeignSystemMsgs));
                           settingRow(os, "GroupID", conf.GroupID.toString());
                           settingRow(os, "IgnoreGroupMembers", Web::boolText(conf.IgnoreGroupMembers));
                           settingRow(os, "ConnectAsGuest", Web::boolText(conf.ConnectAsGuest));
                           settingRow(os, "NodeType", conf.NodeType);
                       });
    }
}

// ------------------------------------------------------------------ Log

void MUFrameWeb::writeLogPage(std::ostream& os, const HttpRequest& request, HttpResponse& response) {
    // Any query at all hands the request to the single-file view.
    if (!request.Query.empty()) {
        writeLogFile(os, request, response);
        return;
    }
    const KessTools::LoggingConf conf = m_pFrame->getConf().Logging;
    const std::string folder = logFolder(*m_pFrame);
    std::vector<std::string> files;
    // Only names matching "log.txt" are listed. The list is gathered even when logging is
    // disabled, but it is shown only when enabled.
    KessTools::File::getFiles(files, folder, "log.txt");
    os << Web::kTable << "<tr><th colspan=\"2\" class=\"objRowTitle\">Logging system</th></tr>\n";
    // When logging is disabled the settings and file list are both left out, and the page shows a
    // single notice instead.
    if (conf.Enabled) {
        const auto row = [&os](const char* key, const auto& value) {
            os << "<tr class=\"objRowLight\"><td>" << key << ":</td><td>" << value << "</td></tr>\n";
        };
        os << "<tr><th colspan=\"2\" class=\"objRow\">Settings</th></tr>\n";
        row("Enabled", Web::boolText(conf.Enabled));
        row("Level", static_cast<unsigned>(conf.Level));
        row("LevelFile", static_cast<unsigned>(conf.LevelFile));
        row("FilePath", Web::escape(folder));
        row("FileCount", conf.FileCount);
        row("FileSwapType", static_cast<unsigned>(conf.FileSwapType));
        row("FileSwapTime", conf.FileSwapTime);
        row("FileSwapSize", conf.FileSwapSize);
        os << "<tr><th colspan=\"2\" class=\"objRow\">Log files</th></tr>\n"
           << "<tr><td class=\"objRowLight\"><b>Filename</b></td><td class=\"objRowLight\"><b>Size [bytes]</b></td></tr>\n";
        // Each size is read from disk at render time by joining the folder and the listed name.
        for (std::size_t i = 0; i < files.size(); ++i)
            os << "<tr class=\"" << Web::rowClass(i) << "\"><td>"
               << "<a href=\"log?file=" << Web::escapeAttr(files[i]) << "\">" << Web::escape(files[i])
               << "</a><br>\n</td>"
               << "<td style=\"text-align:right;\">" << KessTools::File::size(Web::joinPath(folder, files[i])) << "</td></tr>\n";
        if (files.empty())
            os << "<tr class=\"objRowLight\"><td colspan=\"2\">No log files available.</td></tr>\n";
    } else {
        os << "<tr class=\"objRowLight\"><td colspan=\"2\">Logging system is disabled.</td></tr>\n";
    }
    os << "</table>";
}

void MUFrameWeb::writeLogFile(std::ostream& os, const HttpRequest& request, HttpResponse&) {
    // The wanted name is everything after the first "file=" in the query. For example,
    // "file=a.txt" gives "a.txt".
    const std::size_t at = request.Query.find("file=");
    const std::string folder = logFolder(*m_pFrame);
    std::vector<std::string> files;
    // Without "file=" nothing is listed, so the loop finds no match and only an empty table is
    // written.
    if (at != std::string::npos) KessTools::File::getFiles(files, folder, ".txt");
    const std::string wanted = at == std::string::npos ? std::string() : request.Query.substr(at + 5);
    os << "<table width=\"100%\" border=\"0px\"><tr><td class=\"txtfile\">";
    // The requested name is only opened when it equals a name listed in the log folder. It is
    // joined to the folder only after that match.
    for (const std::string& file : files) {
        if (file != wanted) continue;
        std::ifstream in(Web::joinPath(folder, file), std::ios::binary);
        if (in) Web::writeTextLines(os, in);
        // The loop stops at the first match. A file that cannot be opened writes nothing into the
        // cell.
        break;
    }
    os << "</td></tr></table>";
}

// ------------------------------------------------------------------ configuration, versions, files

void MUFrameWeb::writeMuIniPage(std::ostream& os, const HttpRequest& request, HttpResponse&) {
    // The configuration shows addresses and paths: not to a page that reached this site under a
    // name of its own.
    if (!m_Gate.isPageAllowed(os, request, "muini")) return;
    // Serialises the whole current configuration to ini text, then escapes it as one block inside
    // the pre element.
    std::ostringstream ini;
    MUConfSerializer::writeIni(m_pFrame->getConf(), ini);
    os << "<table width=\"100%\" border=\"0px\"><tr><td class=\"txtfile\"><pre><code>" << Web::escape(ini.str())
       << "</code></pre></td></tr></table>";
}

void MUFrameWeb::writeVersInfoPage(std::ostream& os, const HttpRequest& request, HttpResponse&) {
    // Only the four names below select a version. Any other name leaves the default-constructed
    // KMVersion, and its values are still written row by row.
    const std::string component = Web::getSwcParam(request);
    KMVersion version;
    if (component == "MainUnit")
        version = getHostVersion();
    else if (component == "KessTypes")
        version = KessTypes::getVersion();
    else if (component == "KessTools")
        version = KessTools::mc_Version;
    else if (component == "KessVaro")
        version = mc_Version;
    // The requested name is echoed in the title, escaped because it comes from the request.
    os << Web::kTable << "<tr><th class=\"objRowTitle\">Version information of " << Web::escape(component)
       << "</th></tr>\n</table>\n"
       << Web::kTable;
    const auto row = [&os](const char* label, const auto& value) {
        os << "<tr class=\"objRowLight\"><td><b>" << label << "</b></td><td>" << value << "</td></tr>\n";
    };
    row("Company name:", Web::escape(version.getCompanyName()));
    row("Major:", version.getMajor());
    row("Minor:", version.getMinor());
    row("Build:", version.getBuild());
    row("Revision:", version.getRevision());
    row("Phase:", Web::escape(version.getPhase()));
    row("Configuration Type:", Web::escape(version.getConfigurationType()));
    row("Compile date:", Web::escape(version.getCompileDate()));
    row("Compile time:", Web::escape(version.getCompileTime()));
    row("Compiler version:", Web::escape(version.getCompilerVersion()));
    row("Platform:", Web::escape(version.getPlatform()));
    row("Legal Copyright:", Web::escape(version.getLegalCopyright()));
    os << "</table>";
}

void MUFrameWeb::writeProcPage(std::ostream& os, const HttpRequest& request, HttpResponse& response) {
    // Any query hands the request to the single-file view.
    if (!request.Query.empty()) {
        writeProcFile(os, request, response);
        return;
    }
    os << "<table width=\"100%\" border=\"0px\"><tr><td><pre><code>";
    // The paths come from the fixed table, so they are written into the links unescaped.
    for (const char* path : kProcFiles) os << "<a href=\"proc?path=" << path << "\">" << path << "</a><br>";
    os << "</code></pre></td></tr></table>";
}

void MUFrameWeb::writeProcFile(std::ostream& os, const HttpRequest& request, HttpResponse&) {
    os << "<table width=\"100%\" border=\"0px\"><tr><td><pre><code>";
    // The entry string from the table is what gets opened, never the request text. The request
    // only selects among the table's entries.
    const std::string path = Web::getProcPathParam(request);
    bool known = false;
    for (const char* entry : kProcFiles) {
        if (path != entry) continue;
        known = true;
        std::ifstream in(entry, std::ios::binary);
        if (in) {
            Web::copyEscaped(os, in);
            os << '\n';
        } else {
            // A listed path that cannot be opened gets this message instead of the file content.
            os << "Reading proc '" << Web::escape(path) << "' info not possible.";
        }
        break;
    }
    // Reached when no table entry equals the path, including an empty path.
    if (!known) os << "Reading proc '" << Web::escape(path) << "' not supported.";
    os << "</code></pre></td></tr></table>";
}

void MUFrameWeb::writeOriginZipPage(std::ostream& os, const HttpRequest&, HttpResponse&) {
    os << "<table width=\"100%\" border=\"0px\"><tr><td><pre><code>";
    std::ifstream in;
    // With no BinFileMng the stream is never opened, so the page falls through to the "not
    // possible" message.
    if (BinFileMng* files = m_pFrame->getBinFileMng()) in.open(files->getSystemDir() + "/OriginZip.props", std::ios::binary);
    if (in.is_open()) {
        Web::copyEscaped(os, in);
        os << '\n';
    } else {
        os << "Reading OriginZip.props info not possible.";
    }
    os << "</code></pre></td></tr></table>";
}

// True exactly for the paths textFilePath maps to a file.
bool MUFrameWeb::isFilePath(const std::string& path) const { return !textFilePath(m_pFrame, path).empty(); }

std::int32_t MUFrameWeb::writeFile(std::ostream& os, const HttpRequest& request, HttpResponse&) {
    const std::string file = textFilePath(m_pFrame, request.Path);
    // Returns INVALID_SETTING for unmapped paths without writing anything. On success it returns 0
    // after the page is written.
    if (file.empty()) return Result::INVALID_SETTING;
    os << "<table width=\"100%\" border=\"0px\"><tr><td class=\"txtfile\">"
       << "<tr><th class=\"objRowTitle\">Content of file '" << Web::escape(file) << "'</th></tr>\n</table>\n";
    // A file that exists but cannot be opened produces only the title and the closing table.
    if (KessTools::File::exists(file)) {
        std::ifstream in(file, std::ios::binary);
        if (in) Web::writeTextLines(os, in);
    } else {
        os << "<p class=\"objRowLight\"><b>File does not exist</b></p>";
    }
    os << Web::kTable << "</table>\n";
    return 0;
}

}  // namespace KessVaro
