#pragma once
// What the MainUnit takes from its local services. Until a service has logged on it may send only
// what its log-on needs; after that, changes of user, rights and configuration objects follow its
// user's rights here, whatever the service checked itself; and a password digest it sends back empty
// (it never got one) stands for the stored digest. It follows the frame's store, own entry, rights
// and log-on handling through init and deinit.

#include <cstdint>
#include <memory>

#include "KessTypes/Binary16.h"
#include "ddi/messages/ObjMsgLayout.h"
#include "ddi/messages/ObjRequestView.h"

namespace KessVaro {

class CustomMsg;
class MUAccessRights;
class MUAuthentication;
class MUEntry;
class ObjHandle;
class ObjManager;
class PublishMsg;
class RequestMsg;

class MUGate {
public:
    MUGate(ObjManager*& store, MUEntry*& own, MUAccessRights*& rights,
           std::unique_ptr<MUAuthentication>& authentication);
    MUGate(const MUGate&) = delete;
    MUGate& operator=(const MUGate&) = delete;

    // 0, or the refusal of a request from a local service (answered by the dispatch). view: the
    // request read as an object request, when it is one; beforeLogOn: its kind is one a service may
    // send before it has logged on (the request table's column).
    std::int32_t admitRequest(RequestMsg& request, const ObjRequestView* view, bool beforeLogOn);
    // 0, or the refusal of a publication from a local service. beforeLogOn: its kind is one of
    // which some publications come before the service's log-on (the publication table's column);
    // which ones, their content says.
    std::int32_t admitPublication(PublishMsg& msg, bool beforeLogOn);
    bool isServiceLoggedOn(const KessTypes::Binary16& serviceId);
    // A password change carries the old digest behind the new one: it is checked here, and the
    // request goes on with the new digest alone, and view is read from it again. 0 when the request
    // is none.
    std::int32_t takePasswordProof(RequestMsg& request, ObjRequestView& view, ObjHandle* handle);

    // The attribute no service gets (the user's password digest); unset before the frame's init.
    const WithheldAttrib& getWithheldAttrib() const { return m_Withheld; }
    // Set by init before the endpoint's threads run.
    void setWithheldAttrib(const WithheldAttrib& withheld) { m_Withheld = withheld; }

private:
    ObjManager* store() const { return *m_ppStore; }
    MUEntry* own() const { return *m_ppOwn; }

    // Withheld values that a service's message carries as zeros become the stored ones: the service
    // never had them, and its change leaves them as they are.
    void restoreWithheld(CustomMsg& msg, const ObjMsgLayout& layout);
    void restoreWithheld(CustomMsg& msg, std::uint32_t typeId, const KessTypes::Binary16& id, const ObjDumpPart& part);
    // The rights of a service's session on the groups of a user, rights or configuration object
    // that the message writes (creating it when it is new).
    std::int32_t checkServiceRights(const ObjMsgLayout& layout, const KessTypes::Binary16& service);

    ObjManager** m_ppStore;
    MUEntry** m_ppOwn;
    MUAccessRights** m_ppRights;
    std::unique_ptr<MUAuthentication>* m_pAuthentication;
    WithheldAttrib m_Withheld;
};

}  // namespace KessVaro
