// logAt: a log line of the exchange manager at an explicit level (1 detail, 2 information,
// 4 warning, 8 error) with "%0"-style values.
#pragma once

#include "system/Log.h"
#include "system/Stringizer.h"

namespace Tavo {
template <class... A>
inline void logAt(int level, char const* format, A const&... values) {
    LogDetail::logWith(level, format, StringizerDetail::makeStringizer(values)...);
}
}  // namespace Tavo
