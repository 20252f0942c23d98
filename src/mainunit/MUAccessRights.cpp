// The rules on requesters that the MainUnit's request handling shares (see MUAccessRights.h).

#include "mainunit/MUAccessRights.h"

#include "KessVaro/CustomMsgDataClass.h"
#include "KessVaro/DDIMsg.h"
#include "KessVaro/Results.h"
#include "KessVaro/WellKnownIDs.h"
#include "objstore/ObjManager.h"

namespace KessVaro {

using KessTypes::Binary16;

// Gives 0 or Result::NO_READ_ACCESS. Only the data type chooses a rule, and a data type not listed
// passes.
std::int32_t serviceRequestRefusal(MUAccessRights* rights, const RequestMsg& request) {
    // Only a request that a service sent is checked. One that another MainUnit passed on has a
    // MainUnit as sender and gets 0 at once.
    if (request.getSenderType() != EDDIEndpointType_Service) return 0;
    const std::uint8_t type = request.getRequesterType();
    const Binary16 requester = request.getRequesterID();
    switch (request.getDataType()) {
    case ECustomMsgDataType_FileTransferConfig:
    case ECustomMsgDataType_SystemChangeRequest:
    case ECustomMsgDataType_BackupRequest:
    case ECustomMsgDataType_RestoreRequest:
        // A frame without a rights collaborator refuses these requests, the same as one that does
        // not count the requester as an administrator.
        return rights && rights->isAdministrator(type, requester) ? 0 : Result::NO_READ_ACCESS;
    case ECustomMsgDataType_HistRequest:
        return rights && rights->isAuthenticated(type, requester) ? 0 : Result::NO_READ_ACCESS;
    default:
        return 0;
    }
}

bool ownedByAnotherNode(ObjManager& store, ObjHandle* handle, const Binary16& requester, const Binary16& self) {
    Binary16 owner;
    ObjHandle* h = handle;
    // When the owner cannot be read, the object counts as not another node's, so the caller goes
    // on with the request.
    if (store.getObjOwner(h, owner) < 0) return false;
    // An empty owner counts as unowned. The requester, this MainUnit and MAINUNIT_ID count as
    // owners that allow the change.
    return !owner.isEmpty() && owner != requester && owner != self && owner != MAINUNIT_ID;
}

}  // namespace KessVaro
