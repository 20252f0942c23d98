/*
 * Removes stale objects on a background thread. init builds one statement object per scope in the
 * store from a fixed table and compiles a selection from it. run then loops: for each enabled
 * scope it rewrites the statement's last operand to an age threshold, selects candidates and hands
 * them to the Execute. One event is shared by pause, runNow and stop, and atomic flags carry the
 * stop and run-now requests across threads. releaseStatements frees the statements only once the
 * thread has ended.
 */
#include "mainunit/CleanUp.h"

#include "KessTools/CriticalSection.h"
#include "KessTools/KMTime.h"
#include "KessTools/Logger.h"
#include "KessTools/UUIDGen.h"
#include "KessTypes/KVAArray.h"
#include "KessVaro/Results.h"
#include "objstore/DataTypes.h"
#include "objstore/ObjHandle.h"
#include "objstore/ObjManager.h"
#include "objstore/Select.h"
#include "objstore/Statement.h"

namespace KessVaro {

using KessTypes::Binary16;

namespace {

// Used in place of "now minus the age" for a run started by runNow, so that the last operand
// admits every candidate.
constexpr std::uint64_t OPEN_END = 253402300799999ULL;

// Class-wide times; nothing in the system changes them, tests shorten them.
std::atomic<std::uint32_t> s_CycleMs{1800000};
// These values are read at each wait or run, so a change made by setTimes or setPause reaches a
// running thread at its next pause.
std::atomic<std::uint32_t> s_FirstDelayMs{43200000};
std::atomic<std::uint64_t> s_AgeMs{2592000000ULL};
std::atomic<std::uint32_t> s_PauseMs{5000};

// One row of the statement table. The selection kind and value are written only when
// writeSelection is set. kinds, operators and operands are parallel arrays, and their common
// length is taken from kinds. validity is written as a single byte.
struct StatementDef {
    bool writeSelection;
    std::uint8_t selKind;
    std::int32_t selValue;
    std::vector<std::uint8_t> kinds;
    std::vector<std::uint8_t> operators;
    std::vector<Binary16> operands;
    std::uint8_t validity;
};

// Invalid objects: not read-only, context not MAX, older than the age, Valid false (validity 2).
// Unused objects: members of scope 12, not read-only, older than the age.
const StatementDef& statementDef(int scope) {
    // The table is indexed by EScope. The last operand of each row is a placeholder that runScope
    // overwrites with the threshold before every selection.
    static const StatementDef defs[CleanUp::EScope_COUNT] = {
        {false, 0, 0, {10, 7, 1}, {0, 5, 1}, {Binary16(std::int32_t{0}), Binary16::MAX, Binary16(std::int32_t{0})}, 2},
        {true, 3, 12, {10, 1}, {0, 1}, {Binary16(std::int32_t{0}), Binary16(std::int32_t{0})}, 0},
    };
    return defs[scope];
}

// Positive results (value unchanged) are no failure.
bool failed(std::int32_t result) { return result < 0; }

}  // namespace

CleanUp::CleanUp() : KessTools::Thread("CleanUp"), m_Event(false, false) {}

CleanUp::~CleanUp() {
    // stop joins the thread first, because releaseStatements refuses while the thread has not
    // ended. For a thread that never started, m_bStop is still true and stop returns at once.
    stop();
    releaseStatements();
}

void CleanUp::setScopes(bool invalidObjects, bool unusedObjects) {
    m_bScopes[EScope_INVALID] = invalidObjects;
    m_bScopes[EScope_UNUSED] = unusedObjects;
}

void CleanUp::setTimes(std::uint32_t cycleMs, std::uint32_t firstDelayMs, std::uint64_t ageMs) {
    // These times are class-wide: every CleanUp instance reads the same values.
    s_CycleMs = cycleMs;
    s_FirstDelayMs = firstDelayMs;
    s_AgeMs = ageMs;
}

void CleanUp::setPause(std::uint32_t pauseMs) { s_PauseMs = pauseMs; }

std::int32_t CleanUp::buildStatement(int scope) {
    namespace St = StatementAttrib;
    // This binds a reference to the owner's store pointer, so the current store is used. init has
    // already checked that this pointer is non-null.
    ObjManager*& mng = *m_ppObjMng;
    KessTools::CriticalSection::Lock lock(mng->getLock());
    const StatementDef& def = statementDef(scope);
    const Binary16 changer;
    const std::uint64_t time = 0;
    Binary16 id;
    KessTools::UUIDGen::get(id);
    ObjHandle*& st = m_Statements[scope];
    // newObj fills m_Statements[scope] through the reference. If a later write fails, a half-built
    // statement is left there for init to free.
    std::int32_t result = mng->newObj(st, Statement::mc_TypeID, id, time, Binary16::EMPTY);
    if (failed(result)) return result;
    if (def.writeSelection) {
        const unsigned char kind = def.selKind;
        const Binary16 value(def.selValue);
        result = mng->setAttribUnsave<DT::Byte>(st, false, time, changer, St::SEL_KIND, &kind, 1, true);
        if (failed(result)) return result;
        result = mng->setAttribUnsave<DT::Binary16>(st, false, time, changer, St::SEL_VALUE, &value, 1, true);
        if (failed(result)) return result;
    }
    // The counts for kinds, operators and operands all come from kinds; each table row keeps the
    // three arrays the same length (3 for the invalid row, 2 for the unused row).
    const auto count = static_cast<std::uint16_t>(def.kinds.size());
    result = mng->setAttribUnsave<DT::Byte>(st, false, time, changer, St::PART_KIND, def.kinds.data(), count, true);
    if (failed(result)) return result;
    result = mng->setAttribUnsave<DT::Byte>(st, false, time, changer, St::PART_OP, def.operators.data(), count, true);
    if (failed(result)) return result;
    result =
        mng->setAttribUnsave<DT::Binary16>(st, false, time, changer, St::PART_VALUE, def.operands.data(), count, true);
    if (failed(result)) return result;
    const unsigned char validity = def.validity;
    result = mng->setAttribUnsave<DT::Byte>(st, false, time, changer, St::VALIDITY, &validity, 1, true);
    return failed(result) ? result : Result::OK;
}

void CleanUp::init(ObjManager** objMng) {
    m_ppObjMng = objMng;
    // Without a store nothing is built, and both scopes stay idle in runScope.
    if (m_ppObjMng == nullptr || *m_ppObjMng == nullptr) return;
    for (int scope = 0; scope < EScope_COUNT; ++scope) {
        if (m_Statements[scope] == nullptr) {
            // A statement whose writes failed is given back: its scope does not run.
            if (failed(buildStatement(scope))) {
                if (m_Statements[scope] != nullptr) freeObjHandle(*m_ppObjMng, m_Statements[scope]);
                // Returning here also skips every later scope, not only the one that failed.
                return;
            }
        }
        // A repeated init only fills in the statements and selections that are still missing.
        if (m_Selections[scope] == nullptr)
            m_Selections[scope] = Select::getForHandle(m_Statements[scope], *m_ppObjMng, nullptr);
        if (m_Selections[scope] == nullptr) return;
    }
}

int CleanUp::start(void*) {
    // Reset here rather than on the new thread, so that a runNow right after start is never lost.
    m_Event.reset();
    m_bRunNow = false;
    m_bStop = false;
    const int result = KessTools::Thread::start();
    setPriority(-2);
    return result;
}

void CleanUp::stop() {
    // exchange lets the body run only once. The signal wakes any pause in progress before the
    // join, which waits without limit.
    if (m_bStop.exchange(true)) return;
    m_Event.signal();
    KessTools::Thread::stop(KessTools::WAIT_INFINITE);
}

void CleanUp::runNow() {
    // The flag is set before the signal, so the loop woken by the signal already sees the request.
    m_bRunNow = true;
    m_Event.signal();
}

bool CleanUp::releaseStatements() {
    // Refuses while the thread runs, since runScope reads both the statements and the selections.
    if (!hasEnded()) return false;
    ObjManager* mng = m_ppObjMng ? *m_ppObjMng : nullptr;
    for (int scope = 0; scope < EScope_COUNT; ++scope) {
        // The compiled selection lives in the statement's handle and goes with it.
        m_Selections[scope] = nullptr;
        if (m_Statements[scope] == nullptr) continue;
        if (mng != nullptr) {
            // With a store present, the handle is freed under the store's lock; without one, it is
            // freed on its own.
            KessTools::CriticalSection::Lock lock(mng->getLock());
            freeObjHandle(mng, m_Statements[scope]);
        } else {
            freeObjHandle(m_Statements[scope]);
        }
    }
    return true;
}

bool CleanUp::pause(std::uint32_t ms) {
    // A stop request may have been taken by an earlier wait; no later wait may outlast it.
    if (m_bStop) return true;
    // One event serves both stop and runNow, so either of them cuts the wait short.
    return m_Event.wait(ms);
}

std::uint32_t CleanUp::runScope(int scope, std::uint64_t threshold) {
    namespace St = StatementAttrib;
    // A disabled scope, or one whose statement or selection was not built, removes nothing.
    if (!m_bScopes[scope] || m_Statements[scope] == nullptr || m_Selections[scope] == nullptr) return 0;
    ObjManager* mng = *m_ppObjMng;
    if (mng == nullptr) return 0;
    ObjHandle*& st = m_Statements[scope];
    {
        KessTypes::KVAArray operands;
        // An empty operand list leaves no slot for the threshold, so the scope is skipped.
        if (failed(mng->getAttrib(st, St::PART_VALUE, operands, 0)) || operands.getCount() == 0) return 0;
        // Only the last operand changes: index 2 in the invalid row and index 1 in the unused row.
        operands.setBin16(static_cast<std::uint16_t>(operands.getCount() - 1), Binary16(threshold));
        KessTools::CriticalSection::Lock lock(mng->getLock());
        if (failed(mng->setAttribUnsave(st, false, 0, Binary16::EMPTY, St::PART_VALUE, operands, true))) return 0;
    }
    std::vector<ObjHandle*> candidates;
    m_Selections[scope]->selectObjs(candidates);
    std::uint32_t count = 0;
    if (!candidates.empty()) {
        // The pauses before and after Execute each last s_PauseMs. A stop during the first pause
        // skips Execute altogether.
        pause(s_PauseMs);
        if (!m_bStop && m_pExecute != nullptr) {
            m_pExecute->execute(m_bStop, candidates, count, m_Selections[scope]);
            pause(s_PauseMs);
        }
    }
    // The candidates are freed whether or not Execute ran.
    freeObjHandles(mng, candidates);
    return count;
}

void CleanUp::run() {
    // A runNow or stop signalled during the first delay ends the delay early.
    pause(s_FirstDelayMs);
    // If no Execute has been set by the end of the first delay, the loop never runs and the thread
    // ends.
    while (!m_bStop && m_pExecute != nullptr) {
        // Taken as the run begins: a runNow that arrives during this run asks for the next one.
        const std::uint64_t threshold =
            m_bRunNow.exchange(false) ? OPEN_END : KessTools::KMTime::getCurrentTime() - s_AgeMs.load();
        std::uint64_t total = 0;
        // Scopes run in index order, invalid objects first. A stop ends the run between scopes.
        for (int scope = 0; scope < EScope_COUNT && !m_bStop; ++scope) total += runScope(scope, threshold);
        KVA_LOG(KessTools::ELogLevel_INFO, "CleanUp(241)", total << " objects removed");
        pause(s_CycleMs);
    }
}

}  // namespace KessVaro
