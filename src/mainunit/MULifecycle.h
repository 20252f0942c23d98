#pragma once
// The life cycle of a frame: setConf, init, start, stop and deinit, each serialised against the
// others by one lock. Init fills the shared context step by step (paths, logging, store and files,
// the handlers of the feature set, the node's objects, the endpoint, the prepared messages); deinit
// stops every thread and timer and empties the context again, the store last.

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace KessVaro {

class MUConf;
class MUFrame;
class MURestore;
struct MUContext;

class MULifecycle {
public:
    // The parts of a frame log under the frame's name.
    static constexpr const char* kLoc = "MUFrame";

    MULifecycle(MUContext& context, MUFrame& frame, MURestore& restore);
    MULifecycle(const MULifecycle&) = delete;
    MULifecycle& operator=(const MULifecycle&) = delete;

    std::int32_t setConf(const MUConf& conf);
    std::int32_t init();
    std::int32_t start();
    std::int32_t stop();
    std::int32_t deinit();
    std::recursive_mutex& getLock() { return m_Lock; }
    // Loads the store as init does and writes it as a singleton file.
    std::int32_t convertToSingleton(const std::string& targetPath);
    std::int32_t startWeb();

private:
    std::int32_t initSteps();
    std::int32_t startSteps();
    std::int32_t configurePaths();
    std::int32_t initLogging();
    std::int32_t initObjectStore();
    std::int32_t createMainUnitObject();
    std::int32_t createAdminUser();
    std::int32_t initHistory();
    void deinitHistory();
    std::int32_t writeNodeInfo();
    std::int32_t createSystemObject();
    std::int32_t initDDI();
    void prepareMessages();
    std::int32_t removeClassObjects();
    std::int32_t startWebServer();
    std::int32_t importDefaultData();
    std::int32_t stopUnlocked();
    void stopThreadsAndTimers();
    void releaseFeatures();
    bool saveConfFile();
    // The folders init makes are remembered where they were missing, so that a start that fails
    // leaves nothing behind: neither a system folder of a new SystemID nor a data, log, history or
    // backup folder. What was there before stays.
    void noteFolder(const std::filesystem::path& path);
    bool makeFolder(const std::wstring& path);
    void removeFoldersOfFailedStart();

    MUContext& m_C;
    MUFrame& m_Frame;
    MURestore& m_Restore;
    bool m_bOwnsLogging = false;  // this frame started the process's logger
    std::vector<std::filesystem::path> m_MadeByInit;
    bool m_bStarted = false;      // running since the last init
    bool m_bStartFailed = false;  // init, or the first start after it, failed: deinit undoes them
    std::recursive_mutex m_Lock;
};

}  // namespace KessVaro
