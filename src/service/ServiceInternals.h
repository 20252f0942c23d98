#pragma once
// What the service framework's source files share: the conversion between a service's handles and
// the store's, the result codes several of its operations answer, and the text of a message for
// the log.

#include <cstdint>
#include <string>

#include "KessVaro/ServiceTypes.h"
#include "ddi/LinkText.h"
#include "objstore/Obj.h"
#include "objstore/ObjHandle.h"
#include "objstore/ObjType.h"
#include "objstore/Statement.h"

namespace KessVaro {

// A service's handle is the store's handle behind an opaque type.
inline ObjHandle* toHandle(const ServiceHandle& h) { return reinterpret_cast<ObjHandle*>(h); }
inline ServiceHandle toService(ObjHandle* h) { return reinterpret_cast<ServiceHandle>(h); }

inline bool isStatement(ObjHandle* handle) {
    return handle->getObj() && handle->getObj()->getType()->getTypeID() == Statement::mc_TypeID;
}



}  // namespace KessVaro
