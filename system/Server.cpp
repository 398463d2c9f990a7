// Server: the listening TCP socket.
#include "system/Server.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "system/NetworkInterfaceManager.h"
#include "system/TavoLogC.h"

namespace {

// The setting behind setDefaultBindAddress and getDefaultBindAddress, which take the mutex for
// each access. The text is either empty or has passed parseAddress.
struct BindAddress {
    std::mutex mutex;
    String text;  // the setting; empty when none
};

// Never destroyed: servers may be set up during static initialisation or exit.
BindAddress& bindAddress()
{
    static BindAddress* address = new BindAddress();
    return *address;
}

// Takes only full dotted IPv4 text: inet_pton refuses host names and short forms such as "127.1".
// Empty text fails as well, and out is meaningful only when the result is true.
bool parseAddress(String const& text, in_addr& out)
{
    return !text.isEmpty() && ::inet_pton(AF_INET, text.get(), &out) == 1;
}

// TAVO_BIND_ADDRESS as a dotted address; empty when unset or invalid (warned once per value).
String environmentBindAddress()
{
    char const* value = std::getenv("TAVO_BIND_ADDRESS");
    if (value == nullptr || value[0] == '\0') return String();
    String text(value);
    text.strip();
    if (text == "all") return String("0.0.0.0");
    in_addr parsed;
    if (parseAddress(text, parsed)) return text;
    static std::mutex warned;
    static String lastWarned;
    std::lock_guard<std::mutex> guard(warned);
    // Only the latest rejected text is remembered: the same bad value met on each initialize is
    // logged once, while the values A, B, A log three lines.
    if (!(lastWarned == text)) {
        lastWarned = text;
        char line[160];
        std::snprintf(line, sizeof(line),
                      "TAVO_BIND_ADDRESS: '%.64s' is no IPv4 address, ignored", text.get());
        logWarning(line);
    }
    return String();
}

// The peer address is not asked for here; Socket::getClientAddr can get it later from the
// connected descriptor.
int systemAccept(int fd, int flags) { return ::accept4(fd, nullptr, nullptr, flags); }

// Atomic because setAcceptFunction may swap it while another thread is in serve, which loads it
// again at each turn. An accept already blocked finishes in the old function.
std::atomic<Server::AcceptFunction> gAccept{&systemAccept};

bool lacksResources(int error)
{
    return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}

void sleepMs(int ms)
{
    // 1500 ms becomes 1 s and 500000000 ns. When a signal interrupts the sleep, nanosleep writes
    // the remaining time back to ts, so the loop sleeps only the rest.
    timespec ts{ms / 1000, (ms % 1000) * 1000000L};
    while (::nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

} // namespace

Server::Server(Socket::Protocol::Type protocol) : mListener(protocol), mPort(-1) {}

Server::~Server() { close(); }

Status Server::setDefaultBindAddress(String const& address)
{
    in_addr parsed;
    // Checked before the lock is taken, so a bad text leaves the earlier setting in force. Empty
    // text skips the check because it clears the setting.
    if (!address.isEmpty() && !parseAddress(address, parsed)) return STATUS_FAILURE;
    BindAddress& shared = bindAddress();
    std::lock_guard<std::mutex> guard(shared.mutex);
    shared.text = address;
    return STATUS_SUCCESS;
}

String Server::getDefaultBindAddress()
{
    {
        // The lock covers only the copy of the setting and is released before the environment and
        // the network interfaces are consulted.
        BindAddress& shared = bindAddress();
        std::lock_guard<std::mutex> guard(shared.mutex);
        if (!shared.text.isEmpty()) return shared.text;
    }
    String fromEnvironment = environmentBindAddress();
    if (!fromEnvironment.isEmpty()) return fromEnvironment;
    return NetworkInterfaceManager::edit().getFirstPublicIp(false);
}

void Server::setAcceptFunction(AcceptFunction accept)
{
    // gAccept never holds null, which serve relies on: it calls the pointer without a check.
    gAccept.store(accept != nullptr ? accept : &systemAccept);
}

Status Server::initialize(int port, bool reuseAddress)
{
    return initialize(port, reuseAddress, String());
}

Status Server::initialize(int port, bool reuseAddress, String const& address)
{
    // Comes before the argument checks, so a failed call also leaves the server closed, with
    // getPort() at -1.
    close();
    if (mListener.getProtocol() != Socket::Protocol::TCP || port < 0 || port > 65535) {
        return STATUS_FAILURE;
    }
    sockaddr_in bound;
    std::memset(&bound, 0, sizeof(bound));
    bound.sin_family = AF_INET;
    bound.sin_port = htons(static_cast<U16>(port));
    // The default address goes through the same parse, so a first public address that is empty or
    // not dotted IPv4 fails here rather than binding elsewhere.
    if (!parseAddress(address.isEmpty() ? getDefaultBindAddress() : address, bound.sin_addr)) {
        return STATUS_FAILURE;
    }
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return STATUS_FAILURE;
    int one = 1;
    socklen_t length = sizeof(bound);
    // The chain stops at the first call that fails. getsockname overwrites bound with what the
    // system assigned: after port 0, sin_port holds the port actually chosen.
    if ((reuseAddress && ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one)) != 0) ||
        ::bind(fd, reinterpret_cast<sockaddr*>(&bound), sizeof(bound)) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length) != 0) {
        ::close(fd);
        return STATUS_FAILURE;
    }
    // The listener takes the descriptor only once it is bound, so the error paths above close fd
    // themselves. Clients can connect only after start().
    mListener.adopt(fd);
    mPort.store(ntohs(bound.sin_port));
    return STATUS_SUCCESS;
}

Status Server::start(int backlog)
{
    int fd = mListener.enter();
    if (fd < 0) return STATUS_FAILURE;
    int result = ::listen(fd, backlog < 1 ? 1 : backlog);
    mListener.leave();
    return result == 0 ? STATUS_SUCCESS : STATUS_FAILURE;
}

Status Server::serve(Socket& client)
{
    // Held through the whole loop, back-off sleeps included, so a close() from another thread
    // waits until this call has left.
    int fd = mListener.enter();
    if (fd < 0) return STATUS_FAILURE;
    int accepted;
    int backOff = 10;
    for (;;) {
        accepted = gAccept.load()(fd, SOCK_CLOEXEC);
        if (accepted >= 0) break;
        // A connection reset before it was accepted is not the server's failure: wait for the next.
        if (errno == EINTR || errno == ECONNABORTED) continue;
        // Out of descriptors or buffers: the pending connection stays queued, so retrying at once
        // would spin; a close from another thread ends the wait at the next turn.
        if (lacksResources(errno) && mListener.getHandle() >= 0) {
            sleepMs(backOff);
            // Successive waits are 10, 20, 40, 80, 160 and then 200 ms.
            backOff = backOff * 2 > 200 ? 200 : backOff * 2;
            continue;
        }
        break;
    }
    mListener.leave();
    if (accepted < 0) return STATUS_FAILURE;
    // A close that came while accept4 returned wins: the connection is dropped.
    if (mListener.getHandle() < 0) {
        ::close(accepted);
        return STATUS_FAILURE;
    }
    int one = 1;
    ::setsockopt(accepted, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    // client is touched only here, so a failed serve leaves the connection it held as it was.
    client.adopt(accepted);
    return STATUS_SUCCESS;
}

Status Server::waitForClient(int ms, bool& ready)
{
    ready = false;
    int fd = mListener.enter();
    if (fd < 0) return STATUS_FAILURE;
    pollfd waiting{fd, POLLIN, 0};
    int n;
    do {
        n = ::poll(&waiting, 1, ms);
    } while (n < 0 && errno == EINTR);
    mListener.leave();
    // The handle is checked because the shutdown in a concurrent close also wakes poll, which must
    // not count as a client. A plain time-out has n == 0 and succeeds with ready false.
    if (n < 0 || (waiting.revents & (POLLERR | POLLNVAL)) != 0 || mListener.getHandle() < 0) return STATUS_FAILURE;
    ready = n > 0;
    return STATUS_SUCCESS;
}

void Server::close()
{
    // Returns only after calls between enter and leave on the listener have finished, so it must
    // not be called from inside such a section.
    mListener.close();
    mPort.store(-1);
}
