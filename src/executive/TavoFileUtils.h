// File utilities: line-ending conversion of a text file, free disk space, splitting a path into
// folder, name and extension.
//
// Thread-safety: re-entrant (each call works in its own buffers).
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Converts the file: drops every carriage return (13) and Ctrl-Z (26), keeping the file's times and
// mode. The converted file is saved beside it and pushed to the disk before it takes the original's
// place. 0 converted; 1 failed (the original is then left as it was, unless only the push of the
// folder entry failed: then it is converted), said on standard error when the replace fails.
int TavoDos2Unix(char* path);
// Free space in MiB, for unprivileged users, on the file system holding the path; -EINVAL for a NULL path;
// the negated errno when the file system cannot be queried.
long TavoUtils_Int_GetCurrentFreeDiskSpace(const char* pReferencePathName);
// Fills each non-NULL output: adir = folder + '/', afname = base name before its first '.' that
// follows a non-dot (leading dots left out), aext = '.' + the rest. Paths up to 4095 characters;
// outputs must hold 4097 (adir) and 255 (afname, aext) bytes.
void tv_splitpath(const char* apath, char* adir, char* afname, char* aext);

#ifdef __cplusplus
}
#endif
