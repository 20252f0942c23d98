#pragma once
// Version record of a software component: numbers, phase, build facts and legal notice.

#include <cstdint>
#include <iosfwd>
#include <string>

namespace KessTypes {

class KMVersion {
public:
    // Empty record: numbers 0, texts empty.
    KMVersion() = default;
    KMVersion(std::string companyName, std::uint32_t major, std::uint32_t minor, std::uint32_t build,
              std::uint32_t revision, std::string phase, std::string configurationType, std::string compileDate,
              std::string compileTime, std::string compilerVersion, std::string platform,
              std::string legalCopyright);

    const std::string& getCompanyName() const { return m_CompanyName; }
    std::uint32_t getMajor() const { return m_Major; }
    std::uint32_t getMinor() const { return m_Minor; }
    std::uint32_t getBuild() const { return m_Build; }
    std::uint32_t getRevision() const { return m_Revision; }
    const std::string& getPhase() const { return m_Phase; }
    const std::string& getConfigurationType() const { return m_ConfigurationType; }
    const std::string& getCompileDate() const { return m_CompileDate; }
    const std::string& getCompileTime() const { return m_CompileTime; }
    const std::string& getCompilerVersion() const { return m_CompilerVersion; }
    const std::string& getPlatform() const { return m_Platform; }
    // The legal notice printed when a MainUnit or a service starts.
    const std::string& getLegalCopyright() const { return m_LegalCopyright; }

    bool operator==(const KMVersion& other) const = default;

private:
    std::string m_CompanyName;
    std::uint32_t m_Major = 0;
    std::uint32_t m_Minor = 0;
    std::uint32_t m_Build = 0;
    std::uint32_t m_Revision = 0;
    std::string m_Phase;
    std::string m_ConfigurationType;
    std::string m_CompileDate;
    std::string m_CompileTime;
    std::string m_CompilerVersion;
    std::string m_Platform;
    std::string m_LegalCopyright;
};

// "major.minor.build.revision", followed by " " and the phase when there is one.
std::ostream& operator<<(std::ostream& os, const KMVersion& version);

// Version record of the types library.
KMVersion getVersion();

}  // namespace KessTypes
