/*
 * Declares the MainUnit status site, which joins the generic StatusSite frame to the MUWebSite
 * interface the MainUnit frame drives through init, start, stop and waitServing. Every page is a
 * private member writer with one shared signature, so pageTable can bind each writer into the
 * site's page list, and helpers such as writeObject or writeAttribValue render single store
 * handles beneath them. The three pointers set by init are shared by all pages and not owned.
 * m_Gate decides whether a request may carry out a state-changing action.
 */
#pragma once
// The status site of one MainUnit: an HTTP server on the site's own thread calls back writeHead,
// writeBody and writeFoot for every request; the site answers with a header table, a menu, the
// selected page and a footer (the frame of StatusSite). Values shown are escaped; the markup
// around them is fixed.
//
// A page uses the frame's collaborators by plain pointer; the frame stops the site (which waits
// for the requests being answered) before it releases any of them.

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "ddi/MUEntry.h"
#include "mainunit/MUFeatures.h"
#include "web/StatusSite.h"
#include "web/WebRequestGate.h"
#include "web/WebSupport.h"

namespace KessVaro {

// Forward declarations are enough here because this header uses these types only through pointers
// and references.
class GroupProps;
class MUFrame;
class ObjHandle;
class ObjManager;
class ObjProps;
class SelectConf;

// StatusSite brings the server and the page frame, and MUWebSite is the interface the MainUnit
// frame calls; the public overrides below pass straight through to StatusSite.
class MUFrameWeb : public StatusSite, public MUWebSite {
public:
    // The page list is built here, while init stays a separate step that connects the frame and
    // the server.
    MUFrameWeb();
    ~MUFrameWeb() override;

    // ---- MUWebSite
    std::int32_t init(MUFrame& frame, ObjManager* store, SelectConf* selectConf) override;
    // The public start() comes from MUWebSite and starts the site's server thread through
    // startSite.
    std::int32_t start() override { return startSite(); }
    void stop() override { stopSite(); }
    std::string getListen() override { return StatusSite::getListen(); }
    std::int32_t waitServing() override { return StatusSite::waitServing(); }

    // Both arguments are ignored, so no flag of this site is ever set.
    bool getFlag(std::int32_t, std::int32_t) override { return false; }

private:
    // A separate overload that overrides a base's thread start(void*) and forwards it to
    // KessTools::Thread::start; keeping it private means the frame sees only start().
    int start(void* pArg) override { return KessTools::Thread::start(pArg); }

    // ---- the frame
    void writeTitle(std::ostream& os) override;
    // Writes the header cell next to the title: the configured name, the system name and ID, and a
    // link to the MainUnit's own object.
    void writeHeaderName(std::ostream& os) override;
    // StatusSite hooks for paths that are answered with a file instead of a page.
    std::int32_t writeFile(std::ostream& os, const HttpRequest& request, HttpResponse& response) override;
    bool isFilePath(const std::string& path) const override;

    // ---- pages
    // The site's pages, in the order of its menu: the one place a page is added.
    static std::vector<WebPage> pageTable(MUFrameWeb& site);
    // These writers share the signature that pageTable binds into WebPage callables, and the pages
    // in its table point to them.
    void writeIndexPage(std::ostream& os, const HttpRequest& request, HttpResponse& response);
    void writeDdiPage(std::ostream& os, const HttpRequest& request, HttpResponse& response);
    void writeLogPage(std::ostream& os, const HttpRequest& request, HttpResponse& response);
    void writeLogFile(std::ostream& os, const HttpRequest& request, HttpResponse& response);
    void writeMuIniPage(std::ostream& os, const HttpRequest& request, HttpResponse& response);
    void writeVersInfoPage(std::ostream& os, const HttpRequest& request, HttpResponse& response);
    void writeProcPage(std::ostream& os, const HttpRequest& request, HttpResponse& response);
    void writeProcFile(std::ostream& os, const HttpRequest& request, HttpResponse& response);
    void writeOriginZipPage(std::ostream& os, const HttpRequest& request, HttpResponse& response);

    // ---- the object-manager page family
    void writeObjMngPage(std::ostream& os, const HttpRequest& request, HttpResponse& response);
    void writeObjMngSelection(std::ostream& os, const HttpRequest& request, HttpResponse& response);
    // Object listings for one type ID, one class ID or one filter ID, reached from the objMng
    // page.
    void writeTypeObjects(std::ostream& os, const HttpRequest& request, HttpResponse& response, std::uint32_t typeID);
    void writeClassObjects(std::ostream& os, const HttpRequest& request, HttpResponse& response,
                           std::uint16_t classID);
    void writeFilterObjects(std::ostream& os, const HttpRequest& request, HttpResponse& response,
                            const KessTypes::Binary16& filterID);
    void writeObjectDetail(std::ostream& os, const HttpRequest& request, HttpResponse& response);
    // The returned codes of these helpers report whether reading the handle from the store worked;
    // the caller keeps ownership of the handle.
    std::int32_t writeObject(std::ostream& os, ObjHandle* handle);
    std::int32_t writeGroup(std::ostream& os, ObjHandle* handle, std::uint8_t groupIndex);
    std::int32_t writeAttribute(std::ostream& os, ObjHandle* handle, std::uint8_t attribIndex);
    std::int32_t writeObjectProps(std::ostream& os, ObjHandle* handle);
    std::int32_t writeGroupProps(std::ostream& os, ObjHandle* handle, std::uint8_t groupIndex);
    std::int32_t writeAttribProps(std::ostream& os, ObjHandle* handle, std::uint8_t attribIndex);
    std::int32_t writeAttribValue(ObjHandle* handle, std::uint8_t attribIndex, std::ostream& os);
    std::int32_t writeAttribArray(ObjHandle* handle, std::uint8_t attribIndex, std::ostream& os, std::uint16_t count);
    void writeLocationTree(std::ostream& os, const HttpRequest& request, HttpResponse& response);
    void writeContextTree(std::ostream& os, const HttpRequest& request, HttpResponse& response);
    // path and depth carry the position in the context tree across the nested levels this method
    // writes.
    void writeContextLevel(std::ostream& os, ObjHandle* statement, const KessTypes::Binary16& parentID,
                           std::size_t depth, std::vector<KessTypes::Binary16>& path);
    void writeFilterStatistics(std::ostream& os, const HttpRequest& request, HttpResponse& response);
    // ---- services, MainUnits, network, storage, applications, transactions, file transfer
    void writeServicesPage(std::ostream& os, const HttpRequest& request, HttpResponse& response);
    // Writes one table row for a service; index and style give the row's number and its CSS class.
    void writeServiceRow(std::ostream& os, ServiceEntry& entry, std::size_t index, const std::string& style);
    void writeServicePage(std::ostream& os, const HttpRequest& request, HttpResponse& response);
    void writeFilterObjList(std::ostream& os, const ServiceFilterList& list, const char* label);
    void writeMusPage(std::ostream& os, const HttpRequest& request, HttpResponse& response);
    void writeMuRow(std::ostream& os, MUEntry& entry, std::size_t index, const std::string& style);
    void writeMuPage(std::ostream& os, const HttpRequest& request, HttpResponse& response);
    void writeMergedFilterResult(std::ostream& os, const HttpRequest& request, HttpResponse& response);
    void writeRejectedMus(std::ostream& os, const HttpRequest& request, HttpResponse& response);
    void writeNetworkPage(std::ostream& os, const HttpRequest& request, HttpResponse& response);
    void writeMainUnitNode(MUEntry& entry, std::ostream& os);
    void writeForeignSystems(std::ostream& os, const HttpRequest& request, HttpResponse& response);
    void writeObjDepotPage(std::ostream& os, const HttpRequest& request, HttpResponse& response);
    void writeAppsPage(std::ostream& os, const HttpRequest& request, HttpResponse& response);
    void writeTransInfoPage(std::ostream& os, const HttpRequest& request, HttpResponse& response);
    void writeFileTransferPage(std::ostream& os, const HttpRequest& request, HttpResponse& response);

    // Set by init and null until then; the frame owns what they point to and, as the overview
    // comment above says, stops the site before releasing it.
    MUFrame* m_pFrame = nullptr;
    ObjManager* m_pObjMng = nullptr;
    SelectConf* m_pSelectConf = nullptr;
    // Filled by initServer from the listen address.
    std::string m_Host;
    // Gets its site name from the listen host in init; pages ask it through isActionAllowed before
    // clearing application services or resetting file-transfer statistics.
    WebRequestGate m_Gate;
};

}  // namespace KessVaro
