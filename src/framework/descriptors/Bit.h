// Bit: Instances of single bits inside a byte buffer (the bits of an integer word that a data
// point addresses, the bits of a bitset): the data pointer is the byte that holds the bit and the
// descriptor is the PositionedBitDescriptor of the bit's position in that byte.
// BitrefBase is the interface of a bit reference object that can name its bit.
// Stateless; safe from any thread. The Instances point into the caller's buffer.
#pragma once

#include "framework/reflection/Instance.h"

// A reference to one bit of a byte buffer.
class BitrefBase {
public:
    virtual ~BitrefBase() {}
    // The address of the byte buffer that holds the bit.
    virtual unsigned char* getBitBuffer() const = 0;
    // The bit's offset in that buffer, counted from the least significant bit of its first byte.
    virtual unsigned int getBitOffset() const = 0;
    // The size of the buffer in bytes (not needed to address the bit).
    virtual unsigned int getBitBufferSize() const = 0;
};

class Bit {
public:
    // The bit at the bit offset of the buffer: the byte at offset / 8 with the descriptor of
    // position offset % 8. The size is not used. The descriptor is null until the positioned-bit
    // descriptors are registered.
    static Instance getOffsetInstance(unsigned char* buffer, unsigned int size, unsigned int offset);
    // The same for a bit reference object; the null Instance for a null reference.
    static Instance getInstance(BitrefBase const* reference);
};
