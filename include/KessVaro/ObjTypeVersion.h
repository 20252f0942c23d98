#pragma once
// Versions of object types: a 16-bit version word (bit 15 development flag, bits 0-14 major number) and a
// 16-bit compatibility mask whose bit k names the version k + 1 below as compatible.

#include <cstdint>
#include <vector>

#include "KessVaro/ObjProps.h"
#include "KessVaro/Results.h"

namespace KessVaro {

class ObjStoreService;

class ObjTypeVersion {
public:
    static constexpr std::uint8_t mc_CompatibilityBitMaskSize = 16;
    static constexpr std::uint16_t mc_DevelopmentBitMask = 0x8000;
    static constexpr std::uint16_t mc_MajorVersionNumberBitMask = 0x7FFF;

    // The former names of Result::TYPE_DEVELOPMENT_DIFFERS and TYPE_NOT_COMPATIBLE, kept for applications
    // until the next major version.
    [[deprecated("use KessVaro::Result::TYPE_DEVELOPMENT_DIFFERS")]] static constexpr std::int32_t
        RESULT_DEVELOPMENT_DIFFERS = Result::TYPE_DEVELOPMENT_DIFFERS;
    [[deprecated("use KessVaro::Result::TYPE_NOT_COMPATIBLE")]] static constexpr std::int32_t RESULT_NOT_COMPATIBLE =
        Result::TYPE_NOT_COMPATIBLE;

    ObjTypeVersion& operator=(const ObjTypeVersion&) = default;

    // 0 when compatible; Result::TYPE_DEVELOPMENT_DIFFERS when the development flags differ; else
    // Result::TYPE_NOT_COMPATIBLE.
    static std::int32_t isCompatible(std::uint16_t versionA, std::uint16_t maskA, std::uint16_t versionB,
                                     std::uint16_t maskB);
    static std::int32_t isCompatible(const ObjProps& a, const ObjProps& b);
    // Against the version of the props' type in the service's own store.
    static std::int32_t isCompatible(ObjStoreService* api, const ObjProps& props);
    static std::int32_t isCompatible(ObjStoreService* api, std::uint32_t typeID, std::uint16_t version,
                                     std::uint16_t mask);

    static bool isDevelopmentVersion(std::uint16_t version) { return (version & mc_DevelopmentBitMask) != 0; }
    static bool isDevelopmentVersion(const ObjProps& props) { return isDevelopmentVersion(props.m_VersMajor); }
    static std::uint16_t getVersionMajorNumber(std::uint16_t version) {
        return static_cast<std::uint16_t>(version & mc_MajorVersionNumberBitMask);
    }
    static std::uint16_t getVersionMajorNumber(const ObjProps& props) { return getVersionMajorNumber(props.m_VersMajor); }

    // The mask naming those listed versions that lie at most 16 below the version.
    static std::uint16_t getCompBitMask(std::uint16_t version, const std::vector<std::uint16_t>& versions);
    // The versions the mask names, newest first.
    static void getCompatibleVersions(std::uint16_t version, std::uint16_t mask, std::vector<std::uint16_t>& versions);
    static void getCompatibleVersions(const ObjProps& props, std::vector<std::uint16_t>& versions);
};

}  // namespace KessVaro
