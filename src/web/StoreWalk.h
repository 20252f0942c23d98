#pragma once
// The pages read large parts of the store a piece at a time: each piece under one hold of the store
// lock, with a bounded number of objects looked at, the lock let go between the pieces and the page's
// thread giving way there. The MainUnit's message handling takes the same lock for every message: it
// waits for one piece of a page at most, never for a whole page.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace KessVaro {

class ObjHandle;
class ObjManager;
class SelectConf;

namespace Web {

// Objects looked at under one hold of the store lock.
constexpr std::size_t kPieceObjects = 1024;

// Between two pieces, with the store lock let go: long enough for a thread that waits for the lock to
// take it before the page takes it again.
void giveWay();

// Visits the objects a filter object chooses, in the order of its run (Select::checkType), each under
// the store lock with a handle lent for the visit (keep it only with a reference of one's own); visit
// returns false to end the walk. afterPiece runs after each piece, without the lock (a page writes what
// the piece read). A filter that needs its whole choice at once (a limit, a list of ObjIDs, a context
// part) is run whole as checkType runs it, and its objects are visited in pieces after that. The result
// is checkType's: 0, or Result::INVALID_HANDLE / Result::NO_FILTER (logged as checkType logs them).
// heldMs, when given, receives the milliseconds the walk held the lock: the time the filter took.
std::int32_t walkChoice(ObjManager*& store, SelectConf* conf, ObjHandle* filter,
                        const std::function<bool(ObjHandle*)>& visit, const std::function<void()>& afterPiece = {},
                        std::uint64_t* heldMs = nullptr);

// The handles the filter chooses, each with a reference of the caller's, as checkType gives them.
std::int32_t collectChoice(ObjManager*& store, SelectConf* conf, ObjHandle* filter, std::vector<ObjHandle*>& out);

// Visits the registered objects of one type in the order of their ObjIDs, as walkChoice visits a choice.
// Objects registered or removed between two pieces are met or not; none is visited twice.
void walkType(ObjManager* store, std::uint32_t typeID, const std::function<bool(ObjHandle*)>& visit,
              const std::function<void()>& afterPiece = {});

}  // namespace Web
}  // namespace KessVaro
