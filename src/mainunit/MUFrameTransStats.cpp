#include "ddi/messages/TransactionRecords.h"
#include "mainunit/MUFrame.h"

namespace KessVaro {

// The transaction object copies under its own lock, so the copy is one consistent state.
TransactionStatistics MUFrame::getTransactionStatistics() const {
    return m_pTransaction ? m_pTransaction->copyStatistics() : TransactionStatistics();
}

}  // namespace KessVaro
