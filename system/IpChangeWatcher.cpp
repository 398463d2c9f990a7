// The netlink watcher behind Event::createIpChangedEvent.
#include "system/IpChangeWatcher.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <mutex>
#include <new>

#include "system/Event.h"
#include "system/List.h"
#include "system/TavoLogC.h"
#include "system/Thread.h"

namespace {

// Events armed in this process; lets ~Event skip the registry when nothing is armed.
constinit std::atomic<int> gArmedCount{0};

class WatcherThread : public Thread {
public:
    WatcherThread(int netlinkFd, int wakeFd) : mNetlinkFd(netlinkFd), mWakeFd(wakeFd) {}
    Status body() override;

    int const mNetlinkFd;
    int const mWakeFd;

private:
    bool drain();
};

struct Registry {
    std::mutex mutex;
    List<Posix::Event*> armed;
    WatcherThread* thread = nullptr;  // the running (or ended, not yet joined) watcher
    pid_t owner = 0;                  // the process that started it
    IpChangeWatcher::SocketOpener opener = nullptr;
};

void lockForFork();
void unlockAfterFork();
void unlockInChild();

Registry& registry() {
    static Registry* r = [] {
        Registry* made = new Registry();  // never destroyed: usable during exit
        // A fork while another thread holds the mutex must not leave the child locked out.
        pthread_atfork(&lockForFork, &unlockAfterFork, &unlockInChild);
        return made;
    }();
    return *r;
}

void lockForFork() { registry().mutex.lock(); }
void unlockAfterFork() { registry().mutex.unlock(); }
void unlockInChild() { registry().mutex.unlock(); }

// Under the mutex. In a child made by fork the parent's thread does not exist: drop its state
// (the inherited descriptors are the child's own copies) so the next arm starts afresh.
void forgetForeignLocked(Registry& r) {
    if (r.thread == nullptr || r.owner == getpid()) return;
    ::close(r.thread->mNetlinkFd);
    ::close(r.thread->mWakeFd);
    r.thread = nullptr;  // not joinable here; the object is abandoned
    r.armed.clear();
    gArmedCount.store(0, std::memory_order_release);
}

// Under the mutex: the thread taken out of the registry, to be joined and deleted outside it.
WatcherThread* takeThreadLocked(Registry& r) {
    WatcherThread* t = r.thread;
    r.thread = nullptr;
    return t;
}

void stopThread(WatcherThread* t) {
    if (t == nullptr) return;
    U64 one = 1;
    ssize_t w;
    do {
        w = ::write(t->mWakeFd, &one, sizeof one);
    } while (w < 0 && errno == EINTR);
    t->join();
    ::close(t->mNetlinkFd);
    ::close(t->mWakeFd);
    delete t;
}

// Core 0 serves the service threads; stay elsewhere when the process may not run there.
void pinToCoreZero() {
    cpu_set_t allowed;
    if (!Thread::getProcessAffinity(allowed) || !CPU_ISSET(0, &allowed)) return;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(0, &one);
    pthread_setaffinity_np(pthread_self(), sizeof one, &one);
}

// NLMSG_OK with the length compared as unsigned: the length stays signed, so a step of
// NLMSG_NEXT past the last message leaves it negative and ends the walk.
bool messageFits(nlmsghdr const* h, int remaining) {
    return remaining >= int(sizeof(nlmsghdr)) && h->nlmsg_len >= sizeof(nlmsghdr) &&
           h->nlmsg_len <= static_cast<unsigned>(remaining);
}

// Reads every queued message; true when one of them reports an address or link change.
bool WatcherThread::drain() {
    bool changed = false;
    alignas(nlmsghdr) char buffer[16384];
    for (;;) {
        sockaddr_nl from{};
        socklen_t fromLength = sizeof from;
        ssize_t n = recvfrom(mNetlinkFd, buffer, sizeof buffer, MSG_DONTWAIT,
                             reinterpret_cast<sockaddr*>(&from), &fromLength);
        if (n < 0) {
            if (errno == EINTR) continue;
            // The socket's queue overflowed: changes were lost, so one surely happened.
            if (errno == ENOBUFS) {
                changed = true;
                continue;
            }
            return changed;  // EAGAIN: drained
        }
        // Only the kernel speaks for the network; other senders are ignored.
        if (fromLength != sizeof from || from.nl_family != AF_NETLINK || from.nl_pid != 0) continue;
        int remaining = int(n);
        for (nlmsghdr const* h = reinterpret_cast<nlmsghdr const*>(buffer); messageFits(h, remaining);
             h = NLMSG_NEXT(h, remaining)) {
            switch (h->nlmsg_type) {
            case RTM_NEWADDR:
            case RTM_DELADDR:
            case RTM_NEWLINK:
            case RTM_DELLINK:
                changed = true;
                break;
            default:
                break;
            }
        }
    }
}

Status WatcherThread::body() {
    pinToCoreZero();
    pollfd fds[2] = {{mNetlinkFd, POLLIN, 0}, {mWakeFd, POLLIN, 0}};
    for (;;) {
        int rc = poll(fds, 2, -1);
        if (rc < 0) {
            if (errno == EINTR) continue;
            logWarning("IP-change watcher: poll failed; the watcher stops");
            return STATUS_FAILURE;
        }
        if (fds[1].revents != 0) return STATUS_SUCCESS;
        if ((fds[0].revents & POLLNVAL) != 0) return STATUS_FAILURE;
        if ((fds[0].revents & (POLLIN | POLLERR)) != 0 && drain()) IpChangeWatcher::notifyChange();
    }
}

}  // namespace

int IpChangeWatcher::openNetlinkSocket() {
    int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd < 0) return -1;
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    local.nl_groups = RTMGRP_IPV4_IFADDR | RTMGRP_LINK;
    if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

Status IpChangeWatcher::arm(Posix::Event& target) {
    Registry& r = registry();
    WatcherThread* ended = nullptr;
    Status result = STATUS_SUCCESS;
    {
        std::lock_guard<std::mutex> guard(r.mutex);
        forgetForeignLocked(r);
        if (r.thread != nullptr && !r.thread->isRunning()) ended = takeThreadLocked(r);
        if (r.thread == nullptr) {
            // The socket is bound before arm returns, so a change right after it is not missed.
            int netlinkFd = r.opener != nullptr ? r.opener() : openNetlinkSocket();
            int wakeFd = netlinkFd >= 0 ? eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK) : -1;
            WatcherThread* t = wakeFd >= 0 ? new (std::nothrow) WatcherThread(netlinkFd, wakeFd)
                                           : nullptr;
            if (t != nullptr && t->start(1048576) == STATUS_SUCCESS) {
                r.thread = t;
                r.owner = getpid();
            } else {
                delete t;
                if (wakeFd >= 0) ::close(wakeFd);
                if (netlinkFd >= 0) ::close(netlinkFd);
                result = STATUS_FAILURE;
            }
        }
        if (result == STATUS_SUCCESS && r.armed.findIndexOf(&target) < 0) {
            if (r.armed.pushBackItem(&target) == nullptr)
                result = STATUS_FAILURE;
            else
                gArmedCount.fetch_add(1, std::memory_order_acq_rel);
        }
    }
    stopThread(ended);
    return result;
}

void IpChangeWatcher::forget(Posix::Event* target) {
    if (gArmedCount.load(std::memory_order_acquire) == 0) return;
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.mutex);
    int i = r.armed.findIndexOf(target);
    if (i >= 0) {
        r.armed.removeItemAt(i);
        gArmedCount.fetch_sub(1, std::memory_order_acq_rel);
    }
}

bool IpChangeWatcher::isArmed(Posix::Event const* target) {
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.mutex);
    return r.armed.findIndexOf(const_cast<Posix::Event*>(target)) >= 0;
}

int IpChangeWatcher::getArmedCount() { return gArmedCount.load(std::memory_order_acquire); }

bool IpChangeWatcher::isRunning() {
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.mutex);
    return r.thread != nullptr && r.owner == getpid() && r.thread->isRunning();
}

void IpChangeWatcher::notifyChange() {
    Registry& r = registry();
    // Signalled under the mutex: an Event being destroyed waits in forget() until this is done.
    std::lock_guard<std::mutex> guard(r.mutex);
    for (Posix::Event* e : r.armed) e->setSignal();
    r.armed.clear();
    gArmedCount.store(0, std::memory_order_release);
}

void IpChangeWatcher::setSocketOpener(SocketOpener opener) {
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.mutex);
    r.opener = opener;
}

void IpChangeWatcher::shutdown() {
    Registry& r = registry();
    WatcherThread* t;
    {
        std::lock_guard<std::mutex> guard(r.mutex);
        forgetForeignLocked(r);
        t = takeThreadLocked(r);
        r.armed.clear();
        gArmedCount.store(0, std::memory_order_release);
    }
    stopThread(t);
}
