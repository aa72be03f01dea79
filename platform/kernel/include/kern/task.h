#pragma once
// Tasks: the kernel's view of a process. A task carries the user id of its process,
// which decides the privileges of its requests (IOUserClient::clientHasPrivilege).

struct task;
typedef struct task* task_t;

#ifndef TASK_NULL
#define TASK_NULL ((task_t)0)
#endif

// The kernel's own task (user 0).
extern task_t kernel_task;

// The task on whose behalf the calling thread runs: the requesting process for a
// call that came from user space, the kernel's task on the kernel's own threads.
task_t current_task(void);
