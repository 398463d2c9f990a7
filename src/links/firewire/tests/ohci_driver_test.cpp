// The OHCI driver against the fake controller: two cards of this process on one bus.
#include <gtest/gtest.h>

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "FakeOhci.h"
#include "executive/TavoPrint.h"
#include "executive/TavoErrorStatus.h"
#include "links/firewire/Ohci.h"
#include "links/firewire/OhciInternal.h"

namespace {
class OhciDriver : public ::testing::Test {
protected:
    void SetUp() override
    {
        bus = "drv" + std::to_string(getpid());
        ASSERT_EQ(FakeOhci_AddCards(bus.c_str(), 2, 0x00A0B0C0u), 0);
        int count = 0;
        ASSERT_EQ(OhciOpenAndInitAllCards(400, &count, h), 1);
        ASSERT_EQ(count, 2);
        ASSERT_EQ(OhciProbeAllConnectedCards(1, 5000, nullptr), 0);
    }
    void TearDown() override
    {
        for (void* c : h)
            if (c != nullptr) {
                OhciRemoveAllRecvRequests(c);
                OhciClose(c);
            }
        FakeOhci_Remove();
    }
    // Runs event passes on both cards until `done` or 2 s.
    template <class F>
    bool settle(F done)
    {
        for (int i = 0; i < 2000 && !done(); ++i) {
            OhciHandleIdle(h[0]);
            OhciHandleIdle(h[1]);
            usleep(1000);
        }
        return done();
    }
    std::string bus;
    void* h[4] = {};
    // Owned by the fixture: the cards hold it until TearDown removes it.
    OHCI_DESCRIPTOR req = {};
};
}  // namespace

TEST_F(OhciDriver, BusResetNumbersBothCardsAndIdentifiesEachOtherByGuid)
{
    OhciInfo* a = OhciGetDeviceStruct(h[0]);
    OhciInfo* b = OhciGetDeviceStruct(h[1]);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    ASSERT_TRUE(settle([&] { return OhciFindRemoteCardByGuid(h[0], &b->guid, nullptr) == 0 &&
                                    OhciFindRemoteCardByGuid(h[1], &a->guid, nullptr) == 0; }));
    EXPECT_EQ(a->totalNumNodes, 2);
    EXPECT_EQ(b->numNodes, 2);
    EXPECT_NE(a->nodeID, b->nodeID);
    EXPECT_EQ(a->nodeID, FakeOhci_NodeOf(0));
    OHCI_REM_CARD* remote = nullptr;
    ASSERT_EQ(OhciFindRemoteCardByGuid(h[0], &b->guid, &remote), 0);
    EXPECT_EQ(remote->fwId, b->nodeID);
    EXPECT_TRUE(a->pRemCard[0].guid.hi == a->guid.hi && a->pRemCard[0].guid.lo == a->guid.lo);
    GUID_T unknown = {1, 2};
    EXPECT_EQ(OhciFindRemoteCardByGuid(h[0], &unknown, &remote), ENOENT);

    // Unplugging one card leaves the other alone on its bus.
    FakeOhci_SetConnected(1, 0);
    ASSERT_TRUE(settle([&] { return a->totalNumNodes == 1; }));
    EXPECT_EQ(OhciFindRemoteCardByGuid(h[0], &b->guid, nullptr), ENOENT);
}

TEST_F(OhciDriver, BlockWriteReachesTheRemoteRequestInOrderAndBroadcastReachesAll)
{
    OhciInfo* a = OhciGetDeviceStruct(h[0]);
    OhciInfo* b = OhciGetDeviceStruct(h[1]);
    ASSERT_TRUE(settle([&] { return OhciFindRemoteCardByGuid(h[0], &b->guid, nullptr) == 0 &&
                                    OhciFindRemoteCardByGuid(h[1], &a->guid, nullptr) == 0; }));
    req.guid = a->guid;
    ASSERT_EQ(OhciAddRecvRequest(h[1], &req), 0);
    TxTransaction* tx = nullptr;
    ASSERT_EQ(OhciAllocAsyncSendDescr(h[0], 5, &tx), 0);
    EXPECT_EQ(tx->transmitBuffSize, 8u);
    OHCI_REM_CARD* to = nullptr;
    ASSERT_EQ(OhciFindRemoteCardByGuid(h[0], &b->guid, &to), 0);
    for (int i = 0; i < 40; ++i) {
        ASSERT_EQ(OhciWaitLastSendDone(h[0], tx), 0);
        int v[2] = {i, -i};
        memcpy(tx->pData, v, sizeof v);
        // Every tenth block goes out as a broadcast: it must arrive the same way.
        ASSERT_EQ(OhciStartAsyncSend(h[0], tx, i % 10 == 0 ? nullptr : to), 0);
        ASSERT_EQ(OhciWaitRecvReqAvail(h[1], &req, nullptr, 2000), 0) << i;
        int s = req.currReadBufIndex;
        ASSERT_EQ(req.buffOK[s], 1);
        ASSERT_EQ(req.dataLength1[s] + req.dataLength2[s], 8);
        int got[2];
        memcpy(got, req.ptrData1[s], req.dataLength1[s]);
        if (req.dataLength2[s] > 0) memcpy(reinterpret_cast<char*>(got) + req.dataLength1[s], req.ptrData2[s], req.dataLength2[s]);
        EXPECT_EQ(got[0], i);
        EXPECT_EQ(got[1], -i);
        OhciSetRecvReqDone(h[1], &req);
    }
    OhciFreeAsyncSendDescr(h[0], tx);
}

TEST_F(OhciDriver, ReceiveBuffersWrapAndPacketsSplitAcrossThemArriveWhole)
{
    OhciInfo* a = OhciGetDeviceStruct(h[0]);
    OhciInfo* b = OhciGetDeviceStruct(h[1]);
    ASSERT_TRUE(settle([&] { return OhciFindRemoteCardByGuid(h[1], &a->guid, nullptr) == 0 &&
                                    OhciFindRemoteCardByGuid(h[0], &b->guid, nullptr) == 0; }));
    req.guid = a->guid;
    ASSERT_EQ(OhciAddRecvRequest(h[1], &req), 0);
    TxTransaction* tx = nullptr;
    ASSERT_EQ(OhciAllocAsyncSendDescr(h[0], 1500, &tx), 0);
    OHCI_REM_CARD* to = nullptr;
    ASSERT_EQ(OhciFindRemoteCardByGuid(h[0], &b->guid, &to), 0);
    int split = 0;
    // 1520-byte packets in 32000-byte buffers: some straddle the end of a buffer.
    for (int i = 0; i < 100; ++i) {
        ASSERT_EQ(OhciWaitLastSendDone(h[0], tx), 0);
        for (int k = 0; k < 1500; ++k) tx->pData[k] = static_cast<char>(i + k);
        ASSERT_EQ(OhciStartAsyncSend(h[0], tx, to), 0);
        ASSERT_EQ(OhciWaitRecvReqAvail(h[1], &req, nullptr, 2000), 0) << i;
        int s = req.currReadBufIndex;
        ASSERT_EQ(req.dataLength1[s] + req.dataLength2[s], 1500);
        split += req.dataLength2[s] > 0;
        for (int k = 0; k < 1500; ++k) {
            char c = k < req.dataLength1[s] ? req.ptrData1[s][k] : req.ptrData2[s][k - req.dataLength1[s]];
            ASSERT_EQ(c, static_cast<char>(i + k)) << i << " " << k;
        }
        OhciSetRecvReqDone(h[1], &req);
    }
    EXPECT_GT(split, 0);
    OhciFreeAsyncSendDescr(h[0], tx);
}

TEST_F(OhciDriver, MalformedPacketsFromTheBusAreCountedAndDropped)
{
    OhciInfo* a = OhciGetDeviceStruct(h[0]);
    ASSERT_TRUE(settle([&] { return OhciFindRemoteCardByGuid(h[1], &a->guid, nullptr) == 0; }));
    ASSERT_EQ(OhciAddRecvRequest(h[1], &req), 0);  // from any card
    uint32_t src = (0xFFC0u | a->nodeID) << 16;
    struct Case {
        const char* what;
        std::vector<uint32_t> q;
    } cases[] = {
        {"length beyond the bytes that arrived", {0x10, src, 0, 400u << 16, 1, 2, 0}},
        {"length beyond what the card accepts", [&] { std::vector<uint32_t> v(4 + 750 + 1); v[0] = 0x10; v[1] = src; v[3] = 3000u << 16; return v; }()},
        {"invalid transaction code", {0x30, src, 0, 8u << 16, 1, 2, 0}},
        {"unknown source node", {0x10, (0xFFC0u | 40) << 16, 0, 8u << 16, 1, 2, 0}},
    };
    for (const Case& c : cases) {
        unsigned long before = OhciGetDroppedPackets(h[1]);
        ASSERT_EQ(FakeOhci_Inject(1, c.q.data(), static_cast<int>(c.q.size())), 0) << c.what;
        int avail = 0;
        for (int i = 0; i < 50 && OhciGetDroppedPackets(h[1]) == before; ++i) OhciTestRecvReqAvail(h[1], &req, &avail);
        EXPECT_EQ(OhciGetDroppedPackets(h[1]), before + 1) << c.what;
        EXPECT_EQ(avail, 0) << c.what;
    }
    // The card goes on receiving sound packets.
    uint32_t good[] = {0x10, src, 0, 8u << 16, 7, 9, 0};
    ASSERT_EQ(FakeOhci_Inject(1, good, 7), 0);
    ASSERT_EQ(OhciWaitRecvReqAvail(h[1], &req, nullptr, 2000), 0);
    EXPECT_EQ(reinterpret_cast<uint32_t*>(req.ptrData1[req.currReadBufIndex])[1], 9u);
}

// While the real-time thread runs with interrupts masked the driver polls the controller itself;
// unmasked again, the interrupt path takes over without losing a block.
TEST_F(OhciDriver, PollingWithInterruptsMaskedDeliversAndInterruptsResumeAfter)
{
    OhciInfo* a = OhciGetDeviceStruct(h[0]);
    OhciInfo* b = OhciGetDeviceStruct(h[1]);
    ASSERT_TRUE(settle([&] { return OhciFindRemoteCardByGuid(h[0], &b->guid, nullptr) == 0 &&
                                    OhciFindRemoteCardByGuid(h[1], &a->guid, nullptr) == 0; }));
    req.guid = a->guid;
    ASSERT_EQ(OhciAddRecvRequest(h[1], &req), 0);
    TxTransaction* tx = nullptr;
    ASSERT_EQ(OhciAllocAsyncSendDescr(h[0], 4, &tx), 0);
    OHCI_REM_CARD* to = nullptr;
    ASSERT_EQ(OhciFindRemoteCardByGuid(h[0], &b->guid, &to), 0);
    for (int i = 0; i < 20; ++i) {
        TavoIntDisabled = i < 10;
        ASSERT_EQ(OhciWaitLastSendDone(h[0], tx), 0);
        memcpy(tx->pData, &i, 4);
        ASSERT_EQ(OhciStartAsyncSend(h[0], tx, to), 0);
        ASSERT_EQ(OhciWaitRecvReqAvail(h[1], &req, nullptr, 2000), 0) << i;
        int got = -1;
        memcpy(&got, req.ptrData1[req.currReadBufIndex], 4);
        EXPECT_EQ(got, i);
        OhciSetRecvReqDone(h[1], &req);
    }
    TavoIntDisabled = 0;
    OhciFreeAsyncSendDescr(h[0], tx);
}

TEST_F(OhciDriver, WaitsEndOnTheStopCallbackAndQuadletReadsOfAbsentNodesFail)
{
    req.guid = OhciGetDeviceStruct(h[0])->guid;
    ASSERT_EQ(OhciAddRecvRequest(h[1], &req), 0);
    EXPECT_EQ(OhciWaitRecvReqAvail(h[1], &req, [] { return 1; }, 0), EINTR);
    EXPECT_EQ(OhciWaitRecvReqAvail(h[1], &req, nullptr, -1), EAGAIN);
    EXPECT_EQ(OhciProbeConnectedCards(h[0], 5000, [] { return 1; }), EINTR);
    unsigned long v = 0;
    EXPECT_EQ(ReadQuadlet(h[0], 40, 0xFFFF, 0xF0000404, &v), 0);
    EXPECT_EQ(OhciGetLastError(), Ohci_E_QUADLET_RESPONSE);
    EXPECT_EQ(v, 0xFFFFFFFFul);
}

// With interrupts off the wait polls the controller: a stop that comes while no event does ends it
// at once (not after the 2 s a pass used to spin), and a wait's bound ends it at that bound.
TEST_F(OhciDriver, APollingWaitEndsOnTheStopAndOnItsBound)
{
    req.guid = OhciGetDeviceStruct(h[0])->guid;
    ASSERT_EQ(OhciAddRecvRequest(h[1], &req), 0);
    TavoIntDisabled = 1;
    static timespec asked;
    clock_gettime(CLOCK_MONOTONIC, &asked);
    const auto sinceMs = [] { return OhciElapsedMs(asked); };
    // Raised 100 ms into a wait bounded at 5 s.
    EXPECT_EQ(OhciWaitRecvReqAvail(h[1], &req, [] { return OhciElapsedMs(asked) >= 100 ? 1 : 0; }, 5000), EINTR);
    EXPECT_LT(sinceMs(), 1000) << "the stop waited for a pass's end";
    clock_gettime(CLOCK_MONOTONIC, &asked);
    EXPECT_EQ(OhciWaitRecvReqAvail(h[1], &req, [] { return 0; }, 300), EAGAIN);
    EXPECT_LT(sinceMs(), 1000) << "a wait of 300 ms overran its bound";
    TavoIntDisabled = 0;
}

// A request for any card sits on every entry; removing it must clear them all, or a card found
// later inherits a pointer to a request that is gone.
TEST_F(OhciDriver, RemovingAnAnyCardRequestClearsEveryEntry)
{
    ASSERT_EQ(OhciAddRecvRequest(h[1], &req), 0);
    OhciInfo* b = OhciGetDeviceStruct(h[1]);
    EXPECT_EQ(b->pRemCard[63].pRecvRequest, &req);
    ASSERT_EQ(OhciRemoveRecvRequest(h[1], &req), 0);
    for (auto& e : b->pRemCard) EXPECT_EQ(e.pRecvRequest, nullptr);
    EXPECT_EQ(req.pInt, nullptr);
}

TEST(OhciDriverPure, ConfigRomCrcAndErrorsOfBadArguments)
{
    // IEEE 1212 CRC-16 of a known bus information block.
    const unsigned long block[4] = {0x31333934, 0xF000A022, 0x00A0B0C0, 0x00000001};
    int crc = OhciCrc16(block, 4);
    EXPECT_GE(crc, 0);
    EXPECT_NE(crc, OhciCrc16(block, 3));
    EXPECT_EQ(OhciCrc16(block, 0), 0);
    void* handle = nullptr;
    EXPECT_EQ(OhciOpen(4, &handle), 0);
    EXPECT_EQ(OhciGetLastError(), Ohci_E_BAD_CARD);
    EXPECT_EQ(OhciOpen(-1, &handle), 0);
    EXPECT_EQ(OhciGetLastError(), Ohci_E_BAD_CARD);
    EXPECT_EQ(OhciOpen(0, nullptr), 0);
    EXPECT_EQ(OhciGetLastError(), Ohci_E_NULL_HANDLE_PTR);
    EXPECT_EQ(OhciBusReset(&handle, 0, 0x14), 0);
    EXPECT_EQ(OhciGetLastError(), Ohci_E_BUS_RESET_FLAGS);
    EXPECT_EQ(OhciGetDeviceStruct(&handle), nullptr);
    EXPECT_EQ(OhciGetLastError(), Ohci_E_INVALID_HANDLE);
}

TEST_F(OhciDriver, CompareSwapOnTheBusResourcesAndTheGapCountPacket)
{
    unsigned long v = 0x3F;
    ASSERT_EQ(OhciCompareSwap(h[0], &v, 0, 0), 1);  // free bus manager register: taken
    EXPECT_EQ(v, 0ul);
    v = 0x01;
    ASSERT_EQ(OhciCompareSwap(h[1], &v, 0, 0), 1);  // the other card loses: it sees the owner
    EXPECT_EQ(v, 0x3Ful);
    EXPECT_EQ(OhciCompareSwap(h[0], &v, 0, 4), 0);
    EXPECT_EQ(OhciGetLastError(), Ohci_E_CSR_SELECTOR);
    EXPECT_EQ(OhciCompareSwap(nullptr, &v, 0, 0), 0);
    EXPECT_EQ(OhciGetLastError(), Ohci_E_CSR_NULL_HANDLE);
    ASSERT_TRUE(settle([&] { return OhciGetDeviceStruct(h[0])->totalNumNodes == 2; }));
    EXPECT_EQ(OhciSetUpGapCount(h[0], 20), 1);
    EXPECT_EQ(OhciSetUpGapCount(nullptr, 20), 0);
    EXPECT_EQ(OhciGetLastError(), Ohci_E_GAP_NOT_ALLOWED);
}

TEST_F(OhciDriver, LocalMapsDoneIsCountedBeforeTheRunAndDeliveredOnceItRuns)
{
    OhciInfo* a = OhciGetDeviceStruct(h[0]);
    ASSERT_TRUE(settle([&] { return OhciFindRemoteCardByGuid(h[1], &a->guid, nullptr) == 0; }));
    req.guid = a->guid;
    ASSERT_EQ(OhciAddRecvRequest(h[1], &req), 0);
    uint32_t done[] = {0x10, (0xFFC0u | a->nodeID) << 16, 0, 12u << 16, 0xCAFEBABE, 0, 0, 0};
    uint8_t* count = OhciLocalMapsDoneCount(h[1]);
    *count = 0;
    ASSERT_EQ(FakeOhci_Inject(1, done, 8), 0);
    int avail = 0;
    for (int i = 0; i < 50 && *count == 0; ++i) OhciTestRecvReqAvail(h[1], &req, &avail);
    EXPECT_EQ(*count, 1);
    EXPECT_EQ(avail, 0);
    double running = 5;
    double* before = TavoActualStep;
    TavoActualStep = &running;
    ASSERT_EQ(FakeOhci_Inject(1, done, 8), 0);
    EXPECT_EQ(OhciWaitRecvReqAvail(h[1], &req, nullptr, 2000), 0);
    TavoActualStep = before;
    EXPECT_EQ(*count, 1);
}

TEST_F(OhciDriver, ThirdBlockOfOnePassWaitsForTheNextAndNewestOnlyModeReplaces)
{
    OhciInfo* a = OhciGetDeviceStruct(h[0]);
    ASSERT_TRUE(settle([&] { return OhciFindRemoteCardByGuid(h[1], &a->guid, nullptr) == 0; }));
    req.guid = a->guid;
    ASSERT_EQ(OhciAddRecvRequest(h[1], &req), 0);
    uint32_t src = (0xFFC0u | a->nodeID) << 16;
    for (uint32_t v = 1; v <= 3; ++v) {
        uint32_t q[] = {0x10, src, 0, 4u << 16, v, 0};
        ASSERT_EQ(FakeOhci_Inject(1, q, 6), 0);
    }
    int avail = 0;
    ASSERT_EQ(OhciTestRecvReqAvail(h[1], &req, &avail), 0);
    ASSERT_EQ(avail, 1);
    EXPECT_EQ(req.pInt->available, 1);  // two stored, one taken
    std::vector<uint32_t> got;
    for (int k = 0; k < 3; ++k) {
        if (k > 0) {
            ASSERT_EQ(OhciWaitRecvReqAvail(h[1], &req, nullptr, 2000), 0);
        }
        got.push_back(*reinterpret_cast<uint32_t*>(req.ptrData1[req.currReadBufIndex]));
        OhciSetRecvReqDone(h[1], &req);
    }
    EXPECT_EQ(got, (std::vector<uint32_t>{1, 2, 3}));
    // Newest only: blocks not taken yet are replaced.
    req.mode = 1;
    ASSERT_EQ(OhciAddRecvRequest(h[1], &req), 0);
    for (uint32_t v = 7; v <= 9; ++v) {
        uint32_t q[] = {0x10, src, 0, 4u << 16, v, 0};
        ASSERT_EQ(FakeOhci_Inject(1, q, 6), 0);
    }
    for (int i = 0; i < 5; ++i) OhciHandleIdle(h[1]);
    EXPECT_EQ(req.pInt->available, 1);
    EXPECT_EQ(*reinterpret_cast<uint32_t*>(req.ptrData1[req.currReadBufIndex]), 9u);
}

TEST_F(OhciDriver, ACardThatLeavesAndComesBackKeepsItsEntryAndRequest)
{
    OhciInfo* a = OhciGetDeviceStruct(h[0]);
    OhciInfo* b = OhciGetDeviceStruct(h[1]);
    ASSERT_TRUE(settle([&] { return OhciFindRemoteCardByGuid(h[0], &b->guid, nullptr) == 0; }));
    req.guid = b->guid;
    ASSERT_EQ(OhciAddRecvRequest(h[0], &req), 0);
    OHCI_REM_CARD* before = nullptr;
    ASSERT_EQ(OhciFindRemoteCardByGuid(h[0], &b->guid, &before), 0);
    FakeOhci_SetConnected(1, 0);
    ASSERT_TRUE(settle([&] { return a->totalNumNodes == 1; }));
    EXPECT_EQ(before->fwId, OHCI_NODE_NOT_ON_BUS);
    FakeOhci_SetConnected(1, 1);
    ASSERT_TRUE(settle([&] { return OhciFindRemoteCardByGuid(h[0], &b->guid, nullptr) == 0; }));
    OHCI_REM_CARD* after = nullptr;
    ASSERT_EQ(OhciFindRemoteCardByGuid(h[0], &b->guid, &after), 0);
    EXPECT_EQ(after, before);
    EXPECT_EQ(after->pRecvRequest, &req);
    EXPECT_EQ(after->fwId, b->nodeID);
}

TEST_F(OhciDriver, OpenTwiceNeedsTwoClosesReservationsAndRecordSizes)
{
    void* again = nullptr;
    EXPECT_EQ(OhciOpen(0, &again), 0);
    EXPECT_EQ(OhciGetLastError(), Ohci_E_ALREADY_OPEN);
    EXPECT_EQ(again, h[0]);
    ASSERT_EQ(OhciClose(h[0]), 1);
    EXPECT_NE(OhciGetDeviceStruct(h[0]), nullptr) << "closed after the first of two closes";
    // Cards reserved by another client are not probed.
    ASSERT_EQ(OhciReserveCard(h[0], 2), 1);
    ASSERT_EQ(OhciReserveCard(h[1], 2), 1);
    EXPECT_TRUE(OhciIsReserved(h[0], 1));
    EXPECT_FALSE(OhciIsReserved(h[0], 2));
    EXPECT_EQ(OhciProbeAllConnectedCards(1, 1000, nullptr), ENOENT);
    struct Case {
        const char* value;
        unsigned long bytes;
    } cases[] = {{"3000", 4096}, {"100", 2048}, {"40000", 65536}, {"0", 2048}, {"-5", 2048}};
    OhciInfoInt* c = static_cast<OhciInfoInt*>(h[0]);
    for (const Case& k : cases) {
        setenv("OHCI_MAX_REC_BYTES", k.value, 1);
        OhciSetOptValues(c);
        EXPECT_EQ(OhciGetMaxRecBytes(h[0]), k.bytes) << k.value;
    }
    unsetenv("OHCI_MAX_REC_BYTES");
    TxTransaction* empty = nullptr;
    ASSERT_EQ(OhciAllocAsyncSendDescr(h[0], 0, &empty), 0);
    EXPECT_EQ(empty->pData, nullptr);
    OhciFreeAsyncSendDescr(h[0], empty);
}

namespace {
std::string gPrinted;
void capture(void*, const char*, const char* text, int length) { gPrinted.append(text, static_cast<size_t>(length)); }
}  // namespace

// The controller reads descriptors at 16-byte boundaries (the low bits of a descriptor address
// carry its length): an area whose start or size is off that grid is refused, and what an aligned
// area hands out stays on it whatever sizes are asked for.
TEST(OhciDma, MisalignedAreasAreRefusedAndBlocksStayAligned)
{
    alignas(16) static char mem[256];
    struct Case {
        size_t virtOff;
        uint32_t phys, size;
        int ok;
    } cases[] = {
        {0, 0x1000, 256, 1}, {8, 0x1000, 240, 0}, {0, 0x1004, 256, 0}, {0, 0x1000, 248, 0},
    };
    for (const Case& c : cases) {
        dmaTransaction area{};
        EXPECT_EQ(DmaCreateBlock(mem + c.virtOff, c.phys, c.size, &area), c.ok) << c.virtOff << " " << c.phys << " " << c.size;
        if (c.ok) {
            DmaNodeStruct* a = nullptr;
            DmaNodeStruct* b = nullptr;
            ASSERT_EQ(DmaAllocDmaNode(20, 36, &a, &area), 1);
            ASSERT_EQ(DmaAllocDmaNode(4, 0, &b, &area), 1);
            for (DmaBlockHandleStruct* h : {a->descr, a->data, b->descr}) {
                EXPECT_EQ(reinterpret_cast<uintptr_t>(h->virt) % 16, 0u);
                EXPECT_EQ(h->phys % 16, 0u);
            }
            DmaFreeDmaNode(a, &area);
            DmaFreeDmaNode(b, &area);
        } else {
            EXPECT_EQ(area.free, nullptr);
        }
        DmaReleaseArea(&area);
    }
}

TEST(OhciDiagnostics, DecodersPrintTheLinesOfTheSetBitsOnly)
{
    TavoSetPrintSink(capture, nullptr);
    struct Case {
        void (*run)();
        const char* expected;
    } cases[] = {
        {[] { DecodeAck(0x31); }, "--- Decode xferStatus ( ack code ) \n\t Ack complete\n"},
        {[] { DecodeAck(1); }, "--- Decode xferStatus ( ack code ) \n"},
        {[] { DecodeIntEvent(0); }, "--- Decode IntEvent : \n"},
        {[] { DecodeIntEvent(0x30000); },
         "--- Decode IntEvent : \n\t SeldId phase complete - A selfID packet stream has been received \n"
         "\t The PHY Chip has entered in a bus reset phase\n"},
    };
    for (const Case& c : cases) {
        gPrinted.clear();
        c.run();
        EXPECT_EQ(gPrinted, c.expected);
    }
    TavoSetPrintSink(nullptr, nullptr);
}

// The outcome codes keep the numbers logs and callers know: each number prints its own text, and
// a code without one (set or not) prints the unknown line.
TEST(OhciDiagnostics, EachOutcomeNumberPrintsItsText)
{
    TavoSetPrintSink(capture, nullptr);
    const struct {
        int code;
        const char* text;
    } cases[] = {
        {2, "OhciError: undefined error type or no error at all"},
        {3, "OhciError:  No Error Detected "},
        {10, "OhciOpen() You are not root"},
        {14, "OhciOpen() Dma allocation error "},
        {17, "OhciOpen() Memory allocation error "},
        {19, "OhciOpen() The card number is invalid  "},
        {301, "OhciBuffPrep() Transmit context already in use "},
        {400, "HandleBusReset() SelfId packet error "},
        {501, "OhciBusReset() timeout error - no loop is allowed in the FireWire network "},
        {700, "InitCard() BusId register error ( should read '1394' ) "},
        {8000, "SoftReset() timeout error"},
        {21, "unknown error type or unreferenced one"},
        {22, "unknown error type or unreferenced one"},
        {401, "unknown error type or unreferenced one"},
        {15002, "unknown error type or unreferenced one"},
        {4, "unknown error type or unreferenced one"},
    };
    for (const auto& c : cases) {
        gPrinted.clear();
        OhciHandleError(c.code);
        EXPECT_NE(gPrinted.find(c.text), std::string::npos) << c.code << ": " << gPrinted;
        const bool unknown = strstr(c.text, "unknown error") != nullptr;
        EXPECT_EQ(gPrinted.find("unknown error") != std::string::npos, unknown) << c.code << ": " << gPrinted;
    }
    TavoSetPrintSink(nullptr, nullptr);
}

// A root the caller made with the interrupt module beside its own programs stays the root: the
// driver attaches from it, and removing the fake leaves the root, its files and the variable alone.
TEST(OhciFakeRoot, ACallersRootHoldingTheModuleIsKept)
{
    char tmpl[] = "/tmp/tavo_ohci_root_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string root = tmpl, bin = root + "/common/bin";
    ASSERT_EQ(system(("mkdir -p " + bin + " && touch " + bin + "/OhciIsr.ko " + bin + "/watchdog").c_str()), 0);
    setenv("REDHAWK_TAVORT_ROOT", root.c_str(), 1);
    const std::string bus = "root" + std::to_string(getpid());
    ASSERT_EQ(FakeOhci_AddCards(bus.c_str(), 1, 0x00A0B0C0u), 0);
    EXPECT_EQ(std::string(getenv("REDHAWK_TAVORT_ROOT")), root);
    void* h[4] = {};
    int count = 0;
    EXPECT_EQ(OhciOpenAndInitAllCards(400, &count, h), 1);
    EXPECT_EQ(count, 1);
    for (void* c : h)
        if (c != nullptr) OhciClose(c);
    FakeOhci_Remove();
    const char* after = getenv("REDHAWK_TAVORT_ROOT");
    EXPECT_TRUE(after != nullptr && root == after);
    EXPECT_EQ(access((bin + "/watchdog").c_str(), F_OK), 0);
    EXPECT_EQ(access((bin + "/OhciIsr.ko").c_str(), F_OK), 0);
    unsetenv("REDHAWK_TAVORT_ROOT");
    EXPECT_EQ(system(("rm -rf " + root).c_str()), 0);
}

namespace {
struct Response {
    int count = -1;
    uint32_t h[4] = {};
    uint8_t data[64] = {};
    uint32_t rcode() const { return (h[1] >> 12) & 0xF; }
    uint32_t length() const { return h[3] >> 16; }
};

// A block read request as it lies in the receive buffer of card `card`, from node `src`.
void injectRead(int card, uint32_t src, uint16_t high, uint32_t low, uint32_t len, uint32_t label)
{
    uint32_t q[5] = {((0xFFC0u | static_cast<uint32_t>(FakeOhci_NodeOf(card))) << 16) | (label << 10) | (1u << 8) | (5u << 4),
                     ((0xFFC0u | src) << 16) | high, low, len << 16, 0};
    ASSERT_EQ(FakeOhci_Inject(card, q, 5), 0);
}
}  // namespace

TEST_F(OhciDriver, BlockReadsOfAddressRangesAreAnsweredRefusedOrHeldUntilTheDataIsSet)
{
    OhciInfo* a = OhciGetDeviceStruct(h[0]);
    ASSERT_TRUE(settle([&] { return OhciFindRemoteCardByGuid(h[1], &a->guid, nullptr) == 0; }));
    const uint32_t src = a->nodeID;
    // Runs passes on card 1 until it sent one more response than `before` (or 200 passes).
    auto answer = [&](int before) {
        Response r;
        for (int i = 0; i < 200; ++i) {
            OhciHandleIdle(h[1]);
            r.count = FakeOhci_LastResponse(1, r.h, r.data, sizeof r.data);
            if (r.count > before) break;
        }
        return r;
    };
    uint8_t now[16], later[16];
    for (int i = 0; i < 16; ++i) now[i] = static_cast<uint8_t>(i + 1), later[i] = static_cast<uint8_t>(0xA0 + i);
    const OHCI_ADDRESS_OFFSET_Struct at = {0x0001, 0x2000}, held = {0x0001, 0x3000};
    void* entry = nullptr;
    void* heldEntry = nullptr;
    EXPECT_EQ(OhciAddAddressRangeData(nullptr, &at, now, 16, 0, &entry), ENODEV);
    ASSERT_EQ(OhciAddAddressRangeData(h[1], &at, now, 16, 0, &entry), 0);
    EXPECT_EQ(OhciAddAddressRangeData(h[1], &at, now, 16, 0, &entry), EINVAL);
    ASSERT_EQ(OhciAddAddressRangeData(h[1], &held, later, 16, 1, &heldEntry), 0);

    struct Case {
        const char* what;
        uint32_t low, len;
        uint32_t rcode, length;
    } cases[] = {
        {"the whole range", 0x2000, 16, 0, 16},
        {"part of the range", 0x2000, 8, 0, 8},
        {"one byte more than the range", 0x2000, 17, 7, 0},
        {"an address no range serves", 0x2004, 4, 7, 0},
    };
    uint32_t label = 5;
    for (const Case& c : cases) {
        int before = FakeOhci_LastResponse(1, nullptr, nullptr, 0);
        injectRead(1, src, 0x0001, c.low, c.len, ++label);
        Response r = answer(before);
        ASSERT_EQ(r.count, before + 1) << c.what;
        EXPECT_EQ((r.h[0] >> 4) & 0xF, 7u) << c.what;  // read block response
        EXPECT_EQ((r.h[0] >> 10) & 0x3F, label) << c.what;
        EXPECT_EQ(r.h[1] >> 16, 0xFFC0u | src) << c.what;
        EXPECT_EQ(r.rcode(), c.rcode) << c.what;
        EXPECT_EQ(r.length(), c.length) << c.what;
        EXPECT_EQ(memcmp(r.data, now, c.length), 0) << c.what;
    }

    // A wait-mode range holds the read until the data is set; a second read replaces the first.
    int before = FakeOhci_LastResponse(1, nullptr, nullptr, 0);
    injectRead(1, src, 0x0001, 0x3000, 16, 20);
    EXPECT_EQ(answer(before).count, before);
    injectRead(1, 33, 0x0001, 0x3000, 12, 21);
    EXPECT_EQ(answer(before).count, before);
    ASSERT_EQ(OhciSetAddressRangeData(h[1], heldEntry, nullptr), 0);
    Response r = answer(before);
    ASSERT_EQ(r.count, before + 1);
    EXPECT_EQ(r.h[1] >> 16, 0xFFC0u | 33);
    EXPECT_EQ((r.h[0] >> 10) & 0x3F, 21u);
    EXPECT_EQ(r.length(), 12u);
    EXPECT_EQ(memcmp(r.data, later, 12), 0);
    // Data set before the read is sent at once, once.
    ASSERT_EQ(OhciSetAddressRangeData(h[1], heldEntry, nullptr), 0);
    injectRead(1, src, 0x0001, 0x3000, 16, 22);
    EXPECT_EQ(answer(before + 1).count, before + 2);
    injectRead(1, src, 0x0001, 0x3000, 16, 23);
    EXPECT_EQ(answer(before + 2).count, before + 2);

    int foreign = 0;
    EXPECT_EQ(OhciSetAddressRangeData(h[1], &foreign, nullptr), EINVAL);
    EXPECT_EQ(OhciSetAddressRangeData(h[0], heldEntry, nullptr), EINVAL);
    // A removed range answers with an address error; removing it twice is refused.
    ASSERT_EQ(OhciRemoveAddressRangeData(h[1], &at), 0);
    EXPECT_EQ(OhciRemoveAddressRangeData(h[1], &at), EINVAL);
    EXPECT_EQ(OhciRemoveAddressRangeData(nullptr, &at), ENODEV);
    before = FakeOhci_LastResponse(1, nullptr, nullptr, 0);
    injectRead(1, src, 0x0001, 0x2000, 4, 24);
    r = answer(before);
    ASSERT_EQ(r.count, before + 1);
    EXPECT_EQ(r.rcode(), 7u);
    // The remaining range still answers after the table shrank under it.
    ASSERT_EQ(OhciSetAddressRangeData(h[1], heldEntry, nullptr), 0);
    EXPECT_EQ(OhciSetAddressRangeData(h[1], heldEntry, nullptr), 0) << "pending read 23 takes this data";
}

namespace {
// Prints at every level into gPrinted while it lives.
struct PrintCapture {
    int level = global_print_level;
    PrintCapture()
    {
        gPrinted.clear();
        global_print_level = 1;
        TavoSetPrintSink(capture, nullptr);
    }
    ~PrintCapture()
    {
        TavoSetPrintSink(nullptr, nullptr);
        global_print_level = level;
    }
    bool has(const std::string& s) const { return gPrinted.find(s) != std::string::npos; }
};
}  // namespace

// Specific-board mode: the file names one board by identity and slot (the fake's cards sit in
// slots 0 and 1); a file without a usable line opens every card.
TEST(OhciBoardMode, TheConfigurationFileChoosesTheOneBoardToOpen)
{
    char dir[] = "/tmp/tavo_ohci_board_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string file = std::string(dir) + "/modprobe.conf";
    const std::string bus = "brd" + std::to_string(getpid());
    ASSERT_EQ(FakeOhci_AddCards(bus.c_str(), 2, 0x00A0B0C0u), 0);
    setenv("OHCI_ENABLE_BOARD_NUM_SPECIFICATION", "on", 1);
    struct Case {
        const char* what;
        const char* content;  // nullptr: no file; "/": the path is a folder
        int result, count, card;
        const char* printed;
    } cases[] = {
        {"the board in slot 1", "# boards\noptions ohci1394 vendor=0x104C device=8023 slot=1\n", 1, 1, 1, "(cardnumber 1) opened"},
        {"the first usable line wins", "options ohci1394 vendor=104c\noptions ohci1394 vendor=104C device=8023 slot=0\n"
                                       "options ohci1394 vendor=104C device=8023 slot=1\n", 1, 1, 0, "(cardnumber 0) opened"},
        {"a board in no slot", "options ohci1394 vendor=0x104C device=0x8023 slot=7\n", 0, 0, -1, "Board 0x0000104c-0x00008023-7 not found"},
        {"another identity", "options ohci1394 vendor=0x1033 device=0x00CD slot=0\n", 0, 0, -1, "not found"},
        {"a word without its value", "options ohci1394 vendor 104C device=8023 slot=1\n", 1, 2, -1, "(invalid options: \"vendor\")"},
        {"a value that is no number", "options ohci1394 vendor=0x10G4 device=8023 slot=1\n", 1, 2, -1,
         "modprobe.conf line 1: invalid vendor \"0x10G4 device=8023 slot=\""},
        {"a slot out of range", "options ohci1394 vendor=104C device=8023 slot=256\n", 1, 2, -1, "invalid slot \"256\""},
        {"no directive", "options other vendor=104C device=8023 slot=1\n", 1, 2, -1, "No OHCI 1394 board information found"},
        {"a line too long to be read whole", nullptr, 1, 2, -1, "line longer than 1023 characters"},
        {"no such file", nullptr, 1, 2, -1, ""},
        {"a folder in its place", "/", 1, 2, -1, "cannot read the OHCI board configuration file"},
    };
    for (const Case& c : cases) {
        std::string path = file;
        if (c.content != nullptr && strcmp(c.content, "/") == 0) {
            path = dir;
        } else if (strcmp(c.what, "a line too long to be read whole") == 0) {
            // The text past the reader's line length would read as a directive of its own.
            FILE* f = fopen(file.c_str(), "w");
            fprintf(f, "#%soptions ohci1394 vendor=104C device=8023 slot=1\n", std::string(1022, 'x').c_str());
            fclose(f);
        } else if (c.content != nullptr) {
            FILE* f = fopen(file.c_str(), "w");
            fputs(c.content, f);
            fclose(f);
        } else {
            unlink(file.c_str());
        }
        OhciSetBoardConfigPath(path.c_str());
        void* h[4] = {};
        int count = -1, result;
        {
            PrintCapture p;
            result = OhciOpenAndInitAllCards(400, &count, h);
            EXPECT_TRUE(p.has(c.printed)) << c.what << ": " << gPrinted;
            if (c.printed[0] == '\0') {
                EXPECT_FALSE(p.has("cannot read")) << c.what;
            }
        }
        EXPECT_EQ(result, c.result) << c.what;
        EXPECT_EQ(count, c.count) << c.what;
        if (c.card >= 0 && h[0] != nullptr) {
            EXPECT_EQ(OhciGetDeviceStruct(h[0])->cardNumber, c.card) << c.what;
            // Later opens by card number, and the card's PCI identity, go to the chosen board.
            void* again = nullptr;
            unsigned long s = 0, ports = 0;
            EXPECT_EQ(OhciOpenAndInitCard(1 - c.card, &again, 400, &s, &ports), 1) << c.what;
            EXPECT_EQ(again, h[0]) << c.what;
            OhciClose(again);
            pci_board_struct b;
            OhciGetCardInfo(3, &b);
            EXPECT_EQ(b.index, c.card) << c.what;
        }
        for (void* x : h)
            if (x != nullptr) OhciClose(x);
    }
    setenv("OHCI_ENABLE_BOARD_NUM_SPECIFICATION", "OFF", 1);
    int count = 0;
    void* h[4] = {};
    EXPECT_EQ(OhciOpenAndInitAllCards(400, &count, h), 1);
    EXPECT_EQ(count, 2) << "the mode switched off opens every card";
    for (void* x : h)
        if (x != nullptr) OhciClose(x);
    unsetenv("OHCI_ENABLE_BOARD_NUM_SPECIFICATION");
    OhciSetBoardConfigPath(nullptr);
    FakeOhci_Remove();
    unlink(file.c_str());
    rmdir(dir);
}

TEST_F(OhciDriver, PriorityBudgetIsSetWithinTheCardsMaximumAndBadValuesAreRefusedByName)
{
    OhciInfoInt* c = static_cast<OhciInfoInt*>(h[0]);
    struct Case {
        const char* value;  // nullptr: unset
        uint32_t req;       // pri_req afterwards
        const char* printed;
    } cases[] = {
        {"8", 8, "prio budget set to 0x8"},
        {"63", 0x10, "could not set prio budget to 0x3f, value is 0x10"},
        {"5", 5, "prio budget set to 0x5"},
        {"64", 5, "OHCI_PRIORITY_BUDGET \"64\" refused"},
        {"-1", 5, "OHCI_PRIORITY_BUDGET \"-1\" refused"},
        {"7x", 5, "OHCI_PRIORITY_BUDGET \"7x\" refused"},
        {"", 5, "OHCI_PRIORITY_BUDGET \"\" refused"},
        {" 6", 5, "OHCI_PRIORITY_BUDGET \" 6\" refused"},
        {"99999999999999999999", 5, "refused"},
        {nullptr, 5, "prio budget max 0x10, req 0x5"},
    };
    for (const Case& k : cases) {
        if (k.value != nullptr)
            setenv("OHCI_PRIORITY_BUDGET", k.value, 1);
        else
            unsetenv("OHCI_PRIORITY_BUDGET");
        PrintCapture p;
        OhciSetOptValues(c);
        EXPECT_EQ(REG_READ(c, R_PRIORITY_BUDGET) & 0x3F, k.req) << (k.value ? k.value : "unset");
        EXPECT_TRUE(p.has(k.printed)) << (k.value ? k.value : "unset") << ": " << gPrinted;
    }
    unsetenv("OHCI_PRIORITY_BUDGET");
}

// With OHCI_VERBOSE_SEND a send waits for the remote node's acknowledgement: before the run a
// missing node is passed over, once it runs a node that never acknowledges is named busy.
TEST_F(OhciDriver, VerboseSendChecksTheAcknowledgementOfTheRemoteNode)
{
    OhciInfo* b = OhciGetDeviceStruct(h[1]);
    ASSERT_TRUE(settle([&] { return OhciFindRemoteCardByGuid(h[0], &b->guid, nullptr) == 0; }));
    OhciInfoInt* c = static_cast<OhciInfoInt*>(h[0]);
    c->verboseSend = 1;
    OHCI_REM_CARD* present = nullptr;
    ASSERT_EQ(OhciFindRemoteCardByGuid(h[0], &b->guid, &present), 0);
    OHCI_REM_CARD absent = {};
    absent.fwId = 40;
    double stepNow = 0;
    double* saved = TavoActualStep;
    TavoActualStep = &stepNow;
    struct Case {
        const char* what;
        OHCI_REM_CARD* to;
        double step;
        int result;
        const char* printed;
    } cases[] = {
        {"acknowledged", present, 5, 0, "sent BLOCK_WRITE_REQUEST to FW ID"},
        {"missing before the run", &absent, 1, 0, "event_code = 0x3 (ignored)"},
        {"missing in the run", &absent, 5, 16, "remote node is busy (event code 0x3)"},
    };
    TxTransaction* tx = nullptr;
    ASSERT_EQ(OhciAllocAsyncSendDescr(h[0], 8, &tx), 0);
    for (const Case& k : cases) {
        stepNow = k.step;
        PrintCapture p;
        ASSERT_EQ(OhciStartAsyncSend(h[0], tx, k.to), 0) << k.what;
        EXPECT_EQ(OhciWaitLastSendDone(h[0], tx), k.result) << k.what;
        int done = 0;
        EXPECT_EQ(OhciTestLastSendDone(h[0], tx, &done), k.result) << k.what;
        EXPECT_EQ(done, 1) << k.what;
        EXPECT_TRUE(p.has(k.printed)) << k.what << ": " << gPrinted;
    }
    TavoActualStep = saved;
    c->verboseSend = 0;
    OhciFreeAsyncSendDescr(h[0], tx);
}

TEST_F(OhciDriver, VerboseInitDecodesTheSelfIdPackets)
{
    OhciInfoInt* c = static_cast<OhciInfoInt*>(h[0]);
    c->verboseInit = 1;
    PrintCapture p;
    EXPECT_EQ(OhciHandleBusReset(h[0]), 1);
    c->verboseInit = 0;
    // The fake's node 0 of two: link on, speed S400, contender, parent port p0, child port p1.
    for (const char* line : {"phy_ID 0  (selfid packet 0)", "L 1, gap_cnt", ", sp 2, del 0", "c 1, pwr 0, p0 2, p1 1",
                             "p2 1, i 0, m 0", "phy_ID 1  (selfid packet 0)", "c 1, pwr 0, p0 1, p1 3"})
        EXPECT_TRUE(p.has(line)) << line << "\n" << gPrinted;
    EXPECT_EQ(OhciGetDeviceStructInt_func(nullptr, "here.cpp", 12), nullptr);
    EXPECT_EQ(OhciGetLastError(), Ohci_E_INVALID_HANDLE);
    EXPECT_TRUE(p.has("OhciGetDeviceStructInt: invalid OHCI device handle (0)  here.cpp 12"));
    EXPECT_EQ(OhciGetDeviceStructInt(h[0]), c);
    EXPECT_EQ(OhciGetLastError(), Ohci_OK);
}

// The local cards are found by their own GUID, and by the GUID of a card they reach on their bus;
// a GUID no local card has or reaches is refused.
TEST_F(OhciDriver, LocalCardsAreFoundByTheirGuidOrByTheCardTheyReach)
{
    OhciInfo* a = OhciGetDeviceStruct(h[0]);
    OhciInfo* b = OhciGetDeviceStruct(h[1]);
    ASSERT_TRUE(settle([&] { return OhciFindRemoteCardByGuid(h[0], &b->guid, nullptr) == 0 &&
                                    OhciFindRemoteCardByGuid(h[1], &a->guid, nullptr) == 0; }));
    void* found = nullptr;
    EXPECT_EQ(OhciFindLocalCardByGuid(&b->guid, &found), 0);
    EXPECT_EQ(found, h[1]);
    EXPECT_EQ(OhciFindLocalCardByGuid(&a->guid, &found), 0);
    EXPECT_EQ(found, h[0]);
    GUID_T unknown = {1, 2};
    found = nullptr;
    EXPECT_EQ(OhciFindLocalCardByGuid(&unknown, &found), ENOENT);
    EXPECT_EQ(OhciFindLocalCardByGuid(nullptr, &found), ENOENT);
    EXPECT_EQ(found, nullptr);
    // Card 1 is reached from card 0, the first local card.
    EXPECT_EQ(OhciFindLocalConnectedToGuid(&b->guid, &found), 0);
    EXPECT_EQ(found, h[0]);
    found = nullptr;
    EXPECT_EQ(OhciFindLocalConnectedToGuid(&unknown, &found), ENOENT);
    EXPECT_EQ(OhciFindLocalConnectedToGuid(nullptr, &found), ENOENT);
    EXPECT_EQ(found, nullptr);
    // Unplugged, card 1 is reached by no other card: only by itself.
    FakeOhci_SetConnected(1, 0);
    ASSERT_TRUE(settle([&] { return a->totalNumNodes == 1; }));
    EXPECT_EQ(OhciFindLocalConnectedToGuid(&b->guid, &found), 0);
    EXPECT_EQ(found, h[1]);
    // A closed card is no longer found (its record, and the guid in it, are gone with it).
    const GUID_T closed = b->guid;
    OhciClose(h[1]);
    h[1] = nullptr;
    EXPECT_EQ(OhciFindLocalCardByGuid(&closed, &found), ENOENT);
    EXPECT_EQ(OhciFindLocalConnectedToGuid(&closed, &found), ENOENT);
}

// A transmit context that dies before the last send's status is written (here: its program branches
// to memory that is not the card's) is a failed send, never a completed one: that packet was lost.
TEST_F(OhciDriver, ATransmitContextThatDiesFailsTheLastSend)
{
    OhciInfo* b = OhciGetDeviceStruct(h[1]);
    ASSERT_TRUE(settle([&] { return OhciFindRemoteCardByGuid(h[0], &b->guid, nullptr) == 0; }));
    OHCI_REM_CARD* to = nullptr;
    ASSERT_EQ(OhciFindRemoteCardByGuid(h[0], &b->guid, &to), 0);
    TxTransaction* tx = nullptr;
    ASSERT_EQ(OhciAllocAsyncSendDescr(h[0], 8, &tx), 0);
    ASSERT_EQ(OhciStartAsyncSend(h[0], tx, to), 0);
    ASSERT_EQ(OhciWaitLastSendDone(h[0], tx), 0);
    // The next send is chained to the last one, whose branch now points nowhere the card can read.
    OhciInfoInt* c = static_cast<OhciInfoInt*>(h[0]);
    uint32_t detour[4] = {};
    c->txEndOfList = detour;
    tx->lastOutputLast[2] = 0x7FFFFFF3u;
    ASSERT_EQ(OhciStartAsyncSend(h[0], tx, to), 0);
    ASSERT_NE(REG_READ(c, R_AT_REQ + CTX_SET) & CTX_DEAD, 0u) << "the context did not die";
    PrintCapture p;
    EXPECT_EQ(OhciWaitLastSendDone(h[0], tx), EIO);
    EXPECT_TRUE(p.has("the transmit context died before the last send completed")) << gPrinted;
    OhciFreeAsyncSendDescr(h[0], tx);
}

// The driver's numeric settings are the whole text, a decimal number within the setting's range (the
// identities hexadecimal): a text that only starts with one, a blank, another base or an
// out-of-range number is refused by name, its text escaped, and the setting does what it does unset
// (what the prefix would have set is not set).
TEST_F(OhciDriver, NumericSettingsAreWholeNumbersAndRefusedByName)
{
    OhciInfoInt* c = static_cast<OhciInfoInt*>(h[0]);
    const std::string decimal = "\" refused: a decimal number from ";
    const std::string hex = "\" refused: a hexadecimal number from 0 to FFFF is expected; no identity is added";
    struct Case {
        const char* name;
        const char* value;
        std::string printed;    // a line that must be there
        const char* forbidden;  // what the value's prefix would have done
    } cases[] = {
        {"OHCI_MAX_REC_BYTES", "3000", "OHCI_MAX_REC_BYTES = 3000", ""},
        {"OHCI_MAX_REC_BYTES", "5000abc", "(card 0) OHCI_MAX_REC_BYTES \"5000abc" + decimal + "1 to 2147483647 is expected",
         "OHCI_MAX_REC_BYTES = 5000"},
        {"OHCI_MAX_REC_BYTES", " 6000", "OHCI_MAX_REC_BYTES \" 6000" + decimal, "OHCI_MAX_REC_BYTES = 6000"},
        {"OHCI_MAX_REC_BYTES", "0x1000", "OHCI_MAX_REC_BYTES \"0x1000" + decimal, "OHCI_MAX_REC_BYTES = 0"},
        {"OHCI_FAIRNESS_CONTROL", "7", "Fairness Control set to 0x7", ""},
        {"OHCI_FAIRNESS_CONTROL", "9x", "OHCI_FAIRNESS_CONTROL \"9x" + decimal + "0 to 4294967295", "to 0x9"},
        {"OHCI_FAIRNESS_CONTROL", "", "OHCI_FAIRNESS_CONTROL \"" + decimal, "Fairness Control set to 0x0"},
        {"OHCI_GAP_COUNT", "20", "gap count set to 20", ""},
        {"OHCI_GAP_COUNT", "21abc", "OHCI_GAP_COUNT \"21abc" + decimal + "-1 to 63 is expected; the power class chooses the count",
         "gap count set to 21"},
        {"OHCI_GAP_COUNT", "86", "OHCI_GAP_COUNT \"86" + decimal, "gap count set to 22"},
        {"OHCI_GAP_COUNT", "-1", "gap count is ", "refused"},
        {"OHCI_TX_SPEED_CODE", "0", "using specified speed code (0)", ""},
        {"OHCI_TX_SPEED_CODE", "0abc", "OhciCheckCardPorts: OHCI_TX_SPEED_CODE \"0abc" + decimal + "0 to 5 is expected; the detected code is used",
         "using specified speed code"},
        {"OHCI_TX_SPEED_CODE", "-1", "OHCI_TX_SPEED_CODE \"-1" + decimal, "using specified speed code"},
        {"OHCI_PRIORITY_BUDGET", "6\x1b[0m", "OHCI_PRIORITY_BUDGET \"6\\x1b[0m" + decimal + "0 to 63", "set to 0x6"},
        {"ADD_OHCI_VENDOR_ID", "0x1234", "(Ven=0x1234, Dev=0x5678)", ""},
        {"ADD_OHCI_VENDOR_ID", "1234", "(Ven=0x1234, Dev=0x5678)", ""},
        {"ADD_OHCI_VENDOR_ID", "0x12g4", "OhciUtil: ADD_OHCI_VENDOR_ID \"0x12g4" + hex, "(Ven=0x12,"},
        {"ADD_OHCI_VENDOR_ID", "12345", "ADD_OHCI_VENDOR_ID \"12345" + hex, "(Ven=0x2345,"},
        {"ADD_OHCI_VENDOR_ID", " 1234", "ADD_OHCI_VENDOR_ID \" 1234" + hex, "(Ven="},
    };
    // The device of the pair stays valid; the vendor is what each case sets.
    setenv("ADD_OHCI_DEVICE_ID", "0x5678", 1);
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.name) + "=" + k.value);
        setenv(k.name, k.value, 1);
        PrintCapture p;
        OhciSetOptValues(c);
        unsigned long speed = 0, ports = 0;
        OhciCheckCardPorts(h[0], 400, &speed, &ports);
        uint16_t vendor = 0, device = 0;
        uint8_t index = 0;
        FindOhciID(&vendor, &device, 5, &index);
        unsetenv(k.name);
        EXPECT_TRUE(p.has(k.printed)) << gPrinted;
        if (k.forbidden[0] != '\0') {
            EXPECT_FALSE(p.has(k.forbidden)) << gPrinted;
        }
        EXPECT_FALSE(p.has("\x1b")) << "control bytes are shown escaped";
    }
    unsetenv("ADD_OHCI_DEVICE_ID");
    // Unset again, the cable's power class chooses the gap count.
    PrintCapture p;
    OhciSetOptValues(c);
    EXPECT_FALSE(p.has("refused")) << gPrinted;
}

// The receive wait's pause is read when a card's handler is attached: whole nanoseconds up to one
// second; a refused text keeps the default of 1000 and is named.
TEST(OhciSettings, TheReceivePauseIsAWholeNumberOfNanoseconds)
{
    struct Case {
        const char* value;
        double pauseNs;
        bool refused;
    } cases[] = {{"2500", 2500, false}, {"0", 0, false}, {"2500abc", 1000, true}, {" 250", 1000, true},
                 {"-5", 1000, true},     {"0x10", 1000, true}, {"1000000001", 1000, true}};
    const std::string bus = "pause" + std::to_string(getpid());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        ASSERT_EQ(FakeOhci_AddCards(bus.c_str(), 1, 0x00A0B0C0u), 0);
        setenv("OHCI_RECV_SLEEP_DURATION", c.value, 1);
        void* h[4] = {};
        int count = 0;
        {
            PrintCapture p;
            EXPECT_EQ(OhciOpenAndInitAllCards(400, &count, h), 1);
            EXPECT_EQ(p.has("OhciInitHandler: OHCI_RECV_SLEEP_DURATION \"" + std::string(c.value) + "\" refused"), c.refused)
                << gPrinted;
        }
        EXPECT_EQ(OhciNanoSleepDuration, c.pauseNs);
        unsetenv("OHCI_RECV_SLEEP_DURATION");
        for (void* x : h)
            if (x != nullptr) OhciClose(x);
        FakeOhci_Remove();
    }
}
