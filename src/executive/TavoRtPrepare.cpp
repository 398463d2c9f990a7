// Real-time preparation of the process: see TavoRtPrepare.h.
#include "executive/TavoRtPrepare.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <strings.h>
#include <sys/mman.h>
#include <unistd.h>

#include "executive/TavoEnvUtils.h"
#include "executive/TavoPrint.h"

#define RP_WARN(...) TAVO_PRINT_LEVEL(ALWAYS_LEVEL, TAVO_TRACE_WARNING, __VA_ARGS__)
#define RP_INFO(level, ...) TAVO_PRINT_LEVEL(level, TAVO_TRACE_INFO, __VA_ARGS__)

namespace {

constexpr long kMaxLatencyUs = 2000000000L;

bool isOff(const char* v) { return v != nullptr && strcasecmp(v, "OFF") == 0; }

int lockMemory()
{
    const char* v = getenv("TAVO_LOCK_MEMORY");
    if (isOff(v)) return 0;
    if (v != nullptr && strcasecmp(v, "ON") != 0) RP_WARN("TAVO_LOCK_MEMORY: \"%.40s\" is neither ON nor OFF; ON used", v);
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // The sanitizer's shadow spans terabytes: it cannot be locked.
    RP_INFO(ALWAYS_LEVEL, "Memory not locked: a sanitizer build cannot lock its shadow memory");
    return 0;
#else
    if (mlockall(MCL_CURRENT | MCL_FUTURE) != 0) {
        RP_WARN("Cannot lock the process memory (mlockall: %s): a page fault may delay a step. "
                "TAVO_LOCK_MEMORY=OFF runs without", strerror(errno));
        return 1;
    }
    RP_INFO(DEB_INIT_LEVEL, "Process memory locked");
    return 0;
#endif
}

int holdLatency()
{
    const char* v = getenv("TAVO_CPU_DMA_LATENCY");
    if (isOff(v)) return 0;
    long us = 0;
    if (v != nullptr && !TavoParseLong(v, 0, kMaxLatencyUs, &us)) {
        RP_WARN("TAVO_CPU_DMA_LATENCY: \"%.40s\" is not a number of microseconds (0 to %ld) nor OFF; 0 used", v,
                kMaxLatencyUs);
        us = 0;
    }
    // Kept open for the life of the process: the request ends when the process does.
    int fd = open("/dev/cpu_dma_latency", O_WRONLY | O_CLOEXEC);
    int32_t value = static_cast<int32_t>(us);
    if (fd < 0 || write(fd, &value, sizeof value) != static_cast<ssize_t>(sizeof value)) {
        RP_WARN("Cannot hold the processor latency at %ld us (/dev/cpu_dma_latency: %s): an idle processor may wake "
                "late. TAVO_CPU_DMA_LATENCY=OFF runs without", us, strerror(errno));
        if (fd >= 0) close(fd);
        return 2;
    }
    RP_INFO(DEB_INIT_LEVEL, "Processor latency held at %ld us", us);
    return 0;
}

} // namespace

extern "C" int TavoPrepareRealTimeProcess(void)
{
    return lockMemory() | holdLatency();
}
