// Environment variables as heap copies and comparisons.
//
// Thread-safety: safe while nobody changes the environment.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// A heap copy of the variable's value (the caller frees it); NULL when unset or out of memory.
char* dupenv(const char* env_var);
// -1 when unset or out of memory; else -1, 0 or 1 as the value compares with `value` (bytes as
// unsigned characters, case-sensitive).
int envcmp(const char* env_var, const char* value);

#ifdef __cplusplus
}
#endif
