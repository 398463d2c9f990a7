// The console commands "get" and "set", the validation requests of "get", the builders the
// network object server uses (with the caller's storage), and the managed value holders.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "console_fixture.h"
#include "framework/reflection/DynamicallyManagedInstance.h"
#include "framework/reflection/FieldOperations.h"
#include "framework/reflection/StaticallyManagedInstance.h"
#include "framework/reflection/TreeReadWait.h"
#include "framework/reflection/tests/log_capture.h"

using namespace ConsoleTest;

namespace {

// The text without carriage returns (the encoders end lines the Windows way by default).
std::string text(String const& s)
{
    std::string out;
    for (char c : s)
        if (c != '\r') out += c;
    return out;
}

class GetSetCommands : public ConsoleTree {
protected:
    void expectLine(Line const& line)
    {
        std::string joined;
        for (char const* w : line.words) joined += std::string(w) + " ";
        String output;
        EXPECT_EQ(int(runWords(line.words, output)), line.status) << joined;
        EXPECT_EQ(text(output), line.output) << joined;
    }
    static List<String> words(std::initializer_list<char const*> items)
    {
        List<String> list;
        for (char const* w : items) list.pushBackItem(String(w));
        return list;
    }
};

TEST_F(GetSetCommands, GetValuesAsText)
{
    Line const lines[] = {
        {{"get", "root/g", "count", "text"}, 0, "TAVO-1.0 Object\nI32=3"},
        {{"get", "root/g", "label", "text"}, 0, "TAVO-1.0 Object\nString=lamp"},
        {{"get", "root/g", "numbers", "text"}, 0, "TAVO-1.0 Object\nList<I32> {\n  1\n  2\n}"},
        {{"get", "root/g", "numbers/1", "text"}, 0, "TAVO-1.0 Object\nI32=2"},
        // Through the getter, into a value the command deletes afterwards.
        {{"get", "root/g", "doubled", "text"}, 0, "TAVO-1.0 Object\nI32=6"},
        {{"get", "root/g", "buddy", "text"}, 0, "TAVO-1.0 Object\nLink<Object>=root/w"},
        // A format word the serializer does not know gives text.
        {{"get", "root/g", "count", "xml"}, 0, "TAVO-1.0 Object\nI32=3"},
        {{"get", "root/g", "count", "json", "1"}, 0, "[\n  {\"version\":2},\n  {\n    \"I32\":3\n  }\n]"},
    };
    for (Line const& line : lines) expectLine(line);

    // No field word and "/" both give the whole object, in the current JSON format.
    String whole, slash;
    EXPECT_EQ(int(runWords({"get", "root/g"}, whole)), 0);
    EXPECT_EQ(int(runWords({"get", "root/g", "/"}, slash)), 0);
    EXPECT_EQ(text(whole), text(slash));
    EXPECT_NE(text(whole).find("\"ConsoleTest::Gadget\""), std::string::npos) << text(whole);
    EXPECT_NE(text(whole).find("\"label\":\"lamp\""), std::string::npos) << text(whole);
    EXPECT_EQ(0, liveObjects().load() - 3) << "the getter's value was deleted";
}

TEST_F(GetSetCommands, GetErrors)
{
    Line const lines[] = {
        {{"get"}, -1, "usage: get <name> [<field>] [<format>] [<linkedObjectsMode>]\n"},
        {{"get", "root/g", "count", "text", "0", "x"}, -1, "usage: get <name> [<field>] [<format>] [<linkedObjectsMode>]\n"},
        {{"get", "nosuch"}, -1, "object not found: nosuch\n"},
        {{"get", "root/g", "count", "text", "7"}, -1, "invalid linked objects mode: 7\n"},
        {{"get", "root/g", "count", "text", "x"}, -1, "invalid linked objects mode: x\n"},
    };
    for (Line const& line : lines) expectLine(line);

    LogCapture log;
    expectLine({{"get", "root/g", "nosuch"}, -1, "object field not found: nosuch\n"});
    expectLine({{"get", "root/g", "numbers/5"}, -1, "object field not found: numbers/5\n"});
    // The marker at the very start is not a validation request: just a path that does not resolve.
    expectLine({{"get", "root/g", "/_validate_/1"}, -1, "object field not found: /_validate_/1\n"});
    // Each refusal is logged once, in the request's words.
    EXPECT_EQ(3, log.count("The get of root/g failed: object field not found: "));
    EXPECT_EQ(1, log.count("The get of root/g failed: object field not found: numbers/5"));
}

TEST_F(GetSetCommands, ValidationRequests)
{
    Line const lines[] = {
        {{"get", "root/g", "limit/_validate_/12", "text"}, 0, "TAVO-1.0 Object\nList<String> {\n}"},
        {{"get", "root/g", "limit/_validate_/120", "text"}, 0, "TAVO-1.0 Object\nList<String> {\n  above 100\n}"},
        // A field without validator answers the empty list in the chosen format.
        {{"get", "root/g", "count/_validate_/12", "json"}, 0,
         "[\n  {\"version\":2},\n  {\n    \"List<String>\":\n    [\n    ]\n  }\n]"},
        {{"get", "root/g", "limit/_validate_/abc", "text"}, -1, "Validator request error\n"},
    };
    for (Line const& line : lines) expectLine(line);
    EXPECT_EQ(g->limit, 10) << "a validation never writes the field";
}

TEST_F(GetSetCommands, SetValuesAndLinks)
{
    Line const lines[] = {
        {{"set", "root/g", "count", "42"}, 0, ""},
        {{"set", "root/g", "label", "two words"}, 0, ""},
        {{"set", "root/g", "numbers/1", "9"}, 0, ""},
        {{"set", "root/g", "buddy", "root/g/kid"}, 0, ""},
        {{"set", "root/g", "twin", "root/g/kid"}, 0, ""},
        // A value that does not convert, and a field without storage or setter, are refused.
        {{"set", "root/g", "count", "abc"}, -1, "value not accepted for count\n"},
        {{"set", "root/g", "doubled", "4"}, -1, "value not accepted for doubled\n"},
        // A number given no text would keep its value: refused instead of answered as done.
        {{"set", "root/g", "count", ""}, -1, "no value given for count\n"},
        {{"set", "root/g", "numbers/1", ""}, -1, "no value given for numbers/1\n"},
    };
    for (Line const& line : lines) expectLine(line);
    EXPECT_EQ(g->count, 42);
    EXPECT_EQ(text(g->label), "two words");
    EXPECT_EQ(listText(g->numbers), "1 9");
    EXPECT_EQ(g->buddy.get(), kid);
    EXPECT_EQ(g->twin.get(), kid);

    // A link to another class, and a name that finds no object, are refused and keep the
    // target; an empty value clears the link.
    expectLine({{"set", "root/g", "twin", "root/w"}, -1, "value not accepted for twin\n"});
    EXPECT_EQ(g->twin.get(), kid);
    {
        LogCapture log;
        expectLine({{"set", "root/g", "buddy", "nobody"}, -1, "object not found: nobody\n"});
    }
    EXPECT_EQ(g->buddy.get(), kid);
    expectLine({{"set", "root/g", "buddy", ""}, 0, ""});
    EXPECT_EQ(g->buddy.get(), nullptr);
    // An empty text is a value of its own for a text field.
    expectLine({{"set", "root/g", "label", ""}, 0, ""});
    EXPECT_EQ(text(g->label), "");
}

TEST_F(GetSetCommands, SetErrors)
{
    LogCapture log;
    Line const lines[] = {
        {{"set", "root/g"}, -1, "usage: set <name> [<field>] <value>\n"},
        {{"set", "root/g", "count", "1", "2"}, -1, "usage: set <name> [<field>] <value>\n"},
        {{"set", "nosuch", "count", "1"}, -1, "object not found: nosuch\n"},
        {{"set", "root/g", "nosuch", "1"}, -1, "object field not found: nosuch\n"},
        {{"set", "root/g", "numbers", "5"}, -1, "invalid index\n"},
    };
    for (Line const& line : lines) expectLine(line);
    EXPECT_EQ(5, log.count("The set of "));
    EXPECT_EQ(1, log.count("The set of nosuch failed: object not found: nosuch"));
    EXPECT_EQ(listText(g->numbers), "1 2");
}

TEST_F(GetSetCommands, SetTheWholeObjectFromItsText)
{
    w->size = 4;
    String saved;
    ASSERT_EQ(int(runWords({"get", "root/w"}, saved)), 0);
    w->size = 0;
    String output;
    EXPECT_EQ(int(runWords({"set", "root/w", saved.get()}, output)), 0) << text(output);
    EXPECT_EQ(w->size, 4);
    LogCapture log;
    expectLine({{"set", "root/w", "{\"size\":"}, -1, "value not accepted for root/w\n"});
    expectLine({{"set", "root/w", ""}, -1, "no value given for root/w\n"});
    EXPECT_EQ(w->size, 4);
}

TEST_F(GetSetCommands, BuildersForTheNetworkServer)
{
    RootObjects::FunctorPtr f;
    String error;
    int storage = -1;
    Tavo::StaticallyManagedInstance holder(&storage, sizeof storage);

    // In place: the holder points at the field.
    ASSERT_EQ(root->makeFunctorForGetCommand(words({"get", "root/g", "count"}), f, holder, error), STATUS_SUCCESS);
    ASSERT_TRUE(f);
    f->exec();
    EXPECT_FALSE(f->resultIsFailure());
    EXPECT_EQ(holder.getInstance().getData(), &g->count);

    // Through the getter, into the caller's storage.
    ASSERT_EQ(root->makeFunctorForGetCommand(words({"get", "root/g", "doubled"}), f, holder, error), STATUS_SUCCESS);
    f->exec();
    EXPECT_FALSE(f->resultIsFailure());
    EXPECT_EQ(storage, 6);

    // The whole root, from a "root" list.
    ASSERT_EQ(root->makeFunctorForGetCommand(words({"root"}), f, holder, error), STATUS_SUCCESS);
    f->exec();
    EXPECT_EQ(holder.getInstance().getData(), root);

    // Storage too small for the value is refused, never written past.
    short small = 0;
    Tavo::StaticallyManagedInstance tooSmall(&small, sizeof small);
    {
        LogCapture log;
        EXPECT_EQ(root->makeFunctorForGetCommand(words({"get", "root/g", "doubled"}), f, tooSmall, error), STATUS_FAILURE);
        EXPECT_FALSE(f);
        EXPECT_EQ(1, log.count("no room for a value of I32"));
    }
    EXPECT_EQ(small, 0);

    // Validation requests are the console's only; errors come back as text.
    error.setEmpty();
    EXPECT_EQ(root->makeFunctorForGetCommand(words({"get", "root/g", "limit/_validate_/5"}), f, holder, error),
              STATUS_FAILURE);
    EXPECT_TRUE(error.isEmpty());
    EXPECT_EQ(root->makeFunctorForGetCommand(words({"get", "nosuch"}), f, holder, error), STATUS_FAILURE);
    EXPECT_EQ(text(error), "object not found: nosuch\n");

    error.setEmpty();
    ASSERT_EQ(root->makeFunctorForSetCommand(words({"set", "root/g", "count", "8"}), f, error), STATUS_SUCCESS);
    f->exec();
    EXPECT_FALSE(f->resultIsFailure());
    EXPECT_EQ(g->count, 8);
    EXPECT_TRUE(error.isEmpty());
}

// A refused get or set is reported as the check that failed, in its function, followed by the
// request's own words.
TEST_F(GetSetCommands, RefusalsReportTheFailedCheckThenTheRequest)
{
    enum Runner { CONSOLE, GET_BUILDER };
    struct Case {
        Runner runner;
        std::initializer_list<char const*> words;
        char const* check;  // "<function>: check failed: <expression>"
        char const* request;
    };
    Case const cases[] = {
        {CONSOLE, {"get", "root/g", "nosuch"},
         "Status RootObjects::processGetCommand(const List<String> &, String &): check failed: "
         "do_toField(args, data, isValidationCommand, validationCommandValue, result)",
         "The get of root/g failed: object field not found: nosuch"},
        {CONSOLE, {"set", "root/g", "nosuch", "1"},
         "Status RootObjects::processSetCommand(const List<String> &, String &): check failed: "
         "makeFunctorForSetCommand(args, f, result)",
         "The set of root/g failed: object field not found: nosuch"},
        {GET_BUILDER, {"get", "nosuch"},
         "Status RootObjects::makeFunctorForGetCommand(const List<String> &, UniquePtr<Functors::FunctorBase, "
         "UniquePtrStuff::DefaultDeleter> &, Tavo::StaticallyManagedInstance &, String &): check failed: "
         "getCommandObject(args, item, result)",
         "The get of nosuch failed: object not found: nosuch"},
        {GET_BUILDER, {"get", "root/g", "nosuch"},
         "Status RootObjects::makeFunctorForGetCommand(const List<String> &, UniquePtr<Functors::FunctorBase, "
         "UniquePtrStuff::DefaultDeleter> &, Tavo::StaticallyManagedInstance &, String &): check failed: "
         "do_toField(args, data, isValidationCommand, validationCommandValue, result)",
         "The get of root/g failed: object field not found: nosuch"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.check);
        LogCapture log;
        String output;
        if (c.runner == CONSOLE) {
            EXPECT_EQ(-1, int(runWords(c.words, output)));
        } else {
            RootObjects::FunctorPtr f;
            int storage = 0;
            Tavo::StaticallyManagedInstance holder(&storage, sizeof storage);
            EXPECT_EQ(STATUS_FAILURE, root->makeFunctorForGetCommand(words(c.words), f, holder, output));
        }
        EXPECT_EQ(1, log.count(c.check));
        EXPECT_EQ(1, log.count((std::string(c.check) + " - " + c.request).c_str()));
    }
}

TEST(ManagedInstances, TheDynamicHolderOwnsOnlyWhatItCreated)
{
    Gadget::getClassDescriptor();
    int before = liveObjects().load();
    {
        Tavo::DynamicallyManagedInstance holder;
        ASSERT_EQ(holder.useAlternativeLocation(*Gadget::getClassDescriptor()), STATUS_SUCCESS);
        EXPECT_TRUE(holder.isOwner());
        EXPECT_EQ(liveObjects().load(), before + 1);
        // Taking another value releases the owned one.
        Widget kept;
        holder.set(Instance(&kept, kept.getDescriptor()));
        EXPECT_FALSE(holder.isOwner());
        EXPECT_EQ(liveObjects().load(), before + 1);
        EXPECT_EQ(holder.setAndCheck(Instance()), STATUS_FAILURE);
        ASSERT_EQ(holder.useAlternativeLocation(*Gadget::getClassDescriptor()), STATUS_SUCCESS);
    }
    EXPECT_EQ(liveObjects().load(), before);

    Tavo::StaticallyManagedInstance none;
    EXPECT_EQ(none.useAlternativeLocation(*DescriptorHelper<int>::getDescriptor()), STATUS_FAILURE);
    String storage;
    Tavo::StaticallyManagedInstance raw(&storage, sizeof storage);
    // Raw storage holds no constructed object: only natives go there.
    EXPECT_EQ(raw.useAlternativeLocation(*DescriptorHelper<String>::getDescriptor()), STATUS_FAILURE);
}

}  // namespace

namespace {
// Gives up the process when a wait does not end: a deadlock must fail the test, not hang it.
void expectWithin(std::future<void>& done, char const* what)
{
    if (done.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        ADD_FAILURE() << what << " did not end: deadlock";
        fflush(stdout);
        _exit(1);
    }
}
}  // namespace

// Readers from many threads at once: each gets a whole value while a writer changes it; a reader
// that already holds the tree's lock (a command that reads inside its own write) is not held up by
// readers waiting for that lock.
TEST_F(GetSetCommands, ReadsFromManyThreadsAndUnderTheTreeLock)
{
    std::atomic<bool> stop{false};
    std::atomic<int> bad{0}, reads{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 6; ++t)
        readers.emplace_back([&] {
            while (!stop.load()) {
                String output;
                if (runWords({"get", "root/g", "count", "text"}, output) != 0) ++bad;
                std::string got = text(output);
                if (got != "TAVO-1.0 Object\nI32=3" && got != "TAVO-1.0 Object\nI32=4") ++bad;
                ++reads;
            }
        });
    std::future<void> writes = std::async(std::launch::async, [&] {
        for (int i = 0; i < 200; ++i) {
            String output;
            if (runWords({"set", "root/g", "count", i % 2 ? "3" : "4"}, output) != 0) ++bad;
        }
        String output;
        runWords({"set", "root/g", "count", "3"}, output);
    });
    expectWithin(writes, "writes beside readers");

    // The tree's lock held on one thread while the readers queue for it; that thread reads too.
    std::promise<void> held, release;
    std::future<void> released = release.get_future();
    std::future<void> holder = std::async(std::launch::async, [&] {
        LockScope hold(root->lock);
        held.set_value();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        String output;
        if (runWords({"get", "root/g", "count", "text"}, output) != 0 || text(output) != "TAVO-1.0 Object\nI32=3") ++bad;
        released.wait();
    });
    held.get_future().wait();
    std::future<void> inner = std::async(std::launch::async, [&] {
        while (reads.load() == 0) std::this_thread::yield();
    });
    expectWithin(inner, "readers");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    release.set_value();
    expectWithin(holder, "a read under the tree lock");
    stop.store(true);
    for (std::thread& r : readers) r.join();
    EXPECT_EQ(0, bad.load());
    EXPECT_GT(reads.load(), 0);
}

// A bounded read gives up on a tree held by a long write and says so; the bound is the calling
// thread's only, and nested bounds keep the shorter one.
TEST_F(GetSetCommands, ABoundedReadGivesUpOnABusyTree)
{
    std::promise<void> held, release;
    std::future<void> released = release.get_future();
    std::future<void> writer = std::async(std::launch::async, [&] {
        LockScope hold(root->lock);
        held.set_value();
        released.wait_for(std::chrono::seconds(20));
    });
    held.get_future().wait();
    String output;
    auto start = std::chrono::steady_clock::now();
    {
        TreeReadWait outer(60000);
        TreeReadWait bounded(200);
        EXPECT_EQ(200, TreeReadWait::current());
        EXPECT_EQ(-1, int(runWords({"get", "root/g", "count", "text"}, output)));
    }
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(0, TreeReadWait::current());
    EXPECT_GE(took, std::chrono::milliseconds(150));
    EXPECT_LT(took, std::chrono::seconds(5));
    EXPECT_EQ(text(output), "tree busy: no read of root/g within 200 ms\n");
    release.set_value();
    expectWithin(writer, "the write");
    output.setEmpty();
    EXPECT_EQ(0, int(runWords({"get", "root/g", "count", "text"}, output)));
    EXPECT_EQ(text(output), "TAVO-1.0 Object\nI32=3");
}
