// logAt: a log line at an explicit level (1 detail, 2 information, 4 warning, 8 error) with
// "%0"-style values, for the messages of the roots that name their level.
#pragma once

#include "system/Log.h"
#include "system/Stringizer.h"

template <class... A>
inline void logAt(int level, char const* format, A const&... values)
{
    LogDetail::logWith(level, format, StringizerDetail::makeStringizer(values)...);
}
