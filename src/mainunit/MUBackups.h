#pragma once
// Backups and restores on a MainUnit: the requests of services and MainUnits and the timer's, this
// MainUnit's own copies, the forwarding to its services and the other MainUnits, the counting of
// their answers and the final answer or push of the set; a restore from a set on this computer (on
// the frame's restore thread) or one fetched from elsewhere first.
//
// It reads the frame's configuration, store, endpoint and collaborators through the frame's getters
// (the restore thread takes the whole frame down and up again) and keeps its own prepared messages.
// Its records are guarded by the store lock.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "KessTypes/Binary16.h"
#include "KessVaro/DDIMsg.h"
#include "ddi/messages/BackupPayloads.h"

namespace KessVaro {

class MUEntry;
class MUFrame;
class MURestore;
class ObjManager;
class TCPConnectorMainUnit;

namespace FileTransfer {
class FilePushFinishedEventArgs;
}

class MUBackups {
public:
    MUBackups(MUFrame& frame, MURestore& restore);
    MUBackups(const MUBackups&) = delete;
    MUBackups& operator=(const MUBackups&) = delete;

    // Headers of the prepared messages: this MainUnit as sender (and requester) in its system.
    void prepare(const KessTypes::Binary16& systemId, const KessTypes::Binary16& self);

    // A backup or restore request as it arrives: read, checked (an administrator for a local
    // requester, an absolute path) and handed on; refusals are answered with the request's own answer.
    std::int32_t processBackupOrRestore(RequestMsg& request);
    std::int32_t processBackupRequest(const BackupRequest& request, RequestMsg& msg);
    // A backup of the frame's own timer.
    std::int32_t startBackup(const BackupRequest& request);
    // Copies this MainUnit's data into its folder of the set; the first failing copy gives the result.
    std::int32_t backupMainUnitData(const BackupRequest& request, const std::string& setDir);
    // Answers a backup request with its own BackupResponse; the frame's own timer requests get none.
    std::int32_t sendBackupResponse(RequestMsg& request, std::int32_t code);
    void onFilePushEOFBackup(const FileTransfer::FilePushFinishedEventArgs& event);
    // An answer (or its absence: a code) of a part of a pending backup.
    void countDownBackup(std::uint32_t reqId, const KessTypes::Binary16& responder, std::int32_t code);
    std::size_t pendingBackupCount();

    std::int32_t processRestoreRequest(const RestoreRequest& request, RequestMsg& msg);
    std::int32_t requestBackupFiles(const RestoreRequest& request, RequestMsg& msg);
    std::int32_t onBackupFilesResponse(ResponseMsg& response);
    // The fetch for a pending restore failed: the flag is released and the requester told.
    void abandonPendingRestore(std::int32_t code);
    bool isRestorePending() const { return m_bPendingRestore.load(); }
    // The frame goes down: no fetched set is waited for any more.
    void dropPendingRestore() { m_bPendingRestore = false; }

private:
    // One backup in progress: the answers still outstanding (by responder), the request it answers
    // and the set folder. The first failure reported is carried into the final answer.
    struct PendingBackup {
        std::set<KessTypes::Binary16> outstanding;
        std::unique_ptr<RequestMsg> kept;
        BackupRequest request;
        std::string dir;  // the set's working folder
        std::int32_t firstError = 0;
        std::string pruneBase;  // the timer's backups prune their base to pruneCount sets
        std::uint32_t pruneCount = 0;
    };

    ObjManager* store() const;
    TCPConnectorMainUnit* ddi() const;
    MUEntry* own() const;

    // Every part has answered: a set for this MainUnit is completed (and pruned to), one for
    // another node pushed there; the requester is answered.
    std::int32_t pushBackupFiles(PendingBackup record);
    // A new set's working folder below root, marked busy; abandoned ones of root go.
    std::string beginSet(const std::string& root);
    void discardSet(const std::string& dir);
    std::int32_t forwardToApplication(const BackupRequest& request, RequestMsg& msg);
    // Sends a type-2 copy of the request to every connected local service (all, or those taking
    // part in timer backups); the responders are added to `outstanding`.
    std::int32_t forwardToServices(const BackupRequest& request, const std::string& dir, std::uint32_t reqId,
                                   bool timerOnly, std::set<KessTypes::Binary16>& outstanding);
    void pruneSets(const std::string& root, std::uint32_t count, const std::string& justMade);
    std::int32_t sendRestoreResponse(RequestMsg& request, std::int32_t code);

    MUFrame& m_Frame;
    MURestore& m_Restore;
    std::map<std::uint32_t, PendingBackup> m_PendingBackups;  // by request number; store lock
    std::set<std::string> m_BusySets;                          // sets not yet complete or pushed; store lock
    std::atomic<bool> m_bPendingRestore{false};
    std::unique_ptr<RequestMsg> m_pPendingRestoreMsg;
    RestoreRequest m_PendingRestoreRequest;
    // Prepared messages, used under the store lock.
    RequestMsg m_Request;    // to the own services
    RequestMsg m_RequestMU;  // to the other MainUnits, and the timer's own request
    ResponseMsg m_Response;
};

}  // namespace KessVaro
