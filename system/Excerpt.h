// excerptOf: a short, printable quotation of outside input for a message. Bytes outside printable
// ASCII (and the backslash) are written \xNN, and the text is cut after maxBytes input bytes with
// "...", so a log line never carries more than a few words of a file or request, nor its control
// bytes. Thread-safe (no shared state).
#pragma once

#include "system/String.h"

String excerptOf(String const& text, int maxBytes = 24);
String excerptOf(char const* begin, char const* end, int maxBytes = 24);
