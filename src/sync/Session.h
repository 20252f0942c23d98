#pragma once
// A user's rights as the object accesses of a service see them: the rights byte matched against
// the access masks of the groups, and UserRightFilter objects that narrow reading and writing to,
// or away from, the objects they select. A background service's own session and rights byte 16
// are not restricted.

#include <atomic>
#include <cstdint>
#include <vector>

#include "KessVaro/WellKnownIDs.h"
#include "ddi/SharedBinary16.h"
#include "service/SessionInterface.h"

namespace KessVaro {

class Select;

// One UserRightFilter of a user. An entry that could not be built from the user object (filter
// missing, no filter object, no mode for it) refuses every read and write.
struct UserRightFilterEntry {
    static constexpr std::int32_t MODE_REFUSE_ALL = -1;

    std::int32_t m_nMode = MODE_REFUSE_ALL;
    ObjHandle* m_pHandle = nullptr;  // counted
    Select* m_pSelect = nullptr;     // lives in the handle's select slot

    bool acceptsRead(ObjHandle* handle) const;
    bool acceptsWrite(ObjHandle* handle) const;
};

class UserSession final : public Session {
public:
    static constexpr std::uint8_t RIGHTS_UNRESTRICTED = 16;
    static constexpr std::uint32_t USER_TYPE = TypeID::USER;

    UserSession() = default;
    UserSession(const UserSession&) = delete;
    UserSession& operator=(const UserSession&) = delete;
    ~UserSession() override;

    void init(ObjManager** store, SelectConf* conf) override;
    void setHMI(bool hmi) override { m_bHMI = hmi; }
    bool isHMI() const override { return m_bHMI; }
    void setMember(bool member) override { m_bMember = member; }
    bool isMember() const override { return m_bMember; }

    std::int32_t startForBackgroundService(const KessTypes::Binary16& serviceId) override;
    std::int32_t startForHMI(const KessTypes::Binary16& userId) override;
    std::int32_t prepare(ObjHandle* user) override;
    void reset() override;

    std::int32_t createAccess(std::uint32_t typeId) override;
    std::int32_t readAccess(ObjHandle* handle, std::uint8_t groupIndex) override;
    std::int32_t writeAccess(ObjHandle* handle, std::uint8_t groupIndex) override;
    std::int32_t typeReadAccess(ObjHandle* handle) override;
    std::int32_t removeUnreadable(std::vector<ObjHandle*>& handles) override;

    std::uint8_t getRights() const override { return m_nRights; }
    KessTypes::Binary16 getUserID() const override { return m_UserID; }
    ObjHandle* getUserHandle() const override { return m_pUser; }
    const std::vector<UserRightFilterEntry>& getFilters() const { return m_Filters; }

private:
    ObjManager* store() const { return m_ppStore ? *m_ppStore : nullptr; }
    std::int32_t groupAccess(const char* operation, ObjHandle* handle, std::uint8_t groupIndex, bool write);
    bool typeReadable(ObjHandle* handle) const;
    // Builds the filter list from the IDs and modes of the user object; the caller holds the store lock.
    void extract(const std::vector<KessTypes::Binary16>& ids, const std::vector<std::uint8_t>& modes);

    SelectConf* m_pSelectConf = nullptr;
    ObjManager** m_ppStore = nullptr;
    // Rights and user are read by the application's threads while the event thread switches the user.
    std::atomic<std::uint8_t> m_nRights{1};
    bool m_bHMI = true;
    ObjHandle* m_pUser = nullptr;
    SharedBinary16 m_UserID;
    std::vector<UserRightFilterEntry> m_Filters;
    bool m_bMember = true;
};

}  // namespace KessVaro
