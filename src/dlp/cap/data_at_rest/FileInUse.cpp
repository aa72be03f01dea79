#include "src/dlp/cap/data_at_rest/FileInUse.h"

#include <FileWriters.h>
#include <unistd.h>

#include "src/util/Logger.h"

namespace qvp {

namespace {

// Room for the writers of one file; more only make the answer no surer.
const int WRITERS_ROOM = 8;

bool sameTime(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

}  // namespace

bool contentUnchangedSince(const struct stat& then, const struct stat& now) {
  return then.st_dev == now.st_dev && then.st_ino == now.st_ino && then.st_size == now.st_size &&
         sameTime(then.st_mtim, now.st_mtim);
}

bool unchangedSince(const struct stat& then, const struct stat& now) {
  return contentUnchangedSince(then, now) && sameTime(then.st_ctim, now.st_ctim);
}

bool writtenByAnother(int descriptor, const char* refusal, const std::string& shownPath) {
  pid_t writers[WRITERS_ROOM];
  const int count = file_writing_processes(descriptor, writers, WRITERS_ROOM);
  pid_t other = 0;
  for (int index = 0; count > 0 && index < count && index < WRITERS_ROOM && other == 0; ++index) {
    if (writers[index] != getpid()) other = writers[index];
  }
  // Listed once each: past the room there is another process.
  if (other == 0 && count > WRITERS_ROOM) other = -1;
  if (count < 0 || other < 0) {
    QLOG_WARN("%s %s: whether another process writes to it cannot be told", refusal, shownPath.c_str());
    return true;
  }
  if (other == 0) return false;
  QLOG_WARN("%s %s: process %d holds it open for writing or maps it shared", refusal, shownPath.c_str(),
            static_cast<int>(other));
  return true;
}

}  // namespace qvp
