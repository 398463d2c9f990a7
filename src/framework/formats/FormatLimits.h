// FormatLimits: the process-wide bounds the decoders hold outside input to, below the start-up
// file cap (system/File.h): how many bytes one compressed MAT element may inflate to (object
// documents are kilobytes; a deflated run of zeros inflates a thousandfold), and how long one
// text of a text document (a line's name or value, a list item, a quoted string) may be, and how
// many bytes of request bodies the process's object servers may hold pending at once.
// Each is a setting: set before a decode (a test, a tool reading larger files), read at its start;
// a process takes them from its environment at start-up (readEnvironment, from System::initialize).
// Thread-safety: relaxed atomics; a decode already running keeps what it read.
#pragma once

#include "system/File.h"
#include "system/String.h"
#include "system/Types.h"

namespace FormatLimits {

constexpr U64 kDefaultInflatedElementBytes = U64(64) << 20;
constexpr U64 kDefaultTextBytes = U64(16) << 20;
constexpr U64 kDefaultPendingBodyBytes = U64(48) << 20;

// Bytes a compressed MAT element may inflate to, its own tag included.
U64 inflatedElementBytes();
void setInflatedElementBytes(U64 bytes);

// Bytes of one text of a text document.
U64 textBytes();
void setTextBytes(U64 bytes);

// Bytes of request bodies (and heads held without a thread) pending in the process, all its
// object servers together (the HTTP servers' default bound).
U64 pendingBodyBytes();
void setPendingBodyBytes(U64 bytes);

// The environment's settings of the bounds: TAVO_TEXT_BOUND_MB, TAVO_MAT_ELEMENT_BOUND_MB and
// TAVO_HTTP_PENDING_BODY_MB.
constexpr char const* kTextBoundVariable = "TAVO_TEXT_BOUND_MB";
constexpr char const* kElementBoundVariable = "TAVO_MAT_ELEMENT_BOUND_MB";
constexpr char const* kPendingBodyBoundVariable = "TAVO_HTTP_PENDING_BODY_MB";
// Largest number of megabytes any may be: below the start-up file cap.
constexpr U64 kMaxBoundMegabytes = (File::kStartupFileMaxBytes >> 20) - 1;
// Each variable that is set must be the whole text of a decimal number of megabytes from 1 to
// kMaxBoundMegabytes. An empty text when every set variable is such a number (its bound is then
// set; an unset variable leaves its bound alone); else the refusal, naming the variable and its
// escaped text, and no bound changed.
String readEnvironment();

}  // namespace FormatLimits
