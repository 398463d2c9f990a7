// Large zero-filled blocks of process memory that the memory lock faults in whole (the send
// queue's request lists). Where the lock is taken, its limit allows the rounding and the kernel
// gives transparent huge pages on request, a block is a map of whole huge pages advised for them:
// the lock then faults it in a huge page at a time instead of a 4 KB page at a time (each fault
// costs microseconds in a virtual machine), and one unmap frees it at the end. Elsewhere (no
// lock, huge pages "never" or disabled for the process, a lock bounded by RLIMIT_MEMLOCK without
// the privilege, an advice or a map refused) it is a calloc of the size asked, as without.
//
// Thread-safety: any thread; a block is freed once, by its owner.
#pragma once

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct TavoLockedBlock {
    void* base;     // NULL when none
    size_t mapped;  // bytes mapped in huge pages; 0 for a calloc
} TavoLockedBlock;

// What decides a block's form.
typedef struct TavoLockedBlockTerms {
    int lockAsked;      // the process's memory is locked (or will be before it is used)
    size_t hugeBytes;   // the size of a huge page given on request; 0 when none is given
    int lockUnbounded;  // the lock has no limit: CAP_IPC_LOCK, or RLIMIT_MEMLOCK unlimited
    // The advice call (madvise when NULL); a test puts a refusing one here.
    int (*advise)(void* addr, size_t len, int advice);
} TavoLockedBlockTerms;

// The terms as this process finds them (the kernel's huge page setting, the process's own
// refusal of them, its lock limit and privilege); `lockAsked` as given.
void TavoLockedBlock_Terms(int lockAsked, TavoLockedBlockTerms* terms);
// A zero-filled block of `bytes` (> 0) in the form the terms allow, also in *block; NULL, and
// block->base NULL, when there is no memory for it.
void* TavoLockedBlock_Alloc(size_t bytes, const TavoLockedBlockTerms* terms, TavoLockedBlock* block);
// Frees the block (nothing for an empty one) and empties it.
void TavoLockedBlock_Free(TavoLockedBlock* block);

#ifdef __cplusplus
}
#endif
