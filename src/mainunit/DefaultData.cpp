#include "mainunit/DefaultData.h"

#include "objstore/ObjResult.h"

namespace KessVaro {

std::int32_t readSingletonFiles(BinFileMng* fileMng, const MUConf* conf, ObjManager* objMng) {
    if (fileMng == nullptr || conf == nullptr || objMng == nullptr) return ObjResult::INVALID_BUFFER;
    return ObjResult::OK;
}

std::int32_t readPatternFiles(BinFileMng* fileMng, const MUConf* conf, ObjManager* objMng, bool, bool) {
    if (fileMng == nullptr || conf == nullptr || objMng == nullptr) return ObjResult::INVALID_BUFFER;
    return ObjResult::OK;
}

std::int32_t cloneObjs(ObjManager&, const std::vector<ObjHandle*>&, std::vector<ObjHandle*>&, int) {
    return ObjResult::OK;
}

std::int32_t updateObjIdRefs(ObjManager&, const std::vector<ObjHandle*>* objects,
                             const std::vector<KessTypes::Binary16>* oldIDs) {
    if (objects == nullptr || oldIDs == nullptr) return ObjResult::INVALID_BUFFER;
    return ObjResult::OK;
}

std::int32_t resetInvalidObjRefs(ObjManager&, const std::vector<ObjHandle*>&) { return ObjResult::OK; }

std::int32_t convertSnapshotToSingleton(ObjManager&, BinFileMng&, const std::string&) { return ObjResult::OK; }

bool containsObjId(const KessTypes::Binary16&, const std::vector<ObjHandle*>&) { return false; }

std::int32_t setAppMainUnit(ObjManager&, ObjHandle*, const KessTypes::Binary16&) { return ObjResult::OK; }

}  // namespace KessVaro
