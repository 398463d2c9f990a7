// TCP and UDP socket helpers: see TavoSocket.h.
#include "executive/TavoSocket.h"
#include "executive/TavoThread.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "executive/TavoPrint.h"
#include "system/PeerProcess.h"

volatile sig_atomic_t TavoStopRequested = 0;

// A taken port is tried again for a moment only: long enough for a process of an earlier run that
// is ending to let it go (SO_REUSEADDR covers the connections it leaves), short enough that a port
// somebody holds fails the start at once, named.
constexpr int kListenTries = 6;
constexpr int kListenPauseMs = 500;

// The local process listening on address:port (an exact address or the wildcard), -1 when none is seen.
static int listenerPid(struct in_addr address, int port);

namespace {
int gStopFd = -1;  // eventfd; made once, never closed (a handler may write to it at any time)
}  // namespace

int TavoStopEvent_Fd(void)
{
    int fd = __atomic_load_n(&gStopFd, __ATOMIC_ACQUIRE);
    if (fd >= 0) return fd;
    int made = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (made < 0) return -1;
    int none = -1;
    if (!__atomic_compare_exchange_n(&gStopFd, &none, made, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
        close(made);
        return none;
    }
    return made;
}

void TavoStopEvent_Raise(void)
{
    __atomic_store_n(&TavoStopRequested, 1, __ATOMIC_RELEASE);
    int fd = __atomic_load_n(&gStopFd, __ATOMIC_ACQUIRE);
    if (fd >= 0) {
        const int savedErrno = errno;
        uint64_t one = 1;
        ssize_t w = write(fd, &one, sizeof one);
        (void)w;  // a counter already at its maximum is readable all the same
        errno = savedErrno;
    }
    TvStateChanged();
}

void TavoStopEvent_Reset(void)
{
    __atomic_store_n(&TavoStopRequested, 0, __ATOMIC_RELEASE);
    int fd = TavoStopEvent_Fd();
    if (fd >= 0) {
        uint64_t v;
        ssize_t r = read(fd, &v, sizeof v);
        (void)r;  // EAGAIN: nothing was raised
    }
}
int InitSendDebug = 0;
int InitReceiveDebug = 0;

namespace {

#define TAVO_DEBUG_NUM(flag, value) \
    do { if (flag) printf("%s<%d>:->%d\n", baseName(__FILE__), __LINE__, static_cast<int>(value)); } while (0)
#define TAVO_DEBUG_HEX(flag, value) \
    do { if (flag) printf("%s<%d>:->%x\n", baseName(__FILE__), __LINE__, static_cast<unsigned>(value)); } while (0)
#define TAVO_DEBUG_TXT(flag, value) \
    do { if (flag) printf("%s<%d>:->%s\n", baseName(__FILE__), __LINE__, (value)); } while (0)

const char* baseName(const char* path)
{
    const char* slash = strrchr(path, '/');
    return slash != nullptr ? slash + 1 : path;
}

int64_t monotonicMs()
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// A new socket, never descriptor 0 (0 is left open so that it is not handed out again).
int newSocket(int type)
{
    for (int attempt = 0; attempt < 2; ++attempt) {
        int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
        if (fd != 0) {
            return fd;
        }
    }
    errno = EMFILE;
    return -1;
}

// Splits "host:port". Returns false for a malformed text. A missing part gives "" / 0.
bool splitHostPort(const char* text, char* host, size_t hostSize, int* port, bool* hasColon)
{
    host[0] = '\0';
    *port = 0;
    *hasColon = false;
    if (text == nullptr) {
        return true;
    }
    const char* colon = strrchr(text, ':');
    size_t hostLen = colon != nullptr ? static_cast<size_t>(colon - text) : strlen(text);
    if (hostLen >= hostSize) {
        return false;
    }
    memcpy(host, text, hostLen);
    host[hostLen] = '\0';
    if (colon != nullptr) {
        *hasColon = true;
        const char* digits = colon + 1;
        if (*digits != '\0') {
            char* end = nullptr;
            long value = strtol(digits, &end, 10);
            if (end == digits || *end != '\0' || value < 0 || value > 65535) {
                return false;
            }
            *port = static_cast<int>(value);
        }
    }
    return true;
}

// Dotted text, else a name lookup (IPv4). False when unknown.
bool resolveHost(const char* host, struct in_addr* out)
{
    if (inet_aton(host, out) != 0) {
        return true;
    }
    struct addrinfo hints;
    memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    struct addrinfo* result = nullptr;
    if (getaddrinfo(host, nullptr, &hints, &result) != 0 || result == nullptr) {
        return false;
    }
    *out = reinterpret_cast<struct sockaddr_in*>(result->ai_addr)->sin_addr;
    freeaddrinfo(result);
    return true;
}

// Bind address of a listening or UDP socket: empty or "0.0.0.0" means all addresses.
bool bindAddress(const char* host, struct in_addr* out)
{
    if (host[0] == '\0' || strcmp(host, "0.0.0.0") == 0) {
        out->s_addr = htonl(INADDR_ANY);
        return true;
    }
    return resolveHost(host, out);
}

void setBlocking(int fd, bool blocking)
{
    int flags = fcntl(fd, F_GETFL, 0);
    if (flags >= 0) {
        fcntl(fd, F_SETFL, blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK));
    }
}

constexpr int kSendStallLimitMs = 5000;

// Waits for `events`; timeoutMs -1 waits without limit. An interrupted limited wait resumes with
// the time left; an interrupted unlimited wait is reported as an error. 1 ready, 0 time-out, -1 error.
int waitFor(int fd, short events, int timeoutMs, short* revents)
{
    int64_t end = timeoutMs >= 0 ? monotonicMs() + timeoutMs : -1;
    for (;;) {
        struct pollfd p = {fd, events, 0};
        int left = -1;
        if (end >= 0) {
            int64_t remaining = end - monotonicMs();
            left = remaining > 0 ? static_cast<int>(remaining) : 0;
        }
        int rc = poll(&p, 1, left);
        if (rc > 0) {
            if (revents != nullptr) {
                *revents = p.revents;
            }
            if (p.revents & POLLNVAL) {
                errno = EBADF;
                return -1;
            }
            return 1;
        }
        if (rc == 0) {
            return 0;
        }
        if (errno != EINTR || end < 0) {
            return -1;
        }
    }
}

bool isBrokenConnection(int cause)
{
    switch (cause) {
    case EINTR: case EBADF: case EPIPE: case ENOTSOCK: case ENETDOWN: case ECONNRESET:
    case ENOTCONN: case ESHUTDOWN: case ETIMEDOUT: case EHOSTDOWN:
        return true;
    default:
        return false;
    }
}

enum class ReadWait { READ, STOPPED, INTERRUPTED };

// What to do before the next read: stop when a stop is raised while nothing is there to read (what
// has come is taken first), or take a signal as the read would.
ReadWait waitForMore(int sockfd)
{
    // A stop raised before the descriptor existed left it quiet: the flag tells it.
    const bool raised = __atomic_load_n(&TavoStopRequested, __ATOMIC_ACQUIRE) != 0;
    const int stopFd = TavoStopEvent_Fd();
    struct pollfd p[2] = {{sockfd, POLLIN, 0}, {stopFd, POLLIN, 0}};
    const int rc = poll(p, 2, raised ? 0 : -1);  // a negative descriptor is skipped by poll
    if (rc == 0) return raised ? ReadWait::STOPPED : ReadWait::READ;
    if (rc > 0) return p[0].revents == 0 && p[1].revents != 0 ? ReadWait::STOPPED : ReadWait::READ;
    if (errno != EINTR) return ReadWait::READ;  // the read says why
    return __atomic_load_n(&TavoStopRequested, __ATOMIC_ACQUIRE) != 0 ? ReadWait::STOPPED : ReadWait::INTERRUPTED;
}

// Reads `len` bytes; a read error closes the socket and returns -1 with its errno. The ND form
// returns what has come when a signal interrupts, and leaves the socket to the caller on the peer's
// close; otherwise a signal retries and the close is printed and the socket closed. A stop raised
// while more is awaited ends the wait (a peer that never sends the rest would hold the process for
// ever): the ND form returns what has come, the other closes the socket and returns -1 (ECANCELED).
int readFully(int sockfd, int len, char* buf, bool nd, const char* who)
{
    int got = 0;
    while (got < len) {
        const ReadWait wait = waitForMore(sockfd);
        if (wait == ReadWait::INTERRUPTED) {
            if (nd) {
                return got;
            }
            continue;
        }
        if (wait == ReadWait::STOPPED) {
            if (nd) {
                return got;
            }
            printf("%s: ended by a stop request, %d of %d bytes received\n", who, got, len);
            TavoTerminateReceive(sockfd);
            errno = ECANCELED;
            return -1;
        }
        ssize_t n = read(sockfd, buf + got, static_cast<size_t>(len - got));
        if (n > 0) {
            got += static_cast<int>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) {
            if (nd) {
                return got;
            }
            continue;
        }
        if (n < 0) {
            int cause = errno;
            printf("%s: read=-1\n", who);
            TavoTerminateReceive(sockfd);
            errno = cause;
            return -1;
        }
        if (!nd) {
            printf("%s: connection closed by peer\n", who);
            TavoTerminateReceive(sockfd);
        }
        return -1;
    }
    return len;
}

int acceptOne(int sockfd, int timeoutSecs, bool closeOnFailure)
{
    int ready = waitFor(sockfd, POLLIN, timeoutSecs < 0 ? -1 : timeoutSecs * 1000, nullptr);
    int result;
    if (ready <= 0) {
        result = TAVO_SOCK_TIMED_OUT;
    } else {
        int fd;
        do {
            fd = accept4(sockfd, nullptr, nullptr, SOCK_CLOEXEC);
        } while (fd < 0 && errno == EINTR);
        if (fd >= 0) {
            return fd;
        }
        result = -1;
    }
    if (closeOnFailure) {
        int cause = errno;
        TavoTerminateReceive(sockfd);
        errno = cause;
    }
    return result;
}

}  // namespace

extern "C" {

int toggleInitSendDebug(void)
{
    InitSendDebug = InitSendDebug ? 0 : 1;
    return InitSendDebug;
}

int toggleInitReceiveDebug(void)
{
    InitReceiveDebug = InitReceiveDebug ? 0 : 1;
    return InitReceiveDebug;
}

int TavoListenEx(const char* hostNamePort, char* port, size_t port_size, int queueSize, int blockMode,
                 int reuseAddr, int tryCount, int tryDelayMs)
{
    char host[256];
    int portNumber;
    bool hasColon;
    struct in_addr address;
    if (!splitHostPort(hostNamePort, host, sizeof host, &portNumber, &hasColon) ||
        !bindAddress(host, &address)) {
        errno = EINVAL;
        return -1;
    }
    TAVO_DEBUG_NUM(InitReceiveDebug, portNumber);
    TAVO_DEBUG_HEX(InitReceiveDebug, ntohl(address.s_addr));
    if (tryCount < 1) {
        tryCount = 1;
    }
    for (int attempt = 0; attempt < tryCount; ++attempt) {
        int fd = newSocket(SOCK_STREAM);
        if (fd < 0) {
            return -1;
        }
        int one = 1;
        bool ok = true;
        if (portNumber != 0) {
            int reuse = reuseAddr;
            ok = setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse) == 0;
        }
        ok = ok && setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) == 0;
        if (ok && blockMode == 0) {
            setBlocking(fd, false);
        }
        if (!ok) {
            int cause = errno;
            TavoTerminateReceive(fd);
            errno = cause;
            return -1;
        }
        struct sockaddr_in sa;
        memset(&sa, 0, sizeof sa);
        sa.sin_family = AF_INET;
        sa.sin_addr = address;
        sa.sin_port = htons(static_cast<uint16_t>(portNumber));
        if (bind(fd, reinterpret_cast<struct sockaddr*>(&sa), sizeof sa) != 0) {
            int cause = errno;
            close(fd);
            errno = cause;
            if (attempt + 1 >= tryCount || __atomic_load_n(&TavoStopRequested, __ATOMIC_RELAXED)) {
                char holder[64] = "";
                const int pid = cause == EADDRINUSE ? listenerPid(address, portNumber) : -1;
                if (pid > 0) snprintf(holder, sizeof holder, " (process %d listens on it)", pid);
                TAVO_PRINT_LEVEL(ALWAYS_LEVEL, TAVO_TRACE_ERROR, "cannot listen on %s:%d: %s%s; tried %d times in %.1f s",
                                 host[0] ? host : "0.0.0.0", portNumber, strerror(cause), holder, attempt + 1,
                                 attempt * tryDelayMs / 1000.0);
                errno = cause;
                return -1;
            }
            // The delay is slept in slices so that a stop request ends the retries at once.
            for (int slept = 0; slept < tryDelayMs && !__atomic_load_n(&TavoStopRequested, __ATOMIC_RELAXED); slept += 50) {
                usleep(50 * 1000);
            }
            continue;
        }
        if (portNumber == 0 && port != nullptr && port_size > 0) {
            socklen_t len = sizeof sa;
            if (getsockname(fd, reinterpret_cast<struct sockaddr*>(&sa), &len) == 0) {
                snprintf(port, port_size, "%d", ntohs(sa.sin_port));
            }
        }
        if (listen(fd, queueSize) != 0) {
            int cause = errno;
            if (blockMode == 0) {
                setBlocking(fd, true);
            }
            TavoTerminateReceive(fd);
            errno = cause;
            return -1;
        }
        TAVO_DEBUG_NUM(InitReceiveDebug, fd);
        return fd;
    }
    return -1;
}

int TavoListen(const char* hostNamePort, char* port, size_t port_size)
{
    return TavoListenEx(hostNamePort, port, port_size, 1, 1, 1, kListenTries, kListenPauseMs);
}

int TavoListenAt(const char* ip, int port, char* port_out, size_t port_size)
{
    char hostPort[80];
    snprintf(hostPort, sizeof hostPort, "%s:%d", ip, port);
    int sock = TavoListen(hostPort, port_out, port_size);
    if (sock >= 0 && port != 0) snprintf(port_out, port_size, "%d", port);
    return sock;
}

int TavoListenNB(const char* hostNamePort, char* port, size_t port_size)
{
    return TavoListenEx(hostNamePort, port, port_size, 1, 0, 1, kListenTries, kListenPauseMs);
}

int TavoAccept(int sockfd, int timeoutSecs)
{
    return acceptOne(sockfd, timeoutSecs, true);
}

int TavoAcceptNC(int sockfd, int timeoutSecs)
{
    return acceptOne(sockfd, timeoutSecs, false);
}

int TavoInitializeSend(const char* hostNamePort, int timeoutSecs)
{
    char host[256];
    int portNumber;
    bool hasColon;
    if (!splitHostPort(hostNamePort, host, sizeof host, &portNumber, &hasColon) || !hasColon) {
        errno = EINVAL;
        return -1;
    }
    struct in_addr address;
    if (!resolveHost(host, &address)) {
        errno = EHOSTUNREACH;
        return -1;
    }
    TAVO_DEBUG_TXT(InitSendDebug, host);
    TAVO_DEBUG_NUM(InitSendDebug, portNumber);
    struct sockaddr_in sa;
    memset(&sa, 0, sizeof sa);
    sa.sin_family = AF_INET;
    sa.sin_addr = address;
    sa.sin_port = htons(static_cast<uint16_t>(portNumber));
    int64_t end = monotonicMs() + (timeoutSecs > 0 ? static_cast<int64_t>(timeoutSecs) * 1000 : 0);
    // A peer that starts listening a moment later is reached a moment later: short pauses first.
    int64_t pauseMs = 5;
    for (;;) {
        int fd = newSocket(SOCK_STREAM);
        if (fd < 0) {
            return -1;
        }
        int rc;
        do {
            rc = connect(fd, reinterpret_cast<struct sockaddr*>(&sa), sizeof sa);
        } while (rc != 0 && errno == EINTR);
        if (rc == 0) {
            int one = 1;
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            TAVO_DEBUG_NUM(InitSendDebug, fd);
            return fd;
        }
        close(fd);
        const int64_t left = end - monotonicMs();
        if (left <= 0 || __atomic_load_n(&TavoStopRequested, __ATOMIC_RELAXED)) {
            errno = ETIMEDOUT;
            return TAVO_SOCK_TIMED_OUT;
        }
        usleep(static_cast<useconds_t>((pauseMs < left ? pauseMs : left) * 1000));
        pauseMs = pauseMs < 100 ? pauseMs * 2 : 200;
    }
}

int TavoInitializeReceive(const char* hostNamePort, int timeoutSecs)
{
    int listener = TavoListenEx(hostNamePort, nullptr, 0, 1, 1, 1, kListenTries, kListenPauseMs);
    if (listener < 0) {
        return -1;
    }
    int fd = TavoAccept(listener, timeoutSecs);
    if (fd >= 0) {
        TavoTerminateReceive(listener);
    }
    return fd;
}

int TavoSend(int sockfd, int len, const char* msgToSend)
{
    if (len <= 0) {
        return 0;
    }
    if (msgToSend == nullptr) {
        errno = EINVAL;
        return -1;
    }
    // A peer that takes nothing for 5 s ends the send: a send of a blocking socket never waits
    // longer without progress (a timed-out system call may have waited inside already).
    int sent = 0;
    while (sent < len) {
        ssize_t n = send(sockfd, msgToSend + sent, static_cast<size_t>(len - sent), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            sent += static_cast<int>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // Looked at only here: a send that goes out at once needs no extra system call.
            if (sent == 0 && (fcntl(sockfd, F_GETFL) & O_NONBLOCK) != 0) {
                return TAVO_SOCK_WOULD_BLOCK;
            }
            // Part of a record is out: finish it, or the stream loses its framing.
            int ready = waitFor(sockfd, POLLOUT, kSendStallLimitMs, nullptr);
            if (ready > 0) {
                continue;
            }
            errno = ready == 0 ? ETIMEDOUT : errno;
        }
        int cause = n == 0 ? EPIPE : errno;
        TavoTerminateSend(sockfd);
        errno = isBrokenConnection(cause) ? EBADF : cause;
        return -1;
    }
    return sent;
}

int TavoReceive(int sockfd, int len, char* msgToGet)
{
    return readFully(sockfd, len, msgToGet, false, "TavoReceive");
}

int TavoReceiveND(int sockfd, int len, char* msgToGet)
{
    return readFully(sockfd, len, msgToGet, true, "TavoReceiveND");
}

int ReceiveAvail(int socket_id, int timeoutMilliSecs)
{
    return waitFor(socket_id, POLLIN, timeoutMilliSecs < 0 ? -1 : timeoutMilliSecs, nullptr);
}

int TavoRecvAvailLenWaitOrStop(int sockfd, int timeoutMilliSecs, int extraFd)
{
    const int stopFd = TavoStopEvent_Fd();
    const int64_t end = timeoutMilliSecs >= 0 ? monotonicMs() + timeoutMilliSecs : -1;
    for (;;) {
        if (__atomic_load_n(&TavoStopRequested, __ATOMIC_ACQUIRE)) return TAVO_SOCK_STOPPED;
        struct pollfd p[3] = {{sockfd, POLLIN, 0}, {stopFd, POLLIN, 0}, {extraFd, POLLIN, 0}};
        int left = -1;
        if (end >= 0) {
            const int64_t remaining = end - monotonicMs();
            left = remaining > 0 ? static_cast<int>(remaining) : 0;
        }
        const int rc = poll(p, 3, left);  // a negative descriptor is skipped by poll
        if (rc < 0 && errno == EINTR) continue;
        if (rc < 0) return -1;
        if (rc == 0) return 0;
        if (p[0].revents != 0) return TavoRecvAvailLen(sockfd);  // what came is taken first
        return p[1].revents != 0 ? TAVO_SOCK_STOPPED : TAVO_SOCK_EXTRA_READY;
    }
}

int TavoRecvAvailLenWait(int sockfd, int timeoutMilliSecs)
{
    int ready = waitFor(sockfd, POLLIN, timeoutMilliSecs < 0 ? -1 : timeoutMilliSecs, nullptr);
    if (ready <= 0) {
        return ready;
    }
    int available = 0;
    if (ioctl(sockfd, FIONREAD, &available) != 0) {
        return TAVO_AVAIL_UNKNOWN;
    }
    return available > 0 ? available : -1;
}

int TavoRecvAvailLen(int sockfd)
{
    return TavoRecvAvailLenWait(sockfd, 0);
}

void TavoTerminateReceive(int sockfd)
{
    if (sockfd <= 0) {
        return;
    }
    shutdown(sockfd, SHUT_WR);
    int idle = 0;
    for (int polls = 0; polls < 1000 && idle < 4; ++polls) {
        struct pollfd p = {sockfd, POLLIN, 0};
        struct timespec wait = {0, 100000};
        int rc = ppoll(&p, 1, &wait, nullptr);
        if (rc <= 0 || (p.revents & POLLNVAL)) {
            ++idle;
            if (rc < 0 && errno != EINTR) {
                break;
            }
            continue;
        }
        char discard[256];
        ssize_t n = recv(sockfd, discard, sizeof discard, MSG_DONTWAIT);
        if (n <= 0) {
            ++idle;
        }
    }
    close(sockfd);
}

void TavoTerminateSend(int sockfd)
{
    TavoTerminateReceive(sockfd);
}

int TavoStartup(void)
{
    return 0;
}

void TavoCleanup(void) {}

int TavoOpenUdpSock(const char* hostNamePort, int* port)
{
    char host[256];
    int portNumber = 0;
    bool hasColon = false;
    struct in_addr address;
    address.s_addr = htonl(INADDR_ANY);
    if (hostNamePort != nullptr &&
        (!splitHostPort(hostNamePort, host, sizeof host, &portNumber, &hasColon) || !bindAddress(host, &address))) {
        errno = EINVAL;
        return -1;
    }
    int fd = newSocket(SOCK_DGRAM);
    if (fd < 0) {
        return -1;
    }
    if (hostNamePort != nullptr && (host[0] != '\0' || portNumber != 0)) {
        struct sockaddr_in sa;
        memset(&sa, 0, sizeof sa);
        sa.sin_family = AF_INET;
        sa.sin_addr = address;
        sa.sin_port = htons(static_cast<uint16_t>(portNumber));
        TAVO_DEBUG_HEX(InitSendDebug, ntohl(address.s_addr));
        TAVO_DEBUG_NUM(InitSendDebug, portNumber);
        if (bind(fd, reinterpret_cast<struct sockaddr*>(&sa), sizeof sa) != 0) {
            int cause = errno;
            TavoCloseUdpSock(fd);
            errno = cause;
            return -1;
        }
    }
    if (port != nullptr) {
        struct sockaddr_in sa;
        socklen_t len = sizeof sa;
        if (getsockname(fd, reinterpret_cast<struct sockaddr*>(&sa), &len) != 0) {
            int cause = errno;
            TavoCloseUdpSock(fd);
            errno = cause;
            return -1;
        }
        *port = ntohs(sa.sin_port);
    }
    return fd;
}

void TavoCloseUdpSock(int sock)
{
    if (sock <= 0) {
        return;
    }
    shutdown(sock, SHUT_RDWR);
    close(sock);
}

unsigned int TvInetAddr(const char* ipAddr)
{
    if (ipAddr == nullptr) {
        return 0;
    }
    unsigned long parts[4] = {0, 0, 0, 0};
    int count = 0;
    const char* p = ipAddr;
    while (count < 4 && *p >= '0' && *p <= '9') {
        unsigned long value = 0;
        while (*p >= '0' && *p <= '9') {
            value = value * 10 + static_cast<unsigned long>(*p - '0');
            if (value > 0xFFFFFFFFul) {
                value = 0xFFFFFFFFul;
            }
            ++p;
        }
        parts[count++] = value;
        if (*p == '\0') {
            break;
        }
        ++p;  // any one character separates
    }
    if (count == 0) {
        return 0;
    }
    uint32_t host = 0;
    switch (count) {
    case 1: host = static_cast<uint32_t>(parts[0]); break;
    case 2: host = static_cast<uint32_t>((parts[0] & 0xFF) << 24 | (parts[1] & 0xFFFFFF)); break;
    case 3:
        host = static_cast<uint32_t>((parts[0] & 0xFF) << 24 | (parts[1] & 0xFF) << 16 | (parts[2] & 0xFFFF));
        break;
    default:
        host = static_cast<uint32_t>((parts[0] & 0xFF) << 24 | (parts[1] & 0xFF) << 16 | (parts[2] & 0xFF) << 8 |
                                     (parts[3] & 0xFF));
        break;
    }
    return htonl(host);
}

char* TvInetNtoa(unsigned long binIpAddr)
{
    static char text[16];
    snprintf(text, sizeof text, "%hhu.%hhu.%hhu.%hhu", static_cast<unsigned char>(binIpAddr >> 24),
             static_cast<unsigned char>(binIpAddr >> 16), static_cast<unsigned char>(binIpAddr >> 8),
             static_cast<unsigned char>(binIpAddr));
    return text;
}

}  // extern "C"

static int listenerPid(struct in_addr address, int port)
{
    return PeerProcess::ofTcpListener(static_cast<unsigned>(address.s_addr), port);
}

extern "C" int TavoSocketPeerPid(int sockfd)
{
    return PeerProcess::ofTcpSocket(sockfd);
}
