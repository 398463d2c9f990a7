// The reference of bench/loop_latency.py's host request-to-reply figure: a bare server that serves
// a request as a stepping process does, at its next timer tick. A receive thread reads each
// request (REQUEST bytes), acknowledges it with one byte at once and hands it to the tick thread;
// the tick thread wakes at every tick of PERIOD_S (absolute clock_nanosleep, on CORE at the FIFO
// PRIORITY when given and allowed) and sends the REPLY-byte answer of a request handed to it; the
// client's one-byte acknowledgement of that answer is read by the receive thread, which runs at the
// round-robin RECEIVE_PRIORITY when given (as a model's host receive thread does). One connection
// on 127.0.0.1; the port is printed on the first line of standard output.
// Usage: host_reply_reference PERIOD_S REQUEST REPLY [CORE PRIORITY [RECEIVE_PRIORITY]]
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <sched.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

bool readAll(int fd, char* p, size_t n) {
    while (n > 0) {
        ssize_t r = recv(fd, p, n, 0);
        if (r <= 0) {
            if (r < 0 && errno == EINTR) continue;
            return false;
        }
        p += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

bool writeAll(int fd, char const* p, size_t n) {
    while (n > 0) {
        ssize_t r = send(fd, p, n, MSG_NOSIGNAL);
        if (r <= 0) {
            if (r < 0 && errno == EINTR) continue;
            return false;
        }
        p += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4 && argc != 6 && argc != 7) {
        std::fprintf(stderr, "usage: host_reply_reference PERIOD_S REQUEST REPLY [CORE PRIORITY [RECEIVE_PRIORITY]]\n");
        return 2;
    }
    double period = std::strtod(argv[1], nullptr);
    long request = std::strtol(argv[2], nullptr, 10), reply = std::strtol(argv[3], nullptr, 10);
    if (!(period > 0.0 && period < 10.0) || request <= 0 || request > (1 << 20) || reply <= 0 || reply > (1 << 20)) {
        std::fprintf(stderr, "host_reply_reference: period 0 to 10 s, sizes 1 to 1 MiB\n");
        return 2;
    }
    int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(listener, 1) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        std::perror("host_reply_reference: listen");
        return 1;
    }
    std::printf("%d\n", ntohs(addr.sin_port));
    std::fflush(stdout);
    int conn = accept(listener, nullptr, nullptr);
    if (conn < 0) {
        std::perror("host_reply_reference: accept");
        return 1;
    }
    int one = 1;
    setsockopt(conn, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);

    std::atomic<int> handed{0};
    std::atomic<bool> done{false};
    std::thread ticks([&] {
        if (argc >= 6) {
            cpu_set_t set;
            CPU_ZERO(&set);
            CPU_SET(std::atoi(argv[4]), &set);
            pthread_setaffinity_np(pthread_self(), sizeof set, &set);
            sched_param sp{};
            sp.sched_priority = std::atoi(argv[5]);
            pthread_setschedparam(pthread_self(), SCHED_FIFO, &sp);  // refused when not root: runs as it is
        }
        std::vector<char> answer(static_cast<size_t>(reply), 0);
        int64_t const step = static_cast<int64_t>(period * 1e9);
        timespec t;
        clock_gettime(CLOCK_MONOTONIC, &t);
        int64_t next = static_cast<int64_t>(t.tv_sec) * 1000000000LL + t.tv_nsec;
        while (!done.load(std::memory_order_relaxed)) {
            next += step;
            t.tv_sec = static_cast<time_t>(next / 1000000000LL);
            t.tv_nsec = static_cast<long>(next % 1000000000LL);
            while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &t, nullptr) == EINTR) {
            }
            // Periods that passed while late are not made up, as the loop's timer merges them.
            timespec now;
            clock_gettime(CLOCK_MONOTONIC, &now);
            int64_t nowNs = static_cast<int64_t>(now.tv_sec) * 1000000000LL + now.tv_nsec;
            if (nowNs - next > step) next += (nowNs - next) / step * step;
            for (int n = handed.exchange(0); n > 0; --n)
                if (!writeAll(conn, answer.data(), answer.size())) done = true;
        }
    });
    if (argc == 7) {
        sched_param sp{};
        sp.sched_priority = std::atoi(argv[6]);
        pthread_setschedparam(pthread_self(), SCHED_RR, &sp);  // refused when not root: runs as it is
    }
    std::vector<char> in(static_cast<size_t>(request));
    char ack = 1, theirs = 0;
    while (readAll(conn, in.data(), in.size())) {
        if (!writeAll(conn, &ack, 1)) break;
        handed.fetch_add(1);
        if (!readAll(conn, &theirs, 1)) break;
    }
    done = true;
    ticks.join();
    close(conn);
    close(listener);
    return 0;
}
