// RootObjects: its class descriptor, the binding of its commands beside what others registered,
// the LOCAL object search, a second root taking over and giving back, and the "root" command.
#include "console_fixture.h"
#include "framework/reflection/Descriptors.h"
#include "framework/reflection/ObjectPtr.h"
#include "framework/reflection/ObjectPtrsManager.h"

using namespace ConsoleTest;

namespace {

// Drops each carriage return, so "second/b\r\n" compares equal to "second/b\n" and the expected
// values need one form of line end only.
std::string text(String const& s)
{
    std::string out;
    for (char c : s)
        if (c != '\r') out += c;
    return out;
}

// These names must be present while a root is bound and absent once the newest root is destroyed.
// "type" and "type_search" are not in the list: they are asserted on their own, and the check for
// absence does not cover them.
char const* const kRootCommands[] = {"root", "get", "set", "create", "delete", "search", "run"};

// A command and the two searches that other parts of the process register on their own.
struct Neighbours {
    Status onSave(List<String> const&, String& output)
    {
        output += "saved";
        return STATUS_SUCCESS;
    }
    // Never finds anything: only the fact that a callback is registered matters to the test.
    static bool remoteSearch(Name const&, ObjectPtr&) { return false; }
    static bool memorySearch(Name const&, ObjectPtr&) { return false; }
    Command save;
};

class DerivedRoot : public RootObjects {
public:
    explicit DerivedRoot(String const& name) : RootObjects(name) {}
    // The parent is passed as a function, which places this class below RootObjects in the
    // descriptor chain. The static cache gives one descriptor for the process.
    static Descriptor const* getClassDescriptor()
    {
        static ClassDescriptorCache cache;
        return cache.get<DerivedRoot>("ConsoleTest::DerivedRoot", &RootObjects::getClassDescriptor);
    }
    // Without this override a DerivedRoot would report the inherited class, and the "root" command
    // test at the end would see RootObjects in the header.
    Descriptor const* getDescriptor() const override { return getClassDescriptor(); }
};

TEST(RootObjectsClass, IsRegisteredAndNotCreatableFromOutside)
{
    Descriptor const* d = RootObjects::getClassDescriptor();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(Descriptors::get(String("RootObjects")), d);
    EXPECT_EQ(d->getSuperclass(), Objects::getClassDescriptor());
    EXPECT_TRUE(d->structureType);
    EXPECT_FALSE(d->isCreatableFromOutside());
    Instance made;
    EXPECT_EQ(Descriptors::createInstance(String("RootObjects"), Object::getClassDescriptor(), made), STATUS_FAILURE);
    EXPECT_TRUE(made.isNull());
}

TEST(RootObjectsBinding, KeepsWhatOthersRegisteredAndHandsOverToTheNewestRoot)
{
    // The result is dropped: the call builds the class descriptor before the search command refers
    // to ConsoleTest::Gadget by its name.
    Gadget::getClassDescriptor();
    Neighbours neighbours;
    ASSERT_EQ(neighbours.save.set("save", &neighbours, &Neighbours::onSave), STATUS_SUCCESS);
    // Clears what an earlier test of the same process may have left, so the callbacks checked
    // below are the two registered here.
    ObjectPtrsManager::removeSearchCallback(ObjectPtrsManager::Protocol::REMOTE);
    ObjectPtrsManager::removeSearchCallback(ObjectPtrsManager::Protocol::MEMORY);
    ObjectPtrsManager::registerSearchCallback(&Neighbours::remoteSearch, ObjectPtrsManager::Protocol::REMOTE);
    ObjectPtrsManager::registerSearchCallback(&Neighbours::memorySearch, ObjectPtrsManager::Protocol::MEMORY);

    // On the heap because this root must outlive the inner block and be deleted by hand before the
    // live object count is read.
    RootObjects* first = new RootObjects(String("first"));
    Gadget* a = makeChild<Gadget>(first, "a");
    for (char const* name : kRootCommands) EXPECT_TRUE(Commands::getCommands().contains(name)) << name;
    EXPECT_TRUE(Commands::getCommands().contains("type"));
    EXPECT_TRUE(Commands::getCommands().contains("type_search"));
    // A root does not wipe what was there before it.
    EXPECT_TRUE(Commands::getCommands().contains("save"));
    EXPECT_TRUE(ObjectPtrsManager::hasCallback(ObjectPtrsManager::Protocol::REMOTE));
    EXPECT_TRUE(ObjectPtrsManager::hasCallback(ObjectPtrsManager::Protocol::MEMORY));
    EXPECT_EQ(ObjectPtrsManager::getPointer(Name("first/a"), ObjectPtrsManager::Protocol::LOCAL).getLocalReference(), a);

    String output;
    {
        // The newest root answers the console and the LOCAL search.
        RootObjects second(String("second"));
        Gadget* b = makeChild<Gadget>(&second, "b");
        EXPECT_EQ(int(runWords({"search", "type", "ConsoleTest::Gadget"}, output)), 0);
        EXPECT_EQ(text(output), "second/b\n");
        EXPECT_EQ(ObjectPtrsManager::getPointer(Name("second/b"), ObjectPtrsManager::Protocol::LOCAL).getLocalReference(), b);
        // "first" still lives and still holds "a", yet the LOCAL search no longer finds it: the
        // search is bound to one root at a time.
        EXPECT_FALSE(ObjectPtrsManager::getPointer(Name("first/a"), ObjectPtrsManager::Protocol::LOCAL));
        EXPECT_TRUE(Commands::getCommands().contains("save"));
        // Removes "b" while its root is still whole; the root itself goes at the end of the block.
        second.deleteAllObjects();
    }
    // A destroyed root leaves nothing of its own behind: no command, no search bound to it.
    for (char const* name : kRootCommands) EXPECT_FALSE(Commands::getCommands().contains(name)) << name;
    // The older root is not bound again by itself, although it is still alive. That is why the
    // test has to call initialize on it further down.
    EXPECT_FALSE(ObjectPtrsManager::hasCallback(ObjectPtrsManager::Protocol::LOCAL));
    output.setEmpty();
    EXPECT_EQ(int(Commands::run(List<String>(), output)), -1);
    EXPECT_EQ(int(runWords({"save"}, output)), 0);

    // Building it again binds again.
    first->initialize();
    output.setEmpty();
    EXPECT_EQ(int(runWords({"search", "type", "ConsoleTest::Gadget"}, output)), 0);
    EXPECT_EQ(text(output), "first/a\n");
    EXPECT_TRUE(ObjectPtrsManager::hasCallback(ObjectPtrsManager::Protocol::REMOTE));
    first->deleteAllObjects();
    delete first;
    // The two callbacks are process-wide, so they are taken out again before other tests run.
    ObjectPtrsManager::removeSearchCallback(ObjectPtrsManager::Protocol::REMOTE);
    ObjectPtrsManager::removeSearchCallback(ObjectPtrsManager::Protocol::MEMORY);
    EXPECT_EQ(0, liveObjects().load());
}

// Adds nothing to the fixture; it only gives these tests their own suite name.
class RootCommand : public ConsoleTree {};

TEST_F(RootCommand, WritesTheWholeTreeInTheChosenFormat)
{
    struct Case {
        std::initializer_list<char const*> words;
        int status;
        char const* begins;
    } const cases[] = {
        {{"root"}, 0, "[\n  {\"version\":2},\n  {\n    \"RootObjects\":"},
        {{"root", "json"}, 0, "[\n  {\"version\":2},\n  {\n    \"RootObjects\":"},
        {{"root", "text"}, 0, "TAVO-1.0 Object\nRootObjects {\n  name=root\n"},
        {{"root", "xml"}, 0, "TAVO-1.0 Object\nRootObjects {\n"},
        // The network side's form: format and linked-objects mode.
        {{"root", "text", "0"}, 0, "TAVO-1.0 Object\nRootObjects {\n"},
        {{"root", "json", "2"}, 0, "[\n  {\"version\":2},"},
        {{"root", "text", "7"}, -1, "invalid linked objects mode: 7\n"},
        {{"root", "text", "1", "x"}, -1, "usage: root [<format>] [<linkedObjectsMode>]\n"},
    };
    // In the table "xml" gets the same text header as "text" with status 0, while mode 7 and a
    // fourth word give -1 with a message.
    for (Case const& c : cases) {
        std::string joined;
        for (char const* w : c.words) joined += std::string(w) + " ";
        String output;
        EXPECT_EQ(int(runWords(c.words, output)), c.status) << joined;
        // rfind with position 0 can match only at the start, so it returns 0 exactly when the
        // output begins with the expected text; what follows is not compared.
        EXPECT_EQ(text(output).rfind(c.begins, 0), 0u) << joined << "\n" << text(output);
    }
}

TEST(RootCommandOfADerivedRoot, WritesItsOwnClass)
{
    // Creating the root is enough to make the "root" command answer for it. The header must name
    // ConsoleTest::DerivedRoot, so the command has to use the object's own descriptor and not a
    // fixed RootObjects one.
    DerivedRoot* derived = new DerivedRoot(String("derived"));
    String output;
    EXPECT_EQ(int(runWords({"root", "text"}, output)), 0);
    EXPECT_EQ(text(output).rfind("TAVO-1.0 Object\nConsoleTest::DerivedRoot {\n  name=derived\n", 0), 0u) << text(output);
    delete derived;
}

}  // namespace
