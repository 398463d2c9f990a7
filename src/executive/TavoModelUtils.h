// Model utilities: names of the configuration sections and keys per target platform, the original
// model name and the subsystem name hidden in a partition's model name, name validation and small
// text functions.
//
// Thread-safety: re-entrant. Section and key names are constant texts returned by address.
#pragma once

#include <stddef.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

// Target platform codes.
#define TV_TARGET_NT 2
#define TV_TARGET_QNXNTO 3
#define TV_TARGET_REDHAWK 4
#define TV_TARGET_REDHAWK64 5
#define TV_TARGET_LINUX 6
#define TV_TARGET_PETALINUX 7

typedef enum TV_FTP_TRANSFER { TRANSFER_TARGET = 0, RETRIEVE_TARGET = 1 } TV_FTP_TRANSFER;
typedef enum TV_EXTRA_FILE_LC {
    TV_EXTRA_NONE = 0,
    TV_EXTRA_LOAD_COMPILE = 1,
    TV_EXTRA_COMPILATION_FILE = 2,
    TV_EXTRA_LOAD_FILE = 3
} TV_EXTRA_FILE_LC;

// Section and key names; NULL for a code not listed.
const char* GetCompilationSection(unsigned short target);
const char* GetEnvVarsSection(void);
const char* GetUserEnvVarsSection(void);
const char* GetUserEnvVarsSectionOLD(unsigned short target);
const char* GetNodeMappingSection(unsigned short target);
const char* GetDriveMappingSection(unsigned short target);
const char* GetDevEnvNodeKey(unsigned short target);
const char* GetUseGlobalSettingsSection(unsigned short target);
const char* GetTMFKey(void);
const char* GetTLCKey(void);
const char* GetTAVORT_ROOTKey(void);
const char* GetMATRIXX_ROOTKey(void);
const char* GetMATLAB_ROOTKey(void);
const char* GetCommonBinPath(unsigned short target);
const char* GetDefaultPathTAVORT_ROOT(unsigned short target);

// Section names copied into `buffer` (cut to bufferLen - 1, always terminated; "" when none applies).
void GetExtraFilesSectionEx(TV_FTP_TRANSFER upDown, TV_EXTRA_FILE_LC loadCompile, unsigned short targetPlatform,
                            char* buffer, int bufferLen);
void GetOldExtraFilesSection(unsigned short targetPlatform, char* buffer, int bufferLen);
void GetExtraTargetFilesSection(unsigned short target, char* buffer, int bufferLen);

// The first ',' not escaped by '\'; NULL when none.
char* FindSeparator(const char* buf);
// Copies the first `len` (at most 65535) characters of src without the escaping '\'; terminates dest.
void UnEscape(char* dest, const char* src, size_t len);
// Reads up to a newline (not kept), the end of the file or max - 1 characters; terminates buf.
// The number of characters stored; -1 when max <= 0.
int readLine(FILE* f, char* buf, int max);
char* strlwr(char* pSrc);  // in place; returns pSrc
char* strupr(char* pSrc);  // in place; returns pSrc
// Radix 10: "%d"; 16: "%x"; other: "???". Returns result (at least 12 bytes).
char* itoa(int val, char* result, int radix);
// 1 when the name begins with a letter and continues with letters, digits or '_'; else 0.
int IsValidTvName(char* name);
// "count/g1/g2/..." into groupList flags (allocatedGroups entries cleared first). 0;
// TAVO_GROUPS_EMPTY empty text; TAVO_GROUPS_OUT_OF_RANGE a group out of range (entries already set
// stay set).
int GetActiveGroups(char* stringGroups, int allocatedGroups, int* groupList);
enum { TAVO_GROUPS_OUT_OF_RANGE = 7, TAVO_GROUPS_EMPTY = 11 };

// The original model name of a partition model name ("<model>_<n>_sm_..."), lower case, into destName
// (cut to destName_size - 1); destName unchanged when there is no partition pattern.
void FindOriginalModelName(const char* sourceName, char* destName, const size_t destName_size);
// The subsystem name ("sm_..." when master, else "ss_..."; case-sensitive) into subsysName;
// returns subsysName, or NULL when the pattern is absent.
char* FindSubSysName(const char* modelName, int master, char* subsysName, const size_t subsysName_buffer_size);

#ifdef __cplusplus
}
#endif
