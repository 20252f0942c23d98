#pragma once
// The library's short names for the lock contracts clang checks (-Wthread-safety; see
// "KessTools/ThreadSafety.h"). Each contract stands on the declaration it is about:
//   GUARDED_BY(lock)     on a member: read and written only while the lock is held
//   REQUIRES(lock)       on a function: its caller holds the lock ("Unsave" functions)
//   EXCLUDES(lock)       on a function: its caller must not hold the lock (it takes it, or waits on
//                        something whose owner takes it)
//   ACQUIRE / RELEASE    on the functions of a lock type that take and give back its lock
//   CAPABILITY / SCOPED_CAPABILITY on a lock type and on a guard that holds a lock for a scope
// std::mutex of libstdc++ carries no such attributes: guarded members are locked through
// KessTools::Mutex and KessTools::MutexLock, or KessTools::CriticalSection for the re-entrant store lock.

#include "KessTools/ThreadSafety.h"

#define CAPABILITY(x) KVA_CAPABILITY(x)
#define SCOPED_CAPABILITY KVA_SCOPED_CAPABILITY
#define GUARDED_BY(x) KVA_GUARDED_BY(x)
#define PT_GUARDED_BY(x) KVA_PT_GUARDED_BY(x)
#define REQUIRES(...) KVA_REQUIRES(__VA_ARGS__)
#define EXCLUDES(...) KVA_EXCLUDES(__VA_ARGS__)
#define ACQUIRE(...) KVA_ACQUIRE(__VA_ARGS__)
#define TRY_ACQUIRE(...) KVA_TRY_ACQUIRE(__VA_ARGS__)
#define RELEASE(...) KVA_RELEASE(__VA_ARGS__)
#define RETURN_CAPABILITY(x) KVA_RETURN_CAPABILITY(x)
#define ASSERT_CAPABILITY(x) KVA_ASSERT_CAPABILITY(x)
#define NO_THREAD_SAFETY_ANALYSIS KVA_NO_THREAD_SAFETY_ANALYSIS
