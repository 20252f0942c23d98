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
struct ServiceSetup;
struct ServiceStore;
struct ServiceLink;
class ServiceParts;

class ServiceTransactions {
public:
    ServiceTransactions(ServiceSetup& setup, ServiceStore& store, ServiceLink& link, ServiceParts& parts)
        : m_setup(setup), m_store(store), m_link(link), m_parts(parts) {}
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

    ServiceSetup& m_setup;
    ServiceStore& m_store;
    ServiceLink& m_link;
    ServiceParts& m_parts;
};

}  // namespace KessVaro
