// Blocks for memory the lock faults in whole: huge pages where they are given and the lock allows
// them, a plain zero-filled allocation wherever either is refused.
#include "executive/TavoLockedBlock.h"

#include <gtest/gtest.h>

#include <linux/capability.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace {

constexpr size_t kHuge = 2u * 1024 * 1024;
constexpr size_t kLists = 1440048;  // the send queue's two request lists

int refuseAdvice(void*, size_t, int)
{
    errno = EINVAL;
    return -1;
}

// The smaps lines of the mapping that holds `addr`.
std::string mappingOf(const void* addr)
{
    std::ifstream in("/proc/self/smaps");
    std::string line, found;
    const uintptr_t a = reinterpret_cast<uintptr_t>(addr);
    bool inside = false;
    while (std::getline(in, line)) {
        unsigned long from = 0, to = 0;
        if (sscanf(line.c_str(), "%lx-%lx ", &from, &to) == 2) {  // a mapping's first line
            if (inside) break;
            inside = a >= from && a < to;
        }
        if (inside) found += line + "\n";
    }
    return found;
}

int mapCount()
{
    std::ifstream in("/proc/self/maps");
    std::string line;
    int n = 0;
    while (std::getline(in, line)) ++n;
    return n;
}

void expectZeroAndWritable(void* base, size_t bytes)
{
    const unsigned char* p = static_cast<const unsigned char*>(base);
    for (size_t i = 0; i < bytes; i += 4093) ASSERT_EQ(p[i], 0u) << "byte " << i;
    ASSERT_EQ(p[bytes - 1], 0u);
    memset(base, 0xA5, bytes);
}

struct Case {
    const char* name;
    int lockAsked;
    size_t hugeBytes;
    int lockUnbounded;
    bool adviceRefused;
    bool huge;  // expected form
};

TEST(LockedBlock, HugePagesOnlyWhereGivenAndTheLockAllowsThem)
{
    const Case cases[] = {
        {"huge pages given, lock unbounded", 1, kHuge, 1, false, true},
        {"huge pages refused (never, or disabled for the process)", 1, 0, 1, false, false},
        {"lock bounded by its limit", 1, kHuge, 0, false, false},
        {"no lock asked", 0, kHuge, 1, false, false},
        {"advice refused", 1, kHuge, 1, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TavoLockedBlockTerms terms{c.lockAsked, c.hugeBytes, c.lockUnbounded, c.adviceRefused ? refuseAdvice : nullptr};
        const int mapsBefore = mapCount();
        TavoLockedBlock block{};
        void* p = TavoLockedBlock_Alloc(kLists, &terms, &block);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(block.base, p);
        if (c.huge) {
            EXPECT_EQ(block.mapped, kHuge);
            EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % kHuge, 0u);
            const std::string m = mappingOf(p);
            EXPECT_NE(m.find(" hg"), std::string::npos) << m;  // advised for huge pages
        } else {
            EXPECT_EQ(block.mapped, 0u);
            // A refused huge map leaves nothing behind.
            if (c.adviceRefused) {
                EXPECT_LE(mapCount(), mapsBefore + 1);
            }
        }
        expectZeroAndWritable(p, kLists);
        TavoLockedBlock_Free(&block);
        EXPECT_EQ(block.base, nullptr);
        EXPECT_EQ(block.mapped, 0u);
        TavoLockedBlock_Free(&block);  // an empty block: nothing
    }
}

// Where the machine gives huge pages, the lock faults a huge block in whole pages: the fewer faults
// the block exists for.
TEST(LockedBlock, TheLockFaultsAHugeBlockInHugePages)
{
    TavoLockedBlockTerms terms;
    TavoLockedBlock_Terms(1, &terms);
    if (terms.hugeBytes == 0 || !terms.lockUnbounded) GTEST_SKIP() << "no huge pages or a bounded lock here";
    TavoLockedBlock block{};
    void* p = TavoLockedBlock_Alloc(kLists, &terms, &block);
    ASSERT_NE(p, nullptr);
    ASSERT_GT(block.mapped, 0u);
    ASSERT_EQ(mlock(p, block.mapped), 0) << strerror(errno);
    const std::string m = mappingOf(p);
    unsigned long hugeKb = 0;
    const size_t at = m.find("AnonHugePages:");
    ASSERT_NE(at, std::string::npos) << m;
    sscanf(m.c_str() + at, "AnonHugePages: %lu", &hugeKb);
    // The kernel may have no free huge page at the moment: then the block is small pages, as calloc.
    if (hugeKb == 0) GTEST_SKIP() << "no free huge page at the moment";
    EXPECT_EQ(hugeKb * 1024, block.mapped);
    expectZeroAndWritable(p, kLists);
    munlock(p, block.mapped);
    TavoLockedBlock_Free(&block);
}

// The terms as the process finds them, each refusal forced in a child of its own.
int childTerms(void (*force)(), TavoLockedBlockTerms* out)
{
    int fds[2];
    if (pipe(fds) != 0) return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        force();
        TavoLockedBlockTerms t;
        TavoLockedBlock_Terms(1, &t);
        ssize_t w = write(fds[1], &t, sizeof t);
        _exit(w == static_cast<ssize_t>(sizeof t) ? 0 : 1);
    }
    close(fds[1]);
    ssize_t r = read(fds[0], out, sizeof *out);
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return r == static_cast<ssize_t>(sizeof *out) && WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : -1;
}

void disableHugePages() { prctl(PR_SET_THP_DISABLE, 1, 0, 0, 0); }

void boundTheLock()
{
    rlimit small{64 * 1024, 64 * 1024};
    setrlimit(RLIMIT_MEMLOCK, &small);
    // Without the privilege: the limit then binds (dropping a capability is always allowed).
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    if (syscall(SYS_capget, &header, data) == 0) {
        data[0].effective &= ~(1u << 14);  // CAP_IPC_LOCK
        syscall(SYS_capset, &header, data);
    }
}

void nothing() {}

TEST(LockedBlock, TermsSeeTheProcessRefusals)
{
    TavoLockedBlockTerms plain{}, noHuge{}, bounded{};
    ASSERT_EQ(childTerms(nothing, &plain), 0);
    ASSERT_EQ(childTerms(disableHugePages, &noHuge), 0);
    ASSERT_EQ(childTerms(boundTheLock, &bounded), 0);
    EXPECT_EQ(noHuge.hugeBytes, 0u) << "huge pages disabled for the process";
    EXPECT_EQ(bounded.lockUnbounded, 0) << "a lock bounded by RLIMIT_MEMLOCK without CAP_IPC_LOCK";
    // The unforced terms follow the machine: huge pages as its setting says.
    std::ifstream in("/sys/kernel/mm/transparent_hugepage/enabled");
    std::stringstream setting;
    setting << in.rdbuf();
    const bool given = setting.str().find("[always]") != std::string::npos || setting.str().find("[madvise]") != std::string::npos;
    EXPECT_EQ(plain.hugeBytes > 0, given) << setting.str();
    // Without the lock nothing gains from huge pages.
    TavoLockedBlockTerms unlocked;
    TavoLockedBlock_Terms(0, &unlocked);
    EXPECT_EQ(unlocked.hugeBytes, 0u);
}

}  // namespace
