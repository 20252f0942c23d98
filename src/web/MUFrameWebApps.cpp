// The applications page (application types, applications and their service entries), the
// transactions page and the file-transfer page.

#include <algorithm>
#include <ostream>

#include "KessTypes/Convert.h"
#include "KessTypes/DataType.h"
#include "KessTypes/KVAArray.h"
#include "KessTypes/ResString.h"
#include "ddi/WellKnownAttribs.h"
#include "ddi/messages/TransactionRecords.h"
#include "node/AppRegistry.h"
#include "mainunit/MUFrame.h"
#include "objstore/DataTypes.h"
#include "objstore/ObjHandle.h"
#include "objstore/ObjManager.h"
#include "objstore/Statement.h"
#include "web/MUFrameWeb.h"
#include "web/StoreWalk.h"

namespace KessVaro {

using KessTypes::Binary16;
using KessTypes::Convert;
using KessTypes::KVAArray;

namespace {

// Opens a light row whose first cell is indented by 20 pixels, used for the service lines under an
// application.
const char* const kIndent = "<tr class=\"objRowLight\"><td style=\"padding:2px 2px 2px 20px;\">";

// An element of a String array; empty past its end.
std::string textAt(const KVAArray& values, std::size_t i) {
    // getString hands back the count and a pointer to the array's strings; a failed read, an index
    // at or past the count, or a null list all give an empty string, so with two names index 2
    // comes back empty.
    std::uint16_t count = 0;
    const std::wstring* list = nullptr;
    if (values.getString(count, list) < 0 || i >= count || !list) return {};
    return Convert::toAString(list[i]);
}

// One application type with its applications; false when reading it failed.
bool writeAppType(std::ostream& os, ObjManager* store, SelectConf* selectConf, ObjHandle* typeHandle,
                  ObjHandle*& statement) {
    // statement arrives already set up by writeAppsPage to select applications by APP_TYPE_ID;
    // here only its value part is set to this type's object ID before the choice is collected.
    ObjProps props;
    ObjHandle* handle = typeHandle;
    std::string typeName;
    {
        KVAArray names;
        // A failed read of the name attribute stops this type, while an empty array or an
        // unreadable first element only leaves the name blank.
        if (store->getAttrib(handle, AppTypeAttrib::APP_TYPE_NAME, names, 0) < 0) return false;
        KessTypes::ResString text;
        if (names.getCount() > 0 && names.getResString(0, text) >= 0) typeName = text.toStr();
    }
    if (store->getObjProperties(handle, props) < 0) return false;
    std::vector<ObjHandle*> apps;
    std::int32_t rc;
    {
        // The Unsave setter is called with the store lock held, as in writeAppsPage; the lock is
        // let go before collectChoice runs.
        KessTools::CriticalSection::Lock lock(store->getLock());
        rc = store->setAttribUnsave<DT::Binary16>(statement, false, 0, Binary16::EMPTY, StatementAttrib::PART_VALUE,
                                                  &props.m_ObjectID, 1, false);
    }
    // apps holds one reference per handle collected, and both the failure path and the normal end
    // free them all.
    if (rc >= 0) rc = Web::collectChoice(store, selectConf, statement, apps);
    if (rc < 0) {
        freeObjHandles(store, apps);
        return false;
    }
    const std::string typeId = props.m_ObjectID.toString();
    os << "<tr class=\"objRow\"><td colspan=\"2\"><b>Application Type: <a href=\"objMng?objTypeID=" << props.m_TypeID
       << "&objID=" << typeId << "\">" << Web::escape(typeName) << " [" << typeId << "] (" << apps.size()
       << " applications)</a></b></td></tr>\n";
    if (apps.empty()) os << "<tr class=\"objRowLight\"><td>No Applications of this Type available.</td></tr>";
    // Lists the applications in the order collectChoice returned them.
    for (ObjHandle* app : apps) {
        ObjHandle* h = app;
        std::wstring appName;
        Binary16 muId;
        KVAArray ids, names, params, active;
        ObjProps appProps;
        // Any attribute that cannot be read ends the whole list with break; rows already written
        // stay, the function still returns true, and every handle is still freed at the end.
        if (store->getAttrib(h, ApplicationAttrib::APP_NAME, appName, 0) < 0 ||
            store->getAttrib<DT::ID>(h, ApplicationAttrib::MAINUNIT_ID, &muId, 0) < 0 ||
            store->getAttrib(h, ApplicationAttrib::SERVICE_IDS, ids, 0) < 0 ||
            store->getAttrib(h, ApplicationAttrib::SERVICE_NAMES, names, 0) < 0 ||
            store->getAttrib(h, ApplicationAttrib::SERVICE_PARAMETERS, params, 0) < 0 ||
            store->getAttrib(h, ApplicationAttrib::SERVICE_ACTIVE, active, 0) < 0 ||
            store->getObjProperties(h, appProps) < 0)
            break;
        const std::string appId = appProps.m_ObjectID.toString();
        const std::string mu = muId.toString();
        os << "<tr class=\"objRowLight\"><td colspan=\"2\"><b><a href=\"objMng?objTypeID=" << appProps.m_TypeID
           << "&objID=" << appId << "\">" << Web::escape(typeName) << " [ObjID: " << appId << ", MainUnitID: " << mu
           << "]</a></b></td></tr>\n";
        // Arrays of an unexpected data type likewise end the list instead of being read.
        if (ids.getDataType() != KessTypes::EDataType_ID || names.getDataType() != KessTypes::EDataType_STRING ||
            params.getDataType() != KessTypes::EDataType_STRING ||
            active.getDataType() != KessTypes::EDataType_BOOL)
            break;
        // The arrays run in parallel; a shorter one ends the list rather than being read past.
        const std::size_t count =
            std::min({active.getCount(), ids.getCount(), names.getCount(), params.getCount()});
        // With any of the four arrays empty, the application shows as having no services.
        if (count == 0) {
            os << kIndent << "No Services assigned to this Application.</td></tr>";
            continue;
        }
        for (std::size_t k = 0; k < count; ++k) {
            if (k > 0) os << "<tr class=\"objRowLight\"><td colspan=\"2\"><hr></td></tr>\n";
            Binary16 serviceId;
            // The return values of getID and getBool are not checked, so an element that cannot be
            // read shows a default ID or false.
            ids.getID(static_cast<std::uint16_t>(k), serviceId);
            bool on = false;
            active.getBool(static_cast<std::uint16_t>(k), on);
            const std::string sid = serviceId.toString();
            os << kIndent << "Service Name:</td><td>" << Web::escape(textAt(names, k)) << "</td></tr>\n"
               << kIndent << "Service ID:</td><td><a href=\"services?service=" << sid << "&mu=" << mu << "\">" << sid
               << "</a></td></tr>\n"
               << kIndent << "Service command line parameters:</td><td>" << Web::escape(textAt(params, k))
               << "</td></tr>\n"
               << kIndent << "Service active:</td><td>" << Web::boolText(on) << "</td></tr>\n";
        }
        // The form sends clearappservices=true and this application's objID back to the apps page,
        // where writeAppsPage handles them before the list is drawn.
        os << "<tr class=\"objRowLight\"><td colspan=\"2\" style=\"padding-top:10px; border-style:solid; "
              "border-width:2px 0px 0px 0px; border-color:#B5B5B5;\"><form action=\"apps\" method=\"get\">"
              "<input name=\"clearappservices\" value=\"true\" type=\"hidden\">"
              "<input name=\"objID\" value=\""
           << appId
           << "\" type=\"hidden\"><input type=\"submit\" value=\"Clear Service entries of Application\"></form></td></tr>\n";
    }
    freeObjHandles(store, apps);
    return true;
}

}  // namespace

// Carries out a pending clear action first and only then reads the store, so the list shown
// already reflects that action.
void MUFrameWeb::writeAppsPage(std::ostream& os, const HttpRequest& request, HttpResponse&) {
    ObjManager* store = m_pObjMng;
    if (!store) return;
    bool cleared = false;
    std::string clearedName;
    Binary16 clearedId;
    AppRegistry* registry = m_pFrame->context().appRegistry.get();
    // The action needs the exact text "clearappservices=true" in the query and the gate's
    // approval; without a registry, cleared is still set, and the message then shows no name and
    // an ID that was never parsed.
    if (!request.Query.empty() && request.Query.find("clearappservices=true") != std::string::npos &&
        m_Gate.isActionAllowed(os, request, "clearappservices")) {
        cleared = true;
        if (registry) {
            KessTypes::Binary16::parse(Web::queryValue(request.Query, "objID="), clearedId);
            clearedName = Convert::toAString(registry->getAppName(clearedId));
            registry->clearAppServices(clearedId);
        }
    }

    // The first statement selects every object of the application-type class; its handle is freed
    // once the types are collected, and the same variable then takes the second statement.
    ObjHandle* statement = nullptr;
    std::vector<ObjHandle*> types;
    std::int32_t rc;
    {
        KessTools::CriticalSection::Lock lock(store->getLock());
        rc = Statement::objectclass(*store, AppRegistry::mc_AppTypeClass, 0, statement, 0, Binary16::EMPTY);
    }
    if (rc >= 0) rc = Web::collectChoice(m_pObjMng, m_pSelectConf, statement, types);
    freeObjHandle(store, statement);
    if (rc >= 0) {
        // Counts the application types found, which can include types that have no applications.
        os << Web::kTable << "<tr><th class=\"objRowTitle\">Applications (" << types.size()
           << " different types)</th></tr>\n</table>\n"
           << Web::kTable;
        {
            // The second statement selects objects of the application class and compares
            // APP_TYPE_ID using op 0; writeAppType sets the value for each type in turn.
            KessTools::CriticalSection::Lock lock(store->getLock());
            rc = Statement::objectclass(*store, AppRegistry::mc_AppClass, 0, statement, 0, Binary16::EMPTY);
            const DT::Byte::type attrib = ApplicationAttrib::APP_TYPE_ID, op = 0;
            if (rc >= 0)
                rc = store->setAttribUnsave<DT::Byte>(statement, false, 0, Binary16::EMPTY,
                                                      StatementAttrib::PART_ATTRIB, &attrib, 1, false);
            if (rc >= 0)
                rc = store->setAttribUnsave<DT::Byte>(statement, false, 0, Binary16::EMPTY, StatementAttrib::PART_OP,
                                                      &op, 1, false);
        }
        if (rc >= 0) {
            if (types.empty()) os << "<tr class=\"objRowLight\"><td>No Application Types of this type available.</td></tr>";
            // A type that cannot be read stops the types that come after it.
            for (ObjHandle* typeHandle : types)
                if (!writeAppType(os, m_pObjMng, m_pSelectConf, typeHandle, statement)) break;
        }
        // Frees the second statement whatever the outcome, and also the first if only that one was
        // created.
        freeObjHandle(store, statement);
    }
    freeObjHandles(store, types);
    // The notice closes the table, below the refreshed list.
    if (cleared)
        os << "<tr class=\"objRowLight\"><td><b>Service entries of application " << Web::escape(clearedName) << " ["
           << clearedId.toString() << "] removed.</b></td></tr>\n";
    os << "</table>";
}

// Works on a copy of the statistics returned by value, so totals and records all come from one
// snapshot.
void MUFrameWeb::writeTransInfoPage(std::ostream& os, const HttpRequest&, HttpResponse&) {
    const TransactionStatistics stats = m_pFrame->getTransactionStatistics();
    os << Web::kTable << "<tr><th class=\"objRowTitle\">Transaction overview</th></tr>\n</table>\n" << Web::kTable
       << "<tr class=\"objRowLight\"><td><b>Total count:</b></td><td>" << stats.TotalCount << "</td></tr>\n"
       << "<tr class=\"objRowLight\"><td><b>Active:</b></td><td>" << stats.Active << "</td></tr>\n"
       << "<tr class=\"objRowLight\"><td><b>Successful processed:</b></td><td>" << stats.SuccessfulProcessed
       << "</td></tr>\n"
       << "<tr class=\"objRowLight\"><td><b>Objects added:</b></td><td>" << stats.ObjectsAdded << "</td></tr>\n"
       << "<tr class=\"objRowLight\"><td><b>Objects modified:</b></td><td>" << stats.ObjectsModified << "</td></tr>\n"
       << "<tr><th colspan=\"10\" class=\"objRowTitle\">List of last " << stats.MaxRecords << " Transactions</th></tr>\n"
       << "<tr class=\"objRow\"><td><b>Index</b></td><td><b>Transaction ID</b></td><td><b>Start time</b></td>"
          "<td><b>Execution start time</b></td><td><b>Finished time</b></td>"
       << "<td><b>Duration [ms]</b></td><td><b>Objects added</b></td><td><b>Objects modified</b></td>"
          "<td><b>Error code</b></td><td><b>RequesterID</b></td>";
    // The MainUnit's ID goes into each requester link so the services page opens that service on
    // this MainUnit.
    const std::string mu = m_pFrame->getConf().MainUnitID.toString();
    std::size_t index = 0;
    for (const TransactionRecord& r : stats.Records) {
        const std::string requester = r.RequesterID.toString();
        // TransID is printed signed, so a value above the largest int64 shows as negative.
        // Duration is FinishedTime minus StartTime, for example 1250 − 1000 = 250, and a finished
        // time earlier than the start shows 0 instead of a negative or wrapped difference.
        os << "<tr class=\"objRowLight\"><td>" << ++index << "</td>\n<td>" << static_cast<std::int64_t>(r.TransID)
           << "</td>\n<td>" << Web::timeText(r.StartTime) << "</td>\n<td>"
           << Web::timeText(r.ExecStartTime) << "</td>\n<td>"
           << Web::timeText(r.FinishedTime) << "</td>\n<td>"
           << (r.FinishedTime >= r.StartTime ? r.FinishedTime - r.StartTime : 0) << "</td>\n<td>" << r.ObjectsAdded
           << "</td>\n<td>" << r.ObjectsModified << "</td>\n<td>" << r.ErrorCode << "</td>\n"
           << "<td><a href=\"services?service=" << requester << "&mu=" << mu << "\">" << requester << "</a></td>\n";
    }
    os << "</table>";
}

void MUFrameWeb::writeFileTransferPage(std::ostream& os, const HttpRequest& request, HttpResponse&) {
    MUFileTransferAgent* agent = m_pFrame->context().fileTransferAgent.get();
    // Without a file-transfer agent the page stays empty.
    if (!agent) return;
    // The agent's own keys reset its statistics; they reach it only from a client that may act.
    std::string query = request.Query;
    // If the gate refuses a reset, the whole query is dropped, so the agent shows its information
    // unfiltered and changes nothing.
    if (query.find("resetstat") != std::string::npos && !m_Gate.isActionAllowed(os, request, "resetstat"))
        query.clear();
    agent->getInfo(os, 1, query);
}

}  // namespace KessVaro
