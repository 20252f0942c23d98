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
class ObjectPublish;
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
    // Counts and logs a change the snapshot did not take, once it has been taken back.
    void reportUnwrittenChange(ObjHandle* handle, const char* operation, std::int32_t code);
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

    // What a publication's apply wrote besides a group's index: the whole object, or nothing to persist.
    static constexpr std::int16_t kWholeObject = -2;
    static constexpr std::int16_t kNothing = -1;
    // Reads the published change into the object; written: what to persist (store lock held).
    std::int32_t applyPublished(PublishMsg& msg, ObjHeader& header, ObjHandle* handle, bool& force,
                                std::uint8_t contentType, std::int16_t& written);

    // What a class of a publication's receivers gets, into m_Publish (EFanOut::None: keep's, once).
    std::int32_t framePublished(EFanOut kind, std::int32_t rc, PublishMsg& msg, ObjHandle* handle,
                                std::uint8_t contentType, ObjectPublish& payload);
    void releaseFilterOwner(ServiceEntry* filterOwner, bool local);

    // ---- the node objects' own steps (store lock held)
    // The entry a service object belongs to, and whether it is a service of this MainUnit.
    struct NodeEntry {
        ServiceEntry* entry = nullptr;
        MUEntry* holder = nullptr;
        bool local = true;
    };
    // A MainUnit's object, of a MainUnit this one knows, to the own services.
    std::int32_t applyMainUnitObj(PublishMsg& msg, ObjHeader& header, std::uint8_t contentType);
    // A local service's own service object, tried on a copy: NO_WRITE_ACCESS for another's.
    std::int32_t tryServiceObj(PublishMsg& msg, ObjHeader& header, std::uint8_t contentType, ObjHandle* handle,
                               bool exists);
    std::int32_t attachNodeEntry(ObjHandle* handle, const KessTypes::Binary16& sender, NodeEntry& node);

    // ---- the filter objects' own steps
    // The filter's owner (a service of this MainUnit, or one of another MainUnit that sent it) and the
    // sender's entry, each with a reference.
    struct FilterParties {
        bool local = false;
        MUEntry* senderMU = nullptr;
        ServiceEntry* owner = nullptr;
        MUEntry* ownerHolder = nullptr;
    };
    struct FilterState {
        bool prevValid = false, valid = false, sync = false;
        std::uint8_t prevKind = 1, kind = 1;
    };
    std::int32_t findFilterParties(PublishMsg& msg, const ObjHeader& header, FilterParties& parties);
    void releaseFilterParties(FilterParties& parties);
    // Another MainUnit's filter this one does not take: for applications it does not know, or equal to
    // one it has (store lock held).
    bool isDroppedFilter(ObjHandle* handle, const ObjHeader& header, const FilterParties& parties);
    // The owner's subscriptions after the filter's change (store lock held).
    std::int32_t subscribe(ObjHandle* handle, const FilterParties& parties, FilterState& state);
    // A valid filter to the filter thread (a MainUnit's filter) or its service, and a local one on to
    // the synchronised MainUnits.
    std::int32_t passOnFilter(PublishMsg& msg, const ObjHeader& header, ObjHandle* handle, ObjHandle* previous,
                              const FilterParties& parties, bool sync);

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
