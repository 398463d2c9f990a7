// Server: a listening TCP socket that hands each accepted connection to a Socket.
//
// Servers bind where object names point: by default the machine's first public address
// (NetworkInterfaceManager::getFirstPublicIp, 127.0.0.1 when TAVO_PUBLIC_IP says so). Another
// address is chosen per call with initialize(port, reuseAddress, address), or for the whole process
// with setDefaultBindAddress (a setting) or else the environment variable TAVO_BIND_ADDRESS (a
// dotted IPv4 address; "0.0.0.0" or "all" for every interface). Port 0 lets the system choose a
// free port; getPort() reports the port bound. The flag of initialize is SO_REUSEADDR.
//
// serve() retries transient accept failures: a connection aborted before it was taken and EINTR
// at once, a lack of descriptors or buffers (EMFILE, ENFILE, ENOBUFS, ENOMEM) after a short
// back-off (10 ms doubling to 200 ms), so descriptor exhaustion never turns into a hot spin.
//
// Thread safety: one thread serves at a time; close() may be called from any thread, and a serve()
// blocked in another thread then returns -1. Ownership: the server owns its listening descriptor;
// the destructor closes it. Accepted sockets belong to the Socket given to serve().
#pragma once

#include <atomic>

#include "system/Socket.h"
#include "system/String.h"
#include "system/Types.h"

class Server {
public:
    Server(Socket::Protocol::Type protocol = Socket::Protocol::TCP);
    ~Server();
    Server(Server const&) = delete;
    Server& operator=(Server const&) = delete;

    // Binds port (0: any free port) on the default bind address, with SO_REUSEADDR when
    // reuseAddress is set; closes what was open first. -1 when the port cannot be bound, is not
    // 0..65535, or the protocol is not TCP.
    Status initialize(int port, bool reuseAddress);
    // The same on the given dotted IPv4 address ("0.0.0.0": every interface; "": the default).
    Status initialize(int port, bool reuseAddress, String const& address);
    // The port bound by initialize; -1 when nothing is bound.
    int getPort() const { return mPort.load(); }
    // The listening socket's descriptor (-1 when closed), for an owner that waits on it among
    // others; only the owner's thread may use it, and not across a close.
    int getHandle() const { return mListener.getHandle(); }
    // Starts listening (backlog < 1 means 1). -1 when not initialized.
    Status start(int backlog);
    // Blocks until a client connects, then gives the connection (TCP_NODELAY) to client, closing
    // what client held. -1 on failure, and -1 once the server is closed, also when closed from
    // another thread during the wait.
    Status serve(Socket& client);
    // Waits at most ms for a client to connect (ready), so the caller can do other work between
    // accepts. -1 when the server is closed or the wait fails.
    Status waitForClient(int ms, bool& ready);
    // Idempotent.
    void close();

    // The address that initialize(port, flag) binds, for the whole process. -1 (unchanged) for a
    // text that is not a dotted IPv4 address; "" forgets the setting (back to the default).
    static Status setDefaultBindAddress(String const& address);
    // The address initialize(port, flag) binds now: the setting, else TAVO_BIND_ADDRESS (when
    // valid), else the first public address.
    static String getDefaultBindAddress();

    // Test seam: replaces accept4 (null restores it).
    typedef int (*AcceptFunction)(int fd, int flags);
    static void setAcceptFunction(AcceptFunction accept);

private:
    Socket mListener;
    std::atomic<int> mPort;
};
