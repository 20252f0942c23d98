#include "mainunit/MURestore.h"

#include <algorithm>

#include "KessTools/CriticalSection.h"
#include "KessTools/Logger.h"
#include "KessVaro/Results.h"
#include "ddi/messages/BackupPayloads.h"
#include "files/BinFileMng.h"
#include "mainunit/MUFeatures.h"
#include "mainunit/MUFrame.h"
#include "node/BackupSet.h"
#include "objstore/ObjManager.h"

namespace KessVaro {

MURestore::~MURestore() { stopThread(); }

std::int32_t MURestore::start(MUFrame* frame, BinFileMng* files, MUHistoryManager* history,
                              const KessTypes::Binary16& mainUnitId, const RestoreRequest& request) {
    if (!frame || !files) return Result::INVALID_ARGUMENT;
    // A running thread reads what it was given: the next restore records its own once it is over.
    if (!claim()) return Result::REQUEST_BUSY;
    m_pFrame = frame;
    m_pBinFileMng = files;
    m_pObjHist = history;
    // The set's history, where it has one, takes the place of the MainUnit's.
    return begin(request.m_Path, BackupSet::mainUnitDirName(mainUnitId), files->getSystemDir(), request.m_Overwrite,
                 history, true);
}

void MURestore::run() {
    std::vector<std::string> histFiles;
    std::string histRoot;
    std::int32_t safety = 0;
    if (ObjManager* store = m_pFrame->getObjMng()) {
        // Taken after the request was answered: the answer is sent under this lock.
        KessTools::CriticalSection::Lock lock(store->getLock());
        if (isClosing()) {
            // The host takes the node down itself: the data stays as it is, untouched.
            finished();
            return;
        }
        safety = keepPreviousData(*m_pBinFileMng, m_pObjHist, histFiles, histRoot);
    }
    // Without the safety copies there is nothing to fall back on: the node keeps running on its data.
    if (safety < 0) {
        KVA_LOG(KessTools::ELogLevel_ERROR, KVA_LOC(kLoc),
                "restore from '" << m_BackupDir << "' failed, no safety copy of the snapshot, nErr=" << safety);
        finished();
        return;
    }
    m_pBinFileMng = nullptr;
    m_pObjHist = nullptr;
    m_pFrame->deinit();
    // A swap that failed has not committed: the start below finds the safety copy and puts the data
    // before the restore back, the history's and the origin table included.
    swapFiles(histFiles, histRoot);
    // Brought back only while the host still wants the node: its deinit waits for this thread. A
    // node left down would answer nobody while the process runs on, so a start that fails (a disk
    // still too full to put the data back) is tried again, less often the longer it fails, until it
    // comes up or the host takes the node down.
    std::uint32_t pauseMs = kFirstRetryMs;
    while (!isClosing()) {
        std::int32_t rc = m_pFrame->init();
        if (rc < 0) {
            KVA_LOG(KessTools::ELogLevel_ERROR, KVA_LOC(kLoc),
                    "reinit failed, nErr=" << rc << "; trying again in " << pauseMs << " ms");
        } else if (isClosing()) {
            break;
        } else {
            rc = m_pFrame->start();
            if (rc >= 0) break;
            KVA_LOG(KessTools::ELogLevel_ERROR, KVA_LOC(kLoc),
                    "restart failed, nErr=" << rc << "; trying again in " << pauseMs << " ms");
        }
        // What the failed start made goes before the next one.
        m_pFrame->deinit();
        if (!pause(pauseMs)) break;
        pauseMs = std::min(pauseMs * 2, kLastRetryMs);
    }
    finished();
}

}  // namespace KessVaro
