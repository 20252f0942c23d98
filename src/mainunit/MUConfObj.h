#pragma once
// Copies the settings of an MUConf into the attributes of the MainUnit object and back, so that
// other nodes and the status pages see them as ordinary object attributes.

#include <cstdint>

#include "KessVaro/MUConf.h"
#include "objstore/ObjManager.h"
#include "platform/tools/ThreadSafety.h"

namespace KessVaro {

class ObjHandle;

// Writes attributes 3 to 60 (20 before 19) with one change time, changer MAINUNIT_ID, no history
// notice and equal values skipped. Returns the result of the last write, or the first negative one,
// which ends the copy. The caller holds the store lock.
std::int32_t writeMUConfToMainUnitObj(const MUConf& conf, ObjHandle*& handle, ObjManager& manager)
    REQUIRES(manager.getLock());

// Reads the same attributes back into the record; 0 or the first non-zero read result, which ends
// the copy (members read before it keep their new values).
std::int32_t readMUConfFromMainUnitObj(MUConf& conf, ObjHandle*& handle, ObjManager& manager);

}  // namespace KessVaro
