// Field utilities for test output: a field is the first word after a ':' in a line of text.
//
// Thread-safety: re-entrant.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Pairs the fields of `expected` and `obtained` by order. An expected field "!" matches anything; '.'
// matches any one character. 0 all matched; 1 a mismatch or `obtained` has fewer fields; -1 a NULL
// argument or no memory.
int TvCompareFields(char* obtained, char* expected);
// Field number `index` (0 = first colon): its name and content (each cut at 99 characters; outputs of
// at least 100 bytes, NULL to skip). 0 found; -1 fewer than index + 1 colons (outputs untouched).
int TvExtractField(char* str, char* fieldname, char* fieldcontent, unsigned index);

#ifdef __cplusplus
}
#endif
