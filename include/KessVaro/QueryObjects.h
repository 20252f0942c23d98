#pragma once
// Frames the publications that answer a filter query: State 1 before them, 2 after them.

#include <cstdint>
#include <iosfwd>

#include "KessTypes/Binary16.h"
#include "KessVaro/CustomMsgDataClass.h"

namespace KessVaro {

enum EPublisherType : std::uint32_t {
    EPublisherType_Undefined = 0,
    EPublisherType_MainUnit = 1,
    EPublisherType_Service = 2,
};

class QueryObjects : public CustomMsgDataClass {
public:
    QueryObjects() : CustomMsgDataClass(ECustomMsgDataType_QueryObjects, 1) {}
    QueryObjects(const QueryObjects&) = default;
    QueryObjects& operator=(const QueryObjects&) = default;
    ~QueryObjects() = default;

    bool read(CustomMsg& msg);
    bool write(CustomMsg& msg) const;

    // The publisher is filled by the receiver from the publication; it does not travel.
    EPublisherType getPublisherType() const { return m_PublisherType; }
    void setPublisherType(EPublisherType type) { m_PublisherType = type; }
    const KessTypes::Binary16& getPublisherID() const { return m_PublisherID; }
    void setPublisherID(const KessTypes::Binary16& id) { m_PublisherID = id; }

    std::int32_t m_State = 1;
    KessTypes::Binary16 m_FilterID;
    std::uint64_t m_ExecutionTime = 0;  // ms
    std::uint32_t m_Count = 0;

private:
    EPublisherType m_PublisherType = EPublisherType_Undefined;
    KessTypes::Binary16 m_PublisherID;
};

std::ostream& printQueryObjects(std::ostream& os, const QueryObjects& query);

}  // namespace KessVaro
