#pragma once
// The system's sys/socket.h, with what macOS offers for asking who is on the
// other end of a local (Unix-domain) connection: getpeereid, which macOS declares
// in unistd.h, and the socket option LOCAL_PEERPID of level SOL_LOCAL, which it
// declares in sys/un.h.
//
// A peer that has gone away cannot raise SIGPIPE when every send passes
// MSG_NOSIGNAL, which both systems define; the per-socket SO_NOSIGPIPE of macOS
// has no counterpart here and is not offered.

#include_next <sys/socket.h>

// getsockopt(fd, SOL_LOCAL, LOCAL_PEERPID, &pid, &length) with a pid_t gives the
// process id of the peer of a connected Unix-domain socket (for a connecting
// socket, the process that made the listening socket listen). Linux's
// SO_PEERCRED fills a struct ucred whose first member is that id, and copies no
// more than the `length` asked for, so a pid_t-sized read gets the id alone.
#ifndef SOL_LOCAL
#define SOL_LOCAL SOL_SOCKET
#endif
#ifndef LOCAL_PEERPID
#define LOCAL_PEERPID SO_PEERCRED
#endif

#ifdef __cplusplus
extern "C" {
#endif

// The effective user and group ids of the peer of a connected Unix-domain socket,
// as they were when it connected (or, seen from the connecting side, when the
// server began to listen). 0, or -1 with errno set (ENOTSOCK, ENOTCONN, ...).
// (__uid_t and __gid_t are uid_t and gid_t; <sys/types.h> is left out so that
// including this header brings in nothing more than the system's does.)
int getpeereid(int socket, __uid_t* uid, __gid_t* gid);

#ifdef __cplusplus
}
#endif
