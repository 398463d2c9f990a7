// The conversions between native values that the native descriptors perform: a double assigned to
// any native type (fromDouble) and the implicit casts from one native type to another (cast).
// Pure functions with defined arithmetic for every input: out-of-range doubles saturate, NaN gives
// 0, and no path relies on a conversion the language leaves undefined. Safe from any thread.
#pragma once

#include <cmath>
#include <limits>
#include <type_traits>

#include "system/Types.h"

namespace NativeConversion {

namespace Detail {
constexpr double kTwo31 = 2147483648.0;               // 2^31
constexpr double kTwo32 = 4294967296.0;               // 2^32
constexpr double kTwo63 = 9223372036854775808.0;      // 2^63
constexpr double kTwo64 = 18446744073709551616.0;     // 2^64

// The truncated value as an int32, or saturation to the target T outside [-2^31, 2^31).
// Inside the range the low bits of the two's complement value, read as T, are the result.
template <class T>
inline T signedNarrow(double truncated) {
    if (truncated >= kTwo31) return std::numeric_limits<T>::max();
    if (truncated < -kTwo31) return std::numeric_limits<T>::min();
    return static_cast<T>(static_cast<I32>(truncated));
}

// The truncated value reduced modulo 2^width for the unsigned 8/16/32-bit types, valid in
// (-2^31, 2^32); saturation outside.
template <class T>
inline T unsignedNarrow(double truncated) {
    if (truncated >= kTwo32) return std::numeric_limits<T>::max();
    if (truncated <= -kTwo31) return 0;
    // Negative values go through int64 (-1.0 -> 0xFF..FF), positive ones through uint32.
    if (truncated < 0.0) return static_cast<T>(static_cast<U32>(static_cast<S64>(truncated)));
    return static_cast<T>(static_cast<U32>(truncated));
}
}  // namespace Detail

// A double stored into T (the `set` from a double): integers are truncated toward zero, then
// reduced to the target's width where the value lies in the documented range (signed 8/16/32-bit
// in [-2^31, 2^31), unsigned 8/16/32-bit in (-2^31, 2^32), S64 in [-2^63, 2^63), U64 in
// (-2^63, 2^64)); outside those ranges the result saturates to the target's limits, and NaN
// gives 0. float takes the nearest float; bool is true only for a double greater than 0.
template <class T>
inline T fromDouble(double d) {
    if constexpr (std::is_same_v<T, bool>) {
        return d > 0.0;
    } else if constexpr (std::is_same_v<T, double>) {
        return d;
    } else if constexpr (std::is_same_v<T, float>) {
        // IEEE conversion: rounds to nearest, overflows to infinity, keeps NaN.
        return static_cast<float>(d);
    } else {
        static_assert(std::is_integral_v<T>, "fromDouble: a native integer type");
        if (std::isnan(d)) return 0;
        double t = std::trunc(d);
        if constexpr (sizeof(T) <= 4 && std::is_signed_v<T>) {
            return Detail::signedNarrow<T>(t);
        } else if constexpr (sizeof(T) <= 4) {
            return Detail::unsignedNarrow<T>(t);
        } else if constexpr (std::is_signed_v<T>) {
            if (t >= Detail::kTwo63) return std::numeric_limits<T>::max();
            if (t < -Detail::kTwo63) return std::numeric_limits<T>::min();
            return static_cast<T>(t);
        } else {
            if (t >= Detail::kTwo64) return std::numeric_limits<T>::max();
            if (t <= -Detail::kTwo63) return 0;
            if (t < 0.0) return static_cast<T>(static_cast<S64>(t));
            // Values at or above 2^63 do not fit the signed path: subtract 2^63 exactly first.
            if (t >= Detail::kTwo63)
                return static_cast<T>(static_cast<U64>(t - Detail::kTwo63) + (U64(1) << 63));
            return static_cast<T>(t);
        }
    }
}

// The implicit cast of a U into a T: the built-in conversion (bit pattern kept between the
// signedness of one width, sign or zero extension to wider integers taken modulo 2^width, one
// rounding to nearest for floating targets, bool as 0 or 1). Only the pairs of the cast table
// are instantiated; floating sources are not among them.
template <class T, class U>
inline T cast(U const& source) {
    static_assert(!std::is_floating_point_v<U>, "no implicit cast from a floating-point source");
    if constexpr (std::is_same_v<U, bool>) {
        return static_cast<T>(source ? 1u : 0u);
    } else {
        return static_cast<T>(source);
    }
}

}  // namespace NativeConversion
