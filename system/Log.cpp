// The sink table, filtering, emission, formatting and the memory ring of Log.
#include "system/Log.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include <time.h>

#include "system/Thread.h"

namespace {

constexpr int MAX_SINKS = 32;
constexpr int MAX_CATEGORIES = 16;
constexpr int MAX_NAME = 512;
constexpr int LINE_BUFFER = 1024;
constexpr unsigned ALL_CATEGORIES = 0;  // never a packed category: those are four characters

constexpr unsigned pack(char const* c) {
    return (unsigned(U8(c[0])) << 24) | (unsigned(U8(c[1])) << 16) | (unsigned(U8(c[2])) << 8) |
           unsigned(U8(c[3]));
}
constexpr unsigned TAVO_CATEGORY = pack("TAVO");

// Nested emission on one thread (a sink that logs) is dropped rather than recursing.
thread_local int tEmitting = 0;

}  // namespace

// One sink: its name and callbacks never change once published; its filter changes under the
// table mutex and is read with atomics.
struct LogSink {
    char name[MAX_NAME];
    Log::logDelegate sink;
    std::atomic<unsigned> otherMask;  // the levels of categories without an entry of their own
    std::atomic<int> categoryCount;
    std::atomic<unsigned> categories[MAX_CATEGORIES];
    std::atomic<unsigned> masks[MAX_CATEGORIES];

    unsigned maskOf(unsigned category) const {
        int n = categoryCount.load(std::memory_order_acquire);
        for (int i = 0; i < n; ++i) {
            if (categories[i].load(std::memory_order_relaxed) == category) {
                return masks[i].load(std::memory_order_relaxed);
            }
        }
        return otherMask.load(std::memory_order_relaxed);
    }
};

struct LogSinks {
    LogSink sinks[MAX_SINKS];
    std::atomic<int> count{0};
    // The union of every sink's levels: a level nobody admits costs one load.
    std::atomic<unsigned> anyLevels{0};
    std::mutex mutex;

    LogSinks() {
        for (int i = 0;; ++i) {
            char const* name = nullptr;
            Log::logDelegate sink;
            int levels = 0;
            if (!Log::defaultSink(i, name, sink, levels)) break;
            add(name, sink, unsigned(levels));
        }
    }

    // Under mutex (or from the constructor).
    Status add(char const* name, Log::logDelegate const& sink, unsigned levels) {
        int n = count.load(std::memory_order_relaxed);
        size_t length = std::strlen(name);
        if (n >= MAX_SINKS || length == 0 || length >= size_t(MAX_NAME) || !sink.write.isValid()) {
            return STATUS_FAILURE;
        }
        LogSink& s = sinks[n];
        std::memcpy(s.name, name, length + 1);
        s.sink = sink;
        s.otherMask.store(levels, std::memory_order_relaxed);
        s.categoryCount.store(0, std::memory_order_relaxed);
        count.store(n + 1, std::memory_order_release);
        updateLevels();
        return STATUS_SUCCESS;
    }

    // Under mutex.
    void updateLevels() {
        unsigned levels = 0;
        int n = count.load(std::memory_order_relaxed);
        for (int i = 0; i < n; ++i) {
            LogSink& s = sinks[i];
            levels |= s.otherMask.load(std::memory_order_relaxed);
            int c = s.categoryCount.load(std::memory_order_relaxed);
            for (int k = 0; k < c; ++k) levels |= s.masks[k].load(std::memory_order_relaxed);
        }
        anyLevels.store(levels, std::memory_order_release);
    }

    // Under mutex. Sets the levels of one category (or of all) to (old | set) & ~clear.
    static bool filter(LogSink& s, unsigned category, unsigned set, unsigned clear) {
        int n = s.categoryCount.load(std::memory_order_relaxed);
        if (category == ALL_CATEGORIES) {
            s.otherMask.store((s.otherMask.load(std::memory_order_relaxed) | set) & ~clear,
                              std::memory_order_relaxed);
            for (int i = 0; i < n; ++i) {
                s.masks[i].store((s.masks[i].load(std::memory_order_relaxed) | set) & ~clear,
                                 std::memory_order_relaxed);
            }
            return true;
        }
        for (int i = 0; i < n; ++i) {
            if (s.categories[i].load(std::memory_order_relaxed) == category) {
                s.masks[i].store((s.masks[i].load(std::memory_order_relaxed) | set) & ~clear,
                                 std::memory_order_relaxed);
                return true;
            }
        }
        if (n == MAX_CATEGORIES) return false;
        s.masks[n].store((s.otherMask.load(std::memory_order_relaxed) | set) & ~clear,
                         std::memory_order_relaxed);
        s.categories[n].store(category, std::memory_order_relaxed);
        s.categoryCount.store(n + 1, std::memory_order_release);
        return true;
    }

    void emit(int level, unsigned category, String const& text) {
        if ((anyLevels.load(std::memory_order_acquire) & unsigned(level)) == 0) return;
        if (tEmitting > 0) return;
        ++tEmitting;
        int n = count.load(std::memory_order_acquire);
        for (int i = 0; i < n; ++i) {
            LogSink& s = sinks[i];
            if ((s.maskOf(category) & unsigned(level)) == 0) continue;
            s.sink.date(level, category);
            s.sink.write(level, category, text);
            if ((level & Log::ERROR) != 0) s.sink.flush();
        }
        --tEmitting;
    }
};

namespace {

// Built on first use and never destroyed, so logging works before main and during exit.
LogSinks& logSinks() {
    static LogSinks* sinks = new LogSinks();
    return *sinks;
}

bool admitsSomething(int level) {
    return (logSinks().anyLevels.load(std::memory_order_acquire) & unsigned(level)) != 0;
}

Status changeFilter(String const& name, String const& category, int levelMask, bool on) {
    unsigned packed = ALL_CATEGORIES;
    if (category != "*") {
        packed = Log::packCategory(category);
        if (packed == 0) return STATUS_FAILURE;
    }
    unsigned mask = unsigned(levelMask) & Log::ALL_LEVELS;
    LogSinks& table = logSinks();
    std::lock_guard<std::mutex> guard(table.mutex);
    int n = table.count.load(std::memory_order_relaxed);
    bool found = false;
    bool ok = true;
    for (int i = 0; i < n; ++i) {
        LogSink& s = table.sinks[i];
        if (int(std::strlen(s.name)) != name.getCount() ||
            std::memcmp(s.name, name.getBegin(), size_t(name.getCount())) != 0) {
            continue;
        }
        found = true;
        ok = LogSinks::filter(s, packed, on ? mask : 0, on ? 0 : mask) && ok;
    }
    table.updateLevels();
    return found && ok ? STATUS_SUCCESS : STATUS_FAILURE;
}

// Positional formatting into a fixed buffer through rtappend; the same placeholder rules as
// String::formatString. Returns the length, the text cut to fit with room kept for one more
// character and the NUL.
int formatInto(char* buffer, int size, char const* format, int n, Stringizer const* const* values) {
    int limit = size - 2;
    int length = 0;
    if (format == nullptr) {
        buffer[0] = '\0';
        return 0;
    }
    for (char const* p = format; *p != '\0' && length < limit;) {
        if (*p != '%') {
            buffer[length++] = *p++;
            continue;
        }
        if (p[1] == '%') {
            buffer[length++] = '%';
            p += 2;
            continue;
        }
        char const* digits = p + 1;
        char const* end = digits;
        long index = 0;
        while (*end >= '0' && *end <= '9') {
            if (index < 1000000) index = index * 10 + (*end - '0');
            ++end;
        }
        if (end == digits) {
            buffer[length++] = *p++;  // a '%' that starts no placeholder
            continue;
        }
        if (index >= n || values == nullptr || values[index] == nullptr) {
            // A placeholder beyond the values: copied as it stands.
            while (p < end && length < limit) buffer[length++] = *p++;
            p = end;
            continue;
        }
        int room = limit - length + 1;  // rtappend writes its own NUL
        int written = values[index]->rtappend(buffer + length, unsigned(room));
        if (written > 0) length += written < room ? written : room - 1;
        p = end;
    }
    buffer[length] = '\0';
    return length;
}

// The memory ring: a seqlock per line, so that a dump never prints a half-written line. The text
// is kept in words stored with release and loaded with acquire, which orders them after the odd
// sequence and before the reader's second look at it (free on x86) and makes a dump concurrent
// with writers safe.
constexpr int RING_LINES = 256;
constexpr int RING_TEXT = 512;
constexpr int RING_WORDS = RING_TEXT / 8;

struct RingLine {
    std::atomic<U64> sequence{0};  // 2t+1 while ticket t is written, 2t+2 when complete
    std::atomic<int> length{0};
    U64 words[RING_WORDS];

    void store(char const* text, int count) {
        for (int w = 0; w * 8 < count; ++w) {
            U64 word = 0;
            int n = count - w * 8 < 8 ? count - w * 8 : 8;
            std::memcpy(&word, text + w * 8, size_t(n));
            __atomic_store_n(&words[w], word, __ATOMIC_RELEASE);
        }
        length.store(count, std::memory_order_release);
    }
    int load(char* text) const {
        int count = length.load(std::memory_order_acquire);
        if (count < 0 || count > RING_TEXT) return -1;
        for (int w = 0; w * 8 < count; ++w) {
            U64 word = __atomic_load_n(&words[w], __ATOMIC_ACQUIRE);
            int n = count - w * 8 < 8 ? count - w * 8 : 8;
            std::memcpy(text + w * 8, &word, size_t(n));
        }
        return count;
    }
};

struct MemoryRing {
    RingLine lines[RING_LINES];
    std::atomic<U64> next{0};
    std::atomic<bool> registered{false};

    Status write(int, unsigned, String const& text) {
        U64 ticket = next.fetch_add(1, std::memory_order_relaxed);
        RingLine& line = lines[ticket % RING_LINES];
        // Claim the slot unless a writer is still in it or a later ticket took it: then the line
        // is dropped, since waiting could stall a real-time thread.
        U64 seen = line.sequence.load(std::memory_order_relaxed);
        do {
            if ((seen & 1) != 0 || seen > 2 * ticket) return STATUS_SUCCESS;
        } while (!line.sequence.compare_exchange_weak(seen, 2 * ticket + 1, std::memory_order_acquire,
                                                      std::memory_order_relaxed));
        line.store(text.getBegin(), text.getCount() < RING_TEXT ? text.getCount() : RING_TEXT);
        line.sequence.store(2 * ticket + 2, std::memory_order_release);
        return STATUS_SUCCESS;
    }
};

MemoryRing& memoryRing() {
    static MemoryRing* ring = new MemoryRing();
    return *ring;
}

}  // namespace

unsigned Log::packCategory(String const& text) {
    if (text.getCount() != 4) return 0;
    return pack(text.getBegin());
}

unsigned Log::categoryOf(char const* text, int count) {
    if (text == nullptr || count < 6 || text[0] != '[' || text[5] != ']') return TAVO_CATEGORY;
    for (int i = 1; i <= 4; ++i) {
        if (text[i] == '\0') return TAVO_CATEGORY;
    }
    return pack(text + 1);
}

namespace {

// Per thread, not an argument: the lines a request makes are logged from any depth of any layer
// that serves it, through the one logging interface.
thread_local Log::PeerScope* tPeerScope = nullptr;
thread_local String const* tPeerName = nullptr;

// One kind of refusal from one peer: its count in the window that began at windowStart.
struct RefusalEntry {
    std::string peer;
    std::string kind;
    long long count = 0;
    S64 windowStart = 0;
};

constexpr size_t MAX_REFUSAL_ENTRIES = 256;
constexpr size_t MAX_REFUSAL_KIND = 96;

S64 steadySeconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return S64(now.tv_sec);
}

struct RefusalTable {
    std::mutex mutex;
    std::vector<RefusalEntry> entries;

    // Under mutex: the lines due now (windows over with refusals counted), their windows begun
    // again.
    void collectDue(S64 now, bool all, std::vector<std::string>& lines) {
        for (RefusalEntry& e : entries) {
            if (e.count == 0 || (!all && now - e.windowStart < Log::kRefusalWindowSeconds)) continue;
            long long seconds = now - e.windowStart;
            if (seconds < 1) seconds = 1;
            if (seconds > Log::kRefusalWindowSeconds) seconds = Log::kRefusalWindowSeconds;
            lines.push_back(std::to_string(e.count) + (e.count == 1 ? " request from " : " requests from ") + e.peer +
                            " refused in the last " + std::to_string(seconds) + " s: " + e.kind + "\n");
            e.count = 0;
            e.windowStart = now;
        }
        // Entries whose window ended with nothing counted go, so the table does not fill up.
        entries.erase(std::remove_if(entries.begin(), entries.end(),
                                     [now](RefusalEntry const& e) {
                                         return e.count == 0 && now - e.windowStart >= Log::kRefusalWindowSeconds;
                                     }),
                      entries.end());
    }
};

RefusalTable& refusalTable() {
    static RefusalTable* table = new RefusalTable();
    return *table;
}

// The kind a logged line names: its text without the line end, cut.
std::string kindOfLine(String const& text) {
    int n = text.getCount();
    while (n > 0 && (text[n - 1] == '\n' || text[n - 1] == '\r')) --n;
    std::string kind(text.getBegin(), size_t(n));
    if (kind.size() > MAX_REFUSAL_KIND) kind.resize(MAX_REFUSAL_KIND);
    return kind;
}

void emitLines(std::vector<std::string> const& lines) {
    for (std::string const& line : lines) Log::logText(Log::WARNING, String(line.c_str(), int(line.size())));
}

void countRefusal(std::string const& peerText, std::string kind) {
    if (kind.size() > MAX_REFUSAL_KIND) kind.resize(MAX_REFUSAL_KIND);
    std::string peer = peerText.empty() ? std::string("an unknown peer") : peerText.substr(0, 64);
    std::vector<std::string> lines;
    S64 now = steadySeconds();
    {
        RefusalTable& table = refusalTable();
        std::lock_guard<std::mutex> guard(table.mutex);
        table.collectDue(now, false, lines);
        RefusalEntry* found = nullptr;
        for (RefusalEntry& e : table.entries)
            if (e.peer == peer && e.kind == kind) found = &e;
        if (found == nullptr && table.entries.size() >= MAX_REFUSAL_ENTRIES) {
            // No room: what is not kept apart is counted together.
            peer = "other peers";
            kind = "other refusals";
            for (RefusalEntry& e : table.entries)
                if (e.peer == peer && e.kind == kind) found = &e;
        }
        if (found != nullptr) {
            ++found->count;
        } else {
            RefusalEntry e;
            e.peer = peer;
            e.kind = kind;
            e.windowStart = now;
            table.entries.push_back(e);
            lines.push_back("A request from " + peer + " was refused: " + kind + "\n");
        }
    }
    // Logged outside the table's lock, and never counted again as a refusal of this thread.
    Log::PeerScope* scope = tPeerScope;
    String const* name = tPeerName;
    tPeerScope = nullptr;
    tPeerName = nullptr;
    emitLines(lines);
    tPeerScope = scope;
    tPeerName = name;
}

}  // namespace

Log::PeerScope::PeerScope(String const& peer) : mPeer(peer), mOuter(tPeerScope) {
    tPeerScope = this;
    tPeerName = mPeer.isEmpty() ? nullptr : &mPeer;
}

Log::PeerScope::~PeerScope() {
    tPeerScope = mOuter;
    tPeerName = mOuter != nullptr && !mOuter->mPeer.isEmpty() ? &mOuter->mPeer : nullptr;
}

void Log::refused(String const& peer, char const* kind) {
    countRefusal(std::string(peer.getBegin(), size_t(peer.getCount())), kind != nullptr ? std::string(kind) : std::string());
}

void Log::refused(String const& peer, String const& kind) {
    countRefusal(std::string(peer.getBegin(), size_t(peer.getCount())), std::string(kind.getBegin(), size_t(kind.getCount())));
}

void Log::flushRefusals() {
    std::vector<std::string> lines;
    {
        RefusalTable& table = refusalTable();
        std::lock_guard<std::mutex> guard(table.mutex);
        table.collectDue(steadySeconds(), true, lines);
    }
    emitLines(lines);
}

void Log::logText(int level, String const& text) {
    if (!admitsSomething(level)) return;
    if (tPeerName != nullptr && (level & (WARNING | ERROR)) != 0 && !Thread::isCurrentThreadRealTime()) {
        countRefusal(std::string(tPeerName->getBegin(), size_t(tPeerName->getCount())), kindOfLine(text));
        return;
    }
    logSinks().emit(level, categoryOf(text.getBegin(), text.getCount()), text);
}

void Log::logFormat(int level, char const* format, int n, Stringizer const* const* values) {
    if (!admitsSomething(level)) return;
    if (Thread::isCurrentThreadRealTime()) {
        char buffer[LINE_BUFFER];
        int length = formatInto(buffer, LINE_BUFFER, format, n, values);
        buffer[length++] = '\n';
        buffer[length] = '\0';
        logText(level, String(buffer, length, true));
        return;
    }
    String text = String::formatString(format, n, values);
    text.append('\n');
    logText(level, text);
}

namespace {

// Formats a report line into a fixed buffer, so that reporting allocates nothing wherever it runs.
void reportLine(char const* expression, char const* function, char const* file, int line,
                char const* message, int messageLength) {
    if (!admitsSomething(Log::ERROR)) return;
    char buffer[LINE_BUFFER];
    int length = std::snprintf(buffer, sizeof buffer, "ERROR: %s(%d): %s: check failed: %s",
                               file ? file : "", line, function ? function : "",
                               expression ? expression : "");
    if (length < 0) length = 0;
    if (length > LINE_BUFFER - 2) length = LINE_BUFFER - 2;
    if (message != nullptr && messageLength > 0) {
        int written = std::snprintf(buffer + length, size_t(LINE_BUFFER - 1 - length), " - %.*s",
                                    messageLength, message);
        if (written > 0) length += written;
        if (length > LINE_BUFFER - 2) length = LINE_BUFFER - 2;
    }
    buffer[length++] = '\n';
    buffer[length] = '\0';
    Log::logText(Log::ERROR, String(buffer, length, true));
}

void reportMessage(char const* message, int messageLength) {
    if (!admitsSomething(Log::ERROR)) return;
    char buffer[LINE_BUFFER];
    int length = messageLength < LINE_BUFFER - 2 ? messageLength : LINE_BUFFER - 2;
    if (length > 0) std::memcpy(buffer, message, size_t(length));
    else length = 0;
    buffer[length++] = '\n';
    buffer[length] = '\0';
    Log::logText(Log::ERROR, String(buffer, length, true));
}

}  // namespace

Status Log::report(Status s, char const* expression, char const* function, char const* file, int line,
                   char const* message) {
    reportLine(expression, function, file, line, message, message ? int(std::strlen(message)) : 0);
    return s;
}

Status Log::report(Status s, char const* expression, char const* function, char const* file, int line,
                   String const& message) {
    reportLine(expression, function, file, line, message.getBegin(), message.getCount());
    return s;
}

Status Log::report(Status s, char const* message, char const*) {
    reportMessage(message, message ? int(std::strlen(message)) : 0);
    return s;
}

Status Log::report(Status s, String const& message, char const*) {
    reportMessage(message.getBegin(), message.getCount());
    return s;
}

Status Log::delegateRegister(String const& name, logDelegate const& sink) {
    if (name.getCount() == 0 || name.getCount() >= MAX_NAME ||
        std::memchr(name.getBegin(), '\0', size_t(name.getCount())) != nullptr) {
        return STATUS_FAILURE;
    }
    char text[MAX_NAME];
    std::memcpy(text, name.getBegin(), size_t(name.getCount()));
    text[name.getCount()] = '\0';
    LogSinks& table = logSinks();
    std::lock_guard<std::mutex> guard(table.mutex);
    return table.add(text, sink, ALL_LEVELS);
}

Status Log::enable(String const& name, String const& category, int levelMask) {
    return changeFilter(name, category, levelMask, true);
}

Status Log::disable(String const& name, String const& category, int levelMask) {
    return changeFilter(name, category, levelMask, false);
}

void Log::initializeMemDumpLogger() {
    MemoryRing& ring = memoryRing();
    static std::mutex once;
    std::lock_guard<std::mutex> guard(once);
    if (ring.registered.load()) return;
    logDelegate sink;
    sink.write.bindTo(&ring, &MemoryRing::write);
    if (delegateRegister(String::view("memdump"), sink) == STATUS_SUCCESS) {
        ring.registered.store(true);
    }
}

void Log::sayLogState(char const* label, bool lost, int error) {
    char note[1024];
    int n = lost ? std::snprintf(note, sizeof note,
                                 "%s: a line could not be written (%s); its lines are lost until it can "
                                 "be written again\n",
                                 label, error != 0 ? std::strerror(error) : "short write")
                 : std::snprintf(note, sizeof note, "%s: written again\n", label);
    if (n <= 0) return;
    size_t left = std::min(size_t(n), sizeof note - 1);
    char const* at = note;
    bool socket = true;
    while (left > 0) {
        // A standard error on a socket whose peer went never raises SIGPIPE (as the console's own
        // writes to a socket do not).
        ssize_t w = socket ? ::send(STDERR_FILENO, at, left, MSG_NOSIGNAL) : -1;
        if (w < 0 && socket && errno == ENOTSOCK) {
            socket = false;
            continue;
        }
        if (!socket) w = ::write(STDERR_FILENO, at, left);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) break;
        at += w;
        left -= size_t(w);
    }
}

Status Log::dumpMemory(int fd) {
    MemoryRing& ring = memoryRing();
    if (!ring.registered.load()) return STATUS_FAILURE;
    U64 end = ring.next.load(std::memory_order_acquire);
    U64 begin = end > RING_LINES ? end - RING_LINES : 0;
    Status result = STATUS_SUCCESS;
    for (U64 ticket = begin; ticket < end; ++ticket) {
        RingLine& line = ring.lines[ticket % RING_LINES];
        char copy[RING_TEXT];
        U64 before = line.sequence.load(std::memory_order_acquire);
        if (before != 2 * ticket + 2) continue;  // being written, dropped or already overwritten
        int length = line.load(copy);
        if (length < 0 || line.sequence.load(std::memory_order_relaxed) != before) continue;
        for (int done = 0; done < length;) {
            ssize_t w = ::write(fd, copy + done, size_t(length - done));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) {
                result = STATUS_FAILURE;
                break;
            }
            done += int(w);
        }
    }
    return result;
}
