#pragma once
// What the parts of a MainUnit frame share: the configuration, the store and its files, the
// endpoint and the own entry, and the handlers the feature set made. The life cycle fills and
// empties it; the message threads, the timers and the status pages read it in between. A pointer
// that is null means the part is absent (before init, after deinit, or a feature not built).

#include <atomic>
#include <cstdint>
#include <memory>

#include "KessTools/CriticalSection.h"
#include "KessTypes/KVAArray.h"
#include "KessVaro/MUConf.h"
#include "mainunit/CleanUp.h"
#include "mainunit/MUFeatures.h"
#include "node/AppRegistry.h"
#include "node/NetworkInfo.h"
#include "objstore/ClassTree.h"
#include "objstore/ObjTypeDefinition.h"

namespace KessVaro {

class BinFileMng;
class MUInstanceMng;
class MUEntry;
class ObjManager;
class TCPConnectorMainUnit;

enum EMUState : std::int32_t {
    MU_NONE = 0,
    MU_INITIALISED = 1,
    MU_STARTUP = 2,
    MU_STARTED = 4,
    MU_SYNCHRONISING = 8,
};

struct MUContext {
    MUContext(MUInstanceMng* owner, MUFeatureSet featureSet);
    ~MUContext();
    MUContext(const MUContext&) = delete;
    MUContext& operator=(const MUContext&) = delete;

    // The store lock, or none before the store exists.
    KessTools::CriticalSection* storeLock() const;

    MUInstanceMng* const host;  // null when no instance manager runs the frame
    const MUFeatureSet features;
    MUConf conf;
    std::atomic<EMUState> state{MU_NONE};  // written under the store lock, read by any thread
    ObjTypeDefinition typeDefinitions;
    ObjManager* store = nullptr;
    std::unique_ptr<BinFileMng> files;
    SelectConf selectConf;
    CleanUp cleanUp;
    std::unique_ptr<TCPConnectorMainUnit> ddi;
    MUEntry* own = nullptr;  // owned by the endpoint
    std::unique_ptr<MUHistoryManager> history;
    std::unique_ptr<MUHistoryRequests> historyRequests;
    std::unique_ptr<MUAuthentication> authentication;
    MUAccessRights* rights = nullptr;  // the log-on handling's, set and cleared with it
    std::unique_ptr<MUSynchronisation> synchronisation;
    std::unique_ptr<MUTransaction> transaction;
    std::unique_ptr<NetworkInfo> networkInfo;
    std::unique_ptr<AppRegistry> appRegistry;
    std::unique_ptr<MUFilterThread> filterThread;
    std::unique_ptr<MUFileTransferAgent> fileTransferAgent;
    std::unique_ptr<MUWebSite> web;  // its pages use the parts above: deinit stops it first
    // The applications installed here, whose objects pass the equal-filter check unfiltered.
    KessTypes::KVAArray unknownAppContexts{2};
    bool cmdProcessing = false;  // the command handling holds no state of its own
};

}  // namespace KessVaro
