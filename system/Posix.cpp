// Posix and Linux helpers.
#include "system/Posix.h"

#include <limits.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>

namespace {

std::atomic<U64> gApplicationTimeOrigin{0};

}  // namespace

namespace Posix {

String getEnv(String const& name)
{
    if (name.isEmpty()) return String();
    char const* value = std::getenv(name.get());
    return value == nullptr ? String() : String(value);
}

ProcessId getProcessId() { return static_cast<ProcessId>(getpid()); }

String getLibExtension() { return String(".so"); }

void initApplicationTime()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    U64 now = static_cast<U64>(ts.tv_sec) * 1000000000ull + static_cast<U64>(ts.tv_nsec);
    if (now == 0) now = 1;
    U64 expected = 0;
    gApplicationTimeOrigin.compare_exchange_strong(expected, now);
}

U64 getApplicationTimeOrigin() { return gApplicationTimeOrigin.load(); }

Status getProcessModulePath(Path& folder)
{
    Path file = Linux::getProcessFilename();
    if (file.isEmpty()) return STATUS_FAILURE;
    folder = file.getParent();
    return STATUS_SUCCESS;
}

bool isFolder(Path const& path) { return path.isFolder(); }

}  // namespace Posix

namespace Linux {

Path getProcessFilename()
{
    char buffer[PATH_MAX + 1];
    ssize_t n = readlink("/proc/self/exe", buffer, PATH_MAX);
    if (n <= 0) return Path();
    return Path(buffer, static_cast<int>(n));
}

Path getProcessFolder()
{
    Path file = getProcessFilename();
    return file.isEmpty() ? Path() : file.getParent();
}

}  // namespace Linux
