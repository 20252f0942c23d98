#include "service/StandIns.h"

#include <sys/random.h>

#include "ddi/messages/ObjMsgReaderWriter.h"
#include "objstore/ObjHandle.h"

namespace KessVaro {

void Session::reset() {
    m_nRights = 1;
    m_hUser = nullptr;
    m_UserID = KessTypes::Binary16();
    m_bMember = true;
    m_bGuest = false;
}

std::int32_t Session::readAccess(ObjHandle* handle, std::uint8_t) {
    return handle ? 0 : static_cast<std::int32_t>(0xFFF096B3);
}

std::int32_t Session::writeAccess(ObjHandle* handle, std::uint8_t) {
    return handle && handle->getObj() ? 0 : static_cast<std::int32_t>(0xFFF096B3);
}

std::int32_t Session::typeReadAccess(ObjHandle* handle) {
    return handle && handle->getObj() ? 0 : static_cast<std::int32_t>(0xFFF096B3);
}

std::int32_t Session::createAccess(ObjHandle* handle) {
    return handle && handle->getObj() ? 0 : static_cast<std::int32_t>(0xFFF096B3);
}

std::int32_t Authentication::getUserObjs(std::vector<ObjHandle*>&, int, std::uint8_t) {
    return static_cast<std::int32_t>(0xFFF02CFF);
}

std::uint32_t Authentication::createLogOnRandom() {
    std::uint32_t raw = 0;
    // getrandom on a 4-byte request does not return short; on failure the range's start still is valid.
    if (::getrandom(&raw, sizeof raw, 0) != static_cast<ssize_t>(sizeof raw)) raw = 0;
    return 1000 + raw % 9000;
}

std::int32_t ObjHistMng::init(ObjManager* store, SelectConf*, const std::string& root, const HistoryConf&, int) {
    m_pStore = store;
    m_SystemDir = root;
    m_HistoryDir = root;
    return 0;
}

}  // namespace KessVaro
