// Bounded text formatting with a prefix.
//
// Thread-safety: re-entrant; no state.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Copies `prefix` (when given) to the start of `buffer`, cut to fit, then formats after it into the
// room left less one byte. Does nothing when buffer or format is NULL or size <= 1. Always terminated.
void safesprintf(char* buffer, int size, const char* prefix, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

// Writes `value` as printf's "%.*f" with `decimals` (0 to 9) writes it, the same bytes (the binary
// value rounded to nearest, ties to even), terminated, into `out`; the length written, or -1 when it
// does not fit in `room` (then `out` is empty). Several times quicker than printf for the common
// values; others go through printf itself.
int TavoFormatFixed(char* out, int room, double value, int decimals);

#ifdef __cplusplus
}
#endif
