// The SCI programming interface as the Dolphin links call it: handle types, the error word, the
// sequence states, the segment callbacks and one function type per entry point. The links resolve
// the entry points by symbol name from the library they load at run time; the library in
// platform/sci implements exactly these. Every call ends with an error word (SCI_ERR_OK = 0).
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// The handles are pointers to structs that stay incomplete here, so a caller can only keep them
// and pass them back. Separate struct names let the compiler reject a map passed where a segment
// is expected. They build on one another: a descriptor gives segments, a segment gives a map, and
// a map gives a sequence.
typedef struct SciDesc* sci_desc_t;
typedef struct SciLocalSegment* sci_local_segment_t;
typedef struct SciRemoteSegment* sci_remote_segment_t;
typedef struct SciMap* sci_map_t;
typedef struct SciSequence* sci_sequence_t;
typedef unsigned int sci_error_t;

// Success is the only zero value, so a caller can test for failure with a plain comparison to
// SCI_ERR_OK. The codes also fit a signed int, so comparing them with the unsigned error word
// keeps their value.
enum {
    SCI_ERR_OK = 0,
    SCI_ERR_ILLEGAL_PARAMETER = 0x40000912,
    SCI_ERR_INCONSISTENT_VERSIONS = 0x4000091D,
    SCI_ERR_TRANSFER_FAILED = 0x40000A06,
    // Values of our library, not used by name in the links.
    SCI_ERR_NOT_INITIALIZED = 0x40000A10,
    SCI_ERR_NO_SUCH_ADAPTER = 0x40000A11,
    SCI_ERR_NO_LINK_ACCESS = 0x40000A12,
    SCI_ERR_NO_SUCH_SEGMENT = 0x40000A13,
    SCI_ERR_SEGMENTID_USED = 0x40000A14,
    SCI_ERR_OUT_OF_RANGE = 0x40000A15,
    SCI_ERR_NOMEM = 0x40000A16,
    SCI_ERR_SYSTEM = 0x40000A17,
    SCI_ERR_BUSY = 0x40000A18,
    SCI_ERR_SEGMENT_UNAVAILABLE = 0x40000A19
};

// Returned by the sequence calls in addition to the error word, so a caller has two results to
// look at.
typedef enum sci_sequence_status_t {
    SCI_SEQ_OK = 0,
    SCI_SEQ_RETRIABLE = 1,
    SCI_SEQ_NOT_RETRIABLE = 2,
    SCI_SEQ_PENDING = 3
} sci_sequence_status_t;

// Neither answer is zero, so a callback must return one of these names explicitly.
typedef enum sci_callback_action_t { SCI_CALLBACK_CANCEL = 1, SCI_CALLBACK_CONTINUE = 2 } sci_callback_action_t;

typedef enum sci_segment_cb_reason_t {
    SCI_CB_CONNECT = 1,
    SCI_CB_DISCONNECT = 2,
    SCI_CB_NOT_OPERATIONAL = 3,
    SCI_CB_OPERATIONAL = 4,
    SCI_CB_LOST = 5
} sci_segment_cb_reason_t;

// localSegment_cb must keep exactly this signature; arg is the cbArg given when the segment was
// created.
typedef sci_callback_action_t (*sci_cb_local_segment_t)(void* arg, sci_local_segment_t segment,
                                                        sci_segment_cb_reason_t reason, unsigned int nodeId,
                                                        unsigned int adapterNo, sci_error_t error);
// Unlike the local form, this carries no node or adapter number, so a callback that needs them
// must get them through arg.
typedef sci_callback_action_t (*sci_cb_remote_segment_t)(void* arg, sci_remote_segment_t segment,
                                                         sci_segment_cb_reason_t reason, sci_error_t error);

// Symbols looked up by name carry no type, so the compiler cannot check these signatures against
// the loaded library. A changed parameter here still builds and then breaks at the call.
typedef void (*SciInitializeFn)(unsigned int flags, sci_error_t* err);
// The one call without an error word: its caller learns nothing about the outcome.
typedef void (*SciTerminateFn)(void);
typedef void (*SciOpenFn)(sci_desc_t* sd, unsigned int flags, sci_error_t* err);
typedef void (*SciCloseFn)(sci_desc_t sd, unsigned int flags, sci_error_t* err);
// nodeId and segmentId together name the segment, so segmentId must equal the number its creator
// passed to SciCreateSegmentFn on that node.
typedef void (*SciConnectSegmentFn)(sci_desc_t sd, sci_remote_segment_t* segment, unsigned int nodeId,
                                    unsigned int segmentId, unsigned int adapterNo, sci_cb_remote_segment_t cb,
                                    void* cbArg, unsigned int timeout, unsigned int flags, sci_error_t* err);
typedef void (*SciDisconnectSegmentFn)(sci_remote_segment_t segment, unsigned int flags, sci_error_t* err);
// The volatile result makes each access a real load or store. Without it, a loop polling mapped
// memory could keep reusing a value read once.
typedef volatile void* (*SciMapRemoteSegmentFn)(sci_remote_segment_t segment, sci_map_t* map, size_t offset,
                                                size_t size, void* addr, unsigned int flags, sci_error_t* err);
typedef volatile void* (*SciMapLocalSegmentFn)(sci_local_segment_t segment, sci_map_t* map, size_t offset,
                                               size_t size, void* addr, unsigned int flags, sci_error_t* err);
// Takes the map handle, not the address, so the handle must be kept beside the pointer; it serves
// local and remote maps alike.
typedef void (*SciUnmapSegmentFn)(sci_map_t map, unsigned int flags, sci_error_t* err);
// Creation names no adapter; the prepare and set-available calls do, once the segment exists.
typedef void (*SciCreateSegmentFn)(sci_desc_t sd, sci_local_segment_t* segment, unsigned int segmentId, size_t size,
                                   sci_cb_local_segment_t cb, void* cbArg, unsigned int flags, sci_error_t* err);
typedef void (*SciPrepareSegmentFn)(sci_local_segment_t segment, unsigned int adapterNo, unsigned int flags,
                                    sci_error_t* err);
typedef void (*SciRemoveSegmentFn)(sci_local_segment_t segment, unsigned int flags, sci_error_t* err);
typedef void (*SciSetSegmentAvailableFn)(sci_local_segment_t segment, unsigned int adapterNo, unsigned int flags,
                                         sci_error_t* err);
// The sequence belongs to a map, so teardown runs backwards: remove the sequence, unmap, then
// disconnect the segment.
typedef void (*SciCreateMapSequenceFn)(sci_map_t map, sci_sequence_t* sequence, unsigned int flags, sci_error_t* err);
typedef void (*SciRemoveSequenceFn)(sci_sequence_t sequence, unsigned int flags, sci_error_t* err);
typedef sci_sequence_status_t (*SciSequenceFn)(sci_sequence_t sequence, unsigned int flags, sci_error_t* err);
typedef void (*SciProbeNodeFn)(sci_desc_t sd, unsigned int adapterNo, unsigned int nodeId, unsigned int flags,
                               sci_error_t* err);
typedef void (*SciGetLocalNodeIdFn)(unsigned int adapterNo, unsigned int* nodeId, unsigned int flags, sci_error_t* err);
// The destination is a map plus a byte offset, not a pointer.
typedef void (*SciMemCpyFn)(sci_sequence_t sequence, const void* src, sci_map_t map, size_t offset, size_t size,
                            unsigned int flags, sci_error_t* err);
// data is untyped, so the compiler cannot check that it points to what the command expects.
typedef void (*SciQueryFn)(unsigned int command, void* data, unsigned int flags, sci_error_t* err);

#ifdef __cplusplus
}
#endif
