#pragma once
// The system's grp.h, with getgrouplist as macOS declares it: the group ids are
// passed as int, not gid_t.

#include_next <grp.h>

#ifdef __cplusplus
extern "C" {
#endif

// Puts into `groups` (room for `*count` ids) the group ids of the user `name`:
// `baseGroup` first, then every group that lists the user as a member. The
// number found goes to `*count`; -1 when they do not all fit.
int qvp_platform_getgrouplist(const char* name, int baseGroup, int* groups, int* count);

#ifdef __cplusplus
}
#endif

#define getgrouplist(name, baseGroup, groups, count) qvp_platform_getgrouplist(name, baseGroup, groups, count)
