// The FIFO exchanger: a sink point's handler, its published layout and the records each transfer
// appends to the point's FIFO; the FIFO itself (whole records, full and wrapped rings, a region
// found in shared memory).
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "dil/exchangers/FIFOExchanger.h"

using namespace Tavo;

namespace {

TEST(ByteFifo, RecordsGoInWholeAndWrapAroundTheRing) {
    ByteFifo fifo(10);
    ASSERT_EQ(fifo.getCapacity(), 10u);
    unsigned char in[4] = {1, 2, 3, 4}, out[4] = {};
    // Two records fill 8 of 9 usable bytes; a third does not fit and leaves the ring as it was.
    EXPECT_TRUE(fifo.push(in, 4));
    EXPECT_TRUE(fifo.push(in, 4));
    EXPECT_FALSE(fifo.push(in, 4));
    EXPECT_EQ(fifo.getRefusedCount(), 1u);
    EXPECT_EQ(fifo.getUsed(), 8u);
    ASSERT_TRUE(fifo.pop(out, 4));
    // The next record crosses the end of the ring and reads back whole.
    unsigned char wrap[4] = {9, 8, 7, 6};
    ASSERT_TRUE(fifo.push(wrap, 4));
    ASSERT_TRUE(fifo.pop(out, 4));
    EXPECT_EQ(std::memcmp(out, in, 4), 0);
    ASSERT_TRUE(fifo.pop(out, 4));
    EXPECT_EQ(std::memcmp(out, wrap, 4), 0);
    EXPECT_FALSE(fifo.pop(out, 1));
    EXPECT_EQ(fifo.getUsed(), 0u);
}

TEST(ByteFifo, AHeaderFoundInARegionIsCheckedAgainstIt) {
    alignas(8) unsigned char region[64] = {};
    {
        ByteFifo writer(region, sizeof region, true);
        ASSERT_EQ(writer.getCapacity(), sizeof region - ByteFifo::HEADER_BYTES);
        U32 v = 0xfeed;
        ASSERT_TRUE(writer.push(&v, 4));
    }
    ByteFifo reader(region, sizeof region, false);
    U32 v = 0;
    ASSERT_TRUE(reader.pop(&v, 4));
    EXPECT_EQ(v, 0xfeedu);
    // A capacity or index beyond the region is refused, never followed.
    struct Case {
        U32 capacity, head, tail;
    } const bad[] = {{0, 0, 0}, {1000, 0, 0}, {48, 48, 0}, {48, 0, 60}};
    for (Case const& c : bad) {
        U32 words[4] = {c.capacity, 0, c.head, c.tail};
        std::memcpy(region, words, sizeof words);
        ByteFifo found(region, sizeof region, false);
        EXPECT_EQ(found.getCapacity(), 0u) << c.capacity << " " << c.head << " " << c.tail;
        EXPECT_FALSE(found.pop(&v, 4));
        EXPECT_FALSE(found.push(&v, 4));
    }
}

TEST(ByteFifo, AnIndexThePeerPutsOutOfTheRingLaterIsRefusedNotFollowed) {
    // The other process writes its index after the header was checked: each operation checks it.
    struct Case {
        U32 head, tail;
    } const bad[] = {{48, 0}, {0xfffffff0u, 4}, {0, 48}, {4, 0x80000000u}};
    for (Case const& c : bad) {
        alignas(8) unsigned char region[64] = {};
        ByteFifo fifo(region, sizeof region, true);
        ASSERT_EQ(fifo.getCapacity(), 48u);
        U32 v = 7;
        ASSERT_TRUE(fifo.push(&v, 4));
        U32 indices[2] = {c.head, c.tail};
        std::memcpy(region + 8, indices, sizeof indices);
        std::vector<unsigned char> out(40);
        EXPECT_FALSE(fifo.pop(out.data(), 4)) << c.head << " " << c.tail;
        EXPECT_FALSE(fifo.pop(out.data(), 40)) << c.head << " " << c.tail;
        EXPECT_FALSE(fifo.push(&v, 4)) << c.head << " " << c.tail;
        EXPECT_EQ(fifo.getUsed(), 0u) << c.head << " " << c.tail;
        // Put back in the ring, the indices work again.
        U32 sound[2] = {0, 4};
        std::memcpy(region + 8, sound, sizeof sound);
        EXPECT_TRUE(fifo.pop(&v, 4));
        EXPECT_EQ(v, 7u);
    }
}

TEST(FIFOExchanger, EachTransferAppendsOneRecordOfThePublishedLayout) {
    FIFOExchanger exchanger;
    ASSERT_EQ(exchanger.addSinkPoint(String("sink"), 64), STATUS_SUCCESS);
    EXPECT_EQ(exchanger.addSinkPoint(String("sink"), 64), STATUS_FAILURE);
    EXPECT_EQ(exchanger.addSinkPoint(String(), 64), STATUS_FAILURE);
    ASSERT_NE(exchanger.getDataPoint(String("sink")), nullptr);
    EXPECT_EQ(exchanger.getDataPoint(String("none")), nullptr);

    I16 small = 7;
    F64 wide = 1.5;
    ASSERT_EQ(exchanger.addSource(String("sink"), &small, String("s"), nullptr), STATUS_SUCCESS);
    ASSERT_EQ(exchanger.addSource(String("sink"), &wide, String("w"), nullptr), STATUS_SUCCESS);
    EXPECT_EQ(exchanger.addSource(String("none"), &wide, String("w"), nullptr), STATUS_FAILURE);
    EXPECT_EQ(exchanger.getConnectionsInfos(String("sink")), nullptr);
    // Nothing travels before the layout is published.
    EXPECT_EQ(exchanger.transfer(), STATUS_SUCCESS);
    EXPECT_EQ(exchanger.getFIFO(String("sink"))->getUsed(), 0u);

    ASSERT_EQ(exchanger.fillConnectionsInfos(String("sink")), STATUS_SUCCESS);
    EXPECT_EQ(exchanger.fillConnectionsInfos(String("none")), STATUS_FAILURE);
    EXPECT_EQ(exchanger.addSource(String("sink"), &wide, String("late"), nullptr), STATUS_FAILURE);
    auto const* infos = exchanger.getConnectionsInfos(String("sink"));
    ASSERT_NE(infos, nullptr);
    ASSERT_EQ(infos->getCount(), 2);
    // 8-byte types first: the F64 at 0, the I16 behind it.
    EXPECT_EQ((*infos)[0].mSrcID, String("w"));
    EXPECT_EQ((*infos)[0].mOffsetInBytes, 0u);
    EXPECT_EQ((*infos)[1].mSrcID, String("s"));
    EXPECT_EQ((*infos)[1].mOffsetInBytes, 8u);
    ASSERT_EQ(exchanger.getRecordBytes(String("sink")), 10u);

    EXPECT_EQ(exchanger.transfer(), STATUS_SUCCESS);
    small = -3;
    wide = 2.25;
    EXPECT_EQ(exchanger.transfer(), STATUS_SUCCESS);
    ByteFifo* fifo = exchanger.getFIFO(String("sink"));
    ASSERT_NE(fifo, nullptr);
    struct Expected {
        F64 wide;
        I16 small;
    } const expected[] = {{1.5, 7}, {2.25, -3}};
    for (Expected const& e : expected) {
        unsigned char record[10];
        ASSERT_TRUE(fifo->pop(record, sizeof record));
        F64 w;
        I16 s;
        std::memcpy(&w, record + (*infos)[0].mOffsetInBytes, sizeof w);
        std::memcpy(&s, record + (*infos)[1].mOffsetInBytes, sizeof s);
        EXPECT_EQ(w, e.wide);
        EXPECT_EQ(s, e.small);
    }
}

TEST(FIFOExchanger, AFullFifoFailsTheTransferAndKeepsWhatItHolds) {
    FIFOExchanger exchanger;
    ASSERT_EQ(exchanger.addSinkPoint(String("a"), 20), STATUS_SUCCESS);
    ASSERT_EQ(exchanger.addSinkPoint(String("b"), 64), STATUS_SUCCESS);
    F64 va = 1, vb = 2;
    ASSERT_EQ(exchanger.addSource(String("a"), &va, String("va"), nullptr), STATUS_SUCCESS);
    ASSERT_EQ(exchanger.addSource(String("b"), &vb, String("vb"), nullptr), STATUS_SUCCESS);
    ASSERT_EQ(exchanger.fillConnectionsInfos(String("a")), STATUS_SUCCESS);
    ASSERT_EQ(exchanger.fillConnectionsInfos(String("b")), STATUS_SUCCESS);
    EXPECT_EQ(exchanger.transfer(), STATUS_SUCCESS);
    EXPECT_EQ(exchanger.transfer(), STATUS_SUCCESS);
    va = 3;
    // "a" holds two records of 8 in 19 usable bytes: the third is refused; "b" still takes it.
    EXPECT_EQ(exchanger.transfer(), STATUS_FAILURE);
    EXPECT_EQ(exchanger.getFIFO(String("a"))->getRefusedCount(), 1u);
    EXPECT_EQ(exchanger.getFIFO(String("b"))->getUsed(), 24u);
    F64 got = 0;
    ASSERT_TRUE(exchanger.getFIFO(String("a"))->pop(&got, 8));
    EXPECT_EQ(got, 1.0);
    ASSERT_TRUE(exchanger.getFIFO(String("a"))->pop(&got, 8));
    EXPECT_EQ(got, 1.0);
    EXPECT_FALSE(exchanger.getFIFO(String("a"))->pop(&got, 8));
}

}  // namespace
