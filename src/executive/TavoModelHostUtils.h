// Model host utilities: readers of the model's block-diagram file and of its subsystem table
// ("<modelPath>Tvcommon/<model>.subsys": block path, extended name, node number per line), file-path
// building, the installation root in the environment, user and host names.
//
// Thread-safety: re-entrant, except SetHostQuarnRoot and SetHostRtsb, which change the environment and
// must not run while other threads read it.
#pragma once

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#define TAVO_SUBSYS_LIST_SIZE 25600
#define TAVO_NO_CONSOLE 28676

// The subsystem names of a block-diagram file, master first, in one heap buffer of 25600 bytes (names
// with their zeros, ended by an empty name; the caller frees it; NULL when there are none).
// 0; -1 cannot open; TAVO_MDL_LINE_TOO_LONG; TAVO_MDL_NO_MEMORY.
int GetOrderedSubsysListFromMdl(char* mdlName, char** ssList);
enum { TAVO_MDL_LINE_TOO_LONG = -2, TAVO_MDL_NO_MEMORY = -3 };
// fileName = modelPath ['/'] modelName extension, cut to fileNameSize - 1 at every step.
void FilePathNameExt(const char* modelName, const char* modelPath, const char* extension, char* fileName,
                     unsigned fileNameSize);
// Node numbers from the subsystem table; -1 when not found or malformed.
int SubSysNameToNodeID(const char* modelName, const char* modelPath, const char* subSysName);
int ExtSubSysNameToNodeID(const char* modelName, const char* modelPath, const char* extSubSysName);
int GetSysMasterNodeID(const char* modelName, const char* modelPath);
// 0 (the console's extended name copied), TAVO_CONSOLE_NO_TABLE (no table), TAVO_NO_CONSOLE (no
// console or a malformed line).
enum { TAVO_CONSOLE_NO_TABLE = 13 };
int GetConsoleExtName(const char* modelName, const char* modelPath, char* consoleExtName,
                      unsigned consoleExtNameSize);

// The installation root ("QUARN_ROOT" with a '/' appended when it fits and is missing; "/usr/tavort/"
// when unset), cut to len - 1.
void GetHostQuarnRoot(char* retPath, size_t len);
// Sets "QUARN_ROOT" from the executable's location (three folders up). 0, an errno value, 12 no memory.
int SetHostQuarnRoot(void);
// Sets "RTSB" to the root's "Systembuild" folder. 0, or 12 no memory.
int SetHostRtsb(void);
// The login name of the controlling terminal's user ("unknown" when it cannot be had) when cUserLen is
// at least the system's login-name maximum, and the host name when cComputerLen >= 255; outputs that
// are NULL or too short are left untouched.
void TvGetUserInfo(char* userName, unsigned cUserLen, char* computerName, unsigned cComputerLen);

#ifdef __cplusplus
}
#endif
