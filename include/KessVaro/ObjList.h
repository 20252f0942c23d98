#pragma once
// Lists of object handles handed to service applications. A handle is the value of an object handle
// pointer held in a pointer-sized integer; each handle in a list holds one reference on its object.
// An application gives a list back through the service API, which releases the handles and frees it.

#include <cstdint>
#include <memory>
#include <vector>

namespace KessVaro {

class ObjList {
public:
    using Handle = std::intptr_t;

    class Iterator {
    public:
        Iterator();
        explicit Iterator(const std::vector<Handle>* vector);
        Iterator(const Iterator& other);
        // Takes the other's vector and starts at its first element.
        Iterator& operator=(const Iterator& other);
        ~Iterator();

        bool end() const { return !m_bValid; }
        // The handle at the position, 0 when not valid.
        Handle operator*() const;
        Iterator& operator++();
        // At the first element the iterator becomes not valid.
        Iterator& operator--();

    private:
        const std::vector<Handle>* m_pVector = nullptr;
        std::unique_ptr<std::size_t> m_pPosition;
        bool m_bValid = false;
    };

    ObjList() = default;
    ObjList(const ObjList&) = default;
    ObjList& operator=(const ObjList&) = default;

    virtual std::uint32_t size() const = 0;
    virtual bool empty() const = 0;
    virtual Iterator begin() const = 0;
    // The index must be below size().
    virtual Handle& at(const std::uint32_t& index) = 0;
    // Adds a reference to the handle and appends it.
    virtual void add(const Handle& handle) = 0;

    // An empty list over a new vector.
    static void createList(ObjList*& list);

protected:
    virtual ~ObjList() = default;
};

// The list over a vector of handles; the vector belongs to whoever frees the list.
class ObjVector : public ObjList {
public:
    explicit ObjVector(std::vector<Handle>* vector) : m_pVector(vector) {}
    ObjVector(const ObjVector&) = default;
    // Releases handles still held (and says that the release through the service API was missing).
    ~ObjVector() override;

    std::uint32_t size() const override { return static_cast<std::uint32_t>(m_pVector->size()); }
    bool empty() const override { return m_pVector->empty(); }
    Iterator begin() const override { return Iterator(m_pVector); }
    Handle& at(const std::uint32_t& index) override { return (*m_pVector)[index]; }
    void add(const Handle& handle) override;

    std::vector<Handle>* getVector() const { return m_pVector; }

private:
    std::vector<Handle>* m_pVector;
};

}  // namespace KessVaro
