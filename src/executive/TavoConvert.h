// Hexadecimal text to a number.
//
// Thread-safety: re-entrant.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Digits start after the first 'x' (else the first 'X', else at the start); reading stops at the
// first non-hex character; 32-bit accumulation (higher digits are lost). No digits (or NULL): 0.
unsigned int ascii_to_hexa(const char* str);

#ifdef __cplusplus
}
#endif
