#pragma once
// Background removal of stale objects. Two scopes, each selected by a statement object of its own:
// invalid objects (not read-only, with a context other than MAX, not changed within the age) and
// members of the clean-up scope 12 not changed within the age. The candidates go to the owner's
// Execute, which removes those that may go.
//
// A run: for each enabled scope, set the age threshold into the statement, select, and when there
// are candidates pause, call Execute, pause again; then log the total. Runs repeat every cycle,
// the first after the first delay; runNow starts one at once in which every candidate qualifies.

#include <atomic>
#include <cstdint>
#include <vector>

#include "KessTools/SyncEvent.h"
#include "KessTools/Thread.h"

namespace KessVaro {

class ObjHandle;
class ObjManager;
class Select;

class CleanUp : public KessTools::Thread {
public:
    enum EScope { EScope_INVALID = 0, EScope_UNUSED = 1, EScope_COUNT = 2 };

    // Removes the candidates that may go and reports their number; stops early when stop becomes
    // set. The selection is the scope's, so that a candidate can be tested again right before it
    // is removed (the candidates were selected up to one pause earlier).
    class Execute {
    public:
        virtual std::int32_t execute(const std::atomic<bool>& stop, std::vector<ObjHandle*>& candidates,
                                     std::uint32_t& count, Select* selection) = 0;
        virtual ~Execute() = default;
    };

    CleanUp();
    ~CleanUp() override;

    void setExecute(Execute* execute) { m_pExecute = execute; }
    void setScopes(bool invalidObjects, bool unusedObjects);
    // Keeps the address of the owner's store pointer and builds the statements (and their
    // selections) that do not exist yet; a failure leaves that scope out.
    void init(ObjManager** objMng);
    // Clears the stop flag, starts the thread at a lowered priority.
    int start(void* pArg = nullptr) override;
    void stop();
    void runNow();
    // After the thread has ended: gives both statements back; false while it still runs.
    bool releaseStatements();

    // Class-wide times in ms: run cycle, delay of the first run, age a candidate must reach.
    static void setTimes(std::uint32_t cycleMs, std::uint32_t firstDelayMs, std::uint64_t ageMs);
    // Class-wide pause before and after each Execute call.
    static void setPause(std::uint32_t pauseMs);

    ObjHandle* getStatement(int scope) const { return m_Statements[scope]; }
    Select* getSelection(int scope) const { return m_Selections[scope]; }

protected:
    void run() override;

private:
    std::int32_t buildStatement(int scope);
    // Waits on the event; true when it was signalled.
    bool pause(std::uint32_t ms);
    std::uint32_t runScope(int scope, std::uint64_t threshold);

    ObjManager** m_ppObjMng = nullptr;
    bool m_bScopes[EScope_COUNT] = {false, false};
    ObjHandle* m_Statements[EScope_COUNT] = {nullptr, nullptr};
    Select* m_Selections[EScope_COUNT] = {nullptr, nullptr};
    std::atomic<bool> m_bStop{true};
    std::atomic<bool> m_bRunNow{false};
    KessTools::SyncEvent m_Event;
    Execute* m_pExecute = nullptr;
};

}  // namespace KessVaro
