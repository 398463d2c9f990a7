// Message slicing and frame sending: see TavoSlicing.h.
#include "executive/TavoSlicing.h"

#include <cstring>
#include <unistd.h>

#include "executive/TavoHostChannel.h"
#include "executive/TavoPrint.h"
#include "executive/TavoSysReply.h"
#include "executive/TavoTargetRequest.h"
#include "executive/TavoText.h"

// Turns client replies, group acquisition frames, system replies and MAT file packets into slot
// requests for two queues, TO_HOST and TO_FILE. A slot names its data by offset and length within
// the client's frame, so the bytes stay where they are and must last until the request is carried
// out. Progress through a message lives in the client's TR_ClientFrame, which TR_NextSlice
// advances by one slice per call. When slices are left, or a send or frame write finds its queue
// full, the request is generally reposted so that a later call goes on from that state. A frame
// goes back to its producer through flagDone, requested by bPostDone on the last slot that needs
// the frame or posted directly when data is dropped.
#define SL_ERROR(...) TavoPrintDebug(TAVO_TRACE_ERROR, TavoPrintFileColumn(__FILE__), __VA_ARGS__)

namespace {

// The record holds a 2-byte id, a 4-byte size and a 1-byte flag without padding, so whatever
// follows it in a frame can be unaligned.
constexpr uint32_t kAcqReplySize = sizeof(CS_ACQGR_REPLY); // 7

// The order of the tests matters: the system client is picked out first, then the ordinary clients
// up to CS_CLIENT_BLOBS, and what remains are the acquisition groups.
int printLevelOf(int client)
{
    if (client == CS_CLIENT_SYSTEM) return NEVER_LEVEL;
    return client <= CS_CLIENT_BLOBS ? DEB_INIT_LEVEL : ALWAYS_LEVEL;
}

// Uses write() rather than stdio, so the line goes out at once and in one call. The newline
// replaces the terminating zero, which is why the length is kept in n and the buffer is no longer
// a C string afterwards.
void stdoutLine(const char* format, int value)
{
    char line[512];
    safesprintf(line, sizeof line, "TargetRequest", format, value);
    size_t n = strlen(line);
    if (n + 1 < sizeof line) line[n++] = '\n';
    ssize_t w = write(STDOUT_FILENO, line, n);
    (void)w;
}

// Copies through memcpy because the offsets used here follow packed records and may be unaligned,
// where a cast pointer would be undefined behaviour.
template <typename T> T readAt(const char* p)
{
    T v;
    memcpy(&v, p, sizeof v);
    return v;
}

template <typename T> void writeAt(char* p, T v) { memcpy(p, &v, sizeof v); }

// Bytes of a frame's data area: its share of the client's allocation less the block header.
long frameDataBytes(const Client_Server* R)
{
    // Guards the division below; a client without frames has no data area, and callers that
    // compare against 0 then reject its frames.
    if (R->nb_frames < 1) return 0;
    return (static_cast<long>(R->total_data_size) + CS_FRAME_EXTRA) / R->nb_frames - CS_DATA_HEADER_SIZE;
}

// Bytes of frame F's data area within the client's allocation (a client may lay its frames out
// unevenly, e.g. a large image frame and a small reply frame).
long frameCapacity(const Main_Memory* mm, int c, int F)
{
    // The frame's distance from the client's first block is what earlier frames take up; the rest
    // of the allocation, less this frame's own header, is the hard limit. With 10000 bytes
    // allocated and a frame starting at 8000, 2000 less the header remain, even if maxDataSize
    // claims more.
    const Client_Server* R = &mm->cs_memory[c];
    const char* block = reinterpret_cast<const char*>(mm->dnd_data[c][0]);
    const char* frame = reinterpret_cast<const char*>(R->frame[F].dnd_data);
    // A frame that starts before the block cannot be measured against it, so it gets no capacity
    // and a write from it has length 0.
    if (block == nullptr || frame == nullptr || frame < block) return 0;
    long left = static_cast<long>(mm->cs_allocated_mem_size[c]) - (frame - block) - CS_DATA_HEADER_SIZE;
    long max = R->frame[F].maxDataSize > 0 ? R->frame[F].maxDataSize : frameDataBytes(R);
    return left < max ? (left > 0 ? left : 0) : max;
}

// A group frame starts again from its first packet.
void restartAcqFrame(TR_ClientFrame* cf)
{
    // dataOffset is deliberately not among the fields cleared: the samples of a whole frame take
    // the ring offset once around, back to where it began.
    cf->accumLen = 0;
    cf->packetCount = 0;
    cf->bHeaderDone = 0;
}

// The reply header of an acquisition packet; the first packet of a frame also carries the group's
// frame record.
void writeAcqReplyHeader(char* hdr, int c, const TR_ClientFrame* cf, const Frame* fr, const Client_Server* R)
{
    // The fields are stored one by one at their offsets because the header sits at an arbitrary
    // byte offset in the frame. TR_NextSlice has to run first, since the test on currLen below
    // depends on the slice it chose.
    writeAt<int16_t>(hdr + offsetof(CS_REPLY, version), TAVO_REPLY_VERSION);
    writeAt<int16_t>(hdr + offsetof(CS_REPLY, clientId), static_cast<int16_t>(c));
    writeAt<int16_t>(hdr + offsetof(CS_REPLY, cmdCode), 62);
    writeAt<int16_t>(hdr + offsetof(CS_REPLY, cmdInst), 0);
    writeAt<int16_t>(hdr + offsetof(CS_REPLY, status), 0);
    writeAt<int32_t>(hdr + offsetof(CS_REPLY, msgLen), 0);
    // currLen is 0 on the first slice of each packet, so the record is written again for later
    // packets of the same frame. Those copies are not sent: placeAcqSlice includes these bytes
    // only until the header is done.
    if (cf->currLen == 0) {
        char* acq = hdr + TAVO_REPLY_HEADER_SIZE;
        writeAt<uint16_t>(acq + offsetof(CS_ACQGR_REPLY, frame_id), static_cast<uint16_t>(fr->frame_id));
        writeAt<uint32_t>(acq + offsetof(CS_ACQGR_REPLY, data_size), static_cast<uint32_t>(fr->actualDataSize));
        writeAt<int8_t>(acq + offsetof(CS_ACQGR_REPLY, multi_buffer), static_cast<int8_t>(R->multi_buffer));
    }
}

// The pieces of this slice: what is left of the header (the group record and the identifiers,
// `headerLen` bytes from the reply's data), then the samples of the ring of `A` bytes at
// `sampleStart`, in two pieces when the slice wraps. The number of data pieces.
int placeAcqSlice(TargetReq* slot, TR_ClientFrame* cf, uint32_t base, uint32_t headerLen, uint32_t sampleStart, uint32_t A)
{
    // accumLen must still be the count before this slice, as it tells how much of the header has
    // gone out. With headerLen 100 and slices of 60, the first slice sends 60 header bytes inside
    // the reply piece; the second sends the remaining 40 as a data piece, then 20 sample bytes.
    uint32_t samples = 0;
    int nb = 0;
    if (cf->bHeaderDone) {
        slot->u.toHost.reply.len = TAVO_REPLY_HEADER_SIZE;
        samples = cf->sliceLen;
    } else if (cf->accumLen == 0) {
        // The header lies right behind the reply header in memory, so on the first slice it is
        // sent by lengthening the reply piece instead of using a data piece.
        if (cf->sliceLen < headerLen) {
            slot->u.toHost.reply.len = TAVO_REPLY_HEADER_SIZE + cf->sliceLen;
        } else {
            slot->u.toHost.reply.len = TAVO_REPLY_HEADER_SIZE + headerLen;
            cf->bHeaderDone = 1;
            samples = cf->sliceLen - headerLen;
        }
    } else {
        // The reply header is sent again with this slice, so the rest of the group header is no
        // longer adjacent to what goes out and needs a data piece of its own.
        slot->u.toHost.reply.len = TAVO_REPLY_HEADER_SIZE;
        uint32_t rest = headerLen - cf->accumLen;
        slot->data[nb].offset = base + TAVO_REPLY_HEADER_SIZE + cf->accumLen;
        if (cf->sliceLen < rest) {
            slot->data[nb++].len = cf->sliceLen;
        } else {
            slot->data[nb++].len = rest;
            cf->bHeaderDone = 1;
            samples = cf->sliceLen - rest;
        }
    }
    // A zero A means a frame of identifiers alone. The caller caps the packet at the end of the
    // stream, so samples never exceeds A and the ring is crossed at most once.
    if (samples > 0 && A > 0) {
        // An offset outside the ring restarts at 0, which keeps both pieces within the sample
        // area.
        uint32_t off = cf->dataOffset >= 0 && static_cast<uint32_t>(cf->dataOffset) < A ? static_cast<uint32_t>(cf->dataOffset) : 0;
        if (off + samples <= A) {
            slot->data[nb].offset = sampleStart + off;
            slot->data[nb++].len = samples;
            off += samples;
            if (off >= A) off = 0;
        } else {
            // Example: A = 1000, off = 900, samples = 300 gives 100 bytes at sampleStart + 900,
            // then 200 at sampleStart, and the next slice starts at 200.
            uint32_t first = A - off;
            slot->data[nb].offset = sampleStart + off;
            slot->data[nb++].len = first;
            slot->data[nb].offset = sampleStart;
            slot->data[nb++].len = samples - first;
            off = samples - first;
        }
        cf->dataOffset = static_cast<int>(off);
    }
    // At most three pieces: the rest of the header and two of samples.
    return nb;
}

} // namespace

extern "C" {

// Advances cf to its next slice. With bMoreData clear it starts a new message from the two
// lengths; with it set both arguments are ignored, so callers may pass 0 for the length. Call it
// once per queued slice and only after a free slot is in hand, because each call steps past the
// previous slice.
void TR_NextSlice(TR_ClientFrame* cf, uint32_t messageLen, uint32_t totalLen)
{
    if (!cf->bMoreData) {
        cf->availLen = messageLen;
        cf->totalLen = totalLen;
        cf->sliceCount = cf->currLen = cf->sliceLen = 0;
        cf->bMoreData = 1;
        cf->bLastPacket = cf->bFrameReset = 0;
    }
    // The previous slice is counted now rather than when it was chosen, so currLen is the start of
    // the current slice while the caller fills its slot. On a new message sliceLen is 0 and
    // nothing moves.
    if (cf->sliceLen > 0) {
        cf->currLen += cf->sliceLen;
        ++cf->sliceCount;
    }
    // accumLen is non-zero only once part of a group frame was sent, so packetCount numbers the
    // slices 0, 1, 2 across the packets of one frame, where sliceCount starts again with each
    // packet.
    if (cf->accumLen > 0) ++cf->packetCount;
    uint32_t left = cf->availLen - cf->currLen;
    cf->sliceLen = left < TAVO_SLICE_MAX ? left : TAVO_SLICE_MAX;
    // The strict comparison avoids an empty closing slice: a message of exactly two maximum slices
    // has bMoreData 1 on the first and 0 on the second, and one byte more makes a third slice.
    cf->bMoreData = (cf->sliceLen >= TAVO_SLICE_MAX && cf->currLen + TAVO_SLICE_MAX < cf->availLen) ? 1 : 0;
    // accumLen less currLen plus availLen is where the current packet ends in the frame's stream,
    // so the flag holds for every slice of the final packet, not just its last. The sum is made in
    // 64 bits so that it cannot wrap.
    cf->bLastPacket = (static_cast<uint64_t>(cf->accumLen) + cf->availLen - cf->currLen >= cf->totalLen) ? 1 : 0;
}

// Sends one slice of the reply waiting in the client's current queue slot. Returns 0 when there is
// nothing valid to send, TR_E_BUSY after reposting when the queue is full, else the result of
// queueing.
int TR_SendClientData(int c)
{
    TR_LocalData* L = ldTargetRequest;
    if (L == nullptr || c < 1 || c > CS_CLIENT_BLOBS) return 0;
    Client_Server* R = &L->pMainMem->cs_memory[c];
    TR_ClientState* cs = &L->clientsState[c];
    const int F = cs->frameId;
    TR_ClientFrame* cf = &cs->frame[F];
    CS_DATA* B = R->frame[F].dnd_data;
    const int Q = CS_CLIENT_MAX_QUEUE[c];
    if (B == nullptr || !R->active || Q <= 0) {
        SL_ERROR("Internal error: client %d has no reply frame", c);
        return 0;
    }
    // The frame's data area is split evenly into Q reply slots and k is the one to send, so with Q
    // = 4 the index goes 0, 1, 2, 3, 0. Q was checked above, which keeps the division valid.
    const uint32_t slotSize = static_cast<uint32_t>(R->frame[F].maxDataSize) / static_cast<uint32_t>(Q);
    int k = R->pDataServer;
    if (k < 0 || k >= Q) k = 0;
    const uint32_t S = static_cast<uint32_t>(k) * slotSize;
    // Taken before TR_NextSlice: on a full queue the frame's progress is untouched, and the
    // reposted request tries the same slice again.
    TargetReq* slot = TR_GetFreeSlot(TO_HOST, c);
    if (slot == nullptr) {
        TR_RepostRequest(c, F);
        return TR_E_BUSY;
    }
    uint32_t messageLen = 0;
    if (!cf->bMoreData) {
        // The length is read for the first slice only; later slices go by what cf recorded. It
        // includes the reply header, so a smaller value is invalid, and one above slotSize would
        // run into the next reply.
        int32_t total = readAt<int32_t>(B->pData + S + offsetof(CS_REPLY, totalLen));
        if (total < TAVO_REPLY_HEADER_SIZE || static_cast<uint32_t>(total) > slotSize) {
            SL_ERROR("Client %d: reply of %d bytes does not fit its slot; dropped", c, total);
            __atomic_fetch_sub(&R->nbFrameToWrite, 1, __ATOMIC_RELEASE);
            R->pDataServer = k + 1 >= Q ? 0 : k + 1;
            return 0;
        }
        messageLen = static_cast<uint32_t>(total) - TAVO_REPLY_HEADER_SIZE;
    }
    TR_NextSlice(cf, messageLen, TR_WHOLE_UNIT);
    slot->clientId = static_cast<uint8_t>(c);
    slot->bufId = static_cast<uint8_t>(F);
    slot->bPostDone = 0;
    slot->printLevel = printLevelOf(c);
    slot->u.toHost.bSendReply = 1;
    slot->u.toHost.reply.offset = S;
    // Each slice carries the reply header again from the start of the slot, followed by its own
    // part of the message.
    slot->u.toHost.reply.len = TAVO_REPLY_HEADER_SIZE;
    slot->u.toHost.packetId = cf->sliceCount;
    slot->u.toHost.bLastPacket = cf->bMoreData ? 0 : 1;
    // This is the size of the one packet, header included, not that of the whole message.
    slot->u.toHost.totalLen = cf->sliceLen + TAVO_REPLY_HEADER_SIZE;
    slot->nbData = 1;
    slot->data[0].offset = S + TAVO_REPLY_HEADER_SIZE + cf->currLen;
    slot->data[0].len = cf->sliceLen;
    const bool last = !cf->bMoreData;
    int r = TR_QueueSlot(TO_HOST, c, slot);
    // The reply leaves the client's queue only with its last slice. Until then pDataServer stays,
    // so the reposted request finds the same reply.
    if (last) {
        __atomic_fetch_sub(&R->nbFrameToWrite, 1, __ATOMIC_RELEASE);
        R->pDataServer = k + 1 >= Q ? 0 : k + 1;
    } else {
        TR_RepostRequest(c, F);
    }
    return r;
}

// Sends one slice of a group's acquisition frame. The frame goes out as a stream of the 7-byte
// record, the header with its identifiers and the samples, cut into packets of packet_size sample
// bytes, and each packet into slices. accumLen counts the stream bytes sent over all packets,
// currLen those within one packet.
int TR_SendAcqData(int c)
{
    TR_LocalData* L = ldTargetRequest;
    if (L == nullptr || c < CS_CLIENT_FIRST_GROUP || c >= CS_MAX_CLIENTS) return 0;
    Client_Server* R = &L->pMainMem->cs_memory[c];
    TR_ClientState* cs = &L->clientsState[c];
    const int F = cs->frameId;
    TR_ClientFrame* cf = &cs->frame[F];
    Frame* fr = &R->frame[F];
    CS_DATA* B = fr->dnd_data;
    if (B == nullptr || !R->active) {
        SL_ERROR("Internal error: group client %d has no frame", c);
        return 0;
    }
    const uint32_t base = static_cast<uint32_t>(fr->replyOffset);
    const uint32_t numIds = readAt<uint16_t>(B->pData + base + TAVO_REPLY_HEADER_SIZE + kAcqReplySize + TAVO_ACQ_NUMIDS_OFFSET);
    // The header grows by 8 bytes for each identifier, so its size has to come from the frame
    // itself.
    const uint32_t H = TAVO_ACQ_HEADER_FIXED + 8u * numIds;
    const long dataBytes = frameDataBytes(R);
    // actualDataSize must at least hold the header, or the subtraction that gives A would wrap to
    // a huge unsigned size; the reply header, record and data together must end within the frame's
    // data area.
    if (fr->replyOffset < 0 || fr->actualDataSize < static_cast<int>(H) || fr->packet_size < 0 ||
        static_cast<long>(base) + TAVO_REPLY_HEADER_SIZE + kAcqReplySize + fr->actualDataSize > dataBytes) {
        // A frame that does not describe itself consistently is released unsent.
        SL_ERROR("Group %d: invalid acquisition frame (size %d, %u identifiers); dropped", c - CS_CLIENT_FIRST_GROUP + 1,
                 fr->actualDataSize, numIds);
        // The partial progress is cleared too; otherwise the group's next frame would be taken for
        // the continuation of this one.
        restartAcqFrame(cf);
        cf->bMoreData = 0;
        TvFlagPost(&B->flagDone);
        return 0;
    }
    const uint32_t A = static_cast<uint32_t>(fr->actualDataSize) - H;          // sample area bytes
    const uint32_t sampleStart = base + TAVO_REPLY_HEADER_SIZE + kAcqReplySize + H; // in the data area
    // actualDataSize counts the header and samples but not the record, which is sent as well and
    // so is added here.
    const uint32_t streamLen = static_cast<uint32_t>(fr->actualDataSize) + kAcqReplySize;
    TargetReq* slot = TR_GetFreeSlot(TO_HOST, c);
    if (slot == nullptr) {
        TR_RepostRequest(c, F);
        return TR_E_BUSY;
    }
    uint32_t packetLen = 0;
    if (!cf->bMoreData) {
        // The first packet adds the record and header to its samples, and the last is cut to what
        // is left. With actualDataSize 1000, H = 200 and packet_size 300, the stream of 1007 bytes
        // goes out as packets of 507, 300 and 200.
        uint32_t left = streamLen - (cf->accumLen < streamLen ? cf->accumLen : streamLen);
        uint32_t p = static_cast<uint32_t>(fr->packet_size);
        packetLen = cf->accumLen == 0 ? kAcqReplySize + H + p : p;
        if (packetLen > left) packetLen = left;
    }
    TR_NextSlice(cf, packetLen, streamLen);
    writeAcqReplyHeader(B->pData + base, c, cf, fr, R);
    // bLastPacket alone is not enough, since it already holds for the first slice of the final
    // packet.
    const bool frameEnd = cf->bLastPacket && !cf->bMoreData;
    slot->clientId = static_cast<uint8_t>(c);
    slot->bufId = static_cast<uint8_t>(F);
    slot->printLevel = printLevelOf(c);
    slot->u.toHost.bSendReply = 1;
    slot->u.toHost.reply.offset = base;
    slot->u.toHost.packetId = static_cast<uint32_t>(cf->packetCount);
    slot->u.toHost.totalLen = cf->sliceLen + TAVO_REPLY_HEADER_SIZE;
    slot->u.toHost.bLastPacket = cf->bMoreData ? 0 : 1;
    // The done flag is requested with the frame's final slice alone, because earlier slices leave
    // samples in the frame still to be sent.
    slot->bPostDone = frameEnd ? 1 : 0;
    const int nb = placeAcqSlice(slot, cf, base, kAcqReplySize + H, sampleStart, A);
    slot->nbData = static_cast<uint8_t>(nb);
    // Must follow placeAcqSlice, which needs the count without this slice, and precede the
    // restart, which sets it back to 0.
    cf->accumLen += cf->sliceLen;
    if (frameEnd) restartAcqFrame(cf);
    // Reposts for slices of this packet only; the frame's next packet is left to a request of its
    // own.
    if (cf->bMoreData) TR_RepostRequest(c, F);
    return TR_QueueSlot(TO_HOST, c, slot);
}

// Queues one slice of the frame for the file writer and, when a slot is free, a flush behind it.
// The file must have been opened by TR_WriteWholeFrame, whose state this moves on to TV_FCLOSE
// after the last slice.
int TR_WriteClientData(int c, char unused1, long unused2, int length)
{
    (void)unused1;
    (void)unused2;
    TR_LocalData* L = ldTargetRequest;
    if (L == nullptr || c < 1 || c >= CS_MAX_CLIENTS) return 0;
    TR_ClientState* cs = &L->clientsState[c];
    const int F = cs->frameId;
    TR_ClientFrame* cf = &cs->frame[F];
    Client_Server* R = &L->pMainMem->cs_memory[c];
    TargetReq* slot = TR_GetFreeSlot(TO_FILE, c);
    if (slot == nullptr) {
        TR_RepostRequest(c, F);
        return TR_E_BUSY;
    }
    long maxLen = frameCapacity(L->pMainMem, c, F);
    // A negative length writes nothing, and one beyond the frame's capacity is cut to it, so the
    // slices never reach past the client's allocation.
    uint32_t len = length < 0 ? 0 : static_cast<uint32_t>(length > maxLen ? maxLen : length);
    TR_NextSlice(cf, len, TR_WHOLE_UNIT);
    slot->clientId = static_cast<uint8_t>(c);
    slot->bufId = static_cast<uint8_t>(R->frame[F].frame_id);
    slot->bPostDone = 0;
    slot->printLevel = printLevelOf(c);
    slot->u.toFile.cmd = TV_FWRITE;
    slot->nbData = 1;
    slot->data[0].offset = cf->currLen;
    slot->data[0].len = cf->sliceLen;
    TR_QueueSlot(TO_FILE, c, slot);
    if (cf->bMoreData) TR_RepostRequest(c, F);
    // The flush is optional: without a free slot it is left out and the data still gets written.
    TargetReq* flush = TR_GetFreeSlot(TO_FILE, c);
    if (flush != nullptr) {
        flush->clientId = static_cast<uint8_t>(c);
        flush->bufId = static_cast<uint8_t>(R->frame[F].frame_id);
        flush->printLevel = printLevelOf(c);
        flush->u.toFile.cmd = TV_FFLUSH;
        TR_QueueSlot(TO_FILE, c, flush);
    }
    // The reposted request brings TR_WriteWholeFrame back, which now finds the state at TV_FCLOSE.
    if (!cf->bMoreData) {
        cf->toFileState = TV_FCLOSE;
        TR_RepostRequest(c, F);
    }
    return 0;
}

// Writes a frame to a file of its own, one step per request: open, write, close. toFileState names
// the step due, and each step reposts the request until the close, which sets it back to TV_FOPEN
// for the next frame.
int TR_WriteWholeFrame(int c)
{
    TR_LocalData* L = ldTargetRequest;
    if (L == nullptr || c < 1 || c >= CS_MAX_CLIENTS) return 0;
    TR_ClientState* cs = &L->clientsState[c];
    const int F = cs->frameId;
    TR_ClientFrame* cf = &cs->frame[F];
    Frame* fr = &L->pMainMem->cs_memory[c].frame[F];
    if (cf->toFileState == TV_FWRITE) return TR_WriteClientData(c, 0, 0, fr->actualDataSize);
    // Any state other than TV_FWRITE and TV_FCLOSE counts as opening, so an unset state starts
    // properly.
    const bool opening = cf->toFileState != TV_FCLOSE;
    TargetReq* slot = TR_GetFreeSlot(TO_FILE, c);
    if (slot == nullptr) {
        TR_RepostRequest(c, F);
        return TR_E_BUSY;
    }
    slot->clientId = static_cast<uint8_t>(c);
    slot->bufId = static_cast<uint8_t>(fr->frame_id);
    slot->printLevel = printLevelOf(c);
    if (opening) {
        slot->u.toFile.cmd = TV_FOPEN;
        slot->u.toFile.mode = TR_WRITE_BIN;
        slot->bPostDone = 0;
        TR_QueueSlot(TO_FILE, c, slot);
        cf->toFileState = TV_FWRITE;
        TR_RepostRequest(c, F);
    } else {
        slot->u.toFile.cmd = TV_FCLOSE;
        // The frame is released by the close, not by the open or write before it, since the data
        // is still needed until then.
        slot->bPostDone = 1;
        TR_QueueSlot(TO_FILE, c, slot);
        cf->toFileState = TV_FOPEN;
    }
    return 0;
}

// Handles the system slot at pDataServer in one of three ways: a locked slot is passed over, one
// not ready is waited for and in the end locked, and a ready one is queued to the host. Returns 16
// when the caller should try again later, else 0 or the result of queueing.
int TR_SendSysData(char bInitializing)
{
    TR_LocalData* L = ldTargetRequest;
    if (L == nullptr || L->pSysMem == nullptr || gSysMemSlots <= 0) return 0;
    Sys_Mem* m = L->pSysMem;
    const int Q0 = gSysMemSlots;
    int k = m->pDataServer;
    if (k < 0 || k >= Q0) k = 0;
    const uint32_t S = static_cast<uint32_t>(k) * TAVO_SYS_SLOT_SIZE;
    char* s = m->dnd_data.pData + S;
    int result = 0;
    bool sent = false;
    if (s[TAVO_SYS_SLOT_LOCKED_OFFSET]) {
        m->pDataServer = k + 1 >= Q0 ? 0 : k + 1;
        TvFlagPost(&m->dnd_data.flagDone); // the skipped slot is free again
    } else if (!__atomic_load_n(s + TAVO_SYS_SLOT_READY_OFFSET, __ATOMIC_ACQUIRE)) {
        // Starting from 0, nine calls count up and return 16; the tenth resets the count and locks
        // the slot, so that one reply never completed cannot hold up those behind it. The next
        // call then steps over the slot.
        if (++m->skipCount < 10) {
            stdoutLine("______System ctrl: wait %d before lock", static_cast<int>(m->skipCount));
            result = 16;
        } else {
            m->skipCount = 0;
            s[TAVO_SYS_SLOT_LOCKED_OFFSET] = 1;
            stdoutLine("______System ctrl: frame locked", 0);
        }
    } else {
        TargetReq* slot = TR_GetFreeSlot(TO_HOST, CS_CLIENT_SYSTEM);
        if (slot == nullptr) {
            result = 16;
        } else {
            int32_t total = readAt<int32_t>(s + offsetof(CS_REPLY, totalLen));
            int32_t msgLen = readAt<int32_t>(s + offsetof(CS_REPLY, msgLen));
            int16_t cmd = readAt<int16_t>(s + offsetof(CS_REPLY, cmdCode));
            // msgLen is put right first because the total falls back on it: an invalid total
            // becomes the text offset plus msgLen, which fits the slot once msgLen is in range.
            if (msgLen < 0 || msgLen > TAVO_SYS_SLOT_TEXT_MAX) msgLen = 0;
            if (total < TAVO_SYS_SLOT_TEXT_OFFSET || total > TAVO_SYS_SLOT_SIZE) total = TAVO_SYS_SLOT_TEXT_OFFSET + msgLen;
            const bool printText = cmd == SYS_PRINT && msgLen > 0;
            slot->clientId = CS_CLIENT_SYSTEM;
            slot->bufId = 0;
            slot->printLevel = NEVER_LEVEL;
            slot->session = TavoSysReply_SlotSession(k);
            slot->u.toHost.bSendReply = 1;
            slot->u.toHost.reply.offset = S;
            slot->u.toHost.reply.len = static_cast<uint32_t>(total);
            slot->u.toHost.packetId = 0;
            slot->u.toHost.bLastPacket = 1;
            slot->u.toHost.totalLen = static_cast<uint32_t>(total);
            slot->nbData = 0;
            // A printed text is still needed for the log after it was sent, so in that case the
            // file request releases the slot instead of this one.
            slot->bPostDone = printText ? 0 : 1;
            if (cmd == SYS_RESET || cmd == SYS_DISCONNECT || cmd == SYS_CLOSE_OTHER) L->bResetFeedbackSent = 1;
            result = TR_QueueSlot(TO_HOST, CS_CLIENT_SYSTEM, slot);
            if (printText) {
                // The log copy: a write, then a flush that frees the slot. With room for one
                // request the write frees it; with none the copy is skipped and the slot freed.
                const int room = TR_HasFreeSlots(TO_FILE, CS_CLIENT_SYSTEM, 2);
                if (room == 0) {
                    TvFlagPost(&m->dnd_data.flagDone);
                } else {
                    TargetReq* w = TR_GetFreeSlot(TO_FILE, CS_CLIENT_SYSTEM);
                    w->clientId = CS_CLIENT_SYSTEM;
                    w->u.toFile.cmd = TV_FWRITE;
                    w->nbData = 1;
                    w->data[0].offset = S + TAVO_SYS_SLOT_TEXT_OFFSET;
                    w->data[0].len = static_cast<uint32_t>(msgLen);
                    // The text carries its terminating zero; the log gets the text alone.
                    if (s[TAVO_SYS_SLOT_TEXT_OFFSET + msgLen - 1] == '\0') --w->data[0].len;
                    w->bPostDone = room == 1 ? 1 : 0;
                    TR_QueueSlot(TO_FILE, CS_CLIENT_SYSTEM, w);
                    if (room >= 2) {
                        TargetReq* f = TR_GetFreeSlot(TO_FILE, CS_CLIENT_SYSTEM);
                        f->clientId = CS_CLIENT_SYSTEM;
                        f->u.toFile.cmd = TV_FFLUSH;
                        f->bPostDone = 1;
                        TR_QueueSlot(TO_FILE, CS_CLIENT_SYSTEM, f);
                    }
                }
            }
            m->pDataServer = k + 1 >= Q0 ? 0 : k + 1;
            sent = true;
        }
    }
    // A request came in for a reply and none was sent, so it is given back, also after a slot was
    // skipped or locked; otherwise the reply in a later slot would have no request left to send
    // it.
    if (!sent) {
        if (bInitializing) TvFlagPost(&m->nbRequest);
        else TR_RepostRequest(CS_CLIENT_SYSTEM, 0);
    }
    return result;
}

} // extern "C"

// ---- File-writer groups: MAT files written a packet at a time (frame types 1 to 3) ----

namespace {

constexpr int kPacketArea = 4142; // packets begin after the 4096 file bytes and the 46 reply bytes

// The client, frame and data block that the file functions below share. It holds borrowed pointers
// into main memory and is filled anew by fileFrame on each call.
struct FileFrame {
    Client_Server* R;
    Frame* fr;
    CS_DATA* B;
    int F;
};

// Returns false for a client that is no group, is inactive or has no data block. The functions
// below rely on true to use ldTargetRequest and the frame without checking again.
bool fileFrame(int c, FileFrame& out)
{
    TR_LocalData* L = ldTargetRequest;
    if (L == nullptr || c < CS_CLIENT_FIRST_GROUP || c >= CS_MAX_CLIENTS) return false;
    out.R = &L->pMainMem->cs_memory[c];
    out.F = L->clientsState[c].frameId;
    out.fr = &out.R->frame[out.F];
    out.B = out.fr->dnd_data;
    return out.B != nullptr && out.R->active;
}

// Fills the fields common to all file requests but does not queue; the caller adds mode, position
// or data and calls TR_QueueSlot. Null when no slot is free, which callers that checked the room
// beforehand do not test.
TargetReq* fileSlot(int c, const FileFrame& f, FILE_CMD_TYPE cmd, char bPostDone, int printLevel)
{
    TargetReq* s = TR_GetFreeSlot(TO_FILE, c);
    if (s == nullptr) return nullptr;
    s->clientId = static_cast<uint8_t>(c);
    s->bufId = static_cast<uint8_t>(f.fr->frame_id);
    s->bPostDone = bPostDone;
    s->printLevel = printLevel;
    s->u.toFile.cmd = cmd;
    return s;
}

// The header of the file's one matrix at offset 0 of the frame's data: its length.
uint32_t putMatHeader(const FileFrame& f, int rows, int columns, const char* varName)
{
    // The name is cut to the size of the client's own field, and a null name becomes an empty one.
    char name[sizeof f.R->writeFileVarName];
    snprintf(name, sizeof name, "%s", varName ? varName : "");
    // A MAT level 4 header: type, rows, columns, imaginary flag and name length with its
    // terminating zero. Type 0 is a full matrix of little-endian doubles, stored by columns, so
    // appended packets simply add columns. The name "abc" gives 20 + 4 = 24 bytes; the length
    // depends on the name alone, so the header can be rewritten in place.
    int32_t h[5] = {0, rows, columns, 0, static_cast<int32_t>(strlen(name) + 1)};
    memcpy(f.B->pData, h, sizeof h);
    memcpy(f.B->pData + sizeof h, name, strlen(name) + 1);
    return static_cast<uint32_t>(sizeof h + strlen(name) + 1);
}

// Does not repost on a full queue; that is up to the caller.
int queueHeader(int c, const FileFrame& f, char bPostDone, int rows, int columns, const char* varName)
{
    TargetReq* s = fileSlot(c, f, TV_FWRITE, bPostDone, printLevelOf(c));
    if (s == nullptr) return TR_E_BUSY;
    s->nbData = 1;
    s->data[0].offset = 0;
    s->data[0].len = putMatHeader(f, rows, columns, varName);
    TR_QueueSlot(TO_FILE, c, s);
    return 0;
}

// Opens the file and writes a header with 0 columns to hold the place until closeMatFile knows the
// count. The header slot, being the second, carries bPostDone.
int openMatFile(int c, const FileFrame& f)
{
    f.R->totalColumn = 0;
    // Room for both requests is required first, so the file is never opened without its header
    // following.
    if (TR_HasFreeSlots(TO_FILE, c, 2) < 2) {
        TR_RepostRequest(c, f.F);
        return TR_E_BUSY;
    }
    TargetReq* s = fileSlot(c, f, TV_FOPEN, 0, ALWAYS_LEVEL);
    s->u.toFile.mode = TR_WRITE_BIN;
    TR_QueueSlot(TO_FILE, c, s);
    queueHeader(c, f, 1, f.R->totalRow, 0, f.R->writeFileVarName);
    return 0;
}

// Fills slot `s` with the next slice of the `len` bytes of the packet at P, a ring of `size` bytes
// whose oldest sample is at the offset in `table` (read when the packet starts): one piece, or
// two where the slice crosses the ring's end. cf->bMoreData tells whether slices are left.
void packetSlice(TargetReq* s, TR_ClientFrame* cf, const FileFrame& f, uint32_t P, int size, uint32_t len, long table)
{
    // The start offset is read once per packet; later slices go on from dataOffset. Clearing
    // accumLen keeps TR_NextSlice from counting these slices in packetCount.
    if (!cf->bMoreData) {
        uint32_t start = readAt<uint32_t>(f.B->pData + table);
        cf->dataOffset = start < static_cast<uint32_t>(size) ? static_cast<int>(start) : 0;
        cf->accumLen = 0;
    }
    TR_NextSlice(cf, len, TR_WHOLE_UNIT);
    // r is what remains up to the ring's end. For a ring of 1000 starting at 700 and a slice of
    // 1000, the pieces are 300 bytes at P + 700 and 700 at P.
    const uint32_t n = cf->sliceLen, r = static_cast<uint32_t>(size - cf->dataOffset);
    if (r < n) {
        s->nbData = 2;
        s->data[0] = {P + static_cast<uint32_t>(cf->dataOffset), r};
        s->data[1] = {P, n - r};
        cf->dataOffset = static_cast<int>(n - r);
    } else {
        s->nbData = 1;
        s->data[0] = {P + static_cast<uint32_t>(cf->dataOffset), n};
        cf->dataOffset += static_cast<int>(n);
        // A slice that ends exactly at the ring's end takes this branch as one piece, so the
        // offset has to wrap here.
        if (cf->dataOffset >= size) cf->dataOffset = 0;
    }
}

// Queues the next slice of the samples the group took into a packet it never posted, so a file
// that closes mid-packet still holds every sample: 0 when all are queued (or there were none),
// 1 while slices are left, 16 when the file queue has no free slot. The samples follow the
// written packets only when none is still waiting; otherwise they are dropped with the rest.
int writePartialPacket(int c, const FileFrame& f)
{
    Client_Server* R = f.R;
    const int size = f.fr->actualDataSize, area = f.fr->WtfMaxDataSize;
    // One column is 8 bytes per row, and a length that ends inside a column is cut back: with 3
    // rows, 100 bytes become 96, or 4 columns.
    const int column = 8 * (R->totalRow > 0 ? R->totalRow : 1);
    int len = __atomic_load_n(&R->partialDataSize, __ATOMIC_ACQUIRE);
    len -= len > 0 ? len % column : 0;
    if (len <= 0) return 0;
    const int pos = R->pDataClient;
    // The start offsets, 4 bytes per packet, follow the packet area. With size 1000, area 3000 and
    // pos 2000, the entry is at 4142 + 3000 + 8 = 7150.
    const long table = size > 0 ? static_cast<long>(kPacketArea) + area + 4L * (pos / size) : 0;
    if (size <= 0 || len > size || pos < 0 || pos + size > area || table + 4 > frameDataBytes(R) ||
        __atomic_load_n(&R->nbFrameToWrite, __ATOMIC_ACQUIRE) > 0) {
        SL_ERROR("Group %d: last %d samples not written (packet size %d, area %d)", c - CS_CLIENT_FIRST_GROUP + 1,
                 len / column, size, area);
        __atomic_store_n(&R->partialDataSize, 0, __ATOMIC_RELEASE);
        return 0;
    }
    TargetReq* s = fileSlot(c, f, TV_FWRITE, 0, printLevelOf(c));
    if (s == nullptr) return TR_E_BUSY;
    TR_ClientFrame* cf = &ldTargetRequest->clientsState[c].frame[f.F];
    packetSlice(s, cf, f, static_cast<uint32_t>(kPacketArea + pos), size, static_cast<uint32_t>(len), table);
    const bool more = cf->bMoreData != 0;
    // partialDataSize is cleared and the columns counted with the last slice alone; until then a
    // further call finds the same length and continues, and after it a repeated call returns 0.
    if (!more) {
        R->totalColumn += len / column;
        __atomic_store_n(&R->partialDataSize, 0, __ATOMIC_RELEASE);
    }
    TR_QueueSlot(TO_FILE, c, s);
    return more ? 1 : 0;
}

// Finishes the file in steps that can be repeated: the partial packet, then the header with the
// final column count, then the close.
int closeMatFile(int c, const FileFrame& f)
{
    if (__atomic_load_n(&f.R->nbFrameToWrite, __ATOMIC_ACQUIRE) > 0) stdoutLine("Please report proccess warning 1 (%d)", c);
    // The samples of the unfinished packet go in before the header takes the final count.
    if (int r = writePartialPacket(c, f)) {
        TR_RepostRequest(c, f.F);
        return r == TR_E_BUSY ? TR_E_BUSY : 0;
    }
    // Seek, header and close are queued together or not at all. A retry from here writes no
    // samples twice, as partialDataSize is already 0.
    if (TR_HasFreeSlots(TO_FILE, c, 3) < 3) {
        TR_RepostRequest(c, f.F);
        return TR_E_BUSY;
    }
    TargetReq* s = fileSlot(c, f, TV_FSEEK, 0, printLevelOf(c));
    s->u.toFile.offset = 0;
    s->u.toFile.origin = SEEK_SET;
    TR_QueueSlot(TO_FILE, c, s);
    // The new header covers exactly the bytes of the one written at opening, because the variable
    // name is the same.
    queueHeader(c, f, 0, f.R->totalRow, f.R->totalColumn, f.R->writeFileVarName);
    TR_QueueSlot(TO_FILE, c, fileSlot(c, f, TV_FCLOSE, 1, ALWAYS_LEVEL));
    return 0;
}

} // namespace

extern "C" {

// Returns TR_E_BUSY without reposting when no slot is free, so the caller has to call again
// itself.
int TR_WriteMatFile_Header(int c, char bPostDone, int rows, int columns, const char* varName)
{
    FileFrame f;
    if (!fileFrame(c, f)) return 0;
    return queueHeader(c, f, bPostDone, rows, columns, varName);
}

// Closes the file as it stands: neither the partial packet nor the column count in the header is
// written, unlike in closeMatFile.
int TR_CloseFile(int c, char)
{
    FileFrame f;
    if (!fileFrame(c, f)) return 0;
    TargetReq* s = fileSlot(c, f, TV_FCLOSE, 1, printLevelOf(c));
    if (s == nullptr) {
        TR_RepostRequest(c, f.F);
        return TR_E_BUSY;
    }
    TR_QueueSlot(TO_FILE, c, s);
    return 0;
}

// Writes one slice of the packet at pDataServer. The packet area is a ring of whole packets: with
// area 3500 and size 1000 the packets lie at 0, 1000 and 2000, and the last 500 bytes are not
// used. wtfFrameCount is the packet's index and selects its start offset.
int TR_WriteMatFile_Frame(int c)
{
    FileFrame f;
    if (!fileFrame(c, f)) return 0;
    TR_ClientFrame* cf = &ldTargetRequest->clientsState[c].frame[f.F];
    Client_Server* R = f.R;
    const int size = f.fr->actualDataSize, area = f.fr->WtfMaxDataSize;
    const int k = cf->wtfFrameCount;
    // The packet and its offset entry must lie in the frame: a group that does not describe its
    // packets consistently gets the packet dropped (and its flag posted), never a read past them.
    const long table = static_cast<long>(kPacketArea) + area + 4L * k;
    if (size <= 0 || area < size || R->pDataServer < 0 || R->pDataServer + size > area || k < 0 ||
        k >= area / size || table + 4 > frameDataBytes(R)) {
        SL_ERROR("Group %d: invalid file packet (size %d, area %d); dropped", c - CS_CLIENT_FIRST_GROUP + 1, size, area);
        // The position and index go back to 0 together, as the index must keep matching the
        // packet's place in the area.
        cf->bMoreData = 0;
        R->pDataServer = 0;
        cf->wtfFrameCount = 0;
        __atomic_fetch_sub(&R->nbFrameToWrite, 1, __ATOMIC_ACQ_REL);
        TvFlagPost(&f.B->flagDone);
        return 0;
    }
    // A packet's last slice is followed by a flush, which posts its done flag: a packet is done
    // once it is in the file, and a file that cannot take it (a full disk) is named then, not at
    // its close. Room for both is checked first, so a packet never waits between them.
    if (TR_HasFreeSlots(TO_FILE, c, 2) < 2) {
        TR_RepostRequest(c, f.F);
        return TR_E_BUSY;
    }
    TargetReq* s = fileSlot(c, f, TV_FWRITE, 0, printLevelOf(c));
    packetSlice(s, cf, f, static_cast<uint32_t>(kPacketArea + R->pDataServer), size, static_cast<uint32_t>(size), table);
    const bool last = !cf->bMoreData;
    if (last) {
        const int rows = R->totalRow > 0 ? R->totalRow : 1;
        // Size divided by the bytes of a column: 2400 bytes with 3 rows add 100 columns.
        // closeMatFile puts the sum in the header.
        R->totalColumn += static_cast<int>(static_cast<unsigned>(size) / (8u * static_cast<unsigned>(rows)));
        R->pDataServer += size;
        ++cf->wtfFrameCount;
        // The next packet must fit whole, so a shorter rest sends the position back to the start.
        if (area - R->pDataServer < size) {
            R->pDataServer = 0;
            cf->wtfFrameCount = 0;
        }
        // Counted before the write is queued: the flag the write posts then finds the count final.
        __atomic_fetch_sub(&R->nbFrameToWrite, 1, __ATOMIC_ACQ_REL);
    } else {
        TR_RepostRequest(c, f.F);
    }
    TR_QueueSlot(TO_FILE, c, s);
    if (last) {
        // Taken after the write is queued: the main thread's interface has one slot.
        TargetReq* flush = fileSlot(c, f, TV_FFLUSH, 1, printLevelOf(c));
        // Without a flush slot the flag is posted directly, since the group would otherwise wait
        // for a packet that is already queued.
        if (flush != nullptr) TR_QueueSlot(TO_FILE, c, flush);
        else TvFlagPost(&f.B->flagDone);
    }
    return 0;
}

// Returns 1 while slices are left and TR_E_BUSY on a full queue, without reposting in either case,
// so the caller must repeat the call until it gets 0.
int TR_WriteMatFile_Partial(int c)
{
    FileFrame f;
    if (!fileFrame(c, f)) return 0;
    return writePartialPacket(c, f);
}

// Any type other than open and packet closes the file.
int TR_ProcessFileRequest(int c, int type)
{
    FileFrame f;
    if (!fileFrame(c, f)) return 0;
    if (type == TR_FRAME_FILE_OPEN) return openMatFile(c, f);
    if (type == TR_FRAME_FILE_PACKET) return TR_WriteMatFile_Frame(c);
    return closeMatFile(c, f);
}

} // extern "C"
