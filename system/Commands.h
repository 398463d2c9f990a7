// Commands and Command: the process's console command table, name -> Command.
// Thread-safe: the table is guarded by a mutex of its own and a handler runs without it, so a
// handler may run, bind or unbind commands. Usable before main (built on first use, never
// destroyed); one table per process, shared with libraries loaded at run time.
// Ownership: the table refers to Command objects it does not own. A Command removes its entry
// when destroyed (only while the entry is still its own); the object bound to a Command must
// outlive any run of it.
#pragma once

#include <mutex>

#include "system/Delegate.h"
#include "system/List.h"
#include "system/Log.h"
#include "system/String.h"
#include "system/Types.h"

class Command {
public:
    typedef Delegate<Status(List<String> const&, String&)> Callback;

    Command() {}
    ~Command();
    Command(Command const&) = delete;
    Command& operator=(Command const&) = delete;

    // Binds the handler on object, then enters the name in the table; -1 (reported) when the
    // name cannot be entered.
    template <class Type, class ClassType>
    Status set(String const& name, Type* object, Status (ClassType::*handler)(List<String> const&, String&)) {
        Callback bound(static_cast<ClassType*>(object), handler);
        Status status = enter(name, &bound);
        if (status.isFailure()) {
            return Log::report(status, "setName(name)", "Status Command::set(const String &, Type *, Handler)",
                               "Commands", 34,
                               "a console command cannot be entered: its name is empty");
        }
        return status;
    }
    // Enters this command under name, replacing any entry of that name (the newest binding wins)
    // and dropping this command's entry under an earlier name. -1 for an empty name.
    Status setName(String const& name);

    String name;
    Callback callback;

private:
    // Enters the name and, when given, installs the callback under the table lock, so that a run
    // in progress on another thread copies either the old binding or the new one.
    Status enter(String const& name, Callback const* bound);
};

class Commands {
public:
    // The process's table.
    static Commands& getCommands();

    // Runs the command named by words[0] with all the words; its handler appends to output.
    // -1, with "command not found: <name>\n" appended, when there are no words or no such command.
    static Status run(List<String> const& words, String& output);
    // Empties the table; the Command objects are not touched.
    static void clear();

    // True when a command of that name is entered.
    bool contains(String const& name) const;
    int getCount() const;
    // Appends the entered names, in ascending order.
    void getNames(List<String>& names) const;

private:
    friend class Command;
    struct Entry {
        String name;
        Command* command;
    };

    Commands() {}
    int findIndex(String const& name) const;  // under mMutex; the slot where name is or belongs
    void enter(String const& name, Command* command);
    void remove(Command* command);

    mutable std::mutex mMutex;
    List<Entry> mEntries;  // sorted by name
};
