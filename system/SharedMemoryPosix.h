// SharedMemoryPosix: a POSIX shared-memory segment named from a Guid ("/tavo_" + the Guid text),
// mapped read-write and shared between processes. The same Guid reaches the same segment in every
// process. Segments are created 0600.
//
// Ownership: the object is a handle. Copies refer to the same mapping, so moving an object inside
// a list keeps the segment mapped; close() through any copy unmaps it for all of them and is
// idempotent. The destructor releases only the handle: it never unmaps (a segment is closed only by
// an explicit close). The object that created the segment removes its name in close(), so nothing
// is left in /dev/shm; an opener's mapping stays valid after the creator closed.
// Thread safety: one object is used by one thread at a time (its owner guards it); close() and
// getMemoryPtr() on different copies may run on different threads.
#pragma once

#include "system/Guid.h"
#include "system/String.h"
#include "system/Types.h"

class SharedMemoryPosix {
public:
    // Closed, unnamed.
    SharedMemoryPosix();
    SharedMemoryPosix(SharedMemoryPosix const& other);
    SharedMemoryPosix& operator=(SharedMemoryPosix const& other);
    // Releases the handle only; the mapping stays until close().
    ~SharedMemoryPosix();

    // Keeps the Guid and derives the system name from it. Affects the next doCreate/doOpen.
    void createName(Guid const& guid);
    // Creates and maps a new segment of bytes that reads as zeros. A segment of the same name left
    // behind by a run that ended without closing is removed first. -1 when unnamed, already open,
    // bytes is 0, or a system call fails (nothing is left behind then).
    Status doCreate(MemSize bytes);
    // Opens and maps bytes of the existing segment. -1 when unnamed, already open, bytes is 0, the
    // segment does not exist, or it is smaller than bytes (touching beyond its end would fault).
    Status doOpen(MemSize bytes);
    // The mapping's address; null when not mapped.
    void* getMemoryPtr() const;
    // The mapped size; 0 when not mapped.
    MemSize getSize() const;
    bool isOpen() const { return getMemoryPtr() != nullptr; }
    // True when this mapping was made by doCreate (its close removes the name).
    bool isCreator() const;
    // Unmaps; the creator also removes the name. Idempotent, across copies as well.
    void close();

    Guid const& getGuid() const { return mGuid; }
    // The system name, "/tavo_<GUID>"; "" before createName.
    String const& getName() const { return mName; }
    static String makeName(Guid const& guid);

private:
    struct Mapping;
    void attach(Mapping* mapping);
    void detach();

    Guid mGuid;
    String mName;
    Mapping* mMapping;  // shared by the copies of one open segment; null when never opened
};
