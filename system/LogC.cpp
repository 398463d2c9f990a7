// The console sink, the optional TAVO_LOG_FILE sink and the C log functions of TavoLogC.h.
// The console writes to a duplicate of fd 1 taken when the library loads, so that reopening
// fd 0, 1 and 2 on /dev/null later does not silence the log. One write(2) per line, nothing
// allocated; a line that would block is dropped and counted. Both sinks say on standard error when
// their descriptor starts refusing lines and when it takes them again.
#include "system/TavoLogC.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "system/Log.h"

namespace {

constexpr int LINE_BUFFER = 1024;

// Writes whole lines to one descriptor. The descriptor never changes after construction.
// A sink says on standard error, under its label, when its descriptor starts refusing lines (a
// full disk, a size limit, a failing device; not a pipe that would block) and when it takes them
// again. A line written only in part is ended before the next one.
class LineSink {
public:
    LineSink(int fd, bool socket, char const* label) : mFd(fd), mSocket(socket) {
        std::snprintf(mLabel, sizeof mLabel, "%s", label);
    }

    Status write(int level, unsigned, String const& text) {
        writeLine(level, text.getBegin(), text.getCount());
        return STATUS_SUCCESS;
    }

    void writeLine(int level, char const* text, int count) {
        if (mFd < 0 || text == nullptr || count <= 0) return;
        char const* prefix = prefixFor(level, text, count);
        iovec parts[3];
        int n = 0;
        // A line a file took only in part stands alone: the next line begins on a line of its own.
        static char newline[] = "\n";
        bool cutBefore = mCut.exchange(false);
        bool wroteSome = false;
        if (cutBefore) parts[n++] = iovec{newline, 1};
        if (prefix != nullptr) parts[n++] = iovec{const_cast<char*>(prefix), std::strlen(prefix)};
        parts[n++] = iovec{const_cast<char*>(text), size_t(count)};
        // A line larger than a pipe's atomic size may be written in pieces; a few tries at most,
        // and whatever would block is dropped.
        for (int attempt = 0; attempt < 8 && n > 0; ++attempt) {
            ssize_t w = writeParts(parts, n);
            if (w < 0) {
                if (errno == EINTR) continue;
                int error = errno;
                mDropped.fetch_add(1, std::memory_order_relaxed);
                if (wroteSome || cutBefore) mCut.store(true);
                if (error != EAGAIN && error != EWOULDBLOCK) noteState(false, error);
                return;
            }
            wroteSome = wroteSome || w > 0;
            size_t done = size_t(w);
            int first = 0;
            while (first < n && done >= parts[first].iov_len) done -= parts[first++].iov_len;
            if (first == n) {
                noteState(true, 0);
                return;
            }
            for (int i = first; i < n; ++i) parts[i - first] = parts[i];
            n -= first;
            parts[0].iov_base = static_cast<char*>(parts[0].iov_base) + done;
            parts[0].iov_len -= done;
        }
        mDropped.fetch_add(1, std::memory_order_relaxed);
        if (wroteSome || cutBefore) mCut.store(true);
    }

    unsigned long long dropped() const { return mDropped.load(std::memory_order_relaxed); }

private:
    // Warnings and errors carry a severity prefix, unless the text already starts with one.
    static char const* prefixFor(int level, char const* text, int count) {
        if ((level & Log::ERROR) != 0) {
            return count >= 6 && std::memcmp(text, "ERROR:", 6) == 0 ? nullptr : "ERROR:   ";
        }
        if ((level & Log::WARNING) != 0) {
            return count >= 8 && std::memcmp(text, "WARNING:", 8) == 0 ? nullptr : "WARNING: ";
        }
        return nullptr;
    }

    ssize_t writeParts(iovec* parts, int n) {
        if (mSocket) {
            msghdr message{};
            message.msg_iov = parts;
            message.msg_iovlen = size_t(n);
            return ::sendmsg(mFd, &message, MSG_DONTWAIT | MSG_NOSIGNAL);
        }
        return ::writev(mFd, parts, n);
    }

    void noteState(bool written, int error) {
        if (mFailing.load(std::memory_order_relaxed) == !written) return;
        if (mFailing.exchange(!written) == written) Log::sayLogState(mLabel, !written, error);
    }

    int mFd;
    bool mSocket;
    std::atomic<unsigned long long> mDropped{0};
    char mLabel[300];
    std::atomic<bool> mFailing{false};
    std::atomic<bool> mCut{false};  // the last line lost was written in part
};

// A descriptor of our own above the standard three, so that reopening 0, 1 or 2 never reuses it.
int duplicateAbove2(int fd) {
    return fcntl(fd, F_DUPFD_CLOEXEC, 3);
}

// The console descriptor: a duplicate of fd 1 that never blocks. Where fd 1 is a pipe or a
// terminal, it is reopened as a description of its own, so that O_NONBLOCK does not leak into
// fd 1 and into other processes that share the same description (a parent shell's terminal).
LineSink* makeConsole() {
    int fd = duplicateAbove2(STDOUT_FILENO);
    bool socket = false;
    if (fd >= 0) {
        struct stat st;
        if (fstat(fd, &st) == 0) {
            if (S_ISSOCK(st.st_mode)) {
                socket = true;
            } else if (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode)) {
                char path[64];
                std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
                int own = open(path, O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
                if (own >= 0 && own < 3) {
                    int above = duplicateAbove2(own);
                    close(own);
                    own = above;
                }
                if (own >= 0) {
                    close(fd);
                    fd = own;
                } else {
                    int flags = fcntl(fd, F_GETFL);
                    if (flags >= 0) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
                }
            }
            // A regular file never reports EAGAIN: it stays as it is.
        }
    }
    return new LineSink(fd, socket, "console");
}

LineSink& console() {
    static LineSink* sink = makeConsole();
    return *sink;
}

LineSink* makeFileSink() {
    char const* path = std::getenv("TAVO_LOG_FILE");
    if (path == nullptr || *path == '\0') return nullptr;
    int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOCTTY, 0640);
    if (fd < 0) {
        int error = errno;
        char message[512];
        int n = std::snprintf(message, sizeof message, "cannot open TAVO_LOG_FILE %s: %s; no file log\n", path,
                              std::strerror(error));
        if (n > 0) console().writeLine(Log::WARNING, message, n < int(sizeof message) ? n : int(sizeof message) - 1);
        return nullptr;
    }
    if (fd < 3) {
        int above = duplicateAbove2(fd);
        close(fd);
        if (above < 0) return nullptr;
        fd = above;
    }
    char label[300];
    std::snprintf(label, sizeof label, "log file %s", path);
    return new LineSink(fd, false, label);
}

LineSink* fileSink() {
    static LineSink* sink = makeFileSink();
    return sink;
}

// Takes the duplicate before any other static initialiser of the process can redirect fd 1.
__attribute__((constructor(101))) void takeConsoleAtLoad() {
    console();
}

// Copies a caller's line into a stack buffer, adds the "\n" when asked and missing, and logs a
// view of it: no allocation.
void logCText(int level, char const* text, bool newline) {
    if (text == nullptr) return;
    char buffer[LINE_BUFFER];
    size_t length = strnlen(text, LINE_BUFFER - 2);
    std::memcpy(buffer, text, length);
    if (newline && (length == 0 || buffer[length - 1] != '\n')) buffer[length++] = '\n';
    buffer[length] = '\0';
    if (length == 0) return;
    Log::logText(level, String(buffer, int(length), true));
}

}  // namespace

bool Log::defaultSink(int index, char const*& name, logDelegate& sink, int& levelMask) {
    if (index == 0) {
        name = "console";
        sink.write.bindTo(&console(), &LineSink::write);
        char const* detail = std::getenv("TAVO_LOG_DETAIL");
        levelMask = INFO | WARNING | ERROR;
        if (detail != nullptr && std::strcmp(detail, "ON") == 0) levelMask |= DETAIL;
        return true;
    }
    if (index == 1) {
        LineSink* file = fileSink();
        if (file == nullptr) return false;
        name = std::getenv("TAVO_LOG_FILE");
        sink.write.bindTo(file, &LineSink::write);
        levelMask = ALL_LEVELS;
        return true;
    }
    return false;
}

extern "C" {

void logInfo(const char* text) {
    logCText(Log::INFO, text, true);
}

void logInfoNoEnter(const char* text) {
    logCText(Log::INFO, text, false);
}

void logWarning(const char* text) {
    logCText(Log::WARNING, text, true);
}

void logError(const char* text) {
    logCText(Log::ERROR, text, true);
}

unsigned long long logDroppedLineCount(void) {
    return console().dropped();
}

}  // extern "C"
