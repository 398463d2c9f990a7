// The solver's thread count and cores (see the header).
#include "phasor/ThreadSetup.h"

#include "phasor/GridletApi.h"
#include "phasor/TvOrvo.h"
#include "system/Conversions.h"
#include "system/Excerpt.h"
#include "system/Log.h"
#include "system/Posix.h"
#include "system/Stringizer.h"
#include "system/TavoCores.h"

namespace Orvo {
namespace SFun {

namespace {
// Turns GRIDLET_THREADS into a thread count and a KMP_AFFINITY core list. setupThreading lowers
// the caller's maximum to what the machine allows, then doSetupThreading reads the variable, has
// count_cores_from_epthreads check and count its items, and falls back to defaultCoreList when the
// variable is unset or asks for too much. The affinity text is process-wide state, written just
// before the count is handed back. A malformed setting ends as the block's error, with the exact
// reason logged through badCores.
char const* const kFunction = "Status Orvo::SFun::count_cores_from_epthreads(const List<String> &, int &)";

// A core list that cannot be used, said in the words of the setting it came from; after the check
// that refused it, when there is one.
Status badCores(char const* why, String const& item, char const* check = nullptr, int line = 0) {
    String told = String::format("GRIDLET_THREADS: %0 \"%1\"", why, excerptOf(item));
    if (check == nullptr) return Log::report(STATUS_FAILURE, told);
    return Log::report(STATUS_FAILURE, check, kFunction, "HelperFuns", line, told);
}

// A whole decimal number, nothing else.
bool toCore(String const& text, unsigned& value) {
    // At most nine digits are accepted, so the largest value is 999999999 and the multiplication
    // below cannot overflow an unsigned.
    if (text.isEmpty() || text.parseNumber() != text.getCount() || text.getCount() > 9) return false;
    value = 0;
    for (int i = 0; i < text.getCount(); ++i) value = value * 10 + static_cast<unsigned>(text[i] - '0');
    return true;
}
}  // namespace

// Adds 1 for a single core and last - first + 1 for a range: "2" and "4-7" give 1 + 4 = 5.
// Overlaps are not merged, so "2" and "2-3" count as 3. On failure count holds the sum of the
// items before the bad one.
Status count_cores_from_epthreads(List<String> const& items, int& count) {
    count = 0;
    // Counted wide and held at the largest int: ranges of up to 10^9 cores each would wrap an
    // int to a negative count that passes for a small one.
    long long total = 0;
    auto add = [&total, &count](long long n) {
        total += n;
        count = total > 2147483647LL ? 2147483647 : static_cast<int>(total);
    };
    if (items.getCount() == 0)
        return Log::report(STATUS_FAILURE, "threads_list.getCount() > 0", kFunction, "HelperFuns", __LINE__,
                           "GRIDLET_THREADS names no core: give cores as \"2,4-7\"");
    for (int i = 0; i < items.getCount(); ++i) {
        List<String> range;
        items[i].splitString('-', range);
        if (range.getCount() <= 1) {
            // A single core: it must be a number, since the text goes into KMP_AFFINITY as it is.
            unsigned core = 0;
            if (!toCore(items[i], core)) return badCores("the core is not a whole number:", items[i]);
            add(1);
        } else if (range.getCount() == 2) {
            unsigned th0 = 0, th1 = 0;
            if (!toCore(range[0], th0))
                return badCores("the first core of the range is not a whole number:", items[i],
                                "stringToValue(range[0], th0) > 0", __LINE__);
            if (!toCore(range[1], th1))
                return badCores("the last core of the range is not a whole number:", items[i],
                                "stringToValue(range[1], th1) > 0", __LINE__);
            if (th1 < th0) return badCores("the range ends before it starts:", items[i], "th1 >= th0", __LINE__);
            // Widened before the subtraction, so the arithmetic is done in long long. Both ends
            // belong to the range: "4-4" is one core.
            add(static_cast<long long>(th1) - th0 + 1);
        } else {
            return badCores("a range is two cores joined by one '-':", items[i]);
        }
    }
    return STATUS_SUCCESS;
}

// Walks upward from core 2 until n cores are taken, growing the current range while cores are
// adjacent. With n = 3 and cores 4 and 5 in rtMask it takes 2 and 3, skips 4 and 5, then takes 6:
// "2-3,6-6". With n = 0 the list is empty.
String defaultCoreList(int n, unsigned rtMask) {
    String list;
    int first = -1, last = -1, taken = 0;
    auto flush = [&]() {
        if (first < 0) return;
        if (!list.isEmpty()) list += ',';
        list += String::format("%0-%1", first, last);
    };
    for (int core = 2; taken < n; ++core) {
        // The mask describes cores 0 to 31; the test on core comes first because shifting a 32-bit
        // value by 32 or more is undefined. Higher cores count as free.
        if (core < 32 && (rtMask & (1u << core)) != 0) continue;
        if (first >= 0 && core == last + 1) {
            last = core;
        } else {
            flush();
            first = last = core;
        }
        ++taken;
    }
    // The last range is still open when the loop ends and would otherwise be missing from the
    // list.
    flush();
    return list;
}

namespace {
String defaultCores(int n) {
    int map[65];
    // Just the returned mask is used; the map is a buffer the call requires.
    return defaultCoreList(n, TavoSetAssignedCores(map));
}
}  // namespace

// threads stays 0 until the end, so a refused setting leaves no count behind. With GRIDLET_THREADS
// "2,4-7" and maxThreads 8 the result is 5 threads on the cores as written; with maxThreads 4 it
// is 4 threads on the default list, "2-5" when no core is masked.
SfunStatus doSetupThreading(int maxThreads, int& threads, TvOrvo& block) {
    threads = 0;
    if (maxThreads < 1) maxThreads = 1;  // a machine of 1-2 cores still gets one thread
    String value = Posix::getEnv("GRIDLET_THREADS");
    String message, cores;
    int n = 0;
    if (value.isEmpty()) {
        n = 1;
        message = String::format("GRIDLET_THREADS is not set -> Gridlet can use %0 thread(s)", n);
        cores = defaultCores(n);
        message += String::format(". Using default cores configuration [%0]", cores);
    } else {
        List<String> items;
        value.splitString(',', items);
        int c = 0;
        if (count_cores_from_epthreads(items, c) == STATUS_FAILURE || c == 0)
            return sfun_error(String::format("Bad GRIDLET_THREADS value: %0", value), block);
        if (c <= maxThreads) {
            n = c;
            message = String::format("GRIDLET_THREADS=%0 -> Gridlet can use %1 thread(s)", value, c);
            // The user's text goes into the affinity unchanged, which is why each item had to pass
            // the numeric checks first.
            cores = value;
        } else {
            n = maxThreads;
            message = String::format("GRIDLET_THREADS=%0 -> %1 threads asked but Gridlet can use only %2 thread(s)",
                                     value, c, maxThreads);
            cores = defaultCores(maxThreads);
            message += String::format(". Using default cores configuration [%0]", cores);
        }
    }
    String affinity = String::format("explicit,proclist=[%0],verbose", cores);
    Posix::setEnv("KMP_AFFINITY", affinity);
    Log::info("[ORVO]KMP_AFFINITY=%0", affinity);
    Log::info("[ORVO]%0", message);
    threads = n;
    return sfun_success(block);
}

SfunStatus setupThreading(Service* service, int maxThreads, int& threads, TvOrvo& block) {
    int cores = 0;
    if (Gridlet::getMachineCoreCount(service, &cores) == STATUS_FAILURE)
        return sfun_error("[ORVO]error calling getMachineCoreCount", block);
    // On 8 cores the limit is 6, so a request for 10 becomes 6 with a warning. On 1 or 2 cores the
    // difference is zero or less and is raised to 1.
    int limit = cores - 2;
    if (limit < 1) limit = 1;
    if (maxThreads > limit) {
        Log::warning("[ORVO]Maximum number of threads used by Gridlet simulation will be reduced from %0 to %1 due to "
                     "hardware limitations",
                     maxThreads, limit);
        maxThreads = limit;
    }
    if (doSetupThreading(maxThreads, threads, block) == STATUS_FAILURE) return STATUS_FAILURE;
    return sfun_success(block);
}

}  // namespace SFun
}  // namespace Orvo
