// Operations whose behaviour arrives with the object access, log-on, session, offline configuration,
// history and administration features: until then each answers mc_nErrNotBuilt, recorded in the calling
// thread's action like any failure.
#include "service/ServiceFramework.h"

namespace KessVaro {

#define KVA_NOT_BUILT_GET(T, N)                                                                     \
    std::int32_t ServiceFramework::getAttrib(const ServiceHandle&, const std::uint8_t&, T&,         \
                                             const std::uint8_t&, Session*&) { return notBuilt(); }
#define KVA_NOT_BUILT_SET(T, N)                                                                     \
    std::int32_t ServiceFramework::setAttrib(const ServiceHandle&, const std::uint8_t&, const T*,   \
                                             unsigned int&, const std::uint16_t&, bool, Session*&) { \
        return notBuilt();                                                                          \
    }                                                                                               \
    std::int32_t ServiceFramework::setAttrib(const ServiceHandle&, const std::uint8_t&, const T&,   \
                                             unsigned int&, bool, Session*&) { return notBuilt(); }
KVA_SERVICE_SCALAR_TYPES(KVA_NOT_BUILT_GET)
KVA_SERVICE_SCALAR_TYPES(KVA_NOT_BUILT_SET)
#undef KVA_NOT_BUILT_GET
#undef KVA_NOT_BUILT_SET

std::int32_t ServiceFramework::openConfig(const std::string&, const KessTypes::Binary16&, const KessTypes::Binary16&, bool) {
    return notBuilt();
}

std::int32_t ServiceFramework::openConfig(const std::string&, const KessTypes::Binary16&, const std::string&, bool) {
    return notBuilt();
}

std::int32_t ServiceFramework::openConfig(const std::string&, bool, const ESnapshotType&) {
    return notBuilt();
}

std::int32_t ServiceFramework::saveConfig(const std::string&, const KessTypes::Binary16&, const ESnapshotType&, bool) {
    return notBuilt();
}

std::int32_t ServiceFramework::closeConfig() {
    return notBuilt();
}

std::int32_t ServiceFramework::newSnapshot(const std::string&) {
    return notBuilt();
}

std::int32_t ServiceFramework::openSnapshot(const std::string&) {
    return notBuilt();
}

std::int32_t ServiceFramework::saveSnapshotAs(const std::string&, bool) {
    return notBuilt();
}

std::int32_t ServiceFramework::open(const std::string&) {
    return notBuilt();
}

std::int32_t ServiceFramework::saveObjectsAs(const std::string&, ObjList*&) {
    return notBuilt();
}

std::int32_t ServiceFramework::getSessionInfo(ServiceHandle&, Session*&) {
    return notBuilt();
}

std::int32_t ServiceFramework::getObj(ServiceHandle&, const KessTypes::Binary16&, std::int64_t&, Session*&) {
    return notBuilt();
}

std::int32_t ServiceFramework::getObj(ServiceHandle&, const unsigned int&, const KessTypes::Binary16&, std::int64_t&, Session*&) {
    return notBuilt();
}

std::int32_t ServiceFramework::getObjList(const ServiceHandle&, ObjList*&, ObjList*&) {
    return notBuilt();
}

std::int32_t ServiceFramework::getObjList(ObjList*&, Session*&) {
    return notBuilt();
}

std::int32_t ServiceFramework::getObjList(const ServiceHandle&, ObjList*&, std::int64_t&, Session*&) {
    return notBuilt();
}

std::int32_t ServiceFramework::mergeObjList(const ServiceHandle&, ObjList*&, std::int64_t&, Session*&) {
    return notBuilt();
}

std::int32_t ServiceFramework::getConfig(ConfigData&) {
    return notBuilt();
}

std::int32_t ServiceFramework::getMyServiceID(KessTypes::Binary16&) {
    return notBuilt();
}

std::int32_t ServiceFramework::getMyMainUnitID(KessTypes::Binary16&) {
    return notBuilt();
}

std::int32_t ServiceFramework::getApplicationObj(ServiceHandle&, const std::wstring&) {
    return notBuilt();
}

std::int32_t ServiceFramework::check(const ServiceHandle&, const ServiceHandle&, bool&) {
    return notBuilt();
}

std::int32_t ServiceFramework::check(const ServiceHandle&, const unsigned int&, bool&) {
    return notBuilt();
}

std::int32_t ServiceFramework::createObj(ServiceHandle&, const unsigned int&, Session*&) {
    return notBuilt();
}

std::int32_t ServiceFramework::createObj(ServiceHandle&, const ServiceHandle&, bool, Session*&) {
    return notBuilt();
}

std::int32_t ServiceFramework::createLocationObj(ServiceHandle&, const unsigned int&, const KessTypes::Binary16&, Session*&) {
    return notBuilt();
}

std::int32_t ServiceFramework::createSingletonObj(ServiceHandle&, const unsigned int&, Session*&) {
    return notBuilt();
}

std::int32_t ServiceFramework::createFilterObj(ServiceHandle&, const std::uint32_t&, const void*, const std::uint32_t*, Session*&) {
    return notBuilt();
}

std::int32_t ServiceFramework::releaseObjHandle(ServiceHandle&) {
    return notBuilt();
}

std::int32_t ServiceFramework::copyObjHandle(ServiceHandle&, const ServiceHandle&) {
    return notBuilt();
}

std::int32_t ServiceFramework::setTag(const ServiceHandle&, ObjTag*) {
    return notBuilt();
}

std::int32_t ServiceFramework::getTag(const ServiceHandle&, ObjTag*&) {
    return notBuilt();
}

std::int32_t ServiceFramework::getAttrib(const ServiceHandle&, const std::uint8_t&, KessTypes::KVAArray&, const std::uint8_t&, Session*&) {
    return notBuilt();
}

std::int32_t ServiceFramework::getAttrib(const ServiceHandle&, const std::uint8_t&, std::uint16_t&, KessTypes::ResString&, const std::uint8_t&, Session*&) {
    return notBuilt();
}

std::int32_t ServiceFramework::getAttrib(const ServiceHandle&, const std::uint8_t&, KessTypes::ResString&, const std::uint8_t&, Session*&) {
    return notBuilt();
}

std::int32_t ServiceFramework::getAttrib(const ServiceHandle&, const std::uint8_t&, std::wstring&, const std::uint8_t&, Session*&) {
    return notBuilt();
}

std::int32_t ServiceFramework::setAttrib(const ServiceHandle&, const std::uint8_t&, const KessTypes::KVAArray&, unsigned int&, bool, Session*&) {
    return notBuilt();
}

std::int32_t ServiceFramework::setAttrib(const ServiceHandle&, const std::uint8_t&, const KessTypes::ResString&, unsigned int&, bool, Session*&) {
    return notBuilt();
}

std::int32_t ServiceFramework::setAttrib(const ServiceHandle&, const std::uint8_t&, const std::wstring&, unsigned int&, bool, Session*&) {
    return notBuilt();
}

std::int32_t ServiceFramework::getGroup(const ServiceHandle&, const std::uint8_t&, std::vector<KessTypes::KVAArray>&, Session*&) {
    return notBuilt();
}

std::int32_t ServiceFramework::setGroup(const ServiceHandle&, const std::uint8_t&, const std::vector<KessTypes::KVAArray>&, unsigned int&, bool, Session*&) {
    return notBuilt();
}

std::int32_t ServiceFramework::setGroups(const ServiceHandle&, const std::uint8_t&, const GroupValues*, unsigned int&, bool, Session*&) {
    return notBuilt();
}

std::int32_t ServiceFramework::updateObj(const ServiceHandle&, const ServiceHandle&, bool, unsigned int&, bool, Session*&) {
    return notBuilt();
}

std::int32_t ServiceFramework::registerObj(const ServiceHandle&, unsigned int&, const KessTypes::Binary16&, std::int64_t&, Session*&) {
    return notBuilt();
}

std::int32_t ServiceFramework::deleteObj(const ServiceHandle&, unsigned int&, Session*&) {
    return notBuilt();
}

std::int32_t ServiceFramework::getObjProperties(const ServiceHandle&, ObjProps&) {
    return notBuilt();
}

std::int32_t ServiceFramework::getGroupProperties(const ServiceHandle&, const std::uint8_t&, GroupProps&) {
    return notBuilt();
}

std::int32_t ServiceFramework::getAttribProperties(const ServiceHandle&, const std::uint8_t&, AttribProps&) {
    return notBuilt();
}

std::int32_t ServiceFramework::getObjTypeVersion(const unsigned int&, std::uint16_t&, std::uint16_t&) {
    return notBuilt();
}

std::int32_t ServiceFramework::isObjRegistered(const ServiceHandle&, bool&) {
    return notBuilt();
}

std::int32_t ServiceFramework::isObjAvailable(const ServiceHandle&, bool&) {
    return notBuilt();
}

std::int32_t ServiceFramework::getObjTransaction(const ServiceHandle&, std::int64_t&) {
    return notBuilt();
}

std::int32_t ServiceFramework::getObjID(const ServiceHandle&, KessTypes::Binary16&) {
    return notBuilt();
}

std::int32_t ServiceFramework::getCurrentUser(ServiceHandle&) {
    return notBuilt();
}

std::int32_t ServiceFramework::transactionStart(ObjList*&, std::int64_t&) {
    return notBuilt();
}

std::int32_t ServiceFramework::transactionStart(const ServiceHandle&, std::int64_t&) {
    return notBuilt();
}

std::int32_t ServiceFramework::transactionCommit(std::int64_t&, unsigned int&, Session*&) {
    return notBuilt();
}

std::int32_t ServiceFramework::transactionClose(std::int64_t&) {
    return notBuilt();
}

std::int32_t ServiceFramework::backup(unsigned int&, const std::string&, const KessTypes::Binary16&, const KessTypes::Binary16&) {
    return notBuilt();
}

std::int32_t ServiceFramework::changeSystemID(const SystemChangeRequest&, unsigned int&) {
    return notBuilt();
}

std::int32_t ServiceFramework::getSystemsInfo(const SystemsInfoRequest&, unsigned int&) {
    return notBuilt();
}

std::int32_t ServiceFramework::getNodes(const NodesRequest&, unsigned int&) {
    return notBuilt();
}

std::int32_t ServiceFramework::getNodeInfo(const NodeInfoRequest&, unsigned int&) {
    return notBuilt();
}

std::int32_t ServiceFramework::commandRequest(const CommandRequest&, unsigned int&) {
    return notBuilt();
}

std::int32_t ServiceFramework::log(const LogEntryPush&) {
    return notBuilt();
}

std::int32_t ServiceFramework::paramRequest(const ParamRequest&, unsigned int&) {
    return notBuilt();
}

std::int32_t ServiceFramework::sendShortMessage(const ShortMessage&) {
    return notBuilt();
}

AutoUpdateObjList* ServiceFramework::createAutoUpdateObjList() {
    notBuilt();
    return nullptr;
}

std::int32_t ServiceFramework::transferFiles(const FileTransfer::FileTransferConfig&, unsigned int&) {
    return notBuilt();
}

std::int32_t ServiceFramework::getAttrib(const ServiceHandle&, const std::uint8_t&, std::uint16_t&, const char16_t*&, const std::uint8_t&, Session*&) {
    return notBuilt();
}

std::int32_t ServiceFramework::createObjExt(ServiceHandle&, const unsigned int&, const KessTypes::Binary16&, Session*&) {
    return notBuilt();
}

std::int32_t ServiceFramework::getObjAccesses(const ServiceHandle&, std::uint16_t&) {
    return notBuilt();
}

std::int32_t ServiceFramework::cpSystem(const std::string&, const KessTypes::Binary16&, const KessTypes::Binary16&, const KessTypes::Binary16&, const std::wstring&, const KessTypes::Binary16&, bool) {
    return notBuilt();
}

std::int32_t ServiceFramework::mvSystem(const std::string&, const KessTypes::Binary16&, const KessTypes::Binary16&, const KessTypes::Binary16&, const std::wstring&, const KessTypes::Binary16&, bool) {
    return notBuilt();
}

std::int32_t ServiceFramework::restore(unsigned int&, const std::string&, bool, const KessTypes::Binary16&, const KessTypes::Binary16&) {
    return notBuilt();
}

std::int32_t ServiceFramework::request(unsigned int&, const ServiceHandle&) {
    return notBuilt();
}

std::int32_t ServiceFramework::cancelRequest(unsigned int&) {
    return notBuilt();
}

std::int32_t ServiceFramework::getHistObjList(const unsigned int&, HistObjList*&) {
    return notBuilt();
}

std::int32_t ServiceFramework::releaseHistObjList(HistObjList*&) {
    return notBuilt();
}

}  // namespace KessVaro
