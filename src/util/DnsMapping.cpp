#include "src/util/DnsMapping.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace qvp {
namespace net {

namespace {

const char ENTRY_SEPARATORS[] = "|,;";

}  // namespace

std::string addressToText(const sockaddr* address) {
  char text[INET6_ADDRSTRLEN] = {};
  if (address == nullptr) return text;
  if (address->sa_family == AF_INET) {
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, text, sizeof(text));
  } else if (address->sa_family == AF_INET6) {
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, text, sizeof(text));
  }
  return text;
}

int lookup_node_address(const char* host, std::vector<std::string>& addresses) {
  addresses.clear();
  if (host == nullptr) return -1;
  addrinfo hints = {};
  hints.ai_family = AF_UNSPEC;
  addrinfo* results = nullptr;
  const int error = getaddrinfo(host, nullptr, &hints, &results);
  if (error != 0) return error;
  for (const addrinfo* result = results; result != nullptr; result = result->ai_next) {
    if (result->ai_addr != nullptr) addresses.push_back(addressToText(result->ai_addr));
  }
  freeaddrinfo(results);
  return 0;
}

bool verify_dns_mapping(const char* host, const char* address) {
  if (address == nullptr) return false;
  std::vector<std::string> addresses;
  if (lookup_node_address(host, addresses) != 0) return false;
  for (const std::string& resolved : addresses) {
    if (resolved == address) return true;
  }
  return false;
}

bool verify_qvp_dns_mapping_string(const char* mapping) {
  if (mapping == nullptr) return false;
  const std::string text = mapping;
  size_t position = 0;
  while (position < text.size()) {
    size_t end = text.find_first_of(ENTRY_SEPARATORS, position);
    if (end == std::string::npos) end = text.size();
    const size_t equals = text.find('=', position);
    if (equals == std::string::npos || equals > end) return true;
    const std::string host = text.substr(position, equals - position);
    const std::string address = text.substr(equals + 1, end - equals - 1);
    if (!verify_dns_mapping(host.c_str(), address.c_str())) return false;
    position = end + 1;
  }
  return true;
}

}  // namespace net
}  // namespace qvp
