// The node registry (see TavoNodeRegistry.h).
#include "executive/TavoNodeRegistry.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <dirent.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "executive/TavoPrint.h"
#include "executive/TavoShMem.h"
#include "executive/TavoThread.h"

TAVORT_ShMem* pTvShMem = nullptr;
TAVORT_ShM_SS* pTvShMemSS = nullptr;
int tvMemHd = 0;
TAVORT_ShM_SEMS tvShMemSem = {nullptr};

namespace {

constexpr size_t kRegistrySize = sizeof(TAVORT_ShMem);
constexpr int32_t kDestroyed = -1;
// How long an opener waits for a creator that is still sizing or initialising the segment.
constexpr int kPublishWaitMs = 2000;
// A creator takes microseconds: after this much waiting, one no process holds open any more died
// before publishing, and the segment is damaged now rather than after the whole wait.
constexpr int kCreatorLookMs = 20;
// The dead-process check runs when a registration already waited TAVORT_LOCK_WAIT_MS: a lock still
// held after this much longer belongs to a process that died with it.
constexpr int kCheckLockWaitMs = 1000;
constexpr mode_t kRegistryMode = 0660;

char gName[256] = TAVORT_SHMEM_NAME;
void (*gTestHook)(int) = nullptr;
int gNameLockFd = -1;
char gNameLockPath[300] = "";

struct Mapping {
    TAVORT_ShMem* shm;
    int fd;
    int32_t version;    // the registry's version when it has another layout
    bool held = false;  // the process's own mapping (pTvShMem): never unmapped or closed here
};

enum OpenResult { kOpened, kMissing, kOtherLayout };

bool posixName(char* out, size_t size) {
    int n = snprintf(out, size, "/%s", gName);
    return n > 0 && static_cast<size_t>(n) < size;
}

void sleepMs(int ms) {
    struct timespec ts = {ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

int32_t loadVersion(const TAVORT_ShMem* shm) {
    return __atomic_load_n(&shm->version, __ATOMIC_ACQUIRE);
}

void closeMapping(Mapping* m) {
    if (!m->held) {
        if (m->shm != nullptr) munmap(m->shm, kRegistrySize);
        if (m->fd > 0) close(m->fd);
    }
    m->shm = nullptr;
    m->fd = -1;
    m->held = false;
}

// Opens and maps the registry. Waits (bounded) for a creator that has not finished publishing it.
int processUsing(const struct stat& st, int ownFd, bool skipSelf = false);

// True once the wait for a creator has gone on kCreatorLookMs and no other process has the
// segment open: nobody will publish it.
bool creatorGone(int waited, int fd) {
    struct stat st;
    return waited == kCreatorLookMs && fstat(fd, &st) == 0 && processUsing(st, fd, true) == 0;
}

OpenResult openRegistry(Mapping* m) {
    m->shm = nullptr;
    m->fd = -1;
    m->version = 0;
    char name[260];
    if (!posixName(name, sizeof(name))) return kMissing;
    int fd = shm_open(name, O_RDWR | O_CLOEXEC, 0);
    if (fd < 0) return kMissing;
    // Descriptor 0 is never kept: the close functions of this layer treat 0 as "none".
    if (fd == 0) {
        int other = fcntl(fd, F_DUPFD_CLOEXEC, 1);
        close(fd);
        if (other < 0) return kMissing;
        fd = other;
    }
    m->fd = fd;
    struct stat st;
    for (int waited = 0;; ++waited) {
        if (fstat(fd, &st) != 0) {
            closeMapping(m);
            return kMissing;
        }
        if (st.st_size != 0 || waited >= kPublishWaitMs || creatorGone(waited, fd)) break;
        sleepMs(1);
    }
    if (static_cast<size_t>(st.st_size) != kRegistrySize) {
        int32_t version = 0;
        if (st.st_size >= 4 && pread(fd, &version, sizeof(version), 0) != sizeof(version)) version = 0;
        m->version = version;
        closeMapping(m);
        return kOtherLayout;
    }
    void* addr = mmap(nullptr, kRegistrySize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (addr == MAP_FAILED) {
        closeMapping(m);
        return kMissing;
    }
    m->shm = static_cast<TAVORT_ShMem*>(addr);
    int32_t version = loadVersion(m->shm);
    for (int waited = 0; version == 0 && waited < kPublishWaitMs && !creatorGone(waited, fd); ++waited) {
        sleepMs(1);
        version = loadVersion(m->shm);
    }
    if (version == kDestroyed) {
        closeMapping(m);
        return kMissing;
    }
    if (version != TAVORT_VERSION) {
        m->version = version;
        closeMapping(m);
        return kOtherLayout;
    }
    return kOpened;
}

// The registry as the name gives it now, through the process's own mapping when the name still
// names that file (and it is whole and not destroyed): the close-down then opens and maps nothing
// again. Otherwise (no own mapping, or a registry removed and made again since) opened by name.
OpenResult openCurrentRegistry(Mapping* m) {
    char path[300];
    struct stat own, named;
    const bool pathFits = snprintf(path, sizeof path, "/dev/shm/%s", gName) < static_cast<int>(sizeof path);
    if (pTvShMem != nullptr && tvMemHd > 0 && pathFits && fstat(tvMemHd, &own) == 0 && lstat(path, &named) == 0 &&
        own.st_ino == named.st_ino && own.st_dev == named.st_dev &&
        static_cast<size_t>(own.st_size) == kRegistrySize && loadVersion(pTvShMem) == TAVORT_VERSION) {
        m->shm = pTvShMem;
        m->fd = tvMemHd;
        m->version = 0;
        m->held = true;
        return kOpened;
    }
    return openRegistry(m);
}

enum CreateResult { kCreated, kExists, kCreateFailed };

// Creates the registry exclusively and publishes it complete: the version is stored last, then the
// lock is freed. Nobody else can initialise it a second time.
CreateResult createRegistry(Mapping* m, int version) {
    m->shm = nullptr;
    m->fd = -1;
    char name[260];
    if (!posixName(name, sizeof(name))) return kCreateFailed;
    int fd = shm_open(name, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, kRegistryMode);
    if (fd < 0) return errno == EEXIST ? kExists : kCreateFailed;
    if (fd == 0) {
        int other = fcntl(fd, F_DUPFD_CLOEXEC, 1);
        close(fd);
        fd = other;
        if (fd < 0) {
            shm_unlink(name);
            return kCreateFailed;
        }
    }
    void* addr = MAP_FAILED;
    // The header is reserved now and each slot when it is taken (the 15 MB of slots are mostly never
    // used): on a full /dev/shm the creation or the registration fails instead of a SIGBUS later.
    int cause = 0;
    if (fchmod(fd, kRegistryMode) != 0 || ftruncate(fd, static_cast<off_t>(kRegistrySize)) != 0)
        cause = errno;
    else
        cause = posix_fallocate(fd, 0, TAVORT_HEADER_SIZE);
    if (cause == 0) addr = mmap(nullptr, kRegistrySize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (addr == MAP_FAILED) {
        if (cause == 0) cause = errno;
        TAVO_PRINT_LEVEL(ALWAYS_LEVEL, TAVO_TRACE_ERROR, "Cannot create the node registry /dev/shm/%s (%zu bytes): %s",
                         gName, kRegistrySize, strerror(cause));
        close(fd);
        shm_unlink(name);
        return kCreateFailed;
    }
    TAVORT_ShMem* shm = static_cast<TAVORT_ShMem*>(addr);
    // A fresh segment reads as zeros: every slot is free.
    TvSemInit(&shm->semFree, "TAVORTSEM", 0);
    shm->numSubsys = 0;
    shm->numCores = -1;
    __atomic_store_n(&shm->version, version < 0 ? TAVORT_VERSION : version, __ATOMIC_RELEASE);
    TvSemPost(&shm->semFree);
    m->shm = shm;
    m->fd = fd;
    return kCreated;
}

// The registry lock is an exclusive flock on the segment itself, taken through this process's own
// descriptor: the kernel frees it when its holder dies, whatever the moment, so a crash inside the
// lock never blocks later starts. The header's semaphore stays free and unused (the layout keeps it).
// The process holding an flock on the file of `fd`, as /proc/locks lists it; 0 when none is seen.
int flockHolder(int fd) {
    struct stat st;
    if (fstat(fd, &st) != 0) return 0;
    FILE* f = fopen("/proc/locks", "re");
    if (f == nullptr) return 0;
    char line[256];
    int holder = 0;
    while (holder == 0 && fgets(line, sizeof line, f) != nullptr) {
        // "1: FLOCK  ADVISORY  WRITE 1234 00:1a:5678 0 EOF"; waiters are listed with "->".
        char kind[16] = "", id[64] = "";
        int pid = 0;
        if (strstr(line, "->") != nullptr || sscanf(line, "%*s %15s %*s %*s %d %63s", kind, &pid, id) != 3) continue;
        const char* inode = strrchr(id, ':');
        if (strcmp(kind, "FLOCK") == 0 && inode != nullptr && strtoull(inode + 1, nullptr, 10) == st.st_ino &&
            pid != static_cast<int>(getpid()))
            holder = pid;
    }
    fclose(f);
    return holder;
}

// "stopped", "running" ... of a process, from its state letter.
const char* processState(int pid) {
    char path[64], text[512];
    snprintf(path, sizeof path, "/proc/%d/stat", pid);
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return "gone";
    ssize_t n = read(fd, text, sizeof text - 1);
    close(fd);
    if (n <= 0) return "state unknown";
    text[n] = '\0';
    const char* end = strrchr(text, ')');
    const char state = end != nullptr && end[1] == ' ' ? end[2] : '?';
    switch (state) {
    case 'T':
    case 't':
        return "stopped";
    case 'R':
        return "running";
    case 'S':
    case 'D':
        return "waiting";
    case 'Z':
        return "a zombie";
    default:
        return "state unknown";
    }
}

// After this long a wait for the registry lock says whom it waits for (once a wait).
constexpr long kSayHolderAfterMs = 300;

bool lockRegistry(const Mapping& m, int timeoutMs) {
    struct timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    bool said = false;
    for (int pauseMs = 1;; pauseMs = pauseMs < 8 ? pauseMs * 2 : 8) {
        if (flock(m.fd, LOCK_EX | LOCK_NB) == 0) return true;
        if (errno != EWOULDBLOCK && errno != EINTR) return false;
        struct timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        long elapsedMs = (now.tv_sec - start.tv_sec) * 1000L + (now.tv_nsec - start.tv_nsec) / 1000000L;
        if (elapsedMs >= timeoutMs) return false;
        if (!said && elapsedMs >= kSayHolderAfterMs && timeoutMs > kSayHolderAfterMs) {
            said = true;
            const int holder = flockHolder(m.fd);
            if (holder > 0)
                TAVO_PRINT_LEVEL(ALWAYS_LEVEL, TAVO_TRACE_WARNING,
                                 "Waiting up to %d s for the node registry /dev/shm/%s: its lock is held by process "
                                 "%d (%s)",
                                 timeoutMs / 1000, gName, holder, processState(holder));
            else
                TAVO_PRINT_LEVEL(ALWAYS_LEVEL, TAVO_TRACE_WARNING,
                                 "Waiting up to %d s for the node registry /dev/shm/%s: its lock is held by a "
                                 "process this user cannot see",
                                 timeoutMs / 1000, gName);
        }
        sleepMs(pauseMs);
    }
}

void unlockRegistry(const Mapping& m) {
    flock(m.fd, LOCK_UN);
}

// Marks the registry destroyed (a process still mapping it starts again), removes its name, frees
// the lock when this process holds it, and closes the mapping.
void destroyRegistry(Mapping* m, bool locked) {
    m->shm->numCores = -1;
    __atomic_store_n(&m->shm->version, kDestroyed, __ATOMIC_RELEASE);
    char name[260];
    if (posixName(name, sizeof(name))) shm_unlink(name);
    if (locked) unlockRegistry(*m);
    closeMapping(m);
}

// Which slots have memory behind them. Slots are reserved when taken; a slot never taken may still
// be a hole of the segment, and reading a hole would make the kernel find a page for it (SIGBUS on a
// full /dev/shm). A hole reads as zeros: a free slot. Without hole queries, every slot is read.
class SlotScan {
public:
    explicit SlotScan(int fd) : mFd(fd) {}
    bool backed(int index) {
        const off_t at = static_cast<off_t>(TAVORT_HEADER_SIZE) + static_cast<off_t>(index) * TAVORT_SLOT_SIZE;
        if (at < mNextData) return false;
        off_t data = lseek(mFd, at, SEEK_DATA);
        if (data < 0) {
            if (errno != ENXIO) return true;
            mNextData = static_cast<off_t>(kRegistrySize);
            return false;
        }
        mNextData = data;
        return data == at;
    }
    static off_t offsetOf(int index) {
        return static_cast<off_t>(TAVORT_HEADER_SIZE) + static_cast<off_t>(index) * TAVORT_SLOT_SIZE;
    }

private:
    int mFd;
    off_t mNextData = 0;
};

bool pidGone(int32_t pid) {
    return pid == 0 || pid == -1 || testOneProc(static_cast<pid_t>(pid)) == 0;
}

bool slotDead(const TAVORT_ShM_SS& slot) {
    if (slot.bSendProc && pidGone(slot.SendProc_pid)) return true;
    return pidGone(slot.Main_pid);
}

// The per-process segments of a process that is gone ("RT_<model>_<pid>", "TV_TR_SYS_<model>_<pid>").
void removeSegmentsOf(int32_t pid) {
    if (pid <= 0) return;
    DIR* dir = opendir("/dev/shm");
    if (dir == nullptr) return;
    char suffix[24];
    int suffixLen = snprintf(suffix, sizeof suffix, "_%d", static_cast<int>(pid));
    while (struct dirent* e = readdir(dir)) {
        const char* n = e->d_name;
        size_t len = strlen(n);
        if (len <= static_cast<size_t>(suffixLen) || strcmp(n + len - suffixLen, suffix) != 0) continue;
        if (strncmp(n, "RT_", 3) != 0 && strncmp(n, "TV_TR_SYS_", 10) != 0) continue;
        char name[300];
        snprintf(name, sizeof name, "/%s", n);
        shm_unlink(name);
    }
    closedir(dir);
}

// Active slots (the registry lock held): the count the header keeps, rebuilt from the slots
// themselves so that a process that died between changing the count and its slot leaves no error.
int countActive(const Mapping& m) {
    int n = 0;
    SlotScan scan(m.fd);
    for (int i = 0; i < TAVORT_MAX_SUBSYS; ++i)
        if (scan.backed(i) && m.shm->ss[i].active == 1) ++n;
    return n;
}

// Frees the slots of dead processes (the registry lock held), with their cores and the segments
// they left. The number freed.
int reclaimDead(const Mapping& m) {
    TAVORT_ShMem* reg = m.shm;
    int dead = 0;
    SlotScan scan(m.fd);
    for (int i = 0; i < TAVORT_MAX_SUBSYS; ++i) {
        if (!scan.backed(i)) continue;
        TAVORT_ShM_SS& slot = reg->ss[i];
        if (slot.active != 1 || !slotDead(slot)) continue;
        ++dead;
        reg->numCores += slot.numCores;
        slot.numCores = 0;
        slot.active = 0;
        removeSegmentsOf(slot.Main_pid);
        TAVO_PRINT_LEVEL(DEB_INIT_LEVEL, TAVO_TRACE_WARNING, "Subsystem at position %d of dead process %d reclaimed.", i,
                         static_cast<int>(slot.Main_pid));
    }
    return dead;
}

bool isNumber(const char* text) {
    if (*text == '\0') return false;
    for (; *text != '\0'; ++text)
        if (*text < '0' || *text > '9') return false;
    return true;
}

// A process (other than through this process's descriptor `ownFd`, or other than this process at
// all with `skipSelf`) that has the file `st` open or mapped, as the kernel lists them; 0 when none
// is visible (processes of other users are not).
int processUsing(const struct stat& st, int ownFd, bool skipSelf) {
    char path[300];
    snprintf(path, sizeof path, "/dev/shm/%s", gName);
    const size_t pathLen = strlen(path);
    DIR* procs = opendir("/proc");
    if (procs == nullptr) return 0;
    const int self = static_cast<int>(getpid());
    int found = 0;
    while (found == 0) {
        struct dirent* p = readdir(procs);
        if (p == nullptr) break;
        if (!isNumber(p->d_name)) continue;
        const int pid = atoi(p->d_name);
        if (skipSelf && pid == self) continue;
        char folder[64];
        snprintf(folder, sizeof folder, "/proc/%d/fd", pid);
        if (DIR* fds = opendir(folder)) {
            while (struct dirent* f = readdir(fds)) {
                if (!isNumber(f->d_name) || (pid == self && atoi(f->d_name) == ownFd)) continue;
                char entry[96], link[320];
                snprintf(entry, sizeof entry, "%s/%d", folder, atoi(f->d_name));
                ssize_t n = readlink(entry, link, sizeof link - 1);
                if (n <= 0) continue;
                link[n] = '\0';
                struct stat other;
                if (strncmp(link, path, pathLen) == 0 && stat(entry, &other) == 0 && other.st_ino == st.st_ino &&
                    other.st_dev == st.st_dev) {
                    found = pid;
                    break;
                }
            }
            closedir(fds);
        }
        if (found != 0) break;
        char maps[64];
        snprintf(maps, sizeof maps, "/proc/%d/maps", pid);
        if (FILE* f = fopen(maps, "re")) {
            char line[512];
            while (fgets(line, sizeof line, f) != nullptr) {
                const char* at = strstr(line, path);
                unsigned long inode = 0;
                if (at != nullptr && (at[pathLen] == '\n' || at[pathLen] == ' ') &&
                    sscanf(line, "%*s %*s %*s %*s %lu", &inode) == 1 && inode == st.st_ino) {
                    found = pid;
                    break;
                }
            }
            fclose(f);
        }
    }
    closedir(procs);
    return found;
}

// A registry that is damaged or of another version (`version`, its first word) is replaced by an
// empty one when no process uses it; said once, by the process that replaces it. 1 removed (the
// caller creates the new one), 0 in use (the pid through `user`, -1 when its lock stays taken).
int removeUnusedOtherLayout(int32_t version, int* user) {
    char name[260];
    *user = -1;
    if (!posixName(name, sizeof(name))) return 0;
    int fd = shm_open(name, O_RDWR | O_CLOEXEC, 0);
    if (fd < 0) return 1;  // gone already: whoever removed it said so
    Mapping probe = {nullptr, fd, 0};
    struct stat held, named;
    char path[300];
    snprintf(path, sizeof path, "/dev/shm/%s", gName);
    int removed = 0;
    if (lockRegistry(probe, TAVORT_LOCK_WAIT_MS)) {
        if (fstat(fd, &held) != 0 || stat(path, &named) != 0 || named.st_ino != held.st_ino ||
            named.st_dev != held.st_dev) {
            removed = 1;  // replaced meanwhile: the caller looks again
        } else {
            int32_t now = 0;
            if (held.st_size < 4 || pread(fd, &now, sizeof now, 0) != sizeof now) now = 0;
            const bool ours = static_cast<size_t>(held.st_size) == kRegistrySize && now == TAVORT_VERSION;
            *user = ours ? 0 : processUsing(held, fd);
            if (ours) {
                removed = 1;  // repaired by another process meanwhile
            } else if (*user == 0) {
                shm_unlink(name);
                TAVO_PRINT_LEVEL(ALWAYS_LEVEL, TAVO_TRACE_WARNING,
                                 "The node registry /dev/shm/%s was damaged or of another version (version word "
                                 "0x%08x, %lld bytes) and no process used it: it is replaced by an empty one",
                                 gName, static_cast<unsigned>(version), static_cast<long long>(held.st_size));
                removed = 1;
            }
        }
        unlockRegistry(probe);
    }
    close(fd);
    return removed;
}

bool endsWithPid(const char* n, int32_t* pid) {
    const char* us = strrchr(n, '_');
    if (us == nullptr || us[1] == '\0') return false;
    char* end = nullptr;
    long v = strtol(us + 1, &end, 10);
    if (*end != '\0' || v <= 0 || v > 0x7fffffff) return false;
    *pid = static_cast<int32_t>(v);
    return true;
}

// Removes `path` when no live process holds an flock on it (taken here exclusively, without
// waiting); an flock is freed by the kernel when its holder dies. Rates memories are published
// already held (TavoShMemCreateHeld), so an unheld one is a dead holder's whatever its age. The name
// must still be the file that was locked (a new one may have replaced it meanwhile).
void removeWhenUnheld(const char* path) {
    int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return;
    struct stat held, named;
    if (flock(fd, LOCK_EX | LOCK_NB) == 0 && fstat(fd, &held) == 0 && S_ISREG(held.st_mode) &&
        stat(path, &named) == 0 && named.st_ino == held.st_ino && named.st_dev == held.st_dev)
        unlink(path);
    close(fd);
}

// What dead processes left in /dev/shm whatever their model: their per-process segments (named
// after their pid), their model-name locks and the rates memories nobody maps any more.
void sweepLeftovers() {
    DIR* dir = opendir("/dev/shm");
    if (dir == nullptr) return;
    while (struct dirent* e = readdir(dir)) {
        const char* n = e->d_name;
        char path[300];
        if (snprintf(path, sizeof path, "/dev/shm/%s", n) >= static_cast<int>(sizeof path)) continue;
        int32_t pid = 0;
        if ((strncmp(n, "RT_", 3) == 0 || strncmp(n, "TV_TR_SYS_", 10) == 0) && endsWithPid(n, &pid)) {
            if (pid != getpid() && pidGone(pid)) unlink(path);
        } else if (strncmp(n, "TAVO_RUN_", 9) == 0) {
            size_t len = strlen(n);
            if (len > 5 && strcmp(n + len - 5, ".lock") == 0) removeWhenUnheld(path);
        } else if (strncmp(n, "MRATE_", 6) == 0) {
            removeWhenUnheld(path);
        } else if (strncmp(n, TAVO_SHMEM_NEW_PREFIX, strlen(TAVO_SHMEM_NEW_PREFIX)) == 0 && endsWithPid(n, &pid)) {
            // A segment whose creator died before publishing it.
            if (pid != getpid() && pidGone(pid)) unlink(path);
        }
    }
    closedir(dir);
}

void copyText(char* out, const char* value) {
    snprintf(out, TAVORT_TEXT_SIZE, "%s", value);
}

// OriginalModelPath is a host (Windows) path: it gets a final '\', and a leading single '\' is
// doubled so that it stays a UNC path.
void copyModelPath(char* out, const char* value) {
    size_t len = strnlen(value, TAVORT_TEXT_SIZE - 1);
    size_t at = 0;
    auto put = [&](char c) {
        if (at < TAVORT_TEXT_SIZE - 1) out[at++] = c;
    };
    if (value[0] == '\\' && value[1] != '\\') put('\\');
    for (size_t i = 0; i < len; ++i) put(value[i]);
    if (len == 0 || value[len - 1] != '\\') put('\\');
    out[at] = '\0';
}

// Fills the new slot from the environment; TAVORT_REG_NAMES_UNSET when one of the three
// original-name variables is unset.
int fillSlot(TAVORT_ShM_SS* slot) {
    const char* projectPath = getenv("OriginalProjectPath");
    if (projectPath == nullptr) return TAVORT_REG_NAMES_UNSET;
    copyText(slot->origProjectPath, projectPath);
    const char* modelName = getenv("OriginalModelName");
    if (modelName == nullptr) return TAVORT_REG_NAMES_UNSET;
    copyText(slot->origModelName, modelName);
    const char* modelPath = getenv("OriginalModelPath");
    if (modelPath == nullptr) return TAVORT_REG_NAMES_UNSET;
    copyModelPath(slot->origModelPath, modelPath);
    const char* loader = getenv("LastLoaderMachineName");
    copyText(slot->lastLoader, loader != nullptr ? loader : "AUTORUN MODE");
    const char* user = getenv("LastLoaderUserName");
    copyText(slot->lastUserName, user != nullptr ? user : "Unknown User");
    return TAVORT_REG_OK;
}

void setOutputs(const Mapping& m, TAVORT_ShMem** shm, int* hd, TAVORT_ShM_SEMS* sems) {
    if (shm != nullptr) *shm = m.shm;
    if (hd != nullptr) *hd = m.fd;
    if (sems != nullptr) sems->pSemFree = m.shm != nullptr ? &m.shm->semFree : nullptr;
}

}  // namespace

extern "C" {

int TavoClaimModelName(const char* modelName) {
    if (gNameLockFd >= 0 || modelName == nullptr) return gNameLockFd >= 0 ? 0 : TAVORT_CLAIM_NO_LOCK_FILE;
    char path[sizeof gNameLockPath];
    if (snprintf(path, sizeof path, "/dev/shm/TAVO_RUN_%s.lock", modelName) >= static_cast<int>(sizeof path) ||
        strchr(modelName, '/') != nullptr)
        return TAVORT_CLAIM_NO_LOCK_FILE;
    int fd = -1;
    // A lock file may be removed by the start of another model (an unheld one is a dead holder's)
    // between its open and its lock: the lock counts only on the file the name still points to.
    for (int attempt = 0;; ++attempt) {
        fd = open(path, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0660);
        if (fd < 0) return TAVORT_CLAIM_NO_LOCK_FILE;
        if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
            char text[16] = {0};
            ssize_t n = pread(fd, text, sizeof text - 1, 0);
            close(fd);
            long pid = n > 0 ? strtol(text, nullptr, 10) : 0;
            return pid > 0 ? static_cast<int>(pid) : -1;
        }
        struct stat held, named;
        if (fstat(fd, &held) == 0 && stat(path, &named) == 0 && held.st_ino == named.st_ino && held.st_dev == named.st_dev)
            break;
        close(fd);
        if (attempt >= 10) return TAVORT_CLAIM_NO_LOCK_FILE;
    }
    char text[16];
    int len = snprintf(text, sizeof text, "%d\n", static_cast<int>(getpid()));
    if (ftruncate(fd, 0) != 0 || pwrite(fd, text, static_cast<size_t>(len), 0) != len) {
        // The pid is only shown in the refusal of a second process; the lock holds without it.
    }
    gNameLockFd = fd;
    snprintf(gNameLockPath, sizeof gNameLockPath, "%s", path);
    return 0;
}

void TavoReleaseModelName(void) {
    if (gNameLockFd < 0) return;
    unlink(gNameLockPath);
    close(gNameLockFd);
    gNameLockFd = -1;
    gNameLockPath[0] = '\0';
}

void TavoSharedMem_SetName(const char* name) {
    snprintf(gName, sizeof(gName), "%s", name != nullptr ? name : TAVORT_SHMEM_NAME);
}

void TavoSharedMem_SetTestHook(void (*hook)(int point)) {
    gTestHook = hook;
}

const char* TavoSharedMem_GetName(void) {
    return gName;
}

int GetTavoRtShMemSize(int* size, int* maxSubsys) {
    if (size != nullptr) *size = static_cast<int>(kRegistrySize);
    if (maxSubsys != nullptr) *maxSubsys = TAVORT_MAX_SUBSYS;
    return TAVORT_MAX_SUBSYS;
}

int TavoSharedMem_DoExist(void) {
    char name[260];
    if (!posixName(name, sizeof(name))) return 0;
    int fd = shm_open(name, O_RDONLY | O_CLOEXEC, 0);
    if (fd < 0) return 0;
    close(fd);
    return 1;
}

void TavoSharedMem_Close(TAVORT_ShMem* shm, int hd) {
    if (shm != nullptr && shm != reinterpret_cast<TAVORT_ShMem*>(-1)) munmap(shm, kRegistrySize);
    if (hd > 0) close(hd);
}

int CreateTavoSharedMem(TAVORT_ShMem** shm, int* hd, TAVORT_ShM_SEMS* sems, int version) {
    Mapping empty = {nullptr, 0, 0};
    for (int attempt = 0; attempt < 3; ++attempt) {
        Mapping m;
        OpenResult opened = openRegistry(&m);
        if (opened == kOpened) {
            if (lockRegistry(m, TAVORT_LOCK_WAIT_MS)) {
                if (m.shm->numSubsys <= 0) m.shm->numCores = -1;
                unlockRegistry(m);
            }
            setOutputs(m, shm, hd, sems);
            return 0;
        }
        if (opened == kOtherLayout) {
            int user = 0;
            if (removeUnusedOtherLayout(m.version, &user)) continue;
            // In use: registration reports it.
            setOutputs(empty, shm, hd, sems);
            return 0;
        }
        CreateResult created = createRegistry(&m, version);
        if (created == kCreated) {
            if (gTestHook != nullptr) gTestHook(TAVORT_HOOK_CREATED);
            setOutputs(m, shm, hd, sems);
            return 0;
        }
        if (created == kCreateFailed) break;
        // kExists: another process created it a moment ago; open that one.
    }
    setOutputs(empty, shm, hd, sems);
    return -1;
}

int TavoSharedMem_Open(TAVORT_ShMem** shm, int* hd, TAVORT_ShM_SEMS* sems) {
    Mapping m;
    if (openRegistry(&m) != kOpened) return TAVORT_OPEN_MISSING;
    setOutputs(m, shm, hd, sems);
    return 0;
}

int InitTavoSharedMem(TAVORT_ShMem** shm, TAVORT_ShM_SS** slot, int* hd, TAVORT_ShM_SEMS* sems) {
    for (int attempt = 1;; ++attempt) {
        Mapping m;
        OpenResult opened = openRegistry(&m);
        if (opened == kMissing) return TAVORT_REG_NO_REGISTRY;
        if (opened == kOtherLayout) {
            int user = 0;
            if (attempt < 3 && removeUnusedOtherLayout(m.version, &user)) {
                Mapping fresh;
                CreateResult created = createRegistry(&fresh, TAVORT_VERSION);
                if (created == kCreated) closeMapping(&fresh);
                if (created == kCreateFailed) return TAVORT_REG_NO_REGISTRY;
                continue;
            }
            char who[48];
            if (user > 0)
                snprintf(who, sizeof who, "process %d still uses it", user);
            else
                snprintf(who, sizeof who, "its lock stays taken");
            TAVO_PRINT_LEVEL(ALWAYS_LEVEL, TAVO_TRACE_ERROR,
                             "Cannot register in the node registry /dev/shm/%s: it is damaged or of another version "
                             "(version word 0x%08x, this build's is %d) and %s; stop the processes that use it, "
                             "then start again (the next start replaces it)",
                             gName, static_cast<unsigned>(m.version), TAVORT_VERSION, who);
            return TAVORT_REG_BAD_LAYOUT;
        }
        if (!lockRegistry(m, TAVORT_LOCK_WAIT_MS)) {
            TAVO_PRINT_LEVEL(DEB_INIT_LEVEL, TAVO_TRACE_WARNING,
                             "INIT: Timed out waiting for TAVORT Shared Memory to be unlocked");
            closeMapping(&m);
            if (attempt >= 2 || CheckTavoSharedMem() == 1) return TAVORT_REG_LOCK_BUSY;
            continue;
        }
        if (loadVersion(m.shm) != TAVORT_VERSION) {
            // Destroyed while this process waited for its lock: start again on the current one.
            unlockRegistry(m);
            closeMapping(&m);
            if (attempt >= 2) return TAVORT_REG_NO_REGISTRY;
            continue;
        }
        TAVORT_ShMem* reg = m.shm;
        const int others = countActive(m);
        if (others < 1) reg->numCores = -1;
        int index = -1;
        SlotScan scan(m.fd);
        for (int i = 0; i < TAVORT_MAX_SUBSYS; ++i) {
            if (!scan.backed(i) || reg->ss[i].active != 1) {
                index = i;
                break;
            }
        }
        int cause = index >= 0 ? posix_fallocate(m.fd, SlotScan::offsetOf(index), TAVORT_SLOT_SIZE) : 0;
        if (cause != 0) {
            reg->numSubsys = others;
            unlockRegistry(m);
            TAVO_PRINT_LEVEL(ALWAYS_LEVEL, TAVO_TRACE_ERROR,
                             "Cannot load subsystem: no room for its slot in the node registry /dev/shm/%s: %s", gName,
                             strerror(cause));
            closeMapping(&m);
            return TAVORT_REG_NO_FREE_SLOT;
        }
        if (index < 0) {
            reg->numSubsys = others;
            unlockRegistry(m);
            TAVO_PRINT_LEVEL(ALWAYS_LEVEL, TAVO_TRACE_ERROR, "Cannot load subsystem. Max number of sub-subsys");
            TAVO_PRINT_LEVEL(ALWAYS_LEVEL, TAVO_TRACE_INFO, "allowed on this node (=%d) is reached.",
                             TAVORT_MAX_SUBSYS);
            closeMapping(&m);
            return TAVORT_REG_NO_FREE_SLOT;
        }
        TAVORT_ShM_SS* own = &reg->ss[index];
        memset(own, 0, sizeof(*own));
        own->active = 1;
        // The owner is known before the lock is freed, so a concurrent dead-process check never
        // sees a taken slot without its process.
        own->Main_pid = static_cast<int32_t>(getpid());
        reg->numSubsys = others + 1;
        TAVO_PRINT_LEVEL(DEB_INIT_LEVEL, TAVO_TRACE_INFO, "Sub-systems added at position %d.", index);
        if (gTestHook != nullptr) gTestHook(TAVORT_HOOK_LOCK_HELD);
        unlockRegistry(m);

        int result = fillSlot(own);
        setOutputs(m, shm, hd, sems);
        if (slot != nullptr) *slot = own;
        return result;
    }
}

int CheckTavoSharedMem(void) {
    sweepLeftovers();
    Mapping m;
    if (openRegistry(&m) != kOpened) return TAVORT_CHECK_NO_REGISTRY;
    TAVORT_ShMem* reg = m.shm;
    // A lock still taken belongs to a live process (a dead holder's lock is gone with it).
    bool locked = lockRegistry(m, kCheckLockWaitMs);
    if (!locked) {
        closeMapping(&m);
        return TAVORT_CHECK_NONE;
    }
    // The slots of dead processes are reclaimed with their cores and the segments they left; the
    // registry itself stays (another process may be about to register into it).
    const int dead = reclaimDead(m);
    reg->numSubsys = countActive(m);
    if (reg->numSubsys == 0) reg->numCores = -1;
    TAVO_PRINT_LEVEL(DEB_INIT_LEVEL, TAVO_TRACE_WARNING, "TAVORT Shared Memory unlocked (post)");
    unlockRegistry(m);
    closeMapping(&m);
    return dead > 0 ? 0 : TAVORT_CHECK_NONE;
}

int CloseTavoSharedMem(int mainPid, int recvPid, int sendPid) {
    (void)recvPid;
    Mapping m;
    if (openCurrentRegistry(&m) != kOpened) return TAVORT_CLOSE_NO_REGISTRY;
    TAVORT_ShMem* reg = m.shm;
    if (!lockRegistry(m, TAVORT_LOCK_WAIT_MS)) {
        TAVO_PRINT_LEVEL(ALWAYS_LEVEL, TAVO_TRACE_WARNING,
                         "CLOSE: Timed out waiting for TAVORT Shared Memory to be unlocked");
        closeMapping(&m);
        return TAVORT_CLOSE_NOT_RELEASED;
    }
    auto matches = [&](const TAVORT_ShM_SS& s) {
        bool byMain = mainPid != 0 && mainPid != -1 && s.Main_pid == mainPid;
        bool bySend = sendPid != 0 && sendPid != -1 && s.SendProc_pid == sendPid;
        return byMain || bySend;
    };
    // A taken slot of the process wins over an older released one with the same identifier.
    int index = -1;
    SlotScan taken(m.fd);
    for (int i = 0; i < TAVORT_MAX_SUBSYS && index < 0; ++i) {
        if (taken.backed(i) && reg->ss[i].active == 1 && matches(reg->ss[i])) index = i;
    }
    SlotScan released(m.fd);
    for (int i = 0; i < TAVORT_MAX_SUBSYS && index < 0; ++i) {
        if (released.backed(i) && matches(reg->ss[i])) index = i;
    }
    if (index >= 0 && reg->ss[index].active == 1) {
        TAVORT_ShM_SS& slot = reg->ss[index];
        TAVO_PRINT_LEVEL(DEB_INIT_LEVEL, TAVO_TRACE_INFO, "Subsystem at position %d (total = %d) has been deleted.",
                         index, reg->numSubsys);
        reg->numCores += slot.numCores;
        slot.numCores = 0;
        slot.active = 0;
        // The slots of processes that died without their release do not keep the registry alive.
        reclaimDead(m);
        reg->numSubsys = countActive(m);
        if (reg->numSubsys <= 0) {
            destroyRegistry(&m, true);
            return TAVORT_CLOSE_NOT_RELEASED;
        }
        unlockRegistry(m);
        closeMapping(&m);
        return 0;
    }
    if (index >= 0) {
        TAVO_PRINT_LEVEL(ALWAYS_LEVEL, TAVO_TRACE_WARNING,
                         "Subsystem at position %d (total = %d) has already been deleted.", index, reg->numSubsys);
    }
    if (reg->numSubsys < 1) reg->numCores = -1;
    unlockRegistry(m);
    closeMapping(&m);
    return TAVORT_CLOSE_NOT_RELEASED;
}

int findSubsysTavoRT(int mainPid, TAVORT_ShM_SS** slot, char* shMemName, TAVORT_ShMem** shm, int* hd) {
    if (shMemName != nullptr) snprintf(shMemName, TAVORT_TEXT_SIZE, "%s", gName);
    if (slot != nullptr) *slot = nullptr;
    Mapping m;
    if (openRegistry(&m) != kOpened) {
        if (shm != nullptr) *shm = reinterpret_cast<TAVORT_ShMem*>(-1);
        if (hd != nullptr) *hd = 0;
        return -1;
    }
    SlotScan scan(m.fd);
    for (int i = 0; i < TAVORT_MAX_SUBSYS; ++i) {
        if (scan.backed(i) && m.shm->ss[i].active == 1 && m.shm->ss[i].Main_pid == mainPid) {
            if (slot != nullptr) *slot = &m.shm->ss[i];
            if (shm != nullptr) *shm = m.shm;
            if (hd != nullptr) *hd = m.fd;
            return 0;
        }
    }
    closeMapping(&m);
    if (shm != nullptr) *shm = nullptr;
    if (hd != nullptr) *hd = 0;
    return 1;
}

TavoShMem_Stats TavoSharedMem_GetStats(TAVORT_ShMem* shm) {
    TavoShMem_Stats stats = {0, 0};
    if (shm == nullptr || shm == reinterpret_cast<TAVORT_ShMem*>(-1)) return stats;
    stats.isValid = 1;
    stats.connectionCnt = shm->numSubsys;
    return stats;
}

int TavoSharedMem_AddFreeCores(int count, int* remaining) {
    Mapping m;
    if (openCurrentRegistry(&m) != kOpened) return TAVORT_CORES_NO_REGISTRY;
    if (!lockRegistry(m, TAVORT_LOCK_WAIT_MS)) {
        closeMapping(&m);
        return TAVORT_CORES_LOCK_BUSY;
    }
    m.shm->numCores += count;
    if (remaining != nullptr) *remaining = m.shm->numCores;
    unlockRegistry(m);
    closeMapping(&m);
    return 0;
}

}  // extern "C"
