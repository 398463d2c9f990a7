// Formatting helpers shared by all units. AddressStringizer<N> writes a pointer as "0x" followed by
// at least N hexadecimal digits, zero-filled (more when the address needs them).
// A stringizer lives on the caller's stack for one formatting call; stateless and thread-safe.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "system/String.h"
#include "system/Stringizer.h"

namespace FmtUtils {

template <unsigned N>
class AddressStringizer : public Stringizer {
public:
    explicit AddressStringizer(void const* item) : item(item) {}

    void append(String& out) const override {
        char text[2 + 2 * sizeof(void*) + N + 1];
        int length = rtappend(text, unsigned(sizeof text));
        if (length > 0) out.append(text, length);
    }
    int rtappend(char* buffer, unsigned size) const override {
        if (buffer == nullptr || size == 0) return 0;
        char text[2 + 2 * sizeof(void*) + N + 1];
        int written = std::snprintf(text, sizeof text, "0x%0*llx", int(N),
                                    static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(item)));
        if (written < 0) written = 0;
        if (unsigned(written) >= size) written = int(size - 1);
        std::memcpy(buffer, text, size_t(written));
        buffer[written] = '\0';
        return written;
    }

    void const* item;
};

}  // namespace FmtUtils
