// User-space side of the PCI kernel module: loading, boards, configuration, memory, DMA, interrupts.
#include "executive/portio/TavoPci.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include "executive/TavoPrint.h"
#include "executive/TavoSocket.h"

#define PCI_INFO(...) TAVO_PRINT_LEVEL(ALWAYS_LEVEL, TAVO_TRACE_INFO, __VA_ARGS__)
#define PCI_ERROR(...) TAVO_PRINT_LEVEL(ALWAYS_LEVEL, TAVO_TRACE_ERROR, __VA_ARGS__)

namespace {

int posixOpen(const char* path, int flags) { return open(path, flags); }
int posixClose(int fd) { return close(fd); }
int posixIoctl(int fd, unsigned long request, void* record) { return ioctl(fd, request, record); }
void* posixMmap(size_t length, int fd, off_t offset) {
    return mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, offset);
}
int posixMunmap(void* address, size_t length) { return munmap(address, length); }
const TvPciDeviceOps kPosixOps = {posixOpen, posixClose, posixIoctl, posixMmap, posixMunmap};
const TvPciDeviceOps* gDev = &kPosixOps;

bool gWeLoaded = false;  // this process ran the load script: only it unloads the module

bool deviceOpen() { return TvPciDriverHandle > 0; }

uint32_t handleOf(const void* h) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(h)); }
void* handlePtr(uint32_t h) { return reinterpret_cast<void*>(static_cast<uintptr_t>(h)); }

// A folder the module's scripts may run from: absolute, without "." or ".." components.
bool safeFolder(const char* path) {
    if (path == nullptr || path[0] != '/' || strlen(path) >= 511) return false;
    for (const char* p = path; (p = strstr(p, "/.")) != nullptr; ++p)
        if (p[2] == '/' || p[2] == '\0' || (p[2] == '.' && (p[3] == '/' || p[3] == '\0'))) return false;
    return true;
}

void joinPath(char* out, size_t size, const char* folder, const char* rest) {
    const size_t n = strlen(folder);
    snprintf(out, size, "%s%s%s", folder, (n > 0 && folder[n - 1] == '/') ? "" : "/", rest);
}

int checkRunnable(const char* path, const char* notFound, const char* notExec) {
    if (access(path, R_OK) != 0) {
        int e = errno;
        TavoPrint(notFound, path);
        return e;
    }
    if (access(path, X_OK) != 0) {
        int e = errno;
        TavoPrint(notExec, path);
        return e;
    }
    return 0;
}

// Runs `argv[0]` (an absolute path) with `argv` in `folder`, output discarded; waits for it, at
// most gTvScriptTimeoutMs (or, when `stoppable`, until a stop is requested: a close-down runs after
// the stop and must still unload), then kills its process group (-1).
// The child calls only async-signal-safe functions.
int runProgram(const char* folder, char* const argv[], bool stoppable) {
    fflush(stdout);
    pid_t pid = fork();
    if (pid < 0) {
        int e = errno;
        TavoPrint("Error from fork (%d %s), cmd %s\n", e, strerror(e), argv[0]);
        return e;
    }
    if (pid == 0) {
        setpgid(0, 0);
        int null = open("/dev/null", O_RDWR);
        if (null >= 0) {
            dup2(null, 1);
            dup2(null, 2);
        }
        if (folder != nullptr && chdir(folder) != 0) _exit(126);
        execv(argv[0], argv);
        _exit(127);
    }
    setpgid(pid, pid);  // as the child does: whichever runs first, the group exists before a kill
    int status = 0;
    for (long waited = 0;; waited += 10) {
        const pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (r < 0 && errno != EINTR) return -1;
        if (waited >= gTvScriptTimeoutMs || (stoppable && TavoStopRequested)) break;
        usleep(10000);
    }
    TavoPrint("%s did not finish: stopped\n", argv[0]);
    kill(-pid, SIGKILL);
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return -1;
}

// The module is loaded when /proc/modules lists it.
bool modulePresent(const char* name) {
    FILE* f = fopen("/proc/modules", "r");
    if (f == nullptr) return false;
    char line[512];
    bool found = false;
    const size_t n = strlen(name);
    while (!found && fgets(line, sizeof line, f) != nullptr) found = strncmp(line, name, n) == 0 && line[n] == ' ';
    fclose(f);
    return found;
}

int req(unsigned long code, void* record) {
    if (!deviceOpen()) {
        errno = ENODEV;
        return -1;
    }
    return gDev->ioctl(TvPciDriverHandle, code, record);
}

uint32_t findCard(const pci_board_struct* b, bool variant3) {
    TAVOPCI_FIND_PCICARD_REQ r = {b->vendor_id, b->device_id, b->index, 0};
    int rc = req(TAVOPCI_FIND_PCICARD, &r);
    if (rc != 0) {
        if (variant3)
            printf("Error finding PCI card (%d) Error %s\n", rc, strerror(errno));
        else
            TavoPrint("Error finding PCI card (%d)\n", rc);
        return 0;
    }
    return r.handle;
}

int findDevice(pci_board_struct* b, bool variant3) {
    if (b == nullptr) return 0;
    const uint32_t h = findCard(b, variant3);
    if (h == 0) return 0;
    TAVOPCI_PCICFG_READ_REQ c = {h, 60, 1, 0};
    int rc = req(TAVOPCI_PCICFG_READ, &c);
    if (rc != 0) {
        PCI_INFO("Unable to read interrupt line from the board, Return code=%d", rc);
        return 0;
    }
    TAVOPCI_PHYSICAL_ADDRESS_REQ a = {h, b->pci_base_mem_reg, 0};
    rc = req(TAVOPCI_PHYSICAL_ADDRESS, &a);
    if (rc != 0) {
        PCI_INFO("Unable to read Base Address Register from the board, Return code=%d", rc);
        return 0;
    }
    b->cardHandle = handlePtr(h);
    b->irq = static_cast<uint8_t>(c.value);
    const unsigned long v = a.physical_address;
    if (v & 1ul) {
        if (!variant3) b->address = v & ~1ul;
        b->io_base = v & ~3ul;
    } else {
        b->mem_base = nullptr;
        b->address = v & ~0xFul;
    }
    return 1;
}

// One configuration access of `width` bytes; false on failure (with its message).
bool configAccess(pci_board_struct* b, unsigned offset, unsigned width, bool write, unsigned* value) {
    offset %= 256;
    const uint32_t h = findCard(b, false);
    if (h == 0) {
        PCI_INFO("Card handle is NULL");
        return false;
    }
    if (write) {
        TAVOPCI_PCICFG_WRITE_REQ w = {h, offset, width, *value};
        int rc = req(TAVOPCI_PCICFG_WRITE, &w);
        if (rc != 0) PCI_INFO("Unable to write at offset %x, Return code=%d", offset, rc);
        return rc == 0;
    }
    TAVOPCI_PCICFG_READ_REQ r = {h, offset, width, 0};
    int rc = req(TAVOPCI_PCICFG_READ, &r);
    if (rc != 0) {
        PCI_INFO("Unable to read at offset %x from the board, Return code=%d", offset, rc);
        return false;
    }
    *value = r.value;
    return true;
}

unsigned readReg(pci_board_struct* b, unsigned offset, unsigned width) {
    unsigned v = 0;
    return configAccess(b, offset, width, false, &v) ? v : 0;
}

int writeReg(pci_board_struct* b, unsigned offset, unsigned width, unsigned value) {
    return configAccess(b, offset, width, true, &value) ? 1 : 0;
}

// Allocation through request 0xC0146F12 on `fd` and mapping at its CPU address: 0, or what failed.
enum { kDmaNotAllocated = 1, kDmaNotMapped = 2 };
int allocDma3(int fd, uint32_t handle, uint32_t bytes, void** mapped, uint32_t* phys, uint32_t* kernel) {
    TAVOPCI_ALLOC_DMA_MEM_REQ3 r = {handle, 0, {bytes, 0, 0}};
    if (gDev->ioctl(fd, TAVOPCI_ALLOC_DMA_MEM3, &r) != 0) return kDmaNotAllocated;
    void* p = gDev->mmap(bytes, fd, static_cast<off_t>(r.cpuphysAddr));
    if (p == MAP_FAILED) {
        TAVOPCI_FREE_DMA_MEM_REQ f = {bytes, r.req.physAddr};
        int e = errno;
        gDev->ioctl(fd, TAVOPCI_FREE_DMA_MEM, &f);
        errno = e;
        return kDmaNotMapped;
    }
    *mapped = p;
    *phys = r.req.physAddr;
    if (kernel) *kernel = r.req.kernelAddr;
    return 0;
}

int allocDMABuf(dma_t* d, int bytes, void* card) {
    if (d == nullptr || bytes <= 0) return -1;
    int fd = gDev->open(TAVOPCI_DEVICE_PATH, O_RDWR);
    if (fd < 0) return -1;
    void* p = nullptr;
    uint32_t phys = 0;
    int rc = allocDma3(fd, handleOf(card), static_cast<uint32_t>(bytes), &p, &phys, nullptr);
    if (rc == kDmaNotAllocated)
        TAVO_PRINT_LEVEL(DEB_INIT_LEVEL, TAVO_TRACE_ERROR, "TvAllocDMABuf: Allocation error=%d", errno);
    if (rc == kDmaNotMapped) TAVO_PRINT_LEVEL(DEB_INIT_LEVEL, TAVO_TRACE_ERROR, "TvAllocDMABuf: Error mapping DMA memory");
    gDev->close(fd);
    if (rc != 0) return -1;
    d->phys_addr = phys;
    d->bufp = static_cast<char*>(p);
    d->seglen = bytes;
    return 0;
}

void freeOn(int fd, dma_t* d) {
    if (d == nullptr) return;
    if (d->bufp != nullptr) gDev->munmap(d->bufp, static_cast<size_t>(d->seglen));
    d->bufp = nullptr;
    TAVOPCI_FREE_DMA_MEM_REQ f = {static_cast<uint32_t>(d->seglen), static_cast<uint32_t>(d->phys_addr)};
    if (fd > 0) gDev->ioctl(fd, TAVOPCI_FREE_DMA_MEM, &f);
}

}  // namespace

extern "C" {

int TvPciDriverHandle = 0;
const char* gModule_path = "/usr/tavort/common/bin/modules";
char lModule_path[512] = "";
const char* gTvInsmodPath = "/sbin/insmod";
const char* gTvRmmodPath = "/sbin/rmmod";
int gTvScriptTimeoutMs = 120000;

void TvPci_SetDeviceOps(const TvPciDeviceOps* ops) { gDev = ops != nullptr ? ops : &kPosixOps; }

int TvInitPciFunc(void) {
    if (deviceOpen()) return 0;
    bool present = false;
    const char* avoid = getenv("TAVOPCI_AVOID_RELOAD");
    if (avoid == nullptr || strcmp(avoid, "ON") == 0)
        present = modulePresent(TAVOPCI_DEVICE_NAME);
    else
        TavoPrint("TvInitPciFunc Error : trying to reload tavopci because TAVOPCI_AVOID_RELOAD is set to %s\n", avoid);
    // A module already loaded is kept: other model processes of the machine may be using it.
    if (!present && gModule_path != nullptr) {
        if (!safeFolder(gModule_path)) {
            TavoPrint("Error initializing PCI access: module folder %s is not an absolute path\n", gModule_path);
            return EINVAL;
        }
        snprintf(lModule_path, sizeof lModule_path, "%s", gModule_path);
        char script[4096], module[4096];
        joinPath(script, sizeof script, gModule_path, "tavo_load_module");
        int e = checkRunnable(script, "Error initializing PCI access: file %s not found\n",
                              "Error initializing PCI access: file %s is not executable\n");
        if (e != 0) return e;
        struct utsname u;
        if (uname(&u) != 0) snprintf(u.release, sizeof u.release, "unknown");
        char rel[600];
        snprintf(rel, sizeof rel, "tavopci/3/bin/v%s/%s.ko", u.release, TAVOPCI_DEVICE_NAME);
        joinPath(module, sizeof module, gModule_path, rel);
        if (access(module, R_OK) != 0) {
            // Reported, never forced.
            TavoPrint("Error initializing PCI access: module %s not found\n", module);
        } else {
            char arg1[700];
            snprintf(arg1, sizeof arg1, "./%s", rel);
            char name[] = TAVOPCI_DEVICE_NAME;
            char* const argv[] = {script, arg1, name, nullptr};
            // Only a load that succeeded is undone at close: a failed script may have left the
            // module of another process in place.
            const int status = runProgram(gModule_path, argv, true);
            if (status != 0)
                TavoPrint("Error initializing PCI access: %s failed (status %d)\n", script, status);
            gWeLoaded = status == 0;
        }
    } else if (gModule_path == nullptr) {
        lModule_path[0] = '\0';
        TavoPrint("TvInitPciFunc Error : Module path is not defined. \n");
    }
    int fd = gDev->open(TAVOPCI_DEVICE_PATH, O_RDWR);
    if (fd < 0) {
        int e = errno;
        TavoPrint("Error initializing PCI access: couldn't open /dev/tavopci%s (%s)\n", "3", strerror(e));
        return e;
    }
    TvPciDriverHandle = fd;
    static bool registered = false;
    if (!registered && atexit(TvClosePciFunc) != 0) printf("Could't register exit function TvClosePciFunc\n");
    registered = true;
    return 0;
}

void TvClosePciFunc(void) {
    if (deviceOpen()) {
        gDev->close(TvPciDriverHandle);
        TvPciDriverHandle = 0;
        usleep(250000);
    }
    if (!gWeLoaded) return;
    gWeLoaded = false;
    if (lModule_path[0] == '\0') {
        TavoPrint("TvClosePciFunc Error : REDHAWK_TAVORT_ROOT is not defined\n");
        return;
    }
    char script[4096];
    joinPath(script, sizeof script, lModule_path, "tavo_unload_module");
    char name1[] = TAVOPCI_DEVICE_NAME, name2[] = TAVOPCI_DEVICE_NAME;
    if (checkRunnable(script, "Error unloading tavopci module: file %s not found\n",
                      "Error unloading tavopci module: file %s is not executable\n") == 0) {
        char* const argv[] = {script, name1, name2, nullptr};
        runProgram(lModule_path, argv, false);
    } else {
        char rmmod[512];
        snprintf(rmmod, sizeof rmmod, "%s", gTvRmmodPath);
        char* const argv[] = {rmmod, name1, nullptr};
        runProgram(nullptr, argv, false);
    }
}

int TvPciRegisterHandle(void) {
    // Every driver of the process may register: a second call keeps the open descriptor (a new one
    // would leak the first, and each call queued another close-down).
    if (deviceOpen()) return 0;
    int fd = gDev->open(TAVOPCI_DEVICE_PATH, O_RDWR);
    if (fd < 0) return errno;
    TvPciDriverHandle = fd;
    static bool registered = false;
    if (!registered && atexit(TvClosePciFunc) == 0) registered = true;
    return 0;
}

int TvVerifyPciBus(void) { return 1; }
void TvInitPortAccess(unsigned long, int) {}

int TvPciFindDevice(pci_board_struct* b) { return findDevice(b, false); }
int TvPciFindDevice_RedHat(pci_board_struct* b) { return findDevice(b, false); }
int TvPciFindDevice_3(pci_board_struct* b) { return findDevice(b, true); }
int TvPciFindDevice_RedHat_3(pci_board_struct* b) { return findDevice(b, true); }
int TvPciFindDevice_QNX(pci_board_struct*) { return 0; }

int TvPciGetSlotFromDevice(pci_board_struct* b, long* slot) {
    if (slot == nullptr) return -1;
    TAVOPCI_GET_SLOT_FROM_HANDLE_REQ r = {b != nullptr ? handleOf(b->cardHandle) : 0u, 0};
    int rc = req(TAVOPCI_GET_SLOT_FROM_HANDLE, &r);
    if (rc != 0) {
        TavoPrint("Error getting slot for PCI card (%d)\n", rc);
        return -1;
    }
    *slot = static_cast<long>(r.slot);
    return 0;
}

unsigned TvPciGetDeviceRevision(pci_board_struct* b) {
    const uint32_t h = findCard(b, false);
    TAVOPCI_PCICFG_READ_REQ r = {h, 8, 1, 0};
    int rc = h != 0 ? req(TAVOPCI_PCICFG_READ, &r) : -1;
    if (rc != 0) {
        PCI_INFO("Unable to read Revision ID from the board, Return code=%d", rc);
        return 0;
    }
    return r.value & 0xFFu;
}

unsigned TvPciReadConfigReg32(pci_board_struct* b, unsigned o) { return readReg(b, o, 4); }
unsigned TvPciReadConfigReg16(pci_board_struct* b, unsigned o) { return readReg(b, o, 2); }
unsigned TvPciReadConfigReg8(pci_board_struct* b, unsigned o) { return readReg(b, o, 1); }
int TvPciWriteConfigReg32(pci_board_struct* b, unsigned o, unsigned v) { return writeReg(b, o, 4, v); }
int TvPciWriteConfigReg16(pci_board_struct* b, unsigned o, unsigned v) { return writeReg(b, o, 2, v); }
int TvPciWriteConfigReg8(pci_board_struct* b, unsigned o, unsigned v) { return writeReg(b, o, 1, v); }

int TvPciReadNConfigReg32(pci_board_struct* b, unsigned offset, int n, unsigned* data) {
    for (int i = 0; i < n; ++i)
        if (data == nullptr || !configAccess(b, offset + 4u * static_cast<unsigned>(i), 4, false, &data[i])) return 0;
    return 1;
}

int TvPciWriteNConfigReg32(pci_board_struct* b, unsigned offset, int n, unsigned* data) {
    for (int i = 0; i < n; ++i)
        if (data == nullptr || !configAccess(b, offset + 4u * static_cast<unsigned>(i), 4, true, &data[i])) return 0;
    return 1;
}

int TvMapPciAddr(char** mapped, unsigned long address, long pages) {
    if (mapped == nullptr || pages < 0) return 0;
    int fd = gDev->open("/dev/mem", O_RDWR);
    if (fd < 0) return 0;
    const unsigned long page = static_cast<unsigned long>(sysconf(_SC_PAGESIZE));
    const unsigned long o = address % page;
    const size_t len = ((static_cast<unsigned long>(pages) * page + o + page - 1) / page) * page;
    void* p = gDev->mmap(len, fd, static_cast<off_t>(address - o));
    gDev->close(fd);
    if (p == MAP_FAILED) return 0;
    *mapped = static_cast<char*>(p) + o;
    return 1;
}

void TvUnmapPciAddr(char* mapped, unsigned long address, long pages) {
    if (mapped == nullptr || pages < 0) return;
    const unsigned long page = static_cast<unsigned long>(sysconf(_SC_PAGESIZE));
    const unsigned long o = address % page;
    const size_t len = ((static_cast<unsigned long>(pages) * page + o + page - 1) / page) * page;
    gDev->munmap(mapped - o, len);
}

int TvIrqAllocShmem2(TV_IRQ_SHMEM* s, void* card) {
    if (s == nullptr) return EINVAL;
    if (!deviceOpen()) return ENODEV;
    void* p = nullptr;
    uint32_t phys = 0, kernel = 0;
    if (allocDma3(TvPciDriverHandle, handleOf(card), static_cast<uint32_t>(s->numBytes), &p, &phys, &kernel) != 0)
        return errno != 0 ? errno : EIO;
    s->virtualAddr = p;
    s->physAddr = phys;
    s->kernelAddr = kernel;
    return 0;
}

int TvIrqAllocShmem(TV_IRQ_SHMEM* s) { return TvIrqAllocShmem2(s, nullptr); }

void TvIrqFreeShmem(TV_IRQ_SHMEM* s) {
    if (s == nullptr || s->virtualAddr == nullptr) return;
    gDev->munmap(s->virtualAddr, s->numBytes);
    TAVOPCI_FREE_DMA_MEM_REQ f = {static_cast<uint32_t>(s->numBytes), static_cast<uint32_t>(s->physAddr)};
    req(TAVOPCI_FREE_DMA_MEM, &f);
    s->virtualAddr = nullptr;
}

unsigned long tv_irq_pci_attach(pci_board_struct* b, const char* moduleName, const char* isrName, void* arg) {
    const char* root = getenv("REDHAWK_TAVORT_ROOT");
    if (root == nullptr) {
        TavoPrint("tv_irq_pci_attach Error : REDHAWK_TAVORT_ROOT is not defined\n");
        return 0;
    }
    if (b == nullptr || moduleName == nullptr || isrName == nullptr || !safeFolder(root) || moduleName[0] == '\0' ||
        strchr(moduleName, '/') != nullptr || strstr(moduleName, "..") != nullptr) {
        TavoPrint("Error PCI IRQ attach: module %s not found\n", moduleName != nullptr ? moduleName : "(null)");
        return 0;
    }
    char rest[512], module[4096];
    snprintf(rest, sizeof rest, "common/bin/%s.ko", moduleName);
    joinPath(module, sizeof module, root, rest);
    if (access(module, R_OK) != 0) {
        TavoPrint("Error PCI IRQ attach: module %s not found\n", module);
        return 0;
    }
    if (!modulePresent(moduleName)) {
        char insmod[512];
        snprintf(insmod, sizeof insmod, "%s", gTvInsmodPath);
        char* const argv[] = {insmod, module, nullptr};
        runProgram(nullptr, argv, true);
        usleep(250000);
    }
    TAVOPCI_GET_ADV_SYMBOL_REQ s;
    memset(&s, 0, sizeof s);
    snprintf(s.symbolName, sizeof s.symbolName, "%s", isrName);
    snprintf(s.moduleName, sizeof s.moduleName, "%s", moduleName);
    if (req(TAVOPCI_GET_ADV_SYMBOL, &s) != 0) {
        TavoPrint("PCI IRQ attach: error getting symbol %s (%s)\n", isrName, strerror(errno));
        return 0;
    }
    TAVOPCI_ATTACH_ISR_REQ a;
    memset(&a, 0, sizeof a);
    a.handle = handleOf(b->cardHandle);
    a.isr = s.symbolValue;
    a.arg = handleOf(arg);
    snprintf(a.deviceName, sizeof a.deviceName, "%s", isrName);
    if (req(TAVOPCI_ATTACH_ISR, &a) != 0) {
        TavoPrint("PCI IRQ attach: error attaching ISR %s (%s)\n", isrName, strerror(errno));
        return 0;
    }
    return a.iid;
}

int tv_int_pci_detach(unsigned long iid) {
    TAVOPCI_IID_REQ r = {static_cast<uint32_t>(iid)};
    req(TAVOPCI_DETACH_ISR, &r);
    return 0;
}

int tv_mask_and_ack_irq(unsigned long iid) {
    TAVOPCI_IID_REQ r = {static_cast<uint32_t>(iid)};
    return req(TAVOPCI_MASK_IRQ, &r) == 0 ? 0 : errno;
}

int tv_unmask_irq(unsigned long iid) {
    TAVOPCI_IID_REQ r = {static_cast<uint32_t>(iid)};
    return req(TAVOPCI_UNMASK_IRQ, &r) == 0 ? 0 : errno;
}

int8_t TvAllocDmaBuf(dma_t** buffer, int bytes) {
    if (buffer == nullptr || *buffer == nullptr || bytes <= 0) return -1;
    dma_t* d = *buffer;
    TAVOPCI_ALLOC_DMA_MEM_REQ r = {static_cast<uint32_t>(bytes), 0, 0};
    if (req(TAVOPCI_ALLOC_DMA_MEM, &r) != 0) return -1;
    d->phys_addr = r.physAddr;
    void* p = gDev->mmap(static_cast<size_t>(bytes), TvPciDriverHandle, static_cast<off_t>(r.physAddr));
    if (p == MAP_FAILED) {
        TAVOPCI_FREE_DMA_MEM_REQ f = {r.numBytes, r.physAddr};
        req(TAVOPCI_FREE_DMA_MEM, &f);
        return -1;
    }
    d->bufp = static_cast<char*>(p);
    d->seglen = bytes;
    return 0;
}

int TvFreeDmaBuf(dma_t** buffer) {
    if (buffer != nullptr) freeOn(TvPciDriverHandle, *buffer);
    return 0;
}

int TvAllocDMABuf(dma_t* d, int bytes) { return allocDMABuf(d, bytes, nullptr); }
int TvAllocDMABufwithCardHandle(dma_t* d, int bytes, void* card) { return allocDMABuf(d, bytes, card); }

int TvRemapDMABuf(dma_t* d, unsigned long phys, int bytes) {
    if (d == nullptr || bytes <= 0) return -1;
    if (phys == 0) {
        PCI_ERROR("TvRemapDMABuf: Physical memory address (0x%lx) is null. This is not supported.", phys);
        return -1;
    }
    d->phys_addr = phys;
    d->seglen = bytes;
    int fd = gDev->open(TAVOPCI_DEVICE_PATH, O_RDWR);
    void* p = fd >= 0 ? gDev->mmap(static_cast<size_t>(bytes), fd, static_cast<off_t>(phys)) : MAP_FAILED;
    if (p == MAP_FAILED) {
        int e = errno;
        TAVO_PRINT_LEVEL(DEB_INIT_LEVEL, TAVO_TRACE_ERROR,
                         "TvRemapDMABuf: Error mapping DMA memory (nbytes:%x, phys_addr=%lx,V_ADDR(p)=%lx, hdl=%x", bytes,
                         phys, 0ul, fd);
        TAVO_PRINT_LEVEL(DEB_INIT_LEVEL, TAVO_TRACE_ERROR, "TvRemapDMABuf: errno = %d, msg = %s", e, strerror(e));
        if (fd >= 0) gDev->close(fd);
        return -1;
    }
    d->bufp = static_cast<char*>(p);
    TAVO_PRINT_LEVEL(DEB_INIT_LEVEL, TAVO_TRACE_INFO,
                     "!!!TvRemapDMABuf: DMA buffer (addr=%lx, size=%x) remapped at address %lx (use fd %d)", phys, bytes,
                     reinterpret_cast<unsigned long>(p), fd);
    gDev->close(fd);
    return 0;
}

int TvFreeDMABuf(dma_t* d) {
    int fd = gDev->open(TAVOPCI_DEVICE_PATH, O_RDWR);
    freeOn(fd, d);
    if (fd >= 0) gDev->close(fd);
    return 0;
}

void TvCloseDMAB(dma_t* d) { TvFreeDMABuf(d); }

int tv_begin_thread(void* (*routine)(void*), void* arg) {
    pthread_t t;
    if (pthread_create(&t, nullptr, routine, arg) != 0) return -1;
    pthread_detach(t);
    return 0;
}

int tv_begin_thread2(void* (*routine)(void*), size_t, void* arg, int priority) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    if (priority != -1) {
        int policy = sched_getscheduler(0);
        struct sched_param sp;
        sp.sched_priority = priority == -2 ? sched_get_priority_max(SCHED_FIFO) : priority;
        pthread_attr_setinheritsched(&attr, PTHREAD_EXPLICIT_SCHED);
        pthread_attr_setschedpolicy(&attr, priority == -2 ? SCHED_FIFO : policy);
        pthread_attr_setschedparam(&attr, &sp);
    }
    pthread_t t;
    const int rc = pthread_create(&t, &attr, routine, arg);
    pthread_attr_destroy(&attr);
    return rc == 0 ? 0 : 1;
}

int term_raw(int fd) {
    struct termios t;
    if (tcgetattr(fd, &t) != 0) return -1;
    t.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHOE | ECHOK | ECHONL | ISIG);
    t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    return tcsetattr(fd, TCSADRAIN, &t);
}

int term_unraw(int fd) {
    struct termios t;
    if (tcgetattr(fd, &t) != 0) return -1;
    t.c_lflag |= ICANON | ECHO | ECHOE | ECHOK | ECHONL | ISIG;
    t.c_oflag |= OPOST;
    return tcsetattr(fd, TCSADRAIN, &t);
}

}  // extern "C"
