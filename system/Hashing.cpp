// FNV-1a and table-driven CRC-32.
#include "system/Hashing.h"

#include <array>

namespace {

constexpr U32 FNV_OFFSET_BASIS = 2166136261u;
constexpr U32 FNV_PRIME = 16777619u;

constexpr std::array<U32, 256> makeCrcTable()
{
    std::array<U32, 256> table{};
    for (U32 i = 0; i < 256; ++i) {
        U32 c = i;
        for (int k = 0; k < 8; ++k)
            c = (c & 1u) ? (0xEDB88320u ^ (c >> 1)) : (c >> 1);
        table[i] = c;
    }
    return table;
}

// Built at compile time, so the table exists during static initialisation.
constexpr std::array<U32, 256> kCrcTable = makeCrcTable();

} // namespace

U32 Hashing::computeSimpleKeyOver(void const* bytes, MemSize count)
{
    U32 h = FNV_OFFSET_BASIS;
    Byte const* p = static_cast<Byte const*>(bytes);
    if (p == nullptr)
        return h;
    // Four bytes a round: the hash is serial, but the loop's own count and test are shared.
    Byte const* end = p + count;
    for (; end - p >= 4; p += 4) {
        h = (h ^ p[0]) * FNV_PRIME;
        h = (h ^ p[1]) * FNV_PRIME;
        h = (h ^ p[2]) * FNV_PRIME;
        h = (h ^ p[3]) * FNV_PRIME;
    }
    for (; p < end; ++p)
        h = (h ^ *p) * FNV_PRIME;
    return h;
}

U32 Hashing::updateCRC32(U32 crc, void const* bytes, MemSize count)
{
    Byte const* p = static_cast<Byte const*>(bytes);
    U32 c = crc ^ 0xFFFFFFFFu;
    if (p != nullptr) {
        for (MemSize i = 0; i < count; ++i)
            c = kCrcTable[(c ^ p[i]) & 0xFFu] ^ (c >> 8);
    }
    return c ^ 0xFFFFFFFFu;
}

U32 Hashing::computeCRC32(void const* bytes, MemSize count)
{
    return updateCRC32(0, bytes, count);
}
