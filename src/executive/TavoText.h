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

#ifdef __cplusplus
}
#endif
