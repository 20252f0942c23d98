#pragma once
// What a change of one object overwrites, to be put back when the change may not be kept (it could
// not be persisted): content, dimension and stamps of each group kept, or that the group still read
// its type default. The caller holds the store lock from keep to restore. Reusable: clear forgets
// what was kept.

#include <cstdint>
#include <vector>

namespace KessVaro {

class Group;
class ObjHandle;

class ObjUndo {
public:
    ObjUndo() = default;
    ~ObjUndo() { clear(); }
    ObjUndo(const ObjUndo&) = delete;
    ObjUndo& operator=(const ObjUndo&) = delete;

    // One group as it is now (an index the object's type does not define is passed over).
    void keepGroup(ObjHandle* handle, std::uint8_t groupIndex);
    // Every group the object's type defines.
    void keepObject(ObjHandle* handle);
    // Puts every kept group of the object back as it was; its filters judge it anew.
    void restore(ObjHandle* handle);
    // The result of persisting the change: when it failed, the change is taken back (restore).
    std::int32_t keepIfPersisted(ObjHandle* handle, std::int32_t persisted) {
        if (persisted < 0) restore(handle);
        return persisted;
    }
    void clear();

private:
    struct Kept {
        std::uint8_t index = 0;
        Group* copy = nullptr;  // null: the type default
    };
    std::vector<Kept> m_Kept;
    std::uint8_t m_nLastChangedGroup = 0;
};

}  // namespace KessVaro
