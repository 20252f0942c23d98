#include "ddi/messages/TransactionRecords.h"
#include "mainunit/MUFrame.h"

namespace KessVaro {

// The transaction object copies under its own lock, so the copy is one consistent state.
TransactionStatistics MUFrame::getTransactionStatistics() const {
    return m_C.transaction ? m_C.transaction->copyStatistics() : TransactionStatistics();
}

}  // namespace KessVaro
