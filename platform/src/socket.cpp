#include <sys/socket.h>

#include <cerrno>

extern "C" int getpeereid(int socket, uid_t* uid, gid_t* gid) {
  struct ucred credentials;
  socklen_t length = sizeof(credentials);
  if (getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) return -1;
  // Linux answers for a socket without a peer too, with no ids.
  if (credentials.uid == static_cast<uid_t>(-1) && credentials.pid == 0) {
    errno = ENOTCONN;
    return -1;
  }
  if (uid != nullptr) *uid = credentials.uid;
  if (gid != nullptr) *gid = credentials.gid;
  return 0;
}
