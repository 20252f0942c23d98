/*
 * Stores the fields of a version record and prints it as four dot-separated numbers with an
 * optional phase. getVersion builds the record for this library from the build-information
 * constants.
 */
#include "KessTypes/KMVersion.h"

#include <ostream>

#include "platform/types/BuildInfo.h"

namespace KessTypes {

KMVersion::KMVersion(std::string companyName, std::uint32_t major, std::uint32_t minor, std::uint32_t build,
                     std::uint32_t revision, std::string phase, std::string configurationType,
                     std::string compileDate, std::string compileTime, std::string compilerVersion,
                     std::string platform, std::string legalCopyright)
    : m_CompanyName(std::move(companyName)), m_Major(major), m_Minor(minor), m_Build(build), m_Revision(revision),
      m_Phase(std::move(phase)), m_ConfigurationType(std::move(configurationType)),
      m_CompileDate(std::move(compileDate)), m_CompileTime(std::move(compileTime)),
      m_CompilerVersion(std::move(compilerVersion)), m_Platform(std::move(platform)),
      m_LegalCopyright(std::move(legalCopyright)) {}

std::ostream& operator<<(std::ostream& os, const KMVersion& v) {
    os << v.getMajor() << '.' << v.getMinor() << '.' << v.getBuild() << '.' << v.getRevision();
    if (!v.getPhase().empty()) os << ' ' << v.getPhase();
    return os;
}

KMVersion getVersion() {
    // __DATE__ and __TIME__ record when this file was compiled, not when getVersion runs.
    return KMVersion(BuildInfo::COMPANY, 1, 0, 0, 0, BuildInfo::PHASE, BuildInfo::CONFIGURATION, __DATE__, __TIME__,
                     BuildInfo::COMPILER, BuildInfo::PLATFORM, BuildInfo::LEGAL);
}

}  // namespace KessTypes
