// Client-server memory: see TavoClientServerMem.h.
#include "executive/TavoClientServerMem.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "executive/TavoPrint.h"
#include "executive/TavoTargetRequest.h"

// Keeps a registry of main memory records by model and node, and attaches client connections to
// the records found there. A record is entered with CS_SetMainMemory first; CS_Register then looks
// it up, points the connection into it and, on request, has CS_SetBufferSize build the client's
// frames. The frame addresses are held both in the record and in the connection, while the
// allocation belongs to the record and is released through CS_FreeClient or replaced by a later
// resize.
#define CS_ERROR(...) TavoPrintDebug(TAVO_TRACE_ERROR, TavoPrintFileColumn(__FILE__), __VA_ARGS__)
#define CS_WARNING(...) TavoPrintDebug(TAVO_TRACE_WARNING, TavoPrintFileColumn(__FILE__), __VA_ARGS__)
#define CS_INFO(level, ...) TAVO_PRINT_LEVEL(level, TAVO_TRACE_INFO, __VA_ARGS__)

int CS_CLIENT_MAX_QUEUE[CS_MAX_CLIENTS] = {2005, 5, 2, 5, 5, 1};

namespace {

// modelIdTable turns a model id into a slot of mainMem, given out in order of first entry;
// nbClientsTable, also indexed by model id, is the length of that slot's node array.
struct Registry {
    bool created = false;
    short modelIdTable[CS_MAX_MODELS];
    unsigned short nbClientsTable[CS_MAX_MODELS];
    unsigned short nbModels = 0;
    Main_Memory*** mainMem = nullptr; // per slot, an array of node entries
};

Registry& registry()
{
    static Registry r;
    return r;
}

Main_Memory* const kNoMemory = reinterpret_cast<Main_Memory*>(-1);

} // namespace

extern "C" {

int CS_SetMainMemory(unsigned short modelId, unsigned short nodeId, Main_Memory* mm)
{
    if (modelId >= CS_MAX_MODELS) return -1;
    Registry& r = registry();
    if (!r.created) {
        // Slot 0 is a valid slot, so an unused model must be marked with -1 before the first
        // lookup.
        for (int i = 0; i < CS_MAX_MODELS; ++i) {
            r.modelIdTable[i] = -1;
            r.nbClientsTable[i] = 1;
        }
        r.created = true;
    }
    if (r.modelIdTable[modelId] < 0) {
        Main_Memory*** slots = static_cast<Main_Memory***>(realloc(r.mainMem, (r.nbModels + 1u) * sizeof(Main_Memory**)));
        if (slots == nullptr) return CS_E_REGISTRY_MEMORY;
        // Stored at once, because realloc may have moved the array. If the next allocation fails,
        // nbModels is unchanged and a later call reuses the spare slot.
        r.mainMem = slots;
        Main_Memory** nodes = static_cast<Main_Memory**>(calloc(1, sizeof(Main_Memory*)));
        if (nodes == nullptr) return CS_E_REGISTRY_MEMORY;
        r.mainMem[r.nbModels] = nodes;
        r.modelIdTable[modelId] = static_cast<short>(r.nbModels);
        r.nbClientsTable[modelId] = 1;
        ++r.nbModels;
    }
    int slot = r.modelIdTable[modelId];
    // The node array grows by one entry at a time: with a count of 2, node 2 extends it and node 3
    // is refused.
    if (nodeId == r.nbClientsTable[modelId] && nodeId != 0) {
        Main_Memory** nodes =
            static_cast<Main_Memory**>(realloc(r.mainMem[slot], (nodeId + 1u) * sizeof(Main_Memory*)));
        if (nodes == nullptr) return CS_E_REGISTRY_MEMORY;
        // realloc leaves the new entry undefined, and it is read below as the old record.
        nodes[nodeId] = nullptr;
        r.mainMem[slot] = nodes;
        ++r.nbClientsTable[modelId];
    } else if (nodeId > r.nbClientsTable[modelId] || (nodeId == r.nbClientsTable[modelId] && nodeId == 0)) {
        CS_ERROR("Invalid client ID: %d. Should be %d", nodeId, r.nbClientsTable[modelId]);
        return -1;
    }
    Main_Memory* old = r.mainMem[slot][nodeId];
    if (old != nullptr) {
        // Connections registered on the old record still point at it, so it is not freed here.
        CS_WARNING("CS_SetMainMemory: overlaying pointer (was 0x%lx, new is 0x%lx  oldState = %d), old record kept",
                   reinterpret_cast<unsigned long>(old), reinterpret_cast<unsigned long>(mm), old->state);
    }
    r.mainMem[slot][nodeId] = mm;
    return 0;
}

void CS_ClearMainMemory(unsigned short modelId, unsigned short nodeId)
{
    Registry& r = registry();
    if (!r.created || modelId >= CS_MAX_MODELS || r.modelIdTable[modelId] < 0 || nodeId >= r.nbClientsTable[modelId])
        return;
    // The slot and node count stay, so the same node can be entered again without growing
    // anything.
    r.mainMem[r.modelIdTable[modelId]][nodeId] = nullptr;
}

Main_Memory* CS_GetMainMemory(unsigned short modelId, unsigned short nodeId)
{
    Registry& r = registry();
    if (!r.created || modelId >= CS_MAX_MODELS || r.modelIdTable[modelId] < 0 || nodeId >= r.nbClientsTable[modelId])
        return kNoMemory;
    Main_Memory* mm = r.mainMem[r.modelIdTable[modelId]][nodeId];
    // A cleared entry reads the same as one never entered; callers must compare with kNoMemory,
    // not with null.
    return mm != nullptr ? mm : kNoMemory;
}

void* CS_GetClientMainMemory(unsigned short modelId, unsigned short nodeId)
{
    Main_Memory* mm = CS_GetMainMemory(modelId, nodeId);
    return mm == kNoMemory ? nullptr : mm;
}

int CS_Register(unsigned short modelId, int nodeID, CS_Connection* conn, int bSetBuffer)
{
    // The node id is checked as an int before it is narrowed: 65536 would otherwise become node 0.
    if (conn == nullptr || conn->id < 0 || conn->id >= CS_MAX_CLIENTS || modelId >= CS_MAX_MODELS || nodeID < 0 ||
        nodeID > USHRT_MAX)
        return -1;
    Main_Memory* mm = CS_GetMainMemory(modelId, static_cast<unsigned short>(nodeID));
    if (mm == kNoMemory) return -1;
    conn->mm = mm;
    conn->state = &mm->state;
    conn->mem = &mm->cs_memory[conn->id];
    conn->mem->nb_frames = conn->nb_frames;
    // Must be set before CS_SetBufferSize, which returns 0 without allocating for an inactive
    // client.
    conn->mem->active = 1;
    conn->ok = 1;
    conn->pReqList = mm->pReqLists ? mm->pReqLists + TR_GetClientPriority(conn->id) : nullptr;
    if (bSetBuffer && CS_SetBufferSize(conn, mm) != 0) return CS_E_FRAMES_NOT_SET;
    return 0;
}

int CS_SetBufferSize(CS_Connection* conn, Main_Memory* mm)
{
    if (conn == nullptr || conn->mem == nullptr) return CS_E_NO_FRAME;
    Client_Server* R = conn->mem;
    size_t S = conn->buffer_size;
    // A size of 0 equals the total of a client without frames, so it must not count as unchanged;
    // it still gets a block of CS_FRAME_EXTRA bytes.
    if (S == static_cast<size_t>(R->total_data_size) && R->total_data_size != 0) {
        CS_WARNING("Same memory size (%d) requested!", static_cast<int>(S));
        return 0;
    }
    if (!R->active) {
        CS_WARNING("SetBufferSize: Nothing to do! (NONE ACTIVE CONNECTION)");
        return 0;
    }
    if (mm == nullptr || mm == kNoMemory) {
        CS_ERROR("Internal error: Main memory must be set before call of CS_SetBufferSize.");
        return CS_E_NO_FRAME;
    }
    int id = conn->id;
    // The upper bound keeps S + CS_FRAME_EXTRA within the int that records the allocation, and the
    // frame arrays hold two entries.
    if (S > static_cast<size_t>(INT_MAX - CS_FRAME_EXTRA) || conn->nb_frames < 1 || conn->nb_frames > 2) {
        CS_ERROR("Unable to allocate %d bytes of memory for client #%d", static_cast<int>(S > INT_MAX ? INT_MAX : S), id);
        return CS_E_NO_FRAME;
    }
    // The new frames exist before the old ones go: a refused allocation leaves the client with
    // its old, valid frames.
    char* block = static_cast<char*>(calloc(1, S + CS_FRAME_EXTRA));
    int result = 0;
    if (block == nullptr) {
        CS_ERROR("Unable to allocate %d bytes of memory for client #%d", static_cast<int>(S), id);
        return CS_E_NO_FRAME;
    }
    R->total_data_size = static_cast<int>(S);
    if (mm->cs_allocated_mem_size[id] > 0) {
        // Both frames lie in one block that starts at frame 0, so only that pointer is freed.
        free(mm->dnd_data[id][0]);
        mm->dnd_data[id][0] = mm->dnd_data[id][1] = nullptr;
        mm->cs_allocated_mem_size[id] = 0;
    }
    mm->cs_allocated_mem_size[id] = static_cast<int>(S) + CS_FRAME_EXTRA;
    CS_INFO(DEB_INIT_LEVEL, "DATA MEM allocated: %d bytes for client %d", static_cast<int>(S), id);
    CS_INFO(DEB_INIT_LEVEL, "(One extra signal for Write to File)");
    R->nb_frames = conn->nb_frames;
    for (int g = 0; g < R->nb_frames; ++g) {
        Frame* f = &R->frame[g];
        f->frame_id = g;
        f->maxDataSize = static_cast<int>(S) / R->nb_frames;
        // For S = 1000 and two frames, each holds 500 data bytes plus 277 extra, so frame 1 has
        // base 777; its pointer below is also 1 * 1554 / 2 = 777 bytes into the block.
        f->base = g * (f->maxDataSize + CS_FRAME_EXTRA / R->nb_frames);
        f->data_start = 0;
        f->dnd_data = reinterpret_cast<CS_DATA*>(block + static_cast<size_t>(g) * (S + CS_FRAME_EXTRA) / R->nb_frames);
        conn->dnd_data[g] = f->dnd_data;
        mm->dnd_data[id][g] = f->dnd_data;
    }
    for (int t = 0; t < 2; ++t) TavoTargetRequest_SetClientBuf(static_cast<TR_THREADS>(t), static_cast<unsigned>(id));
    return result;
}

int CS_InitWait(CS_InitReturn* init, int timeout)
{
    if (init == nullptr || init->mem == nullptr) return -1;
    for (int i = 0;; ++i) {
        // Tested before the time limit, so a state that turns ready during the last sleep still
        // succeeds. A negative timeout tests once without sleeping.
        if (init->mem->state == CS_MEMORY_READY) return 0;
        if (i > timeout) return -1;
        sleep(1);
    }
}

// Connections keep their own copies of the frame pointers, so none may use them after this call. A
// second call frees nothing, since the recorded size is then 0.
void CS_FreeClient(Main_Memory* mm, int clientId)
{
    if (mm == nullptr || clientId < 0 || clientId >= CS_MAX_CLIENTS) return;
    if (mm->cs_allocated_mem_size[clientId] > 0) free(mm->dnd_data[clientId][0]);
    mm->cs_allocated_mem_size[clientId] = 0;
    mm->dnd_data[clientId][0] = mm->dnd_data[clientId][1] = nullptr;
    mm->cs_memory[clientId].active = 0;
    mm->cs_memory[clientId].nb_frames = 0;
    // With the total at 0, a later request for the same size allocates again instead of being
    // taken as unchanged.
    mm->cs_memory[clientId].total_data_size = 0;
}

} // extern "C"
