#pragma once
// The MainUnit's restore: takes the frame down, puts the set's data in place and starts it again.

#include <cstdint>

#include "KessTypes/Binary16.h"
#include "node/Restore.h"

namespace KessVaro {

class BinFileMng;
class MUFrame;
class MUHistoryManager;
class RestoreRequest;

class MURestore : public Restore {
public:
    ~MURestore() override;
    // Records the frame and its parts and starts the thread; Result::REQUEST_BUSY while one runs.
    std::int32_t start(MUFrame* frame, BinFileMng* files, MUHistoryManager* history,
                       const KessTypes::Binary16& mainUnitId, const RestoreRequest& request);
    void run() override;

    // The pauses between the attempts to bring the frame back, doubled from the first to the last.
    static constexpr std::uint32_t kFirstRetryMs = 100;
    static constexpr std::uint32_t kLastRetryMs = 60000;

private:
    using KessTools::Thread::start;  // a restore starts only through the checks above

    MUFrame* m_pFrame = nullptr;
    BinFileMng* m_pBinFileMng = nullptr;
    MUHistoryManager* m_pObjHist = nullptr;
};

}  // namespace KessVaro
