// The process behind a loopback connection as the kernel names it, asked again and again over one
// connection: the holder found before is believed only while it still holds the socket.
#include "system/PeerProcess.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "child_process.h"

namespace {

// Sends the descriptor `fd` over the local socket `via`.
bool sendDescriptor(int via, int fd)
{
    char byte = 'f';
    iovec io{&byte, 1};
    alignas(cmsghdr) char room[CMSG_SPACE(sizeof(int))] = {};
    msghdr m{};
    m.msg_iov = &io;
    m.msg_iovlen = 1;
    m.msg_control = room;
    m.msg_controllen = sizeof room;
    cmsghdr* c = CMSG_FIRSTHDR(&m);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(c), &fd, sizeof fd);
    return sendmsg(via, &m, 0) == 1;
}

int receiveDescriptor(int via)
{
    char byte = 0;
    iovec io{&byte, 1};
    alignas(cmsghdr) char room[CMSG_SPACE(sizeof(int))] = {};
    msghdr m{};
    m.msg_iov = &io;
    m.msg_iovlen = 1;
    m.msg_control = room;
    m.msg_controllen = sizeof room;
    if (recvmsg(via, &m, 0) != 1) return -1;
    cmsghdr* c = CMSG_FIRSTHDR(&m);
    if (c == nullptr || c->cmsg_type != SCM_RIGHTS) return -1;
    int fd = -1;
    std::memcpy(&fd, CMSG_DATA(c), sizeof fd);
    return fd;
}

}  // namespace

TEST(PeerProcess, TheHolderOfAConnectionIsNamedAndFollowedWhenItHandsTheSocketOn)
{
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof at;
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    ASSERT_EQ(listen(listener, 4), 0);
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&at), &length), 0);
    int client = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    int served = accept(listener, nullptr, nullptr);
    ASSERT_GE(served, 0);
    int pass[2], go[2], ready[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pass), 0);
    ASSERT_EQ(pipe(go), 0);
    ASSERT_EQ(pipe(ready), 0);

    TestSupport::Children children;
    // The first holder keeps the client's end until told to hand it on, then closes its own copy.
    pid_t first = children.run([&] {
        char c;
        if (read(go[0], &c, 1) != 1 || !sendDescriptor(pass[0], client)) return 1;
        close(client);
        if (write(ready[1], "h", 1) != 1) return 1;
        pause();
        return 0;
    });
    ASSERT_GT(first, 0);
    close(client);  // this process holds the served end only
    EXPECT_EQ(PeerProcess::ofTcpSocket(served), first);
    EXPECT_EQ(PeerProcess::ofTcpSocket(served), first) << "asked again over the same connection";

    pid_t second = children.run([&] {
        int kept = receiveDescriptor(pass[1]);
        if (kept < 0 || write(ready[1], "r", 1) != 1) return 1;
        pause();
        return 0;
    });
    ASSERT_GT(second, 0);
    ASSERT_EQ(write(go[1], "g", 1), 1);
    char c;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    ASSERT_EQ(read(ready[0], &c, 1), 1);  // handed on by the first, taken by the second
    EXPECT_EQ(PeerProcess::ofTcpSocket(served), second) << "the first holder closed its copy";

    kill(second, SIGKILL);
    EXPECT_EQ(children.wait(second), -1);
    EXPECT_EQ(PeerProcess::ofTcpSocket(served), -1) << "nobody holds the other end any more";
    for (int fd : {served, listener, pass[0], pass[1], go[0], go[1], ready[0], ready[1]}) close(fd);
}
