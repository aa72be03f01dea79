#pragma once

#include <string>
#include <vector>

struct sockaddr;

namespace qvp {
namespace net {

// Whether the computer is inside the corporate network, judged by how known host
// names resolve.

// An IPv4 or IPv6 address in its family's standard text form; empty for another
// family.
std::string addressToText(const sockaddr* address);

// Resolves `host` (any family, any socket type) into `addresses`, each in its
// family's standard text form, in the order the resolver gives them (one address
// may appear once per socket type). 0, the resolver's error code, or -1 for a
// null host.
int lookup_node_address(const char* host, std::vector<std::string>& addresses);

// True when `host` resolves to `address` (compared as text) among others.
bool verify_dns_mapping(const char* host, const char* address);

// Checks a list of "host=address" entries separated by '|', ',' or ';': false
// when any entry's host does not resolve to its address. The check ends with true
// at the end of the text or at the first entry without '='; an empty text is
// true, a null one false.
bool verify_qvp_dns_mapping_string(const char* mapping);

}  // namespace net
}  // namespace qvp
