#pragma once
// The commit of a service's transaction and its MainUnit's answers to it. The head of the
// publications that carry the transaction's objects is TransPublishObj (ObjMsgReaderWriter.h).

#include <cstdint>
#include <iosfwd>

#include "KessTypes/Binary16.h"
#include "KessTypes/DataType.h"
#include "KessTypes/KVAArray.h"
#include "KessVaro/CustomMsgDataClass.h"

namespace KessVaro {

class TransactionRequest : public CustomMsgDataClass {
public:
    TransactionRequest() : CustomMsgDataClass(ECustomMsgDataType_TransactionRequest, 1) {}

    bool read(CustomMsg& msg);
    bool write(CustomMsg& msg) const;

    std::uint64_t m_TransID = 0;
    std::uint64_t m_CreationTime = 0;
    std::uint64_t m_CommitTime = 0;
    KessTypes::Binary16 m_OriginID;  // the changer under which the MainUnit stamps the changes
    std::uint8_t m_Overwrite = 0;
    KessTypes::Binary16 m_ContextID;
    std::uint8_t m_FollowUp = 0;  // 1 on the request sent after the MainUnit accepted the commit
    std::uint32_t m_RequestID = 0;
    std::uint32_t m_WaitID = 0;
};

enum ETransactionState : std::uint8_t {
    ETransactionState_Answered = 0,  // accepted when ErrorCode is 0, refused otherwise
    ETransactionState_Refused = 1,   // refused while its objects were being collected
    ETransactionState_Executed = 2,  // ErrorCode tells the outcome
};

class TransactionResponse : public CustomMsgDataClass {
public:
    TransactionResponse() : CustomMsgDataClass(ECustomMsgDataType_TransactionResponse, 1) {}
    TransactionResponse(const TransactionRequest& request, std::int32_t errorCode);

    bool read(CustomMsg& msg);
    bool write(CustomMsg& msg) const;

    std::uint64_t m_TransID = 0;
    std::uint64_t m_CreationTime = 0;
    KessTypes::Binary16 m_OriginID;
    std::int32_t m_State = ETransactionState_Answered;  // travels as one byte
    std::uint32_t m_RequestID = 0;
    std::uint32_t m_WaitID = 0;
    std::int32_t m_ErrorCode = 0;
    std::uint32_t m_ObjTypeID = 0;
    KessTypes::Binary16 m_ObjID;
    std::uint8_t m_AttribIdx = 0;
    KessTypes::KVAArray m_GroupIdxMap{KessTypes::EDataType_BYTE};
};

bool readTransactionRequestFields(CustomMsg& msg, TransactionRequest& request);
bool writeTransactionRequestFields(const TransactionRequest& request, CustomMsg& msg);
bool readTransactionResponseFields(CustomMsg& msg, TransactionResponse& response);
bool writeTransactionResponseFields(const TransactionResponse& response, CustomMsg& msg);

std::ostream& printTransactionRequest(std::ostream& os, const TransactionRequest& request);
std::ostream& printTransactionResponse(std::ostream& os, const TransactionResponse& response);

}  // namespace KessVaro
