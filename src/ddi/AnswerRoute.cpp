// The form of a refusal (see AnswerRoute.h).

#include "ddi/AnswerRoute.h"

#include "ddi/messages/BackupPayloads.h"
#include "ddi/messages/GenericResponse.h"
#include "ddi/messages/SystemChangePayloads.h"

namespace KessVaro {

// Only the payload is written here. Request and wait IDs and the endpoints come from routeAnswer,
// so a caller sending a refusal needs both.
bool writeRefusal(ResponseMsg& answer, std::uint16_t requestType, std::int32_t code) {
    switch (requestType) {
    case ECustomMsgDataType_BackupRequest: return BackupResponse(code).write(answer);
    case ECustomMsgDataType_RestoreRequest: return RestoreResponse(code).write(answer);
    case ECustomMsgDataType_SystemChangeRequest: return SystemChangeResponse(code).write(answer);
    default: return GenericResponse(requestType, code).write(answer);
    }
}

}  // namespace KessVaro
