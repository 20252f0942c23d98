#pragma once
// Error record: a code, up to three typed parameters and the error that preceded it (a chain).
// A chain can be as long as a received message allows, so copying, printing and destroying it
// walk the chain in a loop instead of recursing.

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <variant>

#include "KessTypes/Binary16.h"
#include "KessTypes/DataType.h"
#include "KessTypes/ResString.h"

namespace KessTypes {

class KVAError {
public:
    // One typed parameter. A Tick is carried as UInt64 and a Binary16 as ID, as there is one
    // constructor per value type.
    class Param {
    public:
        explicit Param(bool value) : m_DataType(EDataType_BOOL), m_Value(value) {}
        explicit Param(std::uint8_t value) : m_DataType(EDataType_BYTE), m_Value(value) {}
        explicit Param(std::int16_t value) : m_DataType(EDataType_INT16), m_Value(value) {}
        explicit Param(std::int32_t value) : m_DataType(EDataType_INT32), m_Value(value) {}
        explicit Param(std::int64_t value) : m_DataType(EDataType_INT64), m_Value(value) {}
        explicit Param(std::uint16_t value) : m_DataType(EDataType_UINT16), m_Value(value) {}
        explicit Param(std::uint32_t value) : m_DataType(EDataType_UINT32), m_Value(value) {}
        explicit Param(std::uint64_t value) : m_DataType(EDataType_UINT64), m_Value(value) {}
        explicit Param(float value) : m_DataType(EDataType_FLOAT), m_Value(value) {}
        explicit Param(double value) : m_DataType(EDataType_DOUBLE), m_Value(value) {}
        explicit Param(const std::wstring& value) : m_DataType(EDataType_STRING), m_Value(value) {}
        explicit Param(const wchar_t* value) : Param(std::wstring(value ? value : L"")) {}
        // Narrow texts are UTF-8 and become String parameters (and never bool ones).
        explicit Param(const std::string& utf8);
        explicit Param(const char* utf8) : Param(std::string(utf8 ? utf8 : "")) {}
        explicit Param(const Binary16& value) : m_DataType(EDataType_ID), m_Value(value) {}
        explicit Param(const ResString& value) : m_DataType(EDataType_RESSTRING), m_Value(value) {}

        std::uint8_t getDataType() const { return m_DataType; }

        // False (output unchanged) when the parameter holds another type.
        bool getValue(bool& value) const { return fetch(value); }
        bool getValue(std::uint8_t& value) const { return fetch(value); }
        bool getValue(std::int16_t& value) const { return fetch(value); }
        bool getValue(std::int32_t& value) const { return fetch(value); }
        bool getValue(std::int64_t& value) const { return fetch(value); }
        bool getValue(std::uint16_t& value) const { return fetch(value); }
        bool getValue(std::uint32_t& value) const { return fetch(value); }
        bool getValue(std::uint64_t& value) const { return fetch(value); }
        bool getValue(float& value) const { return fetch(value); }
        bool getValue(double& value) const { return fetch(value); }
        bool getValue(std::wstring& value) const { return fetch(value); }
        bool getValue(Binary16& value) const { return fetch(value); }
        bool getValue(ResString& value) const { return fetch(value); }

        bool operator==(const Param& other) const = default;

    private:
        template <typename T>
        bool fetch(T& out) const {
            if (const T* v = std::get_if<T>(&m_Value)) { out = *v; return true; }
            return false;
        }
        friend std::ostream& operator<<(std::ostream& os, const Param& param);

        std::uint8_t m_DataType;
        std::variant<bool, std::uint8_t, std::int16_t, std::int32_t, std::int64_t, std::uint16_t,
                     std::uint32_t, std::uint64_t, float, double, std::wstring, Binary16, ResString>
            m_Value;
    };

    // Owns at most one chain: the error of a failed call and what preceded it.
    class Holder {
    public:
        Holder() = default;
        Holder(const Holder& other);
        Holder(Holder&&) noexcept = default;
        Holder& operator=(const Holder& other);
        Holder& operator=(Holder&&) noexcept = default;

        void clear() { m_Error.reset(); }
        void setError(std::unique_ptr<KVAError> error) { m_Error = std::move(error); }
        void setError(const KVAError& error) { m_Error = std::make_unique<KVAError>(error); }
        // Hands the chain over to the caller; the holder is empty afterwards.
        std::unique_ptr<KVAError> extractError() { return std::move(m_Error); }
        const KVAError* getError() const { return m_Error.get(); }
        // The held error's code, 0 when empty.
        std::int32_t getCode() const { return m_Error ? m_Error->getCode() : 0; }
        bool isError() const { return m_Error && m_Error->isError(); }

    private:
        std::unique_ptr<KVAError> m_Error;
    };

    explicit KVAError(std::int32_t code) : m_Code(code) {}
    KVAError(std::int32_t code, std::unique_ptr<KVAError> preceding, std::unique_ptr<Param> param0 = nullptr,
             std::unique_ptr<Param> param1 = nullptr, std::unique_ptr<Param> param2 = nullptr);
    KVAError(const KVAError& other);
    KVAError(KVAError&&) noexcept = default;
    KVAError& operator=(const KVAError& other);
    KVAError& operator=(KVAError&& other) noexcept;
    ~KVAError();

    std::int32_t getCode() const { return m_Code; }
    // Negative codes are errors; 0 and the positive informational codes are not.
    bool isError() const { return m_Code < 0; }
    const Param* getParam0() const { return m_Params[0].get(); }
    const Param* getParam1() const { return m_Params[1].get(); }
    const Param* getParam2() const { return m_Params[2].get(); }
    const KVAError* getPrecedingError() const { return m_Preceding.get(); }

private:
    std::int32_t m_Code;
    std::unique_ptr<Param> m_Params[3];
    std::unique_ptr<KVAError> m_Preceding;
};

// Numbers in decimal, Bool as true/false, texts as UTF-8, identifiers in their 36-character form,
// a ResString as "[" identifier "] " text.
std::ostream& operator<<(std::ostream& os, const KVAError::Param& param);
// "Code: -5, Param0: 12; Preceding: Code: -7" - every error of the chain, newest first.
std::ostream& operator<<(std::ostream& os, const KVAError& error);

}  // namespace KessTypes
