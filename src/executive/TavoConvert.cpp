// Hexadecimal text: see TavoConvert.h.
#include "executive/TavoConvert.h"

#include <cstring>

// Converts hexadecimal text by multiplying the value by 16 and adding each digit, so "0x1F" gives
// 1 * 16 + 15 = 31. A lower-case x wins even after an upper-case one: "X1x2" gives 2.
extern "C" unsigned int ascii_to_hexa(const char* str)
{
    if (str == nullptr) {
        return 0;
    }
    const char* p = strchr(str, 'x');
    if (p == nullptr) {
        p = strchr(str, 'X');
    }
    p = p != nullptr ? p + 1 : str;
    unsigned int value = 0;
    for (;; ++p) {
        unsigned digit;
        if (*p >= '0' && *p <= '9') {
            digit = static_cast<unsigned>(*p - '0');
        } else if (*p >= 'a' && *p <= 'f') {
            digit = static_cast<unsigned>(*p - 'a' + 10);
        } else if (*p >= 'A' && *p <= 'F') {
            digit = static_cast<unsigned>(*p - 'A' + 10);
        } else {
            break;
        }
        value = value * 16u + digit;
    }
    return value;
}
