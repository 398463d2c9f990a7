// Socket: one connected TCP (or connected UDP) socket of the System library.
//
// A peer that closes, or an error, is seen as -1: read returns -1 and closes the socket (the handle
// becomes -1), waitForData returns -1 when the socket is closed, failed, or readable with nothing
// to read (the peer closed). write sends every byte (partial sends and EINTR are retried) without
// SIGPIPE; a failed send closes the socket. Sockets are close-on-exec and TCP ones use TCP_NODELAY.
//
// Thread safety: one thread reads and one writes at a time; close() may be called from any thread
// while another one is blocked in read, write or waitForData: the blocked call returns -1 and close
// returns once no call uses the descriptor any more, so a descriptor number is never reused under
// a running call. Ownership: the socket owns its descriptor; the destructor closes it.
#pragma once

#include <condition_variable>
#include <mutex>

#include "system/String.h"
#include "system/Types.h"

class Server;

class Socket {
public:
    struct Protocol {
        enum Type {
            TCP = 0,
            UDP = 1,
        };
    };

    Socket(Protocol::Type protocol = Protocol::TCP);
    ~Socket();
    Socket(Socket const&) = delete;
    Socket& operator=(Socket const&) = delete;

    // Connects to host (a name or a dotted IPv4 address) on port, closing what was open first.
    // -1 when the host cannot be resolved, the port is not 1..65535 or no connection is made.
    // Not retried. One attempt waits at most DEFAULT_CONNECT_TIMEOUT_MS for the connection.
    Status open(String const& host, int port);
    // The same, waiting at most timeoutMs milliseconds per address tried (-1: the kernel's limit).
    Status open(String const& host, int port, int timeoutMs);
    static constexpr int DEFAULT_CONNECT_TIMEOUT_MS = 5000;
    // One receive of up to size bytes into buffer; received is the count. -1 (received 0) when the
    // socket is closed, on an error, or when the peer closed the connection (TCP); in the last two
    // cases the socket is closed. size 0 gives 0 at once.
    Status read(void* buffer, int size, int& received);
    // The same wait and receive in one call, waiting at most ms (>= 0) milliseconds for the first
    // byte: 0 with received 0 on a time-out, otherwise as read. The bound stays on the descriptor
    // for the next call with the same ms; read keeps blocking until data comes whatever was set.
    Status readWithin(void* buffer, int size, int ms, int& received);
    // Sends all size bytes. -1 when closed, for size < 0, or when the send fails; a failed send
    // (EPIPE, a reset) closes the socket.
    Status write(void const* buffer, int size);
    // Bounds each blocked send of write to ms milliseconds without progress (0 or less: no bound);
    // a send that times out fails the write like any failed send. -1 when closed.
    Status setSendTimeout(int ms);
    // Waits up to ms milliseconds (-1: without limit) for data. 0 with ready true when bytes can be
    // read, 0 with ready false on a time-out; -1 (ready false) when the socket is closed or fails
    // or the peer closed it.
    Status waitForData(bool& ready, int ms);
    // Idempotent; wakes the calls blocked on this socket in other threads.
    void close();
    // The descriptor; -1 once closed.
    int getHandle() const;
    Protocol::Type getProtocol() const { return mProtocol; }
    // The peer's dotted IPv4 address and port. -1 (outputs unchanged) when closed or unknown.
    Status getClientAddr(String& ip, int& port) const;

private:
    friend class Server;

    // A running call holds the descriptor through enter()/leave(); -1 from enter when closed.
    int enter() const;
    void leave() const;
    // Closes what is open and takes fd as the socket's descriptor.
    void adopt(int fd);

    Protocol::Type mProtocol;
    mutable std::mutex mMutex;
    mutable std::condition_variable mIdle;
    int mFd;
    mutable int mActive;
    // The receive time-out on the descriptor in ms (0: none); owned by the one reading thread.
    int mReceiveWaitMs;
};
