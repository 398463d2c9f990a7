// The console command table: binding before main, newest binding wins, own-entry removal,
// unknown commands, handlers running without the table lock.
#include "system/Commands.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// Builds the argument list Commands::run() takes. Each C string becomes one word as it stands,
// with no splitting at blanks, so the first item is the command name.
List<String> words(std::vector<char const*> const& items) {
    List<String> list;
    for (char const* item : items) list.pushBackItem(String(item));
    return list;
}

// Records what it was called with and answers with its own tag.
class Handler {
public:
    // Only the pointer to the tag is kept, so the text must outlive the handler; the tests pass
    // literals.
    explicit Handler(char const* tag, Status result = Status(0)) : mTag(tag), mResult(result) {}
    Status handle(List<String> const& words, String& output) {
        // Counted so that a test can also prove that a handler did not run, as the replaced
        // binding of "dup" must not.
        ++calls;
        output.append(mTag);
        for (String const& w : words) {
            // Every word is echoed, the command name included: tag "static" with the words
            // static_hello, a, b gives "static static_hello a b" and a newline.
            output.append(' ');
            output.append(w);
        }
        output.append('\n');
        return mResult;
    }
    int calls = 0;

private:
    char const* mTag;
    Status mResult;
};

// Bound during static initialisation, as the type registry binds "type" before main.
struct StaticBinding {
    // Declared before command, so it is destroyed after it: the binding refers to this handler
    // until the command removes its entry.
    Handler handler{"static"};
    Command command;
    Status status;
    // No expectation can be reported this early, so the result is stored for BindsBeforeMain to
    // check.
    StaticBinding() { status = command.set(String("static_hello"), &handler, &Handler::handle); }
};
// Constructed with the statics of this file, so the table must be usable whatever the order in
// which other files initialise theirs.
StaticBinding gStaticBinding;

class CommandsTest : public ::testing::Test {
protected:
    static Status run(std::vector<char const*> const& items, String& output) {
        return Commands::run(words(items), output);
    }
};

// Defined first: later tests clear the table.
TEST_F(CommandsTest, BindsBeforeMain) {
    // Relies on gtest running the suite in definition order. Shuffled or repeated runs could call
    // Commands::clear() first, and the entry is made only once.
    EXPECT_EQ(int(gStaticBinding.status), 0);
    String output;
    EXPECT_EQ(int(run({"static_hello", "a", "b"}, output)), 0);
    EXPECT_EQ(std::string(output.get()), "static static_hello a b\n") << "all the words, the name first";
}

TEST_F(CommandsTest, HandlerStatusAndOutputComeBack) {
    Handler failing("fails", Status(-1));
    Command command;
    ASSERT_EQ(int(command.set(String("failing"), &failing, &Handler::handle)), 0);
    // Starts non-empty to show that the output is appended to and not replaced.
    String output("kept ");
    // A handler's own -1 looks the same as that of an unknown command; only the text in output
    // tells the two apart.
    EXPECT_EQ(int(run({"failing"}, output)), -1);
    EXPECT_EQ(std::string(output.get()), "kept fails failing\n");
}

TEST_F(CommandsTest, UnknownOrMissingCommandGivesMinusOneAndAMessage) {
    String output("before\n");
    EXPECT_EQ(int(run({"no_such_command", "x"}, output)), -1);
    EXPECT_EQ(std::string(output.get()), "before\ncommand not found: no_such_command\n");
    String empty;
    // Without a first word the name counts as empty: the message keeps its colon and blank and
    // nothing follows them.
    EXPECT_EQ(int(Commands::run(List<String>(), empty)), -1);
    EXPECT_EQ(std::string(empty.get()), "command not found: \n");
}

TEST_F(CommandsTest, NewestBindingWinsAndOnlyTheOwnEntryIsRemoved) {
    Handler first("first");
    Handler second("second");
    // Held by pointer so that the test picks the moment at which each command is destroyed and
    // gives up its entry.
    auto older = std::make_unique<Command>();
    auto newer = std::make_unique<Command>();
    ASSERT_EQ(int(older->set(String("dup"), &first, &Handler::handle)), 0);
    ASSERT_EQ(int(newer->set(String("dup"), &second, &Handler::handle)), 0);
    String output;
    EXPECT_EQ(int(run({"dup"}, output)), 0);
    EXPECT_EQ(std::string(output.get()), "second dup\n");

    older.reset();  // its entry was replaced: the newer one stays
    output.setEmpty();
    EXPECT_EQ(int(run({"dup"}, output)), 0);
    EXPECT_EQ(std::string(output.get()), "second dup\n");

    // The name disappears altogether: the binding of first, replaced earlier, does not come back,
    // which the zero call count below confirms.
    newer.reset();
    EXPECT_FALSE(Commands::getCommands().contains(String("dup")));
    EXPECT_EQ(int(run({"dup"}, output)), -1);
    EXPECT_EQ(first.calls, 0);
}

TEST_F(CommandsTest, RenamingDropsTheEarlierName) {
    Handler handler("h");
    Command command;
    ASSERT_EQ(int(command.set(String("old_name"), &handler, &Handler::handle)), 0);
    ASSERT_EQ(int(command.setName(String("new_name"))), 0);
    EXPECT_FALSE(Commands::getCommands().contains(String("old_name")));
    EXPECT_TRUE(Commands::getCommands().contains(String("new_name")));
    EXPECT_EQ(std::string(command.name.get()), "new_name");
}

TEST_F(CommandsTest, EmptyNameIsRefused) {
    Handler handler("h");
    Command command;
    EXPECT_EQ(int(command.setName(String(""))), -1);
    EXPECT_EQ(int(command.set(String(""), &handler, &Handler::handle)), -1);
}

TEST_F(CommandsTest, HandlerMayUseTheTableItself) {
    // A handler that runs another command and binds a third: both need the table lock.
    struct Nested {
        // Handlers stand before the commands bound to them, so that on destruction the commands
        // leave the table first.
        Handler inner{"inner"};
        Handler late{"late"};
        Command innerCommand;
        Command lateCommand;
        Status handle(List<String> const&, String& output) {
            lateCommand.set(String("late"), &late, &Handler::handle);
            // The outer handler writes nothing itself. The expected line is the tag "inner"
            // followed by the two words given here, "inner" and "from_outer".
            return Commands::run(words({"inner", "from_outer"}), output);
        }
    } nested;
    Command outer;
    ASSERT_EQ(int(nested.innerCommand.set(String("inner"), &nested.inner, &Handler::handle)), 0);
    // outer is declared after nested and so is destroyed before it; the entry does not outlast the
    // object it calls.
    ASSERT_EQ(int(outer.set(String("outer"), &nested, &Nested::handle)), 0);
    String output;
    EXPECT_EQ(int(run({"outer"}, output)), 0);
    EXPECT_EQ(std::string(output.get()), "inner inner from_outer\n");
    EXPECT_TRUE(Commands::getCommands().contains(String("late")));
}

TEST_F(CommandsTest, ClearEmptiesTheTableButLeavesTheCommands) {
    Handler handler("h");
    Command command;
    ASSERT_EQ(int(command.set(String("cleared"), &handler, &Handler::handle)), 0);
    // Only the table forgets the entry. The Command object keeps its name and binding, which the
    // rest of the test relies on.
    Commands::clear();
    EXPECT_EQ(Commands::getCommands().getCount(), 0);
    String output;
    EXPECT_EQ(int(run({"cleared"}, output)), -1);
    EXPECT_EQ(std::string(command.name.get()), "cleared");
    // Setting the name it already has must not be skipped as no change, since the entry is gone
    // from the table.
    ASSERT_EQ(int(command.setName(String("cleared"))), 0) << "the command can enter itself again";
    EXPECT_EQ(int(run({"cleared"}, output)), 0);
}

TEST_F(CommandsTest, NamesAreListedInOrder) {
    // Needed for the count of 3: static_hello and other static bindings would otherwise be listed
    // too.
    Commands::clear();
    Handler handler("h");
    Command b, a, c;
    // Bound as b, a, c, so that a listing in order of insertion would fail.
    b.set(String("b"), &handler, &Handler::handle);
    a.set(String("a"), &handler, &Handler::handle);
    c.set(String("c"), &handler, &Handler::handle);
    List<String> names;
    Commands::getCommands().getNames(names);
    ASSERT_EQ(names.getCount(), 3);
    EXPECT_EQ(std::string(names[0].get()), "a");
    EXPECT_EQ(std::string(names[1].get()), "b");
    EXPECT_EQ(std::string(names[2].get()), "c");
}

TEST_F(CommandsTest, ConcurrentRunsAndBindings) {
    struct Counter {
        std::atomic<int> calls{0};
        Status handle(List<String> const&, String&) {
            ++calls;
            return Status(0);
        }
    } counter;
    Command stable;
    ASSERT_EQ(int(stable.set(String("stable"), &counter, &Counter::handle)), 0);
    std::atomic<bool> stop{false};
    std::vector<std::thread> binders;
    for (int t = 0; t < 2; ++t) {
        // t is captured by value because the loop variable changes, and then ends, while the
        // thread still reads it.
        binders.emplace_back([&, t] {
            Handler handler("churn");
            while (!stop) {
                // Built and destroyed in each pass, so the table gains and loses an entry all the
                // time. The two threads use different names and do not replace each other's
                // binding.
                Command churn;
                churn.set(String(t == 0 ? "churn0" : "churn1"), &handler, &Handler::handle);
            }
        });
    }
    std::vector<std::thread> runners;
    for (int t = 0; t < 4; ++t) {
        runners.emplace_back([&] {
            for (int i = 0; i < 2000; ++i) {
                String output;
                Commands::run(words({"stable"}), output);
            }
        });
    }
    for (std::thread& t : runners) t.join();
    // Set only after the runners have finished, so that the table keeps changing during their
    // calls, and before joining the binders, which loop until they see it.
    stop = true;
    for (std::thread& t : binders) t.join();
    // Four threads with 2000 runs each make 8000 calls: no run may miss the entry or call it twice
    // while other entries come and go.
    EXPECT_EQ(counter.calls.load(), 4 * 2000);
}

}  // namespace
