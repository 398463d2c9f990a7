// The eleven value types a connection moves (F64, U64, I64, F32, U32, I32, U16, I16, U8, I8,
// Char, in that fixed order), a compile-time list of them, and the conversion between any two.
// Conversion rule: a value outside the target type's range saturates at the target's limit;
// NaN becomes 0; infinities become the limits of integer targets and stay infinite in floating
// targets; integer to integer is exact inside the range. Char converts as the integer it is.
// Values are read and written with memcpy: exchanged data pages pack values unaligned.
// Thread-safety: pure functions; fit for the real-time path.
#pragma once

#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>
#include <utility>

#include "system/Types.h"

namespace Meta {
template <class... T>
struct TList {};

// Calls f.template operator()<T>() for each T of the list, in order.
template <class List>
struct ForEachTList;
template <class... T>
struct ForEachTList<TList<T...>> {
    template <class F>
    static void apply(F&& f) {
        (f.template operator()<T>(), ...);
    }
    // Stops at the first call that returns true; true when one did.
    template <class F>
    static bool applyUntil(F&& f) {
        return (f.template operator()<T>() || ...);
    }
};
}  // namespace Meta

namespace Tavo {

typedef Meta::TList<F64, U64, I64, F32, U32, I32, U16, I16, U8, I8, Char> ValueTypes;

namespace Conversion {

// char is not a standard integer type for the integer comparisons: use its signed or unsigned twin.
template <class T>
using Arithmetic = std::conditional_t<std::is_same_v<T, char>,
                                      std::conditional_t<std::is_signed_v<char>, signed char, unsigned char>, T>;

template <class D, class S>
inline D convert(S value) {
    typedef Arithmetic<D> DA;
    typedef Arithmetic<S> SA;
    if constexpr (std::is_same_v<D, S>) {
        return value;
    } else if constexpr (std::is_floating_point_v<S>) {
        if (std::isnan(value)) return D(0);
        if constexpr (std::is_floating_point_v<D>) {
            if (std::isinf(value)) return static_cast<D>(value);
            if (value > static_cast<S>(std::numeric_limits<D>::max())) return std::numeric_limits<D>::max();
            if (value < static_cast<S>(std::numeric_limits<D>::lowest())) return std::numeric_limits<D>::lowest();
            return static_cast<D>(value);
        } else {
            // The limits of every integer type as doubles are powers of two (max + 1) or exact.
            double v = static_cast<double>(value);
            if (v >= static_cast<double>(std::numeric_limits<DA>::max())) return static_cast<D>(std::numeric_limits<DA>::max());
            if (v <= static_cast<double>(std::numeric_limits<DA>::lowest()))
                return static_cast<D>(std::numeric_limits<DA>::lowest());
            return static_cast<D>(static_cast<DA>(v));
        }
    } else if constexpr (std::is_floating_point_v<D>) {
        return static_cast<D>(static_cast<SA>(value));
    } else {
        SA v = static_cast<SA>(value);
        if (std::in_range<DA>(v)) return static_cast<D>(static_cast<DA>(v));
        return std::cmp_less(v, 0) ? static_cast<D>(std::numeric_limits<DA>::lowest())
                                   : static_cast<D>(std::numeric_limits<DA>::max());
    }
}

template <class T>
inline T load(void const* at) {
    T value;
    std::memcpy(&value, at, sizeof(T));
    return value;
}

template <class T>
inline void store(void* at, T value) {
    std::memcpy(at, &value, sizeof(T));
}

}  // namespace Conversion
}  // namespace Tavo
