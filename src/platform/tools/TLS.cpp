#include "KessTools/TLS.h"

#include <pthread.h>

namespace KessTools {

// The index is the key plus one, so that a valid key 0 does not read as "no slot".
TLS::Index TLS::alloc() { return alloc(nullptr); }

TLS::Index TLS::alloc(void (*destructor)(void*)) {
    pthread_key_t key;
    if (pthread_key_create(&key, destructor) != 0) return 0;
    return static_cast<Index>(key) + 1;
}

bool TLS::free(Index index) {
    return index != 0 && pthread_key_delete(static_cast<pthread_key_t>(index - 1)) == 0;
}

void* TLS::get(Index index) {
    return index == 0 ? nullptr : pthread_getspecific(static_cast<pthread_key_t>(index - 1));
}

bool TLS::set(Index index, void* value) {
    return index != 0 && pthread_setspecific(static_cast<pthread_key_t>(index - 1), value) == 0;
}

}  // namespace KessTools
