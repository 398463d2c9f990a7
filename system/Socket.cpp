// Socket: connected TCP and UDP sockets.
#include "system/Socket.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <cstring>

namespace {

// The result is ignored: without the option the connection still works, only small writes may be
// delayed.
void setNoDelay(int fd)
{
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
}

// Deadlines are built on the monotonic clock, so setting the system time neither shortens nor
// stretches a wait. 12 s and 345678901 ns give 12345.
U64 monotonicMs()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<U64>(ts.tv_sec) * 1000u + static_cast<U64>(ts.tv_nsec) / 1000000u;
}

} // namespace

// mActive counts the calls now between enter and leave. mReceiveWaitMs mirrors the SO_RCVTIMEO
// last set on the descriptor, with 0 for none.
Socket::Socket(Protocol::Type protocol) : mProtocol(protocol), mFd(-1), mActive(0), mReceiveWaitMs(0) {}

Socket::~Socket() { close(); }

// Checks the descriptor and counts the caller in under one lock, so close() cannot release it in
// between. Each successful enter needs exactly one leave; after -1 there must be none.
int Socket::enter() const
{
    std::lock_guard<std::mutex> guard(mMutex);
    if (mFd < 0) return -1;
    ++mActive;
    return mFd;
}

void Socket::leave() const
{
    std::lock_guard<std::mutex> guard(mMutex);
    if (--mActive == 0) mIdle.notify_all();
}

void Socket::adopt(int fd)
{
    close();
    std::lock_guard<std::mutex> guard(mMutex);
    mFd = fd;
    // A new descriptor starts without a receive time-out, so the remembered value is reset;
    // otherwise readWithin could skip the setsockopt it needs.
    mReceiveWaitMs = 0;
}

void Socket::close()
{
    std::unique_lock<std::mutex> guard(mMutex);
    int fd = mFd;
    if (fd < 0) return;
    // Cleared first, so that new enter calls fail and mActive can only fall. A second close()
    // arriving now finds -1 and returns at once, without waiting.
    mFd = -1;
    // shutdown wakes a recv, send, poll or accept blocked on fd in another thread; the descriptor
    // itself is released only once they have left, so its number cannot be reused under them.
    ::shutdown(fd, SHUT_RDWR);
    // The wait releases mMutex while it sleeps, which lets leave() take it. A thread that calls
    // close() between its own enter and leave would wait here forever.
    mIdle.wait(guard, [this] { return mActive == 0; });
    ::close(fd);
}

int Socket::getHandle() const
{
    std::lock_guard<std::mutex> guard(mMutex);
    // A snapshot that is not counted in mActive: another thread may close the descriptor right
    // after it is returned.
    return mFd;
}

Status Socket::open(String const& host, int port)
{
    return open(host, port, DEFAULT_CONNECT_TIMEOUT_MS);
}

namespace {

// Connects the non-blocking fd, waiting at most timeoutMs (-1: no limit of ours); then makes it
// blocking again. 0 when connected.
int connectWithin(int fd, sockaddr_in const& address, int timeoutMs)
{
    int result = ::connect(fd, reinterpret_cast<sockaddr const*>(&address), sizeof(address));
    // An interrupted connect goes on in the background just like one in progress, so both are
    // waited for with poll. An immediate success skips the wait.
    if (result != 0 && (errno == EINPROGRESS || errno == EINTR)) {
        U64 deadline = timeoutMs >= 0 ? monotonicMs() + static_cast<U64>(timeoutMs) : 0;
        result = -1;
        for (;;) {
            int wait = -1;
            if (timeoutMs >= 0) {
                U64 now = monotonicMs();
                // The remainder is computed afresh each turn, so signals do not extend the limit.
                // With timeoutMs 0 the deadline has already passed, and only a connect that
                // succeeded at once counts.
                if (now >= deadline) break;
                wait = static_cast<int>(deadline - now);
            }
            pollfd waiting{fd, POLLOUT, 0};
            int n = ::poll(&waiting, 1, wait);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            int error = 0;
            socklen_t length = sizeof(error);
            // poll also reports a refused connection as writable; SO_ERROR tells the two apart,
            // with 0 meaning connected.
            result = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0 ? 0 : -1;
            break;
        }
    }
    if (result != 0) return -1;
    // read and write count on a blocking descriptor: left non-blocking, a read with no data yet
    // would get EAGAIN and close the connection.
    int flags = ::fcntl(fd, F_GETFL);
    return flags >= 0 && ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0 ? 0 : -1;
}

} // namespace

Status Socket::open(String const& host, int port, int timeoutMs)
{
    // The old connection is dropped even when the arguments then prove invalid.
    close();
    if (host.isEmpty() || port < 1 || port > 65535) return STATUS_FAILURE;

    addrinfo hints;
    std::memset(&hints, 0, sizeof(hints));
    hints.ai_family = AF_INET;
    hints.ai_socktype = mProtocol == Protocol::UDP ? SOCK_DGRAM : SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.get(), nullptr, &hints, &found) != 0 || found == nullptr) {
        return STATUS_FAILURE;
    }
    int fd = -1;
    // Tries the addresses in the resolver's order until one connects. timeoutMs applies to each
    // attempt and not to the name lookup: three silent addresses at 5000 ms can take 15 s.
    for (addrinfo* at = found; at != nullptr && fd < 0; at = at->ai_next) {
        if (at->ai_family != AF_INET || at->ai_addrlen < sizeof(sockaddr_in)) continue;
        sockaddr_in address;
        std::memcpy(&address, at->ai_addr, sizeof(address));
        // getaddrinfo was given no service, so the port is filled in here, in network byte order.
        address.sin_port = htons(static_cast<U16>(port));
        fd = ::socket(AF_INET, hints.ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0) break;
        if (connectWithin(fd, address, timeoutMs) != 0) {
            ::close(fd);
            fd = -1;
        }
    }
    ::freeaddrinfo(found);
    if (fd < 0) return STATUS_FAILURE;
    if (mProtocol == Protocol::TCP) setNoDelay(fd);
    adopt(fd);
    return STATUS_SUCCESS;
}

Status Socket::read(void* buffer, int size, int& received)
{
    received = 0;
    if (size < 0 || (size > 0 && buffer == nullptr)) return STATUS_FAILURE;
    int fd = enter();
    if (fd < 0) return STATUS_FAILURE;
    // Answered without recv, whose 0 for an empty buffer would be taken below for the peer's
    // close.
    if (size == 0) {
        leave();
        return STATUS_SUCCESS;
    }
    ssize_t n;
    do {
        n = ::recv(fd, buffer, static_cast<size_t>(size), 0);
        // A receive time-out left by readWithin does not end a read that has no bound.
    } while (n < 0 && (errno == EINTR || ((errno == EAGAIN || errno == EWOULDBLOCK) && mReceiveWaitMs > 0)));
    // Must come before the close() below, which waits for mActive to reach 0 and would otherwise
    // wait for this very call.
    leave();
    // For TCP 0 bytes is the peer's close; for UDP it is an empty datagram.
    if (n > 0 || (n == 0 && mProtocol == Protocol::UDP)) {
        received = static_cast<int>(n);
        return STATUS_SUCCESS;
    }
    close();
    return STATUS_FAILURE;
}

// A time-out is a success with received 0, and so is an empty UDP datagram. The peer's close or a
// receive error closes the socket and fails.
Status Socket::readWithin(void* buffer, int size, int ms, int& received)
{
    received = 0;
    if (size <= 0 || buffer == nullptr || ms < 0) return STATUS_FAILURE;
    int fd = enter();
    if (fd < 0) return STATUS_FAILURE;
    U64 deadline = monotonicMs() + static_cast<U64>(ms);
    int wait = ms;
    ssize_t n = -1;
    bool failed = false;
    for (;;) {
        int flags = 0;
        // A zero SO_RCVTIMEO means no limit at all, so a wait of 0 is made with MSG_DONTWAIT
        // instead.
        if (wait == 0) {
            flags = MSG_DONTWAIT;
        } else if (wait != mReceiveWaitMs) {
            // One setsockopt per connection in the common case: the wait stays the same.
            timeval limit{};
            // 1500 ms becomes 1 s and 500000 microseconds.
            limit.tv_sec = wait / 1000;
            limit.tv_usec = static_cast<suseconds_t>((wait % 1000) * 1000);
            if (::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) != 0) {
                failed = true;
                break;
            }
            mReceiveWaitMs = wait;
        }
        n = ::recv(fd, buffer, static_cast<size_t>(size), flags);
        if (n >= 0 || errno != EINTR) break;
        // Interrupted: wait only for what is left of the bound.
        U64 now = monotonicMs();
        wait = now >= deadline ? 0 : static_cast<int>(deadline - now);
    }
    // errno is read before leave(), whose locking could change it. failed is excluded because
    // errno then comes from setsockopt, not recv.
    bool timedOut = n < 0 && !failed && (errno == EAGAIN || errno == EWOULDBLOCK);
    leave();
    if (n > 0) {
        received = static_cast<int>(n);
        return STATUS_SUCCESS;
    }
    if (timedOut) return STATUS_SUCCESS;
    // Only the option could not be set and nothing was received, so the connection stays open,
    // unlike after a receive error.
    if (failed) return STATUS_FAILURE;
    if (n == 0 && mProtocol == Protocol::UDP) return STATUS_SUCCESS;
    close();
    return STATUS_FAILURE;
}

Status Socket::write(void const* buffer, int size)
{
    if (size < 0 || (size > 0 && buffer == nullptr)) return STATUS_FAILURE;
    int fd = enter();
    if (fd < 0) return STATUS_FAILURE;
    char const* at = static_cast<char const*>(buffer);
    size_t left = static_cast<size_t>(size);
    bool failed = false;
    while (left > 0) {
        // send may take only part: if 400 of 1000 bytes go out, at moves on by 400 and 600 are
        // left. MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE.
        ssize_t n = ::send(fd, at, left, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            failed = true;
            break;
        }
        at += n;
        left -= static_cast<size_t>(n);
    }
    leave();
    if (failed) {
        // Part of the buffer may already be sent, so the stream cannot be resumed at a known
        // point. A send time-out ends here too.
        close();
        return STATUS_FAILURE;
    }
    return STATUS_SUCCESS;
}

Status Socket::setSendTimeout(int ms)
{
    int fd = enter();
    if (fd < 0) return STATUS_FAILURE;
    timeval limit{};
    // For 0 or a negative ms the limit stays zero, which removes the time-out. The option belongs
    // to the current descriptor, so it must be set again after open or adopt.
    if (ms > 0) {
        limit.tv_sec = ms / 1000;
        limit.tv_usec = static_cast<suseconds_t>((ms % 1000) * 1000);
    }
    int result = ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    leave();
    return result == 0 ? STATUS_SUCCESS : STATUS_FAILURE;
}

Status Socket::waitForData(bool& ready, int ms)
{
    ready = false;
    int fd = enter();
    if (fd < 0) return STATUS_FAILURE;
    U64 deadline = ms >= 0 ? monotonicMs() + static_cast<U64>(ms) : 0;
    Status status = STATUS_FAILURE;
    for (;;) {
        int timeout = -1;
        if (ms >= 0) {
            U64 now = monotonicMs();
            // An expired deadline still polls once with 0, so ms 0 asks for the present state
            // without waiting. A negative ms waits without limit.
            timeout = now >= deadline ? 0 : static_cast<int>(deadline - now);
        }
        pollfd waiting{fd, POLLIN, 0};
        int n = ::poll(&waiting, 1, timeout);
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (n == 0) {
            status = STATUS_SUCCESS;  // time-out
            break;
        }
        if ((waiting.revents & (POLLERR | POLLNVAL)) != 0) break;
        // An empty datagram is readable yet may show 0 available bytes, so UDP skips the count
        // below.
        if (mProtocol == Protocol::UDP) {
            ready = true;
            status = STATUS_SUCCESS;
            break;
        }
        // Readable with nothing to read is the peer's close (or our own shutdown). Asked every
        // time: while a close is being taken in, poll can show readable before the end flag.
        int available = 0;
        // With no bytes available, status is still STATUS_FAILURE, which is how the caller learns
        // of the peer's close. The socket itself is not closed here.
        if (::ioctl(fd, FIONREAD, &available) == 0 && available > 0) {
            ready = true;
            status = STATUS_SUCCESS;
        }
        break;
    }
    leave();
    return status;
}

Status Socket::getClientAddr(String& ip, int& port) const
{
    int fd = enter();
    if (fd < 0) return STATUS_FAILURE;
    sockaddr_in address;
    socklen_t length = sizeof(address);
    std::memset(&address, 0, sizeof(address));
    int result = ::getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length);
    leave();
    if (result != 0 || address.sin_family != AF_INET) return STATUS_FAILURE;
    char text[INET_ADDRSTRLEN];
    if (::inet_ntop(AF_INET, &address.sin_addr, text, sizeof(text)) == nullptr) return STATUS_FAILURE;
    // ip and port are written only once everything has succeeded; on failure they keep their old
    // values.
    ip = text;
    port = ntohs(address.sin_port);
    return STATUS_SUCCESS;
}
