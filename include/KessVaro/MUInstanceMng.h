#pragma once
// What a MainUnit host process drives: construct, configure (configuration folder, the host's
// version record, its command line), init, start, and at the end deinit and destruction.
//
// Single mode runs one MainUnit frame for the configured system. With "--MultipleSystems" (or
// MultipleSystems in "mu.ini") the object is an instance manager: a small store of its own, a
// link for the local services, and one frame per system a service logs on to, started inside
// this process.
//
// The host calls configure, init, start and deinit from one thread. The frame list may grow on
// the instance manager's message thread; its readers hold getFramesLock().

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "KessTools/Mutex.h"
#include "KessTools/ThreadSafety.h"
#include "KessTypes/Binary16.h"
#include "KessTypes/KMVersion.h"
#include "KessVaro/MsgInterface.h"

namespace KessVaro {

class MUFrame;
class MUInstanceMngCore;
class MUSystemChange;
class RequestMsg;
class ResponseMsg;

class MUInstanceMng : public MsgInterface {
public:
    using FrameList = std::vector<std::unique_ptr<MUFrame>>;

    MUInstanceMng();
    // deinit, then everything else goes.
    ~MUInstanceMng() override;
    MUInstanceMng(const MUInstanceMng&) = delete;
    MUInstanceMng& operator=(const MUInstanceMng&) = delete;

    // Reads "mu.ini" of the folder (the default MainUnit data folder when empty; a missing folder
    // is created) into the process-wide configuration and applies the command line over it. One
    // line on the console says which. A "mu.ini" that exists but cannot be read (no regular file,
    // or the system refuses it) is never replaced by a new configuration: the line on the error
    // stream names it, the result is Result::CONF_FILE_REFUSED and init gives the same. A value of
    // it that is not of its kind or out of range is not replaced by a default either: the line
    // names file, section, key, value and what is allowed, the result is
    // Result::CONF_VALUE_REFUSED. A folder this process can neither make nor write into gives
    // Result::DIR_CREATE_FAILED with a line naming it, the system's reason and the way to another
    // folder. In each case nothing is made and no frame created. A second call changes nothing.
    std::int32_t configure(const std::wstring& cfgDir, const KessTypes::KMVersion& hostVersion, int argc,
                           const char* const* argv);
    std::int32_t init();
    std::int32_t start();
    // Stops and releases every frame and what the instance manager built; harmless when repeated.
    // Result::CONF_FILE_SAVE when a frame could not save its configuration (the log says why), else 0.
    std::int32_t deinit();

    bool isSingleModeEnabled() const;
    // The SystemID and MainUnitID of the frame at the index; empty for an index out of range
    // (negative ones included) and, for the MainUnitID, while the frame has no endpoint yet.
    KessTypes::Binary16 getSystemID(std::int32_t index);
    KessTypes::Binary16 getMainUnitID(std::int32_t index);

    // The running frames in the order they were made; read them under getFramesLock().
    const FrameList& getFrames() const KVA_REQUIRES(m_FramesLock) { return m_Frames; }
    KessTools::Mutex& getFramesLock() KVA_RETURN_CAPABILITY(m_FramesLock) { return m_FramesLock; }

    // What the instance manager's link hands over (single mode: each frame gets its own messages).
    std::int32_t onDDIMsg(ResponseMsg* msg) override;
    std::int32_t onDDIMsg(RequestMsg* msg) override;
    std::int32_t onDDIMsg(PublishMsg* msg) override;
    std::int32_t onDDIMsg(MainUnitMsg* msg) override;
    std::int32_t onDDIMsg(ServiceMsg* msg) override;
    std::int32_t onRequestTimeout(RequestMsg* msg, std::uint64_t elapsed) override;

    // The instance manager's own store, files, link and collaborators (null before its init).
    MUInstanceMngCore* getCore() { return m_pCore.get(); }

    // A SystemChangeRequest reaching one of this object's frames (on the frame's message thread):
    // forwarded to the receivers it names, answered with a SystemChangeResponse when this MainUnit
    // is addressed or the forwarding failed, and carried out by one worker thread that stops the
    // frame, changes the system folders and "mu.ini" and starts the frame on the new system.
    // response is the frame's prepared response message.
    std::int32_t processSystemChangeRequest(MUFrame* frame, RequestMsg* request, ResponseMsg* response);
    // The worker serving this object's frames (for the status of a running change).
    MUSystemChange& getSystemChange() { return *m_pSystemChange; }

    // Offline tools, run on the caller's thread while no MainUnit runs on the folders; progress
    // and results go to the console ("ERROR: " lines on the error stream). SystemIDs are given in
    // their 36-character text form; a malformed or empty one is refused with Result::INVALID_ARGUMENT before any
    // folder is touched.
    // "System_<id>" with an empty public snapshot in the data folder.
    static std::int32_t createSystem(const std::string& dataPath, const std::string& systemId);
    // Removes "System_<id>" of the data folder with all its content.
    static std::int32_t rmSystem(const std::string& dataPath, const std::string& systemId);
    // Copy, move or switch the system of the MainUnit whose "mu.ini" is in the folder; the
    // configuration then names the destination (saved back into the folder).
    static std::int32_t cpSystem(const std::wstring& cfgDir, const std::string& source, const std::string& dest);
    static std::int32_t mvSystem(const std::wstring& cfgDir, const std::string& source, const std::string& dest);
    static std::int32_t switchSystem(const std::wstring& cfgDir, std::string dest);

private:
    // The instance manager adds the frames it starts.
    friend class MUInstanceMngCore;

    FrameList m_Frames KVA_GUARDED_BY(m_FramesLock);
    KessTools::Mutex m_FramesLock;
    std::unique_ptr<MUSystemChange> m_pSystemChange;
    std::unique_ptr<MUInstanceMngCore> m_pCore;
    bool m_bConfigured = false;
    std::int32_t m_nConfigureResult = 0;
    // The keys of "mu.ini" configure did not know; init names them once the logger runs.
    std::vector<std::string> m_UnknownConfKeys;
};

}  // namespace KessVaro
