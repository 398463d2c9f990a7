// Log: the process's one log. Messages go to named sinks (the console, an optional file, the
// memory ring, delegates registered by other layers); each sink filters by category and level.
// Levels are bits: 1 detail, 2 info, 4 warning, 8 error. A message whose text begins with "[XXXX]"
// belongs to category XXXX, every other one to "TAVO"; categories reach sinks packed big-endian
// into an unsigned ('T' << 24 | 'A' << 16 | 'V' << 8 | 'O').
// Thread-safe and usable everywhere: before main, during exit, in destructors, on any thread. On a
// real-time thread logFormat formats into a stack buffer and nothing allocates. Sinks live in a
// fixed table of 32 entries that only grows and is read without a lock; registration and filter
// changes are serialised by a mutex of the log's own. A sink is called from any thread that logs
// and serialises its own output. A sink that logs from inside its own callback is not called again
// for that nested message.
#pragma once

#include "system/Delegate.h"
#include "system/String.h"
#include "system/Stringizer.h"
#include "system/Types.h"

class Log {
public:
    enum Level { DETAIL = 1, INFO = 2, WARNING = 4, ERROR = 8, ALL_LEVELS = 15 };

    // The three callbacks of a sink, called in the order date, write, flush (flush only for
    // error lines). The text handed to write ends with its own "\n" when the message had one
    // (Log's own messages always do) and may be a view: copy it to keep it.
    struct logDelegate {
        Delegate<Status(int level, unsigned category, String const& text)> write;
        Delegate<Status(int level, unsigned category)> date;
        Delegate<Status()> flush;
    };

    // Formats with positional placeholders "%0".."%9" (String::formatString) and logs the line.
    static void logFormat(int level, char const* format, int n, Stringizer const* const* values);
    // Logs a ready line unchanged (no "\n" is added) at the level.
    static void logText(int level, String const& text);

    // Logs "ERROR: <file>(<line>): <function>: check failed: <expression>", followed by
    // " - <message>" when there is a message, at the error level; returns s unchanged.
    static Status report(Status s, char const* expression, char const* function, char const* file,
                         int line, char const* message = nullptr);
    static Status report(Status s, char const* expression, char const* function, char const* file,
                         int line, String const& message);
    // Logs the message alone at the error level; returns s unchanged.
    static Status report(Status s, char const* message, char const* unused = nullptr);
    static Status report(Status s, String const& message, char const* unused = nullptr);

    // Adds a sink under a name. A new sink admits every category at every level until it is
    // filtered. Registering a name again adds a second sink; enable and disable then address
    // both. -1 for an empty or overlong name, an unbound write callback or a full table.
    static Status delegateRegister(String const& name, logDelegate const& sink);
    // Admits (enable) or refuses (disable) the levels of levelMask for one category ("ORVO") or
    // for all of them ("*") in the named sink. -1 when no sink has that name or the category is
    // neither "*" nor exactly four characters.
    static Status enable(String const& name, String const& category, int levelMask);
    static Status disable(String const& name, String const& category, int levelMask);

    // Registers (once) the sink "memdump", which keeps the last 256 lines in memory.
    static void initializeMemDumpLogger();
    // Writes the kept lines, oldest first, to fd. Safe in a crash handler: no allocation and no
    // lock. -1 when the memory sink is not registered or a write failed.
    static Status dumpMemory(int fd);

    // Says on standard error, straight to its descriptor and without allocating, that the log
    // destination `label` ("console", "log file <path>") lost a line (lost; error its errno, 0 for
    // a short write) or takes lines again. Sinks call it when their state changes; the log itself
    // may be what cannot be written.
    static void sayLogState(char const* label, bool lost, int error);

    // Refusals of outside requests cost a bounded amount of log: one line per kind and peer. The
    // first refusal of a kind from a peer is logged at once ("A request from 127.0.0.5 was
    // refused: malformed arguments"); the later ones are counted, and the first refusal after
    // kRefusalWindowSeconds (or flushRefusals) logs "N requests from 127.0.0.5 refused in the
    // last 60 s: malformed arguments" (warning level). Kinds are cut to 96 characters; peers
    // and kinds beyond the table's room share one entry (peer "other peers"). Any thread; never
    // on the real-time path (it takes a mutex).
    static void refused(String const& peer, char const* kind);
    static void refused(String const& peer, String const& kind);
    // Logs the counts kept so far and starts every window again.
    static void flushRefusals();
    static constexpr int kRefusalWindowSeconds = 60;
    // While one lives on a thread, the warning and error lines that thread logs are refusals of
    // that peer, of the kind their text names (cut as above): the lines a request from outside
    // makes while it is served. Scopes nest; the innermost names the peer, and one made with an
    // empty peer lets the lines of its thread through as they are (a loss, not a refusal).
    class PeerScope {
    public:
        explicit PeerScope(String const& peer);
        ~PeerScope();
        PeerScope(PeerScope const&) = delete;
        PeerScope& operator=(PeerScope const&) = delete;

    private:
        String mPeer;
        PeerScope* mOuter;
    };

    // The category of a text: the four characters of a leading "[XXXX]", else "TAVO".
    static unsigned categoryOf(char const* text, int count);
    // Packs four characters big-endian; 0 unless text has exactly four characters.
    static unsigned packCategory(String const& text);

    template <class... Args>
    static void debug(char const* format, Args const&... args);
    template <class... Args>
    static void info(char const* format, Args const&... args);
    template <class... Args>
    static void warning(char const* format, Args const&... args);
    template <class... Args>
    static void error(char const* format, Args const&... args);
    // Development traces: compiled in, never printed.
    template <class... Args>
    static void dev(char const* format, Args const&... args);

private:
    friend struct LogSinks;
    // The sinks present from the start (console, TAVO_LOG_FILE), defined with the console.
    // Fills the index-th one; false when there is none.
    static bool defaultSink(int index, char const*& name, logDelegate& sink, int& levelMask);
};

namespace Logger {
// The application name every unit builds for itself: empty.
static String const CurrentAppName;
}  // namespace Logger

namespace LogDetail {
template <class... S>
inline void logWith(int level, char const* format, S const&... stringizers) {
    if constexpr (sizeof...(S) == 0) {
        Log::logFormat(level, format, 0, nullptr);
    } else {
        Stringizer const* values[] = {&stringizers...};
        Log::logFormat(level, format, static_cast<int>(sizeof...(S)), values);
    }
}
}  // namespace LogDetail

template <class... Args>
void Log::debug(char const* format, Args const&... args) {
    LogDetail::logWith(DETAIL, format, StringizerDetail::makeStringizer(args)...);
}

template <class... Args>
void Log::info(char const* format, Args const&... args) {
    LogDetail::logWith(INFO, format, StringizerDetail::makeStringizer(args)...);
}

template <class... Args>
void Log::warning(char const* format, Args const&... args) {
    LogDetail::logWith(WARNING, format, StringizerDetail::makeStringizer(args)...);
}

template <class... Args>
void Log::error(char const* format, Args const&... args) {
    LogDetail::logWith(ERROR, format, StringizerDetail::makeStringizer(args)...);
}

template <class... Args>
void Log::dev(char const*, Args const&...) {}
