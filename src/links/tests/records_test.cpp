// Controller records and UDP datagram header: every length and count is checked against the bytes.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "links/CommRtRecords.h"

namespace {
// The length field, the count and the real node list are set independently, so a caller can make
// them contradict each other. Three nodes take 9 + 10 * 3 = 39 bytes, and passing 40 as the length
// or 4 as the count spoils just that one field.
std::vector<uint8_t> nodeAddrs(uint32_t lenField, uint16_t num, std::vector<uint16_t> nodes, size_t pad = 0)
{
    std::vector<uint8_t> r(9 + 10 * nodes.size() + pad, 0);
    memcpy(&r[0], &lenField, 4);
    r[4] = COMMRT_CODE_NODE_ADDRS;
    memcpy(&r[7], &num, 2);
    for (size_t i = 0; i < nodes.size(); ++i) {
        memcpy(&r[9 + 10 * i], &nodes[i], 2);
        // Each entry gets its own port, so a decoder that mixes up entries is caught: the third
        // node must come back with 1002.
        uint16_t port = static_cast<uint16_t>(1000 + i);
        memcpy(&r[11 + 10 * i], &port, 2);
    }
    return r;
}

// Builds a two-byte count followed by items packed without padding, each a six-byte header and its
// info. A negative override writes the true number of items; zero or more writes a count that may
// disagree with them.
std::vector<uint8_t> common(std::vector<std::pair<uint16_t, std::vector<uint8_t>>> items, int numOverride = -1)
{
    std::vector<uint8_t> b(2);
    uint16_t n = static_cast<uint16_t>(numOverride >= 0 ? numOverride : static_cast<int>(items.size()));
    memcpy(&b[0], &n, 2);
    for (auto& [node, info] : items) {
        // The header opens with the info size alone, not counting its own six bytes, so the next
        // item starts at 6 + size from this one.
        uint16_t h[3] = {static_cast<uint16_t>(info.size()), node, 0};
        b.insert(b.end(), reinterpret_cast<uint8_t*>(h), reinterpret_cast<uint8_t*>(h) + 6);
        b.insert(b.end(), info.begin(), info.end());
    }
    return b;
}
}  // namespace

TEST(ControllerRecords, FixedRecordsEncodeToTheirLayout)
{
    uint8_t pp[NODE_PID_PORTS_SIZE];
    CommRtEncodePidPorts(pp, 3, 1234, 0, 0, 17510, 17511);
    uint32_t len;
    memcpy(&len, pp, 4);
    uint16_t node, recvPort, sendPort;
    int32_t pid;
    // The fields sit at odd offsets with no padding between them, so they are copied out; reading
    // them through a cast pointer could be misaligned.
    memcpy(&node, pp + 7, 2);
    memcpy(&pid, pp + 9, 4);
    memcpy(&recvPort, pp + 21, 2);
    memcpy(&sendPort, pp + 23, 2);
    EXPECT_EQ(len, 25u);
    EXPECT_EQ(pp[4], 24);
    EXPECT_EQ(node, 3);
    EXPECT_EQ(pid, 1234);
    EXPECT_EQ(recvPort, 17510);
    EXPECT_EQ(sendPort, 17511);

    Union_Status s{};
    // This value needs more than 16 bits and the other goes into the last word set, so a status
    // that is narrowed or cut short fails the comparisons below.
    s.w[0] = 0x12345;
    s.w[5] = 7;
    uint8_t as[NODE_ADDR_PORTS_STATUS_SIZE];
    const uint8_t hw[6] = {1, 2, 3, 4, 5, 6};
    CommRtEncodeAddrStatus(as, 2, 40000, hw, &s);
    EXPECT_EQ(CommRtCheckFixed(as, sizeof as, COMMRT_CODE_ADDR_STATUS, NODE_ADDR_PORTS_STATUS_SIZE), 0);
    uint16_t port;
    memcpy(&port, as + 9, 2);
    EXPECT_EQ(port, 40000);
    EXPECT_EQ(as[11], 1);
    EXPECT_EQ(memcmp(as + 17, &s, 24), 0);

    uint8_t ns[NODE_STATUS_SIZE];
    CommRtEncodeNodeStatus(ns, 1, &s);
    EXPECT_EQ(CommRtCheckFixed(ns, sizeof ns, COMMRT_CODE_NODE_STATUS, NODE_STATUS_SIZE), 0);
    EXPECT_EQ(memcmp(ns + 9, &s, 24), 0);
}

TEST(ControllerRecords, FixedRecordCheckRefusesWrongLengthsAndCodes)
{
    uint8_t ns[NODE_STATUS_SIZE];
    // A null status is allowed here, as the checks below concern the length and code, not the
    // status contents.
    CommRtEncodeNodeStatus(ns, 1, nullptr);
    // 32 bytes are too few, since the 24 status bytes that start at offset 9 end at 33.
    EXPECT_EQ(CommRtCheckFixed(ns, 32, COMMRT_CODE_NODE_STATUS, NODE_STATUS_SIZE), 22);
    EXPECT_EQ(CommRtCheckFixed(ns, sizeof ns, COMMRT_CODE_COMMON_EXTRA_INFO, NODE_STATUS_SIZE), 22);
    // The record's own length field is spoiled last, while buffer size and code are right, so only
    // the mismatch inside the record can cause this refusal.
    ns[0] = 34;
    EXPECT_EQ(CommRtCheckFixed(ns, sizeof ns, COMMRT_CODE_NODE_STATUS, NODE_STATUS_SIZE), 22);
}

TEST(ControllerRecords, NodeAddressRecordIsCheckedAgainstItsBytes)
{
    // The 66-node record has a matching length and count, so it is the table limit that refuses
    // it. Likewise 29 = 9 + 10 * 2 is right for two nodes, leaving node 65 as the reason.
    struct Case {
        const char* what;
        std::vector<uint8_t> rec;
        int rc;
    } cases[] = {
        {"three nodes", nodeAddrs(39, 3, {1, 2, 7}), 0},
        {"length field differs from bytes", nodeAddrs(40, 3, {1, 2, 7}), 22},
        {"count beyond the bytes", nodeAddrs(39, 4, {1, 2, 7}), 22},
        {"count beyond the table", nodeAddrs(9 + 10 * 66, 66, std::vector<uint16_t>(66, 1)), 22},
        {"node beyond the table", nodeAddrs(29, 2, {1, 65}), 22},
        {"header only", std::vector<uint8_t>(7, 0), 22},
    };
    for (auto& c : cases) {
        COMMRT_NODE_ADDR_PARAMS p{};
        EXPECT_EQ(CommRtDecodeNodeAddrs(c.rec.data(), c.rec.size(), &p), c.rc) << c.what;
        if (c.rc == 0) {
            EXPECT_EQ(p.numNodes, 3);
            EXPECT_EQ(p.naParams[2].logicalNode, 7);
            EXPECT_EQ(p.naParams[2].udpRecvPort, 1002);
        }
    }
}

TEST(ControllerRecords, CombinedRecordItemsFollowEachOther)
{
    // The items start at offsets 2, 12 and 18. The empty one still takes its six header bytes, so
    // a walk that skipped it wrongly would misread node 3.
    auto body = common({{1, {9, 9, 9, 9}}, {2, {}}, {3, {5}}});
    const COMMRT_EXTRA_INFO* items[COMMRT_MAX_NODES];
    int count = 0;
    ASSERT_EQ(CommRtWalkCommon(body.data(), body.size(), items, &count), 0);
    ASSERT_EQ(count, 3);
    // An item of 4 info bytes puts the next one 10 bytes after it.
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(items[1]) - reinterpret_cast<const uint8_t*>(items[0]), 10);
    EXPECT_EQ(items[2]->logicalNode, 3);
    EXPECT_EQ(items[2]->info[0], 5);

    struct Case {
        const char* what;
        std::vector<uint8_t> body;
    } bad[] = {
        {"count above the items", common({{1, {1}}}, 2)},
        {"bytes after the items", [] { auto b = common({{1, {1}}}); b.push_back(0); return b; }()},
        {"info cut short", [] { auto b = common({{1, {1, 2, 3}}}); b.pop_back(); return b; }()},
        {"node beyond the table", common({{65, {}}})},
        {"count beyond the table", common({}, 66)},
        {"no count", std::vector<uint8_t>(1, 0)},
    };
    // Both outputs are null, so the walk must also work as a pure check. Some of these bodies hold
    // a sound first item before the fault, so it gets past that item with nowhere to store it.
    for (auto& c : bad) EXPECT_EQ(CommRtWalkCommon(c.body.data(), c.body.size(), nullptr, nullptr), 22) << c.what;
}

namespace {
// A body laid at the very end of a readable page, the next page unreadable: a walk that reads one
// byte past the body faults at once instead of reading what happens to lie there.
class GuardedBody {
public:
    // The bytes must fit in one page, because data() counts back from the page boundary and would
    // otherwise land before the mapping.
    explicit GuardedBody(const std::vector<uint8_t>& bytes) : size_(bytes.size())
    {
        page_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        // One mapping of two pages guarantees that the guard page directly follows the readable
        // one.
        void* m = mmap(nullptr, 2 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        // A failed mmap returns MAP_FAILED, not null, so it is turned into null here for the
        // destructor and ok() to test.
        base_ = m == MAP_FAILED ? nullptr : static_cast<uint8_t*>(m);
        if (base_ == nullptr || mprotect(base_ + page_, page_, PROT_NONE) != 0) return;
        memcpy(data(), bytes.data(), size_);
    }
    ~GuardedBody()
    {
        if (base_ != nullptr) munmap(base_, 2 * page_);
    }
    // The last byte touches the guard page: with 4096-byte pages, a 21-byte body starts at offset
    // 4075. The start is therefore often unaligned.
    uint8_t* data() { return base_ + page_ - size_; }
    size_t size() const { return size_; }
    bool ok() const { return base_ != nullptr; }

private:
    size_t size_, page_ = 0;
    uint8_t* base_ = nullptr;
};

// Sets the info length of the item whose header starts at `at`.
std::vector<uint8_t> withLength(std::vector<uint8_t> b, size_t at, uint16_t len)
{
    // Only the claimed length changes; the body keeps its size, so the claim can run past the real
    // end.
    memcpy(&b[at], &len, 2);
    return b;
}
}  // namespace

// An item's info that ends exactly at the end of the body fits; one byte more is refused before the
// walk goes on, also when another item follows (its header would be read past the body).
TEST(ControllerRecords, AnItemFitsToTheLastByteAndOneByteOverIsRefused)
{
    // Two items: node 1 with 4 info bytes (header at 2), node 2 with 3 (header at 12); 21 bytes.
    const std::vector<uint8_t> two = common({{1, {9, 9, 9, 9}}, {2, {7, 7, 7}}});
    ASSERT_EQ(two.size(), 21u);
    // An item ends at header offset + 6 + length. The second with length 4 ends at 12 + 6 + 4 =
    // 22, one over 21. The first with 14 also ends at 22, while with 13 it ends exactly at 21 and
    // leaves no room for the second header that the count still promises.
    struct Case {
        const char* what;
        std::vector<uint8_t> body;
        int rc;
    } const cases[] = {
        {"both fit, the second to the last byte", two, 0},
        {"the second one byte over the end", withLength(two, 12, 4), 22},
        {"the first one byte over the end, the second after it", withLength(two, 2, 21 - 2 - 6 + 1), 22},
        {"the first to the last byte, then a count of one more", withLength(common({{1, {9, 9, 9, 9}}}, 2), 2, 4), 22},
        {"the first to the last byte, the second's header in it", withLength(two, 2, 21 - 2 - 6), 22},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GuardedBody g(c.body);
        ASSERT_TRUE(g.ok());
        const COMMRT_EXTRA_INFO* items[COMMRT_MAX_NODES] = {};
        // A value no walk can produce, so the check below can tell an untouched count from one set
        // to zero.
        int count = -1;
        EXPECT_EQ(CommRtWalkCommon(g.data(), g.size(), items, &count), c.rc);
        if (c.rc == 0) {
            EXPECT_EQ(count, 2);
            ASSERT_NE(items[1], nullptr);
            // Packed records: their fields are read by value, never bound to a reference.
            EXPECT_EQ(static_cast<int>(items[1]->logicalNode), 2);
            // This is the last byte of the body, at offset 12 + 6 + 2 = 20, right before the guard
            // page.
            EXPECT_EQ(static_cast<int>(items[1]->info[2]), 7);
        } else {
            EXPECT_EQ(count, -1) << "a refused body gives no count";
        }
    }
}

TEST(UdpHeader, DatagramsAreValidatedBeforeUse)
{
    auto dgram = [](uint16_t src, uint16_t cmd, uint32_t length, size_t bytes) {
        std::vector<uint8_t> d(bytes, 0);
        // A buffer shorter than the header stays all zeros, since encoding into it would write
        // past its end.
        if (bytes >= COMMRT_UDP_HEADER) CommRtUdpEncodeHeader(d.data(), src, cmd, length, 1);
        return d;
    };
    // The header takes 19 bytes, so 8 data bytes need 27 and a 26-byte datagram is refused. Data
    // may be shorter than maxData but not longer, and a repeat request must carry none. In the
    // last size cases maxData is 2000, so only the limit on the whole datagram decides: 19 + 1459
    // = 1478 passes and 1479 does not.
    struct Case {
        const char* what;
        std::vector<uint8_t> d;
        size_t maxData;
        int rc;
    } cases[] = {
        {"data of the link's size", dgram(2, 0, 8, 27), 8, 0},
        {"data shorter than the link", dgram(2, 0, 4, 23), 8, 0},
        {"data longer than the link", dgram(2, 0, 9, 28), 8, 22},
        {"length beyond the datagram", dgram(2, 0, 8, 26), 8, 22},
        {"repeat request", dgram(2, 1, 0, 19), 8, 0},
        {"repeat with a length", dgram(2, 1, 4, 23), 8, 22},
        {"stop", dgram(1, 2, 0, 19), 0, 0},
        {"unknown command", dgram(2, 3, 0, 19), 8, 22},
        {"node beyond the table", dgram(65, 0, 0, 19), 8, 22},
        {"shorter than a request", dgram(2, 1, 0, 18), 8, 22},
        {"over the UDP limit", dgram(2, 0, 1460, 1479), 2000, 22},
        {"at the UDP limit", dgram(2, 0, 1459, 1478), 2000, 0},
    };
    for (auto& c : cases) EXPECT_EQ(CommRtUdpCheck(c.d.data(), c.d.size(), c.maxData), c.rc) << c.what;
}
