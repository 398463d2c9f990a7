// TCP and UDP sockets for the host channel, the controller socket and the links: listening,
// connecting, accepting, exact-length reads and writes, graceful close, readiness tests, dotted
// address text.
//
// Conventions: times in milliseconds (-1: no limit) unless the name says seconds; descriptor 0 is
// never used as a socket. Failures return -1 (or the TAVO_SOCK_ codes listed). Functions that fail on
// an established socket close it gracefully; the caller must not use the descriptor afterwards.
// Thread-safety: re-entrant except TvInetNtoa (one static text). No SIGPIPE is ever raised.
#pragma once

#include <signal.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

// Set (to 1) by the stop signals: the long start-up waits (bind retries, the wait for the host)
// end early when it is set.
extern volatile sig_atomic_t TavoStopRequested;

// The results beside -1 (a failure) that tell why a socket function gave no socket or no count.
// One family: a number means the same in every function that returns it.
enum {
    TAVO_SOCK_TIMED_OUT = -2,     // the wait for a connection, or the time to connect, is over
    TAVO_SOCK_WOULD_BLOCK = -4,   // a non-blocking socket would block before any byte went out
    TAVO_SOCK_STOPPED = -5,       // a stop request ended the wait
    TAVO_SOCK_EXTRA_READY = -6    // the extra descriptor of the wait became readable
};
// The bytes-readable tests' own result when the system would not tell the count (FIONREAD failed);
// its number is -2 too, so it is compared only with those tests' results.
enum { TAVO_AVAIL_UNKNOWN = -2 };
// The stop as a descriptor: readable once a stop is raised, until the next reset. Waits that must
// end on a stop (the host's acknowledgement, the receive thread) poll it beside their socket; they
// check TavoStopRequested too, since a stop raised before the descriptor existed left it quiet.
// Fd: the descriptor (made on first use), -1 when the system gave none. Raise: async-signal-safe;
// sets TavoStopRequested. Reset: clears both (a new run of the process).
int TavoStopEvent_Fd(void);
void TavoStopEvent_Raise(void);
void TavoStopEvent_Reset(void);
// As TavoRecvAvailLenWait, but a stop request ends the wait early (TAVO_SOCK_STOPPED), and so does
// `extraFd` (when >= 0) becoming readable (TAVO_SOCK_EXTRA_READY). Bytes already come on `sockfd`
// are reported first.
int TavoRecvAvailLenWaitOrStop(int sockfd, int timeoutMilliSecs, int extraFd);

// The process of this machine holding the other end of the connected IPv4 TCP socket `sockfd`, as
// the kernel tells it (/proc/net/tcp names the socket's inode, a /proc/<pid>/fd link its holder);
// -1 when the peer is not on the loopback, or cannot be seen (gone, another user's). Costs a scan of
// /proc: for connection set-up, never per request.
int TavoSocketPeerPid(int sockfd);

// Debug switches: when set, the connect, listen and UDP functions print the numbers they use.
extern int InitSendDebug;
extern int InitReceiveDebug;
int toggleInitSendDebug(void);     // flips InitSendDebug; returns the new value
int toggleInitReceiveDebug(void);  // flips InitReceiveDebug; returns the new value

// Listens on "host:port". An empty host or "0.0.0.0" means all addresses; another host binds that
// address only. Port 0 or absent: the system chooses and the number is written as text into `port`
// (at most port_size bytes). `tryCount` bind attempts `tryDelayMs` apart. The socket, or -1.
int TavoListenEx(const char* hostNamePort, char* port, size_t port_size, int queueSize, int blockMode,
                 int reuseAddr, int tryCount, int tryDelayMs);
// TavoListenEx(..., 1, 1, 1, 6, 500): blocking, queue 1, 6 attempts 0.5 s apart; a port that stays
// taken fails in 2.5 s, the error naming the port and the process listening on it when it is seen.
int TavoListen(const char* hostNamePort, char* port, size_t port_size);
// TavoListen on "<ip>:<port>" (port 0: a free one); with a fixed port, `port` (decimal) is the text
// left in `port_out` on success.
int TavoListenAt(const char* ip, int port, char* port_out, size_t port_size);
// As TavoListen with a non-blocking listening socket.
int TavoListenNB(const char* hostNamePort, char* port, size_t port_size);
// Waits up to timeoutSecs s (-1: no limit) and accepts one connection (close-on-exec). The new socket;
// TAVO_SOCK_TIMED_OUT when none came or the wait failed, -1 when accepting failed; on failure
// `sockfd` is closed.
int TavoAccept(int sockfd, int timeoutSecs);
// As TavoAccept, but `sockfd` stays open on failure.
int TavoAcceptNC(int sockfd, int timeoutSecs);
// Connects to "host:port", retrying every second for timeoutSecs. The socket (TCP_NODELAY,
// close-on-exec); -1 for a malformed text or unknown host, TAVO_SOCK_TIMED_OUT when the time is over.
int TavoInitializeSend(const char* hostNamePort, int timeoutSecs);
// Listens on hostNamePort, waits up to timeoutSecs for one connection, accepts it and closes the
// listening socket. The socket; TAVO_SOCK_TIMED_OUT none came, -1 accept or listen failure.
int TavoInitializeReceive(const char* hostNamePort, int timeoutSecs);
// Writes all `len` bytes, continuing after partial writes and signals. `len` on success;
// TAVO_SOCK_WOULD_BLOCK when a non-blocking socket would block before any byte went out; otherwise
// the socket is closed and -1
// returned with errno EBADF for a broken connection (EPIPE, ECONNRESET, ...) or the cause
// (ETIMEDOUT when the peer took nothing for 5 s: no send waits longer without progress).
int TavoSend(int sockfd, int len, const char* msgToSend);
// Reads exactly `len` bytes (signals resume the read). `len`; -1 on a read error or when the peer
// closed, and the socket is then closed.
int TavoReceive(int sockfd, int len, char* msgToGet);
// As TavoReceive, but a signal returns the bytes read so far, and a closing peer returns -1 without
// closing the socket.
int TavoReceiveND(int sockfd, int len, char* msgToGet);
// Waits up to timeoutMilliSecs (-1: no limit) until readable (or a connection waits). 1, 0, -1.
int ReceiveAvail(int socket_id, int timeoutMilliSecs);
// Without waiting: bytes readable (FIONREAD); -1 when readable with 0 bytes (peer closed); 0 when
// not readable; TAVO_AVAIL_UNKNOWN when the count cannot be read, another negative on error.
int TavoRecvAvailLen(int sockfd);
// The same, waiting up to timeoutMilliSecs.
int TavoRecvAvailLenWait(int sockfd, int timeoutMilliSecs);
// Graceful close: shut down sending, drain briefly, close. Nothing for 0 or a negative descriptor.
void TavoTerminateReceive(int sockfd);
void TavoTerminateSend(int sockfd);
int TavoStartup(void);   // 0; nothing to do on this platform
void TavoCleanup(void);  // nothing to do on this platform

// Datagram socket (close-on-exec), bound to "host:port" when either part is given (no host: all
// addresses); the bound port (host order) is written to *port when port is non-NULL. Socket or -1.
int TavoOpenUdpSock(const char* hostNamePort, int* port);
// Shuts down both directions and closes; nothing for 0.
void TavoCloseUdpSock(int sock);

// Parses up to four numbers with any one-character separators into an address in network byte
// order (a.b.c.d; a.b.c with c 16 bits; a.b with b 24 bits; a 32 bits). 0 when no number starts it.
unsigned int TvInetAddr(const char* ipAddr);
// "%hhu.%hhu.%hhu.%hhu" of the bytes of the value, most significant first, in one static text.
char* TvInetNtoa(unsigned long binIpAddr);

#ifdef __cplusplus
}
#endif
