/*
 * Keeps one process-wide table, guarded by one mutex, that decides which push channel may feed
 * which connection id. openChannel registers a channel under a fresh key, bindOpened reads the ids
 * from an open call's reply and ties them to a key, and claim answers for each id a channel names.
 * A bound id remembers the key and not the channel, so it stays refused after closeChannel, even
 * if a later channel has the same address. forgetClosed removes such leftovers once their
 * connections are closed.
 */
#include "network/PushIdClaims.h"

#include <map>
#include <mutex>
#include <random>
#include <utility>

namespace PushIdClaims {

char const* const kKeyHeader = "TavoRT-PushChannel";

namespace {
// An empty key decides which rule applies. claim fills only feeder and bindOpened fills only key.
struct Binding {
    // The first feeder of an unbound id; null for a bound id.
    void const* feeder = nullptr;
    // The key the id was opened with; empty for an id opened without one.
    std::string key;
};

// channels and keys mirror each other, so both must change under the same lock. The pointers serve
// as identities and are never dereferenced. Ids are paired with their manager, so id 7 of two
// managers makes two entries.
struct Table {
    std::mutex mutex;
    std::map<std::string, void const*> channels;  // live key -> channel
    std::map<void const*, std::string> keys;      // channel -> its key
    std::map<std::pair<void const*, U32>, Binding> ids;
};

Table& table()
{
    static Table* made = new Table();  // outlives every reader thread, even at exit
    return *made;
}

// Each random word gives eight hex digits, lowest four bits first: 0x1234abcd becomes "dcba4321",
// and four words fill the 32 characters. The mutex guards the shared device and is separate from
// the table's.
std::string newKey()
{
    static std::mutex guard;
    static std::random_device device;
    std::lock_guard<std::mutex> hold(guard);
    static char const digits[] = "0123456789abcdef";
    std::string key;
    while (static_cast<int>(key.size()) < kKeyLength) {
        unsigned int word = device();
        for (int i = 0; i < 8 && static_cast<int>(key.size()) < kKeyLength; ++i, word >>= 4) key += digits[word & 15u];
    }
    return key;
}

std::string text(String const& s) { return std::string(s.getBegin(), static_cast<size_t>(s.getCount())); }

bool isPushOpen(List<String> const& words)
{
    // The count is tested first because the lines below index up to words[2].
    if (words.getCount() < 3 || words[0] != "run") return false;
    if (words[2] != "openConnection" && words[2] != "openAllConnections") return false;
    return words[1].endsWith(String("/push_connections_manager"));
}

// The numbers of the reply line of the output argument at position 4 (an id, or a list of ids).
List<U32> openedIds(String const& reply)
{
    List<U32> ids;
    List<String> lines;
    reply.splitString('\n', lines);
    // Only a reply whose status line is "0" yields ids; a failed open binds nothing.
    if (lines.isEmpty() || lines[0] != "0") return ids;
    for (int i = 1; i < lines.getCount(); ++i) {
        String const& line = lines[i];
        if (!line.beginsWith(String("4>"))) continue;
        U64 value = 0;
        bool inNumber = false;
        // Starts after "4>" so that its own 4 is not taken for an id, and runs one step past the
        // end, where the '\0' closes a number that ends the line. "4>[12, 7]" gives 12 and 7, and
        // "4>15" gives 15.
        for (int c = 2; c <= line.getCount(); ++c) {
            char ch = c < line.getCount() ? line[c] : '\0';
            if (ch >= '0' && ch <= '9') {
                value = value * 10 + static_cast<U64>(ch - '0');
                // Clamping after each digit keeps the U64 from wrapping, however long the number
                // is.
                if (value > 0xFFFFFFFFull) value = 0xFFFFFFFFull;
                inNumber = true;
            } else if (inNumber) {
                ids.pushBackItem(static_cast<U32>(value));
                value = 0;
                inNumber = false;
            }
        }
    }
    return ids;
}
}  // namespace

String openChannel(void const* owner)
{
    std::string key = newKey();
    Table& t = table();
    std::lock_guard<std::mutex> hold(t.mutex);
    auto old = t.keys.find(owner);
    // An owner has at most one live key: opening again retires the old one, and ids bound to that
    // are refused from then on.
    if (old != t.keys.end()) t.channels.erase(old->second);
    t.keys[owner] = key;
    t.channels[key] = owner;
    return String(key.c_str());
}

void closeChannel(void const* owner)
{
    Table& t = table();
    std::lock_guard<std::mutex> hold(t.mutex);
    auto at = t.keys.find(owner);
    if (at != t.keys.end()) {
        t.channels.erase(at->second);
        t.keys.erase(at);
    }
    // Only first-feeder claims are dropped. Erasing a keyed entry would make its id look free, and
    // claim would give it to the next channel that names it.
    for (auto it = t.ids.begin(); it != t.ids.end();) {
        if (it->second.key.empty() && it->second.feeder == owner) it = t.ids.erase(it);
        else ++it;
    }
}

bool isLiveKey(String const& key)
{
    Table& t = table();
    std::lock_guard<std::mutex> hold(t.mutex);
    return t.channels.count(text(key)) != 0;
}

// Not a pure query: the first channel to name an unknown id becomes its feeder. If id 7 is bound
// to the key of channel A, A gets true and B false; after closeChannel(A) the key is no longer
// found and both get false.
bool claim(void const* manager, U32 id, void const* owner)
{
    Table& t = table();
    std::lock_guard<std::mutex> hold(t.mutex);
    auto at = t.ids.find({manager, id});
    if (at == t.ids.end()) {
        Binding first;
        first.feeder = owner;
        t.ids.emplace(std::make_pair(manager, id), first);
        return true;
    }
    if (at->second.key.empty()) return at->second.feeder == owner;
    auto channel = t.channels.find(at->second.key);
    return channel != t.channels.end() && channel->second == owner;
}

void bindOpened(void const* manager, List<String> const& words, String const& reply, String const& key)
{
    if (key.isEmpty() || !isPushOpen(words)) return;
    List<U32> ids = openedIds(reply);
    Table& t = table();
    std::lock_guard<std::mutex> hold(t.mutex);
    for (U32 id : ids) {
        Binding bound;
        bound.key = text(key);
        // Assignment replaces an existing entry, so a first-feeder claim on the same id gives way
        // to the key.
        t.ids[{manager, id}] = bound;
    }
}

// isOpen runs while the mutex is held, so it must not call back into these functions: the mutex is
// not recursive. It is asked last, only for this manager's ids whose key has ended. Entries
// without a key are left to closeChannel.
void forgetClosed(void const* manager, std::function<bool(U32)> const& isOpen)
{
    Table& t = table();
    std::lock_guard<std::mutex> hold(t.mutex);
    for (auto it = t.ids.begin(); it != t.ids.end();) {
        bool ended = !it->second.key.empty() && t.channels.count(it->second.key) == 0;
        if (it->first.first == manager && ended && !isOpen(it->first.second)) it = t.ids.erase(it);
        else ++it;
    }
}

int getBindingCount()
{
    Table& t = table();
    std::lock_guard<std::mutex> hold(t.mutex);
    return static_cast<int>(t.ids.size());
}

}  // namespace PushIdClaims
