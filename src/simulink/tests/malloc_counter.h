// Test helper: replaces malloc, calloc and realloc of the test program (include it in one file per
// program) and counts calls while gCounting is set, to show that a block's per-step path allocates
// nothing. Sanitizer builds keep their own allocator and set TAVO_COUNT_ALLOCATIONS to 0.
#pragma once

#include <stddef.h>

#include <atomic>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TAVO_COUNT_ALLOCATIONS 0
#else
#define TAVO_COUNT_ALLOCATIONS 1
#endif

namespace {
std::atomic<bool> gCounting{false};
std::atomic<long> gAllocations{0};
}  // namespace

#if TAVO_COUNT_ALLOCATIONS
extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* malloc(size_t n) {
    if (gCounting) ++gAllocations;
    return __libc_malloc(n);
}
void* calloc(size_t a, size_t b) {
    if (gCounting) ++gAllocations;
    return __libc_calloc(a, b);
}
void* realloc(void* p, size_t n) {
    if (gCounting) ++gAllocations;
    return __libc_realloc(p, n);
}
}
#endif
