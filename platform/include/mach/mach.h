#pragma once
// The few Mach calls that the agent makes around IOKit: its own task, and
// destroying a port it received messages on. Port names are handed out by the
// IOKit stand-in (notification ports of data queues); destroying one wakes the
// thread that waits on it.

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef int kern_return_t;
typedef unsigned int mach_port_t;
typedef mach_port_t mach_port_name_t;

#ifndef KERN_SUCCESS
#define KERN_SUCCESS 0
#endif
#ifndef KERN_INVALID_ARGUMENT
#define KERN_INVALID_ARGUMENT 4
#endif
#ifndef KERN_FAILURE
#define KERN_FAILURE 5
#endif
#ifndef KERN_INVALID_NAME
#define KERN_INVALID_NAME 15
#endif
#ifndef MACH_PORT_NULL
#define MACH_PORT_NULL 0
#endif

// What a wait for a message on a port answers when the port does not exist, or
// is destroyed while the thread waits.
#define MACH_RCV_INVALID_NAME 0x10004002
#define MACH_RCV_PORT_DIED 0x10004009

// The port of the calling process's task.
extern mach_port_t mach_task_self_;
#define mach_task_self() mach_task_self_

// Destroys the port `name` of the task (only the calling process's task exists);
// KERN_INVALID_NAME for a name that is not a live port.
kern_return_t mach_port_destroy(mach_port_t task, mach_port_name_t name);

#ifdef __cplusplus
}
#endif
