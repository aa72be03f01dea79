#include <grp.h>

#include <type_traits>

// Group ids and int have the same size on both systems; only the declared type differs.
static_assert(sizeof(gid_t) == sizeof(int) && std::is_integral<gid_t>::value, "a group id is an int");

extern "C" int qvp_platform_getgrouplist(const char* name, int baseGroup, int* groups, int* count) {
  return (getgrouplist)(name, static_cast<gid_t>(baseGroup), reinterpret_cast<gid_t*>(groups), count);
}
