// Bounds on what the links take from callers and peers, each at its exact fit and one over: the
// block count of a link (a 16-bit count), and the size of the controller's combined answer.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "executive/TavoErrorStatus.h"
#include "executive/TavoInit.h"
#include "links/CommRt.h"
#include "links/CommRtCtrl.h"
#include "links/CommRtRecords.h"

namespace {
// A list of `count` one-byte blocks with a gap after each, so that none merges with the next.
COMMRT_DATA_BLOCK_LIST* gappedList(std::vector<char>& room, int count)
{
    room.assign(static_cast<size_t>(count) * 2 + 2, 0);
    size_t bytes = offsetof(COMMRT_DATA_BLOCK_LIST, dataBlock) + sizeof(COMMRT_DATA_BLOCK_DESCR) * count;
    auto* l = static_cast<COMMRT_DATA_BLOCK_LIST*>(calloc(1, bytes));
    l->numDataBlocks = static_cast<uint16_t>(count);
    for (int i = 0; i < count; ++i) {
        l->dataBlock[i].data = room.data() + 2 * i;
        l->dataBlock[i].dataLenBytes = 1;
    }
    l->totalLenBytes = static_cast<uint32_t>(count);
    return l;
}
}  // namespace

// numDataBlocks is 16 bits: 65535 blocks fit, the 65536th must be refused, never wrap to 0.
TEST(LinkBounds, BlockCountFitsSixteenBitsAndOneMoreIsRefused)
{
    std::vector<char> base(65536 * 8);
    COMMRT_DATA_BLOCK_LIST* fit = CommRtMakeBlockList(base.data(), 65535, 8);
    ASSERT_NE(fit, nullptr);
    EXPECT_EQ(fit->numDataBlocks, 65535);
    EXPECT_EQ(fit->totalLenBytes, 65535u * 8);
    free(fit);
    EXPECT_EQ(CommRtMakeBlockList(base.data(), 65536, 8), nullptr);

    struct Case {
        int first, second;
        int result;
    } cases[] = {{65534, 1, 0}, {65535, 1, 22}, {40000, 30000, 22}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.first << " + " << c.second);
        std::vector<char> a, b;
        COMMRT_DATA_BLOCK_LIST* one = gappedList(a, c.first);
        COMMRT_DATA_BLOCK_LIST* two = gappedList(b, c.second);
        COMMRT_DATA_BLOCK_LIST* result = nullptr;
        ASSERT_EQ(CommRtBlkListAppendList(one, &result), 0);
        EXPECT_EQ(CommRtBlkListAppendList(two, &result), c.result);
        EXPECT_EQ(result->numDataBlocks, c.result == 0 ? c.first + c.second : c.first) << "a refused append changes nothing";
        free(one), free(two), free(result);
    }
}

namespace {
// The controller's answer: a header claiming `len` bytes and, when `body` is set, a combined body
// of exactly len - 7 bytes (COMMRT_MAX_NODES items of equal size, the last taking the rest).
void answer(int sock, uint32_t len, bool body)
{
    uint8_t in[SYS_CTL_HEADER_SIZE + COMMRT_EXTRA_INFO_HEAD];
    size_t got = 0;
    while (got < sizeof in) {
        ssize_t r = read(sock, in + got, sizeof in - got);
        if (r <= 0) return;
        got += static_cast<size_t>(r);
    }
    std::vector<uint8_t> out(SYS_CTL_HEADER_SIZE);
    memcpy(out.data(), &len, 4);
    out[4] = COMMRT_CODE_COMMON_EXTRA_INFO;
    if (body) {
        size_t bodyLen = len - SYS_CTL_HEADER_SIZE;
        std::vector<uint8_t> b(bodyLen, 0);
        uint16_t num = COMMRT_MAX_NODES;
        memcpy(b.data(), &num, 2);
        size_t left = bodyLen - 2 - COMMRT_MAX_NODES * COMMRT_EXTRA_INFO_HEAD;
        size_t at = 2;
        for (int i = 0; i < COMMRT_MAX_NODES; ++i) {
            uint16_t info = static_cast<uint16_t>(i + 1 < COMMRT_MAX_NODES ? left / COMMRT_MAX_NODES
                                                                           : left - (left / COMMRT_MAX_NODES) * (COMMRT_MAX_NODES - 1));
            uint16_t node = static_cast<uint16_t>(i);
            memcpy(b.data() + at, &info, 2);
            memcpy(b.data() + at + 2, &node, 2);
            at += COMMRT_EXTRA_INFO_HEAD + info;
        }
        out.insert(out.end(), b.begin(), b.end());
    }
    for (size_t sent = 0; sent < out.size();) {
        ssize_t w = write(sock, out.data() + sent, out.size() - sent);
        if (w <= 0) return;
        sent += static_cast<size_t>(w);
    }
    // Nothing more comes: a reader that waits for a body the header promised ends now, failing.
    shutdown(sock, SHUT_WR);
}
}  // namespace

// The combined answer can be no larger than every node publishing the most it may: that size is
// taken, one byte more is refused before its body is read.
TEST(LinkBounds, ControllerAnswerOfTheLargestSizeIsTakenAndOneMoreRefused)
{
    const uint32_t maxLen = SYS_CTL_HEADER_SIZE + 2 + COMMRT_MAX_NODES * (COMMRT_EXTRA_INFO_HEAD + COMMRT_MAX_NODE_INFO);
    CommRtCtrlSetBoundMs(2000);
    for (uint32_t len : {maxLen, maxLen + 1}) {
        SCOPED_TRACE(len);
        TavoErrorStatus = 0;
        int sv[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        tmpCtrlSock = sv[0];
        std::thread ctl([&] { answer(sv[1], len, len == maxLen); });
        void* common = nullptr;
        size_t commonLen = 0;
        int r = SendCommrtExtraInfoEx(0, nullptr, &common, &commonLen);
        ctl.join();
        if (len == maxLen) {
            EXPECT_EQ(r, 0);
            EXPECT_EQ(commonLen, maxLen - SYS_CTL_HEADER_SIZE);
        } else {
            EXPECT_EQ(r, COMMRT_E_MEDIUM);
            EXPECT_EQ(TavoGetErrorStatus(), TAVO_ERR_INVALID_PHYSICAL_NODE);
        }
        free(common);
        close(sv[0]);
        close(sv[1]);
        tmpCtrlSock = -1;
    }
    CommRtCtrlSetBoundMs(0);
    TavoErrorStatus = 0;
}

// A node's own information is at most COMMRT_MAX_NODE_INFO bytes: that much is sent whole, one byte
// more is refused before anything is sent.
TEST(LinkBounds, NodeInformationOfTheLargestSizeIsSentAndOneMoreRefused)
{
    CommRtCtrlSetBoundMs(2000);
    for (uint32_t n : {static_cast<uint32_t>(COMMRT_MAX_NODE_INFO), static_cast<uint32_t>(COMMRT_MAX_NODE_INFO) + 1}) {
        SCOPED_TRACE(n);
        TavoErrorStatus = 0;
        int sv[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        tmpCtrlSock = sv[0];
        std::vector<uint8_t> info(COMMRT_EXTRA_INFO_HEAD + n, 0x5A);
        uint16_t head[3] = {static_cast<uint16_t>(n), 3, 0};
        memcpy(info.data(), head, sizeof head);
        std::vector<uint8_t> got;
        // The controller takes the record the header announces, then closes without an answer.
        std::thread ctl([&] {
            uint8_t buf[4096];
            uint32_t want = 4;
            for (ssize_t r; got.size() < want && (r = read(sv[1], buf, std::min<size_t>(sizeof buf, want - got.size()))) > 0;) {
                got.insert(got.end(), buf, buf + r);
                if (got.size() == 4) memcpy(&want, got.data(), 4);
            }
            shutdown(sv[1], SHUT_WR);
        });
        int r = SendCommrtExtraInfoEx(0, info.data(), nullptr, nullptr);
        shutdown(sv[0], SHUT_WR);
        ctl.join();
        if (n == COMMRT_MAX_NODE_INFO) {
            EXPECT_EQ(r, COMMRT_E_MEDIUM) << "sent, then no answer came";
            ASSERT_EQ(got.size(), SYS_CTL_HEADER_SIZE + COMMRT_EXTRA_INFO_HEAD + n);
            uint32_t len;
            memcpy(&len, got.data(), 4);
            EXPECT_EQ(len, got.size());
            EXPECT_EQ(got.back(), 0x5A);
        } else {
            EXPECT_EQ(r, COMMRT_E_INVALID);
            EXPECT_TRUE(got.empty()) << got.size() << " bytes went out";
        }
        close(sv[0]);
        close(sv[1]);
        tmpCtrlSock = -1;
    }
    CommRtCtrlSetBoundMs(0);
    TavoErrorStatus = 0;
}
