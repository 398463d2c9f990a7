// Compile-time classification of element types: native (scalars and pointers, relocated as raw
// bytes) or generic (relocated by copy-construct and destroy), plus the per-type constants.
// Pure compile-time data; no state, safe from any thread.
#pragma once

#include <cfloat>
#include <climits>

#include "system/Types.h"

namespace Meta {
// Empty tag type used to pick an overload at compile time.
template <int N>
struct ID {
    enum { Result = N, value = N };
};
}  // namespace Meta

struct GenericTypeTraits {
    static constexpr bool isNative = false;
};

struct NativeTypeTraits {
    static constexpr bool isNative = true;
};

// Everything not specialised below (classes, Pair, enumerations, delegates) is generic.
template <class Type>
struct TypeTraits : GenericTypeTraits {};

template <class Type>
struct TypeTraits<Type*> : NativeTypeTraits {
    typedef Type ItemType;
    static constexpr bool isPointer = true;
    static constexpr bool isArray = false;
};

template <class Type>
struct TypeTraits<Type const*> : NativeTypeTraits {
    typedef Type ItemType;
    static constexpr bool isPointer = true;
    static constexpr bool isArray = false;
};

template <class K, class T>
struct Pair;

// A Pair is generic even when both halves are native.
template <class K, class T>
struct TypeTraits<Pair<K, T>> : GenericTypeTraits {
    static constexpr bool hasMoveConstructor = false;
};

#define TAVO_NATIVE_TRAITS(T, DEF, MIN, MAX, SIGNED)  \
    template <>                                        \
    struct TypeTraits<T> : NativeTypeTraits {          \
        typedef T TYPE;                                \
        static constexpr T DEFAULT = DEF;              \
        static constexpr T MINIMUM = MIN;              \
        static constexpr T MAXIMUM = MAX;              \
        static constexpr bool IS_SIGNED = SIGNED;      \
    }

TAVO_NATIVE_TRAITS(char, 0, CHAR_MIN, CHAR_MAX, (CHAR_MIN < 0));
TAVO_NATIVE_TRAITS(signed char, 0, SCHAR_MIN, SCHAR_MAX, true);
TAVO_NATIVE_TRAITS(unsigned char, 0, 0, UCHAR_MAX, false);
TAVO_NATIVE_TRAITS(short, 0, SHRT_MIN, SHRT_MAX, true);
TAVO_NATIVE_TRAITS(unsigned short, 0, 0, USHRT_MAX, false);
TAVO_NATIVE_TRAITS(int, 0, INT_MIN, INT_MAX, true);
TAVO_NATIVE_TRAITS(unsigned int, 0, 0, UINT_MAX, false);
TAVO_NATIVE_TRAITS(long long, 0, LLONG_MIN, LLONG_MAX, true);
TAVO_NATIVE_TRAITS(unsigned long long, 0, 0, ULLONG_MAX, false);
TAVO_NATIVE_TRAITS(bool, false, false, true, false);

#undef TAVO_NATIVE_TRAITS

// MINIMUM of the floating types is the lowest finite value (not the smallest positive one).
template <>
struct TypeTraits<float> : NativeTypeTraits {
    typedef float TYPE;
    static constexpr float DEFAULT = 0.0f;
    static constexpr float MINIMUM = -FLT_MAX;
    static constexpr float MAXIMUM = FLT_MAX;
    static constexpr float EPSILON = FLT_EPSILON;
    static constexpr bool IS_SIGNED = true;
};

template <>
struct TypeTraits<double> : NativeTypeTraits {
    typedef double TYPE;
    static constexpr double DEFAULT = 0.0;
    static constexpr double MINIMUM = -DBL_MAX;
    static constexpr double MAXIMUM = DBL_MAX;
    static constexpr double EPSILON = DBL_EPSILON;
    static constexpr bool IS_SIGNED = true;
};

static_assert(TypeTraits<int>::MAXIMUM == 2147483647, "int maximum");
