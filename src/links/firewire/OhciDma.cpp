// The DMA areas of a card: first-fit allocation of 16-byte aligned blocks with merging free lists.
#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <initializer_list>

#include "links/firewire/OhciInternal.h"

namespace {
// Inserts a free block by address and merges it with its neighbours when virtual and physical
// ends meet.
void insertFree(DmaBlockHandleStruct* b, dmaTransaction* area)
{
    // The record carries a size but no allocSize while it is free; take sets allocSize again when
    // it cuts a new block.
    b->isFree = 1;
    b->allocSize = 0;
    DmaBlockHandleStruct** link = &area->free;
    DmaBlockHandleStruct* prev = nullptr;
    // Walking by link pointer lets the insertion below work the same for the list head as for the
    // middle, and prev is kept for the backward merge.
    while (*link != nullptr && (*link)->virt < b->virt) {
        prev = *link;
        link = &(*link)->next;
    }
    b->next = *link;
    *link = b;
    // The successor is absorbed first, then the result goes into the predecessor, so a block that
    // fills a gap between two free ones leaves a single record. Both address ranges must meet,
    // because a block contiguous only in virtual memory would give the controller a wrong physical
    // range.
    DmaBlockHandleStruct* n = b->next;
    if (n != nullptr && b->virt + b->size == n->virt && b->phys + b->size == n->phys) {
        b->size += n->size;
        b->next = n->next;
        free(n);
    }
    if (prev != nullptr && prev->virt + prev->size == b->virt && prev->phys + prev->size == b->phys) {
        prev->size += b->size;
        prev->next = b->next;
        // From here b is gone, so callers must not touch the record after insertFree returns.
        free(b);
    }
}

// Cuts a zeroed block from the front of the first free block that is large enough. The free block
// shrinks in place, which keeps the list in address order. Returns null with both lists unchanged
// when nothing fits or the record cannot be allocated.
DmaBlockHandleStruct* take(uint32_t bytes, dmaTransaction* area)
{
    // Rounding up keeps the next cut on the 16-byte grid: 20 bytes become (20 + 15) & ~15 = 32.
    uint32_t rounded = (bytes + 15u) & ~15u;
    DmaBlockHandleStruct** link = &area->free;
    while (*link != nullptr && (*link)->size < rounded) link = &(*link)->next;
    if (*link == nullptr) {
        TavoPrint("ERROR: No blocks found with enough space in free list\n");
        return nullptr;
    }
    DmaBlockHandleStruct* f = *link;
    auto* b = static_cast<DmaBlockHandleStruct*>(calloc(1, sizeof(DmaBlockHandleStruct)));
    if (b == nullptr) {
        TavoPrint("ERROR: Cannot allocate a new DMA Block Handle for the allocated list\n");
        return nullptr;
    }
    b->virt = f->virt;
    b->phys = f->phys;
    // size holds what was asked for and allocSize what was really taken, 20 and 32 in the example
    // above.
    b->size = bytes;
    b->allocSize = rounded;
    f->virt += rounded;
    f->phys += rounded;
    f->size -= rounded;
    // A used-up free block is unlinked, so no empty records stay in the list.
    if (f->size == 0) {
        *link = f->next;
        free(f);
    }
    memset(b->virt, 0, rounded);
    b->next = area->allocated;
    area->allocated = b;
    return b;
}

// Moves an allocated block back to the free list. Null is accepted, which lets the node functions
// pass members that were never allocated.
void giveBack(DmaBlockHandleStruct* b, dmaTransaction* area)
{
    if (b == nullptr) return;
    // Found by address first: a record given back twice may no longer exist (merged away).
    DmaBlockHandleStruct** link = &area->allocated;
    while (*link != nullptr && *link != b) link = &(*link)->next;
    if (*link == nullptr) {
        bool isFree = false;
        // b is only compared by address here and never read, since the record may have been freed
        // by a merge.
        for (DmaBlockHandleStruct* f = area->free; f != nullptr && !isFree; f = f->next) isFree = f == b;
        if (isFree)
            TavoPrint("ERROR: DMA Block Handle %p is already free\n", static_cast<void*>(b));
        else
            TavoPrint("ERROR: Unable to find DMA Block Handle %p on the allocated list\n", static_cast<void*>(b));
        return;
    }
    *link = b->next;
    // The rounded size must be restored before insertion. With 20 instead of 32 the merge test
    // would miss the neighbour and 12 bytes would be lost.
    b->size = b->allocSize;
    insertFree(b, area);
}
}  // namespace

// Adds a memory range to the area's free list; returns 1 on success and 0 on failure. Address and
// size must all be multiples of 16, because take relies on that to hand out aligned blocks.
int DmaCreateBlock(char* virt, uint32_t phys, uint32_t size, dmaTransaction* area)
{
    if (reinterpret_cast<uintptr_t>(virt) % 16 != 0) {
        TavoPrint("ERROR: BlockAddress %08lX must be aligned on a 16-byte boundary!\n", reinterpret_cast<unsigned long>(virt));
        return 0;
    }
    // The controller sees the physical address: descriptors there must sit on the same grid.
    if (phys % 16 != 0) {
        TavoPrint("ERROR: BlockPhysAddress %08lX must be aligned on a 16-byte boundary!\n", static_cast<unsigned long>(phys));
        return 0;
    }
    if (size % 16 != 0) {
        TavoPrint("ERROR: BlockSize %08lX must be in multiples of 16 bytes!\n", static_cast<unsigned long>(size));
        return 0;
    }
    auto* b = static_cast<DmaBlockHandleStruct*>(calloc(1, sizeof(DmaBlockHandleStruct)));
    if (b == nullptr) {
        TavoPrint("ERROR: Unable to allocate system memory for a new DMA Block Handle in the free list\n");
        return 0;
    }
    b->virt = virt;
    b->phys = phys;
    b->size = size;
    insertFree(b, area);
    return 1;
}

// Builds a node with a descriptor block and, if dataSize is not 0, a data block. Returns 1 on
// success. On failure it returns 0, gives back what it took and leaves *node untouched.
int DmaAllocDmaNode(uint32_t descrSize, uint32_t dataSize, DmaNodeStruct** node, dmaTransaction* area)
{
    if (descrSize == 0) {
        TavoPrint("ERROR: Descriptor size %08lX is invalid\n", static_cast<unsigned long>(descrSize));
        return 0;
    }
    auto* n = static_cast<DmaNodeStruct*>(calloc(1, sizeof(DmaNodeStruct)));
    if (n == nullptr) {
        TavoPrint("ERROR: Unable to allocate dma node memory\n");
        TavoPrint("Last error = %08x = %s\n", errno, strerror(errno));
        return 0;
    }
    n->descr = take(descrSize, area);
    if (n->descr == nullptr) TavoPrint("ERROR: Unable to allocate descriptor in dma memory\n");
    if (n->descr != nullptr && dataSize != 0) {
        n->data = take(dataSize, area);
        if (n->data == nullptr) TavoPrint("ERROR: Unable to allocate data in dma memory\n");
    }
    if (n->descr == nullptr || (dataSize != 0 && n->data == nullptr)) {
        TavoPrint("ERROR ( DmaAllocDmaNode ) : ExitWithError ");
        // Only the descriptor can need returning: data is requested last, so reaching this point
        // means it was not obtained.
        giveBack(n->descr, area);
        free(n);
        return 0;
    }
    *node = n;
    return 1;
}

void DmaFreeDmaNode(DmaNodeStruct* node, dmaTransaction* area)
{
    if (node == nullptr || area == nullptr) return;
    giveBack(node->data, area);
    giveBack(node->descr, area);
    free(node);
}

// Frees the records of both lists and leaves the heads null, so a second call finds nothing to do.
// The memory the blocks describe and the area structure are not freed here, and nodes still held
// by callers point to freed records afterwards.
void DmaReleaseArea(dmaTransaction* area)
{
    if (area == nullptr) return;
    for (DmaBlockHandleStruct** l : {&area->allocated, &area->free}) {
        while (*l != nullptr) {
            DmaBlockHandleStruct* n = (*l)->next;
            free(*l);
            *l = n;
        }
    }
}
