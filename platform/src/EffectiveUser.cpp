#include <sys/fsevents.h>

#include <atomic>

#include "PlatformTestInterface.h"

namespace {

// -1: the process's own effective user.
std::atomic<long long> g_effectiveUserId{-1};

}  // namespace

namespace qvp_platform {

void setEffectiveUserId(long long uid) { g_effectiveUserId = uid < 0 ? -1 : uid; }

}  // namespace qvp_platform

extern "C" uid_t qvp_platform_geteuid(void) {
  const long long set = g_effectiveUserId;
  return set < 0 ? (geteuid)() : static_cast<uid_t>(set);
}
