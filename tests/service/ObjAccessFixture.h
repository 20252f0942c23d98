#pragma once
// A service on the shipped types plus one sample type that has every kind of attribute the object
// operations are tested with, generated once per process by the build's type program.

#include <gtest/gtest.h>

#include <deque>
#include <memory>

#include "ServiceFixture.h"
#include "objstore/ObjHandle.h"
#include "support/ShippedTypes.h"

namespace KessVaroTest {

constexpr unsigned int SAMPLE_TYPE = 5100;

// Attributes of the sample type.
enum SampleAttrib : std::uint8_t {
    S_VALID = 0,
    S_LOCATION = 1,
    S_COUNT = 3,   // Int32 -1000..1000, group 3
    S_LABEL = 4,   // String, 2..20 units, group 3
    S_LEVEL = 5,   // Int32, group 4
    S_NOTE = 6,    // ResString, 1..64 units, group 4
    S_BLOB = 7,    // Byte container, group 5
    S_WIDE = 8,    // Int16 container, group 6
};

inline const std::string& sampleResources() {
    static TempFolder folder;
    static const std::string path = [] {
        const std::string source = folder / "sample.types";
        TempFolder::write(source, TempFolder::read(shippedTypesPath()) + R"(
type 5100 Sample classification 50 version 1
  group 0 access 0xFF
    attr 0 Valid Bool default true
  group 1 container access 0xFF
    attr 1 Location ID default EMPTY
  group 2 access 0xFF
    attr 2 Context ID default EMPTY
  group 3 access 0xFF
    attr 3 Count Int32 default 0 min -1000 max 1000
    attr 4 Label String default "ab" min 2 max 20
  group 4 access 0xFF
    attr 5 Level Int32 default 0
    attr 6 Note ResString default "n" min 1 max 64
  group 5 container access 0xFF
    attr 7 Blob Byte default 0
  group 6 container access 0xFF
    attr 8 Wide Int16 default 0
  group 7 access 0xFF
    attr 13 Mark Byte default 0
end
class 50
)");
        EXPECT_EQ(0, runTypesProgram(source, folder / "metadata"));
        return folder.path();
    }();
    return path;
}

class AccessFixture : public ServiceFixture {
public:
    AccessFixture() { m_Config.setResourcesPath(sampleResources()); }
    ~AccessFixture() {
        for (KessVaro::ServiceHandle& h : m_Held)
            if (h) api().releaseObjHandle(h);
    }

    KessVaro::ServiceAPI& api() { return *m_pApi; }
    // The framework asks for its system objects as soon as it has handled the MainUnit's arrival; the
    // tests begin after that, back in the state they are written for, so the arrival cannot overtake them.
    std::int32_t init() {
        const std::int32_t rc = initBackground(testId(7), ownId());
        if (rc != 0) return rc;
        EXPECT_TRUE(eventually([&] { return fw().getServiceState() == KessVaro::EServiceState_SYNCHRONISING; }));
        fw().sessions().setServiceState(KessVaro::EServiceState_INITIALISED);
        return 0;
    }
    static KessTypes::Binary16 ownId() { return testId(42); }

    // A new sample object, registered for the owner (while online before log-on, where registration
    // needs no message); the fixture releases it.
    KessVaro::ServiceHandle& registered(const KessTypes::Binary16& owner) {
        KessVaro::ServiceHandle& h = created();
        unsigned int req = 0;
        std::int64_t transaction = 0;
        KessVaro::Session* session = nullptr;
        const KessVaro::EServiceState state = fw().getServiceState();
        fw().sessions().setServiceState(KessVaro::EServiceState_INITIALISED);
        EXPECT_EQ(0, api().registerObj(h, req, owner, transaction, session));
        fw().sessions().setServiceState(state);
        return h;
    }
    KessVaro::ServiceHandle& created() {
        m_Held.push_back(0);
        KessVaro::Session* session = nullptr;
        EXPECT_EQ(0, api().createObj(m_Held.back(), SAMPLE_TYPE, session));
        return m_Held.back();
    }
    KessVaro::ServiceHandle& hold(KessVaro::ServiceHandle h) {
        m_Held.push_back(h);
        return m_Held.back();
    }

    std::int32_t count(KessVaro::ServiceHandle h) {
        std::int32_t v = 0;
        KessVaro::Session* session = nullptr;
        EXPECT_EQ(0, api().getAttrib(h, S_COUNT, v, 0, session));
        return v;
    }

    KessVaro::Session* m_pNoSession = nullptr;
    std::deque<KessVaro::ServiceHandle> m_Held;
};

}  // namespace KessVaroTest
