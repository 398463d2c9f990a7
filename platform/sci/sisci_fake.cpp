// Our SCI library: a fabric named by TAVO_SCI_FABRIC (letters, digits, '_' and '-'; "uid<uid>" when
// unset) of two rings of 16 machines each, ring 0 with SCI node ids 4, 8, ... 64 and ring 1 with 68,
// 72, ... 128. Each process is a machine of its own. Its adapters are those TAVO_SCI_ADAPTERS lists
// ("0" when unset; "0,1", "1": adapter numbers 0 and 1, adapter a on ring a); each adapter takes the
// lowest free node id of its ring and reaches only that ring. A node is a lock file
// "/dev/shm/tavosci_<fabric>_n<id>" (the process's token and its machine node, the node of its
// first adapter) held with flock while its process lives: every machine of a ring answers a probe
// but one whose process died, so waits on a vanished peer end. A segment is a shared-memory object
// "tavosci_<fabric>_n<machine node>_s<segment>" (0600), reached through any adapter node of its
// machine: a header page (owner's token, size, available flag) and the data. Connects check the segment's token against the
// node's current one (no stale segment of an earlier owner), maps and copies check sizes and offsets
// against the segment and the mapping. Copies store ascending words with release order, so a reader
// that sees a frame's trailing counter sees the data before it. Callbacks are never called.
// Thread-safety: start-up calls under one mutex; SCIMemCpy takes no lock.
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "links/sci/SciApi.h"

#define SCI_API extern "C" __attribute__((visibility("default")))

struct SciDesc {
    int open;
};

namespace {
const size_t kHeader = 4096;
const uint32_t kMagic = 0x53434946;  // "SCIF"
// The fabric's machines: node ids 4 to 128, 16 per ring.
const unsigned kRings = 2;
const unsigned kRingNodes = 16;
const unsigned kMaxNode = 4 * kRingNodes * kRings;

struct NodeFile {
    uint64_t token;
    uint32_t machine;  // the node its segments are filed under
    uint32_t pad;
};
static_assert(sizeof(NodeFile) == 16, "node file");

struct SegHeader {
    uint32_t magic;
    uint32_t available;
    uint64_t token;
    uint64_t size;
};
static_assert(sizeof(SegHeader) == 24, "segment header");
}  // namespace

struct SciLocalSegment {
    char name[128];
    unsigned id;
    size_t size;
    uint8_t* base;  // header page + data
    int maps;
};

struct SciRemoteSegment {
    uint8_t* base;
    size_t size;
    int maps;
};

struct SciMap {
    uint8_t* data;  // mapped part of the segment's data
    size_t size;
    bool remote;
    SciLocalSegment* local;
    SciRemoteSegment* rem;
};

struct SciSequence {
    SciMap* map;
};

namespace {
pthread_mutex_t gLock = PTHREAD_MUTEX_INITIALIZER;
bool gInit = false;
char gFabric[80];
bool gAdapter[kRings];  // which adapters this machine has
int gNodeFd[kRings] = {-1, -1};
unsigned gNodeId[kRings];
unsigned gMachine = 0;  // the node of the first adapter: our segments are filed under it
uint64_t gToken = 0;

void set(sci_error_t* err, sci_error_t v)
{
    if (err) *err = v;
}

bool fabricName(char* out, size_t n)
{
    const char* f = getenv("TAVO_SCI_FABRIC");
    if (f == nullptr || f[0] == 0) {
        snprintf(out, n, "uid%u", static_cast<unsigned>(geteuid()));
        return true;
    }
    size_t len = strlen(f);
    if (len > 64) return false;
    for (size_t i = 0; i < len; ++i) {
        char c = f[i];
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-'))
            return false;
    }
    snprintf(out, n, "%s", f);
    return true;
}

// TAVO_SCI_ADAPTERS: adapter numbers below kRings separated by commas, at least one.
bool adapterList(bool out[kRings])
{
    for (unsigned a = 0; a < kRings; ++a) out[a] = false;
    const char* v = getenv("TAVO_SCI_ADAPTERS");
    if (v == nullptr || v[0] == 0) v = "0";
    bool any = false;
    for (const char* p = v;; ++p) {
        if (*p < '0' || *p >= static_cast<char>('0' + kRings)) return false;
        out[*p - '0'] = any = true;
        ++p;
        if (*p == 0) break;
        if (*p != ',') return false;
    }
    return any;
}

bool hasAdapter(unsigned a) { return a < kRings && gAdapter[a]; }
unsigned ringOf(unsigned id) { return (id - 4) / (4 * kRingNodes); }

void nodePath(char* out, size_t n, unsigned id) { snprintf(out, n, "/dev/shm/tavosci_%s_n%u", gFabric, id); }
void segName(char* out, size_t n, unsigned node, unsigned seg)
{
    snprintf(out, n, "/tavosci_%s_n%u_s%u", gFabric, node, seg);
}

bool validNode(unsigned id) { return id >= 4 && id <= kMaxNode && id % 4 == 0; }

enum class NodeState { Absent, Alive, Dead };

// A node's state: no lock file (its machine has no process yet), held (alive, with its token and
// machine node) or left unlocked (its process died).
NodeState nodeState(unsigned id, uint64_t* token, unsigned* machine = nullptr)
{
    char path[160];
    nodePath(path, sizeof path, id);
    int fd = open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT ? NodeState::Absent : NodeState::Dead;
    NodeFile f{};
    NodeState st = NodeState::Dead;
    if (flock(fd, LOCK_SH | LOCK_NB) != 0 && pread(fd, &f, sizeof f, 0) == static_cast<ssize_t>(sizeof f) && f.token != 0 &&
        validNode(f.machine))
        st = NodeState::Alive;
    close(fd);
    if (token) *token = f.token;
    if (machine) *machine = f.machine;
    return st;
}

uint64_t liveToken(unsigned id, unsigned* machine)
{
    uint64_t t = 0;
    return nodeState(id, &t, machine) == NodeState::Alive ? t : 0;
}

// Claims the lowest free node id of adapter a's ring: a locked file with our token is put in place
// atomically, over a dead owner's file at most, and kept only when the name then leads to it.
bool claimAdapterNode(unsigned a)
{
    if (gNodeFd[a] >= 0) return true;
    char tmp[180];
    snprintf(tmp, sizeof tmp, "/dev/shm/tavosci_%s_claim%d", gFabric, static_cast<int>(getpid()));
    for (unsigned id = 4 + 4 * kRingNodes * a; id <= 4 * kRingNodes * (a + 1); id += 4) {
        char path[160];
        nodePath(path, sizeof path, id);
        if (nodeState(id, nullptr) == NodeState::Alive) continue;
        unlink(tmp);
        int fd = open(tmp, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) return false;
        NodeFile f{gToken, gMachine != 0 ? gMachine : id, 0};
        struct stat st, now;
        bool ok = flock(fd, LOCK_EX | LOCK_NB) == 0 && pwrite(fd, &f, sizeof f, 0) == static_cast<ssize_t>(sizeof f) &&
                  fstat(fd, &st) == 0;
        if (ok && link(tmp, path) != 0) {
            // Only a dead owner's file is replaced.
            ok = errno == EEXIST && nodeState(id, nullptr) == NodeState::Dead && rename(tmp, path) == 0;
        }
        ok = ok && stat(path, &now) == 0 && st.st_ino == now.st_ino;
        unlink(tmp);
        if (!ok) {
            close(fd);
            continue;
        }
        gNodeFd[a] = fd;
        gNodeId[a] = id;
        if (gMachine == 0) gMachine = id;
        return true;
    }
    return false;
}

void releaseNodes();

// Our nodes, one per adapter, the first adapter's first (it names the machine).
bool claimNodes()
{
    if (gMachine != 0) return true;
    if (gToken == 0) {
        timespec ts;
        clock_gettime(CLOCK_REALTIME, &ts);
        gToken = (static_cast<uint64_t>(getpid()) << 32) ^ static_cast<uint64_t>(ts.tv_nsec) ^
                 (static_cast<uint64_t>(ts.tv_sec) << 20);
        if (gToken == 0) gToken = 1;
    }
    for (unsigned a = 0; a < kRings; ++a)
        if (gAdapter[a] && !claimAdapterNode(a)) {
            releaseNodes();
            return false;
        }
    return gMachine != 0;
}

void releaseNodes()
{
    for (unsigned a = 0; a < kRings; ++a) {
        if (gNodeFd[a] < 0) continue;
        char path[160];
        nodePath(path, sizeof path, gNodeId[a]);
        unlink(path);
        close(gNodeFd[a]);
        gNodeFd[a] = -1;
        gNodeId[a] = 0;
    }
    gMachine = 0;
    gToken = 0;
}

struct Guard {
    Guard() { pthread_mutex_lock(&gLock); }
    ~Guard() { pthread_mutex_unlock(&gLock); }
};

SegHeader* header(uint8_t* base) { return reinterpret_cast<SegHeader*>(base); }
}  // namespace

SCI_API const unsigned int _SISCI_PUBLIC_CONST_SCI_Q_ADAPTER_CARD_TYPE = 1;
SCI_API const unsigned int _SISCI_PUBLIC_CONST_SCI_Q_ADAPTER = 2;
SCI_API const unsigned int _SISCI_PUBLIC_CONST_SCI_INFINITE_TIMEOUT = 0xffffffffu;
SCI_API const unsigned int _SISCI_PUBLIC_CONST_SCI_FLAG_ERROR_CHECK = 0x100;
SCI_API const unsigned int _SISCI_PUBLIC_CONST_SCI_FLAG_USE_CALLBACK = 0x200;

SCI_API void _SISCI_PUBLIC_FUNC_MT_SCIInitialize(unsigned int, sci_error_t* err)
{
    Guard g;
    if (!gInit && (!fabricName(gFabric, sizeof gFabric) || !adapterList(gAdapter)))
        return set(err, SCI_ERR_ILLEGAL_PARAMETER);
    gInit = true;
    set(err, SCI_ERR_OK);
}

SCI_API void _SISCI_PUBLIC_FUNC_MT_SCITerminate(void)
{
    Guard g;
    releaseNodes();
    gInit = false;
}

SCI_API void _SISCI_PUBLIC_FUNC_MT_SCIOpen(sci_desc_t* sd, unsigned int, sci_error_t* err)
{
    if (!gInit) return set(err, SCI_ERR_NOT_INITIALIZED);
    if (sd == nullptr) return set(err, SCI_ERR_ILLEGAL_PARAMETER);
    *sd = static_cast<SciDesc*>(calloc(1, sizeof(SciDesc)));
    if (*sd == nullptr) return set(err, SCI_ERR_NOMEM);
    (*sd)->open = 1;
    set(err, SCI_ERR_OK);
}

SCI_API void _SISCI_PUBLIC_FUNC_MT_SCIClose(sci_desc_t sd, unsigned int, sci_error_t* err)
{
    if (sd == nullptr) return set(err, SCI_ERR_ILLEGAL_PARAMETER);
    free(sd);
    set(err, SCI_ERR_OK);
}

SCI_API void _SISCI_PUBLIC_FUNC_MT_SCIGetLocalNodeId(unsigned int adapterNo, unsigned int* nodeId, unsigned int,
                                                      sci_error_t* err)
{
    Guard g;
    if (!gInit) return set(err, SCI_ERR_NOT_INITIALIZED);
    if (!hasAdapter(adapterNo) || nodeId == nullptr) return set(err, SCI_ERR_NO_SUCH_ADAPTER);
    if (!claimNodes()) return set(err, SCI_ERR_SYSTEM);
    *nodeId = gNodeId[adapterNo];
    set(err, SCI_ERR_OK);
}

SCI_API void _SISCI_PUBLIC_FUNC_MT_SCIProbeNode(sci_desc_t sd, unsigned int adapterNo, unsigned int nodeId, unsigned int,
                                                 sci_error_t* err)
{
    if (sd == nullptr || !validNode(nodeId)) return set(err, SCI_ERR_ILLEGAL_PARAMETER);
    if (!hasAdapter(adapterNo)) return set(err, SCI_ERR_NO_SUCH_ADAPTER);
    // An adapter reaches the machines of its own ring only.
    bool reached = ringOf(nodeId) == adapterNo && nodeState(nodeId, nullptr) != NodeState::Dead;
    set(err, reached ? SCI_ERR_OK : SCI_ERR_NO_LINK_ACCESS);
}

SCI_API void _SISCI_PUBLIC_FUNC_MT_SCICreateSegment(sci_desc_t sd, sci_local_segment_t* segment, unsigned int segmentId,
                                                     size_t size, sci_cb_local_segment_t, void*, unsigned int,
                                                     sci_error_t* err)
{
    Guard g;
    if (sd == nullptr || segment == nullptr || size == 0 || size > (1u << 30)) return set(err, SCI_ERR_ILLEGAL_PARAMETER);
    if (!gInit) return set(err, SCI_ERR_NOT_INITIALIZED);
    if (!claimNodes()) return set(err, SCI_ERR_SYSTEM);
    auto* s = static_cast<SciLocalSegment*>(calloc(1, sizeof(SciLocalSegment)));
    if (s == nullptr) return set(err, SCI_ERR_NOMEM);
    segName(s->name, sizeof s->name, gMachine, segmentId);
    // Our node id is ours alone while we live: a segment under it is a dead owner's, or one we made.
    int fd = shm_open(s->name, O_RDWR | O_CREAT | O_EXCL, 0600);
    if (fd < 0 && errno == EEXIST) {
        int old = shm_open(s->name, O_RDONLY, 0);
        bool ours = false;
        if (old >= 0) {
            SegHeader h{};
            ours = pread(old, &h, sizeof h, 0) == static_cast<ssize_t>(sizeof h) && h.magic == kMagic && h.token == gToken;
            close(old);
        }
        if (ours) {
            free(s);
            return set(err, SCI_ERR_SEGMENTID_USED);
        }
        shm_unlink(s->name);
        fd = shm_open(s->name, O_RDWR | O_CREAT | O_EXCL, 0600);
    }
    if (fd < 0) {
        free(s);
        return set(err, SCI_ERR_SYSTEM);
    }
    void* p = MAP_FAILED;
    if (ftruncate(fd, static_cast<off_t>(kHeader + size)) == 0)
        p = mmap(nullptr, kHeader + size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    if (p == MAP_FAILED) {
        shm_unlink(s->name);
        free(s);
        return set(err, SCI_ERR_SYSTEM);
    }
    s->id = segmentId;
    s->size = size;
    s->base = static_cast<uint8_t*>(p);
    SegHeader* h = header(s->base);
    h->token = gToken;
    h->size = size;
    __atomic_store_n(&h->magic, kMagic, __ATOMIC_RELEASE);
    *segment = s;
    set(err, SCI_ERR_OK);
}

SCI_API void _SISCI_PUBLIC_FUNC_MT_SCIPrepareSegment(sci_local_segment_t segment, unsigned int adapterNo, unsigned int,
                                                      sci_error_t* err)
{
    if (segment == nullptr) return set(err, SCI_ERR_ILLEGAL_PARAMETER);
    set(err, hasAdapter(adapterNo) ? SCI_ERR_OK : SCI_ERR_NO_SUCH_ADAPTER);
}

static void setAvailable(sci_local_segment_t segment, unsigned int adapterNo, uint32_t v, sci_error_t* err)
{
    if (segment == nullptr) return set(err, SCI_ERR_ILLEGAL_PARAMETER);
    if (!hasAdapter(adapterNo)) return set(err, SCI_ERR_NO_SUCH_ADAPTER);
    __atomic_store_n(&header(segment->base)->available, v, __ATOMIC_RELEASE);
    set(err, SCI_ERR_OK);
}

SCI_API void _SISCI_PUBLIC_FUNC_MT_SCISetSegmentAvailable(sci_local_segment_t segment, unsigned int adapterNo,
                                                           unsigned int, sci_error_t* err)
{
    setAvailable(segment, adapterNo, 1, err);
}

SCI_API void _SISCI_PUBLIC_FUNC_MT_SCISetSegmentUnavailable(sci_local_segment_t segment, unsigned int adapterNo,
                                                             unsigned int, sci_error_t* err)
{
    setAvailable(segment, adapterNo, 0, err);
}

SCI_API void _SISCI_PUBLIC_FUNC_MT_SCIRemoveSegment(sci_local_segment_t segment, unsigned int, sci_error_t* err)
{
    if (segment == nullptr) return set(err, SCI_ERR_ILLEGAL_PARAMETER);
    if (segment->maps > 0) return set(err, SCI_ERR_BUSY);
    munmap(segment->base, kHeader + segment->size);
    shm_unlink(segment->name);
    free(segment);
    set(err, SCI_ERR_OK);
}

SCI_API void _SISCI_PUBLIC_FUNC_MT_SCIConnectSegment(sci_desc_t sd, sci_remote_segment_t* segment, unsigned int nodeId,
                                                      unsigned int segmentId, unsigned int adapterNo,
                                                      sci_cb_remote_segment_t, void*, unsigned int, unsigned int,
                                                      sci_error_t* err)
{
    if (sd == nullptr || segment == nullptr || !validNode(nodeId)) return set(err, SCI_ERR_ILLEGAL_PARAMETER);
    if (!gInit) return set(err, SCI_ERR_NOT_INITIALIZED);
    if (!hasAdapter(adapterNo)) return set(err, SCI_ERR_NO_SUCH_ADAPTER);
    unsigned machine = 0;
    uint64_t token = ringOf(nodeId) == adapterNo ? liveToken(nodeId, &machine) : 0;
    if (token == 0) return set(err, SCI_ERR_NO_LINK_ACCESS);
    char name[128];
    segName(name, sizeof name, machine, segmentId);
    int fd = shm_open(name, O_RDWR, 0);
    if (fd < 0) return set(err, SCI_ERR_NO_SUCH_SEGMENT);
    struct stat st;
    void* p = MAP_FAILED;
    size_t total = 0;
    if (fstat(fd, &st) == 0 && st.st_size > static_cast<off_t>(kHeader)) {
        total = static_cast<size_t>(st.st_size);
        p = mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    }
    close(fd);
    if (p == MAP_FAILED) return set(err, SCI_ERR_NO_SUCH_SEGMENT);
    SegHeader* h = header(static_cast<uint8_t*>(p));
    // Only a segment its live owner made and offers, whose size is what the object holds.
    if (__atomic_load_n(&h->magic, __ATOMIC_ACQUIRE) != kMagic || h->token != token || h->size != total - kHeader ||
        __atomic_load_n(&h->available, __ATOMIC_ACQUIRE) == 0) {
        munmap(p, total);
        return set(err, SCI_ERR_NO_SUCH_SEGMENT);
    }
    auto* r = static_cast<SciRemoteSegment*>(calloc(1, sizeof(SciRemoteSegment)));
    if (r == nullptr) {
        munmap(p, total);
        return set(err, SCI_ERR_NOMEM);
    }
    r->base = static_cast<uint8_t*>(p);
    r->size = total - kHeader;
    *segment = r;
    set(err, SCI_ERR_OK);
}

SCI_API void _SISCI_PUBLIC_FUNC_MT_SCIDisconnectSegment(sci_remote_segment_t segment, unsigned int, sci_error_t* err)
{
    if (segment == nullptr) return set(err, SCI_ERR_ILLEGAL_PARAMETER);
    if (segment->maps > 0) return set(err, SCI_ERR_BUSY);
    munmap(segment->base, kHeader + segment->size);
    free(segment);
    set(err, SCI_ERR_OK);
}

static volatile void* mapPart(uint8_t* base, size_t segSize, size_t offset, size_t size, SciMap** out, sci_error_t* err)
{
    if (out == nullptr || size == 0) return set(err, SCI_ERR_ILLEGAL_PARAMETER), nullptr;
    if (offset > segSize || size > segSize - offset) return set(err, SCI_ERR_OUT_OF_RANGE), nullptr;
    auto* m = static_cast<SciMap*>(calloc(1, sizeof(SciMap)));
    if (m == nullptr) return set(err, SCI_ERR_NOMEM), nullptr;
    m->data = base + kHeader + offset;
    m->size = size;
    *out = m;
    set(err, SCI_ERR_OK);
    return m->data;
}

SCI_API volatile void* _SISCI_PUBLIC_FUNC_MT_SCIMapLocalSegment(sci_local_segment_t segment, sci_map_t* map,
                                                                 size_t offset, size_t size, void*, unsigned int,
                                                                 sci_error_t* err)
{
    if (segment == nullptr) return set(err, SCI_ERR_ILLEGAL_PARAMETER), nullptr;
    volatile void* p = mapPart(segment->base, segment->size, offset, size, map, err);
    if (p != nullptr) {
        (*map)->local = segment;
        ++segment->maps;
    }
    return p;
}

SCI_API volatile void* _SISCI_PUBLIC_FUNC_MT_SCIMapRemoteSegment(sci_remote_segment_t segment, sci_map_t* map,
                                                                  size_t offset, size_t size, void*, unsigned int,
                                                                  sci_error_t* err)
{
    if (segment == nullptr) return set(err, SCI_ERR_ILLEGAL_PARAMETER), nullptr;
    volatile void* p = mapPart(segment->base, segment->size, offset, size, map, err);
    if (p != nullptr) {
        (*map)->remote = true;
        (*map)->rem = segment;
        ++segment->maps;
    }
    return p;
}

SCI_API void _SISCI_PUBLIC_FUNC_MT_SCIUnmapSegment(sci_map_t map, unsigned int, sci_error_t* err)
{
    if (map == nullptr) return set(err, SCI_ERR_ILLEGAL_PARAMETER);
    if (map->local) --map->local->maps;
    if (map->rem) --map->rem->maps;
    free(map);
    set(err, SCI_ERR_OK);
}

SCI_API void _SISCI_PUBLIC_FUNC_MT_SCICreateMapSequence(sci_map_t map, sci_sequence_t* sequence, unsigned int,
                                                         sci_error_t* err)
{
    if (map == nullptr || sequence == nullptr || !map->remote) return set(err, SCI_ERR_ILLEGAL_PARAMETER);
    *sequence = static_cast<SciSequence*>(calloc(1, sizeof(SciSequence)));
    if (*sequence == nullptr) return set(err, SCI_ERR_NOMEM);
    (*sequence)->map = map;
    set(err, SCI_ERR_OK);
}

SCI_API void _SISCI_PUBLIC_FUNC_MT_SCIRemoveSequence(sci_sequence_t sequence, unsigned int, sci_error_t* err)
{
    if (sequence == nullptr) return set(err, SCI_ERR_ILLEGAL_PARAMETER);
    free(sequence);
    set(err, SCI_ERR_OK);
}

SCI_API sci_sequence_status_t _SISCI_PUBLIC_FUNC_MT_SCIStartSequence(sci_sequence_t sequence, unsigned int,
                                                                      sci_error_t* err)
{
    set(err, sequence ? SCI_ERR_OK : SCI_ERR_ILLEGAL_PARAMETER);
    return sequence ? SCI_SEQ_OK : SCI_SEQ_NOT_RETRIABLE;
}

// TAVO_SCI_SEQUENCE_LOST (a test seam): "1", every check finds the sequence's transfers failed for
// good, as after a ring error no retry mends; "pending", every check finds them still under way, as
// on a ring that never settles.
SCI_API sci_sequence_status_t _SISCI_PUBLIC_FUNC_MT_SCICheckSequence(sci_sequence_t sequence, unsigned int,
                                                                      sci_error_t* err)
{
    const char* lost = getenv("TAVO_SCI_SEQUENCE_LOST");
    if (sequence != nullptr && lost != nullptr && lost[0] == '1') {
        set(err, SCI_ERR_TRANSFER_FAILED);
        return SCI_SEQ_NOT_RETRIABLE;
    }
    if (sequence != nullptr && lost != nullptr && strcmp(lost, "pending") == 0) {
        set(err, SCI_ERR_OK);
        return SCI_SEQ_PENDING;
    }
    set(err, sequence ? SCI_ERR_OK : SCI_ERR_ILLEGAL_PARAMETER);
    return sequence ? SCI_SEQ_OK : SCI_SEQ_NOT_RETRIABLE;
}

SCI_API void _SISCI_PUBLIC_FUNC_MT_SCIMemCpy(sci_sequence_t sequence, const void* src, sci_map_t map, size_t offset,
                                             size_t size, unsigned int, sci_error_t* err)
{
    if (map == nullptr || !map->remote || src == nullptr || (sequence != nullptr && sequence->map != map))
        return set(err, SCI_ERR_ILLEGAL_PARAMETER);
    if (offset > map->size || size > map->size - offset) return set(err, SCI_ERR_OUT_OF_RANGE);
    if (__atomic_load_n(&header(map->rem->base)->available, __ATOMIC_ACQUIRE) == 0)
        return set(err, SCI_ERR_SEGMENT_UNAVAILABLE);
    uint8_t* dst = map->data + offset;
    const uint8_t* s = static_cast<const uint8_t*>(src);
    size_t i = 0;
    // Ascending stores in order: a reader that sees a later word sees every earlier one.
    if ((reinterpret_cast<uintptr_t>(dst) & 3) == 0)
        for (; i + 4 <= size; i += 4) {
            uint32_t w;
            memcpy(&w, s + i, 4);
            __atomic_store_n(reinterpret_cast<uint32_t*>(dst + i), w, __ATOMIC_RELEASE);
        }
    for (; i < size; ++i) __atomic_store_n(dst + i, s[i], __ATOMIC_RELEASE);
    set(err, SCI_ERR_OK);
}

SCI_API void _SISCI_PUBLIC_FUNC_ST_SCIQuery(unsigned int, void*, unsigned int, sci_error_t* err)
{
    set(err, SCI_ERR_ILLEGAL_PARAMETER);
}
