// PeerProcess: which local process is at the other end of a connected TCP socket, as the kernel
// tells it (the socket tables and the descriptor links under /proc), never as the peer claims.
// Used to cap what one process may hold of a server (shared-memory connections).
// Thread-safety: stateless; any thread.
#pragma once

namespace PeerProcess {

// The id of the process of this machine that holds the other end of the connected IPv4 socket;
// -1 when the peer is not on this machine's loopback or cannot be found (another user's
// process, a process that has since closed its end).
int ofTcpSocket(int fd);

}  // namespace PeerProcess
