#pragma once
// Answer to a request that its receiver does not serve: which request, why, and optionally the
// error chain behind it (as the bytes of its message form).

#include <cstdint>
#include <iosfwd>

#include "KessTypes/KVAArray.h"
#include "KessVaro/CustomMsgDataClass.h"

namespace KessVaro {

class GenericResponse : public CustomMsgDataClass {
public:
    GenericResponse() : CustomMsgDataClass(ECustomMsgDataType_GenericResponse, 1) {}
    GenericResponse(std::uint16_t responseType, std::int32_t errorCode)
        : CustomMsgDataClass(ECustomMsgDataType_GenericResponse, 1), m_ResponseType(responseType),
          m_ErrorCode(errorCode) {}
    GenericResponse(const GenericResponse&) = default;
    GenericResponse& operator=(const GenericResponse&) = default;
    ~GenericResponse() = default;

    bool read(CustomMsg& msg);
    bool write(CustomMsg& msg) const;

    std::uint16_t m_ResponseType = 0;
    std::int32_t m_ErrorCode = 0;
    KessTypes::KVAArray m_EnhancedError;  // Byte array
};

std::ostream& printGenericResponse(std::ostream& os, const GenericResponse& response);

}  // namespace KessVaro
