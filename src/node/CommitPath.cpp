/*
 * Runs one object change through its stages, each an optional hook of ObjChange. A failed
 * preparation is only answered. Otherwise the sender sees the before state, the undo keeps the
 * prior values, apply changes the store, and persist writes the snapshot, with takeBack reverting
 * the store when persist fails. Only a real change then reaches the answer, the sender's after
 * step and the three fan-out sends, each fed the previous result.
 */
#include "node/CommitPath.h"

#include "KessVaro/Results.h"
#include "objstore/ObjUndo.h"

namespace KessVaro {

namespace {

// With no answer hook the result passes through as it is.
std::int32_t answered(ObjChange& change, std::int32_t rc) { return change.answer ? change.answer(rc) : rc; }

// A change the snapshot did not take is lost at the next start: it is taken back, the history
// never hears of it.
void takeBack(ObjManager& store, ObjChange& change, std::int32_t code) {
    if (change.history) change.history->drop();
    // A created object is removed; an existing one is restored from its undo record.
    if (change.created)
        store.removeObj(change.handle);
    else if (change.undo)
        change.undo->restore(change.handle);
    if (change.undo) change.undo->clear();
    if (change.undone) change.undone(code);
}

}  // namespace

std::int32_t commitObjChange(ObjManager& store, ObjChange& change, std::int32_t prepared) {
    if (prepared < 0) return answered(change, prepared);
    if (change.sender) change.sender->before(change.handle);
    if (change.undo) {
        change.undo->clear();
        if (change.keep) change.keep(*change.undo);
    }
    std::int32_t rc = change.apply ? change.apply() : 0;
    const bool changed = rc >= 0 && rc != Result::UNCHANGED;
    if (changed && change.persist) {
        rc = change.persist();
        if (rc < 0) takeBack(store, change, rc);
    }
    if (change.undo) change.undo->clear();
    if (change.history) change.history->release();
    if (rc < 0 || !changed) return answered(change, rc);
    rc = answered(change, rc);
    if (rc < 0 || !change.sender) return rc;
    rc = change.sender->after(change.handle);
    if (rc < 0) return rc;
    rc = change.sender->send(EFanOut::Keep, rc);
    rc = change.sender->send(EFanOut::Lose, rc);
    return change.sender->send(EFanOut::Gain, rc);
}

}  // namespace KessVaro
