#pragma once
// Callbacks that can be stored, copied (clone) and compared: a bound object with one of its member
// functions, or a free function with a context pointer. Class arguments are passed by reference,
// scalar arguments by value.

#include <memory>
#include <type_traits>

namespace KessTools {

template <typename Arg>
using CallbackParam = std::conditional_t<std::is_scalar_v<Arg>, Arg, Arg&>;

template <typename Arg>
class ICallback {
public:
    using Param = CallbackParam<Arg>;

    virtual ~ICallback() = default;
    virtual void operator()(Param arg) const = 0;
    virtual std::unique_ptr<ICallback> clone() const = 0;
    // Same kind and same target (bound object and member function, or function and context).
    virtual bool equals(const ICallback& other) const = 0;
    bool operator==(const ICallback& other) const { return equals(other); }
};

template <typename T, typename Arg>
class Callback : public ICallback<Arg> {
public:
    using Param = CallbackParam<Arg>;
    using Method = void (T::*)(Param);

    Callback(T* object, Method method) : m_pObject(object), m_pMethod(method) {}

    void operator()(Param arg) const override { (m_pObject->*m_pMethod)(arg); }
    std::unique_ptr<ICallback<Arg>> clone() const override { return std::make_unique<Callback>(*this); }
    bool equals(const ICallback<Arg>& other) const override {
        const auto* o = dynamic_cast<const Callback*>(&other);
        return o && o->m_pObject == m_pObject && o->m_pMethod == m_pMethod;
    }

private:
    T* m_pObject;
    Method m_pMethod;
};

template <typename Arg>
class FunctionCallback : public ICallback<Arg> {
public:
    using Param = CallbackParam<Arg>;
    using Function = void (*)(Param, void* context);

    FunctionCallback(Function function, void* context) : m_pFunction(function), m_pContext(context) {}

    void operator()(Param arg) const override { m_pFunction(arg, m_pContext); }
    std::unique_ptr<ICallback<Arg>> clone() const override { return std::make_unique<FunctionCallback>(*this); }
    bool equals(const ICallback<Arg>& other) const override {
        const auto* o = dynamic_cast<const FunctionCallback*>(&other);
        return o && o->m_pFunction == m_pFunction && o->m_pContext == m_pContext;
    }

private:
    Function m_pFunction;
    void* m_pContext;
};

}  // namespace KessTools
