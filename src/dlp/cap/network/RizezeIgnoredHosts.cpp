#include "src/dlp/cap/network/RizezeIgnoredHosts.h"

#include <cstring>

namespace qvp {
namespace rizeze_hosts {

bool isHostInDomain(const std::string& host, const char* domain) {
  const size_t length = std::strlen(domain);
  if (length == 0 || host.size() < length) return false;
  if (host.compare(host.size() - length, length, domain) != 0) return false;
  return host.size() == length || host[host.size() - length - 1] == '.';
}

}  // namespace rizeze_hosts
}  // namespace qvp
