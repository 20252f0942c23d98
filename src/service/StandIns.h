#pragma once
// Minimal collaborators of the service framework whose full behaviour arrives with log-on, sessions,
// synchronisation, transactions, history and the administration requests. They keep the constructors the
// framework calls, so that the framework does not change when they are replaced.

#include <cstdint>
#include <string>
#include <vector>

#include "KessTypes/Binary16.h"

namespace KessTools {
class Logger;
}

namespace KessVaro {

// Result of a collaborator operation that is not there yet.
inline constexpr std::int32_t kNotBuilt = static_cast<std::int32_t>(0xFFF02CFF);

class AppRegistry;
class PublishMsg;
class ResponseMsg;
class SyncPublishObj;
class TransactionResponse;
class BinFileMng;
class MUHistoryManager;
class EvtHandler;
class ObjHandle;
class ObjManager;
class SelectConf;

}  // namespace KessVaro
