// libFuzzer target for what the links take from outside: UDP link datagrams and the controller's
// records. The first byte picks the reader, the rest is the input. Each reader must either refuse
// the bytes or accept them with everything it hands on lying inside them and within its limits;
// the re-encoding of an accepted datagram header must give back the same header.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "links/CommRtRecords.h"

namespace {
void require(bool ok)
{
    if (!ok) abort();
}

void datagram(const uint8_t* d, size_t n, size_t maxData)
{
    if (CommRtUdpCheck(d, n, maxData) != 0) return;
    COMMRT_UDP_DATA h;
    memcpy(&h, d, COMMRT_UDP_HEADER);
    require(n >= COMMRT_UDP_OVERHEAD + static_cast<size_t>(h.length));
    require(h.srcLogicalNode < COMMRT_MAX_NODES && h.cmd <= COMMRT_UDP_CMD_STOP);
    if (h.cmd == COMMRT_UDP_CMD_DATA) require(h.length <= maxData && h.length <= COMMRT_UDP_MAX_DATA);
    else require(h.length == 0);
    uint8_t again[COMMRT_UDP_HEADER];
    CommRtUdpEncodeHeader(again, h.srcLogicalNode, h.cmd, h.length, h.count);
    require(memcmp(again + 2, d + 2, 4) == 0 && memcmp(again + 8, d + 8, 8) == 0);
}

void common(const uint8_t* d, size_t n)
{
    const COMMRT_EXTRA_INFO* items[COMMRT_MAX_NODES];
    int count = -1;
    if (CommRtWalkCommon(d, n, items, &count) != 0) return;
    require(count >= 0 && count <= COMMRT_MAX_NODES);
    size_t at = 2;
    for (int i = 0; i < count; ++i) {
        const uint8_t* item = reinterpret_cast<const uint8_t*>(items[i]);
        require(item == d + at);
        uint16_t len, node;
        memcpy(&len, item, 2);
        memcpy(&node, item + 2, 2);
        require(node < COMMRT_MAX_NODES);
        at += COMMRT_EXTRA_INFO_HEAD + len;
        require(at <= n);
    }
    require(at == n);
}

void nodeAddrs(const uint8_t* d, size_t n)
{
    COMMRT_NODE_ADDR_PARAMS p;
    memset(&p, 0xA5, sizeof p);
    if (CommRtDecodeNodeAddrs(d, n, &p) != 0) return;
    require(p.numNodes <= COMMRT_MAX_NODES);
    require(SYS_CTL_HEADER_SIZE + 2 + static_cast<size_t>(p.numNodes) * 10 <= n);
    for (int i = 0; i < p.numNodes; ++i) require(p.naParams[i].logicalNode < COMMRT_MAX_NODES);
}

void fixed(const uint8_t* d, size_t n)
{
    static const struct {
        uint8_t code;
        size_t size;
    } kinds[] = {{COMMRT_CODE_NODE_STATUS, NODE_STATUS_SIZE},
                 {COMMRT_CODE_PID_PORTS, NODE_PID_PORTS_SIZE},
                 {COMMRT_CODE_ADDR_STATUS, NODE_ADDR_PORTS_STATUS_SIZE}};
    for (const auto& k : kinds) {
        if (CommRtCheckFixed(d, n, k.code, k.size) != 0) continue;
        SYS_CTL_HEADER h;
        memcpy(&h, d, sizeof h);
        require(n == k.size && h.len == k.size && h.commandCode == k.code);
    }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    const uint8_t pick = data[0];
    const uint8_t* d = data + 1;
    size_t n = size - 1;
    // The body is copied so that reads past it are caught exactly at its end.
    uint8_t* body = static_cast<uint8_t*>(malloc(n > 0 ? n : 1));
    if (body == nullptr) return 0;
    memcpy(body, d, n);
    switch (pick % 4) {
    case 0: datagram(body, n, (pick >> 2) % 2 ? COMMRT_UDP_MAX_DATA : 16); break;
    case 1: common(body, n); break;
    case 2: nodeAddrs(body, n); break;
    default: fixed(body, n); break;
    }
    free(body);
    return 0;
}
