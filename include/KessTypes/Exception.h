#pragma once
// The exception thrown by the few places that throw (transport, file code); catchers return its code.

#include <cstdint>
#include <exception>
#include <string>

namespace KessTypes {

class Exception : public std::exception {
public:
    Exception(std::int32_t code, std::string text, std::string trace = std::string())
        : m_Code(code), m_Text(std::move(text)), m_Trace(std::move(trace)) {}

    std::int32_t getCode() const noexcept { return m_Code; }
    const std::string& getText() const noexcept { return m_Text; }
    // Where it was raised (a class or component name, possibly with more detail).
    const std::string& getTrace() const noexcept { return m_Trace; }
    const char* what() const noexcept override { return m_Text.c_str(); }

private:
    std::int32_t m_Code;
    std::string m_Text;
    std::string m_Trace;
};

}  // namespace KessTypes
