// Base types of the System library: fixed-width aliases and the Status result.
// Every layer includes this; it has no dependencies and no state.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>

static_assert(sizeof(void*) == 8 && sizeof(long) == 8, "the build is LP64");
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "native byte order must be little-endian");

typedef char Char;
typedef signed char I8;
typedef unsigned char U8;
typedef short I16;
typedef unsigned short U16;
typedef int I32;
typedef int Integer;
typedef unsigned int U32;
typedef unsigned int Natural;
// The 64-bit aliases are long long on purpose: int64_t is long on LP64, and the twelve native
// overloads and descriptor specialisations must not collide with it.
typedef long long S64;
typedef long long I64;
typedef unsigned long long U64;
typedef float F32;
typedef double F64;
typedef size_t MemSize;
typedef unsigned char Byte;
typedef int ProcessId;

// What a plug-in entry point returns; only -1 means failure.
struct ApiStatus {
    I32 value;
};

// The result of nearly every object-side operation: 0 success, -1 failure. Cheap by value.
struct Status {
    I32 value;
    constexpr Status() : value(0) {}
    constexpr Status(int v) : value(v) {}
    constexpr Status(ApiStatus const& s) : value(s.value == -1 ? -1 : 0) {}
    constexpr operator int() const { return value; }
    constexpr bool isSuccess() const { return value == 0; }
    constexpr bool isFailure() const { return value != 0; }
};
static_assert(sizeof(Status) == 4, "Status is one 32-bit word");

constexpr int STATUS_SUCCESS = 0;
constexpr int STATUS_FAILURE = -1;

// An empty base that makes a class non-copyable.
class Uncopyable {
public:
    Uncopyable() {}
    Uncopyable(Uncopyable const&) = delete;
    Uncopyable& operator=(Uncopyable const&) = delete;
};
