// The collaborators this build provides, gathered above every layer: the MainUnit frames, the
// instance manager and the service framework are written against small interfaces, and the
// subsystems above them (synchronisation, sessions, history, file transfer, web) plug in here.
// Each collaborator's own code adds its creator here; the frames and the instance manager skip the
// steps of the ones still missing.

#include "filetransfer/Agent.h"
#include "KessTools/Logger.h"
#include "files/BinFileMng.h"
#include "history/History.h"
#include "history/ObjHistMng.h"
#include "ddi/TCPConnectorMainUnit.h"
#include "mainunit/MUFrame.h"
#include "mainunit/MUInstanceMngCore.h"
#include "service/ServiceFeatures.h"
#include "sync/Authentication.h"
#include "sync/ObjFilterThread.h"
#include "sync/Session.h"
#include "sync/Synchronisation.h"
#include "web/MUFrameWeb.h"
#include "web/MUInstanceMngWeb.h"
#include "sync/TransactionMU.h"

namespace KessVaro {

// Each lambda is stored, not called. The frame invokes a creator when it sets up that part, and
// the creator takes from the frame whatever it needs: the object manager, the configuration, the
// file manager or the DDI.
MUFeatureSet getMUFrameFeatures() {
    MUFeatureSet features;
    features.makeAuthentication = [](MUFrame& frame) { return std::make_unique<Authentication>(frame); };
    features.makeSynchronisation = [](MUFrame& frame) -> std::unique_ptr<MUSynchronisation> {
        // The configuration's MergeSyncFilter flag is passed on as 1 or 0, while the instance
        // manager's synchronisation always gets 0.
        return std::make_unique<Synchronisation>(frame.getObjMng(), &KessTools::Logger::getInstance(),
                                                 frame.getConf().MergeSyncFilter ? 1 : 0);
    };
    features.makeWebSite = [](MUFrame&) -> std::unique_ptr<MUWebSite> { return std::make_unique<MUFrameWeb>(); };
    features.makeHistory = [](MUFrame& frame) {
        // The recorder is made first so that the History can get its raw pointer. Both leave
        // together in one MUHistoryParts, and the recorder must stay alive as long as the History
        // that points to it. The MainUnit passes true here where services pass false, and it gives
        // no event handler or select configuration.
        auto recorder = std::make_unique<ObjHistMng>(frame.getBinFileMng()->getMetadataVersion(), true);
        auto requests = std::make_unique<History>(frame.getObjMng(), recorder.get(), nullptr, nullptr);
        return MUHistoryParts{std::move(recorder), std::move(requests)};
    };
    features.makeFileTransferAgent = [](MUFrame& frame) -> std::unique_ptr<MUFileTransferAgent> {
        return std::make_unique<FileTransfer::Agent>(frame.getDDI(), frame.getObjMng(), frame.getConf().MainUnitID,
                                                     KessTypes::Binary16());
    };
    features.makeFilterThread = [](MUFrame&) -> std::unique_ptr<MUFilterThread> {
        return std::make_unique<ObjFilterThread>();
    };
    features.makeTransaction = [](MUFrame& frame) { return std::make_unique<TransactionMU>(frame); };
    return features;
}

MUInstanceMngFeatureSet getInstanceMngFeatures() {
    MUInstanceMngFeatureSet features;
    // Unlike the frame's creator, this one has no frame to read settings from and gets only the
    // store.
    features.makeSynchronisation = [](ObjManager*& store) -> std::unique_ptr<MUInstanceMngSync> {
        return std::make_unique<Synchronisation>(store, &KessTools::Logger::getInstance(), 0);
    };
    features.makeWebSite = []() -> std::unique_ptr<MUInstanceMngWebSite> {
        return std::make_unique<MUInstanceMngWeb>();
    };
    return features;
}

// The service creators take their inputs as arguments instead of reading them from a frame.
ServiceFeatureSet getServiceFeatures() {
    ServiceFeatureSet features;
    features.makeSession = [] { return std::make_unique<UserSession>(); };
    features.makeHistoryManager = [](std::uint64_t metadataVersion) -> std::unique_ptr<MUHistoryManager> {
        return std::make_unique<ObjHistMng>(metadataVersion, false);
    };
    features.makeHistory = [](ObjManager* store, MUHistoryManager* recorder, EvtHandler* events,
                              SelectConf* conf) -> std::unique_ptr<ServiceHistory> {
        // dynamic_cast gives nullptr when the recorder is not an ObjHistMng, and History then
        // receives a null recorder. Recorders made by makeHistoryManager above are ObjHistMng.
        return std::make_unique<History>(store, dynamic_cast<ObjHistMng*>(recorder), events, conf);
    };
    return features;
}

}  // namespace KessVaro
