#pragma once
// The start of a synchronisation with a remote MainUnit and what a lost one ends, the removal of
// the objects the clean-up selected (on the clean-up's thread) and of objects without owner, and
// the contexts of the applications installed on a MainUnit.

#include <atomic>
#include <cstdint>
#include <vector>

#include "KessTypes/Binary16.h"
#include "KessTypes/KVAArray.h"
#include "mainunit/CleanUp.h"

namespace KessVaro {

class MUEntry;
class MUFrame;
class ObjHandle;
class Select;
struct MUContext;

class MUSyncStart : public CleanUp::Execute {
public:
    // The parts of a frame log under the frame's name.
    static constexpr const char* kLoc = "MUFrame";

    MUSyncStart(MUContext& context, MUFrame& frame);
    MUSyncStart(const MUSyncStart&) = delete;
    MUSyncStart& operator=(const MUSyncStart&) = delete;

    bool startSynchronisation(MUEntry* remote, const KessTypes::Binary16& remoteSystem);
    void onRemoteMULost(MUEntry* remote);
    std::int32_t execute(const std::atomic<bool>& stop, std::vector<ObjHandle*>& candidates, std::uint32_t& removed,
                         Select* selection) override;
    std::int32_t removeOwnerlessObjects();
    // Context IDs of the applications installed on the MainUnit.
    std::int32_t loadInstalledAppContexts(KessTypes::KVAArray& contexts, const KessTypes::Binary16& mainUnitId);

private:
    MUContext& m_C;
    MUFrame& m_Frame;
};

}  // namespace KessVaro
