// A short text (1 to 15 bytes: most names, numbers and words) that needs no escape, copied with one
// check and no loop whose end the branch predictor would miss for every other length: the bytes are
// read as two overlapping words (never past the text) and checked together. Each encoder passes its
// own test of which bytes need its byte-wise way.
#pragma once

#include <cstring>

#include "system/Types.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace ShortPlainText {

// Copies the n bytes at p to out when oddBytes (a bit per byte of a 16-byte vector that needs
// escaping) finds none; false, nothing written, when the text is longer or needs the byte-wise way.
template <class OddBytes>
inline bool put(char* out, char const* p, int n, OddBytes oddBytes) {
#if defined(__SSE2__)
    if (n <= 0 || n >= 16) return false;
    if (n >= 8) {
        U64 head, tail;
        std::memcpy(&head, p, 8);
        std::memcpy(&tail, p + n - 8, 8);
        if (oddBytes(_mm_set_epi64x(static_cast<long long>(tail), static_cast<long long>(head))) != 0) return false;
        std::memcpy(out, &head, 8);
        std::memcpy(out + n - 8, &tail, 8);
        return true;
    }
    if (n >= 4) {
        U32 head, tail;
        std::memcpy(&head, p, 4);
        std::memcpy(&tail, p + n - 4, 4);
        if ((oddBytes(_mm_set_epi32(0, 0, static_cast<int>(tail), static_cast<int>(head))) & 0xff) != 0) return false;
        std::memcpy(out, &head, 4);
        std::memcpy(out + n - 4, &tail, 4);
        return true;
    }
    unsigned char const* u = reinterpret_cast<unsigned char const*>(p);
    if ((oddBytes(_mm_set_epi32(0, 0, 0, static_cast<int>(u[0] | u[n / 2] << 8 | u[n - 1] << 16))) & 0x7) != 0)
        return false;
    out[0] = p[0];
    out[n / 2] = p[n / 2];
    out[n - 1] = p[n - 1];
    return true;
#else
    (void)out;
    (void)p;
    (void)n;
    (void)oddBytes;
    return false;
#endif
}

}  // namespace ShortPlainText
