#pragma once
// The kernel's file-system event device, "/dev/fsevents": a process opens it,
// clones a private event stream from it (FSEVENTS_CLONE), asks that stream for
// extended records (FSEVENTS_WANT_EXTENDED_INFO) and reads records from it.
//
// Here the device is a Unix-domain stream socket at "/dev/fsevents" below the
// platform root, served by whoever plays the kernel (a test, through
// tests/support/FsEventsPeer.h). Opening a path that is such a socket connects to
// it; the clone of a connection is a duplicate of it, so the records the peer
// writes are read from the clone; extended information is accepted and changes
// nothing. Every other open and ioctl goes to the system unchanged. The calls are
// mapped by function-like macros, so include this header after any header that
// declares functions of these names itself (a stream class's open member, say).
//
// Only root may read the stream. The root check (geteuid) of a file that includes
// this header is answered by the platform, so that a test can play another user
// (qvp_platform::setEffectiveUserId).

#include <fcntl.h>
#include <stdint.h>
#include <sys/ioctl.h>
#include <sys/types.h>
#include <unistd.h>

// Kernel event types: the low 12 bits of a record's type word.
#define FSE_INVALID -1
#define FSE_CREATE_FILE 0
#define FSE_DELETE 1
#define FSE_STAT_CHANGED 2
#define FSE_RENAME 3
#define FSE_CONTENT_MODIFIED 4
#define FSE_EXCHANGE 5
#define FSE_FINDER_INFO_CHANGED 6
#define FSE_CREATE_DIR 7
#define FSE_CHOWN 8
#define FSE_XATTR_MODIFIED 9
#define FSE_XATTR_REMOVED 10
#define FSE_MAX_EVENTS 11
// A record that only says the kernel dropped events.
#define FSE_EVENTS_DROPPED 999

#define FSE_TYPE_MASK 0x0fff
#define FSE_FLAG_MASK 0xf000

// Values of the clone's event list.
#define FSE_IGNORE 0
#define FSE_REPORT 1

// Argument types of a record: a 2-byte type, a 2-byte length, the data.
#define FSE_ARG_VNODE 0x0001
#define FSE_ARG_STRING 0x0002
#define FSE_ARG_PATH 0x0003
#define FSE_ARG_INT32 0x0004
#define FSE_ARG_INT64 0x0005
#define FSE_ARG_RAW 0x0006
#define FSE_ARG_INO 0x0007
#define FSE_ARG_UID 0x0008
#define FSE_ARG_DEV 0x0009
#define FSE_ARG_MODE 0x000a
#define FSE_ARG_GID 0x000b
#define FSE_ARG_FINFO 0x000c
// Ends a record.
#define FSE_ARG_DONE 0xb33f

typedef struct fsevent_clone_args {
  int8_t* event_list;         // one entry per event type: FSE_REPORT or FSE_IGNORE
  int32_t num_events;         // entries in event_list
  int32_t event_queue_depth;  // records the kernel keeps for the stream
  int32_t* fd;                // set to the new stream's descriptor
} fsevent_clone_args;

#define FSEVENTS_CLONE _IOW('s', 1, fsevent_clone_args)
#define FSEVENTS_WANT_EXTENDED_INFO _IO('s', 102)

#ifdef __cplusplus
extern "C" {
#endif

// A path that is a Unix-domain stream socket is connected to (read-only use);
// every other path goes to open(2).
int qvp_fsevents_open(const char* path, int flags, ...);
// FSEVENTS_CLONE and FSEVENTS_WANT_EXTENDED_INFO on a connected event device;
// every other request, or another descriptor, goes to ioctl(2).
int qvp_fsevents_ioctl(int fd, unsigned long request, ...);
// The effective user id, or the one a test set.
uid_t qvp_platform_geteuid(void);

#ifdef __cplusplus
}
#endif

#define open(...) qvp_fsevents_open(__VA_ARGS__)
#include "PlatformIoctl.h"
#define geteuid() qvp_platform_geteuid()
