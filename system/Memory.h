// Raw memory helpers and the tracked allocation createNew.
// Thread-safe. Memory::allocateBuffer/release are malloc/free; rawCopy and zeroRange are memcpy
// and memset and are fit for the real-time path. createNew with flag 1 counts the allocation per
// (label, file, line) under a mutex; flag 0 (real-time objects) takes no lock and records nothing.
// Memory from createNew comes from the ordinary operator new, so the object made in it is later
// destroyed with a plain delete (or a virtual deleting destructor).
#pragma once

#include <new>
#include <utility>

#include "system/Types.h"

class String;

class Memory {
public:
    // Null on failure or for a size of 0.
    static void* allocateBuffer(MemSize size);
    static void zeroRange(void* address, MemSize count);
    static void release(void* address);
    // Note the order: source, count, destination.
    static void rawCopy(void const* source, MemSize count, void* destination);

    // Writes one line per tracked (label, file, line): "<count> <label> <file>:<line>\n".
    // Returns 0, or -1 when the descriptor could not be written.
    static Status dumpTracked(int fd);
    // Allocations made with flag 1 under this label, over every file and line.
    static U64 getTrackedCount(char const* label);
};

// Tracked allocation: memory of `size` bytes for one object, null on failure. `flag` 1 tracks
// the allocation, 0 does not. `label` names what is made; `file` and `line` say where.
void* createNew(MemSize size, int flag, char const* label, char const* file, int line);
void* createNew(MemSize size, int flag, String const& label, char const* file, int line);
// The same for a type aligned beyond the default of operator new; such memory is given back by
// the aligned form of operator delete, which a plain delete of that type selects.
void* createNewAligned(MemSize size, MemSize alignment, int flag, char const* label, char const* file,
                       int line);

namespace MemoryStuff {
// Constructs a T in tracked memory; null when the memory could not be had.
template <class T, class... Args>
T* construct(int flag, char const* label, char const* file, int line, Args&&... args) {
    void* place = alignof(T) > __STDCPP_DEFAULT_NEW_ALIGNMENT__
                      ? createNewAligned(sizeof(T), alignof(T), flag, label, file, line)
                      : createNew(sizeof(T), flag, label, file, line);
    if (!place) return nullptr;
    return ::new (place) T(std::forward<Args>(args)...);
}
}  // namespace MemoryStuff

// TAVO_NEW("label", Type, constructor arguments...): a tracked new; null on failure.
#define TAVO_NEW(label, T, ...) (::MemoryStuff::construct<T>(1, (label), __FILE__, __LINE__ __VA_OPT__(, ) __VA_ARGS__))
