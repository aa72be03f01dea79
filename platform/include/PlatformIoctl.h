#pragma once
// The one ioctl of the platform headers that answer requests Linux lacks
// (<sys/kern_control.h>, <sys/kern_event.h>, <sys/fsevents.h>, <sys/sockio.h>).
// Each of them maps ioctl to this function with the same macro, so a file may
// include any of them together: every request reaches the stand-in that knows it,
// and every other request goes to ioctl(2).

#include <sys/ioctl.h>

#ifdef __cplusplus
extern "C" {
#endif

int qvp_platform_ioctl(int fd, unsigned long request, ...);

#ifdef __cplusplus
}
#endif

#define ioctl(...) qvp_platform_ioctl(__VA_ARGS__)
