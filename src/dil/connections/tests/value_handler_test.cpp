// Exchanged data pages and the typed value handler: page packing at the edges, the source-type
// enumeration, core assignment, the per-core layout example, the consolidated records, and both
// transfers.
#include <gtest/gtest.h>

#include <cstring>

#include "dil/connections/ExchangedData.h"
#include "dil/connections/GenericTypeHandlerBase.h"
#include "framework/descriptors/DescriptorHelper.h"
#include "framework/reflection/Descriptors.h"
#include "framework/reflection/tests/log_capture.h"
#include "system/Stringizer.h"

using namespace Tavo;
// Checks the byte layout of exchanged values, from 4096-byte pages up to typed source tables
// packed into one block. In the handler tests, add() fills a table and the connection count,
// AssignConnectionToCore puts sources into per-core lists, OnConnectionsDone sets the base offset
// of each list, and a transfer copies the values to mpCurrentWritePtr. The reported records have
// to carry the offsets the transfer writes to, since a reader finds a value through them. With
// multi-core off, the core steps fall back to core 0 and to TransferData, which packs the values
// in type order and moves the write position.
typedef GenericTypeHandlerBase Handler;

namespace {


TEST(ExchangedDataTest, PagesPackRequestsAndOpenOnlyWhenNeeded) {
    ExchangedData data;
    Descriptor const* u8 = DescriptorHelper<U8>::getDescriptor();
    Descriptor const* f64 = DescriptorHelper<F64>::getDescriptor();
    Descriptor const* chr = DescriptorHelper<Char>::getDescriptor();
    unsigned char* first = static_cast<unsigned char*>(data.addData(u8, 0));
    ASSERT_NE(first, nullptr) << "the first request opens a page, even for nothing";
    EXPECT_EQ(data.getPageCount(), 1);
    EXPECT_EQ(data.getCurrentIndex(), 0);
    // A new page is zeroed over its full length.
    for (int i = 0; i < 4096; ++i) ASSERT_EQ(first[i], 0) << i;
    unsigned char* c = static_cast<unsigned char*>(data.addData(chr, 1));
    unsigned char* d = static_cast<unsigned char*>(data.addData(f64, 1));
    EXPECT_EQ(d, c + 1) << "no alignment";
    // The Char and the F64 take 1 + 8 = 9 bytes, so 4087 remain and this request ends at exactly
    // 4096.
    EXPECT_EQ(data.addData(u8, 4096 - 9), d + 8) << "a request ending exactly at the page end stays";
    EXPECT_EQ(data.getCurrentIndex(), 4096);
    EXPECT_EQ(data.getPage(0), data.getPage(0));
    // The pointer returned here is one past the page's data, so it must not be read or written.
    EXPECT_EQ(data.addData(u8, 0), first + 4096) << "nothing at a full page opens nothing";
    EXPECT_EQ(data.getPageCount(), 1);
    unsigned char* next = static_cast<unsigned char*>(data.addData(u8, 1));
    EXPECT_EQ(data.getPageCount(), 2);
    EXPECT_EQ(data.getCurrentIndex(), 1);
    ASSERT_NE(next, nullptr);

    ExchangedData spare;
    EXPECT_EQ(spare.addData(u8, 4095), spare.getPage(0)->data);
    unsigned char* second = static_cast<unsigned char*>(spare.addData(DescriptorHelper<U16>::getDescriptor(), 1));
    EXPECT_EQ(spare.getPageCount(), 2);
    // getPage(0) is the newest page: after the U16 opened a second page, the same call no longer
    // returns the page it gave above. One byte was left and the value needs two, because a request
    // is never split.
    EXPECT_EQ(second, spare.getPage(0)->data) << "the last byte of the old page is never used";
}

TEST(ExchangedDataTest, OversizedAndNegativeRequestsAreRefused) {
    ExchangedData data;
    LogCapture log;
    // 513 values of 8 bytes make 4104, eight more than a page holds. The 512 at the end of the
    // test make exactly 4096 and are accepted.
    EXPECT_EQ(data.addData(DescriptorHelper<F64>::getDescriptor(), 513), nullptr) << "more than 4096 bytes";
    EXPECT_EQ(log.count("does not fit a page"), 1);
    EXPECT_EQ(data.addData(DescriptorHelper<F64>::getDescriptor(), -1), nullptr);
    EXPECT_EQ(data.addData(nullptr, 1), nullptr);
    EXPECT_EQ(data.getPageCount(), 0) << "a refused request changes nothing";
    EXPECT_NE(data.addData(DescriptorHelper<F64>::getDescriptor(), 512), nullptr);
}

TEST(ExchangedDataTest, CopiesSharePages) {
    F64* kept = nullptr;
    ExchangedData original;
    {
        kept = static_cast<F64*>(original.addData(DescriptorHelper<F64>::getDescriptor(), 1));
        // The copy takes over the position, 8 after one F64, and refers to the same page. Its
        // destruction must leave that page alive for the original.
        ExchangedData copy(original);
        EXPECT_EQ(copy.getCurrentIndex(), 8);
    }
    *kept = 4.0;  // still valid after the copy is gone (checked by the sanitizer builds)
    EXPECT_EQ(*kept, 4.0);
}

TEST(SourceTypeTest, EnumerationAndShortNames) {
    Descriptor const* d = Handler::SourceType::getClassDescriptor();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(Descriptors::get(String("GenericTypeHandlerBase::SourceType")), d);
    Handler::SourceType t;
    // The enumeration's text has a leading underscore, while mSupportedTypesDesc holds plain
    // "Char". Both use 10, so the enum value serves as index into that table.
    String text("_Char");
    ASSERT_EQ(d->set(Instance(&t, d), Instance(&text, DescriptorHelper<String>::getDescriptor())), STATUS_SUCCESS);
    EXPECT_EQ(t.getAsEnum(), Handler::SourceType::_Char);
    EXPECT_EQ(static_cast<int>(t.getAsEnum()), 10);
    String back;
    Handler::SourceType ten(10);
    ASSERT_EQ(d->get(Instance(&ten, d), Instance(&back, DescriptorHelper<String>::getDescriptor())), STATUS_SUCCESS);
    EXPECT_EQ(back, String("_Char"));
    EXPECT_EQ(Handler::mSupportedTypesDesc[10], String("Char"));
    EXPECT_EQ(Handler::mSupportedTypesDesc[0], String("F64"));
}

// A connection of no exchanger that the handler can assign.
struct Sink : SinkConnection {
    explicit Sink(ConnectionGroup& g) : SinkConnection(g) {}
    ConnectionPoint rebuildDataPointFrom() override { return ConnectionPoint(); }
    ConnectionPoint rebuildDataPointTo() override { return ConnectionPoint(); }
    SharedPtr<Modifiers::Modifier> rebuildModifier() override { return SharedPtr<Modifiers::Modifier>(); }
    void doTransfer() override {}
};

// Gives each fixture's handler a name of its own: TestHandler1, TestHandler2 and so on.
int gHandlerNumber = 0;

struct HandlerFixture : ::testing::Test {
    HandlerFixture() : handler(String::format("TestHandler%0", ++gHandlerNumber)) {}
    // Registers one source of T for the connection, as the owner would.
    template <class T>
    void add(T const* source, Connection* connection, int duplicateOf = -1) {
        auto& t = handler.table<T>();
        Handler::ConnectionInfo info;
        // Numbered in the order of adding, not in type order, so a test can tell which source a
        // record came from.
        info.mSrcID = String::format("src%0", handler.mConnectionCount);
        info.mDestID = String("sink");
        info.mSrcType = t.mType;
        info.mSrcSizeInBytes = sizeof(T);
        info.mDuplicateIndex = duplicateOf;
        // The record keeps the source's address, so the variable passed in must outlive the
        // transfers that read it.
        t.mInfoList.pushBackItem(Handler::ConnectionInfoInternal(source, info, t.mSrcPtrGlobalList.getCount(), connection));
        // A duplicate gets a record but no pointer of its own, as its value is already sent by the
        // record it refers to.
        if (duplicateOf == -1) t.mSrcPtrGlobalList.pushBackItem(source);
        // The count covers all tables together. GetConsolidatedConnectionsInfos sizes its result
        // from it, so it has to rise with each record.
        ++handler.mConnectionCount;
    }
    Handler handler;
    ConnectionGroup group;
};

TEST_F(HandlerFixture, MultiCoreOffAssignsCoreZero) {
    F64 a = 1;
    Sink s(group);
    add(&a, &s);
    // Core 3 is asked for, but with multi-core off the request ends up on core 0.
    ASSERT_TRUE(handler.AssignConnectionToCore(&s, 3));
    EXPECT_EQ(handler.mF64ActiveConnectionList.mInfoList[0].mAssignedCore, 0);
    EXPECT_EQ(s.mCore, 0);
    EXPECT_EQ(group.mGroupId, 0);
    ASSERT_EQ(handler.mActiveCoreList.getCount(), 1);
    EXPECT_EQ(handler.mActiveCoreList[0].mCoreNumber, 0);
    // Different core numbers lead to the same list while multi-core is off.
    EXPECT_EQ(&handler.GetOutputConnectionList(5), &handler.GetOutputConnectionList(0));
    Sink stranger(group);
    // A connection without a record in any table cannot be assigned.
    EXPECT_FALSE(handler.AssignConnectionToCore(&stranger, 0));
}

TEST_F(HandlerFixture, OutputListsGrowAndExposeFirstAndSecond) {
    handler.mMultiCoreEnabled = true;
    // Asking for core 3 creates the lists 0 to 3, hence four.
    handler.GetOutputConnectionList(3);
    EXPECT_EQ(handler.mOutputConnections.getCount(), 4);
    Sink a(group), b(group);
    EXPECT_EQ(handler.GetExposedOutputConnection(1), nullptr);
    EXPECT_EQ(handler.GetCandidateExposedOutputConnection(1), nullptr);
    handler.GetOutputConnectionList(1).pushBackItem(&a);
    EXPECT_EQ(handler.GetExposedOutputConnection(1), &a);
    EXPECT_EQ(handler.GetCandidateExposedOutputConnection(1), nullptr);
    handler.GetOutputConnectionList(1).pushBackItem(&b);
    EXPECT_EQ(handler.GetExposedOutputConnection(1), &a);
    EXPECT_EQ(handler.GetCandidateExposedOutputConnection(1), &b);
    // Adding 2, 0, 2 leaves 0 and 2: the list is kept sorted and each core appears once.
    handler.AddActiveCore(2);
    handler.AddActiveCore(0);
    handler.AddActiveCore(2);
    ASSERT_EQ(handler.mActiveCoreList.getCount(), 2);
    EXPECT_EQ(handler.mActiveCoreList[0].mCoreNumber, 0);
    EXPECT_EQ(handler.mActiveCoreList[1].mCoreNumber, 2);
}

TEST_F(HandlerFixture, AssignmentTakesTheFirstTableAndListsDuplicatesOnce) {
    handler.mMultiCoreEnabled = true;
    U32 u = 1;
    F64 f = 2;
    Sink both(group);
    add(&u, &both);
    add(&f, &both);
    add(&f, &both, 1);
    // The search goes through the tables in type order and stops at the first one that holds the
    // connection. The U32 was added first, yet F64 wins and the U32 record stays at -1.
    ASSERT_TRUE(handler.AssignConnectionToCore(&both, 1));
    EXPECT_EQ(handler.mU32ActiveConnectionList.mInfoList[0].mAssignedCore, -1) << "the F64 table comes first";
    EXPECT_EQ(handler.mF64ActiveConnectionList.mInfoList[1].mAssignedCore, 1) << "a duplicate gets the core";
    // Two F64 records have core 1 by now, but the duplicate adds no pointer, so the value is
    // copied once.
    EXPECT_EQ(handler.mF64ActiveConnectionList.mPerCoreList[1].mSrcPtrList.getCount(), 1);
    // Assigning again appends the pointer a second time, so a caller should assign a connection
    // just once.
    ASSERT_TRUE(handler.AssignConnectionToCore(&both, 1));
    EXPECT_EQ(handler.mF64ActiveConnectionList.mPerCoreList[1].mSrcPtrList.getCount(), 2) << "no check for repeats";
}

// The block is ordered by core, then by type within a core. Core 0 has two F64 in bytes 0 to 15
// and three U8 in 16 to 18; core 1 has its I32 in 19 to 22, 23 bytes in all.
TEST_F(HandlerFixture, LayoutExampleAndPerCoreTransfer) {
    handler.mMultiCoreEnabled = true;
    F64 f[2] = {1.5, -2.5};
    U8 u[3] = {7, 8, 9};
    I32 i = -42;
    // A connection is assigned in its first table only: the U8 sources have a sink of their own.
    Sink core0(group), bytes0(group), core1(group);
    add(&f[0], &core0);
    add(&f[1], &core0);
    for (U8 const& x : u) add(&x, &bytes0);
    add(&i, &core1);
    ASSERT_TRUE(handler.AssignConnectionToCore(&core0, 0));
    ASSERT_TRUE(handler.AssignConnectionToCore(&bytes0, 0));
    ASSERT_TRUE(handler.AssignConnectionToCore(&core1, 1));
    // Base offsets depend on the sizes of all earlier regions, so they are computed once the
    // assignments are complete.
    handler.OnConnectionsDone();
    EXPECT_EQ(handler.mF64ActiveConnectionList.mPerCoreList[0].mBaseOffset, 0u);
    EXPECT_EQ(handler.mU8ActiveConnectionList.mPerCoreList[0].mBaseOffset, 16u);
    EXPECT_EQ(handler.mI32ActiveConnectionList.mPerCoreList[1].mBaseOffset, 19u);

    Handler::ConnectionInfoList infos;
    handler.GetConsolidatedConnectionsInfos(infos);
    ASSERT_EQ(infos.getCount(), 6);
    // Records follow type order across cores, so the I32 of core 1 comes before the U8 values of
    // core 0 and the offsets do not rise steadily. Each is the base of its list plus position
    // times size: the second U8 is at 16 + 1 = 17.
    U32 const offsets[] = {0, 8, 19, 16, 17, 18};  // F64, F64, I32, U8, U8, U8 in type order
    for (int k = 0; k < 6; ++k) EXPECT_EQ(infos[k].mOffsetInBytes, offsets[k]) << k;
    EXPECT_EQ(Handler::GetSizeInBytesFromConnectionInfoList(infos), 23u);
    Handler::ConnectionInfoList onCore1;
    Handler::GetConnectionsInfoForCore(1, infos, onCore1);
    ASSERT_EQ(onCore1.getCount(), 1);
    EXPECT_EQ(onCore1[0].mSrcType.getAsEnum(), Handler::SourceType::_I32);

    unsigned char block[23] = {};
    handler.mpCurrentWritePtr = block;
    // Each core writes at its own base offset and leaves the write position alone, so core 1 can
    // go before core 0.
    handler.PerCoreTransfer(1);
    I32 read;
    // Offset 19 is not aligned for an I32, so the value is read with memcpy and not through a cast
    // pointer.
    std::memcpy(&read, block + 19, 4);
    EXPECT_EQ(read, -42);
    EXPECT_EQ(block[0], 0) << "core 0's region untouched";
    handler.PerCoreTransfer(0);
    F64 second;
    std::memcpy(&second, block + 8, 8);
    EXPECT_EQ(second, -2.5);
    EXPECT_EQ(block[18], 9);
    EXPECT_EQ(handler.mpCurrentWritePtr, block);
    handler.PerCoreTransfer(7);  // a core without entries copies nothing

    // A late assignment lays the block out again rather than writing past a region.
    I32 late = 5;
    Sink lateSink(group);
    add(&late, &lateSink);
    // I32 comes before U8 in type order, so the new value takes bytes 16 to 19 of core 0. The U8
    // values move from 16 to 20 and core 1 from 19 to 23. The layout now needs 27 bytes, so the
    // 23-byte block above is too small for another transfer.
    ASSERT_TRUE(handler.AssignConnectionToCore(&lateSink, 0));
    EXPECT_EQ(handler.mI32ActiveConnectionList.mPerCoreList[0].mBaseOffset, 16u);
    EXPECT_EQ(handler.mU8ActiveConnectionList.mPerCoreList[0].mBaseOffset, 20u);
    EXPECT_EQ(handler.mI32ActiveConnectionList.mPerCoreList[1].mBaseOffset, 23u);
}

TEST_F(HandlerFixture, ConsolidatedRecordsResizeDuplicateAndStayInsideTheList) {
    F64 a = 1, b = 2;
    U16 c = 3;
    Sink s(group);
    add(&a, &s);
    // Marked as a duplicate of record 0, so b's record reports the offset of a.
    add(&b, &s, 0);
    add(&c, &s, 9);  // an index past the list
    Handler::ConnectionInfoList infos;
    {
        LogCapture log;
        handler.GetConsolidatedConnectionsInfos(infos);
        EXPECT_EQ(log.count("Invalid duplicate index encountered"), 1);
    }
    ASSERT_EQ(infos.getCount(), 3);
    EXPECT_EQ(infos[1].mOffsetInBytes, infos[0].mOffsetInBytes);
    EXPECT_EQ(infos[0].mAssignedCore, -1);
    EXPECT_EQ(infos[0].mOffsetInBytes, 0u) << "unassigned: the running offset";
    // Only a counts towards the size: records with a duplicate index add nothing, even when that
    // index is invalid.
    EXPECT_EQ(Handler::GetSizeInBytesFromConnectionInfoList(infos), 8u);

    // Seven records go in and the three real ones remain, so a list can be reused without clearing
    // it.
    for (int k = 0; k < 4; ++k) infos.pushBackItem(Handler::ConnectionInfo());
    handler.GetConsolidatedConnectionsInfos(infos);
    EXPECT_EQ(infos.getCount(), 3) << "surplus records go";
    handler.mConnectionCount = 2;  // fewer than the tables hold: nothing is written past the end
    handler.GetConsolidatedConnectionsInfos(infos);
    EXPECT_EQ(infos.getCount(), 2);
    // Two more than the tables hold: the records left over are marked "Invalid" so that a reader
    // can recognise them.
    handler.mConnectionCount = 5;
    Handler::ConnectionInfoList fresh;
    handler.GetConsolidatedConnectionsInfos(fresh);
    ASSERT_EQ(fresh.getCount(), 5);
    EXPECT_EQ(fresh[4].mSrcID, String("Invalid"));
    EXPECT_EQ(fresh[4].mDuplicateIndex, -1);
    // A count of 0 returns before the list is resized, so old records stay in it. A caller cannot
    // take an unchanged list as a sign of live connections.
    handler.mConnectionCount = 0;
    Handler::ConnectionInfoList untouched;
    untouched.pushBackItem(Handler::ConnectionInfo());
    handler.GetConsolidatedConnectionsInfos(untouched);
    EXPECT_EQ(untouched.getCount(), 1);
}

TEST_F(HandlerFixture, TransferDataPacksTypesAndMovesTheWritePosition) {
    U8 small = 5;
    F64 wide = 0.5;
    Sink s(group);
    add(&small, &s);
    add(&wide, &s);
    handler.TransferData();  // no block: nothing written, no crash
    // Room for two copies of 9 bytes, each an F64 followed by a U8, although the U8 was added
    // first.
    unsigned char block[18] = {};
    handler.mpCurrentWritePtr = block;
    handler.TransferData();
    handler.TransferData();
    EXPECT_EQ(handler.mpCurrentWritePtr, block + 18);
    F64 first, second;
    std::memcpy(&first, block, 8);
    // The second copy starts at byte 9, which is not aligned for an F64, hence memcpy.
    std::memcpy(&second, block + 9, 8);
    EXPECT_EQ(first, 0.5) << "F64 before U8";
    EXPECT_EQ(block[8], 5);
    EXPECT_EQ(second, 0.5) << "the second copy right behind the first";

    // With multi-core off the reported offsets are those TransferData writes.
    Handler::ConnectionInfoList infos;
    handler.GetConsolidatedConnectionsInfos(infos);
    ASSERT_EQ(infos.getCount(), 2);
    EXPECT_EQ(infos[0].mOffsetInBytes, 0u);
    EXPECT_EQ(infos[1].mOffsetInBytes, 8u);
    // The position stood at the end of the block, so it is set back before writing again. Unlike a
    // true per-core copy, the fallback moves it, here by 9.
    handler.mpCurrentWritePtr = block;
    handler.PerCoreTransfer(0);  // multi-core off falls back to TransferData
    EXPECT_EQ(handler.mpCurrentWritePtr, block + 9);
}

TEST_F(HandlerFixture, DumpNamesEveryRecord) {
    Char ch = 'x';
    U8 u = 1;
    Sink s(group);
    add(&u, &s);
    add(&ch, &s);
    LogCapture log;
    handler.DumpActiveConnectionsInfos();
    EXPECT_EQ(log.count("Dumping active connections informations"), 1);
    // The spacing is part of the expected text, so a change to the dump's format must be repeated
    // here. U8 comes before Char in type order, which gives it number 0.
    EXPECT_EQ(log.count("Connection 0   DataType: U8    Src: 'src0'   Dest: 'sink'"), 1);
    EXPECT_EQ(log.count("Connection 1   DataType: Char    Src: 'src1'"), 1);
    EXPECT_EQ(log.count("Assigned To Core: -1"), 2);
}

}  // namespace
