// PeerProcess: which local process is at the other end of a connected TCP socket, or listens on a
// TCP port, as the kernel tells it (the socket tables and the descriptor links under /proc), never
// as the peer claims. Used to cap what one process may hold of a server, to pair a host's
// connections and to name the holder of a taken port. In the System library, so that the object
// servers and the executive ask the kernel the same way.
// Thread-safety: any thread. A call scans /proc (the holders found last are checked first): not for
// the real-time path.
#pragma once

namespace PeerProcess {

// The id of the process of this machine that holds the other end of the connected IPv4 socket;
// -1 when the peer is not on this machine's loopback or cannot be found (another user's
// process, a process that has since closed its end).
int ofTcpSocket(int fd);

// The id of the process listening on the IPv4 TCP `port` at `address` (network byte order; a
// listener on every address is found too); -1 when none can be found.
int ofTcpListener(unsigned address, int port);

}  // namespace PeerProcess
