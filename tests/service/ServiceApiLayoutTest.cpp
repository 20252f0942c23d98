// Applications call the service interface by slot position: every operation must keep its place.
#include <gtest/gtest.h>

#include <cstring>

#include "KessVaro/ServiceAPI.h"

namespace {

using namespace KessVaro;

// Itanium C++ ABI: a pointer to a virtual member function holds 1 + the byte offset of its vtable slot.
template <typename PMF>
std::ptrdiff_t slotOf(PMF pmf) {
    // Raw mirrors the two machine words the Itanium ABI uses for a pointer to member function. The
    // first is a code pointer or a marked vtable offset. The second is the adjustment applied to
    // this before the call. Copying the member pointer into this struct is the only way the test
    // inspects those words, because the language gives no direct access to them.
    struct Raw {
        // For a virtual member this word holds the odd-marked byte offset that the arithmetic
        // below decodes. For a non-virtual member it holds the function's address instead, and the
        // low-bit test below tells the two cases apart.
        std::uintptr_t ptr;
        // The this-adjustment is copied only so that Raw matches the full size of the member
        // pointer. The slot computation never reads it.
        std::ptrdiff_t adj;
    } raw;
    // If a member pointer type is not exactly the size of Raw, the build fails here instead of
    // misreading bytes at run time. Every KVA_SLOT row instantiates this template, so each listed
    // signature passes this check.
    static_assert(sizeof(PMF) == sizeof(Raw));
    // The bytes are copied rather than reinterpreted in place, because a member pointer cannot be
    // cast to a struct. The assertion above makes sizeof raw equal sizeof(PMF), so the whole
    // pointer is copied and nothing more.
    std::memcpy(&raw, &pmf, sizeof raw);
    // An odd ptr marks a virtual member. Subtracting the 1 leaves the byte offset from the
    // vtable's first function entry, and dividing by the pointer size turns that into a zero-based
    // slot. With 8-byte pointers, slot 3 is stored as 25, and (25 - 1) / 8 gives 3. An even ptr is
    // a plain function address and yields -1. No row index can equal -1, so such a row always
    // fails the position test.
    return (raw.ptr & 1) ? static_cast<std::ptrdiff_t>((raw.ptr - 1) / sizeof(void*)) : -1;
}

// Builds one Slot initializer in braces. #Name turns the operation's name into the text shown when
// a check fails. The static_cast to the exact type Ret (Cls::*) Params selects a single overload
// from the set. If a listed signature matches no declared member, or matches the arguments but not
// the return type, the build stops. Params carries its own parentheses so that commas inside the
// parameter list stay within one macro argument.
#define KVA_SLOT(Cls, Name, Ret, Params) \
    {#Name, slotOf(static_cast<Ret (Cls::*) Params>(&Cls::Name))}

// Slot pairs an operation's name with the vtable position computed for it. The rows are filled
// when the tables are initialized at run time, not at compile time, because slotOf copies bytes
// with memcpy.
struct Slot {
    // Points at the string literal made by #Name, so it lives for the whole program. Overloads
    // share a name; a failure message shows the name next to the expected index i, and that index
    // is what tells overloads apart.
    const char* name;
    // Zero-based slot index from slotOf, or -1 when the member is not virtual.
    std::ptrdiff_t slot;
};

// The operations in their contract order; overloads are told apart by their signatures.
const Slot kServiceSlots[] = {
    KVA_SLOT(ServiceAPI, getVersion, KessTypes::KMVersion, ()),
    KVA_SLOT(ServiceAPI, setConfig, std::int32_t, (const ConfigData&)),
    KVA_SLOT(ServiceAPI, initialise, std::int32_t, (ObjList*&, const std::wstring&, int)),
    KVA_SLOT(ServiceAPI, initialise, std::int32_t, (ObjList*&, int)),
    KVA_SLOT(ServiceAPI, initialise, std::int32_t, (ObjList*&, const std::string&, const std::wstring&)),
    KVA_SLOT(ServiceAPI, initialise, std::int32_t, (ObjList*&, const KessTypes::Binary16&, const std::wstring&)),
    KVA_SLOT(ServiceAPI, initialise, std::int32_t, (ObjList*&, const std::string&, const std::wstring&, const KessTypes::Binary16&)),
    KVA_SLOT(ServiceAPI, initialise, std::int32_t, (ObjList*&, const KessTypes::Binary16&, const std::wstring&, const KessTypes::Binary16&)),
    KVA_SLOT(ServiceAPI, initialise, std::int32_t, ()),
    KVA_SLOT(ServiceAPI, deinitialise, std::int32_t, ()),
    KVA_SLOT(ServiceAPI, openConfig, std::int32_t, (const std::string&, const KessTypes::Binary16&, const KessTypes::Binary16&, bool)),
    KVA_SLOT(ServiceAPI, openConfig, std::int32_t, (const std::string&, const KessTypes::Binary16&, const std::string&, bool)),
    KVA_SLOT(ServiceAPI, openConfig, std::int32_t, (const std::string&, bool, const ESnapshotType&)),
    KVA_SLOT(ServiceAPI, saveConfig, std::int32_t, (const std::string&, const KessTypes::Binary16&, const ESnapshotType&, bool)),
    KVA_SLOT(ServiceAPI, closeConfig, std::int32_t, ()),
    KVA_SLOT(ServiceAPI, newSnapshot, std::int32_t, (const std::string&)),
    KVA_SLOT(ServiceAPI, openSnapshot, std::int32_t, (const std::string&)),
    KVA_SLOT(ServiceAPI, saveSnapshot, std::int32_t, ()),
    KVA_SLOT(ServiceAPI, saveSnapshotAs, std::int32_t, (const std::string&, bool)),
    KVA_SLOT(ServiceAPI, closeSnapshot, std::int32_t, ()),
    KVA_SLOT(ServiceAPI, open, std::int32_t, (const std::string&)),
    KVA_SLOT(ServiceAPI, saveObjectsAs, std::int32_t, (const std::string&, ObjList*&)),
    KVA_SLOT(ServiceAPI, addOnObjChange, std::int32_t, (OnObjChangeCB, void*, const ServiceHandle&)),
    KVA_SLOT(ServiceAPI, addOnObjChange, std::int32_t, (OnObjChangeCB, void*, const unsigned int&)),
    KVA_SLOT(ServiceAPI, addOnObjChange, void, (OnObjChangeCB, void*)),
    KVA_SLOT(ServiceAPI, addOnObjNew, std::int32_t, (OnObjNewCB, void*, const unsigned int&)),
    KVA_SLOT(ServiceAPI, addOnObjNew, void, (OnObjNewCB, void*)),
    KVA_SLOT(ServiceAPI, addOnObjValidChange, std::int32_t, (OnObjValidChangeCB, void*, const ServiceHandle&)),
    KVA_SLOT(ServiceAPI, addOnObjValidChange, std::int32_t, (OnObjValidChangeCB, void*, const unsigned int&)),
    KVA_SLOT(ServiceAPI, addOnObjValidChange, void, (OnObjValidChangeCB, void*)),
    KVA_SLOT(ServiceAPI, addOnObjStateChange, std::int32_t, (OnObjStateChangeCB, void*, const ServiceHandle&)),
    KVA_SLOT(ServiceAPI, addOnObjStateChange, std::int32_t, (OnObjStateChangeCB, void*, const unsigned int&)),
    KVA_SLOT(ServiceAPI, addOnObjStateChange, void, (OnObjStateChangeCB, void*)),
    KVA_SLOT(ServiceAPI, addOnObjChangeRequest, std::int32_t, (OnObjChangeRequestCB, void*, const ServiceHandle&)),
    KVA_SLOT(ServiceAPI, addOnObjChangeRequest, std::int32_t, (OnObjChangeRequestCB, void*, const unsigned int&)),
    KVA_SLOT(ServiceAPI, addOnObjChangeRequest, void, (OnObjChangeRequestCB, void*)),
    KVA_SLOT(ServiceAPI, addOnObjCreateRequest, std::int32_t, (OnObjCreateRequestCB, void*, const unsigned int&)),
    KVA_SLOT(ServiceAPI, addOnObjCreateRequest, void, (OnObjCreateRequestCB, void*)),
    KVA_SLOT(ServiceAPI, addOnResponse, void, (OnResponseCB, void*)),
    KVA_SLOT(ServiceAPI, addOnTransaction, void, (OnTransactionCB, void*)),
    KVA_SLOT(ServiceAPI, addOnAuthenticated, void, (OnAuthenticatedCB, void*)),
    KVA_SLOT(ServiceAPI, addOnDisconnected, void, (OnNotifyCB, void*)),
    KVA_SLOT(ServiceAPI, addOnMainUnitDetected, void, (OnNotifyCB, void*)),
    KVA_SLOT(ServiceAPI, addOnConnected, void, (OnNotifyCB, void*)),
    KVA_SLOT(ServiceAPI, addOnServiceDetected, void, (OnHandleCB, void*)),
    KVA_SLOT(ServiceAPI, addOnRemoteMainUnitDetected, void, (OnHandleCB, void*)),
    KVA_SLOT(ServiceAPI, addOnRemoteMainUnitLost, void, (OnHandleCB, void*)),
    KVA_SLOT(ServiceAPI, addOnServiceLost, void, (OnHandleCB, void*)),
    KVA_SLOT(ServiceAPI, addOnError, void, (OnErrorCB, void*)),
    KVA_SLOT(ServiceAPI, addOnRequestCompleted, void, (OnRequestCompletedCB, void*)),
    KVA_SLOT(ServiceAPI, addOnSystemChange, void, (OnSystemChangeCB, void*)),
    KVA_SLOT(ServiceAPI, addOnFileReceived, void, (OnFileReceivedCB, void*)),
    KVA_SLOT(ServiceAPI, addOnTransferFilesFinished, void, (OnTransferFilesFinishedCB, void*)),
    KVA_SLOT(ServiceAPI, addOnSystemInfoResponse, void, (OnSystemInfoResponseCB, void*)),
    KVA_SLOT(ServiceAPI, addOnNodesResponse, void, (OnNodesResponseCB, void*)),
    KVA_SLOT(ServiceAPI, addOnNodeInfoResponse, void, (OnNodeInfoResponseCB, void*)),
    KVA_SLOT(ServiceAPI, addOnBackupResponse, void, (OnBackupResponseCB, void*)),
    KVA_SLOT(ServiceAPI, addOnCommandRequest, void, (OnCommandRequestCB, void*)),
    KVA_SLOT(ServiceAPI, addOnCommandResponse, void, (OnCommandResponseCB, void*)),
    KVA_SLOT(ServiceAPI, addOnParamResponse, void, (OnParamResponseCB, void*)),
    KVA_SLOT(ServiceAPI, addOnShortMessage, void, (OnShortMessageCB, void*)),
    KVA_SLOT(ServiceAPI, addOnQueryObjects, void, (OnQueryObjectsCB, void*)),
    KVA_SLOT(ServiceAPI, addOnUserSwitched, void, (OnHandleCB, void*)),
    KVA_SLOT(ServiceAPI, delOnObjChange, std::int32_t, (OnObjChangeCB, void*, const ServiceHandle&)),
    KVA_SLOT(ServiceAPI, delOnObjChange, std::int32_t, (OnObjChangeCB, void*, const unsigned int&)),
    KVA_SLOT(ServiceAPI, delOnObjChange, void, (OnObjChangeCB, void*)),
    KVA_SLOT(ServiceAPI, delOnObjNew, std::int32_t, (OnObjNewCB, void*, const unsigned int&)),
    KVA_SLOT(ServiceAPI, delOnObjNew, void, (OnObjNewCB, void*)),
    KVA_SLOT(ServiceAPI, delOnObjValidChange, std::int32_t, (OnObjValidChangeCB, void*, const ServiceHandle&)),
    KVA_SLOT(ServiceAPI, delOnObjValidChange, std::int32_t, (OnObjValidChangeCB, void*, const unsigned int&)),
    KVA_SLOT(ServiceAPI, delOnObjValidChange, void, (OnObjValidChangeCB, void*)),
    KVA_SLOT(ServiceAPI, delOnObjStateChange, std::int32_t, (OnObjStateChangeCB, void*, const ServiceHandle&)),
    KVA_SLOT(ServiceAPI, delOnObjStateChange, std::int32_t, (OnObjStateChangeCB, void*, const unsigned int&)),
    KVA_SLOT(ServiceAPI, delOnObjStateChange, void, (OnObjStateChangeCB, void*)),
    KVA_SLOT(ServiceAPI, delOnObjChangeRequest, std::int32_t, (OnObjChangeRequestCB, void*, const ServiceHandle&)),
    KVA_SLOT(ServiceAPI, delOnObjChangeRequest, std::int32_t, (OnObjChangeRequestCB, void*, const unsigned int&)),
    KVA_SLOT(ServiceAPI, delOnObjChangeRequest, void, (OnObjChangeRequestCB, void*)),
    KVA_SLOT(ServiceAPI, delOnObjCreateRequest, std::int32_t, (OnObjCreateRequestCB, void*, const unsigned int&)),
    KVA_SLOT(ServiceAPI, delOnObjCreateRequest, void, (OnObjCreateRequestCB, void*)),
    KVA_SLOT(ServiceAPI, delOnResponse, void, (OnResponseCB, void*)),
    KVA_SLOT(ServiceAPI, delOnTransaction, void, (OnTransactionCB, void*)),
    KVA_SLOT(ServiceAPI, delOnAuthenticated, void, (OnAuthenticatedCB, void*)),
    KVA_SLOT(ServiceAPI, delOnDisconnected, void, (OnNotifyCB, void*)),
    KVA_SLOT(ServiceAPI, delOnMainUnitDetected, void, (OnNotifyCB, void*)),
    KVA_SLOT(ServiceAPI, delOnConnected, void, (OnNotifyCB, void*)),
    KVA_SLOT(ServiceAPI, delOnServiceDetected, void, (OnHandleCB, void*)),
    KVA_SLOT(ServiceAPI, delOnServiceLost, void, (OnHandleCB, void*)),
    KVA_SLOT(ServiceAPI, delOnRemoteMainUnitDetected, void, (OnHandleCB, void*)),
    KVA_SLOT(ServiceAPI, delOnRemoteMainUnitLost, void, (OnHandleCB, void*)),
    KVA_SLOT(ServiceAPI, delOnError, void, (OnErrorCB, void*)),
    KVA_SLOT(ServiceAPI, delOnRequestCompleted, void, (OnRequestCompletedCB, void*)),
    KVA_SLOT(ServiceAPI, delOnSystemChange, void, (OnSystemChangeCB, void*)),
    KVA_SLOT(ServiceAPI, delOnFileReceived, void, (OnFileReceivedCB, void*)),
    KVA_SLOT(ServiceAPI, delOnTransferFilesFinished, void, (OnTransferFilesFinishedCB, void*)),
    KVA_SLOT(ServiceAPI, delOnSystemInfoResponse, void, (OnSystemInfoResponseCB, void*)),
    KVA_SLOT(ServiceAPI, delOnNodesResponse, void, (OnNodesResponseCB, void*)),
    KVA_SLOT(ServiceAPI, delOnNodeInfoResponse, void, (OnNodeInfoResponseCB, void*)),
    KVA_SLOT(ServiceAPI, delOnBackupResponse, void, (OnBackupResponseCB, void*)),
    KVA_SLOT(ServiceAPI, delOnCommandRequest, void, (OnCommandRequestCB, void*)),
    KVA_SLOT(ServiceAPI, delOnCommandResponse, void, (OnCommandResponseCB, void*)),
    KVA_SLOT(ServiceAPI, delOnParamResponse, void, (OnParamResponseCB, void*)),
    KVA_SLOT(ServiceAPI, delOnShortMessage, void, (OnShortMessageCB, void*)),
    KVA_SLOT(ServiceAPI, delOnQueryObjects, void, (OnQueryObjectsCB, void*)),
    KVA_SLOT(ServiceAPI, delOnUserSwitched, void, (OnHandleCB, void*)),
    KVA_SLOT(ServiceAPI, logOn, std::int32_t, (const KessTypes::Binary16&, const std::wstring&, const std::wstring&, const std::wstring&, unsigned int&)),
    KVA_SLOT(ServiceAPI, logOn, std::int32_t, (const KessTypes::Binary16&, const std::wstring&, const std::wstring&, unsigned int&)),
    KVA_SLOT(ServiceAPI, logOn, std::int32_t, (const std::wstring&, unsigned int&)),
    KVA_SLOT(ServiceAPI, logOn, std::int32_t, (unsigned int&)),
    KVA_SLOT(ServiceAPI, logOff, std::int32_t, ()),
    KVA_SLOT(ServiceAPI, openSession, std::int32_t, (const std::wstring&, const std::wstring&, Session*&, std::uint32_t&)),
    KVA_SLOT(ServiceAPI, closeSession, std::int32_t, (Session*&)),
    KVA_SLOT(ServiceAPI, getSessionInfo, std::int32_t, (ServiceHandle&, Session*&)),
    KVA_SLOT(ServiceAPI, getSnapshotFileVersion, void, (int&, int&)),
    KVA_SLOT(ServiceAPI, getHistoryFileVersion, void, (int&, int&)),
    KVA_SLOT(ServiceAPI, checkFileConversion, std::int32_t, (const std::string&)),
    KVA_SLOT(ServiceAPI, writeFileDump, std::int32_t, (const std::string&, const std::string&)),
    KVA_SLOT(ServiceAPI, changePassword, std::int32_t, (const std::wstring&, const std::wstring&, const std::wstring&, Session*&)),
    KVA_SLOT(ServiceAPI, switchUser, std::int32_t, (const std::wstring&, const std::wstring&, unsigned int&, Session*&)),
    KVA_SLOT(ServiceAPI, getObj, std::int32_t, (ServiceHandle&, const KessTypes::Binary16&, std::int64_t&, Session*&)),
    KVA_SLOT(ServiceAPI, getObj, std::int32_t, (ServiceHandle&, const unsigned int&, const KessTypes::Binary16&, std::int64_t&, Session*&)),
    KVA_SLOT(ServiceAPI, getObjList, std::int32_t, (const ServiceHandle&, ObjList*&, ObjList*&)),
    KVA_SLOT(ServiceAPI, getObjList, std::int32_t, (ObjList*&, Session*&)),
    KVA_SLOT(ServiceAPI, getObjList, std::int32_t, (const ServiceHandle&, ObjList*&, std::int64_t&, Session*&)),
    KVA_SLOT(ServiceAPI, mergeObjList, std::int32_t, (const ServiceHandle&, ObjList*&, std::int64_t&, Session*&)),
    KVA_SLOT(ServiceAPI, getConfig, std::int32_t, (ConfigData&)),
    KVA_SLOT(ServiceAPI, getMyServiceID, std::int32_t, (KessTypes::Binary16&)),
    KVA_SLOT(ServiceAPI, getMyMainUnitID, std::int32_t, (KessTypes::Binary16&)),
    KVA_SLOT(ServiceAPI, getMyServiceObj, std::int32_t, (ServiceHandle&)),
    KVA_SLOT(ServiceAPI, getMyMainUnitObj, std::int32_t, (ServiceHandle&)),
    KVA_SLOT(ServiceAPI, getApplicationObj, std::int32_t, (ServiceHandle&, const std::wstring&)),
    KVA_SLOT(ServiceAPI, check, std::int32_t, (const ServiceHandle&, const ServiceHandle&, bool&)),
    KVA_SLOT(ServiceAPI, check, std::int32_t, (const ServiceHandle&, const unsigned int&, bool&)),
    KVA_SLOT(ServiceAPI, createObj, std::int32_t, (ServiceHandle&, const unsigned int&, Session*&)),
    KVA_SLOT(ServiceAPI, createObj, std::int32_t, (ServiceHandle&, const ServiceHandle&, bool, Session*&)),
    KVA_SLOT(ServiceAPI, createLocationObj, std::int32_t, (ServiceHandle&, const unsigned int&, const KessTypes::Binary16&, Session*&)),
    KVA_SLOT(ServiceAPI, createSingletonObj, std::int32_t, (ServiceHandle&, const unsigned int&, Session*&)),
    KVA_SLOT(ServiceAPI, createFilterObj, std::int32_t, (ServiceHandle&, const std::uint32_t&, const void*, const std::uint32_t*, Session*&)),
    KVA_SLOT(ServiceAPI, releaseObjHandle, std::int32_t, (ServiceHandle&)),
    KVA_SLOT(ServiceAPI, releaseObjList, std::int32_t, (ObjList*&)),
    KVA_SLOT(ServiceAPI, copyObjHandle, std::int32_t, (ServiceHandle&, const ServiceHandle&)),
    KVA_SLOT(ServiceAPI, setTag, std::int32_t, (const ServiceHandle&, ObjTag*)),
    KVA_SLOT(ServiceAPI, getTag, std::int32_t, (const ServiceHandle&, ObjTag*&)),
    KVA_SLOT(ServiceAPI, getAttrib, std::int32_t, (const ServiceHandle&, const std::uint8_t&, bool&, const std::uint8_t&, Session*&)),
    KVA_SLOT(ServiceAPI, getAttrib, std::int32_t, (const ServiceHandle&, const std::uint8_t&, std::uint8_t&, const std::uint8_t&, Session*&)),
    KVA_SLOT(ServiceAPI, getAttrib, std::int32_t, (const ServiceHandle&, const std::uint8_t&, std::int16_t&, const std::uint8_t&, Session*&)),
    KVA_SLOT(ServiceAPI, getAttrib, std::int32_t, (const ServiceHandle&, const std::uint8_t&, std::int32_t&, const std::uint8_t&, Session*&)),
    KVA_SLOT(ServiceAPI, getAttrib, std::int32_t, (const ServiceHandle&, const std::uint8_t&, std::int64_t&, const std::uint8_t&, Session*&)),
    KVA_SLOT(ServiceAPI, getAttrib, std::int32_t, (const ServiceHandle&, const std::uint8_t&, std::uint16_t&, const std::uint8_t&, Session*&)),
    KVA_SLOT(ServiceAPI, getAttrib, std::int32_t, (const ServiceHandle&, const std::uint8_t&, std::uint32_t&, const std::uint8_t&, Session*&)),
    KVA_SLOT(ServiceAPI, getAttrib, std::int32_t, (const ServiceHandle&, const std::uint8_t&, std::uint64_t&, const std::uint8_t&, Session*&)),
    KVA_SLOT(ServiceAPI, getAttrib, std::int32_t, (const ServiceHandle&, const std::uint8_t&, float&, const std::uint8_t&, Session*&)),
    KVA_SLOT(ServiceAPI, getAttrib, std::int32_t, (const ServiceHandle&, const std::uint8_t&, double&, const std::uint8_t&, Session*&)),
    KVA_SLOT(ServiceAPI, getAttrib, std::int32_t, (const ServiceHandle&, const std::uint8_t&, KessVaro::Tick&, const std::uint8_t&, Session*&)),
    KVA_SLOT(ServiceAPI, getAttrib, std::int32_t, (const ServiceHandle&, const std::uint8_t&, KessTypes::Binary16&, const std::uint8_t&, Session*&)),
    KVA_SLOT(ServiceAPI, getAttrib, std::int32_t, (const ServiceHandle&, const std::uint8_t&, KessVaro::ID&, const std::uint8_t&, Session*&)),
    KVA_SLOT(ServiceAPI, getAttrib, std::int32_t, (const ServiceHandle&, const std::uint8_t&, KessTypes::KVAArray&, const std::uint8_t&, Session*&)),
    KVA_SLOT(ServiceAPI, getAttrib, std::int32_t, (const ServiceHandle&, const std::uint8_t&, std::uint16_t&, KessTypes::ResString&, const std::uint8_t&, Session*&)),
    KVA_SLOT(ServiceAPI, getAttrib, std::int32_t, (const ServiceHandle&, const std::uint8_t&, KessTypes::ResString&, const std::uint8_t&, Session*&)),
    KVA_SLOT(ServiceAPI, getAttrib, std::int32_t, (const ServiceHandle&, const std::uint8_t&, std::wstring&, const std::uint8_t&, Session*&)),
    KVA_SLOT(ServiceAPI, setAttrib, std::int32_t, (const ServiceHandle&, const std::uint8_t&, const bool*, unsigned int&, const std::uint16_t&, bool, Session*&)),
    KVA_SLOT(ServiceAPI, setAttrib, std::int32_t, (const ServiceHandle&, const std::uint8_t&, const bool&, unsigned int&, bool, Session*&)),
    KVA_SLOT(ServiceAPI, setAttrib, std::int32_t, (const ServiceHandle&, const std::uint8_t&, const std::uint8_t*, unsigned int&, const std::uint16_t&, bool, Session*&)),
    KVA_SLOT(ServiceAPI, setAttrib, std::int32_t, (const ServiceHandle&, const std::uint8_t&, const std::uint8_t&, unsigned int&, bool, Session*&)),
    KVA_SLOT(ServiceAPI, setAttrib, std::int32_t, (const ServiceHandle&, const std::uint8_t&, const std::int16_t*, unsigned int&, const std::uint16_t&, bool, Session*&)),
    KVA_SLOT(ServiceAPI, setAttrib, std::int32_t, (const ServiceHandle&, const std::uint8_t&, const std::int16_t&, unsigned int&, bool, Session*&)),
    KVA_SLOT(ServiceAPI, setAttrib, std::int32_t, (const ServiceHandle&, const std::uint8_t&, const std::int32_t*, unsigned int&, const std::uint16_t&, bool, Session*&)),
    KVA_SLOT(ServiceAPI, setAttrib, std::int32_t, (const ServiceHandle&, const std::uint8_t&, const std::int32_t&, unsigned int&, bool, Session*&)),
    KVA_SLOT(ServiceAPI, setAttrib, std::int32_t, (const ServiceHandle&, const std::uint8_t&, const std::int64_t*, unsigned int&, const std::uint16_t&, bool, Session*&)),
    KVA_SLOT(ServiceAPI, setAttrib, std::int32_t, (const ServiceHandle&, const std::uint8_t&, const std::int64_t&, unsigned int&, bool, Session*&)),
    KVA_SLOT(ServiceAPI, setAttrib, std::int32_t, (const ServiceHandle&, const std::uint8_t&, const std::uint16_t*, unsigned int&, const std::uint16_t&, bool, Session*&)),
    KVA_SLOT(ServiceAPI, setAttrib, std::int32_t, (const ServiceHandle&, const std::uint8_t&, const std::uint16_t&, unsigned int&, bool, Session*&)),
    KVA_SLOT(ServiceAPI, setAttrib, std::int32_t, (const ServiceHandle&, const std::uint8_t&, const std::uint32_t*, unsigned int&, const std::uint16_t&, bool, Session*&)),
    KVA_SLOT(ServiceAPI, setAttrib, std::int32_t, (const ServiceHandle&, const std::uint8_t&, const std::uint32_t&, unsigned int&, bool, Session*&)),
    KVA_SLOT(ServiceAPI, setAttrib, std::int32_t, (const ServiceHandle&, const std::uint8_t&, const std::uint64_t*, unsigned int&, const std::uint16_t&, bool, Session*&)),
    KVA_SLOT(ServiceAPI, setAttrib, std::int32_t, (const ServiceHandle&, const std::uint8_t&, const std::uint64_t&, unsigned int&, bool, Session*&)),
    KVA_SLOT(ServiceAPI, setAttrib, std::int32_t, (const ServiceHandle&, const std::uint8_t&, const float*, unsigned int&, const std::uint16_t&, bool, Session*&)),
    KVA_SLOT(ServiceAPI, setAttrib, std::int32_t, (const ServiceHandle&, const std::uint8_t&, const float&, unsigned int&, bool, Session*&)),
    KVA_SLOT(ServiceAPI, setAttrib, std::int32_t, (const ServiceHandle&, const std::uint8_t&, const double*, unsigned int&, const std::uint16_t&, bool, Session*&)),
    KVA_SLOT(ServiceAPI, setAttrib, std::int32_t, (const ServiceHandle&, const std::uint8_t&, const double&, unsigned int&, bool, Session*&)),
    KVA_SLOT(ServiceAPI, setAttrib, std::int32_t, (const ServiceHandle&, const std::uint8_t&, const KessVaro::Tick*, unsigned int&, const std::uint16_t&, bool, Session*&)),
    KVA_SLOT(ServiceAPI, setAttrib, std::int32_t, (const ServiceHandle&, const std::uint8_t&, const KessVaro::Tick&, unsigned int&, bool, Session*&)),
    KVA_SLOT(ServiceAPI, setAttrib, std::int32_t, (const ServiceHandle&, const std::uint8_t&, const KessTypes::Binary16*, unsigned int&, const std::uint16_t&, bool, Session*&)),
    KVA_SLOT(ServiceAPI, setAttrib, std::int32_t, (const ServiceHandle&, const std::uint8_t&, const KessTypes::Binary16&, unsigned int&, bool, Session*&)),
    KVA_SLOT(ServiceAPI, setAttrib, std::int32_t, (const ServiceHandle&, const std::uint8_t&, const KessVaro::ID*, unsigned int&, const std::uint16_t&, bool, Session*&)),
    KVA_SLOT(ServiceAPI, setAttrib, std::int32_t, (const ServiceHandle&, const std::uint8_t&, const KessVaro::ID&, unsigned int&, bool, Session*&)),
    KVA_SLOT(ServiceAPI, setAttrib, std::int32_t, (const ServiceHandle&, const std::uint8_t&, const KessTypes::KVAArray&, unsigned int&, bool, Session*&)),
    KVA_SLOT(ServiceAPI, setAttrib, std::int32_t, (const ServiceHandle&, const std::uint8_t&, const KessTypes::ResString&, unsigned int&, bool, Session*&)),
    KVA_SLOT(ServiceAPI, setAttrib, std::int32_t, (const ServiceHandle&, const std::uint8_t&, const std::wstring&, unsigned int&, bool, Session*&)),
    KVA_SLOT(ServiceAPI, getGroup, std::int32_t, (const ServiceHandle&, const std::uint8_t&, std::vector<KessTypes::KVAArray>&, Session*&)),
    KVA_SLOT(ServiceAPI, setGroup, std::int32_t, (const ServiceHandle&, const std::uint8_t&, const std::vector<KessTypes::KVAArray>&, unsigned int&, bool, Session*&)),
    KVA_SLOT(ServiceAPI, setGroups, std::int32_t, (const ServiceHandle&, const std::uint8_t&, const GroupValues*, unsigned int&, bool, Session*&)),
    KVA_SLOT(ServiceAPI, updateObj, std::int32_t, (const ServiceHandle&, const ServiceHandle&, bool, unsigned int&, bool, Session*&)),
    KVA_SLOT(ServiceAPI, registerObj, std::int32_t, (const ServiceHandle&, unsigned int&, const KessTypes::Binary16&, std::int64_t&, Session*&)),
    KVA_SLOT(ServiceAPI, deleteObj, std::int32_t, (const ServiceHandle&, unsigned int&, Session*&)),
    KVA_SLOT(ServiceAPI, getObjProperties, std::int32_t, (const ServiceHandle&, ObjProps&)),
    KVA_SLOT(ServiceAPI, getGroupProperties, std::int32_t, (const ServiceHandle&, const std::uint8_t&, GroupProps&)),
    KVA_SLOT(ServiceAPI, getAttribProperties, std::int32_t, (const ServiceHandle&, const std::uint8_t&, AttribProps&)),
    KVA_SLOT(ServiceAPI, getObjTypeVersion, std::int32_t, (const unsigned int&, std::uint16_t&, std::uint16_t&)),
    KVA_SLOT(ServiceAPI, isObjRegistered, std::int32_t, (const ServiceHandle&, bool&)),
    KVA_SLOT(ServiceAPI, isObjAvailable, std::int32_t, (const ServiceHandle&, bool&)),
    KVA_SLOT(ServiceAPI, getObjTransaction, std::int32_t, (const ServiceHandle&, std::int64_t&)),
    KVA_SLOT(ServiceAPI, getObjID, std::int32_t, (const ServiceHandle&, KessTypes::Binary16&)),
    KVA_SLOT(ServiceAPI, getCurrentUser, std::int32_t, (ServiceHandle&)),
    KVA_SLOT(ServiceAPI, getUserRights, std::int32_t, (std::uint8_t&)),
    KVA_SLOT(ServiceAPI, getAttribAccess, std::int32_t, (const ServiceHandle&, const std::uint8_t&, bool&, bool&)),
    KVA_SLOT(ServiceAPI, getUserObjs, std::int32_t, (ObjList*&, int, std::uint8_t)),
    KVA_SLOT(ServiceAPI, transactionStart, std::int32_t, (ObjList*&, std::int64_t&)),
    KVA_SLOT(ServiceAPI, transactionStart, std::int32_t, (const ServiceHandle&, std::int64_t&)),
    KVA_SLOT(ServiceAPI, transactionCommit, std::int32_t, (std::int64_t&, unsigned int&, Session*&)),
    KVA_SLOT(ServiceAPI, transactionClose, std::int32_t, (std::int64_t&)),
    KVA_SLOT(ServiceAPI, backup, std::int32_t, (unsigned int&, const std::string&, const KessTypes::Binary16&, const KessTypes::Binary16&)),
    KVA_SLOT(ServiceAPI, changeSystemID, std::int32_t, (const SystemChangeRequest&, unsigned int&)),
    KVA_SLOT(ServiceAPI, getSystemsInfo, std::int32_t, (const SystemsInfoRequest&, unsigned int&)),
    KVA_SLOT(ServiceAPI, getNodes, std::int32_t, (const NodesRequest&, unsigned int&)),
    KVA_SLOT(ServiceAPI, getNodeInfo, std::int32_t, (const NodeInfoRequest&, unsigned int&)),
    KVA_SLOT(ServiceAPI, commandRequest, std::int32_t, (const CommandRequest&, unsigned int&)),
    KVA_SLOT(ServiceAPI, log, std::int32_t, (const LogEntryPush&)),
    KVA_SLOT(ServiceAPI, paramRequest, std::int32_t, (const ParamRequest&, unsigned int&)),
    KVA_SLOT(ServiceAPI, sendShortMessage, std::int32_t, (const ShortMessage&)),
    KVA_SLOT(ServiceAPI, beginAction, std::int32_t, (bool)),
    KVA_SLOT(ServiceAPI, suspendAction, std::int32_t, ()),
    KVA_SLOT(ServiceAPI, waitAction, std::int32_t, (KessTypes::KVAError::Holder&)),
    KVA_SLOT(ServiceAPI, getActionResult, std::int32_t, (KessTypes::KVAError::Holder&)),
    KVA_SLOT(ServiceAPI, endAction, std::int32_t, (std::uint32_t)),
    KVA_SLOT(ServiceAPI, setActionError, std::int32_t, (std::int32_t, const ServiceHandle&, std::uint8_t, std::uint8_t)),
    KVA_SLOT(ServiceAPI, createAutoUpdateObjList, AutoUpdateObjList*, ()),
    KVA_SLOT(ServiceAPI, transferFiles, std::int32_t, (const FileTransfer::FileTransferConfig&, unsigned int&)),
    KVA_SLOT(ServiceAPI, waitForHandles, std::int32_t, (std::uint32_t, const int*, std::uint32_t)),
    KVA_SLOT(ServiceAPI, waitForSyncEvents, std::int32_t, (std::uint32_t, KessTools::SyncEvent**, std::uint32_t)),
    KVA_SLOT(ServiceAPI, getAttrib, std::int32_t, (const ServiceHandle&, const std::uint8_t&, std::uint16_t&, const char16_t*&, const std::uint8_t&, Session*&)),
    KVA_SLOT(ServiceAPI, lockStore, void, ()),
    KVA_SLOT(ServiceAPI, unlockStore, void, ()),
    KVA_SLOT(ServiceAPI, createObjExt, std::int32_t, (ServiceHandle&, const unsigned int&, const KessTypes::Binary16&, Session*&)),
    KVA_SLOT(ServiceAPI, getObjAccesses, std::int32_t, (const ServiceHandle&, std::uint16_t&)),
    KVA_SLOT(ServiceAPI, cpSystem, std::int32_t, (const std::string&, const KessTypes::Binary16&, const KessTypes::Binary16&, const KessTypes::Binary16&, const std::wstring&, const KessTypes::Binary16&, bool)),
    KVA_SLOT(ServiceAPI, mvSystem, std::int32_t, (const std::string&, const KessTypes::Binary16&, const KessTypes::Binary16&, const KessTypes::Binary16&, const std::wstring&, const KessTypes::Binary16&, bool)),
    KVA_SLOT(ServiceAPI, restore, std::int32_t, (unsigned int&, const std::string&, bool, const KessTypes::Binary16&, const KessTypes::Binary16&)),
};

// The history interface is checked against its own numbering: its first row must land at slot 0.
// The test therefore holds only if HistServiceAPI's vtable begins with these eight operations, in
// this order, rather than continuing after ServiceAPI's slots.
const Slot kHistSlots[] = {
    KVA_SLOT(HistServiceAPI, addOnHistoryReceived, void, (OnHistoryReceivedCB, void*)),
    KVA_SLOT(HistServiceAPI, addOnHistoryCount, void, (OnHistoryCountCB, void*)),
    KVA_SLOT(HistServiceAPI, delOnHistoryReceived, void, (OnHistoryReceivedCB, void*)),
    KVA_SLOT(HistServiceAPI, delOnHistoryCount, void, (OnHistoryCountCB, void*)),
    KVA_SLOT(HistServiceAPI, request, std::int32_t, (unsigned int&, const ServiceHandle&)),
    KVA_SLOT(HistServiceAPI, cancelRequest, std::int32_t, (unsigned int&)),
    KVA_SLOT(HistServiceAPI, getHistObjList, std::int32_t, (const unsigned int&, HistObjList*&)),
    KVA_SLOT(HistServiceAPI, releaseHistObjList, std::int32_t, (HistObjList*&)),
};

// ServiceProbe appends one virtual function after everything ServiceAPI declares. Under the
// Itanium layout, a class with a single dynamic base places its new virtual functions after all of
// that base's slots. The slot of probe therefore equals the number of slots ServiceAPI occupies,
// destructor entries included.
struct ServiceProbe : ServiceAPI {
    // Declared pure so that no body has to exist for &ServiceProbe::probe to be formed. This also
    // keeps the class abstract, so it can never be constructed.
    virtual void probe() = 0;
};
// The same measuring device for HistServiceAPI: the slot of probe counts every slot of that
// interface.
struct HistProbe : HistServiceAPI {
    virtual void probe() = 0;
};

// For each interface, this checks that the table lists exactly the expected number of operations
// and that row i lands in vtable slot i. Suppose a new operation were declared before setConfig:
// setConfig would report slot 2 while its row index stays 1, and every later row would shift the
// same way. The first failing row is then the one just after the insertion. Swapping two overload
// declarations makes just those two rows report each other's index.
TEST(ServiceApiLayout, EveryOperationSitsAtItsPosition) {
    // The count is asserted before the loop, so a row dropped from or added to the table stops the
    // test at once. ASSERT_EQ returns from the test body on failure, so the history checks below
    // are skipped in that case too.
    ASSERT_EQ(std::size(kServiceSlots), 237u);
    // i is cast to ptrdiff_t so both sides of the comparison share the signed type of slot, which
    // can be -1. EXPECT_EQ keeps running after a mismatch, so every displaced row is reported in
    // one run, each labelled by the streamed name.
    for (std::size_t i = 0; i < std::size(kServiceSlots); ++i)
        EXPECT_EQ(kServiceSlots[i].slot, static_cast<std::ptrdiff_t>(i)) << kServiceSlots[i].name;
    // The same count check for the history table. It is reached only when the service count
    // assertion above has passed.
    ASSERT_EQ(std::size(kHistSlots), 8u);
    // The same per-row comparison, with the history rows expected at slots 0 to 7.
    for (std::size_t i = 0; i < std::size(kHistSlots); ++i)
        EXPECT_EQ(kHistSlots[i].slot, static_cast<std::ptrdiff_t>(i)) << kHistSlots[i].name;
}

// The first test fixes where the listed operations sit, but it cannot see a virtual function
// declared after the last listed one, whether before or after the destructor. For ServiceAPI, the
// 237 operations fill slots 0 to 236 and the two destructor entries fill 237 and 238, so the first
// free slot is 239. Any extra entry, or a non-virtual destructor, moves probe away from 239.
TEST(ServiceApiLayout, DestructorIsLastSoAddedOperationsFollowIt) {
    // The virtual destructor takes two slots (complete and deleting) after the operations.
    EXPECT_EQ(slotOf(&ServiceProbe::probe), 239);
    // For the history interface: 8 operations in slots 0 to 7 and the destructor pair in 8 and 9,
    // so probe must sit at 10.
    EXPECT_EQ(slotOf(&HistProbe::probe), 10);
}

// Exercises the factory and two version queries on a live instance. The queries go through the
// same vtable positions the first test checks.
TEST(ServiceApiLayout, FactoryGivesIndependentFrameworks) {
    // Each call without an argument is expected to produce its own instance. Both a and b are
    // passed to destroyInstance before the test ends.
    ServiceAPI* a = ServiceAPIFactory::getInstance();
    ServiceAPI* b = ServiceAPIFactory::getInstance();
    // Distinct pointers show that the no-argument getInstance creates a new framework on each call
    // rather than returning a shared one.
    EXPECT_NE(a, b);
    // Passing an existing instance is expected to return a non-null pointer. The test checks only
    // that, not whether the result equals a.
    EXPECT_NE(ServiceAPIFactory::getInstance(a), nullptr);
    // A null argument yields null, so callers of this overload must check the result before using
    // it.
    EXPECT_EQ(ServiceAPIFactory::getInstance(nullptr), nullptr);
    // Both outputs start at values that differ from the expected ones, so the checks below prove
    // the call wrote them: major must change from 0 to 5 and minor from 1 to 0.
    int major = 0, minor = 1;
    // Results come back only through the two reference parameters. The function returns void, so
    // there is no status code to check.
    a->getSnapshotFileVersion(major, minor);
    EXPECT_EQ(major, 5);
    EXPECT_EQ(minor, 0);
    // Reuses the same variables. major must now read 6, while minor is not checked for the history
    // file, so whatever this call leaves in it goes untested.
    a->getHistoryFileVersion(major, minor);
    EXPECT_EQ(major, 6);
    // The test expects a to read null afterwards, which holds only if destroyInstance receives the
    // caller's pointer variable itself rather than a copy. b is released the same way so that no
    // instance outlives the test.
    ServiceAPIFactory::destroyInstance(a);
    ServiceAPIFactory::destroyInstance(b);
    // Because the caller's pointer has been nulled, a later destroyInstance through the same
    // variable sees null instead of a released instance.
    EXPECT_EQ(a, nullptr);
    // A second destroy with the already-null pointer is expected to do nothing and leave a still
    // null. A double release through the same variable therefore must not crash the test.
    ServiceAPIFactory::destroyInstance(a);
    EXPECT_EQ(a, nullptr);
}

}  // namespace
