// The sample push format: one golden message (three float samples) checked byte for byte and by
// an outside reader (python3 struct), the binary round trip of every element type, a message read
// back sample by sample by the receiving push connections manager, control messages and a
// failed write reported as a failure.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "framework/descriptors/PairDescriptor.h"
#include "framework/formats/tests/outside_reader.h"
#include "framework/reflection/ClassDescriptor.h"
#include "framework/reflection/Link.h"
#include "framework/reflection/Objects.h"
#include "framework/reflection/PushConnectionsManager.h"
#include "framework/reflection/SystemInit.h"
#include "framework/reflection/TypedAccessors.h"
#include "framework/reflection/PushFormat.h"
#include "infrastructure/acquisition/Transmitter.h"
#include "system/MemoryStream.h"

using namespace Tavo::DataAcquisition;

namespace {

// Reads the stream from its start with a reader of its own and returns everything in it. The
// sending tests call it without flushing their writer, so a push must have brought its bytes to
// the stream by the time it returns.
std::string bytesOf(MemoryStream& stream)
{
    std::string out(static_cast<size_t>(stream.getSize()), '\0');
    Reader reader(&stream);
    if (!out.empty()) reader.readItems(out.data(), static_cast<int>(out.size()));
    return out;
}

// Callers name V explicitly, as in append<U32>(expected, 1), because the type decides how many
// bytes are added. A bare literal would be deduced as int. The bytes go in host order.
template <class V>
void append(std::string& bytes, V value)
{
    bytes.append(reinterpret_cast<char const*>(&value), sizeof value);
}

class PushFormatTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(System::initialize(), STATUS_SUCCESS); }
};

TEST_F(PushFormatTest, ThreeFloatSamplesMakeOneMessage)
{
    MemoryStream stream;
    Writer writer(&stream);
    Transmitter<float> t(Name("consumer"), String("samples"));
    // The connection works on a pointer to the local writer, which is declared before the
    // transmitter and so outlives it. 42 is the push id that must come back in the header; false
    // means that the peer takes no control messages.
    t.nativeConnection = Tavo::SharedPtr<PushConnection>(new StreamPushConnection(&writer, 42, false));
    List<Pair<U64, float>> list;
    list.pushBackItem(Pair<U64, float>(1, 1.5f));
    list.pushBackItem(Pair<U64, float>(2, -2.25f));
    list.pushBackItem(Pair<U64, float>(3, 3.0f));
    ASSERT_EQ(t.transmit(list), STATUS_SUCCESS);
    // The comparison below expects a single message, so a header written for the empty list would
    // make it fail.
    ASSERT_EQ(t.transmit(List<Pair<U64, float>>()), STATUS_SUCCESS);  // nothing sent

    std::string expected;
    // The header is three U32 values: 1 for a data message, the push id and the payload size. The
    // size leaves out the header's own 12 bytes, so three samples of 8 + 4 bytes give 36.
    append<U32>(expected, 1);
    append<U32>(expected, 42);
    append<U32>(expected, 3 * (8 + 4));
    // The three values are exact in binary, so they compare byte for byte and print without
    // rounding in the reader's output.
    for (auto [i, v] : {std::pair<U64, float>{1, 1.5f}, {2, -2.25f}, {3, 3.0f}}) {
        append<U64>(expected, i);
        append<float>(expected, v);
    }
    std::string got = bytesOf(stream);
    ASSERT_EQ(got, expected);

    // The process id in the directory name keeps test processes running at the same time out of
    // each other's files.
    std::string dir = (std::filesystem::temp_directory_path() / ("tavo_push_" + std::to_string(getpid()))).string();
    std::filesystem::create_directories(dir);
    std::string file = dir + "/message.bin", out = dir + "/out.txt";
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the reader opens it.
    std::ofstream(file, std::ios::binary) << got;
    // The '<' in the struct formats means little-endian without padding, so '<Qf' takes 12 bytes.
    // For the 48-byte file the script checks 36 == 48 - 12 and then unpacks 36 // 12 = 3 samples.
    std::string script =
        "import struct,sys\n"
        "b=open(sys.argv[1],'rb').read()\n"
        "t,p,n=struct.unpack_from('<III',b,0)\n"
        "assert n==len(b)-12\n"
        "s=[struct.unpack_from('<Qf',b,12+k*12) for k in range(n//12)]\n"
        "print(t,p,n,' '.join('%d:%g'%x for x in s))\n";
    int rc = runOutsideReader({"python3", "-c", script, file}, 20000, out);
    // The output is read before the directory is removed, and the exit code is checked last, so a
    // failing run also cleans up and still shows what the reader said.
    std::string said = readWholeFile(out);
    std::filesystem::remove_all(dir);
    ASSERT_EQ(rc, 0) << said;
    EXPECT_EQ(said, "1 42 36 1:1.5 2:-2.25 3:3\n");
}

template <class T>
void roundTrip(T value)
{
    Descriptor const* d = DescriptorHelper<Pair<U64, T>>::getDescriptor();
    ASSERT_NE(d, nullptr);
    // The same checks run for twelve types; the trace adds the pair's class name to a failure
    // message.
    SCOPED_TRACE(d->getClassName().getBegin());
    // The index has eight different bytes, so a swapped or dropped byte changes it and shows up in
    // the comparison.
    Pair<U64, T> in(0x0102030405060708ull, value), back;
    MemoryStream stream;
    {
        // The inner block ends the writer's life before the size is checked and the reader starts.
        Writer w(&stream);
        ASSERT_EQ(d->binarize(Instance(&in, d), &w), STATUS_SUCCESS);
    }
    // The stream holds the two fields without padding: a float pair takes 12 bytes and a bool pair
    // 9, whatever the struct takes in memory.
    EXPECT_EQ(stream.getSize(), static_cast<S64>(8 + sizeof(T)));
    Reader r(&stream);
    ASSERT_EQ(d->unbinarize(&r, Instance(&back, d)), STATUS_SUCCESS);
    EXPECT_EQ(back.index, in.index);
    EXPECT_EQ(back.value, in.value);
}

TEST_F(PushFormatTest, EveryElementTypeRoundTrips)
{
    roundTrip<double>(-1.25e300);
    roundTrip<float>(3.5f);
    roundTrip<long long>(-(1ll << 62));
    roundTrip<int>(-123456);
    roundTrip<short>(-30000);
    roundTrip<signed char>(-100);
    roundTrip<unsigned long long>(~0ull);
    // The unsigned values lie above the range of the signed type of the same width, as 4000000000
    // is above 2147483647, so a mix-up of signedness would be noticeable in the type's handling.
    roundTrip<unsigned int>(4000000000u);
    roundTrip<unsigned short>(65000);
    roundTrip<unsigned char>(250);
    roundTrip<char>('z');
    roundTrip<bool>(true);
}

class Receiver : public Object {
public:
    Descriptor const* getDescriptor() const override { return getClassDescriptor(); }
    static Descriptor const* getClassDescriptor()
    {
        static ClassDescriptorCache cache;
        return cache.get<Receiver>("PushFormatTestReceiver", &Object::getClassDescriptor,
                                   [](GenericDescriptor<Receiver>& d) {
                                       // Setting the field "samples" goes through receive instead
                                       // of a plain assignment, so each sample that arrives is
                                       // appended to got.
                                       d.addField("samples", &Receiver::last).setCustomSetter(&Receiver::receive);
                                   });
    }
    Status receive(Pair<U64, float> const& s)
    {
        got += std::to_string(s.index) + ":" + std::to_string(s.value) + " ";
        return STATUS_SUCCESS;
    }
    // Gives the reflected field its member and type; receive does not store into it.
    Pair<U64, float> last;
    std::string got;
};

TEST_F(PushFormatTest, TheReceivingManagerReadsTheMessageSampleBySample)
{
    // The root's name is the first part of the path "pf/receiver" by which the connection finds
    // its receiver.
    Objects root{String("pf")};
    PushConnectionsManager* manager = PushConnectionsManager::create(&root);
    ASSERT_NE(manager, nullptr);
    auto* receiver = new Receiver();
    ASSERT_EQ(receiver->addToRoot(&root, Name("receiver")), STATUS_SUCCESS);
    ObjectPtr connection;
    // Filled in by openConnection. The sending side must use the same id, since pushFrame is given
    // it to name the connection.
    unsigned int id = 0;
    ASSERT_EQ(manager->openConnection(Name("pf/receiver"), String("samples"),
                                      Link<Descriptor>(DescriptorHelper<Pair<U64, float>>::getDescriptor()), &connection, &id),
              STATUS_SUCCESS);

    MemoryStream stream;
    Writer writer(&stream);
    StreamPushConnection push(&writer, id, false);
    Pair<U64, float> samples[] = {{10, 1.0f}, {20, 2.0f}, {30, 3.0f}};
    // The distance between samples is passed as sizeof samples[0], which may include padding; the
    // message itself packs each sample into 12 bytes.
    ASSERT_EQ(push.pushData(InstanceList(samples, sizeof samples[0], 3, DescriptorHelper<Pair<U64, float>>::getDescriptor())),
              STATUS_SUCCESS);
    std::string bytes = bytesOf(stream);
    PushHeader header;
    // The header is copied out because the string's bytes carry no promise of the alignment a
    // PushHeader needs.
    std::memcpy(&header, bytes.data(), sizeof header);
    EXPECT_EQ(header.pushId, id);
    ASSERT_EQ(header.size, bytes.size() - sizeof header);
    // The manager gets the payload without its header; id and size are passed separately.
    EXPECT_EQ(manager->pushFrame(id, bytes.data() + sizeof header, header.size), STATUS_SUCCESS);
    // std::to_string writes floating-point values with six decimals, hence 1.000000.
    EXPECT_EQ(receiver->got, "10:1.000000 20:2.000000 30:3.000000 ");
    // Comes last because the receiver was added to this root and its text is read just above.
    root.deleteAllObjects();
}

// A provider that never gives a page: every write fails.
class BrokenProvider : public StreamProvider {
public:
    bool canSeek() const override { return false; }
    S64 getSize() const override { return -1; }
    bool requestPage(U64, unsigned char*& page, unsigned char*& current, unsigned char*& end, bool) override
    {
        // Reports success but hands out a page with no room, so the failure has to be noticed by
        // the writing code and not from this return value.
        page = current = end = nullptr;
        return true;
    }
    Status returnPage(unsigned char*, bool) override { return STATUS_FAILURE; }
    Status returnPartialPage(unsigned char*, unsigned char*, bool) override { return STATUS_FAILURE; }
};

TEST_F(PushFormatTest, ControlMessagesOnlyWhereThePeerTakesThemAndFailedWritesFail)
{
    MemoryStream stream;
    Writer writer(&stream);
    StreamPushConnection http(&writer, 5, false);
    EXPECT_EQ(http.pushMessage(PushHeader::Message::DELTAT_UPDATE), STATUS_FAILURE);
    // The refused message must leave no partial header behind.
    EXPECT_EQ(stream.getSize(), 0);
    StreamPushConnection channel(&writer, 5, true);
    EXPECT_EQ(channel.pushMessage(PushHeader::Message::DELTAT_UPDATE), STATUS_SUCCESS);
    std::string expected;
    // A control message is a bare header: type 2, the push id and a payload size of 0.
    append<U32>(expected, 2);
    append<U32>(expected, 5);
    append<U32>(expected, 0);
    EXPECT_EQ(bytesOf(stream), expected);

    BrokenProvider broken;
    Writer failing(&broken);
    // Control messages are allowed here, so the failure of pushMessage below comes from the write
    // and not from the refusal seen with http.
    StreamPushConnection dead(&failing, 5, true);
    Pair<U64, double> one(1, 1.0);
    InstanceList list(&one, sizeof one, 1, DescriptorHelper<Pair<U64, double>>::getDescriptor());
    EXPECT_EQ(dead.pushData(list), STATUS_FAILURE);
    EXPECT_EQ(dead.pushMessage(PushHeader::Message::DELTAT_UPDATE), STATUS_FAILURE);
    EXPECT_EQ(dead.pushData(InstanceList()), STATUS_SUCCESS);  // an empty list sends nothing
    channel.close();
    // The writer behind this connection worked a moment ago, so the failure comes from close
    // alone.
    EXPECT_EQ(channel.pushData(list), STATUS_FAILURE);
}

}  // namespace
