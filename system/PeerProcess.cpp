#include "system/PeerProcess.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

namespace PeerProcess {

namespace {
// "0100007F:1F90" as /proc/net/tcp writes an IPv4 address (in memory order) and a port.
std::string procAddress(sockaddr_in const& a)
{
    char text[32];
    std::snprintf(text, sizeof text, "%08X:%04X", static_cast<unsigned>(a.sin_addr.s_addr),
                  static_cast<unsigned>(ntohs(a.sin_port)));
    return text;
}

// The inode of the socket whose local end is `local` and remote end `remote`; 0 when none.
unsigned long socketInode(std::string const& local, std::string const& remote)
{
    FILE* table = std::fopen("/proc/net/tcp", "re");
    if (table == nullptr) return 0;
    char line[512];
    unsigned long inode = 0;
    bool header = true;
    while (inode == 0 && std::fgets(line, sizeof line, table) != nullptr) {
        if (header) {
            header = false;
            continue;
        }
        char l[64], r[64];
        unsigned long node = 0;
        // sl local rem st tx:rx tr:when retr uid timeout inode
        if (std::sscanf(line, "%*s %63s %63s %*s %*s %*s %*s %*s %*s %lu", l, r, &node) != 3) continue;
        if (local == l && remote == r) inode = node;
    }
    std::fclose(table);
    return inode;
}

bool isNumber(char const* text)
{
    if (*text == '\0') return false;
    for (; *text; ++text)
        if (*text < '0' || *text > '9') return false;
    return true;
}

// Whether the process `pid` (its /proc folder name) holds a descriptor whose link reads `wanted`.
bool holds(char const* pid, char const* wanted)
{
    std::string folder = std::string("/proc/") + pid + "/fd";
    DIR* fds = opendir(folder.c_str());
    if (fds == nullptr) return false;
    bool found = false;
    while (!found) {
        dirent* fd = readdir(fds);
        if (fd == nullptr) break;
        if (!isNumber(fd->d_name)) continue;
        char link[64];
        ssize_t n = readlink((folder + "/" + fd->d_name).c_str(), link, sizeof link - 1);
        if (n <= 0) continue;
        link[n] = '\0';
        found = std::strcmp(link, wanted) == 0;
    }
    closedir(fds);
    return found;
}

// The holders found last, by socket inode. A peer asks many times over one connection; each
// answer from here is checked again against that one process's descriptors, so an inode the
// kernel gave to another socket since, or a holder that closed it, falls back to the whole scan.
struct Known {
    unsigned long inode = 0;
    int pid = -1;
};
constexpr int kKnown = 16;
Known gKnown[kKnown];
int gNextKnown = 0;
std::mutex gKnownLock;

int knownHolder(unsigned long inode)
{
    std::lock_guard<std::mutex> hold(gKnownLock);
    for (Known const& k : gKnown)
        if (k.inode == inode) return k.pid;
    return -1;
}

void noteHolder(unsigned long inode, int pid)
{
    std::lock_guard<std::mutex> hold(gKnownLock);
    for (Known& k : gKnown) {
        if (k.inode == inode) {
            k.pid = pid;
            return;
        }
    }
    gKnown[gNextKnown] = Known{inode, pid};
    gNextKnown = (gNextKnown + 1) % kKnown;
}

// The process holding a descriptor on the socket inode; -1 when none is visible.
int holderOf(unsigned long inode)
{
    char wanted[64];
    std::snprintf(wanted, sizeof wanted, "socket:[%lu]", inode);
    int known = knownHolder(inode);
    if (known > 0 && holds(std::to_string(known).c_str(), wanted)) return known;
    DIR* processes = opendir("/proc");
    if (processes == nullptr) return -1;
    int found = -1;
    while (found < 0) {
        dirent* entry = readdir(processes);
        if (entry == nullptr) break;
        if (isNumber(entry->d_name) && holds(entry->d_name, wanted)) found = std::atoi(entry->d_name);
    }
    closedir(processes);
    if (found > 0) noteHolder(inode, found);
    return found;
}
}  // namespace

int ofTcpSocket(int fd)
{
    sockaddr_in mine{}, theirs{};
    socklen_t mineLength = sizeof mine, theirsLength = sizeof theirs;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&mine), &mineLength) != 0 ||
        getpeername(fd, reinterpret_cast<sockaddr*>(&theirs), &theirsLength) != 0 || mine.sin_family != AF_INET ||
        theirs.sin_family != AF_INET)
        return -1;
    // Only this machine's loopback: another host's processes are not ours to name.
    if ((ntohl(theirs.sin_addr.s_addr) >> 24) != 127) return -1;
    unsigned long inode = socketInode(procAddress(theirs), procAddress(mine));
    return inode == 0 ? -1 : holderOf(inode);
}

int ofTcpListener(unsigned address, int port)
{
    // Listening sockets are listed with the remote end 00000000:0000.
    for (unsigned a : {address, 0u}) {
        char local[32];
        std::snprintf(local, sizeof local, "%08X:%04X", a, static_cast<unsigned>(port));
        unsigned long inode = socketInode(local, "00000000:0000");
        if (inode != 0) return holderOf(inode);
        if (address == 0) break;
    }
    return -1;
}

}  // namespace PeerProcess
