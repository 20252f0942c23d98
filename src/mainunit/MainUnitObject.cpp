/*
 * Attaches the store's MainUnit object to the own entry and sets the object's owner from the ID's
 * origin index. When the store has no object under the given ID, a fresh UUID is generated,
 * written back through mainUnitId, and an object is created and registered under it, all under the
 * store lock.
 */
#include "mainunit/MainUnitObject.h"

#include "KessTools/KMTime.h"
#include "KessTools/UUIDGen.h"
#include "KessVaro/Results.h"
#include "KessVaro/WellKnownIDs.h"
#include "ddi/MUEntry.h"
#include "objstore/ObjHandle.h"
#include "objstore/ObjManager.h"

namespace KessVaro {

namespace {
}  // namespace

std::int32_t attachMainUnitObj(ObjManager& store, MUEntry& own, KessTypes::Binary16& mainUnitId) {
    KessTools::CriticalSection::Lock lock(store.getLock());
    ObjHandle* handle = nullptr;
    std::int32_t rc = store.getObj(handle, TypeID::MAINUNIT, mainUnitId);
    // Only NOT_REGISTERED leads to creation; any other failing code from getObj skips attaching
    // and is returned.
    if (rc == Result::NOT_REGISTERED) {
        KessTypes::Binary16 id;
        rc = KessTools::UUIDGen::get(id);
        if (rc < 0) return rc;
        mainUnitId = id;
        rc = store.newObj(handle, TypeID::MAINUNIT, id, KessTools::KMTime::getCurrentTime(), MAINUNIT_ID);
        if (rc >= 0) rc = store.registerObj(handle, id, true);
    }
    if (rc >= 0) {
        own.attachObj(&store, handle);
        rc = store.setObjOwner(handle, store.m_OriginIdMap.getOriginIndex(mainUnitId));
    }
    // The handle from getObj or newObj is released here whenever one was obtained, including after
    // a failed register or owner step.
    if (handle) freeObjHandle(&store, handle);
    // Positive codes from the last step collapse to 0.
    return rc < 0 ? rc : 0;
}

}  // namespace KessVaro
