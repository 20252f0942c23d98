#pragma once
// Base of the application objects that can be attached to a store object. The store owns an attached
// tag: before it destroys the tag (replaced, or its object released or deleted) it calls release().

namespace KessVaro {

class ObjTag {
public:
    virtual ~ObjTag() = default;
    virtual void release() {}
};

}  // namespace KessVaro
