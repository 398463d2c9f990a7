// Bounded text formatting: see TavoText.h.
#include "executive/TavoText.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

extern "C" void safesprintf(char* buffer, int size, const char* prefix, const char* format, ...)
{
    if (buffer == nullptr || format == nullptr || size <= 1) {
        return;
    }
    size_t room = static_cast<size_t>(size);
    size_t used = 0;
    if (prefix != nullptr) {
        used = strnlen(prefix, room - 1);
        memcpy(buffer, prefix, used);
    }
    buffer[used] = '\0';
    size_t left = room - used - 1;  // the formatted part leaves one byte unused
    if (left <= 1) {
        return;
    }
    va_list args;
    va_start(args, format);
    if (vsnprintf(buffer + used, left, format, args) < 0) {
        buffer[used] = '\0';
    }
    va_end(args);
}
