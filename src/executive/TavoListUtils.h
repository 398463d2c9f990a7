// A generic circular doubly linked list with a head element. An empty list is a head whose Head,
// Next, Previous and Target point to itself, with count 0.
//
// Thread-safety: none; a list belongs to one thread at a time. Ownership: the list owns its elements,
// never the targets.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

typedef struct TvListElement {
    struct TvListElement* Head;      // the list's head
    struct TvListElement* Next;
    struct TvListElement* Previous;
    void* Target;                    // caller's pointer, not owned
    int ElementCount;                // in the head: elements other than the head
} TvListElement;

// A new empty list (its head; release an emptied list with free()); NULL when out of memory.
TvListElement* TvCreateList(void);
// A new last element (just before the head); NULL for a NULL head or no memory.
TvListElement* TvListInsert(TvListElement* Head, void* Target);
// Unlinks and frees the element and returns its target; NULL (nothing done) for NULL or the head.
void* TvListRemove(TvListElement* Element);
// The neighbours (the head where the ring wraps); NULL for NULL.
TvListElement* TvListGetPrevious(TvListElement* Element);
TvListElement* TvListGetNext(TvListElement* Element);

#ifdef __cplusplus
}
#endif
