// Hashing: the 32-bit hashes of the hashed containers and object indices, plus CRC-32.
// All functions are pure and thread-safe; they allocate nothing and may run on the real-time path.
// Hash values are used inside one process only: stable and well spread, not cryptographic.
#pragma once

#include "system/Types.h"

class Hashing {
public:
    // 32-bit FNV-1a over count bytes; count 0 (or null bytes with count 0) gives the offset basis.
    static U32 computeSimpleKeyOver(void const* bytes, MemSize count);

    // Identity: consecutive integer keys (history-set positions) spread perfectly over the buckets.
    static U32 computeSimpleKeyFrom(int value) { return static_cast<U32>(value); }

    // CRC-32, reflected IEEE polynomial 0xEDB88320, initial value and final XOR 0xFFFFFFFF.
    static U32 computeCRC32(void const* bytes, MemSize count);

    // Continues a CRC-32 over more bytes: pass the previous result (0 to start).
    static U32 updateCRC32(U32 crc, void const* bytes, MemSize count);
};
