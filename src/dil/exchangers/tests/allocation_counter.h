// Test helper: replaces the global operator new of the test program (include it in one file per
// program) and counts allocations while gCounting is set, to show a path allocates nothing.
// The replacements pair malloc with free on purpose. Sanitizer builds keep their own allocator
// and leave TAVO_COUNTS_ALLOCATIONS undefined.
#pragma once

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
std::atomic<int> gAllocations{0};
std::atomic<bool> gCounting{false};
}  // namespace

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
#define TAVO_COUNTS_ALLOCATIONS 1
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
    if (gCounting.load(std::memory_order_relaxed)) gAllocations.fetch_add(1, std::memory_order_relaxed);
    void* p = std::malloc(size ? size : 1);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop
#endif
