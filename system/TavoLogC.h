// C log functions of the System library, for the procedural side (executive, links, blocks).
// Each takes one formatted line of at most 511 characters. Safe on the real-time thread: they
// allocate nothing, make one write(2) per line on a non-blocking descriptor, and drop (and count)
// a line rather than block. They keep working when fd 1 and 2 are reopened on /dev/null.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

void logInfo(const char* text);         // level info; a missing trailing "\n" is added
void logInfoNoEnter(const char* text);  // level info; text passed unchanged
void logWarning(const char* text);      // level warning, console prefix "WARNING: "
void logError(const char* text);        // level error, console prefix "ERROR:   "

// Number of console lines dropped because the descriptor would have blocked.
unsigned long long logDroppedLineCount(void);

#ifdef __cplusplus
}
#endif
