#pragma once
// Lock contracts that clang checks at compile time (-Wthread-safety): which lock guards a member,
// which a function needs held or must not hold, which a lock type takes and gives back. Other
// compilers see nothing. The names carry the library's prefix so that an application's own macros
// of the usual names stay untouched; the library's sources use the short names of
// "platform/tools/ThreadSafety.h".

#if defined(__clang__)
#define KVA_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define KVA_THREAD_ANNOTATION(x)
#endif

#define KVA_CAPABILITY(x) KVA_THREAD_ANNOTATION(capability(x))
#define KVA_SCOPED_CAPABILITY KVA_THREAD_ANNOTATION(scoped_lockable)
#define KVA_GUARDED_BY(x) KVA_THREAD_ANNOTATION(guarded_by(x))
#define KVA_PT_GUARDED_BY(x) KVA_THREAD_ANNOTATION(pt_guarded_by(x))
#define KVA_REQUIRES(...) KVA_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define KVA_EXCLUDES(...) KVA_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define KVA_ACQUIRE(...) KVA_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define KVA_TRY_ACQUIRE(...) KVA_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define KVA_RELEASE(...) KVA_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define KVA_RETURN_CAPABILITY(x) KVA_THREAD_ANNOTATION(lock_returned(x))
#define KVA_ASSERT_CAPABILITY(x) KVA_THREAD_ANNOTATION(assert_capability(x))
#define KVA_NO_THREAD_SAFETY_ANALYSIS KVA_THREAD_ANNOTATION(no_thread_safety_analysis)
