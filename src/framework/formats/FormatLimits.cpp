// The decoders' bounds on outside input: see FormatLimits.h.
#include "framework/formats/FormatLimits.h"

#include <atomic>
#include <cstdlib>

#include "system/Conversions.h"
#include "system/Excerpt.h"
#include "system/Stringizer.h"

namespace {
std::atomic<U64> gInflatedElementBytes{FormatLimits::kDefaultInflatedElementBytes};
std::atomic<U64> gTextBytes{FormatLimits::kDefaultTextBytes};
std::atomic<U64> gPendingBodyBytes{FormatLimits::kDefaultPendingBodyBytes};
}  // namespace

namespace FormatLimits {

U64 inflatedElementBytes() { return gInflatedElementBytes.load(std::memory_order_relaxed); }
void setInflatedElementBytes(U64 bytes) { gInflatedElementBytes.store(bytes, std::memory_order_relaxed); }

U64 textBytes() { return gTextBytes.load(std::memory_order_relaxed); }
void setTextBytes(U64 bytes) { gTextBytes.store(bytes, std::memory_order_relaxed); }

U64 pendingBodyBytes() { return gPendingBodyBytes.load(std::memory_order_relaxed); }
void setPendingBodyBytes(U64 bytes) { gPendingBodyBytes.store(bytes, std::memory_order_relaxed); }

String readEnvironment()
{
    struct Bound {
        char const* variable;
        void (*set)(U64);
        U64 megabytes;
    } bounds[] = {{kTextBoundVariable, &setTextBytes, 0},
                  {kElementBoundVariable, &setInflatedElementBytes, 0},
                  {kPendingBodyBoundVariable, &setPendingBodyBytes, 0}};
    for (Bound& b : bounds) {
        char const* text = std::getenv(b.variable);
        if (text == nullptr) continue;
        long long megabytes = 0;
        if (!stringToValueExact(String(text), megabytes) || megabytes < 1 ||
            static_cast<U64>(megabytes) > kMaxBoundMegabytes)
            return String::format("%0 '%1' is not a whole number of megabytes from 1 to %2", b.variable,
                                  excerptOf(String(text)), kMaxBoundMegabytes);
        b.megabytes = static_cast<U64>(megabytes);
    }
    for (Bound const& b : bounds)
        if (b.megabytes != 0) b.set(b.megabytes << 20);
    return String();
}

}  // namespace FormatLimits
