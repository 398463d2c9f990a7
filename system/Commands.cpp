// The console command table.
#include "system/Commands.h"

Commands& Commands::getCommands() {
    // Never destroyed: commands bound by static objects may unbind during exit.
    static Commands* table = new Commands();
    return *table;
}

// Binary search for the first entry whose name is not less than the given one. With a, c, e
// entered, "d" narrows 0..3 to 2..3 and then to 2, the slot of e; a name above all of them gives
// the count, so callers check the bound before they read the slot.
int Commands::findIndex(String const& name) const {
    int low = 0;
    int high = mEntries.getCount();
    while (low < high) {
        int middle = (low + high) / 2;
        if (mEntries[middle].name < name) low = middle + 1;
        else high = middle;
    }
    return low;
}

// Takes no lock: the mutex is not recursive and Command::enter already holds it.
void Commands::enter(String const& name, Command* command) {
    int index = findIndex(name);
    if (index < mEntries.getCount() && mEntries[index].name == name) {
        mEntries[index].command = command;
        return;
    }
    // Inserting at the slot findIndex gave keeps the entries sorted, which the search depends on.
    mEntries.insertItemAt(index, Entry{name, command});
}

// Matches by pointer, not by name, so a command whose name was taken over by a newer one removes
// nothing. The caller holds the lock.
void Commands::remove(Command* command) {
    // Runs from the end, so a removal shifts only entries already checked.
    for (int i = mEntries.getCount() - 1; i >= 0; --i) {
        if (mEntries[i].command == command) mEntries.removeItemAt(i);
    }
}

Status Commands::run(List<String> const& words, String& output) {
    Command::Callback callback;
    bool found = false;
    if (words.getCount() > 0) {
        Commands& table = getCommands();
        std::lock_guard<std::mutex> guard(table.mMutex);
        int index = table.findIndex(words[0]);
        if (index < table.mEntries.getCount() && table.mEntries[index].name == words[0]) {
            // The callback is copied under the lock, because the Command may be rebound or
            // destroyed once it is released.
            callback = table.mEntries[index].command->callback;
            found = true;
        }
    }
    if (!found) {
        output.append("command not found: ");
        if (words.getCount() > 0) output.append(words[0]);
        output.append('\n');
        return STATUS_FAILURE;
    }
    // Without the table lock: the handler may use the table itself.
    return callback(words, output);
}

void Commands::clear() {
    Commands& table = getCommands();
    std::lock_guard<std::mutex> guard(table.mMutex);
    table.mEntries.clear();
}

bool Commands::contains(String const& name) const {
    std::lock_guard<std::mutex> guard(mMutex);
    int index = findIndex(name);
    return index < mEntries.getCount() && mEntries[index].name == name;
}

int Commands::getCount() const {
    std::lock_guard<std::mutex> guard(mMutex);
    return mEntries.getCount();
}

void Commands::getNames(List<String>& names) const {
    std::lock_guard<std::mutex> guard(mMutex);
    for (Entry const& entry : mEntries) names.pushBackItem(entry.name);
}

Status Command::setName(String const& newName) {
    return enter(newName, nullptr);
}

Status Command::enter(String const& newName, Callback const* bound) {
    Commands& table = Commands::getCommands();
    std::lock_guard<std::mutex> guard(table.mMutex);
    if (bound != nullptr) callback = *bound;
    if (newName.isEmpty()) return STATUS_FAILURE;
    // Dropping the old entry first leaves a renamed command with one entry.
    table.remove(this);
    name = newName;
    table.enter(name, this);
    return STATUS_SUCCESS;
}

Command::~Command() {
    Commands& table = Commands::getCommands();
    std::lock_guard<std::mutex> guard(table.mMutex);
    table.remove(this);
}
