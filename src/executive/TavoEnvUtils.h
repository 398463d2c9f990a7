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

// Checked parses of a whole text (leading and trailing blanks refused, nothing may follow the
// number, no wrap-around): 1 and *out set when `text` is an integer (decimal) or a finite number
// in decimal notation (no hex float, no word) within [min, max]; 0 and *out untouched otherwise.
int TavoParseLong(const char* text, long min, long max, long* out);
int TavoParseDouble(const char* text, double min, double max, double* out);
// The variable read with the checks above: 0 when unset (*out = fallback), 1 when valid, -1 when
// set but not valid (*out = fallback, and a warning naming the variable and the range is printed).
int TavoEnvLong(const char* env_var, long min, long max, long fallback, long* out);
int TavoEnvDouble(const char* env_var, double min, double max, double fallback, double* out);

#ifdef __cplusplus
}
#endif
