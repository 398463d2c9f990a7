// The link doubles' shared part (see LinkDouble.h).
#include "common/tests/LinkDouble.h"

#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

// Null until the output file is mapped. The mapping is then kept, and later open calls return at
// once.
char* gOut = nullptr;
size_t gOutSize = 0;

}  // namespace

void linkDoubleReceived(double* values, int n) {
    const char* v = getenv("TAVO_TEST_RECEIVED");
    if (v == nullptr) return;
    char* end = nullptr;
    // Reads comma-separated numbers: "1.5,2" with n = 3 sets the first two values and leaves the
    // third as it was.
    for (int i = 0; i < n && *v; ++i, v = *end == ',' ? end + 1 : end) values[i] = strtod(v, &end);
}

void linkDoubleOpenOut(size_t size) {
    const char* path = getenv("TAVO_TEST_MODEL_OUT");
    if (path == nullptr || gOut != nullptr) return;
    int fd = open(path, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return;
    // The file needs its full length before mapping, since touching pages beyond its end raises a
    // bus error.
    if (ftruncate(fd, static_cast<off_t>(size)) == 0) {
        void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (p != MAP_FAILED) {
            gOut = static_cast<char*>(p);
            gOutSize = size;
            memset(gOut, ' ', size);
        }
    }
    // The mapping survives closing the descriptor.
    close(fd);
}

void linkDoubleWriteLine(const char* format, ...) {
    if (gOut == nullptr) return;
    char line[512];
    va_list args;
    va_start(args, format);
    int n = vsnprintf(line, sizeof line, format, args);
    va_end(args);
    if (n <= 0) return;
    // vsnprintf reports the untruncated length, so a 600-character result is cut to the 511
    // characters the buffer holds.
    size_t len = static_cast<size_t>(n) < sizeof line ? static_cast<size_t>(n) : sizeof line - 1;
    memcpy(gOut, line, len < gOutSize ? len : gOutSize);
}
