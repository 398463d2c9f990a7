// The binary quantizer classes: eight reflected classes without data or operations of their own,
// BinaryQuantizer::{Unsigned,Signed}::{Fast, FastSaturated, FastWithMask, Accurate}, registered
// under their full names ("BinaryQuantizer::Unsigned::Fast" ...) while the process starts, so they
// can be found by name, created, deleted and converted to and from text like any class.
// Thread-safety: registered during static initialisation; getClassDescriptor only reads a cached
// pointer afterwards, from any thread.
#pragma once

class Descriptor;

#define TAVO_BINARY_QUANTIZER(Name)                                                \
    class Name {                                                                   \
    public:                                                                        \
        static Descriptor const* getClassDescriptor();                             \
        Descriptor const* getDescriptor() const { return getClassDescriptor(); }   \
        static bool registrator;                                                   \
    };

namespace BinaryQuantizer {
namespace Unsigned {
TAVO_BINARY_QUANTIZER(Fast)
TAVO_BINARY_QUANTIZER(FastSaturated)
TAVO_BINARY_QUANTIZER(FastWithMask)
TAVO_BINARY_QUANTIZER(Accurate)
}  // namespace Unsigned
namespace Signed {
TAVO_BINARY_QUANTIZER(Fast)
TAVO_BINARY_QUANTIZER(FastSaturated)
TAVO_BINARY_QUANTIZER(FastWithMask)
TAVO_BINARY_QUANTIZER(Accurate)
}  // namespace Signed
}  // namespace BinaryQuantizer

#undef TAVO_BINARY_QUANTIZER
