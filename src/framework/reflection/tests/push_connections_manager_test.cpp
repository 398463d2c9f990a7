// The push connections manager: opening connections by name (ids, kinds, names, the refusals),
// streaming frames of values into a field of a local object (in place and through a setter, from
// memory and from a stream), malformed frames that end their connection without looping the
// reader, the bounded inline buffer of ConnectionSet, closing and purging, openAllConnections,
// and pushes racing with opens and closes (run it under the thread sanitizer too).
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <chrono>
#include <thread>
#include <vector>

#include "framework/descriptors/LinkDescriptor.h"
#include "framework/descriptors/ListDescriptor.h"
#include "framework/descriptors/ObjectPtrDescriptor.h"
#include "framework/reflection/ClassDescriptor.h"
#include "framework/reflection/Descriptors.h"
#include "framework/reflection/ObjectPtr.h"
#include "framework/reflection/Objects.h"
#include "framework/reflection/PushConnectionsManager.h"
#include "framework/reflection/TypedAccessors.h"
#include "framework/reflection/TypedArgument.h"
#include "log_capture.h"
#include "system/MemoryStream.h"
#include "system/Stream.h"

namespace {

std::string str(String const& s) { return std::string(s.getBegin(), s.getCount()); }

// A fixed-size raw value type whose behaviour the tests choose: whether it makes values of its
// own (else ConnectionSet must use its inline buffer) and whether its decoder consumes bytes.
class RawDescriptor : public Descriptor {
public:
    RawDescriptor(char const* name, MemSize size, bool creates, bool advances)
        : Descriptor(String(name), nullptr), mSize(size), mCreates(creates), mAdvances(advances)
    {
    }
    void* createInstance() const override { return mCreates ? new unsigned char[mSize]() : nullptr; }
    void deleteInstance(void* value) const override { delete[] static_cast<unsigned char*>(value); }
    MemSize getTypeSize() const override { return mSize; }
    bool canBinarize() const override { return true; }
    Status unbinarize(Reader* reader, Instance const& instance) const override
    {
        if (!mAdvances) return STATUS_SUCCESS;
        return reader->readItems(static_cast<char*>(instance.getData()), static_cast<int>(mSize));
    }

    MemSize mSize;
    bool mCreates;
    bool mAdvances;
};

RawDescriptor const* rawType(int which)
{
    static RawDescriptor* types[] = {
        new RawDescriptor("pushtest::Raw16", 16, false, true),   // fits the inline buffer
        new RawDescriptor("pushtest::Raw80", 80, false, true),   // exactly the inline buffer
        new RawDescriptor("pushtest::Raw81", 81, false, true),   // too big for it, no value of its own
        new RawDescriptor("pushtest::Stuck", 4, true, false),    // a decoder that consumes nothing
    };
    return types[which];
}

// Every value a raw setter received, as bytes.
std::vector<std::string>& rawSeen()
{
    static std::vector<std::string> seen;
    return seen;
}

class RawSetter : public Setter {
public:
    Status set(Instance const&, Instance const& value) const override
    {
        MemSize size = value.getType()->getTypeSize();
        rawSeen().emplace_back(static_cast<char const*>(value.getData()), size);
        return STATUS_SUCCESS;
    }
    Setter* do_clone() const override { return new RawSetter(); }
};

class PushTarget : public Object {
public:
    int count = 0;
    double gain = 0;
    std::vector<double> gains;
    unsigned char raw16[16] = {};
    unsigned char raw80[80] = {};
    unsigned char raw81[81] = {};
    unsigned char stuck[4] = {};
    unsigned char stuckSet[4] = {};

    // Negative gains are refused.
    Status setGain(double const& value)
    {
        if (value < 0) return STATUS_FAILURE;
        gain = value;
        gains.push_back(value);
        return STATUS_SUCCESS;
    }
    Descriptor const* getDescriptor() const override { return getClassDescriptor(); }
    static Descriptor const* getClassDescriptor()
    {
        static ClassDescriptorCache cache;
        return cache.get<PushTarget>("pushtest::Target", &Object::getClassDescriptor,
                                     [](GenericDescriptor<PushTarget>& d) {
                                         d.addField("count", &PushTarget::count);
                                         d.addField("gain", &PushTarget::gain).setCustomSetter(&PushTarget::setGain);
                                         struct Raw {
                                             char const* name;
                                             int type;
                                             I32 offset;
                                         } const raws[] = {
                                             {"raw16", 0, TavoMemberOffset(&PushTarget::raw16)},
                                             {"raw80", 1, TavoMemberOffset(&PushTarget::raw80)},
                                             {"raw81", 2, TavoMemberOffset(&PushTarget::raw81)},
                                             {"stuckSet", 3, TavoMemberOffset(&PushTarget::stuckSet)},
                                         };
                                         for (Raw const& r : raws)
                                             d.addField(String(r.name), rawType(r.type), r.offset).setSetter(new RawSetter());
                                         d.addField(String("stuck"), rawType(3), TavoMemberOffset(&PushTarget::stuck));
                                     });
    }
};

template <class T>
void appendValue(std::string& bytes, T value)
{
    bytes.append(reinterpret_cast<char const*>(&value), sizeof(value));
}

template <class T>
std::string frameOf(std::initializer_list<T> values)
{
    std::string bytes;
    for (T v : values) appendValue(bytes, v);
    return bytes;
}

class PushManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        manager = PushConnectionsManager::create(&root);
        ASSERT_NE(manager, nullptr);
        target = new PushTarget();
        ASSERT_EQ(target->addToRoot(&root, Name("target")), STATUS_SUCCESS);
        rawSeen().clear();
    }
    void TearDown() override { root.deleteAllObjects(); }

    // Through the reflected method, as a remote sender calls it.
    Status open(char const* field, Descriptor const* type, ObjectPtr* connection, unsigned int* id,
                char const* object = "r/target")
    {
        return manager->call("openConnection", Name(object), String(field), Link<Descriptor>(type), connection, id);
    }
    unsigned int openOk(char const* field, Descriptor const* type)
    {
        ObjectPtr connection;
        unsigned int id = 0;
        EXPECT_EQ(open(field, type, &connection, &id), STATUS_SUCCESS) << field;
        return id;
    }
    PushConnectionsManager::Connection* connectionOf(unsigned int id)
    {
        Link<PushConnectionsManager::Connection>* link = manager->mConnections.findValue(id);
        return link ? link->edit() : nullptr;
    }
    Status push(unsigned int id, std::string const& bytes)
    {
        return manager->pushFrame(id, bytes.data(), static_cast<U32>(bytes.size()));
    }

    Objects root{String("r")};
    PushConnectionsManager* manager = nullptr;
    PushTarget* target = nullptr;
};

TEST_F(PushManagerTest, ManagerAndClassNames)
{
    EXPECT_EQ(str(manager->getName().getFullName()), "r/push_connections_manager");
    EXPECT_EQ(root.getObject(Name("r/push_connections_manager")), manager);
    EXPECT_EQ(str(PushConnectionsManager::getClassDescriptor()->getClassName()), "PushConnectionsManager");
    EXPECT_NE(Descriptors::get(String("PushConnectionsManager::Connection")), nullptr);
    EXPECT_NE(Descriptors::get(String("PushConnectionsManager::ConnectionDirect")), nullptr);
    EXPECT_NE(Descriptors::get(String("PushConnectionsManager::ConnectionSet")), nullptr);
    EXPECT_TRUE(PushConnectionsManager::ConnectionSet::getClassDescriptor()->isADescriptor(
        PushConnectionsManager::Connection::getClassDescriptor()));
    EXPECT_NE(PushConnectionsManager::getClassDescriptor()->getMethod(String("openConnection")), nullptr);
    EXPECT_NE(PushConnectionsManager::getClassDescriptor()->getMethod(String("openAllConnections")), nullptr);
    EXPECT_NE(PushConnectionsManager::Connection::getClassDescriptor()->getMethod(String("close")), nullptr);
    // No second manager: the name is taken.
    EXPECT_EQ(PushConnectionsManager::create(&root), nullptr);
}

TEST_F(PushManagerTest, IdsNamesAndKinds)
{
    ObjectPtr connection;
    unsigned int id = 0;
    ASSERT_EQ(open("count", DescriptorHelper<int>::getDescriptor(), &connection, &id), STATUS_SUCCESS);
    EXPECT_EQ(id, 1u);
    PushConnectionsManager::Connection* direct = connectionOf(1);
    ASSERT_NE(direct, nullptr);
    EXPECT_NE(dynamic_cast<PushConnectionsManager::ConnectionDirect*>(direct), nullptr);
    EXPECT_TRUE(direct->isOpened());
    EXPECT_EQ(direct->getParent(), manager);
    EXPECT_EQ(connection.getLocalReference(), direct);
    // Named by the temporary-name rule under the manager, and registered in the root.
    std::string name = str(direct->getName().getFullName());
    EXPECT_EQ(name.rfind("r/push_connections_manager/_", 0), 0u) << name;
    EXPECT_EQ(name.back(), '_');
    EXPECT_EQ(root.getObject(direct->getName()), direct);

    ASSERT_EQ(open("gain", DescriptorHelper<double>::getDescriptor(), &connection, &id), STATUS_SUCCESS);
    EXPECT_EQ(id, 2u);
    EXPECT_NE(dynamic_cast<PushConnectionsManager::ConnectionSet*>(connectionOf(2)), nullptr);

    // Closing one and opening another never gives an earlier id back.
    ASSERT_EQ(direct->call("close"), STATUS_SUCCESS);
    EXPECT_EQ(openOk("count", DescriptorHelper<int>::getDescriptor()), 3u);
}

TEST_F(PushManagerTest, OpenConnectionRefusals)
{
    struct Case {
        char const* what;
        char const* object;
        char const* field;
        Descriptor const* type;
    } const cases[] = {
        {"no such object", "r/nobody", "count", DescriptorHelper<int>::getDescriptor()},
        {"no such field", "r/target", "nothing", DescriptorHelper<int>::getDescriptor()},
        {"empty path", "r/target", "", DescriptorHelper<int>::getDescriptor()},
        {"other type", "r/target", "count", DescriptorHelper<double>::getDescriptor()},
        {"empty type link", "r/target", "count", nullptr},
        {"too big for the inline buffer", "r/target", "raw81", rawType(2)},
        // Fields the process needs whole, of their own type: only the structural rule refuses them.
        {"the object's name", "r/target", "name", DescriptorHelper<Name>::getDescriptor()},
        {"the root's name", "r", "name", DescriptorHelper<Name>::getDescriptor()},
    };
    for (Case const& c : cases) {
        ObjectPtr connection(static_cast<Object const*>(target));
        unsigned int id = 77;
        LogCapture log;
        EXPECT_EQ(open(c.field, c.type, &connection, &id, c.object), STATUS_FAILURE) << c.what;
        EXPECT_FALSE(static_cast<bool>(connection)) << c.what;
        EXPECT_EQ(id, 77u) << c.what;
        EXPECT_EQ(log.count("ERROR"), 0) << c.what;
    }
    EXPECT_EQ(manager->getConnectionCount(), 0);
    EXPECT_EQ(openOk("count", DescriptorHelper<int>::getDescriptor()), 1u);
}

// The main road: a local subscriber's field follows the values streamed to it.
TEST_F(PushManagerTest, StreamsChangesIntoTheField)
{
    unsigned int direct = openOk("count", DescriptorHelper<int>::getDescriptor());
    unsigned int set = openOk("gain", DescriptorHelper<double>::getDescriptor());

    EXPECT_EQ(push(direct, frameOf<int>({5})), STATUS_SUCCESS);
    EXPECT_EQ(target->count, 5);
    // Several values in one frame: the last stays in the field ...
    EXPECT_EQ(push(direct, frameOf<int>({7, 8, 9})), STATUS_SUCCESS);
    EXPECT_EQ(target->count, 9);
    // ... and a setter sees each of them, in order.
    EXPECT_EQ(push(set, frameOf<double>({1.5, 2.5, 3.5})), STATUS_SUCCESS);
    EXPECT_EQ(target->gains, (std::vector<double>{1.5, 2.5, 3.5}));
    EXPECT_DOUBLE_EQ(target->gain, 3.5);
    // An empty frame writes nothing.
    EXPECT_EQ(push(direct, std::string()), STATUS_SUCCESS);
    EXPECT_EQ(target->count, 9);

    // Frames read from a stream, back to back.
    MemoryStream stream;
    {
        Writer writer(&stream);
        std::string frames = frameOf<int>({11, 12}) + frameOf<double>({4.0});
        writer.writeItems(frames.data(), static_cast<int>(frames.size()));
    }
    Reader reader(&stream);
    EXPECT_EQ(manager->pushFrame(direct, &reader, 8), STATUS_SUCCESS);
    EXPECT_EQ(target->count, 12);
    EXPECT_EQ(manager->pushFrame(set, &reader, 8), STATUS_SUCCESS);
    EXPECT_DOUBLE_EQ(target->gain, 4.0);
    EXPECT_TRUE(manager->isOpen(direct));
    EXPECT_TRUE(manager->isOpen(set));
}

// A value the setter refuses is skipped; the frame goes on and the connection stays.
TEST_F(PushManagerTest, RefusedValueIsSkipped)
{
    unsigned int set = openOk("gain", DescriptorHelper<double>::getDescriptor());
    EXPECT_EQ(push(set, frameOf<double>({1.0, -1.0, 2.0})), STATUS_FAILURE);
    EXPECT_EQ(target->gains, (std::vector<double>{1.0, 2.0}));
    EXPECT_TRUE(manager->isOpen(set));
}

// Bad frames from the wire end their connection with a message and return; none loops.
TEST_F(PushManagerTest, MalformedFramesEndTheConnection)
{
    struct Case {
        char const* what;
        char const* field;
        Descriptor const* type;
        std::string frame;
        char const* message;
    };
    Case const cases[] = {
        {"truncated value (direct)", "count", DescriptorHelper<int>::getDescriptor(), frameOf<int>({3}) + "\x01\x02",
         "runs past the end of its frame"},
        {"truncated value (set)", "gain", DescriptorHelper<double>::getDescriptor(), std::string(5, '\x01'),
         "runs past the end of its frame"},
        {"decoder consumes nothing (direct)", "stuck", rawType(3), std::string(8, 'x'), "consumed no data"},
        {"decoder consumes nothing (set)", "stuckSet", rawType(3), std::string(8, 'x'), "consumed no data"},
    };
    for (Case const& c : cases) {
        unsigned int id = openOk(c.field, c.type);
        PushConnectionsManager::Connection* connection = connectionOf(id);
        ASSERT_NE(connection, nullptr);
        Name name = connection->getName();
        LogCapture log;
        EXPECT_EQ(push(id, c.frame), STATUS_FAILURE) << c.what;
        EXPECT_EQ(log.count(c.message), 1) << c.what;
        // Ended and deleted at once.
        EXPECT_FALSE(manager->isOpen(id)) << c.what;
        EXPECT_EQ(connectionOf(id), nullptr) << c.what;
        EXPECT_EQ(root.getObject(name), nullptr) << c.what;
        // Later frames for that id are refused.
        EXPECT_EQ(push(id, frameOf<int>({1})), STATUS_FAILURE) << c.what;
    }
    // The whole value before the truncated one was written.
    EXPECT_EQ(target->count, 3);
    EXPECT_TRUE(target->gains.empty());
    // No connection has the id.
    EXPECT_EQ(push(999, frameOf<int>({1})), STATUS_FAILURE);
    EXPECT_EQ(manager->pushFrame(1, static_cast<void const*>(nullptr), 4), STATUS_FAILURE);
    EXPECT_EQ(manager->pushFrame(1, static_cast<Reader*>(nullptr), 4), STATUS_FAILURE);
}

// A malformed frame on a stream still consumes exactly its payload, so the next frame is intact;
// a stream that ends inside a frame fails.
TEST_F(PushManagerTest, MalformedFrameOnAStreamKeepsTheFraming)
{
    unsigned int stuck = openOk("stuck", rawType(3));
    unsigned int count = openOk("count", DescriptorHelper<int>::getDescriptor());
    MemoryStream stream;
    {
        Writer writer(&stream);
        std::string bytes = std::string(6, 'z') + frameOf<int>({42}) + frameOf<int>({43}).substr(0, 2);
        writer.writeItems(bytes.data(), static_cast<int>(bytes.size()));
    }
    Reader reader(&stream);
    EXPECT_EQ(manager->pushFrame(stuck, &reader, 6), STATUS_FAILURE);
    EXPECT_EQ(manager->pushFrame(count, &reader, 4), STATUS_SUCCESS);
    EXPECT_EQ(target->count, 42);
    // The header promised 4 bytes; the stream has 2.
    EXPECT_EQ(manager->pushFrame(count, &reader, 4), STATUS_FAILURE);
    EXPECT_EQ(target->count, 42);
    EXPECT_FALSE(manager->isOpen(count));
}

// ConnectionSet decodes into the type's own value, or into its 80-byte buffer only for a type
// that fits; the decode never writes past it.
TEST_F(PushManagerTest, InlineBufferIsBounded)
{
    EXPECT_EQ(PushConnectionsManager::ConnectionSet::NATIVE_BUFFER_SIZE, 80u);
    struct Case {
        char const* field;
        int type;
    } const cases[] = {{"raw16", 0}, {"raw80", 1}};
    for (Case const& c : cases) {
        unsigned int id = openOk(c.field, rawType(c.type));
        auto* set = dynamic_cast<PushConnectionsManager::ConnectionSet*>(connectionOf(id));
        ASSERT_NE(set, nullptr) << c.field;
        EXPECT_EQ(set->mDummyInstance.getData(), static_cast<void*>(set->mNativeBuffer)) << c.field;
        std::string value(rawType(c.type)->getTypeSize(), '\0');
        for (std::size_t i = 0; i < value.size(); ++i) value[i] = static_cast<char>(i + 1);
        rawSeen().clear();
        EXPECT_EQ(push(id, value + value), STATUS_SUCCESS) << c.field;
        ASSERT_EQ(rawSeen().size(), 2u) << c.field;
        EXPECT_EQ(rawSeen()[1], value) << c.field;
    }
    // A type that makes values of its own uses one.
    unsigned int id = openOk("stuckSet", rawType(3));
    auto* set = dynamic_cast<PushConnectionsManager::ConnectionSet*>(connectionOf(id));
    ASSERT_NE(set, nullptr);
    EXPECT_NE(set->mDummyInstance.getData(), static_cast<void*>(set->mNativeBuffer));
}

TEST_F(PushManagerTest, ClosedConnectionsArePurged)
{
    unsigned int first = openOk("count", DescriptorHelper<int>::getDescriptor());
    unsigned int second = openOk("count", DescriptorHelper<int>::getDescriptor());
    PushConnectionsManager::Connection* connection = connectionOf(first);
    Name name = connection->getName();
    ASSERT_EQ(root.getObject(name), connection);
    // Closed through its reflected method, by name, as a remote sender does.
    ASSERT_EQ(root.getObject(name)->call("close"), STATUS_SUCCESS);
    EXPECT_FALSE(manager->isOpen(first));
    EXPECT_EQ(push(first, frameOf<int>({1})), STATUS_FAILURE);
    EXPECT_EQ(target->count, 0);
    // Gone at the manager's next operation, here the frame above.
    EXPECT_EQ(root.getObject(name), nullptr);
    EXPECT_EQ(manager->getConnectionCount(), 1);

    // A failed open purges too.
    connectionOf(second)->close();
    ObjectPtr none;
    unsigned int id = 0;
    EXPECT_EQ(open("nothing", DescriptorHelper<int>::getDescriptor(), &none, &id), STATUS_FAILURE);
    EXPECT_EQ(manager->getConnectionCount(), 0);

    // uninitialize ends and deletes every connection.
    unsigned int third = openOk("gain", DescriptorHelper<double>::getDescriptor());
    manager->uninitialize();
    EXPECT_EQ(manager->getConnectionCount(), 0);
    EXPECT_EQ(push(third, frameOf<double>({1.0})), STATUS_FAILURE);
}

// A connection whose object went away ends instead of writing into freed memory; one deleted
// by name leaves the table.
TEST_F(PushManagerTest, DeletedTargetOrConnectionEndsIt)
{
    unsigned int id = openOk("count", DescriptorHelper<int>::getDescriptor());
    root.deleteObject(target);
    target = nullptr;
    {
        LogCapture log;
        EXPECT_EQ(push(id, frameOf<int>({1})), STATUS_FAILURE);
        EXPECT_EQ(log.count("the object that holds the field is gone"), 1);
    }
    EXPECT_EQ(manager->getConnectionCount(), 0);

    target = new PushTarget();
    ASSERT_EQ(target->addToRoot(&root, Name("target")), STATUS_SUCCESS);
    unsigned int other = openOk("count", DescriptorHelper<int>::getDescriptor());
    root.deleteObject(connectionOf(other));
    EXPECT_EQ(manager->getConnectionCount(), 0);
    EXPECT_EQ(push(other, frameOf<int>({1})), STATUS_FAILURE);
    EXPECT_EQ(target->count, 0);
}

TEST_F(PushManagerTest, OpenAllConnections)
{
    List<Name> targets;
    List<String> fields;
    List<String> types;
    List<Name> names;
    List<unsigned int> ids;
    names.pushBackItem(Name("kept"));
    ids.pushBackItem(99u);
    for (char const* f : {"count", "gain", "count"}) {
        targets.pushBackItem(Name("r/target"));
        fields.pushBackItem(String(f));
    }
    types.pushBackItem(String("I32"));
    types.pushBackItem(String("F64"));
    {
        // Lengths that differ: nothing opened, out lists unchanged.
        LogCapture log;
        EXPECT_EQ(manager->call("openAllConnections", targets, fields, types, &names, &ids), STATUS_FAILURE);
        EXPECT_EQ(log.count("ERROR: PushConnectionsManager.cpp("), 1);
        EXPECT_EQ(log.count("): Status PushConnectionsManager::openAllConnections(const List<Name> &, const List<String> "
                            "&, List<String>, List<Name> *, List<unsigned int> *): check failed: "
                            "descriptors.getCount() == NbConnections - no push connection was opened: 3 targets but 2 "
                            "types"),
                  1);
        EXPECT_EQ(names.getCount(), 1);
        EXPECT_EQ(manager->getConnectionCount(), 0);
    }
    // An empty type name opens nothing at its index.
    types.pushBackItem(String());
    ASSERT_EQ(manager->call("openAllConnections", targets, fields, types, &names, &ids), STATUS_SUCCESS);
    ASSERT_EQ(names.getCount(), 4);
    ASSERT_EQ(ids.getCount(), 4);
    EXPECT_EQ(ids[1], 1u);
    EXPECT_EQ(ids[2], 2u);
    EXPECT_EQ(ids[3], 0u);
    EXPECT_EQ(root.getObject(names[1]), connectionOf(1));
    EXPECT_TRUE(names[3].toString().isEmpty());

    // An unknown type name fails at its index; the earlier connection stays open.
    types[2] = String("pushtest::NoSuchType");
    {
        LogCapture log;
        EXPECT_EQ(manager->openAllConnections(targets, fields, types, &names, &ids), STATUS_FAILURE);
        EXPECT_EQ(log.count("check failed: openConnection(targetNames[i], fieldNames[i], Descriptors::get(descriptors[i]), "
                            "&connection, &id) - the push connection to count of r/target could not be opened"),
                  1);
    }
    EXPECT_EQ(names.getCount(), 6);
    EXPECT_EQ(manager->getConnectionCount(), 4);
}

// Pushes on reader threads race with opens, closes and purges on others; every push either
// writes a whole value or is refused, and nothing is used after it is deleted.
TEST_F(PushManagerTest, PushesRaceWithOpensAndCloses)
{
    unsigned int steady = openOk("count", DescriptorHelper<int>::getDescriptor());
    std::atomic<bool> stop{false};
    std::atomic<int> churned{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t) {
        threads.emplace_back([&, t] {
            // The race needs the churn running: wait (bounded) for its first open.
            for (int spin = 0; spin < 5000 && churned.load() == 0; ++spin)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            for (int i = 1; i <= 2000; ++i) {
                EXPECT_EQ(push(steady, frameOf<int>({t * 100000 + i})), STATUS_SUCCESS);
                // Ids that come and go on the other thread.
                push(steady + 1 + static_cast<unsigned int>(i % 8), frameOf<double>({1.0}));
            }
        });
    }
    threads.emplace_back([&] {
        while (!stop.load()) {
            ObjectPtr connection;
            unsigned int id = 0;
            if (open("gain", DescriptorHelper<double>::getDescriptor(), &connection, &id) == STATUS_SUCCESS) {
                // Through the returned pointer: the table is the manager's, read under its lock.
                Object* made = const_cast<Object*>(connection.getLocalReference());
                if (auto* c = dynamic_cast<PushConnectionsManager::Connection*>(made)) c->close();
                churned.fetch_add(1);
            }
            manager->purgeClosedConnections();
        }
    });
    for (int t = 0; t < 3; ++t) threads[t].join();
    stop.store(true);
    threads.back().join();
    EXPECT_GT(churned.load(), 0);
    EXPECT_EQ(target->count % 100000, 2000);
    EXPECT_TRUE(manager->isOpen(steady));
}

}  // namespace
