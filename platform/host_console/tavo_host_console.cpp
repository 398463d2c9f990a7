// tavo_host_console: the host side of a model process's host channel, for tests, ./run.sh and
// driving a partition by hand. It connects to the process's request (receive) port and then to its
// reply (send) port, sends system commands given on the command line or typed on stdin, waits for
// the one-byte acknowledgement of each request, acknowledges and prints every reply, and keeps the
// connection alive with a feedback request well within the target's 7 s silence limit.
// "acquire" asks an acquisition group for frames: the group's size and a free-running trigger,
// then one host-ready per frame received; frames are counted, not printed slice by slice.
//
// Single-threaded: one poll() loop over stdin and the two sockets. POSIX only.
#include "executive/TavoHostWire.h"
#include "executive/acquisition/TavoAcqGroups.h"

#include <arpa/inet.h>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

namespace {

struct Options {
    const char* host = "127.0.0.1";
    int recvPort = 0;
    int sendPort = 0;
    int nbSubsys = 1;
    double waitSec = 1.0;      // after the last command, keep reading this long (<0: until EOF/quit)
    double keepAliveSec = 3.0; // 0: off
    double silenceSec = 0.0;   // nothing received on the reply connection this long fails the console; 0: off
    bool interactive = false;
    bool rawHex = false;
};

int gReqSock = -1;
int gRepSock = -1;
int gPendingAcks = 0;
int gSilentFeedbacks = 0; // feedback replies caused by keep-alives, not printed
unsigned char gRepBuf[1 << 17];
size_t gRepLen = 0;

// Acquisition frames (clients 6 + group, command 62): the bytes of the frame being reassembled,
// its announced length, the frames received, and the groups that get a host-ready after each.
constexpr int kAcqFirstClient = 6;
constexpr int kAcqHostGroups = 25;
constexpr int16_t kAcqFrameCmd = 62;
constexpr long kAcqSampleHeader = 26;
// The most data a target's frame can announce: a group's block stays below INT_MAX less the
// client memory's extra bytes (the acquisition refuses a larger one), and a frame lies behind the
// group's header in it. A frame announcing more is no target's and is never gathered.
constexpr size_t kAcqFrameMax = static_cast<size_t>(INT_MAX) - CS_FRAME_EXTRA - TAVO_ACQ_HEADER_SIZE;
struct AcqStream {
    size_t bytes = 0;
    size_t expected = 0;
    long frames = 0;
    bool autoReady = false;
    // The frame's sample header (its first slice): the pass of its first sample, the steps
    // between two samples and the samples it holds; the pass that the next frame starts at
    // when none is lost in between (negative before the first frame), the samples lost and those
    // received twice (a frame that begins before the previous one ended).
    double first = 0;
    long skip = 1;
    long samples = 0;
    double next = -1;
    long lost = 0;
    long repeated = 0;
    // The frame's data, kept only to print its values (--values).
    std::vector<unsigned char> data;
};
// --values: after each frame, its latest sample's values in signal order.
bool gPrintValues = false;

// "values group=G pass=P count=N V1 ... VN": the last sample of the frame in `a.data`, by the
// position of each signal in the group, so that a caller names them from the group's signal list.
void printLatestValues(int group, const AcqStream& a) {
    const size_t head = 7 + static_cast<size_t>(kAcqSampleHeader);
    if (a.data.size() < head) return;
    uint16_t fix, dyn, ids;
    memcpy(&fix, a.data.data() + 7 + 4, 2);
    memcpy(&dyn, a.data.data() + 7 + 6, 2);
    memcpy(&ids, a.data.data() + 7 + 8, 2);
    const size_t values = static_cast<size_t>(fix) + dyn;
    const size_t start = head + 8u * ids;
    if (values == 0 || a.samples <= 0 || start + 8 * values * static_cast<size_t>(a.samples) > a.data.size()) {
        printf("values group=%d none\n", group);
        return;
    }
    const unsigned char* last = a.data.data() + start + 8 * values * static_cast<size_t>(a.samples - 1);
    printf("values group=%d pass=%.17g count=%zu", group,
           a.first + static_cast<double>(a.samples - 1) * static_cast<double>(a.skip), values);
    for (size_t i = 0; i < values; ++i) {
        double v;
        memcpy(&v, last + 8 * i, 8);
        printf(" %.17g", v);
    }
    printf("\n");
}
AcqStream gAcq[kAcqHostGroups];
bool gAcqAsked = false;

double nowSec() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

// An error line on stderr, after what stdout holds: both usually go to one log, where an error
// written while stdout's buffer ends inside a line would cut that line in two.
__attribute__((format(printf, 1, 2))) void sayError(const char* fmt, ...) {
    fflush(stdout);
    va_list ap;
    va_start(ap, fmt);
    vfprintf(stderr, fmt, ap);
    va_end(ap);
}

// The exit status of a console whose target fell silent past --silence-limit: apart from 1 (the
// target closed, a failed connect), so that whoever started it can tell a dead host channel.
constexpr int kExitSilentTarget = 3;

void usage() {
    fprintf(stderr,
            "usage: tavo_host_console --recv-port N --send-port N [--host ADDR] [--source ADDR] [--nb-subsys N]\n"
            "                         [--wait SECONDS] [--keepalive SECONDS] [--silence-limit SECONDS] [-i] [--hex]\n"
            "                         [--values] [COMMAND ...]\n"
            "  --silence-limit: nothing received on the reply connection for that long (0 to 86400 s;\n"
            "            0, the default: no limit) ends the console with status 3, said on stderr\n"
            "  --values: after each acquisition frame, \"values group=G pass=P count=N V1 .. VN\",\n"
            "            the latest sample's values in the order of the group's signals\n"
            "commands (separate several with ','; in interactive mode one per line):\n"
            "  pause | execute [STOP [PAUSE]] | step | calc-step SECONDS | reset | disconnect\n"
            "  feedback | infos | time-info STOP PAUSE | trim | time-vector FILE | code N\n"
            "  acquire GROUP SAMPLES  (frames of SAMPLES samples, free-running, host-ready after each)\n"
            "  ready GROUP          (one host-ready for the group's next frame)\n"
            "  raw CLIENT HEX...   (any request: client id and data bytes in hex)\n"
            "  sleep SECONDS | quit\n");
}

bool writeAll(int fd, const void* data, size_t len) {
    const char* p = static_cast<const char*>(data);
    while (len > 0) {
        ssize_t n = send(fd, p, len, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        len -= static_cast<size_t>(n);
    }
    return true;
}

// The local address the console connects from (--source); the system's choice when empty.
const char* gSourceAddr = nullptr;

int connectTo(const char* host, int port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    if (inet_pton(AF_INET, host, &addr.sin_addr) != 1) {
        sayError("error: '%s' is not a dotted IPv4 address\n", host);
        return -1;
    }
    for (int attempt = 0; attempt < 50; ++attempt) {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return -1;
        if (gSourceAddr != nullptr) {
            sockaddr_in local{};
            local.sin_family = AF_INET;
            if (inet_pton(AF_INET, gSourceAddr, &local.sin_addr) != 1 ||
                bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
                sayError("error: cannot connect from '%s' (%s)\n", gSourceAddr, strerror(errno));
                close(fd);
                return -1;
            }
        }
        if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
            int one = 1;
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            return fd;
        }
        close(fd);
        usleep(100000);
    }
    sayError("error: cannot connect to %s:%d (%s)\n", host, port, strerror(errno));
    return -1;
}

bool sendRequest(int clientId, const void* data, int32_t len) {
    HostRequestHeader h{clientId, len};
    unsigned char buf[TAVO_HOST_HEADER_SIZE + sizeof(SYSTEM_COMMAND) + 4096];
    if (len < 0 || static_cast<size_t>(len) > sizeof buf - sizeof h) return false;
    memcpy(buf, &h, sizeof h);
    memcpy(buf + sizeof h, data, static_cast<size_t>(len));
    if (!writeAll(gReqSock, buf, sizeof h + static_cast<size_t>(len))) {
        sayError("error: request connection lost\n");
        return false;
    }
    ++gPendingAcks;
    return true;
}

bool sendSystem(uint8_t code, int nbSubsys, const void* args, size_t argsLen) {
    SYSTEM_COMMAND cmd;
    memset(&cmd, 0, sizeof cmd);
    cmd.h.len = sizeof cmd;
    cmd.h.commandCode = code;
    cmd.h.nbSubsys = static_cast<uint16_t>(nbSubsys);
    if (argsLen > sizeof cmd.u) argsLen = sizeof cmd.u;
    if (args) memcpy(&cmd.u, args, argsLen);
    return sendRequest(TAVO_HOST_CLIENT_SYSTEM, &cmd, static_cast<int32_t>(sizeof cmd));
}

// A probe-control request (client 3) for `group` (0-based): the header, then the records.
bool sendProbe(int group, int count, const unsigned char* records, size_t len) {
    unsigned char body[20 + 512];
    uint32_t head[5] = {static_cast<uint32_t>(group), static_cast<uint32_t>(count), 0, 0, 0};
    if (len > sizeof body - sizeof head) return false;
    memcpy(body, head, sizeof head);
    memcpy(body + sizeof head, records, len);
    return sendRequest(TAVO_HOST_CLIENT_PROBE, body, static_cast<int32_t>(sizeof head + len));
}

// Appends a command record of `len` bytes: the code, then `value` (when `len` leaves room).
size_t putRecord(unsigned char* at, uint32_t code, int32_t value, size_t len) {
    memset(at, 0, len);
    memcpy(at, &code, 4);
    if (len >= 8) memcpy(at + 4, &value, 4);
    return len;
}

bool sendHostReady(int group) {
    unsigned char rec[22];
    putRecord(rec, 45, 0, sizeof rec);
    return sendProbe(group, 1, rec, sizeof rec);
}

// Samples per frame and per packet (one packet a frame), and the group's own trigger with no
// block trigger anywhere: it fires at once, the group runs free.
bool sendAcquire(int group, int samples) {
    unsigned char recs[24 + 24 + 63];
    size_t n = putRecord(recs, 35, samples, 24);
    n += putRecord(recs + n, 36, samples, 24);
    n += putRecord(recs + n, 47, 0, 63);
    const uint32_t noBlockTrigger = 0xFFFFFFFFu;
    memcpy(recs + 24 + 24 + 43, &noBlockTrigger, 4); // "has signal" (offset 4) stays 0
    return sendProbe(group, 3, recs, n);
}

// A number written whole; NaN is none (a wait or a sleep of NaN never ends).
bool parseDouble(const char* s, double* v) {
    if (!s) return false;
    char* end = nullptr;
    errno = 0;
    *v = strtod(s, &end);
    return end != s && *end == '\0' && errno == 0 && !std::isnan(*v);
}

// A whole number from lo to hi.
bool parseWhole(const char* s, int lo, int hi, int* v) {
    double d = 0;
    if (!parseDouble(s, &d) || d < lo || d > hi || d != floor(d)) return false;
    *v = static_cast<int>(d);
    return true;
}

// Runs one command (words already split). Returns false on a fatal error or "quit".
bool runCommand(char** w, int n, const Options& o, double* sleepUntil) {
    if (n == 0) return true;
    const char* c = w[0];
    double a = 0, b = 0;
    if (!strcmp(c, "pause")) return sendSystem(SYS_PAUSE, o.nbSubsys, nullptr, 0);
    if (!strcmp(c, "step")) return sendSystem(SYS_SINGLE_STEP, o.nbSubsys, nullptr, 0);
    if (!strcmp(c, "reset")) return sendSystem(SYS_RESET, o.nbSubsys, nullptr, 0);
    if (!strcmp(c, "disconnect")) return sendSystem(SYS_DISCONNECT, o.nbSubsys, nullptr, 0);
    if (!strcmp(c, "feedback")) return sendSystem(SYS_FEEDBACK_REQUEST, o.nbSubsys, nullptr, 0);
    if (!strcmp(c, "infos")) return sendSystem(SYS_INFOS, o.nbSubsys, nullptr, 0);
    if (!strcmp(c, "trim")) return sendSystem(SYS_TRIM, o.nbSubsys, nullptr, 0);
    if (!strcmp(c, "quit")) return false;
    if (!strcmp(c, "execute")) {
        START_PARAMS p{};
        if (n > 1 && !parseDouble(w[1], &a)) goto bad;
        if (n > 2 && !parseDouble(w[2], &b)) goto bad;
        p.stopTime = a;
        p.pauseTime = b;
        return sendSystem(SYS_EXECUTE, o.nbSubsys, &p, sizeof p);
    }
    if (!strcmp(c, "calc-step")) {
        if (n < 2 || !parseDouble(w[1], &a)) goto bad;
        START_PARAMS p{};
        p.calcStep = static_cast<float>(a);
        return sendSystem(SYS_CALC_STEP, o.nbSubsys, &p, sizeof p);
    }
    if (!strcmp(c, "time-info")) {
        if (n < 3 || !parseDouble(w[1], &a) || !parseDouble(w[2], &b)) goto bad;
        TIME_INFO t{a, b};
        return sendSystem(SYS_TIME_INFO, o.nbSubsys, &t, sizeof t);
    }
    if (!strcmp(c, "time-vector")) {
        SET_TIME_VECTOR v{};
        if (n > 1) snprintf(v.filename, sizeof v.filename, "%s", w[1]);
        return sendSystem(SYS_SET_TIME_VECTOR, o.nbSubsys, &v, sizeof v);
    }
    if (!strcmp(c, "code")) {
        if (n < 2 || !parseDouble(w[1], &a) || a < 0 || a > 255) goto bad;
        return sendSystem(static_cast<uint8_t>(a), o.nbSubsys, nullptr, 0);
    }
    if (!strcmp(c, "acquire") || !strcmp(c, "ready")) {
        if (n < 2 || !parseDouble(w[1], &a) || a < 1 || a > kAcqHostGroups || a != floor(a)) goto bad;
        const int g = static_cast<int>(a) - 1;
        if (!strcmp(c, "ready")) return sendHostReady(g);
        if (n < 3 || !parseDouble(w[2], &b) || b < 1 || b > 1e8 || b != floor(b)) goto bad;
        gAcq[g].autoReady = true;
        gAcqAsked = true;
        return sendAcquire(g, static_cast<int>(b)) && sendHostReady(g);
    }
    if (!strcmp(c, "sleep")) {
        if (n < 2 || !parseDouble(w[1], &a) || a < 0) goto bad;
        *sleepUntil = nowSec() + a;
        return true;
    }
    if (!strcmp(c, "raw")) {
        if (n < 2 || !parseDouble(w[1], &a) || a < 0 || a > 0x7FFFFFFF || a != floor(a)) goto bad;
        static unsigned char data[4096];
        int len = 0;
        // Pairs of hex digits, every one of them: a request cut or read from a partial digit
        // would go out as if whole.
        for (int i = 2; i < n; ++i) {
            for (const char* h = w[i]; *h; h += 2) {
                if (!isxdigit(static_cast<unsigned char>(h[0])) || !isxdigit(static_cast<unsigned char>(h[1]))) {
                    sayError("error: raw: the data are pairs of hex digits (%.16s)\n", w[i]);
                    goto bad;
                }
                if (len == static_cast<int>(sizeof data)) {
                    sayError("error: raw: more than %zu bytes of data\n", sizeof data);
                    goto bad;
                }
                const char pair[3] = {h[0], h[1], '\0'};
                data[len++] = static_cast<unsigned char>(strtoul(pair, nullptr, 16));
            }
        }
        return sendRequest(static_cast<int>(a), data, len);
    }
bad:
    sayError("error: bad command: %s\n", c);
    usage();
    return true;
}

// Splits `line` at blanks and runs the ','-separated commands it holds.
bool runLine(char* line, const Options& o, double* sleepUntil) {
    char* words[64];
    int n = 0;
    for (char* tok = strtok(line, " \t\r\n"); tok; tok = strtok(nullptr, " \t\r\n")) {
        if (!strcmp(tok, ",")) {
            if (!runCommand(words, n, o, sleepUntil)) return false;
            n = 0;
        } else if (n < 64) {
            words[n++] = tok;
        }
    }
    return runCommand(words, n, o, sleepUntil);
}

// One slice of an acquisition frame: gathered; the frame is printed and counted once whole (its
// reply header announces the data size), and a group asked with "acquire" is ready again. False
// (said on stderr) for a frame larger than any a target sends.
bool frameSlice(const CS_REPLY& r, const unsigned char* msg, size_t len) {
    AcqStream& a = gAcq[r.clientId - kAcqFirstClient];
    const size_t data = len - TAVO_REPLY_HEADER_SIZE;
    if (a.bytes == 0 && data >= 7) {
        uint32_t size;
        memcpy(&size, msg + TAVO_REPLY_HEADER_SIZE + 2, 4);
        if (size > kAcqFrameMax) {
            sayError("error: group %d announced a frame of %u bytes, more than a target's frame holds (%zu)\n",
                    r.clientId - kAcqFirstClient + 1, size, kAcqFrameMax);
            return false;
        }
        a.expected = static_cast<size_t>(size) + 7;
        a.samples = 0;
        if (data >= 7 + kAcqSampleHeader) {
            // The sample header: skip (4), fixed and dynamic signals and identifiers (2 each),
            // the first sample's pass (8).
            const unsigned char* h = msg + TAVO_REPLY_HEADER_SIZE + 7;
            int32_t skip;
            uint16_t fix, dyn, ids;
            memcpy(&skip, h, 4);
            memcpy(&fix, h + 4, 2);
            memcpy(&dyn, h + 6, 2);
            memcpy(&ids, h + 8, 2);
            memcpy(&a.first, h + 10, 8);
            a.skip = skip > 1 ? skip : 1;
            const long values = static_cast<long>(fix) + dyn;
            const long area = static_cast<long>(size) - kAcqSampleHeader - 8L * ids;
            if (values > 0 && area > 0) a.samples = area / 8 / values;
        }
    }
    a.bytes += data;
    if (gPrintValues) {
        if (a.bytes == data) a.data.clear();
        a.data.insert(a.data.end(), msg + TAVO_REPLY_HEADER_SIZE, msg + len);
    }
    if (a.expected == 0 || a.bytes < a.expected) return true;
    ++a.frames;
    printf("reply client=%d cmd=%d inst=%d status=%d packet=%u last=%d len=%zu\n", r.clientId, r.cmdCode, r.cmdInst,
           r.status, r.packetId, r.bLastPacket, len);
    // Samples the host never got between the previous frame and this one, or got twice (the
    // time stamps of the two frames say so), counted and shown with the frame.
    long gap = 0, overlap = 0;
    if (a.next >= 0 && a.first > a.next) gap = std::lround((a.first - a.next) / static_cast<double>(a.skip));
    if (a.next >= 0 && a.first < a.next) overlap = std::lround((a.next - a.first) / static_cast<double>(a.skip));
    a.lost += gap;
    a.repeated += overlap;
    a.next = a.first + static_cast<double>(a.samples) * static_cast<double>(a.skip);
    printf("frame group=%d count=%ld bytes=%zu%s\n", r.clientId - kAcqFirstClient + 1, a.frames, a.bytes,
           a.bytes == a.expected ? "" : " (longer than announced)");
    printf("samples group=%d first=%.17g count=%ld gap=%ld\n", r.clientId - kAcqFirstClient + 1, a.first, a.samples,
           gap);
    if (overlap > 0)
        printf("overlap group=%d first=%.17g repeated=%ld\n", r.clientId - kAcqFirstClient + 1, a.first, overlap);
    if (gPrintValues) printLatestValues(r.clientId - kAcqFirstClient + 1, a);
    a.bytes = a.expected = 0;
    if (a.autoReady) sendHostReady(r.clientId - kAcqFirstClient);
    return true;
}

// The target's text as part of one console line: no byte of it may end the line or rewrite it on
// a terminal, or a target could print lines that read as the console's own ("frame ...").
// Control bytes are escaped (\n, \r, \xNN); with `continuation`, each line end instead starts a
// new line that begins with it.
void putTargetText(const char* text, int len, const char* continuation) {
    for (int i = 0; i < len; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '\n' && continuation != nullptr) {
            printf("\n%s", continuation);
        } else if (c == '\t' || (c >= 0x20 && c != 0x7f)) {
            putchar(c);
        } else if (c == '\n') {
            fputs("\\n", stdout);
        } else if (c == '\r') {
            fputs("\\r", stdout);
        } else {
            printf("\\x%02x", c);
        }
    }
}

// A parameter read (asked as client 1, code 50) or a signal read (client 4, codes 54 to 57) answered: its
// data gathered over its slices, then said on one line for a host that reads values from this
// console's output:
//   parameters status=S pages=N total=T count=C values= I:E=V ...   (entry I, element E)
//   signals cmd=K status=S count=C values= V ...
//   signals cmd=K status=22 refused="the target's reason"
// A value is printed exactly (17 digits); one the target marks as no float64 reads "nan".
// The replies name their client as the target's reply sender does: 2 for the parameters (asked as client 1).
constexpr int16_t kParamsClient = 2, kParamsRead = 50, kSignalsClient = 4, kSignalsFirst = 54, kSignalsLast = 57;
constexpr size_t kSignalsTextAt = 49 - TAVO_REPLY_HEADER_SIZE;  // in the data: behind the signals record
constexpr size_t kValuesReplyMost = 1 << 20;
std::vector<unsigned char> gValuesData;
int16_t gValuesClient = -1, gValuesCmd = 0;
bool gValuesCut = false;

bool isValuesReply(const CS_REPLY& r) {
    return (r.clientId == kParamsClient && r.cmdCode == kParamsRead) ||
           (r.clientId == kSignalsClient && r.cmdCode >= kSignalsFirst && r.cmdCode <= kSignalsLast);
}

double valueAt(const unsigned char* p) {
    double v;
    memcpy(&v, p, sizeof v);
    return v;
}

void printValuesReply(const CS_REPLY& r) {
    const std::vector<unsigned char>& d = gValuesData;
    if (r.clientId == kParamsClient) {
        uint16_t count = 0, pages = 0;
        uint32_t total = 0;
        if (d.size() >= 8) {
            memcpy(&count, d.data(), 2);
            memcpy(&pages, d.data() + 2, 2);
            memcpy(&total, d.data() + 4, 4);
        }
        // Only the records the data hold: a count beyond them is the target's fault, not read past.
        size_t held = d.size() >= 8 ? (d.size() - 8) / 16 : 0;
        size_t shown = count < held ? count : held;
        printf("parameters status=%d pages=%u total=%u count=%zu%s values=", r.status, pages, total,
               shown, shown < count ? " (cut)" : "");
        for (size_t k = 0; k < shown; ++k) {
            const unsigned char* rec = d.data() + 8 + 16 * k;
            uint32_t entry, element;
            memcpy(&entry, rec, 4);
            memcpy(&element, rec + 4, 4);
            printf(" %u:%u=%.17g", entry, element, valueAt(rec + 8));
        }
        putchar('\n');
        return;
    }
    if (r.status != 0) {
        printf("signals cmd=%d status=%d refused=\"", r.cmdCode, r.status);
        if (d.size() > kSignalsTextAt) {
            size_t n = d.size() - kSignalsTextAt;
            if (r.msgLen >= 0 && static_cast<size_t>(r.msgLen) < n) n = static_cast<size_t>(r.msgLen);
            const char* text = reinterpret_cast<const char*>(d.data() + kSignalsTextAt);
            int textLen = static_cast<int>(n);
            while (textLen > 0 && text[textLen - 1] == '\0') --textLen;
            putTargetText(text, textLen, nullptr);
        }
        fputs("\"\n", stdout);
        return;
    }
    uint16_t count = 0;
    if (d.size() >= 2) memcpy(&count, d.data(), 2);
    size_t held = d.size() >= 2 ? (d.size() - 2) / 8 : 0;
    size_t shown = r.cmdCode == 55 ? 0 : (count < held ? count : held);
    printf("signals cmd=%d status=%d count=%u%s values=", r.cmdCode, r.status, count,
           r.cmdCode != 55 && shown < count ? " (cut)" : "");
    for (size_t k = 0; k < shown; ++k) printf(" %.17g", valueAt(d.data() + 2 + 8 * k));
    putchar('\n');
}

// One slice of a values reply; the line once its last slice came.
void valuesReplySlice(const CS_REPLY& r, const unsigned char* msg, size_t len) {
    if (r.packetId == 0 || r.clientId != gValuesClient || r.cmdCode != gValuesCmd) {
        gValuesData.clear();
        gValuesCut = false;
        gValuesClient = r.clientId;
        gValuesCmd = r.cmdCode;
    }
    if (len > TAVO_REPLY_HEADER_SIZE && gValuesData.size() + (len - TAVO_REPLY_HEADER_SIZE) <= kValuesReplyMost)
        gValuesData.insert(gValuesData.end(), msg + TAVO_REPLY_HEADER_SIZE, msg + len);
    else if (len > TAVO_REPLY_HEADER_SIZE)
        gValuesCut = true;
    if (!r.bLastPacket) return;
    if (gValuesCut) printf("%s reply of more than %zu bytes: not shown\n", r.clientId == kParamsClient ? "parameters" : "signals",
                           kValuesReplyMost);
    else printValuesReply(r);
    gValuesData.clear();
    gValuesClient = -1;
}

// False when the reply ends the console (said on stderr).
bool printReply(const unsigned char* msg, size_t len, const Options& o) {
    CS_REPLY r;
    memset(&r, 0, sizeof r);
    memcpy(&r, msg, len < sizeof r ? len : sizeof r);
    if (isValuesReply(r) && !o.rawHex) valuesReplySlice(r, msg, len);
    if (r.clientId >= kAcqFirstClient && r.clientId < kAcqFirstClient + kAcqHostGroups && r.cmdCode == kAcqFrameCmd &&
        !o.rawHex)
        return frameSlice(r, msg, len);
    if (r.clientId == 0 && r.cmdCode == SYS_FEEDBACK_REQUEST && r.cmdInst == 0 && gSilentFeedbacks > 0) {
        --gSilentFeedbacks;
        return true;
    }
    if (r.clientId == 0 && len >= TAVO_SYS_SLOT_TEXT_OFFSET) {
        const char* text = reinterpret_cast<const char*>(msg) + TAVO_SYS_SLOT_TEXT_OFFSET;
        int textLen = static_cast<int>(len) - TAVO_SYS_SLOT_TEXT_OFFSET;
        if (r.msgLen >= 0 && r.msgLen < textLen) textLen = r.msgLen;
        while (textLen > 0 && (text[textLen - 1] == '\0' || text[textLen - 1] == '\n')) --textLen;
        if (r.cmdCode == SYS_PRINT) {
            fputs("print: ", stdout);
            putTargetText(text, textLen, "print: ");
            putchar('\n');
        } else {
            printf("reply client=0 cmd=%d inst=%d status=%d subsys=%d state=%u text=\"", r.cmdCode, r.cmdInst, r.status,
                   r.nbSubsys, r.u.systemReply.state);
            putTargetText(text, textLen, nullptr);
            fputs("\"\n", stdout);
        }
    } else {
        printf("reply client=%d cmd=%d inst=%d status=%d packet=%u last=%d len=%zu\n", r.clientId, r.cmdCode,
               r.cmdInst, r.status, r.packetId, r.bLastPacket, len);
        if (o.rawHex) {
            for (size_t i = TAVO_REPLY_HEADER_SIZE; i < len; ++i) printf("%02x", msg[i]);
            printf("\n");
        }
    }
    return true;
}

// Set when an acknowledgement found the reply connection closed by the target: the target ended
// it, as when its close is read.
bool gReplyPeerGone = false;
bool ackRefused() {
    gReplyPeerGone = errno == EPIPE || errno == ECONNRESET;
    return false;
}

// Consumes complete replies from the reassembly buffer, acknowledging each.
// How long the reply connection is still read after the target closed the request connection.
constexpr double kDrainSec = 5.0;

// The replies that came together (a target sends a burst before it reads the acknowledgements)
// are printed, written out once and acknowledged in one write, in their order.
bool drainReplies(const Options& o) {
    char acks[256];
    size_t nAcks = 0;
    size_t at = 0;
    bool ok = true;
    while (gRepLen - at >= TAVO_REPLY_HEADER_SIZE) {
        int32_t total;
        memcpy(&total, gRepBuf + at + offsetof(CS_REPLY, totalLen), sizeof total);
        if (total < TAVO_REPLY_HEADER_SIZE || static_cast<size_t>(total) > sizeof gRepBuf) {
            sayError("error: reply with invalid length %d\n", total);
            ok = false;
            break;
        }
        if (gRepLen - at < static_cast<size_t>(total)) break;
        if (!printReply(gRepBuf + at, static_cast<size_t>(total), o)) {
            ok = false;
            break;
        }
        acks[nAcks++] = static_cast<char>(total & 0xff);
        at += static_cast<size_t>(total);
        if (nAcks == sizeof acks) {
            fflush(stdout);
            if (!writeAll(gRepSock, acks, nAcks)) return ackRefused();
            nAcks = 0;
        }
    }
    fflush(stdout);
    if (nAcks > 0 && !writeAll(gRepSock, acks, nAcks)) return ackRefused();
    memmove(gRepBuf, gRepBuf + at, gRepLen - at);
    gRepLen -= at;
    return ok;
}

void printFrameCount() {
    if (!gAcqAsked) return;
    long total = 0, lost = 0, repeated = 0;
    for (const AcqStream& a : gAcq) {
        total += a.frames;
        lost += a.lost;
        repeated += a.repeated;
    }
    printf("frames received: %ld\n", total);
    printf("samples lost between frames: %ld\n", lost);
    printf("samples repeated between frames: %ld\n", repeated);
    fflush(stdout);
}

} // namespace

// Reads the options into o and the index of the first command word into *first. -1 to go on, else
// the process's exit status (help, or a usage error).
int parseOptions(int argc, char** argv, Options& o, int* first) {
    *first = argc;
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        double v = 0;
        bool hasValue = i + 1 < argc;
        if (!strcmp(a, "--host") && hasValue) o.host = argv[++i];
        else if (!strcmp(a, "--source") && hasValue) gSourceAddr = argv[++i];
        else if (!strcmp(a, "--recv-port") && hasValue && parseWhole(argv[i + 1], 1, 65535, &o.recvPort)) ++i;
        else if (!strcmp(a, "--send-port") && hasValue && parseWhole(argv[i + 1], 1, 65535, &o.sendPort)) ++i;
        else if (!strcmp(a, "--nb-subsys") && hasValue && parseWhole(argv[i + 1], 1, 65535, &o.nbSubsys)) ++i;
        else if (!strcmp(a, "--wait") && hasValue && parseDouble(argv[i + 1], &v)) o.waitSec = v, ++i;
        else if (!strcmp(a, "--keepalive") && hasValue && parseDouble(argv[i + 1], &v)) o.keepAliveSec = v, ++i;
        else if (!strcmp(a, "--silence-limit") && hasValue && parseDouble(argv[i + 1], &v) && v >= 0 && v <= 86400)
            o.silenceSec = v, ++i;
        else if (!strcmp(a, "-i") || !strcmp(a, "--interactive")) o.interactive = true;
        else if (!strcmp(a, "--hex")) o.rawHex = true;
        else if (!strcmp(a, "--values")) gPrintValues = true;
        else if (!strcmp(a, "-h") || !strcmp(a, "--help")) { usage(); return 0; }
        else if (a[0] == '-' && a[1] == '-') { usage(); return 2; }
        else { *first = i; break; }
    }
    if (o.recvPort <= 0 || o.recvPort > 65535 || o.sendPort <= 0 || o.sendPort > 65535 || o.keepAliveSec < 0 ||
        o.keepAliveSec > 6.5) {
        if (o.keepAliveSec > 6.5) sayError("error: the keep-alive must stay below the 7 s limit\n");
        usage();
        return 2;
    }
    return -1;
}

// What the console's loop keeps between its turns.
struct Session {
    const Options& o;
    int argc;
    char** argv;
    double sleepUntil = 0;
    // Command-line commands run first, in order; "sleep" pauses between them.
    int nextArg;
    bool stdinOpen;
    bool quit = false;
    double lastRequest;
    double endTime = 0;
    bool finished = false;
    // Once the target closes the request connection, what it sent on the reply connection before
    // its end (the last frames and prints of a run) is still read, until that one closes too.
    bool requestClosed = false;
    int requestClosedStatus = 0;
    double drainUntil = 0;
    double lastReceived;
    char line[8192];
    size_t lineLen = 0;
    bool droppingLine = false;

    Session(const Options& options, int count, char** words, int first)
        : o(options), argc(count), argv(words), nextArg(first), stdinOpen(options.interactive),
          lastRequest(nowSec()), lastReceived(nowSec()) {}
};

// Runs the command-line commands that are due, each the words up to the next ",".
void runDueArguments(Session& s, double& now) {
    while (!s.quit && s.nextArg < s.argc && now >= s.sleepUntil) {
        char* words[64];
        int n = 0;
        while (s.nextArg < s.argc && strcmp(s.argv[s.nextArg], ",") && n < 64) words[n++] = s.argv[s.nextArg++];
        if (s.nextArg < s.argc && !strcmp(s.argv[s.nextArg], ",")) ++s.nextArg;
        if (!runCommand(words, n, s.o, &s.sleepUntil)) s.quit = true;
        s.lastRequest = now = nowSec();
    }
}

// Reads the acknowledgements of the requests; false once the target closed the request connection.
bool readRequestAcks(Session& s) {
    char acks[256];
    ssize_t n = recv(gReqSock, acks, sizeof acks, 0);
    if (n <= 0) {
        printf("request connection closed by the target\n");
        fflush(stdout);
        s.requestClosed = true;
        s.requestClosedStatus = gPendingAcks > 0 || !s.finished ? 1 : 0;
        s.drainUntil = nowSec() + kDrainSec;
        s.stdinOpen = false;
        return false;
    }
    gPendingAcks -= static_cast<int>(n);
    if (gPendingAcks < 0) gPendingAcks = 0;
    return true;
}

// Reads and handles the replies that came. -1 to go on, else the process's exit status.
int readReplies(Session& s) {
    ssize_t n = recv(gRepSock, gRepBuf + gRepLen, sizeof gRepBuf - gRepLen, 0);
    if (n > 0) gRepLen += static_cast<size_t>(n), s.lastReceived = nowSec();
    if (n > 0 && drainReplies(s.o)) return -1;
    // However the replies end, what came is counted.
    if (n > 0 && !gReplyPeerGone) {
        printFrameCount();
        return 1;
    }
    printf("reply connection closed by the target\n");
    fflush(stdout);
    printFrameCount();
    if (s.requestClosed) return s.requestClosedStatus;
    return s.finished ? 0 : 1;
}

// Reads standard input and runs each complete line that came.
void readCommandLines(Session& s) {
    ssize_t n = read(0, s.line + s.lineLen, sizeof s.line - 1 - s.lineLen);
    if (n <= 0) {
        s.stdinOpen = false;
        return;
    }
    s.lineLen += static_cast<size_t>(n);
    char* nl;
    while ((nl = static_cast<char*>(memchr(s.line, '\n', s.lineLen))) != nullptr) {
        *nl = '\0';
        size_t used = static_cast<size_t>(nl - s.line) + 1;
        if (s.droppingLine) {
            s.droppingLine = false;  // the end of an over-long line
        } else if (!runLine(s.line, s.o, &s.sleepUntil)) {
            s.quit = true;
        }
        memmove(s.line, s.line + used, s.lineLen - used);
        s.lineLen -= used;
        s.lastRequest = nowSec();
    }
    if (s.lineLen == sizeof s.line - 1) {
        // Run in pieces it would be other commands: it is dropped to its end, and said.
        if (!s.droppingLine)
            sayError("error: a command line longer than %zu bytes was dropped\n", sizeof s.line - 2);
        s.droppingLine = true;
        s.lineLen = 0;
    }
}

int main(int argc, char** argv) {
    Options o;
    int first = argc;
    const int parsed = parseOptions(argc, argv, o, &first);
    if (parsed >= 0) return parsed;
    signal(SIGPIPE, SIG_IGN);

    gReqSock = connectTo(o.host, o.recvPort);
    if (gReqSock < 0) return 1;
    gRepSock = connectTo(o.host, o.sendPort);
    if (gRepSock < 0) return 1;
    printf("connected to %s (requests %d, replies %d)\n", o.host, o.recvPort, o.sendPort);
    fflush(stdout);

    Session s(o, argc, argv, first);
    for (;;) {
        double now = nowSec();
        runDueArguments(s, now);
        bool commandsDone = s.nextArg >= argc && now >= s.sleepUntil;
        if (!s.finished && (s.quit || (commandsDone && !s.stdinOpen))) {
            s.finished = true;
            s.endTime = s.quit ? now + 0.3 : (o.waitSec < 0 ? HUGE_VAL : now + o.waitSec);
            s.nextArg = argc;
            s.stdinOpen = false;
        }
        if (s.finished && now >= s.endTime && gPendingAcks == 0) break;
        if (s.requestClosed && now >= s.drainUntil) {
            printf("reply connection still open %.0f s after the request connection closed\n", kDrainSec);
            fflush(stdout);
            printFrameCount();
            return s.requestClosedStatus;
        }
        if (o.silenceSec > 0 && !s.requestClosed && now - s.lastReceived > o.silenceSec) {
            sayError("error: nothing received from the target %s (replies %d) for %.1f s (the limit is %g s)\n",
                    o.host, o.sendPort, now - s.lastReceived, o.silenceSec);
            printFrameCount();
            return kExitSilentTarget;
        }
        if (o.keepAliveSec > 0 && now - s.lastRequest >= o.keepAliveSec) {
            if (!sendSystem(SYS_FEEDBACK_REQUEST, o.nbSubsys, nullptr, 0)) return 1;
            ++gSilentFeedbacks;
            s.lastRequest = now;
        }

        pollfd fds[3];
        int nfds = 0;
        fds[nfds++] = {s.requestClosed ? -1 : gReqSock, POLLIN, 0};
        fds[nfds++] = {gRepSock, POLLIN, 0};
        if (s.stdinOpen) fds[nfds++] = {0, POLLIN, 0};
        int r = poll(fds, static_cast<nfds_t>(nfds), 100);
        if (r < 0 && errno != EINTR) return 1;
        if (r <= 0) continue;
        if (fds[0].revents && !readRequestAcks(s)) continue;
        if (fds[1].revents) {
            const int status = readReplies(s);
            if (status >= 0) return status;
        }
        if (s.stdinOpen && nfds == 3 && fds[2].revents) readCommandLines(s);
    }
    close(gRepSock);
    close(gReqSock);
    printFrameCount();
    return 0;
}
