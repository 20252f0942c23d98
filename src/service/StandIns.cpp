#include "service/StandIns.h"

namespace KessVaro {

std::int32_t ObjHistMng::init(ObjManager* store, SelectConf*, const std::string& root, const HistoryConf&, int) {
    m_pStore = store;
    m_SystemDir = root;
    m_HistoryDir = root;
    return 0;
}

}  // namespace KessVaro
