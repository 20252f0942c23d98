/*
 * Creates statement objects: new store objects of the statement type, each describing one
 * selection as a set of attributes. Every public builder hands the shared build function a fixed
 * list of writes. build creates the object under a new UUID and runs the writes in order through a
 * Writer, which takes the store lock for each write; it stops at the first failure. On failure the
 * handle is freed except on TARGET_RESERVED, the code is logged, and it is returned to the caller.
 */
#include "objstore/Statement.h"

#include <functional>

#include "KessTools/Logger.h"
#include "KessTools/UUIDGen.h"
#include "KessVaro/Results.h"
#include "objstore/DataTypes.h"
#include "objstore/ObjHandle.h"
#include "objstore/ObjManager.h"
#include "objstore/Select.h"

namespace KessVaro {

using KessTypes::Binary16;

namespace {

// Writes one attribute of a new statement with one element; positive codes (value unchanged) count as success.
class Writer {
public:
    // Keeps references, not copies, of the handle, time and changer, so those must outlive the
    // writer; in build they are the caller's arguments.
    Writer(ObjManager& manager, ObjHandle*& handle, const std::uint64_t& time, const Binary16& changer)
        : m_Manager(manager), m_Handle(handle), m_Time(time), m_Changer(changer) {}

    // The statement is not listed yet; the lock is the store's rule for every write of a group.
    Writer& byte(std::uint8_t attrib, std::uint8_t value) {
        // Each write takes and releases the lock on its own, so other threads may use the store
        // between two attributes of one statement.
        KessTools::CriticalSection::Lock lock(m_Manager.getLock());
        // Copied into a local so its address can be passed as a one-element array.
        const unsigned char v = value;
        return done(m_Manager.setAttribUnsave<DT::Byte>(m_Handle, false, m_Time, m_Changer, attrib, &v, 1, true));
    }
    Writer& text(std::uint8_t attrib, const std::wstring& value) {
        KessTools::CriticalSection::Lock lock(m_Manager.getLock());
        return done(m_Manager.setAttribUnsave(m_Handle, false, m_Time, m_Changer, attrib, value, true));
    }
    Writer& bin16(std::uint8_t attrib, const Binary16& value) {
        KessTools::CriticalSection::Lock lock(m_Manager.getLock());
        return done(
            m_Manager.setAttribUnsave<DT::Binary16>(m_Handle, false, m_Time, m_Changer, attrib, &value, 1, true));
    }
    // Holds the code of the latest write only; each builder lambda reads it straight after its own
    // write.
    std::int32_t result() const { return m_nResult; }
    std::int32_t m_nResult = Result::OK;

private:
    Writer& done(std::int32_t result) {
        // Positive codes become OK, so a write that left the value unchanged does not stop build;
        // negative codes pass through.
        m_nResult = result > 0 ? Result::OK : result;
        return *this;
    }
    ObjManager& m_Manager;
    ObjHandle*& m_Handle;
    const std::uint64_t& m_Time;
    const Binary16& m_Changer;
};

// Makes the statement object and runs the builder's writes, stopping at the first failure.
std::int32_t build(ObjManager& manager, ObjHandle*& out, const std::uint64_t& time, const Binary16& changer,
                   const char* name, const char* location,
                   const std::vector<std::function<std::int32_t(Writer&)>>& writes) {
    Binary16 id;
    // Each statement gets a new UUID from UUIDGen as its ObjID, so repeated calls with the same
    // arguments create separate objects.
    KessTools::UUIDGen::get(id);
    // The writes run only when newObj returns exactly OK; any other code skips them and is
    // returned as it is, positive codes included.
    std::int32_t result = manager.newObj(out, Statement::mc_TypeID, id, time, changer);
    if (result == Result::OK) {
        Writer writer(manager, out, time, changer);
        for (const auto& write : writes) {
            result = write(writer);
            // The first negative code skips the remaining writes, leaving a partly written object
            // that is freed below.
            if (result < 0) break;
        }
        if (result > 0) result = Result::OK;
    }
    if (result < 0) {
        // On TARGET_RESERVED the handle stays in out; on any other failure it is freed when set.
        if (result != Result::TARGET_RESERVED && out != nullptr) freeObjHandle(out);
        // Every failure is logged at fatal level with the builder's name and source tag,
        // TARGET_RESERVED included.
        KVA_LOG(KessTools::ELogLevel_FATAL, location, name << " faild: Erro code: " << result);
    }
    return result;
}

using namespace StatementAttrib;

}  // namespace

// Every builder writes each attribute its selection depends on, so that the result does not hang on the
// defaults of the statement type's definition.

std::int32_t Statement::authenticateUser(ObjManager& manager, const std::wstring& userName, ObjHandle*& out,
                                         const std::uint64_t& time, const Binary16& changer) {
    // Selects objects of the user type whose attribute 3 equals userName as text: one selection
    // entry plus one attribute part on condition 0.
    return build(manager, out, time, changer, "authenticateUser", "Statement(54)",
                 {[](Writer& w) { return w.byte(SEL_KIND, ESelectKind_TYPE_ID).result(); },
                  [](Writer& w) { return w.bin16(SEL_VALUE, Binary16(Statement::mc_UserTypeID)).result(); },
                  [](Writer& w) { return w.byte(PART_COND, 0).result(); },
                  [](Writer& w) { return w.byte(PART_KIND, EWhereKind_ATTRIB).result(); },
                  [](Writer& w) { return w.byte(PART_ATTRIB, 3).result(); },
                  [](Writer& w) { return w.byte(PART_OP, EOperator_EQ).result(); },
                  [&](Writer& w) { return w.text(PART_TEXT, userName).result(); }});
}

std::int32_t Statement::objecttype(ObjManager& manager, std::uint32_t typeID, ObjHandle*& out,
                                   const std::uint64_t& time, const Binary16& changer) {
    // A type-ID selection with no parts, so every object of typeID.
    return build(manager, out, time, changer, "objecttype", "Statement(92)",
                 {[](Writer& w) { return w.byte(SEL_KIND, ESelectKind_TYPE_ID).result(); },
                  [&](Writer& w) { return w.bin16(SEL_VALUE, Binary16(typeID)).result(); }});
}

std::int32_t Statement::scope(ObjManager& manager, std::int32_t scopeID, ObjHandle*& out, const std::uint64_t& time,
                              const Binary16& changer) {
    // scopeID is signed, so the Binary16 is built from its int32 form, as in objectclass.
    return build(manager, out, time, changer, "scope", "Statement(130)",
                 {[](Writer& w) { return w.byte(SEL_KIND, ESelectKind_SCOPE).result(); },
                  [&](Writer& w) { return w.bin16(SEL_VALUE, Binary16(scopeID)).result(); }});
}

std::int32_t Statement::attribute(ObjManager& manager, std::uint32_t attribIndex, const std::uint32_t& op,
                                  const Binary16& value, ObjHandle*& out, const std::uint64_t& time,
                                  const Binary16& changer) {
    // Only a where part on condition 0, no selection entry; attribIndex and op keep their low 8
    // bits, so they must be below 256 (257 would be stored as 1).
    return build(manager, out, time, changer, "attribute", "Statement(172)",
                 {[](Writer& w) { return w.byte(PART_COND, 0).result(); },
                  [](Writer& w) { return w.byte(PART_KIND, EWhereKind_ATTRIB).result(); },
                  [&](Writer& w) { return w.byte(PART_ATTRIB, static_cast<std::uint8_t>(attribIndex)).result(); },
                  [&](Writer& w) { return w.byte(PART_OP, static_cast<std::uint8_t>(op)).result(); },
                  [&](Writer& w) { return w.bin16(PART_VALUE, value).result(); }});
}

std::int32_t Statement::ownerObjects(ObjManager& manager, const Binary16& owner, ObjHandle*& out,
                                     const std::uint64_t& time, const Binary16& changer) {
    // Owner parts carry no attribute index, only operator EQ and the owner ID as value.
    return build(manager, out, time, changer, "ownerObjects", "Statement(213)",
                 {[](Writer& w) { return w.byte(PART_COND, 0).result(); },
                  [](Writer& w) { return w.byte(PART_KIND, EWhereKind_OWNER).result(); },
                  [](Writer& w) { return w.byte(PART_OP, EOperator_EQ).result(); },
                  [&](Writer& w) { return w.bin16(PART_VALUE, owner).result(); }});
}

std::int32_t Statement::objectclass(ObjManager& manager, std::uint16_t classID, const std::uint32_t& selector,
                                    ObjHandle*& out, const std::uint64_t& time, const Binary16& changer) {
    // Any nonzero selector chooses the class tree kind, zero the plain classification; classID is
    // widened to int32 before conversion, like scopeID.
    const std::uint8_t kind = selector != 0 ? ESelectKind_CLASS_TREE : ESelectKind_CLASSIFICATION;
    return build(manager, out, time, changer, "objectclass", "Statement(267)",
                 {[&](Writer& w) { return w.bin16(SEL_VALUE, Binary16(static_cast<std::int32_t>(classID))).result(); },
                  [&](Writer& w) { return w.byte(SEL_KIND, kind).result(); }});
}

std::int32_t Statement::classTree(ObjManager& manager, ObjHandle*& out, const std::uint64_t& time,
                                  const Binary16& changer) {
    // The same kind as objectclass with selector 0, but with a fixed value converted from an
    // unsigned 32-bit number rather than the int32 form objectclass writes.
    return build(manager, out, time, changer, "classTree", "Statement(305)",
                 {[](Writer& w) { return w.byte(SEL_KIND, ESelectKind_CLASSIFICATION).result(); },
                  [](Writer& w) { return w.bin16(SEL_VALUE, Binary16(static_cast<std::uint32_t>(12))).result(); }});
}

std::int32_t Statement::locationTree(ObjManager& manager, ObjHandle*& out, const std::uint64_t& time,
                                     const Binary16& changer) {
    // The same kind as objectclass with a nonzero selector, with a fixed unsigned 32-bit value.
    return build(manager, out, time, changer, "locationTree", "Statement(343)",
                 {[](Writer& w) { return w.byte(SEL_KIND, ESelectKind_CLASS_TREE).result(); },
                  [](Writer& w) { return w.bin16(SEL_VALUE, Binary16(static_cast<std::uint32_t>(10))).result(); }});
}

}  // namespace KessVaro
