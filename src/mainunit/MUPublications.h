#pragma once
// Publications reaching the MainUnit: a change is applied, persisted and handed on to the local
// services whose filters select the object (those that keep, lose and gain it apart); node objects
// introduce services and MainUnits, filter objects become subscriptions. It also publishes the
// frame's own state, and keeps what a change in hand overwrites, for the change requests as well.
// Its prepared messages and lists are used under the store lock only.

#include <atomic>
#include <cstdint>
#include <optional>
#include <span>
#include <sstream>

#include "KessTypes/Binary16.h"
#include "KessVaro/DDIMsg.h"
#include "KessVaro/ObjProps.h"
#include "ddi/MUEntry.h"
#include "ddi/messages/MsgKind.h"
#include "objstore/FanOut.h"
#include "objstore/ObjUndo.h"

namespace KessVaro {

class CustomMsg;
class MUDelivery;
class MUFrame;
class MUGate;
class ObjHandle;
class ObjHeader;
struct MUContext;
enum EMUState : std::int32_t;

class MUPublications {
public:
    // The parts of a frame log under the frame's name.
    static constexpr const char* kLoc = "MUFrame";

    MUPublications(MUContext& context, MUFrame& frame, MUDelivery& delivery, MUGate& gate);
    MUPublications(const MUPublications&) = delete;
    MUPublications& operator=(const MUPublications&) = delete;

    // Headers of the prepared messages: this MainUnit (own: its entry's ID) as sender in its system.
    void prepare(const KessTypes::Binary16& systemId, const KessTypes::Binary16& own);

    // What the dispatch of one publication hands its handler: the kind's name and the text of the
    // kind line a handler asks for (made only when that line will be written: a stream per
    // publication costs more than its handling).
    struct PublishWork {
        const char* name = nullptr;
        bool kindLine = false;  // the kind line (name, payload text) follows the handling
        std::optional<std::ostringstream> text;
        std::ostringstream& payloadText() {
            if (!text) text.emplace();
            return *text;
        }
        // Whether the kind line of a handling with this result will be written.
        static bool wantText(std::int32_t rc);
    };
    using Handler = std::int32_t (MUPublications::*)(PublishMsg&, PublishWork&);
    using Kind = MsgKind<Handler>;
    // The publications the MainUnit takes, one row each: the one place a kind of publication is
    // added. A data type without a row is not handled. Admitted before log-on: the kinds of which
    // some publications (the end of a synchronisation, the service's own Service object) come
    // before it; the gate looks at their content.
    static std::span<const Kind> kinds();

    // The dispatch of a publication through the table.
    std::int32_t onPublish(PublishMsg* msg);
    std::int32_t processObjPublish(PublishMsg& msg, ObjHeader& header, bool& force, std::uint8_t contentType,
                                   const KessTypes::Binary16* filterId);
    std::int32_t processNodeObjPublish(PublishMsg& msg, ObjHeader& header, std::uint8_t contentType,
                                       std::uint8_t access);
    std::int32_t processFilterObjPublish(PublishMsg& msg, ObjHeader& header, std::uint8_t contentType,
                                         std::uint16_t dataType);
    void distributePrivateObj(PublishMsg& msg);
    // The frame's state to the connected services and MainUnits; store lock held.
    void publishState(EMUState state);

    // ---- a change that could not be written (store lock held)
    // Keeps what the change in the message (read position behind its ObjHeader) overwrites: the
    // group of an attribute or a group, every group of a whole object.
    void keepBeforeChange(ObjHandle* handle, CustomMsg& msg, std::uint8_t contentType);
    // What the change in hand overwrites, kept until it is written.
    ObjUndo& changeUndo() { return m_ChangeUndo; }
    // Takes back a change of the object that could not be written: the groups kept are put back,
    // an object the change made is taken out of the registry.
    void undoUnwrittenChange(ObjHandle* handle, bool created, const char* operation, std::int32_t code);
    std::uint64_t getUnwrittenChanges() const { return m_nUnwrittenChanges.load(); }

    // The prepared publication to the services, which the change requests reuse; store lock held.
    PublishMsg& outgoing() { return m_Publish; }

private:
    // ---- the handlers of the table's rows
    std::int32_t onObjectPublish(PublishMsg& msg, PublishWork& work);
    std::int32_t onSyncPublishObj(PublishMsg& msg, PublishWork& work);
    std::int32_t onTransPublishObj(PublishMsg& msg, PublishWork& work);
    std::int32_t onLogEntryPush(PublishMsg& msg, PublishWork& work);
    std::int32_t onShortMessage(PublishMsg& msg, PublishWork& work);
    // A filter synchronised from another MainUnit, to the service here that executes it.
    std::int32_t handFilterToService(ObjHandle* handle, const ObjHeader& header);

    MUContext& m_C;
    MUFrame& m_Frame;
    MUDelivery& m_Delivery;
    MUGate& m_Gate;
    PublishMsg m_Publish;
    PublishMsg m_PublishMU;
    // Receiver lists and object description of a publication, kept for their storage.
    struct Receivers {
        ServiceEntryList local;
        FanOut<ServiceEntry*> services;
        ObjProps props;
    } m_Receivers;
    ObjUndo m_ChangeUndo;
    std::atomic<std::uint64_t> m_nUnwrittenChanges{0};
};

}  // namespace KessVaro
