/*
 * Decides whether two versions of a type are compatible from their version numbers and 16-bit
 * masks, and converts between a mask and the list of versions it covers. In a mask, bit k marks
 * the version k+1 below the mask's own version as compatible.
 */
#include "KessVaro/ObjTypeVersion.h"

#include "KessVaro/ObjStoreService.h"

namespace KessVaro {

std::int32_t ObjTypeVersion::isCompatible(std::uint16_t versionA, std::uint16_t maskA, std::uint16_t versionB,
                                          std::uint16_t maskB) {
    // Equal versions are compatible whatever the masks.
    if (versionA == versionB) return 0;
    // Versions whose development bit differs are never compatible, even when a mask would allow
    // it.
    if ((versionA & mc_DevelopmentBitMask) != (versionB & mc_DevelopmentBitMask)) return Result::TYPE_DEVELOPMENT_DIFFERS;
    const int a = versionA, b = versionB;
    // The newer version's mask says which older ones it reads, within 16 below it: e.g. a=10 and
    // b=8 need bit 1 (0x0002) of maskA.
    if (b < a && b + 16 >= a && (maskA & (1u << (a - b - 1)))) return 0;
    if (a < b && a + 16 >= b && (maskB & (1u << (b - a - 1)))) return 0;
    return Result::TYPE_NOT_COMPATIBLE;
}

std::int32_t ObjTypeVersion::isCompatible(const ObjProps& a, const ObjProps& b) {
    return isCompatible(a.m_VersMajor, a.m_VersComp, b.m_VersMajor, b.m_VersComp);
}

std::int32_t ObjTypeVersion::isCompatible(ObjStoreService* api, const ObjProps& props) {
    return isCompatible(api, props.m_TypeID, props.m_VersMajor, props.m_VersComp);
}

std::int32_t ObjTypeVersion::isCompatible(ObjStoreService* api, std::uint32_t typeID, std::uint16_t version,
                                          std::uint16_t mask) {
    // The store's own version and mask of the type stand as A; an error from the lookup is
    // returned as is.
    std::uint16_t localVersion = 0, localMask = 0;
    const std::int32_t result = api->getObjTypeVersion(typeID, localVersion, localMask);
    if (result != 0) return result;
    return isCompatible(localVersion, localMask, version, mask);
}

std::uint16_t ObjTypeVersion::getCompBitMask(std::uint16_t version, const std::vector<std::uint16_t>& versions) {
    std::uint16_t mask = 0;
    for (std::uint16_t v : versions) {
        // E.g. version 10 with versions {9, 7, 12} sets bits 0 and 2, giving mask 0x0005; 12 is
        // newer and adds nothing.
        const int diff = static_cast<int>(version) - static_cast<int>(v);
        if (diff >= 1 && diff <= 16) mask = static_cast<std::uint16_t>(mask | (1u << (diff - 1)));
    }
    return mask;
}

void ObjTypeVersion::getCompatibleVersions(std::uint16_t version, std::uint16_t mask,
                                           std::vector<std::uint16_t>& versions) {
    // The inverse of getCompBitMask: mask 0x0005 with version 10 gives 9, then 7.
    versions.clear();
    for (unsigned k = 0; k < mc_CompatibilityBitMaskSize; ++k)
        if (mask & (1u << k)) versions.push_back(static_cast<std::uint16_t>(version - k - 1));
}

void ObjTypeVersion::getCompatibleVersions(const ObjProps& props, std::vector<std::uint16_t>& versions) {
    getCompatibleVersions(props.m_VersMajor, props.m_VersComp, versions);
}

}  // namespace KessVaro
