#pragma once
// The part of the BSD sysctl interface that the agent uses: the process table and
// the kernel release. Answered from /proc on this platform.

#include <stddef.h>
#include <sys/time.h>
#include <sys/types.h>

#define CTL_KERN 1
#define KERN_OSRELEASE 2
#define KERN_PROC 14
#define KERN_PROC_ALL 0
#define KERN_PROC_PID 1
#define MAXCOMLEN 16

// Process states (p_stat) that the agent tells apart.
#define SRUN 2
#define SZOMB 5  // ended, waiting for its parent

struct extern_proc {
  pid_t p_pid;
  char p_comm[MAXCOMLEN + 1];  // short command name, cut at MAXCOMLEN characters
  struct timeval p_starttime;  // when the process started
  char p_stat;                 // SZOMB once it ended, else SRUN
};

struct _ucred {
  uid_t cr_uid;  // effective user id
};

struct eproc {
  pid_t e_ppid;  // parent process id
  struct _ucred e_ucred;
};

struct kinfo_proc {
  struct extern_proc kp_proc;
  struct eproc kp_eproc;
};

#ifdef __cplusplus
extern "C" {
#endif

int sysctl(int* name, unsigned namelen, void* oldp, size_t* oldlenp, void* newp, size_t newlen);

#ifdef __cplusplus
}
#endif
