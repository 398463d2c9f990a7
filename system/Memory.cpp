/*
 * Hands out raw and object memory and keeps a count per allocation site. The createNew forms
 * allocate first and pass through track only when the memory was had and the flag is not 0, so
 * failed requests are never counted. Counts only rise, since nothing here lowers them on release:
 * they tell allocations made, not objects alive. The reporting calls read the same map under the
 * same mutex.
 */
#include "system/Memory.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <tuple>

#include "system/String.h"

namespace {

typedef std::tuple<std::string, std::string, int> Site;

struct Tracker {
    std::mutex mutex;
    std::map<Site, U64> counts;
};

// Built on first use and never destroyed, so allocations during static initialisation and exit
// are tracked too.
Tracker& tracker() {
    static Tracker* instance = new Tracker;
    return *instance;
}

// The key's strings are built before the lock is taken, which keeps the locked part short. A site
// seen for the first time starts at 0 and becomes 1.
void track(char const* label, char const* file, int line) {
    Tracker& t = tracker();
    Site site(label ? label : "", file ? file : "", line);
    std::lock_guard<std::mutex> guard(t.mutex);
    ++t.counts[site];
}

// A write may take only part: of 100 bytes with 60 taken, text moves on by 60 and 40 remain for
// the next turn.
bool writeAll(int fd, char const* text, size_t count) {
    while (count > 0) {
        ssize_t n = ::write(fd, text, count);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        text += n;
        count -= size_t(n);
    }
    return true;
}

}  // namespace

void* Memory::allocateBuffer(MemSize size) { return size ? std::malloc(size) : nullptr; }

void Memory::zeroRange(void* address, MemSize count) {
    if (address && count) std::memset(address, 0, count);
}

void Memory::release(void* address) { std::free(address); }

void Memory::rawCopy(void const* source, MemSize count, void* destination) {
    if (source && destination && count) std::memcpy(destination, source, count);
}

// The text is gathered under the lock but written after it is released, so a slow descriptor does
// not hold up tracked allocations.
Status Memory::dumpTracked(int fd) {
    std::string text;
    {
        Tracker& t = tracker();
        std::lock_guard<std::mutex> guard(t.mutex);
        char number[32];
        for (auto const& [site, count] : t.counts) {
            std::snprintf(number, sizeof number, "%llu ", count);
            text += number;
            text += std::get<0>(site);
            text += ' ';
            text += std::get<1>(site);
            std::snprintf(number, sizeof number, ":%d\n", std::get<2>(site));
            text += number;
        }
    }
    return writeAll(fd, text.data(), text.size()) ? STATUS_SUCCESS : STATUS_FAILURE;
}

U64 Memory::getTrackedCount(char const* label) {
    std::string wanted(label ? label : "");
    Tracker& t = tracker();
    std::lock_guard<std::mutex> guard(t.mutex);
    U64 total = 0;
    for (auto const& [site, count] : t.counts)
        if (std::get<0>(site) == wanted) total += count;
    return total;
}

void* createNew(MemSize size, int flag, char const* label, char const* file, int line) {
    // A size of 0 asks for 1 byte, so null means failure alone.
    void* memory = ::operator new(size ? size : 1, std::nothrow);
    if (memory && flag != 0) track(label, file, line);
    return memory;
}

void* createNew(MemSize size, int flag, String const& label, char const* file, int line) {
    void* memory = ::operator new(size ? size : 1, std::nothrow);
    if (memory && flag != 0) {
        std::string text(label.getBegin() ? label.getBegin() : "", size_t(label.getCount()));
        track(text.c_str(), file, line);
    }
    return memory;
}

void* createNewAligned(MemSize size, MemSize alignment, int flag, char const* label, char const* file,
                       int line) {
    // Alignments the ordinary operator new already meets must go through it, to match the plain
    // delete used later.
    if (alignment <= __STDCPP_DEFAULT_NEW_ALIGNMENT__) return createNew(size, flag, label, file, line);
    void* memory = ::operator new(size ? size : 1, std::align_val_t(alignment), std::nothrow);
    if (memory && flag != 0) track(label, file, line);
    return memory;
}
