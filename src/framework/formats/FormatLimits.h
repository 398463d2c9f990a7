// FormatLimits: the process-wide bounds the decoders hold outside input to, below the start-up
// file cap (system/File.h): how many bytes one compressed MAT element may inflate to (object
// documents are kilobytes; a deflated run of zeros inflates a thousandfold), and how long one
// text of a text document (a line's name or value, a list item, a quoted string) may be.
// Each is a setting: set before a decode (a test, a tool reading larger files), read at its start.
// Thread-safety: relaxed atomics; a decode already running keeps what it read.
#pragma once

#include "system/Types.h"

namespace FormatLimits {

constexpr U64 kDefaultInflatedElementBytes = U64(64) << 20;
constexpr U64 kDefaultTextBytes = U64(16) << 20;

// Bytes a compressed MAT element may inflate to, its own tag included.
U64 inflatedElementBytes();
void setInflatedElementBytes(U64 bytes);

// Bytes of one text of a text document.
U64 textBytes();
void setTextBytes(U64 bytes);

}  // namespace FormatLimits
