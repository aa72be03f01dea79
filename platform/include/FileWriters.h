#pragma once
// Who can write to a file: on macOS the agent lists the processes that have
// the file's path open (proc_listpidspath, with the path the open descriptor
// gives through fcntl F_GETPATH) and keeps those whose descriptor of it carries
// the write flag (proc_pidfdinfo, FWRITE) or whose regions map it shared with
// write access (proc_pidinfo PROC_PIDREGIONPATHINFO, VM_PROT_WRITE and
// SM_SHARED); here it reads each process's descriptors under /proc with their
// open flags in fdinfo, and its mapped regions in maps (smaps for a shared
// region that mprotect may yet make writable).

#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

// Fills `writers` (room for `capacity`) with the ids of the processes that hold
// the file open as `descriptor` (the same file, under any name or none) open
// for writing, write-only or read-write, or that map it shared with write
// access (a database or an editor that closed its descriptor after mapping the
// file still writes to it): one entry per process, the caller's own included
// when it holds such a descriptor or mapping. Returns how many there are
// (possibly more than `capacity`), or -1 with errno when it cannot be told.
int file_writing_processes(int descriptor, pid_t* writers, int capacity);

#ifdef __cplusplus
}
#endif
