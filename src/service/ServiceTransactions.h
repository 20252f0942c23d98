#pragma once
// A service's transactions: their working copies, the commit to the MainUnit, and the MainUnit's
// answers and publications of them.

#include <cstdint>
#include <functional>

#include "KessVaro/ServiceAPI.h"
#include "service/ServiceTransaction.h"

namespace KessVaro {

class ObjManager;
class PublishMsg;
class ResponseMsg;
class ServiceFramework;

class ServiceTransactions {
public:
    explicit ServiceTransactions(ServiceFramework& fw) : m_fw(fw) {}
    ServiceTransactions(const ServiceTransactions&) = delete;
    ServiceTransactions& operator=(const ServiceTransactions&) = delete;

    // The interface's operations.
    std::int32_t transactionStart(ObjList*& list, std::int64_t& transaction);
    std::int32_t transactionStart(const ServiceHandle& filter, std::int64_t& transaction);
    std::int32_t transactionCommit(std::int64_t& transaction, unsigned int& requestId, Session*& session);
    std::int32_t transactionClose(std::int64_t& transaction);

    // The working copy of the handle's transaction, or null when the handle names none; store lock held.
    ObjManager* transactionStore(std::uint64_t transaction);
    // What the MainUnit sends back: the answer to a commit, and the transaction's publications.
    std::int32_t processTransactionAnswer(ResponseMsg* msg);
    std::int32_t processTransPublish(PublishMsg* msg);

private:
    Transaction::Link transactionLink() const;
    // Makes a transaction whose working copy fill sets up and hands out its number; a filter, where
    // given, must name an object.
    std::int32_t startTransaction(std::int64_t& transaction, const ServiceHandle* filter,
                                  const std::function<std::int32_t(ServiceTransaction&)>& fill);

    ServiceFramework& m_fw;
};

}  // namespace KessVaro
