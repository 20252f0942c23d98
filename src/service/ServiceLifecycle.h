#pragma once
// How a service framework comes up and goes: the initialise forms and their common steps (metadata,
// stores, logging, the own Service object, the link to the local MainUnit), deinitialise and the
// release of every part in an order that lets no thread run on what is freed, the workers stopped
// before, and the waits on the framework's state.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "KessTools/Mutex.h"
#include "KessTypes/Binary16.h"
#include "KessVaro/ConfigData.h"
#include "KessVaro/ObjList.h"

namespace KessTools {
class SyncEvent;
}

namespace KessVaro {

class NetworkInfo;
class ObjHandle;
class EvtHandlerI;
class MsgInterface;
class ServiceAPI;
class ServiceParts;
struct ServiceContext;

class ServiceLifecycle {
public:
    // It fills and empties every piece of the context. The framework is handed to the link as the
    // receiver of its messages and to the event queue as the receiver of its events.
    ServiceLifecycle(ServiceContext& context, ServiceParts& parts, ServiceAPI& api, EvtHandlerI& eventReceiver,
                     MsgInterface& messageReceiver)
        : m_C(context),
          m_parts(parts),
          m_api(api),
          m_eventReceiver(eventReceiver),
          m_messageReceiver(messageReceiver) {}
    ServiceLifecycle(const ServiceLifecycle&) = delete;
    ServiceLifecycle& operator=(const ServiceLifecycle&) = delete;

    // ---- the interface's operations
    std::int32_t initialise(ObjList*& ownObjs, const std::wstring& configDir, int category);
    std::int32_t initialise(ObjList*& ownObjs, int category);
    std::int32_t initialise(ObjList*& ownObjs, const std::string& dataPath, const std::wstring& name);
    std::int32_t initialise(ObjList*& ownObjs, const KessTypes::Binary16& systemId, const std::wstring& name);
    std::int32_t initialise(ObjList*& ownObjs, const std::string& dataPath, const std::wstring& name,
                            const KessTypes::Binary16& serviceId);
    std::int32_t initialise(ObjList*& ownObjs, const KessTypes::Binary16& systemId, const std::wstring& name,
                            const KessTypes::Binary16& serviceId);
    std::int32_t initialise();
    std::int32_t deinitialise();
    std::int32_t setConfig(const ConfigData& config);
    std::int32_t saveSnapshot();
    std::int32_t waitForHandles(std::uint32_t count, const int* handles, std::uint32_t timeoutMs);
    std::int32_t waitForSyncEvents(std::uint32_t count, KessTools::SyncEvent** events, std::uint32_t timeoutMs);
    std::int32_t checkFileConversion(const std::string& path);
    std::int32_t writeFileDump(const std::string& path, const std::string& outBase);

    // ---- steps other paths repeat
    std::int32_t loadMetadata();
    // The private snapshot of the system's folder, with the own Service object configured in it.
    std::int32_t openSystemStore(const KessTypes::Binary16& systemId);
    std::int32_t prepareServiceObj();
    void prepareMsgHeaders();
    // Whether the service's folder is a configuration folder of its own (its log-on then names the
    // configured system), and that folder.
    bool useConfigDir() const { return m_useConfigDir; }
    const std::wstring& configDir() const { return m_configDir; }

    // ---- the state's waits
    // Waits until the framework has its local MainUnit again (state MainUnitAvailable or further), for at
    // most limitMs; false on the limit, when the framework was deinitialised, or when cancelled says so.
    bool waitForMainUnit(std::uint32_t limitMs, const std::function<bool()>& cancelled);
    // Wakes waitForMainUnit to look at its cancel condition again.
    void wakeStateWaiters();

    // ---- teardown
    // Ends the restore and the system change workers (the caller's own excepted) and keeps restores
    // from starting until the next initialise.
    void stopWorkers();
    void releaseAll();

private:
    std::int32_t initialiseOnline(ObjList*& ownObjs, const std::wstring& subdir);
    std::int32_t initialiseFramework(ObjList*& ownObjs, bool online);
    std::int32_t createEvtHandler();
    std::int32_t checkResourcesPath();
    std::int32_t prepareServiceDir(const std::wstring& subdir);
    std::int32_t initLogging(bool offline);
    // Names the keys of "sv.ini" the read did not know, once: at the end of initialise, when the
    // logger runs as the file asks.
    void nameUnknownConfKeys();
    std::int32_t openConfigDirStore(const std::wstring& configDir, const std::wstring& name);
    std::int32_t configureServiceObj();
    std::int32_t collectOwnObjs(ObjList*& ownObjs);
    void reassignObjOwner(const KessTypes::Binary16& fromId, const KessTypes::Binary16& toId);
    std::int32_t writeServicePath(ObjHandle* handle, std::uint64_t time);
    std::int32_t initInternalDDI();

    ServiceContext& m_C;
    ServiceParts& m_parts;
    ServiceAPI& m_api;
    EvtHandlerI& m_eventReceiver;
    MsgInterface& m_messageReceiver;
    KessTools::Mutex m_stateWaitLock;  // guards nothing: it orders a wake-up after a waiter's look
    std::condition_variable m_stateChanged;
    bool m_bLoggingInitialised = false;
    bool m_useConfigDir = false;
    std::wstring m_configDir;
    std::wstring m_serviceDir;  // the folder of "sv.ini" and the private snapshot
    std::vector<std::string> m_unknownConfKeys;  // of "sv.ini", until nameUnknownConfKeys
    NetworkInfo* m_dataPathRecord = nullptr;
};

}  // namespace KessVaro
