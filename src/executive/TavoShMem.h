// Named POSIX shared-memory segments for the executive (registry, run-time memory, system memory,
// links). Segments are created 0600: readable and writable by the owning user only.
//
// Thread-safety: re-entrant; no state. Ownership: the caller owns the mapping and the descriptor.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Value returned on failure (-1 cast to a pointer).
#define TAVO_SHMEM_FAILED ((void*)-1)

// Maps the segment "/" + name of `sizeb` bytes. With `create`: removes any old segment of that name,
// creates it exclusively (0600) and sizes it, which zero-fills it, then maps it; openers may use it
// from the sizing on, and nothing they write is overwritten. Without: opens it read-write and maps
// `sizeb` bytes (a segment smaller than that, as one not sized yet, is refused with EINVAL). Returns the address, or TAVO_SHMEM_FAILED with errno set; nothing is left open
// or created on failure. The descriptor is stored through `fd` (when not NULL).
void* TavoShMemInit(const char* name, int sizeb, int* fd, int create);
// Creates as TavoShMemInit with `create` does, but the segment appears under its name only sized,
// reserved and already held by a shared flock on the returned descriptor (made under a temporary
// name TAVO_SHMEM_NEW_PREFIX "<n>_<pid>", then renamed over any old segment of the name): a segment
// of the name that nobody holds is one whose holders all died, whatever its age. Same results.
void* TavoShMemCreateHeld(const char* name, int sizeb, int* fd);
#define TAVO_SHMEM_NEW_PREFIX "TAVO_NEW_"
// Opens and maps an existing segment as TavoShMemInit without `create` does, waiting up to
// `timeoutMs` for another process to create and size it: the wait sleeps until the segments'
// folder changes (no fixed pauses). The address, or TAVO_SHMEM_FAILED with errno (ENOENT or EINVAL
// when it did not appear in time, ECANCELED when a stop was raised (TavoStopEvent_Raise, the stop
// signals) before it appeared: the wait ends at once).
void* TavoShMemOpenWithin(const char* name, int sizeb, int* fd, int timeoutMs);
// Unmaps (when addr and size are non-zero) and removes the name (when given).
void TavoCloseMemory(const char* name, void* addr, int size);
// Unmaps likewise; removes the name only when `name` is given and `destroy` is non-zero.
void TavoCloseMemoryEx(const char* name, void* addr, int size, int destroy);

#ifdef __cplusplus
}
#endif
