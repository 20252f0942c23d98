/*
 * Walks and fills a list of object handles held in a vector. The iterator reads handles by
 * position until it runs off either end. ObjVector takes a reference on each handle it stores and
 * frees any it still holds when it is destroyed.
 */
#include "KessVaro/ObjList.h"

#include "KessTools/Logger.h"
#include "objstore/ObjHandle.h"

namespace KessVaro {

ObjList::Iterator::Iterator() = default;

// Valid only when the vector holds a handle. Each iterator owns its position, so copies step
// independently.
ObjList::Iterator::Iterator(const std::vector<Handle>* vector)
    : m_pVector(vector), m_pPosition(std::make_unique<std::size_t>(0)), m_bValid(vector && !vector->empty()) {}

ObjList::Iterator::Iterator(const Iterator& other)
    : m_pVector(other.m_pVector),
      m_pPosition(std::make_unique<std::size_t>(other.m_pPosition ? *other.m_pPosition : 0)),
      m_bValid(other.m_bValid) {}

ObjList::Iterator& ObjList::Iterator::operator=(const Iterator& other) {
    m_pVector = other.m_pVector;
    m_bValid = false;
    if (!m_pPosition) m_pPosition = std::make_unique<std::size_t>(0);
    if (m_pVector) {
        m_bValid = !m_pVector->empty();
        *m_pPosition = 0;
    }
    return *this;
}

ObjList::Iterator::~Iterator() = default;

// An invalid iterator, past either end or over an empty vector, yields the null handle 0.
ObjList::Handle ObjList::Iterator::operator*() const { return m_bValid ? (*m_pVector)[*m_pPosition] : 0; }

ObjList::Iterator& ObjList::Iterator::operator++() {
    // Once past the last handle the iterator stays invalid, and further steps do nothing.
    if (m_bValid) m_bValid = ++*m_pPosition < m_pVector->size();
    return *this;
}

ObjList::Iterator& ObjList::Iterator::operator--() {
    // Stepping back from the first handle invalidates the iterator instead of moving the position
    // below zero.
    if (m_bValid && *m_pPosition > 0)
        --*m_pPosition;
    else
        m_bValid = false;
    return *this;
}

void ObjList::createList(ObjList*& list) { list = new ObjVector(new std::vector<Handle>); }

ObjVector::~ObjVector() {
    // A list emptied beforehand ends silently; one still holding handles frees them in one call
    // and logs an error.
    if (m_pVector == nullptr || m_pVector->empty()) return;
    std::vector<ObjHandle*> handles;
    handles.reserve(m_pVector->size());
    for (Handle h : *m_pVector)
        if (h) handles.push_back(reinterpret_cast<ObjHandle*>(h));
    freeObjHandles(nullptr, handles);
    m_pVector->clear();
    KVA_LOG(KessTools::ELogLevel_ERROR, "ObjVector(44)", "'Releasing the list was missing");
}

void ObjVector::add(const Handle& handle) {
    // The reference is taken before the handle is stored, so each stored handle carries one for
    // the destructor to give back.
    addObjHandleRef(nullptr, reinterpret_cast<ObjHandle*>(handle));
    m_pVector->push_back(handle);
}

}  // namespace KessVaro
