// The storage page: the page files of the MainUnit and of its logged-on Services with the fields
// of their file headers.

#include <iomanip>
#include <ostream>

#include "KessTools/File.h"
#include "KessTypes/Convert.h"
#include "KessVaro/MUConf.h"
#include "ddi/MUEntry.h"
#include "ddi/WellKnownAttribs.h"
#include "files/BinFileMng.h"
#include "files/HistoryFile.h"
#include "files/SnapshotRecords.h"
#include "mainunit/MUFrame.h"
#include "objstore/ObjManager.h"
#include "web/MUFrameWeb.h"

namespace KessVaro {

using KessTools::File;
using KessTypes::Convert;

namespace {

// Renders one HTML table of the snapshot and history files of the MainUnit and of each
// authenticated Service, with one row per file that exists on disk, filled from that file's header
// and its size. writeObjDepotPage may first run a defragmentation that the query asks for and the
// gate allows. It then writes the MainUnit's snapshot, its unwritten change count, its history
// folders and its read-only metadata files, and then the same sections for each Service. snapRow
// and histRow read a header only for an existing file and pass it with the file size to the row
// writers. writeHistDirRows walks every period folder the history manager lists.
void writeSnapFileRow(std::ostream& os, const std::string& name, const SnapHeader& header, std::uint64_t size) {
    // Fragmentation is shown as a percentage of the file size, and an empty file shows 0 instead
    // of dividing by zero. For example, 300 fragmented bytes in a 1000-byte file give 30.
    const double percent =
        size == 0 ? 0.0 : static_cast<double>(header.getFragmentation()) / static_cast<double>(size) * 100.0;
    // setprecision(2) with the default float format means two significant digits, not two
    // decimals, and the setting stays on os for every later floating value written to it.
    os << std::setprecision(2) << "<tr class=\"objRowLight\"><td><b>" << Web::escape(name) << "</b></td>"
       << "<td style=\"text-align:right;\">[Options: " << header.getOptions() << ", File size: " << size
       << " bytes, Frag: " << percent << "%, FileVersion: " << header.getVersionText()
       << ", MetadataVersion: " << header.getMetadataVersion() << "]</td></tr>";
}

// Uses the same row layout as a snapshot file, but shows only the size and the two version fields.
void writeHistFileRow(std::ostream& os, const std::string& name, const HistHeader& header, std::uint64_t size) {
    os << "<tr class=\"objRowLight\"><td><b>" << Web::escape(name) << "</b></td>"
       << "<td style=\"text-align:right;\">[File size: " << size << " bytes, FileVersion: " << header.getVersionText()
       << ", MetadataVersion: " << header.getMetadataVersion() << "]</td></tr>";
}

void snapRow(std::ostream& os, const std::string& name, const std::string& path) {
    // A missing file writes no row at all, so each section lists only the files present on disk.
    if (!File::exists(path)) return;
    SnapHeader header;
    header.readFromFile(path);
    writeSnapFileRow(os, name, header, File::size(path));
}

void histRow(std::ostream& os, const std::string& name, const std::string& path) {
    if (!File::exists(path)) return;
    HistHeader header;
    header.readFromFile(path);
    writeHistFileRow(os, name, header, File::size(path));
}

using Web::joinPath;

// The ".ohd" files and the snapshot of every history period folder under a root.
void writeHistDirRows(std::ostream& os, MUHistoryManager* history, const std::string& root, const char* snapshotName) {
    // Without a history manager no folders can be listed, so the section stays empty.
    if (!history) return;
    std::vector<std::string> dirs;
    // Each listed name is joined to root to read the files, while the row label keeps only the
    // folder name and the file name.
    history->listHistDirs(root, dirs);
    for (const std::string& dir : dirs) {
        const std::string folder = File::combinePath(root, dir);
        std::vector<std::string> files;
        File::getFiles(files, folder, ".ohd");
        // Each .ohd file of the folder gets a history row, labelled "dir/file" and read from its
        // full path.
        for (const std::string& file : files) histRow(os, joinPath(dir, file), File::combinePath(folder, file));
        // The folder's snapshot comes after its .ohd files, under the name the caller passes, and
        // is skipped if absent.
        snapRow(os, joinPath(dir, snapshotName), File::combinePath(folder, snapshotName));
    }
}

}  // namespace

void MUFrameWeb::writeObjDepotPage(std::ostream& os, const HttpRequest& request, HttpResponse&) {
    BinFileMng* files = m_pFrame->getBinFileMng();
    // The query is only looked at when it is non-empty and a file manager exists. Defragmentation
    // runs only for defragPubSnap=true and only when the gate allows it, which happens before any
    // row is written, so the rows below show the headers as they are after it.
    if (!request.Query.empty() && files) {
        if (Web::queryValue(request.Query, "defragPubSnap=") == "true" &&
            m_Gate.isActionAllowed(os, request, "defragPubSnap"))
            files->autoDefragment(MUConf::ms_byAutoFragLimit);
    }
    // Without a history manager histRoot stays empty, so the History dir line prints blank and the
    // folder walk is skipped.
    const std::string histRoot = m_pFrame->getHistoryManager() ? m_pFrame->getHistoryManager()->getHistRoot() : "";
    os << Web::kTable << "<tr><th class=\"objRowTitle\" colspan=\"2\">MainUnit files</th></tr>\n"
       << "<tr class=\"objRow\"><td colspan=\"2\"><b>Snapshot dir: " << Web::escape(files ? files->getSystemDir() : "")
       << "</b></td></tr>";
    // Without a file manager the snapshot dir line still prints, empty, but no file row follows.
    if (files) snapRow(os, "public.osd", files->getPublicSnapshotPath());
    os << "<tr class=\"objRow\"><td colspan=\"2\"><b>Changes not written to the snapshot: "
       << m_pFrame->getUnwrittenChanges() << "</b></td></tr>";
    os << "<tr class=\"objRow\"><td colspan=\"2\"><b>History dir: " << Web::escape(histRoot) << "</b></td></tr>";
    // The MainUnit's history folders keep their snapshot under the same name, public.osd, as the
    // main snapshot row.
    if (!histRoot.empty()) writeHistDirRows(os, m_pFrame->getHistoryManager(), histRoot, "public.osd");
    const std::string readOnlyDir = files ? files->getReadOnlyDir() : "";
    os << "<tr class=\"objRow\"><td colspan=\"2\"><b>Metadata dir: " << Web::escape(readOnlyDir) << "</b></td></tr>";
    // Each read-only file name is joined under readOnlyDir to read its header, and the bare name
    // is shown.
    if (files)
        for (const std::string& name : files->getReadOnlyFiles()) snapRow(os, name, joinPath(readOnlyDir, name));

    // Services are listed only when the MainUnit's own entry exists, and the list from getServices
    // is handed back by releaseServices once the loop ends.
    if (MUEntry* own = m_pFrame->getOwnMUEntry()) {
        ServiceEntryList services;
        own->getServices(services);
        for (ServiceEntry* service : services) {
            // A Service that is not authenticated gets no heading and no rows.
            if (!service->m_bAuthenticated) continue;
            // These stay empty when there is no object manager or no object handle, and the
            // heading then shows an empty name.
            std::string name, uri, hist;
            if (m_pObjMng) {
                // An entry takes its object after it is listed, under this lock.
                KessTools::CriticalSection::Lock lock(m_pObjMng->getLock());
                ObjHandle* handle = service->m_pObjHandle;
                std::wstring wide;
                if (handle) {
                // Only the name read is checked (>= 0) before it is converted from wide text.
                if (m_pObjMng->getAttribUnsave(handle, ServiceAttrib::SERVICE_NAME, wide, 0) >= 0)
                    name = Convert::toAString(wide);
                m_pObjMng->getAttribUnsave(handle, ServiceAttrib::SERVICE_PATH, uri, 0);
                m_pObjMng->getAttribUnsave(handle, ServiceAttrib::HISTORY_PATH, hist, 0);
                }
            }
            // The history folder is taken relative to the Service's folder, as file transfers take it.
            const std::string histDir = uri.empty() ? hist : File::combinePath(uri, hist);
            // For example, a Service path of "svc" and a history path of "hist" give histDir as
            // "hist" joined under "svc"; with no Service path, "hist" is used as it stands.
            const std::string dataPath = Convert::toAString(service->m_DataPath);
            os << "<tr><th class=\"objRowTitle\" colspan=\"2\">" << Web::escape(name) << " files ["
               << service->m_ServiceID.toString() << "]</th></tr>\n"
               << "<tr class=\"objRow\"><td colspan=\"2\"><b>Snapshot dir:" << Web::escape(dataPath) << "</b></td></tr>";
            // A Service's own snapshot is service-conf.osd in its data path.
            snapRow(os, "service-conf.osd", joinPath(dataPath, "service-conf.osd"));
            os << "<tr class=\"objRow\"><td colspan=\"2\"><b>History dir: " << Web::escape(joinPath(histDir, ""))
               << "</b></td></tr>";
            // The folder walk runs only when at least one of the two paths is set, since otherwise
            // histDir is empty.
            if (!hist.empty() || !uri.empty())
                writeHistDirRows(os, m_pFrame->getHistoryManager(), histDir, "service-conf.osd");
            const std::string metadata = joinPath(Convert::toAString(service->m_ResourcesPath), "metadata/");
            os << "<tr class=\"objRow\"><td colspan=\"2\"><b>Metadata dir: " << Web::escape(metadata) << "</b></td></tr>";
            std::vector<std::string> names;
            File::getFiles(names, metadata, "*.osd");
            for (const std::string& file : names) snapRow(os, file, metadata + file);
        }
        // The list is handed back even when every Service was skipped.
        own->releaseServices(services);
    }
    // Closes the single table opened at the top, so every section above is a row of it.
    os << "</table>";
}

}  // namespace KessVaro
