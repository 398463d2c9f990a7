/*
 * Gives the eight BinaryQuantizer classes their class descriptors and registers them during static
 * initialisation. One macro defines getClassDescriptor for a class, and the registrator
 * definitions at the end call it, so each descriptor is requested once before ordinary code asks
 * for it. Later calls go through the same function-local cache and need no set-up of their own.
 */
#include "numeric/BinaryQuantizer.h"

#include "framework/reflection/ClassDescriptor.h"

// The registry name is the full name; no superclass, no fields, marked as a structure (so
// getHaveFields answers true). A descriptor already registered under the name is adopted.
#define TAVO_BINARY_QUANTIZER_DESCRIPTOR(Ns, Name)                                                \
    Descriptor const* BinaryQuantizer::Ns::Name::getClassDescriptor() {                           \
        static ClassDescriptorCache cache;                                                        \
        return cache.get<BinaryQuantizer::Ns::Name>("BinaryQuantizer::" #Ns "::" #Name, nullptr); \
    }

// Both arguments are turned into text, so this line yields the name
// "BinaryQuantizer::Unsigned::Fast"; renaming a class or namespace therefore changes the name it
// is looked up by.
TAVO_BINARY_QUANTIZER_DESCRIPTOR(Unsigned, Fast)
TAVO_BINARY_QUANTIZER_DESCRIPTOR(Unsigned, FastSaturated)
TAVO_BINARY_QUANTIZER_DESCRIPTOR(Unsigned, FastWithMask)
TAVO_BINARY_QUANTIZER_DESCRIPTOR(Unsigned, Accurate)
TAVO_BINARY_QUANTIZER_DESCRIPTOR(Signed, Fast)
TAVO_BINARY_QUANTIZER_DESCRIPTOR(Signed, FastSaturated)
TAVO_BINARY_QUANTIZER_DESCRIPTOR(Signed, FastWithMask)
TAVO_BINARY_QUANTIZER_DESCRIPTOR(Signed, Accurate)

#undef TAVO_BINARY_QUANTIZER_DESCRIPTOR

// In the table's order: the Unsigned four, then the Signed four.
bool BinaryQuantizer::Unsigned::Fast::registrator = BinaryQuantizer::Unsigned::Fast::getClassDescriptor() != nullptr;
// The initialiser matters for its call, not for the bool. The cache is a local static, built on
// first use, so no registrator depends on another having run first.
bool BinaryQuantizer::Unsigned::FastSaturated::registrator =
    BinaryQuantizer::Unsigned::FastSaturated::getClassDescriptor() != nullptr;
bool BinaryQuantizer::Unsigned::FastWithMask::registrator =
    BinaryQuantizer::Unsigned::FastWithMask::getClassDescriptor() != nullptr;
bool BinaryQuantizer::Unsigned::Accurate::registrator =
    BinaryQuantizer::Unsigned::Accurate::getClassDescriptor() != nullptr;
bool BinaryQuantizer::Signed::Fast::registrator = BinaryQuantizer::Signed::Fast::getClassDescriptor() != nullptr;
bool BinaryQuantizer::Signed::FastSaturated::registrator =
    BinaryQuantizer::Signed::FastSaturated::getClassDescriptor() != nullptr;
bool BinaryQuantizer::Signed::FastWithMask::registrator =
    BinaryQuantizer::Signed::FastWithMask::getClassDescriptor() != nullptr;
bool BinaryQuantizer::Signed::Accurate::registrator =
    BinaryQuantizer::Signed::Accurate::getClassDescriptor() != nullptr;
