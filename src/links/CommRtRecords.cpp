// Controller records and UDP datagram header: encoding and validation.
#include "links/CommRtRecords.h"

#include <string.h>

#include "links/CommRt.h"

// Converts the controller records and the UDP header between structs and bytes. The encoders fill
// a packed struct and copy it out whole; the checking functions first compare the received size
// with what they are about to read, then copy fields out with memcpy, so the buffers need no
// alignment. Nothing is kept between calls.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the records are little-endian and copied as they lie");

namespace {
// `len` counts the whole record including these 7 bytes, and nbSubsys goes out as 0.
void header(void* out, uint32_t len, uint8_t code)
{
    SYS_CTL_HEADER h{len, code, 0};
    memcpy(out, &h, sizeof h);
}
}  // namespace

extern "C" {

void CommRtEncodePidPorts(uint8_t out[NODE_PID_PORTS_SIZE], uint16_t node, int32_t mainPid, int32_t recvPid,
                          int32_t sendPid, uint16_t recvPort, uint16_t sendPort)
{
    NODE_PID_PORTS r;
    memset(&r, 0, sizeof r);
    header(&r.h, NODE_PID_PORTS_SIZE, COMMRT_CODE_PID_PORTS);
    r.logicalNode = node;
    r.mainPid = mainPid;
    r.recvProcPid = recvPid;
    r.sendProcPid = sendPid;
    r.recvProcPort = recvPort;
    r.sendProcPort = sendPort;
    memcpy(out, &r, sizeof r);
}

void CommRtEncodeAddrStatus(uint8_t out[NODE_ADDR_PORTS_STATUS_SIZE], uint16_t node, uint16_t udpPort,
                            const uint8_t hw[6], const Union_Status* status)
{
    NODE_ADDR_PORTS_STATUS r;
    memset(&r, 0, sizeof r);
    header(&r.h, NODE_ADDR_PORTS_STATUS_SIZE, COMMRT_CODE_ADDR_STATUS);
    r.logicalNode = node;
    r.udpInPort = udpPort;
    // Without a hardware address, or a status below, the field keeps the zeros of the memset.
    if (hw) memcpy(r.clanHwAddr, hw, 6);
    if (status) r.status = *status;
    memcpy(out, &r, sizeof r);
}

void CommRtEncodeNodeStatus(uint8_t out[NODE_STATUS_SIZE], uint16_t node, const Union_Status* status)
{
    NODE_STATUS r;
    memset(&r, 0, sizeof r);
    header(&r.h, NODE_STATUS_SIZE, COMMRT_CODE_NODE_STATUS);
    r.logicalNode = node;
    if (status) r.status = *status;
    memcpy(out, &r, sizeof r);
}

int CommRtCheckFixed(const uint8_t* rec, size_t n, uint8_t code, size_t size)
{
    // The minimum size is tested as well, so the header copy stays inside the buffer even if a
    // caller passes a `size` below 7.
    if (rec == nullptr || n != size || n < SYS_CTL_HEADER_SIZE) return COMMRT_E_INVALID;
    SYS_CTL_HEADER h;
    memcpy(&h, rec, sizeof h);
    return (h.len == size && h.commandCode == code) ? COMMRT_OK : COMMRT_E_INVALID;
}

int CommRtDecodeNodeAddrs(const uint8_t* rec, size_t n, COMMRT_NODE_ADDR_PARAMS* out)
{
    if (rec == nullptr || out == nullptr || n < SYS_CTL_HEADER_SIZE + 2) return COMMRT_E_INVALID;
    SYS_CTL_HEADER h;
    memcpy(&h, rec, sizeof h);
    if (h.len != n || h.commandCode != COMMRT_CODE_NODE_ADDRS) return COMMRT_E_INVALID;
    uint16_t num;
    memcpy(&num, rec + SYS_CTL_HEADER_SIZE, 2);
    // Three nodes need 7 + 2 + 30 = 39 bytes. The cap on num also keeps the copy within p.
    if (num > COMMRT_MAX_NODES || SYS_CTL_HEADER_SIZE + 2 + static_cast<size_t>(num) * 10 > n) return COMMRT_E_INVALID;
    // Entries are checked in this local copy, so *out stays untouched when a node is out of range.
    COMMRT_NODE_ADDR_PARAM p[COMMRT_MAX_NODES];
    memcpy(p, rec + SYS_CTL_HEADER_SIZE + 2, static_cast<size_t>(num) * 10);
    for (int i = 0; i < num; ++i)
        if (p[i].logicalNode >= COMMRT_MAX_NODES) return COMMRT_E_INVALID;
    out->numNodes = num;
    memcpy(out->naParams, p, static_cast<size_t>(num) * 10);
    return 0;
}

int CommRtWalkCommon(const uint8_t* body, size_t n, const COMMRT_EXTRA_INFO** items, int* count)
{
    if (body == nullptr || n < 2) return COMMRT_E_INVALID;
    uint16_t num;
    memcpy(&num, body, 2);
    if (num > COMMRT_MAX_NODES) return COMMRT_E_INVALID;
    size_t at = 2;
    for (int i = 0; i < num; ++i) {
        // `at` never passes n, so the subtraction cannot wrap. Items with 4 and 0 info bytes move
        // it from 2 to 12 to 18.
        if (n - at < COMMRT_EXTRA_INFO_HEAD) return COMMRT_E_INVALID;
        uint16_t len, node;
        memcpy(&len, body + at, 2);
        memcpy(&node, body + at + 2, 2);
        if (node >= COMMRT_MAX_NODES || n - at - COMMRT_EXTRA_INFO_HEAD < len) return COMMRT_E_INVALID;
        // Points into `body` without copying, so the entries live only as long as the body. Some
        // may already be stored when a later item fails; *count is set only on success.
        if (items) items[i] = reinterpret_cast<const COMMRT_EXTRA_INFO*>(body + at);
        at += COMMRT_EXTRA_INFO_HEAD + len;
    }
    // Bytes left over after the last item make the body invalid.
    if (at != n) return COMMRT_E_INVALID;
    if (count) *count = num;
    return 0;
}

void CommRtUdpEncodeHeader(uint8_t out[COMMRT_UDP_HEADER], uint16_t src, uint16_t cmd, uint32_t length, uint32_t count)
{
    COMMRT_UDP_DATA h;
    // The struct is one byte longer than the header because of data[1], so sizes here use
    // COMMRT_UDP_HEADER, not sizeof. The two unused fields go out as 0.
    memset(&h, 0, COMMRT_UDP_HEADER);
    h.srcLogicalNode = src;
    h.cmd = cmd;
    h.length = length;
    h.count = count;
    memcpy(out, &h, COMMRT_UDP_HEADER);
}

int CommRtUdpCheck(const uint8_t* dgram, size_t n, size_t maxData)
{
    if (dgram == nullptr || n < COMMRT_UDP_OVERHEAD) return COMMRT_E_INVALID;
    COMMRT_UDP_DATA h;
    memcpy(&h, dgram, COMMRT_UDP_HEADER);
    if (h.srcLogicalNode >= COMMRT_MAX_NODES || h.cmd > COMMRT_UDP_CMD_STOP) return COMMRT_E_INVALID;
    if (h.cmd != COMMRT_UDP_CMD_DATA) return h.length == 0 ? COMMRT_OK : COMMRT_E_INVALID;
    if (h.length > maxData || h.length > COMMRT_UDP_MAX_DATA) return COMMRT_E_INVALID;
    // 100 data bytes need a datagram of at least 119: 16 header, 100 data, 3 trailer. A longer one
    // passes too.
    return n >= COMMRT_UDP_OVERHEAD + static_cast<size_t>(h.length) ? COMMRT_OK : COMMRT_E_INVALID;
}

}  // extern "C"
