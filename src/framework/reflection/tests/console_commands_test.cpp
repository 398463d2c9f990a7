// The root console commands "create", "delete", "search" and "run" on a small tree: word counts,
// unknown objects, fields, types and methods, the refusals (deleting the root or a holder's own
// parents, creating classes that are not creatable or not of the declared class), the methods' own
// status, and the commands running through the deferred command queue and beside each other.
#include <thread>

#include "console_fixture.h"
#include "framework/reflection/DeferredCommands.h"
#include "framework/reflection/DeferredDelegates.h"
#include "framework/reflection/Descriptors.h"
#include "framework/reflection/NotificationCenter.h"
#include "framework/reflection/PushConnectionsManager.h"
#include "framework/reflection/Settings.h"
#include "framework/reflection/tests/log_capture.h"
#include "system/Stream.h"
#include "system/StringStream.h"

using namespace ConsoleTest;

namespace {

std::string text(String const& s)
{
    return std::string(s.getBegin(), s.getCount());
}

class ConsoleCommands : public ConsoleTree {
protected:
    void expectLine(Line const& line)
    {
        std::string joined;
        for (char const* w : line.words) joined += std::string(w) + " ";
        String output;
        EXPECT_EQ(int(runWords(line.words, output)), line.status) << joined;
        EXPECT_EQ(text(output), line.output) << joined;
    }
};

char const* const kGadgetDoc = "TAVO-1.0 Object\nConsoleTest::Gadget {\n  name=fresh\n  count=5\n}";
char const* const kWidgetDoc = "TAVO-1.0 Object\nConsoleTest::Widget {\n  name=odd\n}";
char const* const kRootDoc = "TAVO-1.0 Object\nRootObjects {\n  name=r2\n}";

TEST_F(ConsoleCommands, WordCountsAndUnknownNames)
{
    char const* const createUsage =
        "usage: create <name> <format> <text> | create <name> <field> <format> <text> | create <name> <field> <text>\n";
    Line const lines[] = {
        {{"create", "root/g", "numbers"}, -1, createUsage},
        {{"create", "root/g", "numbers", "text", "1", "2"}, -1, createUsage},
        {{"create", "nosuch", "numbers", "5"}, -1, "object not found: nosuch\n"},
        {{"create", "", "numbers", "text", "5"}, -1, "object not found: \n"},
        {{"create", "root/g", "nosuch", "5"}, -1, "object field not found: nosuch\n"},
        {{"delete"}, -1, "usage: delete <name> [<field>]\n"},
        {{"delete", "root/g", "numbers", "0"}, -1, "usage: delete <name> [<field>]\n"},
        {{"delete", "nosuch", "numbers"}, -1, "object not found: nosuch\n"},
        {{"delete", "root/g", "nosuch"}, -1, "object field not found: nosuch\n"},
        {{"delete", "root/g", "numbers/9"}, -1, "object field not found: numbers/9\n"},
        {{"search"}, -1, "usage: search type <criteria>\n"},
        {{"search", "name", "Object"}, -1, "usage: search type <criteria>\n"},
        {{"search", "type", "Object", "x"}, -1, "usage: search type <criteria>\n"},
        {{"search", "type", "NoSuchType"}, -1, "type not found : NoSuchType\n"},
        {{"run", "root/g"}, -1, "usage: run <name> <method> [<arg0>] [<arg1>] ... [<argN>]\n"},
        {{"run", "nosuch", "add"}, -1, "object not found: nosuch\n"},
        {{"run", "root/g", "nosuch"}, -1, "method not found: nosuch\n"},
        {{"run", "root/g", "add", "1"}, -1, "method not same amount of arguments, need: 3\n"},
        {{"run", "root/g", "add", "x", "3", "0"}, -1, "argument 0 of add does not convert: x\n"},
        {{"nosuchcommand", "x"}, -1, "command not found: nosuchcommand\n"},
    };
    LogCapture log;
    for (Line const& line : lines) expectLine(line);
    EXPECT_EQ(0, log.total()) << "errors found from the words are answered, not reported";
}

TEST_F(ConsoleCommands, CreateItems)
{
    Line const lines[] = {
        {{"create", "root/g", "numbers", "42"}, 0, ""},
        // An index step inserts before that item.
        {{"create", "root/g", "numbers/0", "7"}, 0, ""},
        // A format word that is not supported is ignored: still the item form.
        {{"create", "root/g", "numbers", "native", "9"}, 0, ""},
        // A value the item type refuses adds nothing.
        {{"create", "root/g", "numbers", "abc"}, -1, "failed to add item to numbers: abc\n"},
        {{"create", "root/g", "count", "5"}, -1, "unsupported field to add item : count\n"},
    };
    for (Line const& line : lines) expectLine(line);
    EXPECT_EQ(listText(g->numbers), "7 1 2 42 9");
}

TEST_F(ConsoleCommands, CreateObjects)
{
    std::string const widgetFailed = "failed to create object from \"" + std::string(kWidgetDoc) + "\"\n";
    std::string const rootFailed = "failed to create object from \"" + std::string(kRootDoc) + "\"\n";
    Line const lines[] = {
        // Directly under the root; the output is the new object's name alone.
        {{"create", "", "text", kGadgetDoc}, 0, "root/fresh"},
        {{"create", "root/g", "parts", "text", "TAVO-1.0 Object\nConsoleTest::Gadget {\n  name=p1\n}"}, 0, "root/g/p1"},
        {{"create", "root/g", "twin", "text", "TAVO-1.0 Object\nConsoleTest::Gadget {\n  name=t1\n}"}, 0, "root/g/t1"},
        // Nothing created is a failure, never an empty success.
        {{"create", "root/g", "parts", "text", kWidgetDoc}, -1, widgetFailed.c_str()},
        {{"create", "root/g", "twin", "text", "garbage"}, -1, "failed to create object from \"garbage\"\n"},
        // A root is not creatable from outside.
        {{"create", "", "text", kRootDoc}, -1, rootFailed.c_str()},
        {{"create", "root/g", "count", "text", kGadgetDoc}, -1, "unsupported field to create object : count\n"},
        // Objects inside the new object's fields are made as the fields declare.
        {{"create", "", "text", "TAVO-1.0 Object\nConsoleTest::Gadget {\n  name=outer\n  twin=ConsoleTest::Gadget {\n    name=inner\n  }\n}"},
         0, "root/outer"},
    };
    for (Line const& line : lines) expectLine(line);

    Gadget* fresh = dynamic_cast<Gadget*>(root->getObject(Name("root/fresh")));
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(fresh->count, 5);
    EXPECT_EQ(fresh->getParent(), root);
    ASSERT_EQ(g->parts.getCount(), 1);
    EXPECT_EQ(g->parts[0].get(), root->getObject(Name("root/g/p1")));
    EXPECT_EQ(g->twin.get(), root->getObject(Name("root/g/t1")));
    EXPECT_EQ(root->getObject(Name("root/g/odd")), nullptr);
    EXPECT_EQ(root->getObject(Name("root/r2")), nullptr);
    Gadget* outer = dynamic_cast<Gadget*>(root->getObject(Name("root/outer")));
    ASSERT_NE(outer, nullptr);
    EXPECT_NE(outer->twin.get(), nullptr);
    EXPECT_TRUE(Commands::getCommands().contains("root"));
}

// Failed decodes in the field forms used to leave the half-built object registered, or linked and
// leaked when unnamed; an object named after a live one took that one over; outside text reached
// the owner's fields from a list body.
TEST_F(ConsoleCommands, FailedCreatesLeaveNothingBehind)
{
    std::string const truncatedNamed = "TAVO-1.0 Object\nConsoleTest::Gadget {\n  name=half\n  count=5\n  numbers {\n";
    std::string const truncatedUnnamed = "TAVO-1.0 Object\nConsoleTest::Gadget {\n  count=5\n  numbers {\n";
    std::string const takesW = "TAVO-1.0 Object\nConsoleTest::Gadget {\n  name=w\n}";
    std::string const bodyRename = "TAVO-1.0 Object\nConsoleTest::Gadget {\n  name=fresh\n  numbers {\n    name=w\n  }\n}";
    struct Case {
        std::initializer_list<char const*> words;
    } const cases[] = {
        {{"create", "root/g", "twin", "text", truncatedNamed.c_str()}},
        {{"create", "root/g", "parts", "text", truncatedNamed.c_str()}},
        {{"create", "root/g", "twin", "text", truncatedUnnamed.c_str()}},
        {{"create", "root/g", "parts", "text", truncatedUnnamed.c_str()}},
        {{"create", "", "text", truncatedNamed.c_str()}},
        {{"create", "", "text", takesW.c_str()}},
        {{"create", "", "text", bodyRename.c_str()}},
    };
    int const live = liveObjects().load();
    int const entries = root->getItems().getCount();
    for (Case const& c : cases) {
        String output;
        EXPECT_EQ(int(runWords(c.words, output)), -1) << *(c.words.end() - 1);
        EXPECT_TRUE(output.beginsWith("failed to create object from")) << output.get();
        EXPECT_EQ(liveObjects().load(), live);
        EXPECT_EQ(root->getItems().getCount(), entries);
        EXPECT_EQ(root->getObject(Name("root/g/half")), nullptr);
        EXPECT_EQ(root->getObject(Name("root/w")), w);
        EXPECT_EQ(g->buddy.get(), w);
        EXPECT_EQ(g->twin.get(), nullptr);
        for (Link<Gadget> const& part : g->parts) EXPECT_EQ(part.get(), nullptr);
    }
}

// An unnamed object made directly under the root would be unreachable: it gets an automatic name.
TEST_F(ConsoleCommands, AnUnnamedTopLevelObjectGetsAnAutomaticName)
{
    String output;
    ASSERT_EQ(int(runWords({"create", "", "text", "TAVO-1.0 Object\nConsoleTest::Gadget {\n  count=2\n}"}, output)), 0);
    ASSERT_TRUE(output.beginsWith("root/")) << output.get();
    Gadget* made = dynamic_cast<Gadget*>(root->getObject(Name(output)));
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->count, 2);
}

// The framework's own singletons and records are never made from outside text, whatever the form.
TEST_F(ConsoleCommands, ClassesNotCreatableFromOutsideAreRefusedEverywhere)
{
    NotificationCenter::getClassDescriptor();
    Settings::getClassDescriptor();
    PushConnectionsManager::getClassDescriptor();
    for (char const* type : {"NotificationCenter", "RootObjects", "Settings", "PushConnectionsManager"}) {
        SCOPED_TRACE(type);
        Descriptor const* d = Descriptors::get(String(type));
        ASSERT_NE(d, nullptr);
        EXPECT_FALSE(d->isCreatableFromOutside());
        Instance made;
        EXPECT_EQ(Descriptors::createInstance(String(type), Object::getClassDescriptor(), made), STATUS_FAILURE);
        std::string const text = std::string("TAVO-1.0 Object\n") + type + " {\n  name=made\n}";
        std::string const json = std::string("{\"") + type + "\":{\"name\":\"made\"}}";
        std::string const inField = std::string("TAVO-1.0 Object\nConsoleTest::Gadget {\n  name=holder\n  buddy=") + type +
                                    " {\n    name=made\n  }\n}";
        for (auto words : {std::initializer_list<char const*>{"create", "", "text", text.c_str()},
                           std::initializer_list<char const*>{"create", "", "json", json.c_str()},
                           std::initializer_list<char const*>{"create", "root/g", "buddy", "text", text.c_str()},
                           std::initializer_list<char const*>{"create", "", "text", inField.c_str()}}) {
            String output;
            EXPECT_EQ(int(runWords(words, output)), -1) << *(words.end() - 1);
            EXPECT_EQ(root->getObject(Name("root/made")), nullptr);
            EXPECT_EQ(root->getObject(Name("root/g/made")), nullptr);
            EXPECT_EQ(root->getObject(Name("root/holder")), nullptr);
        }
    }
    EXPECT_EQ(g->buddy.get(), w);
}

TEST_F(ConsoleCommands, DeleteListItemsAndLinkedObjects)
{
    Line const lines[] = {
        {{"delete", "root/g"}, -1, "delete object isn't supported yet\n"},
        {{"delete", "root/g", "numbers"}, -1, "no item index given for numbers\n"},
        {{"delete", "root/g", "numbers/0"}, 0, ""},
        {{"delete", "root/g", "count"}, -1, "unsupported field to delete list item : count\n"},
        {{"delete", "root/g", "buddy"}, 0, ""},
        // The link is empty now: nothing more to do.
        {{"delete", "root/g", "buddy"}, 0, ""},
    };
    for (Line const& line : lines) expectLine(line);
    EXPECT_EQ(listText(g->numbers), "2");
    EXPECT_EQ(g->buddy.get(), nullptr);
    EXPECT_EQ(root->getObject(Name("root/w")), nullptr);
    w = nullptr;
}

TEST_F(ConsoleCommands, DeleteRefusesTheRootAndTheHoldersOwnParents)
{
    // Links that lead back up the holder's own chain, as the "parent" link of every object does.
    g->buddy = root;
    kid->buddy = g;
    kid->twin = kid;
    Line const lines[] = {
        {{"delete", "root"}, -1, "the root object cannot be deleted: root\n"},
        {{"delete", "root/g", "buddy"}, -1, "the root object cannot be deleted: root\n"},
        {{"delete", "root/g/kid", "buddy"}, -1, "cannot delete root/g: it holds root/g/kid\n"},
        {{"delete", "root/g/kid", "twin"}, -1, "cannot delete root/g/kid: it holds root/g/kid\n"},
    };
    for (Line const& line : lines) expectLine(line);
    if (Object::getClassDescriptor()->getField(String("parent")) != nullptr) {
        expectLine({{"delete", "root/g", "parent"}, -1, "the root object cannot be deleted: root\n"});
        expectLine({{"delete", "root/g/kid", "parent"}, -1, "cannot delete root/g: it holds root/g/kid\n"});
    }
    EXPECT_EQ(root->getObject(Name("root/g")), g);
    EXPECT_EQ(kid->getParent(), g);
    EXPECT_EQ(g->buddy.get(), root);
    EXPECT_EQ(kid->twin.get(), kid);

    // A descriptor, or any class that outside text may not create, is not deleted by command either.
    g->buddy = const_cast<Descriptor*>(Gadget::getClassDescriptor());
    String output;
    EXPECT_EQ(int(runWords({"delete", "root/g", "buddy"}, output)), -1);
    EXPECT_NE(text(output).find("is not deleted by command"), std::string::npos) << text(output);
    EXPECT_EQ(g->buddy.get(), Gadget::getClassDescriptor());

    // A holder that is not below the target: the linked object goes.
    g->buddy = w;
    kid->buddy = static_cast<Object const*>(nullptr);
    kid->twin = static_cast<Gadget const*>(nullptr);
    g->twin = kid;
    output.setEmpty();
    EXPECT_EQ(int(runWords({"delete", "root/g", "twin"}, output)), 0) << text(output);
    EXPECT_EQ(root->getObject(Name("root/g/kid")), nullptr);
    EXPECT_EQ(g->twin.get(), nullptr);
    kid = nullptr;
}

TEST_F(ConsoleCommands, SearchListsTheObjectsOfAClassInOrder)
{
    Line const lines[] = {
        {{"search", "type", "Object"}, 0, "root\nroot/g\nroot/g/kid\nroot/w\n"},
        {{"search", "type", "ConsoleTest::Gadget"}, 0, "root/g\nroot/g/kid\n"},
        {{"search", "type", "ConsoleTest::Widget"}, 0, "root/w\n"},
        {{"search", "type", "RootObjects"}, 0, "root\n"},
        // A type that is not an object class matches nothing.
        {{"search", "type", "I32"}, 0, ""},
    };
    for (Line const& line : lines) expectLine(line);
}

TEST_F(ConsoleCommands, RunAnswersTheMethodsOwnStatus)
{
    Line const lines[] = {
        {{"run", "root/g", "add", "2", "3", "0"}, 0, "0\n2>5\n"},
        {{"run", "root/g", "describe", "__output__"}, 0, "0\n0>lamp\n"},
        {{"run", "root/g", "refuse", "5"}, 5, "5\n"},
        {{"run", "root/g", "refuse", "-1"}, -1, "-1\n"},
        {{"run", "root/g", "refuse", "0"}, 0, "0\n"},
    };
    for (Line const& line : lines) expectLine(line);
}

TEST_F(ConsoleCommands, RunThroughTheDeferredQueueWithoutAnAcceptedReply)
{
    DeferredDelegates queue;
    ASSERT_EQ(queue.startAutoProcessing(), STATUS_SUCCESS);
    String sent;
    StringStream sentStream(&sent);
    Writer writer(&sentStream);
    bool accepted = true;
    List<String> words;
    words.pushBackItem(String("search"));
    words.pushBackItem(String("type"));
    words.pushBackItem(String("ConsoleTest::Widget"));
    String output;
    EXPECT_EQ(DeferredCommands::run(&queue, words, output, &writer, 10000, &accepted), STATUS_SUCCESS);
    EXPECT_EQ(text(output), "root/w\n");
    EXPECT_FALSE(accepted);
    EXPECT_TRUE(sent.isEmpty()) << text(sent);
    String failed;
    words[2] = "NoSuchType";
    EXPECT_EQ(DeferredCommands::run(&queue, words, failed, &writer, 10000, &accepted), STATUS_FAILURE);
    EXPECT_EQ(text(failed), "type not found : NoSuchType\n");
    queue.stopAutoProcessing();
}

// "search" walks the index while "create" and "delete" change it on other threads.
TEST_F(ConsoleCommands, SearchBesideCreateAndDelete)
{
    constexpr int kObjects = 200;
    std::thread creator([] {
        for (int i = 0; i < kObjects; ++i) {
            std::string doc = "TAVO-1.0 Object\nConsoleTest::Gadget {\n  name=c" + std::to_string(i) + "\n}";
            String output;
            runWords({"create", "root/g", "parts", "text", doc.c_str()}, output);
        }
    });
    std::thread deleter([] {
        for (int i = 0; i < kObjects; ++i) {
            String output;
            runWords({"delete", "root/g", "parts/0"}, output);
        }
    });
    int searches = 0;
    for (; searches < 200; ++searches) {
        String output;
        ASSERT_EQ(int(runWords({"search", "type", "ConsoleTest::Gadget"}, output)), 0);
        ASSERT_EQ(text(output).rfind("root/g\nroot/g/kid\n", 0), 0u) << text(output);
    }
    creator.join();
    deleter.join();
    String output;
    EXPECT_EQ(int(runWords({"search", "type", "ConsoleTest::Gadget"}, output)), 0);
    EXPECT_EQ(std::count(output.getBegin(), output.getEnd(), '\n'), kObjects + 2);
}

}  // namespace
