#include "service/StandIns.h"

#include "ddi/messages/ObjMsgReaderWriter.h"

namespace KessVaro {

std::int32_t Synchronisation::processSyncPublishService(PublishMsg& msg, SyncPublishObj& record) {
    if (!record.read(msg) || !readObjHeader(record.m_ObjHeader, msg)) return static_cast<std::int32_t>(0xFFF02BF0);
    return 0;
}

std::int32_t ObjHistMng::init(ObjManager* store, SelectConf*, const std::string& root, const HistoryConf&, int) {
    m_pStore = store;
    m_SystemDir = root;
    m_HistoryDir = root;
    return 0;
}

}  // namespace KessVaro
