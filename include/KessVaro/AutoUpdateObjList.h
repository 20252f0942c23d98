#pragma once
// The objects one filter object selects, kept by following the framework's object events: objects
// enter when they become known or start to match, leave when they stop matching, and the application
// hears of each change through two callbacks. Made by ServiceAPI::createAutoUpdateObjList; the
// application owns and deletes it.

#include <cstdint>
#include <memory>
#include <set>
#include <vector>

#include "KessTools/CriticalSection.h"
#include "KessVaro/ServiceTypes.h"

namespace KessVaro {

class ServiceFramework;
class Select;

class AutoUpdateObjList {
public:
    using OnObjectModifiedCB = void (*)(AutoUpdateObjList& list, ServiceHandle obj, const ChangesMap& groups,
                                        short attrib, unsigned int requestId, EEventOrigin origin);
    using OnObjectInsertedRemovedCB = void (*)(AutoUpdateObjList& list, const ServiceHandle& obj, bool inserted);

    virtual ~AutoUpdateObjList();

    static const char* _className() { return "AutoUpdateObjList"; }

    // A null callback switches the notice off.
    void setOnObjectModified(OnObjectModifiedCB callback) { m_OnObjectModified = callback; }
    void setOnObjectInsertedRemoved(OnObjectInsertedRemovedCB callback) { m_OnObjectInsertedRemoved = callback; }

    // Fills the list from the local store with what the filter selects (only objects bound to the
    // transaction, when one is given) and follows it from then on.
    int fill(const ServiceHandle& filter, const std::int64_t& transaction);
    // The same, handing out the members; list must be null on entry (Result::INVALID_ARGUMENT).
    int fill(const ServiceHandle& filter, ObjList*& list, const std::int64_t& transaction);
    // The members, each with a reference of its own, released through ServiceAPI::releaseObjList;
    // Result::INVALID_ARGUMENT for a non-null list, Result::LIST_NOT_FILLED for a list that is not filled.
    int getState(ObjList*& list) const;
    // Stops following and gives every member back; always 0.
    int clear();

private:
    friend class ServiceFramework;

    explicit AutoUpdateObjList(ServiceFramework* framework);
    AutoUpdateObjList(const AutoUpdateObjList&) = delete;
    AutoUpdateObjList& operator=(const AutoUpdateObjList&);

    static void onObjectChange(void* context, ServiceAPI* api, const ServiceHandle& obj, const ChangesMap& groups,
                               short attrib, const unsigned int& requestId, const EEventOrigin& origin);
    static void onObjectNew(void* context, ServiceAPI* api, const ServiceHandle& obj, const unsigned int& requestId,
                            const EEventOrigin& origin);
    static void onObjectStateChange(void* context, ServiceAPI* api, const ServiceHandle& obj,
                                    const EObjectState& state);
    static void onConnected(void* context, ServiceAPI* api);
    static void onTypeLoaded(std::uint32_t typeId, void* context);

    void onObjectTypeDemandLoad(std::uint32_t typeId);
    void onObjectChange(const ServiceHandle& obj, const ChangesMap& groups, short attrib, unsigned int requestId,
                        EEventOrigin origin, bool force);
    void onObjectNew(const ServiceHandle& obj);
    void onConnected();
    int toObjList(ObjList*& list) const;
    // Events of copies the application owns, and of objects of another transaction, are not followed.
    bool isFollowed(const ServiceHandle& obj) const;
    void watchType(std::uint32_t typeId);

    ServiceFramework* m_pFramework;
    std::unique_ptr<std::set<ServiceHandle>> m_pObjects;  // one reference each; none until filled
    OnObjectModifiedCB m_OnObjectModified = nullptr;
    OnObjectInsertedRemovedCB m_OnObjectInsertedRemoved = nullptr;
    mutable KessTools::CriticalSection m_Lock;
    ServiceHandle m_Filter = 0;  // the list's own copy of the filter object
    std::int64_t m_nTransaction = 0;
    Select* m_pSelect = nullptr;
    std::vector<std::uint32_t> m_WatchedTypes;
    std::vector<std::uint8_t> m_WatchedAttribs;
    std::vector<std::uint8_t> m_WatchedGroups;
    bool m_bWatchAll = false;
    bool m_bWatchStates = false;
    bool m_bConnectSet = false;
};

}  // namespace KessVaro
