// The fake PCI module device.
#include "FakePci.h"

#include <errno.h>
#include <poll.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace {

// Size of the memory behind the device path. DMA blocks are handed out as offsets into it, so this
// bounds both allocDma and FakePci_DeviceMem.
const size_t kDeviceBytes = 8u << 20;
const size_t kPhysBytes = 16u << 20;
// Blocks start at 1 MiB, which leaves 7 MiB of the device memory for them and keeps 0 free to mean
// a failed allocation.
const uint32_t kDmaBase = 0x100000;

struct Card {
    uint16_t vendor, device;
    uint32_t handle, slot;
    uint32_t bars[6];
    uint8_t config[256];
};

struct Irq {
    int event = -1;
    bool masked = false;
    // Raises not yet written to the event: those made while masked, and those whose write failed.
    int pending = 0;
};

struct Fake {
    std::mutex lock;
    bool present = false;
    int deviceMem = -1, physMem = -1;
    uint8_t* device = nullptr;
    uint8_t* phys = nullptr;
    // Descriptors opened on the device path. Only these take requests; one opened on "/dev/mem"
    // gets ENOTTY.
    std::set<int> deviceFds;
    std::vector<Card> cards;
    std::map<std::string, uint32_t> symbols;
    std::map<uint32_t, Irq> irqs;
    std::map<uint32_t, uint32_t> dma;  // phys -> bytes
    uint32_t nextDma = kDmaBase;
    uint32_t nextIid = 1;
};
// Null except between FakePci_Install and FakePci_Remove. The other FakePci_ calls use it
// unchecked, so install first.
Fake* gFake = nullptr;

// The mapping is shared, so what a test writes through *map is seen by a caller that maps a
// duplicate of the descriptor, and the other way round.
int memFile(size_t bytes, uint8_t** map) {
    int fd = memfd_create("tavo_fake_pci", MFD_CLOEXEC);
    if (fd < 0 || ftruncate(fd, static_cast<off_t>(bytes)) != 0) return -1;
    *map = static_cast<uint8_t*>(mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
    return fd;
}

// The caller holds the lock. The pointer leads into the vector and lasts only until a card is
// added.
Card* card(uint32_t h) {
    for (auto& c : gFake->cards)
        if (c.handle == h) return &c;
    return nullptr;
}

int fail(int e) {
    errno = e;
    return -1;
}

int fakeOpen(const char* path, int) {
    std::lock_guard<std::mutex> g(gFake->lock);
    if (strcmp(path, TAVOPCI_DEVICE_PATH) == 0) {
        if (!gFake->present) return fail(ENOENT);
        // A duplicate, so that closing it leaves the fake's own descriptor open for the next open.
        int fd = dup(gFake->deviceMem);
        gFake->deviceFds.insert(fd);
        return fd;
    }
    if (strcmp(path, "/dev/mem") == 0) return dup(gFake->physMem);
    return fail(ENOENT);
}

int fakeClose(int fd) {
    std::lock_guard<std::mutex> g(gFake->lock);
    // Forgotten before the close, as the system may give the same number to an unrelated file
    // next.
    gFake->deviceFds.erase(fd);
    return close(fd);
}

// Adds one to the event's counter; a raise that cannot be written is counted as pending instead.
// The caller holds the lock.
void signal(Irq& q) {
    uint64_t one = 1;
    if (write(q.event, &one, sizeof one) != sizeof one) q.pending++;
}

// Hands out page-aligned blocks in rising order and never reuses an address, even after a free.
// The first request, for 5000 bytes, gets 0x100000 and takes 8192, so the next block starts at
// 0x102000. Returns 0 for an empty request or when the memory is used up.
uint32_t allocDma(uint32_t bytes) {
    const uint32_t page = 4096;
    const uint32_t size = (bytes + page - 1) / page * page;
    if (bytes == 0 || gFake->nextDma + size > kDeviceBytes) return 0;
    const uint32_t p = gFake->nextDma;
    gFake->nextDma += size;
    gFake->dma[p] = bytes;
    return p;
}

int fakeIoctl(int fd, unsigned long code, void* rec) {
    std::lock_guard<std::mutex> g(gFake->lock);
    if (!gFake->deviceFds.count(fd)) return fail(ENOTTY);
    switch (code) {
        case TAVOPCI_FIND_PCICARD: {
            auto* r = static_cast<TAVOPCI_FIND_PCICARD_REQ*>(rec);
            uint32_t n = 0;
            r->handle = 0;
            // n counts matching cards only, because && skips n++ for the others. With index 1 the
            // first match compares 0 and the second compares 1, so the second is returned. Finding
            // none is still a success, with handle 0.
            for (auto& c : gFake->cards)
                if (c.vendor == r->vendor && c.device == r->device && n++ == r->index) r->handle = c.handle;
            return 0;
        }
        case TAVOPCI_PCICFG_READ: {
            auto* r = static_cast<TAVOPCI_PCICFG_READ_REQ*>(rec);
            Card* c = card(r->handle);
            if (!c || r->offset + r->numBytes > 256 || (r->numBytes != 1 && r->numBytes != 2 && r->numBytes != 4))
                return fail(EINVAL);
            // Cleared first, since a 1- or 2-byte read fills only part of the value.
            r->value = 0;
            memcpy(&r->value, c->config + r->offset, r->numBytes);
            return 0;
        }
        case TAVOPCI_PCICFG_WRITE: {
            auto* r = static_cast<TAVOPCI_PCICFG_WRITE_REQ*>(rec);
            Card* c = card(r->handle);
            if (!c || r->offset + r->numBytes > 256) return fail(EINVAL);
            memcpy(c->config + r->offset, &r->value, r->numBytes);
            return 0;
        }
        case TAVOPCI_PHYSICAL_ADDRESS: {
            auto* r = static_cast<TAVOPCI_PHYSICAL_ADDRESS_REQ*>(rec);
            Card* c = card(r->handle);
            if (!c || r->region_id >= 6) return fail(EINVAL);
            // Comes from the bars given to FakePci_AddCard, not from configuration space, so
            // configuration writes do not change it.
            r->physical_address = c->bars[r->region_id];
            return 0;
        }
        case TAVOPCI_GET_SLOT_FROM_HANDLE: {
            auto* r = static_cast<TAVOPCI_GET_SLOT_FROM_HANDLE_REQ*>(rec);
            Card* c = card(r->handle);
            if (!c) return fail(EINVAL);
            r->slot = c->slot;
            return 0;
        }
        case TAVOPCI_ALLOC_DMA_MEM: {
            auto* r = static_cast<TAVOPCI_ALLOC_DMA_MEM_REQ*>(rec);
            r->physAddr = allocDma(r->numBytes);
            // Blocks lie below 8 MiB, so the OR acts as an addition: 0x100000 becomes 0xC0100000.
            r->kernelAddr = r->physAddr | 0xC0000000u;
            return r->physAddr ? 0 : fail(ENOMEM);
        }
        case TAVOPCI_ALLOC_DMA_MEM3: {
            auto* r = static_cast<TAVOPCI_ALLOC_DMA_MEM_REQ3*>(rec);
            // Handle 0 allocates without a card; any other handle must name one.
            if (r->handle != 0 && !card(r->handle)) return fail(EINVAL);
            r->req.physAddr = allocDma(r->req.numBytes);
            r->cpuphysAddr = r->req.physAddr;
            r->req.kernelAddr = r->req.physAddr | 0xC0000000u;
            return r->req.physAddr ? 0 : fail(ENOMEM);
        }
        case TAVOPCI_FREE_DMA_MEM: {
            auto* r = static_cast<TAVOPCI_FREE_DMA_MEM_REQ*>(rec);
            // Only the exact start of a live block matches, so a second free gives EINVAL.
            return gFake->dma.erase(r->physAddr) ? 0 : fail(EINVAL);
        }
        case TAVOPCI_GET_ADV_SYMBOL: {
            auto* r = static_cast<TAVOPCI_GET_ADV_SYMBOL_REQ*>(rec);
            auto it = gFake->symbols.find(std::string(r->moduleName) + ":" + r->symbolName);
            if (it == gFake->symbols.end()) return fail(ENOENT);
            r->symbolValue = it->second;
            return 0;
        }
        case TAVOPCI_ATTACH_ISR: {
            auto* r = static_cast<TAVOPCI_ATTACH_ISR_REQ*>(rec);
            if (!card(r->handle) || r->isr == 0) return fail(EINVAL);
            // Ids start at 1 and are not reused within one install, so the id of a detached
            // routine stays unknown. The isr value is only checked for zero: an interrupt arrives
            // through the event, not as a call.
            r->iid = gFake->nextIid++;
            gFake->irqs[r->iid].event = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
            return 0;
        }
        case TAVOPCI_DETACH_ISR:
        case TAVOPCI_MASK_IRQ:
        case TAVOPCI_UNMASK_IRQ: {
            auto* r = static_cast<TAVOPCI_IID_REQ*>(rec);
            auto it = gFake->irqs.find(r->iid);
            if (it == gFake->irqs.end()) return fail(EINVAL);
            if (code == TAVOPCI_DETACH_ISR) {
                // Irq does not own its descriptor, so it must be closed before the entry goes.
                close(it->second.event);
                gFake->irqs.erase(it);
            } else if (code == TAVOPCI_MASK_IRQ) {
                it->second.masked = true;
            } else {
                // Held raises are delivered now. Three raises while masked add 3 to the counter,
                // which a single FakePci_WaitIrq takes whole.
                it->second.masked = false;
                for (; it->second.pending > 0; --it->second.pending) signal(it->second);
            }
            return 0;
        }
        default: return fail(ENOTTY);
    }
}

// The offset is used unchanged, so a DMA block's physical address is also its mmap offset;
// allocDma's page rounding gives the alignment mmap needs.
void* fakeMmap(size_t length, int fd, off_t offset) {
    return mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, offset);
}
int fakeMunmap(void* a, size_t n) { return munmap(a, n); }

const TvPciDeviceOps kFakeOps = {fakeOpen, fakeClose, fakeIoctl, fakeMmap, fakeMunmap};

}  // namespace

extern "C" {

void FakePci_Install(int present) {
    // A repeated install starts afresh: no cards, symbols, interrupts or blocks carry over.
    FakePci_Remove();
    gFake = new Fake();
    gFake->present = present != 0;
    gFake->deviceMem = memFile(kDeviceBytes, &gFake->device);
    gFake->physMem = memFile(kPhysBytes, &gFake->phys);
    TvPci_SetDeviceOps(&kFakeOps);
}

void FakePci_Remove(void) {
    if (gFake == nullptr) return;
    // The POSIX calls return first, so that new device calls no longer reach the state torn down
    // below.
    TvPci_SetDeviceOps(nullptr);
    for (auto& q : gFake->irqs) close(q.second.event);
    munmap(gFake->device, kDeviceBytes);
    munmap(gFake->phys, kPhysBytes);
    close(gFake->deviceMem);
    close(gFake->physMem);
    delete gFake;
    gFake = nullptr;
}

uint32_t FakePci_AddCard(uint16_t vendor, uint16_t device, uint8_t irq, uint8_t revision, const uint32_t bars[6],
                         uint32_t slot) {
    std::lock_guard<std::mutex> g(gFake->lock);
    Card c{};
    c.vendor = vendor;
    c.device = device;
    // The first card gets 0x1000, the second 0x1001; never 0, which a search reports for no card.
    c.handle = 0x1000u + static_cast<uint32_t>(gFake->cards.size());
    c.slot = slot;
    memcpy(c.bars, bars, sizeof c.bars);
    // Standard PCI header offsets: vendor at 0, device at 2, revision at 8, interrupt line at 60.
    // The other bytes start as zero.
    memcpy(c.config, &vendor, 2);
    memcpy(c.config + 2, &device, 2);
    c.config[8] = revision;
    c.config[60] = irq;
    gFake->cards.push_back(c);
    return c.handle;
}

// The pointer is used after the lock is released, and adding a card may move the cards, so fetch
// it again after FakePci_AddCard.
uint8_t* FakePci_Config(uint32_t handle) {
    std::lock_guard<std::mutex> g(gFake->lock);
    Card* c = card(handle);
    return c ? c->config : nullptr;
}

void FakePci_AddSymbol(const char* module, const char* symbol, uint32_t value) {
    std::lock_guard<std::mutex> g(gFake->lock);
    gFake->symbols[std::string(module) + ":" + symbol] = value;
}

uint8_t* FakePci_DeviceMem(uint32_t phys) { return phys < kDeviceBytes ? gFake->device + phys : nullptr; }
uint8_t* FakePci_PhysMem(uint32_t phys) { return phys < kPhysBytes ? gFake->phys + phys : nullptr; }

// Sums the sizes as requested, not as rounded: a 5000-byte block counts 5000.
int FakePci_DmaInUse(void) {
    std::lock_guard<std::mutex> g(gFake->lock);
    int n = 0;
    for (auto& d : gFake->dma) n += static_cast<int>(d.second);
    return n;
}

void FakePci_RaiseIrq(uint32_t iid) {
    std::lock_guard<std::mutex> g(gFake->lock);
    auto it = gFake->irqs.find(iid);
    if (it == gFake->irqs.end()) return;
    if (it->second.masked)
        ++it->second.pending;
    else
        signal(it->second);
}

// The lock covers only the lookup; held during poll, it would keep another thread from raising the
// interrupt. The read resets the counter, so several raises before a wait count as one delivery.
int FakePci_WaitIrq(uint32_t iid, int ms) {
    int fd = -1;
    {
        std::lock_guard<std::mutex> g(gFake->lock);
        auto it = gFake->irqs.find(iid);
        if (it == gFake->irqs.end()) return 0;
        fd = it->second.event;
    }
    struct pollfd p = {fd, POLLIN, 0};
    // A timeout and a poll error both report 0.
    if (poll(&p, 1, ms) != 1) return 0;
    uint64_t v = 0;
    return read(fd, &v, sizeof v) == sizeof v ? 1 : 0;
}

int FakePci_Masked(uint32_t iid) {
    std::lock_guard<std::mutex> g(gFake->lock);
    auto it = gFake->irqs.find(iid);
    return it != gFake->irqs.end() && it->second.masked;
}

}  // extern "C"
