// The element types of acquisition: their type codes (Tavo::AcquisitionSourceType::ID), the code
// of each of the twelve element types (Tavo::SourceType::getTypeId<T>), one queued sample
// (Tavo::AcquisitionSample<T>), the memento map and the direction of a data point.
// Plain values: no state, no threads.
#pragma once

#include <type_traits>

#include "system/ListMap.h"
#include "system/String.h"
#include "system/Types.h"

namespace Tavo {

struct AcquisitionSourceType {
    enum ID : int {
        INVALID = 0,
        UNKNOWN = 1,
        Char = 2,
        U8 = 3,
        I8 = 4,
        U16 = 5,
        I16 = 6,
        U32 = 7,
        I32 = 8,
        U64 = 9,
        I64 = 10,
        F32 = 11,
        F64 = 12,
    };
};

namespace SourceType {
// The code of an element type; bool has none of its own and gives UNKNOWN, anything outside the
// twelve INVALID.
template <class T>
constexpr AcquisitionSourceType::ID getTypeId()
{
    if constexpr (std::is_same_v<T, double>) return AcquisitionSourceType::F64;
    else if constexpr (std::is_same_v<T, float>) return AcquisitionSourceType::F32;
    else if constexpr (std::is_same_v<T, long long>) return AcquisitionSourceType::I64;
    else if constexpr (std::is_same_v<T, int>) return AcquisitionSourceType::I32;
    else if constexpr (std::is_same_v<T, short>) return AcquisitionSourceType::I16;
    else if constexpr (std::is_same_v<T, signed char>) return AcquisitionSourceType::I8;
    else if constexpr (std::is_same_v<T, unsigned long long>) return AcquisitionSourceType::U64;
    else if constexpr (std::is_same_v<T, unsigned int>) return AcquisitionSourceType::U32;
    else if constexpr (std::is_same_v<T, unsigned short>) return AcquisitionSourceType::U16;
    else if constexpr (std::is_same_v<T, unsigned char>) return AcquisitionSourceType::U8;
    else if constexpr (std::is_same_v<T, char>) return AcquisitionSourceType::Char;
    else if constexpr (std::is_same_v<T, bool>) return AcquisitionSourceType::UNKNOWN;
    else return AcquisitionSourceType::INVALID;
}
}  // namespace SourceType

// One queued sample of a stream source: the time stamp in microseconds, then the value.
template <class T>
struct AcquisitionSample {
    AcquisitionSample() : time(0), value() {}
    AcquisitionSample(U64 t, T v) : time(t), value(v) {}
    U64 time;
    T value;
};

typedef ListMap<String, String, LessThan<String>> MementoData;

struct InOrOut {
    enum Type { INPUT = 0, OUTPUT = 1 };
};

}  // namespace Tavo
