// Guid text, validation and random generation.
#include "system/Guid.h"

#include <fcntl.h>
#include <sys/random.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "system/Hashing.h"

namespace {

char const kNullText[] = "00000000-0000-0000-0000-000000000000";

bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool readAll(int fd, Byte* out, MemSize n)
{
    MemSize got = 0;
    while (got < n) {
        ssize_t r = read(fd, out + got, n - got);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        got += static_cast<MemSize>(r);
    }
    return true;
}

// 16 random bytes: getrandom, then /dev/urandom. As a last resort (neither available) a mix of
// time, process id and a counter, which still keeps identifiers distinct.
void randomBytes(Byte* out, MemSize n)
{
    MemSize got = 0;
    while (got < n) {
        ssize_t r = getrandom(out + got, n - got, 0);
        if (r < 0) {
            if (errno == EINTR) continue;
            break;
        }
        got += static_cast<MemSize>(r);
    }
    if (got == n) return;
    int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        bool ok = readAll(fd, out, n);
        close(fd);
        if (ok) return;
    }
    static std::atomic<U64> counter{0};
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    U64 mix[2] = {static_cast<U64>(ts.tv_sec) * 1000000000ull + static_cast<U64>(ts.tv_nsec),
                  (static_cast<U64>(getpid()) << 32) ^ counter.fetch_add(1)};
    std::memcpy(out, mix, n < sizeof(mix) ? n : sizeof(mix));
}

}  // namespace

Guid::Guid() : uuid(kNullText), notNull(false) {}

Guid::Guid(String const& text) : uuid(text), notNull(true) { uuid.setUpperCase(); }

Guid& Guid::operator=(Guid const& other)
{
    if (this != &other) {
        uuid = other.uuid;
        notNull = other.notNull;
    }
    return *this;
}

Guid Guid::getNew()
{
    Byte b[16];
    randomBytes(b, sizeof(b));
    b[6] = static_cast<Byte>((b[6] & 0x0F) | 0x40);  // version 4
    b[8] = static_cast<Byte>((b[8] & 0x3F) | 0x80);  // variant 10xx
    char text[37];
    std::snprintf(text, sizeof(text),
                  "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", b[0],
                  b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13],
                  b[14], b[15]);
    Guid g;
    g.uuid = text;
    g.notNull = true;
    return g;
}

bool Guid::isValidText(String const& text)
{
    if (text.getCount() != 36) return false;
    for (int i = 0; i < 36; ++i) {
        bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? text[i] != '-' : !isHex(text[i])) return false;
    }
    return true;
}

U32 Guid::getHash() const { return Hashing::computeSimpleKeyOver(uuid.getBegin(), uuid.getCount()); }

int valueToString(Guid const& v, String& out)
{
    out.append(v.uuid);
    return v.uuid.getCount();
}

int stringToValue(String const& text, Guid& v)
{
    if (!Guid::isValidText(text)) return 0;
    v = Guid(text);
    return 1;
}

void GuidStringizer::append(String& out) const { out.append(item.uuid); }

int GuidStringizer::rtappend(char* buffer, unsigned size) const
{
    return StringStringizer(item.uuid).rtappend(buffer, size);
}
