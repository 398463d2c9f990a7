// Counts the heap allocations (malloc family and operator new) of the calling thread while armed,
// leaving out the work of the test capture sink. Include in exactly one file of a test executable.
// Under the sanitizers, which own malloc, nothing is counted and kAllocationsCounted is false.
#pragma once

#include <cstddef>
#include <cstdlib>

#include "system/tests/log_capture.h"

namespace AllocTest {
inline thread_local bool tCounting = false;
inline thread_local int tAllocations = 0;

inline void note() {
    if (tCounting && !LogTest::tInSink) ++tAllocations;
}

// Arms the counter for a scope and gives the count.
class Scope {
public:
    Scope() {
        tAllocations = 0;
        tCounting = true;
    }
    ~Scope() { tCounting = false; }
    int count() const { return tAllocations; }
};
}  // namespace AllocTest

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kAllocationsCounted = false;
#else
constexpr bool kAllocationsCounted = true;

extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);

void* malloc(size_t size) {
    AllocTest::note();
    return __libc_malloc(size);
}
void* calloc(size_t n, size_t size) {
    AllocTest::note();
    return __libc_calloc(n, size);
}
void* realloc(void* p, size_t size) {
    AllocTest::note();
    return __libc_realloc(p, size);
}
}
#endif
