#pragma once
// The store's datatype tag of each value type of the typed attribute operations.

#include "KessVaro/ServiceAPI.h"
#include "objstore/DataTypes.h"

namespace KessVaro {

template <typename T>
struct ApiTag;
#define KVA_API_TAG(T, N) \
    template <>           \
    struct ApiTag<T> {    \
        using D = DT::N;  \
    };
KVA_SERVICE_SCALAR_TYPES(KVA_API_TAG)
#undef KVA_API_TAG

}  // namespace KessVaro
