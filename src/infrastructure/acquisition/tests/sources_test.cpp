// Sources, sinks and capture buffers: the twelve element types as one table (names, type codes,
// sizes, sample pairs, last-sample conversions), memory and stream sources, their reflection,
// the sink's "configure" by name, source mementos and buffer filling.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <type_traits>

#include "framework/descriptors/PairDescriptor.h"
#include "framework/reflection/Descriptors.h"
#include "framework/reflection/Method.h"
#include "framework/reflection/RootObjects.h"
#include "framework/reflection/SystemInit.h"
#include "framework/reflection/TypedArgument.h"
#include "framework/reflection/tests/log_capture.h"
#include "infrastructure/acquisition/AcquisitionBuffer.h"
#include "infrastructure/acquisition/TypedSource.h"
#include "system/MemoryStream.h"
#include "system/Stream.h"

using namespace Tavo;

namespace {

class SourcesTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(System::initialize(), STATUS_SUCCESS); }
};

// One row: the element's registry name, code, a raw value byte pattern and its double.
struct TypeRow {
    char const* name;
    AcquisitionSourceType::ID id;
    // Holds the value in little-endian order. Only the first sizeof(T) bytes are used and the rest
    // are zero: F64 2.5 is 0x4004000000000000, so its 0x04 and 0x40 come last.
    unsigned char raw[8];
    double expected;
};

// Runs one table row through everything that depends on the element type: type code, class names,
// inheritance, last-sample conversion, the written pair and creation by reflection.
template <class T>
void checkType(TypeRow const& row)
{
    SCOPED_TRACE(row.name);
    std::string n(row.name);
    EXPECT_EQ(SourceType::getTypeId<T>(), row.id);
    EXPECT_EQ(TypedSource<T>::getClassDescriptor()->getClassName(), String(("TypedSource<" + n + ">").c_str()));
    EXPECT_EQ(MemorySource<T>::getClassDescriptor()->getClassName(), String(("MemorySource<" + n + ">").c_str()));
    EXPECT_EQ(StreamSource<T>::getClassDescriptor()->getClassName(), String(("StreamSource<" + n + ">").c_str()));
    // Descriptors are compared by address, so each class must return the same descriptor object on
    // every call.
    EXPECT_EQ(MemorySource<T>::getClassDescriptor()->getSuperclass(), TypedSource<T>::getClassDescriptor());
    EXPECT_EQ(StreamSource<T>::getClassDescriptor()->getSuperclass(), TypedSource<T>::getClassDescriptor());
    EXPECT_EQ(TypedSource<T>::getClassDescriptor()->getSuperclass(), AcquisitionSource::getClassDescriptor());
    Descriptor const* pair = DescriptorHelper<Pair<U64, T>>::getDescriptor();
    ASSERT_NE(pair, nullptr);
    EXPECT_EQ(pair->getClassName(), String(("Pair<U64," + n + ">").c_str()));

    T variable;
    // Copying bytes sets the storage without a conversion; assigning 2 to a bool would already
    // have turned it into true.
    std::memcpy(&variable, row.raw, sizeof(T));
    // The source is bound to the variable's address and reads through it, so the variable has to
    // outlive the source.
    MemorySource<T> memory(&variable);
    EXPECT_EQ(memory.getTypeId(), row.id);
    EXPECT_EQ(memory.getDataSize(), sizeof(T));
    EXPECT_TRUE(memory.isPeriodic());
    // -99 is no expected value in the table, so a call that reports success without writing a
    // result is caught.
    double last = -99;
    EXPECT_EQ(memory.getLastSample(last), STATUS_SUCCESS);
    // The conversion follows T, not the bytes: a single 0xFF gives -1 for signed char and 255 for
    // unsigned char.
    EXPECT_EQ(last, row.expected);

    // The pair of a captured value is written as the key, then the value. A bool holding the byte
    // 2 is read by the source as raw storage; copying it as a bool would be undefined, so the pair
    // gets the normalised value.
    T stored{};
    if constexpr (std::is_same_v<T, bool>) {
        unsigned char byte = 0;
        std::memcpy(&byte, &variable, 1);
        stored = byte != 0;
    } else {
        stored = variable;
    }
    Pair<U64, T> sample(1500, stored);
    MemoryStream stream;
    {
        Writer writer(&stream);
        ASSERT_EQ(pair->binarize(Instance(&sample, pair), &writer), STATUS_SUCCESS);
        // Flushed explicitly so that buffered bytes are in the stream when its size is checked.
        writer.flushBuffer();
    }
    // The key takes 8 bytes and the value its own size with no padding, so a double gives 16, a
    // short 10 and a bool 9.
    EXPECT_EQ(stream.getSize(), static_cast<int>(8 + sizeof(T)));

    // Made by reflection: unbound, refuses to capture or report.
    void* made = MemorySource<T>::getClassDescriptor()->createInstance();
    ASSERT_NE(made, nullptr);
    auto* unbound = static_cast<MemorySource<T>*>(made);
    EXPECT_EQ(unbound->_input, nullptr);
    // The size comes from the element type, so it is known even without an address.
    EXPECT_EQ(unbound->getDataSize(), sizeof(T));
    last = -99;
    EXPECT_EQ(unbound->getLastSample(last), STATUS_FAILURE);
    // A refused read must leave the caller's variable as it was.
    EXPECT_EQ(last, -99);
    // The descriptor that created the object also destroys it; made is a void pointer, through
    // which a plain delete could not run the destructor.
    MemorySource<T>::getClassDescriptor()->deleteInstance(made);

    StreamSource<T> stream2;
    EXPECT_FALSE(stream2.isPeriodic());
    EXPECT_EQ(stream2.getTypeId(), row.id);
}

TEST_F(SourcesTest, TwelveElementTypes)
{
    // 0xFF patterns show the signedness of each conversion; bool reads any non-zero byte as true.
    TypeRow const rows[] = {
        {"F64", AcquisitionSourceType::F64, {0, 0, 0, 0, 0, 0, 0x04, 0x40}, 2.5},
        {"F32", AcquisitionSourceType::F32, {0, 0, 0x20, 0x40}, 2.5},
        {"S64", AcquisitionSourceType::I64, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, -1.0},
        {"I32", AcquisitionSourceType::I32, {0xFF, 0xFF, 0xFF, 0xFF}, -1.0},
        {"I16", AcquisitionSourceType::I16, {0xFF, 0xFF}, -1.0},
        {"I8", AcquisitionSourceType::I8, {0xFF}, -1.0},
        {"U64", AcquisitionSourceType::U64, {0, 0, 0, 0, 0, 0, 0, 0x80}, 9223372036854775808.0},
        {"U32", AcquisitionSourceType::U32, {0xFF, 0xFF, 0xFF, 0xFF}, 4294967295.0},
        {"U16", AcquisitionSourceType::U16, {0xFF, 0xFF}, 65535.0},
        {"U8", AcquisitionSourceType::U8, {0xFF}, 255.0},
        {"Char", AcquisitionSourceType::Char, {0xFF}, -1.0},
        {"Boolean", AcquisitionSourceType::UNKNOWN, {0x02}, 1.0},
    };
    // Rows and types are matched by index alone, so a row inserted in the table shifts all the
    // calls after it.
    checkType<double>(rows[0]);
    checkType<float>(rows[1]);
    checkType<long long>(rows[2]);
    checkType<int>(rows[3]);
    checkType<short>(rows[4]);
    checkType<signed char>(rows[5]);
    checkType<unsigned long long>(rows[6]);
    checkType<unsigned int>(rows[7]);
    checkType<unsigned short>(rows[8]);
    checkType<unsigned char>(rows[9]);
    // Plain char is a type of its own in C++, apart from signed char and unsigned char, and has
    // its own code. Its expected -1 holds where plain char is signed, as on x86.
    checkType<char>(rows[10]);
    // Bool has names and descriptors like the others, but its type code is UNKNOWN.
    checkType<bool>(rows[11]);
    // The bare template words denote the double members.
    for (char const* word : {"TypedSource", "MemorySource", "StreamSource"}) {
        Descriptor const* alias = Descriptors::get(String(word));
        ASSERT_NE(alias, nullptr) << word;
        EXPECT_EQ(alias->getClassName(), String((std::string(word) + "<F64>").c_str()));
    }
}

TEST_F(SourcesTest, MemorySourceCollectsCapturedValuesUntilFlushed)
{
    double variable = 0;
    MemorySource<double> source(&variable);
    TypedSource<double>::UserSample last(0, 0);
    // With nothing captured yet there is no last item to return, although the variable itself
    // already has a value.
    EXPECT_EQ(source.getLastData(last), STATUS_FAILURE);
    for (double v : {1.0, 2.0, 3.0}) {
        // Gives evenly spaced times: 1.0 becomes 100, 2.0 becomes 150 and 3.0 becomes 200, which
        // the loop below expects as 100 + 50 * i.
        U64 time = static_cast<U64>(v * 50 + 50);
        // The value comes from the pointer passed in, here the loop's own v, and not from the
        // bound variable, which is still 0.
        EXPECT_EQ(source.fillUserBuffer(&v, time), STATUS_SUCCESS);
    }
    variable = 42;  // the buffer holds captured copies
    List<TypedSource<double>::UserSample> data;
    EXPECT_EQ(source.getData(data), STATUS_SUCCESS);
    ASSERT_EQ(data.getCount(), 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(data[i].index, static_cast<U64>(100 + 50 * i));
        EXPECT_EQ(data[i].value, 1.0 + i);
    }
    EXPECT_EQ(source.getLastData(last), STATUS_SUCCESS);
    // The last captured time, not the current state: the later change of the variable to 42 adds
    // no sample.
    EXPECT_EQ(last.index, 200u);
    double now = 0;
    source.getLastSample(now);
    EXPECT_EQ(now, 42.0) << "getLastSample follows the variable";
    // Null is refused here because a memory source needs a value to copy; a stream source accepts
    // it, as the next test shows.
    EXPECT_EQ(source.fillUserBuffer(nullptr, 0), STATUS_FAILURE);
    source.flushUserBuffer();
    // The list still holds the three samples from before, so a count of 0 shows that getData
    // replaces the contents instead of appending.
    source.getData(data);
    EXPECT_EQ(data.getCount(), 0);
}

TEST_F(SourcesTest, StreamSourceQueuesSamplesAndCountsLosses)
{
    StreamSource<double> source;
    // A sample travels in steps: it is set here, refresh pushes it into the queue named buffer,
    // and fillUserBuffer moves what is queued into sharedBuffer.
    source.sample = StreamSource<double>::Sample(10, 1.5);
    source.refresh();
    // The arguments do not matter to a stream source, which takes times and values from its own
    // queue.
    EXPECT_EQ(source.fillUserBuffer(nullptr, 0), STATUS_SUCCESS);
    EXPECT_EQ(source.sharedBuffer.getCount(), 0) << "no slot yet";
    EXPECT_EQ(source.getLostSamples(), 1u) << "a dropped sample is counted";

    // Three refreshes into two slots evict the sample of time 1. Times 2 and 3 remain, with values
    // 20 and 30.
    source.buffer.setCapacity(2);
    for (U64 t : {1, 2, 3}) {
        source.sample = StreamSource<double>::Sample(t, static_cast<double>(t) * 10);
        source.refresh();
    }
    source.sample.value = 99;  // changing the sample after refresh changes nothing queued
    source.fillUserBuffer(nullptr, 0);
    ASSERT_EQ(source.sharedBuffer.getCount(), 2);
    EXPECT_EQ(source.sharedBuffer[0].index, 2u);
    EXPECT_EQ(source.sharedBuffer[1].value, 30.0);
    // The count runs on over the source's life: one sample dropped before there were slots, plus
    // one evicted.
    EXPECT_EQ(source.getLostSamples(), 2u);
    double last = 0;
    EXPECT_EQ(source.getLastSample(last), STATUS_SUCCESS);
    // The last sample is read from the sample member and not from the queue, so it shows 99
    // although the newest queued value is 30.
    EXPECT_EQ(last, 99.0);

    StreamSource<float> other;
    last = -1;
    // No sample has been set on this source, so there is nothing to report and the output stays
    // untouched.
    EXPECT_EQ(other.getLastSample(last), STATUS_FAILURE);
    EXPECT_EQ(last, -1);
}

TEST_F(SourcesTest, ReflectedAssignmentCopiesTheSourceButNeverTheQueue)
{
    StreamSource<int> a, b;
    // Only a gets a capacity. If the assignment copied the queue as well, b's would replace the 4
    // checked below.
    a.buffer.setCapacity(4);
    b.label = "b";
    b.sample = StreamSource<int>::Sample(5, 6);
    b.sharedBuffer.pushBackItem(Pair<U64, int>(1, 2));
    Descriptor const* d = StreamSource<int>::getClassDescriptor();
    EXPECT_EQ(d->set(Instance(&a, d), Instance(&b, d)), STATUS_SUCCESS);
    EXPECT_EQ(a.label, String("b"));
    EXPECT_EQ(a.sample.value, 6);
    // The samples already collected in sharedBuffer are copied along; only the queue stays behind.
    EXPECT_EQ(a.sharedBuffer.getCount(), 1);
    EXPECT_EQ(a.buffer.getCapacity(), 4) << "each source keeps its own queue";

    StreamSource<float> wrongType;
    EXPECT_EQ(d->set(Instance(&a, d), Instance(&wrongType, StreamSource<float>::getClassDescriptor())), STATUS_FAILURE);
    TypedSource<int> base;
    // A plain typed source of the same element type is refused too: being the base class, it has
    // no stream part to copy.
    EXPECT_EQ(d->set(Instance(&a, d), Instance(&base, TypedSource<int>::getClassDescriptor())), STATUS_FAILURE);
    String empty;
    // A String is accepted as the value to assign, unlike the two sources just above; only the
    // status is checked.
    EXPECT_EQ(d->set(Instance(&a, d), Instance(&empty, DescriptorHelper<String>::getDescriptor())), STATUS_SUCCESS);

    // A stream source is-a typed source: copied through the typed descriptor.
    TypedSource<int> target;
    Descriptor const* typed = TypedSource<int>::getClassDescriptor();
    // The direction matters: a derived source may be assigned to its base, while the base was
    // refused for the derived one above.
    EXPECT_EQ(typed->set(Instance(&target, typed), Instance(&b, d)), STATUS_SUCCESS);
    EXPECT_EQ(target.label, String("b"));
}

TEST_F(SourcesTest, SinkConfigureDirectlyAndByName)
{
    struct Case {
        U64 span;
        U32 points;
        // Time span divided by points: 2000000 / 1000 = 2000. With one point or none the result is
        // fixed at 1.0, which also avoids a division by zero.
        double perPixel;
    } const cases[] = {{2000000, 1000, 2000.0}, {2000000, 1, 1.0}, {2000000, 0, 1.0}};
    for (Case const& c : cases) {
        AcquisitionSink sink;
        // The flag is cleared first, so finding it set afterwards proves that configure set it.
        sink.resetDeltaTNeedToBeUpdated();
        EXPECT_EQ(sink.configure(c.span, c.points), STATUS_SUCCESS);
        EXPECT_EQ(sink.getLength(), c.points);
        EXPECT_EQ(sink.getTimePerPixel(), c.perPixel);
        EXPECT_TRUE(sink.isDeltaTNeedToBeUpdated());
    }
    AcquisitionSink sink;
    U64 span = 1000;
    U32 points = 4;
    // The call finds the method by name and passes the arguments with their C++ types, so span and
    // points are declared as U64 and U32. The result is 1000 / 4 = 250 per pixel.
    EXPECT_EQ(sink.call(String("configure"), span, points), STATUS_SUCCESS);
    EXPECT_EQ(sink.getLength(), 4u);
    EXPECT_EQ(sink.getTimePerPixel(), 250.0);
    Method const* method = AcquisitionSink::getClassDescriptor()->getMethod(String("configure"));
    ASSERT_NE(method, nullptr);
    List<ArgumentSignature const*> const& signature = method->getArguments();
    ASSERT_EQ(signature.getCount(), 2);
    AcquisitionSourceContainer notASink;
    // The class has no method of that name, which is reported as a failed call.
    EXPECT_EQ(notASink.call(String("configure"), span, points), STATUS_FAILURE);
    List<Argument const*> shortList;
    shortList.pushBackItem(new TypedArgumentValue<U64>(&span));
    // The inner call takes a ready-made argument list, so it can be given one argument where
    // configure has two.
    EXPECT_EQ(sink.callMethodInner(String("configure"), shortList), STATUS_FAILURE) << "argument count is checked";
}

TEST_F(SourcesTest, MementoOfASourceByItsPath)
{
    struct Case {
        char const* path;
        // The part of the path after "/acquisitionSources/", wherever that stands:
        // "/x/DriverInterface{y}/acquisitionSources/d" gives "d".
        char const* id;
        // "in" when a DriverInterface part occurs in the path, before or after the container, and
        // "out" otherwise.
        char const* direction;
    } const cases[] = {
        {"/acquisitionSources/a/b", "a/b", "out"},
        {"/acquisitionSources/DriverInterface{x}/c", "DriverInterface{x}/c", "in"},
        {"/x/DriverInterface{y}/acquisitionSources/d", "d", "in"},
        {"/elsewhere/e", "/elsewhere/e", "out"},  // outside the container: the whole path
    };
    for (Case const& c : cases) {
        AcquisitionSource source;
        source.setName(Name(c.path));
        MementoData memento;
        EXPECT_EQ(source.getMemento(memento), STATUS_SUCCESS);
        ASSERT_EQ(memento.getCount(), 4) << c.path;
        // The position of "direction" is fixed as the first entry; the other entries are looked up
        // by key, so their order is left open.
        EXPECT_EQ(memento.getItemAt(0).index, String("direction"));
        EXPECT_EQ(*memento.findValue(String("direction")), String(c.direction)) << c.path;
        EXPECT_EQ(*memento.findValue(String("id")), String(c.id)) << c.path;
        EXPECT_EQ(*memento.findValue(String("path")), String(c.path));
        EXPECT_EQ(*memento.findValue(String("type")), String("acquisition source"));
    }
    // Plain source: not periodic, not connectable, refuses values; "value" fails without a service.
    AcquisitionSource plain;
    EXPECT_FALSE(plain.isPeriodic());
    EXPECT_EQ(plain.createConnection(Name("sink"), String("m")), nullptr);
    double v = 3;
    // The base class has no element type and so nowhere to store a value, which makes it refuse
    // even a valid pointer. The buffer test below relies on this.
    EXPECT_EQ(plain.fillUserBuffer(&v, 0), STATUS_FAILURE);
    EXPECT_EQ(plain.getLastValue(v), STATUS_FAILURE);
}

TEST_F(SourcesTest, BufferFillsByGroupAndTailAndReportsRefusingSources)
{
    double d1 = 1.5, d2 = -2.5;
    unsigned long long u = 1ull << 63;
    int i = -7;
    short s = 300;
    char c = 'x';
    bool flag = true;
    MemorySource<double> sd1(&d1), sd2(&d2);
    MemorySource<unsigned long long> su(&u);
    MemorySource<int> si(&i);
    MemorySource<short> ss(&s);
    MemorySource<char> sc(&c);
    MemorySource<bool> sb(&flag);
    MemorySource<float> unbound;  // made without an address: left out
    List<AcquisitionSource const*> list;
    // The order is mixed on purpose, with the bool first and doubles at both ends, so that the
    // grouping done by build can be seen.
    for (AcquisitionSource const* p : std::initializer_list<AcquisitionSource const*>{&sb, &si, &sd1, &unbound, &sc, &su, &ss, &sd2})
        list.pushBackItem(p);
    AcquisitionBuffer buffer;
    ASSERT_EQ(buffer.build(list), STATUS_SUCCESS);
    // Eight sources go in and seven stay: the one without an address is dropped, and build still
    // succeeds.
    ASSERT_EQ(buffer.sources.getCount(), 7);
    EXPECT_EQ(buffer.typeCounts.countF64, 2);
    EXPECT_EQ(buffer.typeCounts.countU64, 1);
    EXPECT_EQ(buffer.typeCounts.countI32, 1);
    EXPECT_EQ(buffer.typeCounts.countI16, 1);
    EXPECT_EQ(buffer.typeCounts.countChar, 1);
    EXPECT_EQ(buffer.sources[6].source, &sb) << "bool is in the tail";
    // The captured values lie side by side without gaps: two doubles, a U64, an int, a short, a
    // char and a bool make 32 bytes.
    EXPECT_EQ(buffer.data.getCount(), 8 + 8 + 8 + 4 + 2 + 1 + 1);

    buffer.timestamp = 550;
    // Capturing has two stages: fill copies the variables into the buffer's data, and
    // updateSources later hands those copies to the sources, with the timestamp as their index.
    buffer.fill();
    d1 = 0;  // the buffer keeps the step's values
    buffer.updateSources();
    EXPECT_EQ(sd1.sharedBuffer[0].value, 1.5);
    EXPECT_EQ(sd1.sharedBuffer[0].index, 550u);
    EXPECT_EQ(sd2.sharedBuffer[0].value, -2.5);
    EXPECT_EQ(su.sharedBuffer[0].value, 1ull << 63);
    EXPECT_EQ(si.sharedBuffer[0].value, -7);
    EXPECT_EQ(ss.sharedBuffer[0].value, 300);
    EXPECT_EQ(sc.sharedBuffer[0].value, 'x');
    EXPECT_EQ(sb.sharedBuffer[0].value, true);

    // A source that refuses its value is logged once and does not stop the others.
    AcquisitionSource refusing;
    // Address and size are set by hand so that build keeps this untyped source and fill copies its
    // 8 bytes; the refusal then comes in updateSources.
    refusing._input = &d1;
    refusing._dataSize = 8;
    List<AcquisitionSource const*> two;
    // The refusing source goes first, so the sample that sd1 receives shows that the loop went on
    // after the failure.
    two.pushBackItem(&refusing);
    two.pushBackItem(&sd1);
    AcquisitionBuffer second;
    ASSERT_EQ(second.build(two), STATUS_SUCCESS);
    second.fill();
    // The capture starts after build and fill, so the one message counted comes from
    // updateSources.
    LogCapture log;
    second.updateSources();
    EXPECT_EQ(log.count("fail"), 1);
    // One sample from the first buffer and one from this one.
    EXPECT_EQ(sd1.sharedBuffer.getCount(), 2);

    // With no sources, filling and updating must simply do nothing.
    AcquisitionBuffer empty;
    ASSERT_EQ(empty.build(List<AcquisitionSource const*>()), STATUS_SUCCESS);
    empty.fill();
    empty.updateSources();
}

TEST_F(SourcesTest, BufferRefusesAGroupItsCounterCannotHoldWhole)
{
    // A group's count is 16 bits wide: one more source would wrap it and the layout the count
    // describes would no longer be the data's.
    double d = 2.5;
    MemorySource<double> sd(&d);
    struct Case {
        int sources;
        Status status;
        // Expected number of sources kept. 0xFFFF = 65535 is the largest 16-bit count; 0x10000
        // would wrap to 0, so build refuses it and keeps none, not just the part that would fit.
        int count;
    };
    for (Case c : {Case{0xFFFF, STATUS_SUCCESS, 0xFFFF}, Case{0x10000, STATUS_FAILURE, 0}}) {
        List<AcquisitionSource const*> list;
        // The same source is added over and over. Duplicates are not merged: each entry gets its
        // own 8 bytes, 65535 * 8 = 524280 in all.
        for (int i = 0; i < c.sources; ++i) list.pushBackItem(&sd);
        AcquisitionBuffer buffer;
        EXPECT_EQ(buffer.build(list), c.status) << c.sources << " sources";
        EXPECT_EQ(buffer.typeCounts.countF64, c.count) << c.sources << " sources";
        // After the refusal the count, the source list and the data all have to be empty, so that
        // they still agree with each other.
        EXPECT_EQ(buffer.sources.getCount(), c.count) << c.sources << " sources";
        EXPECT_EQ(buffer.data.getCount(), 8 * c.count) << c.sources << " sources";
    }
}

}  // namespace
