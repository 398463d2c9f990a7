// Hashing: known FNV-1a and CRC-32 vectors, identity keys, incremental CRC.
#include "system/Hashing.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

struct Vector {
    char const* text;
    U32 fnv1a;
    U32 crc32;
};

// Published reference values of 32-bit FNV-1a and of the IEEE CRC-32.
const Vector kVectors[] = {
    {"", 0x811c9dc5u, 0x00000000u},
    {"a", 0xe40c292cu, 0xe8b7be43u},
    {"foobar", 0xbf9cf968u, 0x9ef61f95u},
    {"123456789", 0xbb86b11cu, 0xcbf43926u},
    {"The quick brown fox jumps over the lazy dog", 0x048fff90u, 0x414fa339u},
};

TEST(Hashing, KnownVectors)
{
    for (Vector const& v : kVectors) {
        SCOPED_TRACE(v.text);
        EXPECT_EQ(Hashing::computeSimpleKeyOver(v.text, std::strlen(v.text)), v.fnv1a);
        EXPECT_EQ(Hashing::computeCRC32(v.text, std::strlen(v.text)), v.crc32);
    }
}

TEST(Hashing, NullBytesWithZeroCountAreEmpty)
{
    EXPECT_EQ(Hashing::computeSimpleKeyOver(nullptr, 0), 0x811c9dc5u);
    EXPECT_EQ(Hashing::computeCRC32(nullptr, 0), 0u);
}

TEST(Hashing, KeyFromIntIsIdentity)
{
    EXPECT_EQ(Hashing::computeSimpleKeyFrom(0), 0u);
    EXPECT_EQ(Hashing::computeSimpleKeyFrom(17), 17u);
    EXPECT_EQ(Hashing::computeSimpleKeyFrom(-1), 0xFFFFFFFFu);
}

TEST(Hashing, CrcContinuesAcrossChunks)
{
    char const* text = "123456789";
    U32 crc = Hashing::updateCRC32(0, text, 4);
    crc = Hashing::updateCRC32(crc, text + 4, 5);
    EXPECT_EQ(crc, 0xcbf43926u);
}

} // namespace

// Every length, so each remainder of the four-byte rounds, gives the byte-by-byte FNV-1a value.
TEST(Hashing, EveryLengthGivesTheBytewiseValue)
{
    char const text[] = "\x01\xff node0/child.name with more bytes than four rounds";
    for (MemSize n = 0; n < sizeof text; ++n) {
        U32 h = 0x811c9dc5u;
        for (MemSize i = 0; i < n; ++i) h = (h ^ static_cast<unsigned char>(text[i])) * 16777619u;
        EXPECT_EQ(Hashing::computeSimpleKeyOver(text, n), h) << n;
    }
}
