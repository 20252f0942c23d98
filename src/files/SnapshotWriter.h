#pragma once
// Writing objects into an open snapshot: appending an object with all its pages, rewriting its
// group pages in place, moving a group that outgrew its page to a larger page at the end of the
// file, and marking a deleted object's pages. Every byte that becomes unused is added to the
// header's Fragmentation.
//
// The object-level writers ask the store what to write (which groups exist, are constant or
// default, their sizes, stamps and content) and describe each group with a GroupPageSource;
// everything here works on the file alone. The caller opens the stream for update and
// serialises all access to it.

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <span>
#include <unordered_map>
#include <vector>

#include "files/SnapshotRecords.h"

namespace KessVaro {

struct GroupPageSource {
    std::uint8_t grpIdx = 0;
    // The group still equals its type default: it is listed with offset 0 and has no page.
    bool isDefault = false;
    std::uint32_t used = 0;         // content bytes
    std::uint16_t dim = 0;          // dimension (element count)
    std::uint32_t pagesizeMax = 0;  // largest possible content size (maximum dimension x element size)
    std::uint64_t changeTime = 0;
    std::uint16_t changerIdx = 0;
    // Writes the content at the stream's position and reports the bytes written and the
    // dimension; returns a result code.
    std::function<std::int32_t(std::ostream& stream, std::uint32_t& written, std::uint16_t& dim)> writeContent;
};

// PageSize of a group page: 23 + used, or with the growth reserve of a relocated group
// (twice the content below dimension 64, else a fifth more elements), capped at 23 + pagesizeMax.
std::uint64_t groupPageSize(std::uint32_t used, std::uint16_t dim, bool reserve, std::uint32_t pagesizeMax);

// Appends a group page at the end of the file; pageOffset receives its position. A page that
// cannot be written whole is cut off again (cutBackTo).
std::int32_t appendGroupPage(std::iostream& stream, const GroupPageSource& group, bool reserve,
                             std::uint64_t& pageOffset);

// A group page that was replaced by a larger one and is to be marked Invalid once the list
// points to its successor.
struct AbandonedGroupPage {
    std::uint64_t offset = 0;
    std::uint32_t pageSize = 0;
};

// Marks a replaced page Invalid and adds its PageSize to Fragmentation.
std::int32_t abandonGroupPage(std::iostream& stream, const AbandonedGroupPage& page);

// Marks the group page Deleted and reports its PageSize.
std::int32_t markGroupPageDeleted(std::iostream& stream, std::uint64_t pageOffset, std::uint32_t& pageSize);

// Appends a new object: its record, a page for each non-default group of `groups` (ascending
// group index, one per non-constant group the type defines), its group index list, and finally
// the record again pointing to the list. objectOffset receives the record's position.
// When any of it cannot be written the record is never made live, the failure is returned and the
// file is cut back to where the object began (cutBackTo).
std::int32_t appendObjectPages(std::iostream& stream, const ObjDump& record,
                               const std::vector<GroupPageSource>& groups, std::uint64_t& objectOffset);

// How a rewrite reports a failing group.
enum ERewriteKind {
    ERewriteKind_OBJECT,  // whole object or a set of groups
    ERewriteKind_GROUP,   // one group
};

// Where the group last rewritten in place of an object lies and the page header written there,
// kept per object record by the writer of one open file: rewriting that group again while it
// fits needs no read of record, list or header. Only valid while every write of the object's
// pages goes through rewriteObjectPages with the same memo, or forgets the record first.
struct RememberedGroupPage {
    std::uint8_t grpIdx = 0;
    std::uint64_t pageOffset = 0;
    GrpDump header;
    std::uint32_t typeID = 0;  // of the record, for the failure line
    KessTypes::Binary16 objID;
};
using GroupPageMemo = std::unordered_map<std::uint64_t, RememberedGroupPage>;

// Writes the given groups of the object whose record is at objectOffset. Default groups are
// passed over. The new pages (first pages, and pages of groups that outgrew theirs) are written
// first; only when all of them stand are the other groups rewritten in place, the list pointed at
// the new pages and the old ones marked Invalid. A failure before that changes nothing the list
// names and cuts the new pages off again. A group that the object's list does not hold is refused
// with GROUP_NOT_DEFINED.
// With a memo, a single group found there is written straight into its page; any other rewrite
// forgets the record, and a single group rewritten in place is remembered.
std::int32_t rewriteObjectPages(std::iostream& stream, std::uint64_t objectOffset,
                                std::span<const GroupPageSource> groups, ERewriteKind kind,
                                GroupPageMemo* memo = nullptr);
inline std::int32_t rewriteObjectPages(std::iostream& stream, std::uint64_t objectOffset,
                                       const std::vector<GroupPageSource>& groups, ERewriteKind kind,
                                       GroupPageMemo* memo = nullptr) {
    return rewriteObjectPages(stream, objectOffset, std::span<const GroupPageSource>(groups), kind, memo);
}

// Marks the record, its list and every listed group page Deleted and adds their sizes to
// Fragmentation.
std::int32_t deleteObjectPages(std::iostream& stream, std::uint64_t objectOffset);

}  // namespace KessVaro
