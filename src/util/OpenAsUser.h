#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <chrono>
#include <string>

#include "src/util/SafeOpen.h"

namespace qvp {
namespace file_util {

// Opening a file that a local user named in a request with no more rights than
// that user has, so that root never reads for a user what the user could not
// read: a short-lived child process takes the user's ids and groups, opens the
// file as openRegularFileQuietly does and hands the descriptor back over a
// socket. The child is given a short time; a child that does not answer in it
// (a file system that holds the open) is killed and reaped.

// Opens `path` as the user `uid` (with the user's primary group and every group
// the group database lists the user in) when it is a regular file and not a link:
// the descriptor (read-only, close-on-exec), with the file's status in `status`
// when given. -1 with errno otherwise: ENOENT for a missing file, EACCES for one
// the user may not open, EINVAL for a file of another kind, ESRCH for a user the
// user database does not know, ETIMEDOUT for a child that did not answer. Each
// refusal but a missing file is logged at WARN. Root's own requests (uid 0) are
// opened directly, through openRegularFile.
int openRegularFileAsUser(const std::string& path, uid_t uid, struct stat* status = nullptr);

// How long the child may take to answer (2 s), and the step the child runs
// (openRegularFileQuietly; null restores it); replaceable for tests.
using OpenStep = int (*)(const char* path, struct stat* status, FileKind* refusedKind);
void setOpenAsUserTimeoutForTesting(std::chrono::milliseconds timeout);
void setOpenAsUserStepForTesting(OpenStep step);

}  // namespace file_util
}  // namespace qvp
