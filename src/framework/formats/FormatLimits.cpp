// The decoders' bounds on outside input: see FormatLimits.h.
#include "framework/formats/FormatLimits.h"

#include <atomic>

namespace {
std::atomic<U64> gInflatedElementBytes{FormatLimits::kDefaultInflatedElementBytes};
std::atomic<U64> gTextBytes{FormatLimits::kDefaultTextBytes};
}  // namespace

namespace FormatLimits {

U64 inflatedElementBytes() { return gInflatedElementBytes.load(std::memory_order_relaxed); }
void setInflatedElementBytes(U64 bytes) { gInflatedElementBytes.store(bytes, std::memory_order_relaxed); }

U64 textBytes() { return gTextBytes.load(std::memory_order_relaxed); }
void setTextBytes(U64 bytes) { gTextBytes.store(bytes, std::memory_order_relaxed); }

}  // namespace FormatLimits
