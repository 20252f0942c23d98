/*
 * Declares the object request, response and publish payloads and the MainUnit address record, each
 * a CustomMsgDataClass whose constructors pass its own ECustomMsgDataType value and 1 to the base.
 * Alongside them come the enumerations their fields hold and the free functions that read, write
 * and print them. Fields are public and are filled by callers or by read, while the ObjHeader each
 * object payload holds is left out of read and write and handled by separate calls. ObjectResponse
 * and ObjectPublish can be built from an ObjectRequest, and ObjectPublish from an ObjectResponse,
 * carrying over classifier and content type so that the new message describes the same kind of
 * content.
 */
#pragma once
// Payload heads of the messages that carry object dumps, and the MainUnit address record.

#include <cstdint>
#include <iosfwd>
#include <string>

#include "KessTypes/Binary16.h"
#include "KessVaro/CustomMsgDataClass.h"
#include "ddi/messages/ObjDumpHeaders.h"

namespace KessVaro {

// Values 0 to 2 are, in order, the names printObjAccessSpecifier prints; a new value needs its
// text at the same index or it prints as unknown.
enum EObjAccessSpecifier : std::uint32_t {
    EObjAccessSpecifier_None = 0,
    EObjAccessSpecifier_Private = 1,
    EObjAccessSpecifier_Public = 2,
};

// Numbered 0 to 6 to match the text list in printObjClassifier by index; the value travels as a
// single byte.
enum EObjClassifier : std::uint32_t {
    EObjClassifier_Standard = 0,
    EObjClassifier_System = 1,
    EObjClassifier_Filter = 2,
    EObjClassifier_User = 3,
    EObjClassifier_UserRightFilter = 4,
    EObjClassifier_ReadOnly = 5,
    EObjClassifier_ObjTypeDef = 6,
};

// Seen from the receiver: Normal, it held the object before and still does; First, the object
// has just come into its view; Last, it has just left it.
enum EObjPublication : std::uint32_t {
    EObjPublication_Normal = 0,
    EObjPublication_First = 1,
    EObjPublication_Last = 2,
};

// 0 changes an existing object, 1 creates one, 2 deletes one, 3 registers a new one.
enum ERequestObjType : std::uint32_t {
    ERequestObjType_Change = 0,
    ERequestObjType_Create = 1,
    ERequestObjType_Delete = 2,
    ERequestObjType_Register = 3,
};

class ObjectRequest : public CustomMsgDataClass {
public:
    // The head fields keep their defaults: attribute content, standard classifier and request type
    // 0, which is Change.
    ObjectRequest() : CustomMsgDataClass(ECustomMsgDataType_ObjectRequest, 1) {}
    explicit ObjectRequest(std::uint32_t requestObjType)
        : CustomMsgDataClass(ECustomMsgDataType_ObjectRequest, 1), m_RequestObjType(requestObjType) {}
    ObjectRequest(const ObjectRequest&) = default;
    ObjectRequest& operator=(const ObjectRequest&) = default;

    bool read(CustomMsg& msg);
    bool write(CustomMsg& msg) const;

    EObjContentType m_ObjContentType = EObjContentType_Attrib;
    EObjClassifier m_ObjClassifier = EObjClassifier_Standard;
    // Holds an ERequestObjType value as a plain number; it is written as one byte and printed as
    // its number.
    std::uint32_t m_RequestObjType = 0;
    ObjHeader m_ObjHeader;  // appended by the builders after the head
};

class ObjectResponse : public CustomMsgDataClass {
public:
    ObjectResponse() : CustomMsgDataClass(ECustomMsgDataType_ObjectResponse, 1) {}
    // For an answer built without the request: content type, classifier and ObjHeader keep their
    // defaults.
    ObjectResponse(std::uint32_t responseObjType, std::int32_t errorCode)
        : CustomMsgDataClass(ECustomMsgDataType_ObjectResponse, 1), m_ResponseObjType(responseObjType),
          m_ErrorCode(errorCode) {}
    // Echoes the request's content type, classifier, request type and ObjHeader; the distribution
    // case stays Normal and the error code 0 until they are set.
    explicit ObjectResponse(const ObjectRequest& request)
        : CustomMsgDataClass(ECustomMsgDataType_ObjectResponse, 1), m_ObjContentType(request.m_ObjContentType),
          m_ObjClassifier(request.m_ObjClassifier), m_ResponseObjType(request.m_RequestObjType),
          m_ObjHeader(request.m_ObjHeader) {}
    ObjectResponse(const ObjectResponse&) = default;
    ObjectResponse& operator=(const ObjectResponse&) = default;

    bool read(CustomMsg& msg);
    bool write(CustomMsg& msg) const;

    EObjContentType m_ObjContentType = EObjContentType_Attrib;
    EObjClassifier m_ObjClassifier = EObjClassifier_Standard;
    EObjPublication m_ObjDistributionCase = EObjPublication_Normal;
    std::uint32_t m_ResponseObjType = 0;
    // Signed, but moved as an unsigned 32-bit value and cast back, so negative codes keep their
    // value.
    std::int32_t m_ErrorCode = 0;
    ObjHeader m_ObjHeader;
};

class ObjectPublish : public CustomMsgDataClass {
public:
    ObjectPublish() : CustomMsgDataClass(ECustomMsgDataType_ObjectPublish, 1) {}
    ObjectPublish(EObjAccessSpecifier access, EObjClassifier classifier, EObjPublication publication)
        : CustomMsgDataClass(ECustomMsgDataType_ObjectPublish, 1), m_ObjAccessSpecifier(access),
          m_ObjClassifier(classifier), m_PublishObjPublication(publication) {}
    // Access becomes None rather than the member default Public, while publication stays Normal,
    // reason 0 and the filter ID default-built; the request's ObjHeader is not copied.
    explicit ObjectPublish(const ObjectRequest& request)
        : CustomMsgDataClass(ECustomMsgDataType_ObjectPublish, 1), m_ObjAccessSpecifier(EObjAccessSpecifier_None),
          m_ObjClassifier(request.m_ObjClassifier), m_ObjContentType(request.m_ObjContentType) {}
    // Works like the request form; the response's distribution case and ObjHeader are not carried
    // over.
    explicit ObjectPublish(const ObjectResponse& response)
        : CustomMsgDataClass(ECustomMsgDataType_ObjectPublish, 1), m_ObjAccessSpecifier(EObjAccessSpecifier_None),
          m_ObjClassifier(response.m_ObjClassifier), m_ObjContentType(response.m_ObjContentType) {}
    ObjectPublish(const ObjectPublish&) = default;
    ObjectPublish& operator=(const ObjectPublish&) = default;

    bool read(CustomMsg& msg);
    bool write(CustomMsg& msg) const;

    // Public is kept only by the default constructor; the three-argument constructor sets access
    // explicitly, and the constructors from a request or response set None.
    EObjAccessSpecifier m_ObjAccessSpecifier = EObjAccessSpecifier_Public;
    EObjClassifier m_ObjClassifier = EObjClassifier_Standard;
    EObjPublication m_PublishObjPublication = EObjPublication_Normal;
    EObjContentType m_ObjContentType = EObjContentType_Attrib;
    std::uint32_t m_ObjDistributionReason = 0;  // 1: a filter result for the filter's owner
    KessTypes::Binary16 m_FilterID;
    ObjHeader m_ObjHeader;
};

// The address of a MainUnit probed by host and port.
class MUAddressInfo : public CustomMsgDataClass {
public:
    // The host stays empty and the port 0 until read or set.
    MUAddressInfo() : CustomMsgDataClass(ECustomMsgDataType_MUAddressInfo, 1) {}
    MUAddressInfo(const MUAddressInfo&) = default;
    MUAddressInfo& operator=(const MUAddressInfo&) = default;

    bool read(CustomMsg& msg);
    bool write(CustomMsg& msg) const;

    std::string m_Host;
    std::uint16_t m_Port = 0;
    KessTypes::Binary16 m_MainUnitID;
};

// The head fields without resetting the read position or writing data type and version.
bool readObjectRequestFields(ObjectRequest& request, CustomMsg& msg);
// Writes the five response head fields in the order readObjectResponseFields reads them.
bool writeObjectResponseFields(const ObjectResponse& response, CustomMsg& msg);
bool readObjectResponseFields(ObjectResponse& response, CustomMsg& msg);

// Each takes a 32-bit value rather than its enumeration, so a number outside the list still
// prints, as unknown.
std::ostream& printObjAccessSpecifier(std::ostream& os, std::uint32_t value);
std::ostream& printObjClassifier(std::ostream& os, std::uint32_t value);
std::ostream& printObjPublication(std::ostream& os, std::uint32_t value);
std::ostream& printObjContentType(std::ostream& os, std::uint32_t value);
std::ostream& printObjectRequest(std::ostream& os, const ObjectRequest& request);
std::ostream& printObjectResponse(std::ostream& os, const ObjectResponse& response);
std::ostream& printObjectPublish(std::ostream& os, const ObjectPublish& publish);
std::ostream& printMUAddressInfo(std::ostream& os, const MUAddressInfo& info);

}  // namespace KessVaro
