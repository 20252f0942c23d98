#pragma once
// The application's attribute and group reads of the service's synchronised copy: every read checks
// the user's read access of the attribute's group while the service is online and Connected.

#include <cstdint>
#include <string>
#include <vector>

#include "KessVaro/ServiceAPI.h"

namespace KessVaro {

class ObjHandle;
struct ServiceSetup;
struct ServiceStore;
struct ServiceLink;
class ServiceParts;

class ServiceObjReader {
public:
    ServiceObjReader(ServiceSetup& setup, ServiceStore& store, ServiceLink& link, ServiceParts& parts)
        : m_setup(setup), m_store(store), m_link(link), m_parts(parts) {}

    // Access check of a read: online, Connected, and an HMI or a given session.
    std::int32_t checkReadAccess(ObjHandle* handle, std::uint8_t attrib, Session* session);
    // Not initialised (logged under the read's name), else the access check.
    std::int32_t readPrologue(const char* name, ObjHandle* handle, std::uint8_t attrib, Session* session);
    // The one body of the typed getAttrib family.
    template <typename T>
    std::int32_t readTyped(const ServiceHandle& obj, std::uint8_t attrib, T& value, std::uint8_t selector,
                           Session* session);

    std::int32_t getAttrib(const ServiceHandle& obj, const std::uint8_t& attrib, KessTypes::KVAArray& value,
                           const std::uint8_t& selector, Session*& session);
    std::int32_t getAttrib(const ServiceHandle& obj, const std::uint8_t& attrib, std::uint16_t& limit,
                           KessTypes::ResString& value, const std::uint8_t& selector, Session*& session);
    std::int32_t getAttrib(const ServiceHandle& obj, const std::uint8_t& attrib, KessTypes::ResString& value,
                           const std::uint8_t& selector, Session*& session);
    std::int32_t getAttrib(const ServiceHandle& obj, const std::uint8_t& attrib, std::wstring& value,
                           const std::uint8_t& selector, Session*& session);
    std::int32_t getAttrib(const ServiceHandle& obj, const std::uint8_t& attrib, std::uint16_t& length,
                           const char16_t*& value, const std::uint8_t& selector, Session*& session);
    std::int32_t getGroup(const ServiceHandle& obj, const std::uint8_t& group, std::vector<KessTypes::KVAArray>& values,
                          Session*& session);

private:
    ServiceSetup& m_setup;
    ServiceStore& m_store;
    ServiceLink& m_link;
    ServiceParts& m_parts;
};

}  // namespace KessVaro
