// What the link doubles of the lone-process test variants share (<model>_under_doubles, never
// shipped): the values a receive hands the partition, from TAVO_TEST_RECEIVED, and the progress
// line the test reads, in the mapped file named by TAVO_TEST_MODEL_OUT.
//
// Thread-safety: the partition's main thread only (the link calls).
#pragma once

#include <stddef.h>

// Overwrites up to `n` of `values` from TAVO_TEST_RECEIVED ("v0,v1,..."); the rest keep theirs.
void linkDoubleReceived(double* values, int n);
// Maps `size` bytes of the TAVO_TEST_MODEL_OUT file, blank (once; nothing when it is not set).
void linkDoubleOpenOut(size_t size);
// Rewrites the mapped line (cut to its size); nothing before linkDoubleOpenOut mapped it.
void linkDoubleWriteLine(const char* format, ...) __attribute__((format(printf, 1, 2)));
