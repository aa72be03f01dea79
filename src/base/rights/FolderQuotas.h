#pragma once

#include <ctime>

namespace qvp {

// Keeps the shadow folder within its size: when the regular files below `folder`
// add up to more than `maxBytes`, the copies with the lowest log ids (their names
// read as hexadecimal numbers) are deleted until the excess is gone. Symbolic
// links are never followed, counted or deleted through. Keeps no state; any
// thread.
namespace shadowing_quota {
void applyShadowingQuota(const char* folder, unsigned long long maxBytes);
}  // namespace shadowing_quota

// Keeps the recovered-files folder within an age and a size: files modified more
// than `maxAgeSeconds` ago are deleted, then the oldest ones while the regular
// files add up to more than `maxBytes`. Links are treated as by the shadow quota.
namespace recovery_quota {
void applyRecoveryQuota(const char* folder, unsigned long long maxBytes, unsigned long long maxAgeSeconds);
// As above, with the current time given.
void applyRecoveryQuotaAt(const char* folder, unsigned long long maxBytes, unsigned long long maxAgeSeconds,
                          time_t now);
}  // namespace recovery_quota

}  // namespace qvp
