// The location tree, the context tree and the filter thread's execution statistics of the
// object-manager page.

#include <algorithm>
#include <ostream>
#include <vector>

#include "KessTools/CriticalSection.h"
#include "KessTools/Tools.h"
#include "KessTypes/KVAArray.h"
#include "KessTypes/ResString.h"
#include "ddi/WellKnownAttribs.h"
#include "mainunit/MUFrame.h"
#include "objstore/DataTypes.h"
#include "objstore/ObjHandle.h"
#include "objstore/ObjManager.h"
#include "objstore/Statement.h"
#include "web/MUFrameWeb.h"
#include "web/ObjMngPieces.h"
#include "web/StoreWalk.h"

namespace KessVaro {

using KessTypes::Binary16;
using Lock = KessTools::CriticalSection::Lock;

namespace {

// Renders the location tree and the context tree as indented links, and a table of the filter
// thread's execution statistics. Both trees select the objects of one class through a statement
// that buildStatement creates and Web::walkChoice walks, and they read each hit into a TreeNode.
// The location tree is read in one pass and nested by the parent that each location id encodes.
// The context tree is read level by level: the statement's condition is rewritten to match
// ContextAttrib::PARENT against each parent id in turn, with a path guard against cycles. The
// statistics are a copy taken from the filter thread. This class number selects location objects.
constexpr std::uint16_t LOCATION_CLASS = 10;
constexpr std::uint16_t CONTEXT_CLASS = 254;
// A context chain deeper than this, or one that meets an object of its own path, is not followed.
constexpr std::size_t MAX_CONTEXT_DEPTH = 64;

struct TreeNode {
    std::uint32_t typeID = 0;
    Binary16 id;
    std::string name;
};

// Type and id are read under the store lock, and the name afterwards through getAttrib. The name
// stays empty unless both the attribute read and the text extraction return 0.
TreeNode readNode(ObjManager* store, ObjHandle* handle) {
    TreeNode node;
    ObjHandle* h = handle;
    {
        Lock lock(store->getLock());
        store->getObjPropType(h, node.typeID);
        store->getObjPropID(h, node.id);
    }
    KessTypes::KVAArray name;
    KessTypes::ResString text;
    // The build stops if the two name indexes ever differ, since one read here serves both trees.
    static_assert(LocationAttrib::NAME == ContextAttrib::NAME, "one read names both kinds of node");
    if (store->getAttrib(h, LocationAttrib::NAME, name, 0) == 0 && name.getResString(0, text) == 0)
        node.name = text.toStr();
    return node;
}

// Indents 16 px per level plus one, so depth 0 gives 16px and depth 2 gives 48px.
void nodeRowStart(std::ostream& os, std::size_t depth) {
    os << "<tr class=\"objRow\"><td class=\"objRowLight\" style=\"padding:2px 2px 2px " << 16 * (depth + 1)
       << "px;\">";
}

void writeLocationNode(std::ostream& os, const std::vector<TreeNode>& nodes, const TreeNode& node, std::size_t depth) {
    const std::string id = node.id.toString();
    nodeRowStart(os, depth);
    os << "<a href=\"objMng?objTypeID=" << node.typeID << "&parentID=" << id << "\"> <b>&bull;&nbsp;"
       << Web::escape(node.name) << "</b> [" << Web::escape(KessTools::Tools::locationToString(node.id)) << "; " << id
       << "]</a></td></tr>\n";
    // Children are found by scanning the whole node list for each node, so n nodes cost n×n
    // checks. Siblings keep the order in which the walk found them.
    for (const TreeNode& child : nodes)
        if (KessTools::Tools::locationIsDirectChildOf(child.id, node.id, true))
            writeLocationNode(os, nodes, child, depth + 1);
}

template <typename Build>
void buildStatement(ObjMng::Selection& selection, Build build) {
    // A nonzero build result sets the statement to null, so the callers skip the walk and print an
    // empty tree.
    if (build(selection.statement) != 0) selection.statement = nullptr;
}

}  // namespace

void MUFrameWeb::writeLocationTree(std::ostream& os, const HttpRequest&, HttpResponse&) {
    os << Web::kTable << "<tr><th class=\"objRowTitle\">Location tree</th></tr>\n</table>\n";
    ObjMng::Selection selection;
    selection.store = m_pObjMng;
    buildStatement(selection, [&](ObjHandle*& out) {
        return Statement::objectclass(*m_pObjMng, LOCATION_CLASS, 2, out, 0, Binary16());
    });
    std::vector<TreeNode> nodes;
    // If the statement could not be built, the table below has no rows.
    if (selection.statement != nullptr)
        Web::walkChoice(m_pObjMng, m_pSelectConf, selection.statement, [&](ObjHandle* handle) {
            nodes.push_back(readNode(m_pObjMng, handle));
            return true;
        });
    os << Web::kTable;
    // Only nodes whose parent is LOCATION_EMPTY start a branch, so a node whose parent location
    // was not selected is never printed.
    for (const TreeNode& node : nodes)
        if (KessTools::Tools::locationGetParent(node.id) == KessTools::Tools::LOCATION_EMPTY)
            writeLocationNode(os, nodes, node, 0);
    os << "</table>\n";
}

void MUFrameWeb::writeContextTree(std::ostream& os, const HttpRequest&, HttpResponse&) {
    os << Web::kTable << "<tr><th class=\"objRowTitle\">Context tree</th></tr>\n</table>\n";
    ObjMng::Selection selection;
    selection.store = m_pObjMng;
    buildStatement(selection, [&](ObjHandle*& out) {
        return Statement::objectclass(*m_pObjMng, CONTEXT_CLASS, 2, out, 0, Binary16());
    });
    os << Web::kTable;
    std::vector<Binary16> path;
    // Starting from the empty id as the parent, the first level holds the contexts whose PARENT is
    // the empty id, and the path of ancestors begins empty.
    writeContextLevel(os, selection.statement, Binary16(), 0, path);
    os << "</table>\n";
}

// The same statement object is reused at every depth: each call rewrites its condition to its own
// parentID, reads its level in full, and only then recurses.
void MUFrameWeb::writeContextLevel(std::ostream& os, ObjHandle* statement, const Binary16& parentID,
                                   std::size_t depth, std::vector<Binary16>& path) {
    if (statement == nullptr) return;
    {
        Lock lock(m_pObjMng->getLock());
        // The condition is ContextAttrib::PARENT, operator code 0, and parentID as its value.
        const std::uint8_t parent = ContextAttrib::PARENT, op = 0;
        // If any part cannot be set, this level writes nothing and the parent's row stays without
        // children.
        if (m_pObjMng->setAttribUnsave<DT::Byte>(statement, false, 0, Binary16(), StatementAttrib::PART_ATTRIB, &parent,
                                                 1, false) != 0)
            return;
        if (m_pObjMng->setAttribUnsave<DT::Byte>(statement, false, 0, Binary16(), StatementAttrib::PART_OP, &op, 1,
                                                 false) != 0)
            return;
        if (m_pObjMng->setAttribUnsave<DT::Binary16>(statement, false, 0, Binary16(), StatementAttrib::PART_VALUE,
                                                     &parentID, 1, false) != 0)
            return;
    }
    // The level is read whole before the next one rewrites the statement.
    std::vector<TreeNode> level;
    Web::walkChoice(m_pObjMng, m_pSelectConf, statement, [&](ObjHandle* handle) {
        level.push_back(readNode(m_pObjMng, handle));
        return true;
    });
    for (const TreeNode& node : level) {
        const std::string id = node.id.toString();
        nodeRowStart(os, depth);
        os << "<a href=\"objMng?objTypeID=" << node.typeID << "&objID=" << id << "\"> <b>&bull;&nbsp;"
           << Web::escape(node.name) << "</b> [" << id << "]</a></td></tr>\n";
        // A node is printed but not expanded when it is already an ancestor, when it is its own
        // parent, or when the depth limit is reached. For A→B→A, the second A is met with path [A,
        // B], so it shows as a leaf and the loop ends.
        const bool onPath = std::find(path.begin(), path.end(), node.id) != path.end();
        // depth + 1 >= 64 stops expansion at depth 63, so levels 0 to 63 are shown.
        if (onPath || node.id == parentID || depth + 1 >= MAX_CONTEXT_DEPTH) continue;
        // Pushing before the recursion and popping after it keeps path equal to the ancestors of
        // the level being read.
        path.push_back(node.id);
        writeContextLevel(os, statement, node.id, depth + 1, path);
        path.pop_back();
    }
}

void MUFrameWeb::writeFilterStatistics(std::ostream& os, const HttpRequest&, HttpResponse&) {
    std::vector<ExeFilterInfo> entries;
    std::size_t pending = 0;
    std::uint32_t total = 0;
    // Without a filter thread the heading shows total 0 and pending 0, and no rows follow.
    if (MUFilterThread* filter = m_pFrame->context().filterThread.get(); filter != nullptr)
        filter->copyStatistics(entries, pending, total);
    os << Web::kTable << "<tr><th class=\"objRowTitle\">Filter execution statistics (total: " << total
       << ", pending: " << pending << ")</th></tr>\n</table>\n"
       << Web::kTable
       << "<tr class=\"objRow\"><td><b>Index</b></td><td><b>Filter ObjectID</b></td><td><b>OwnerID</b></td>"
          "<td><b>Start execution</b></td><td><b>Execute duration [ms]</b></td><td><b>Objects sent duration "
          "[ms]</b></td><td><b>Objects count</b></td><td><b>Data size sent [bytes]</b></td>";
    // The MainUnit's id goes into every owner link, next to the owner's id.
    const std::string mu = m_pFrame->getConf().MainUnitID.toString();
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const ExeFilterInfo& e = entries[i];
        const std::string filter = e.FilterID.toString(), owner = e.OwnerID.toString();
        // Rows are numbered from 1 in the order the copy holds them.
        os << "<tr class=\"objRowLight\"><td>" << i + 1 << "</td>\n"
           << "<td><a href=\"objMng?objID=" << filter << "&objTypeID=" << Statement::mc_TypeID << "\">" << filter
           << "</a></td>\n"
           << "<td><a href=\"services?service=" << owner << "&mu=" << mu << "\">" << owner << "</a></td>\n"
           << "<td>" << Web::timeText(e.StartTime) << "</td>\n"
           << "<td>" << e.SelectedTime - e.StartTime << "</td>\n"
           << "<td>" << e.FinishedTime - e.SelectedTime << "</td>\n"
           << "<td>" << e.ObjectsCount << "</td>\n"
           << "<td>" << e.DataSizeSent << "</td>\n";
    }
    os << "</table>\n";
}

}  // namespace KessVaro
