// The IP-change event: arming is one-shot (every armed event signalled once, then forgotten),
// arming twice is arming once, a destroyed event is forgotten, a netlink socket that cannot be
// opened gives -1, and a real link change seen through netlink signals the armed events. The real
// change is made only inside a network namespace of a child process, so the machine's own
// interfaces are never touched.
#include "system/IpChangeWatcher.h"

#include <gtest/gtest.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <thread>

#include "system/Event.h"
#include "system/tests/child_process.h"

namespace {

// A quiet stand-in for the netlink socket: one end of a socket pair nobody writes to, so only
// notifyChange makes changes.
int gPeer = -1;
int quietSocket() {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, fds) != 0) return -1;
    if (gPeer >= 0) ::close(gPeer);
    gPeer = fds[1];
    return fds[0];
}
int noSocket() { return -1; }

class IpChangeTest : public ::testing::Test {
protected:
    void SetUp() override {
        IpChangeWatcher::shutdown();
        IpChangeWatcher::setSocketOpener(&quietSocket);
    }
    void TearDown() override {
        IpChangeWatcher::shutdown();  // the watcher thread does not outlive the test
        IpChangeWatcher::setSocketOpener(nullptr);
        if (gPeer >= 0) ::close(gPeer);
        gPeer = -1;
    }
};

TEST_F(IpChangeTest, ArmedEventsAreSignalledOnceThenForgotten)
{
    Event a(false, false), b(false, false);
    ASSERT_EQ(int(Event::createIpChangedEvent(a)), 0);
    ASSERT_EQ(int(Event::createIpChangedEvent(b)), 0);
    ASSERT_EQ(int(Event::createIpChangedEvent(a)), 0);  // arming twice is arming once
    EXPECT_TRUE(IpChangeWatcher::isRunning());
    EXPECT_EQ(IpChangeWatcher::getArmedCount(), 2);
    EXPECT_TRUE(IpChangeWatcher::isArmed(&a));
    EXPECT_EQ(a.waitForSignal(0), -1);

    IpChangeWatcher::notifyChange();
    EXPECT_EQ(a.waitForSignal(0), 0);
    EXPECT_EQ(b.waitForSignal(0), 0);
    EXPECT_EQ(IpChangeWatcher::getArmedCount(), 0);
    EXPECT_FALSE(IpChangeWatcher::isArmed(&a));

    // Not armed any more: the next change passes them by until they are armed again.
    a.clearSignal();
    b.clearSignal();
    IpChangeWatcher::notifyChange();
    EXPECT_EQ(a.waitForSignal(0), -1);
    EXPECT_EQ(b.waitForSignal(0), -1);
    ASSERT_EQ(int(Event::createIpChangedEvent(b)), 0);
    IpChangeWatcher::notifyChange();
    EXPECT_EQ(a.waitForSignal(0), -1);
    EXPECT_EQ(b.waitForSignal(0), 0);
}

TEST_F(IpChangeTest, DestroyedEventIsForgotten)
{
    Event kept(false, false);
    Event* gone = new Event(false, false);
    ASSERT_EQ(int(Event::createIpChangedEvent(*gone)), 0);
    ASSERT_EQ(int(Event::createIpChangedEvent(kept)), 0);
    delete gone;
    EXPECT_EQ(IpChangeWatcher::getArmedCount(), 1);
    IpChangeWatcher::notifyChange();  // must not touch the destroyed event
    EXPECT_EQ(kept.waitForSignal(0), 0);
}

TEST_F(IpChangeTest, WaitingThreadWakesOnChange)
{
    Event e(false, false);
    ASSERT_EQ(int(Event::createIpChangedEvent(e)), 0);
    List<Event*> events;
    Event other(false, false);
    events.pushBackItem(&other);
    events.pushBackItem(&e);
    int found = -2;
    std::thread waiter([&] { found = Event::waitForFirst(events, 10000); });
    usleep(20000);
    IpChangeWatcher::notifyChange();
    waiter.join();
    EXPECT_EQ(found, 1);
}

TEST_F(IpChangeTest, UnopenableSocketGivesFailureAndArmsNothing)
{
    IpChangeWatcher::setSocketOpener(&noSocket);
    Event e(false, false);
    EXPECT_EQ(int(Event::createIpChangedEvent(e)), -1);
    EXPECT_FALSE(IpChangeWatcher::isArmed(&e));
    EXPECT_FALSE(IpChangeWatcher::isRunning());
    EXPECT_EQ(IpChangeWatcher::getArmedCount(), 0);

    IpChangeWatcher::setSocketOpener(&quietSocket);
    EXPECT_EQ(int(Event::createIpChangedEvent(e)), 0);
}

// A netlink socket of the route family that hears no kernel groups: only unicasts reach it.
int gWatched = -1;
int unicastOnlyNetlink() {
    int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        ::close(fd);
        fd = -1;
    }
    gWatched = fd;
    return fd;
}

U32 portOf(int fd) {
    sockaddr_nl address{};
    socklen_t length = sizeof address;
    return getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0 ? address.nl_pid : 0;
}

// Sends an address-change message from a user-space netlink socket to port.
bool forgeChange(U32 port) {
    int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd < 0) return false;
    struct {
        nlmsghdr header;
        ifaddrmsg body;
    } message{};
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = RTM_NEWADDR;
    message.body.ifa_family = AF_INET;
    sockaddr_nl to{};
    to.nl_family = AF_NETLINK;
    to.nl_pid = port;
    bool sent = sendto(fd, &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&to), sizeof to) ==
                ssize_t(sizeof message);
    ::close(fd);
    return sent;
}

TEST_F(IpChangeTest, MessagesFromUserSpaceSendersAreIgnored)
{
    // The forgery reaches a netlink socket of ours, so it would reach the watcher's too.
    int probe = unicastOnlyNetlink();
    ASSERT_GE(probe, 0);
    gWatched = -1;
    ASSERT_TRUE(forgeChange(portOf(probe)));
    char buffer[256];
    pollfd waiting{probe, POLLIN, 0};
    ASSERT_EQ(1, poll(&waiting, 1, 1000));
    EXPECT_GT(recv(probe, buffer, sizeof buffer, 0), 0);
    ::close(probe);

    IpChangeWatcher::setSocketOpener(&unicastOnlyNetlink);
    Event e(false, false);
    ASSERT_EQ(int(Event::createIpChangedEvent(e)), 0);
    ASSERT_GE(gWatched, 0);
    ASSERT_TRUE(forgeChange(portOf(gWatched)));
    EXPECT_EQ(int(e.waitForSignal(300)), -1);
    EXPECT_TRUE(IpChangeWatcher::isArmed(&e));
}

// Sets or clears IFF_UP of the loopback interface of the caller's network namespace.
bool setLoopbackUp(bool up) {
    int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0) return false;
    ifreq req;
    std::memset(&req, 0, sizeof req);
    std::strncpy(req.ifr_name, "lo", IFNAMSIZ - 1);
    bool ok = ioctl(s, SIOCGIFFLAGS, &req) == 0;
    if (ok) {
        if (up)
            req.ifr_flags = short(req.ifr_flags | IFF_UP);
        else
            req.ifr_flags = short(req.ifr_flags & ~IFF_UP);
        ok = ioctl(s, SIOCSIFFLAGS, &req) == 0;
    }
    ::close(s);
    return ok;
}

constexpr int NO_NAMESPACE = 77;

TEST_F(IpChangeTest, RealLinkChangeInPrivateNamespaceSignalsArmedEvents)
{
    IpChangeWatcher::setSocketOpener(nullptr);  // the real netlink socket
    TestSupport::Children children;
    pid_t pid = children.run([] {
        // The child is single-threaded after fork, as a new user namespace requires.
        if (unshare(CLONE_NEWNET) != 0 && unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0)
            return NO_NAMESPACE;
        Event first(false, false), second(false, false);
        if (Event::createIpChangedEvent(first) != 0) return 1;
        if (!setLoopbackUp(true)) return NO_NAMESPACE;
        if (first.waitForSignal(10000) != 0) return 2;
        first.clearSignal();
        if (Event::createIpChangedEvent(second) != 0) return 3;
        if (!setLoopbackUp(false)) return 4;
        if (second.waitForSignal(10000) != 0) return 5;
        if (first.waitForSignal(0) == 0) return 6;  // one-shot: not signalled by the second change
        IpChangeWatcher::shutdown();
        return 0;
    });
    ASSERT_GT(pid, 0);
    int code = children.wait(pid, 30000);
    if (code == NO_NAMESPACE) GTEST_SKIP() << "no private network namespace available";
    EXPECT_EQ(code, 0);
}

}  // namespace
