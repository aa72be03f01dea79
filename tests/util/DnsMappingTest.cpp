#include "src/util/DnsMapping.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using qvp::net::lookup_node_address;
using qvp::net::verify_dns_mapping;
using qvp::net::verify_qvp_dns_mapping_string;

bool contains(const std::vector<std::string>& list, const std::string& item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

TEST(LookupNodeAddress, ResolvesIntoTextAddresses) {
  std::vector<std::string> addresses = {"stale"};
  EXPECT_EQ(lookup_node_address("127.0.0.1", addresses), 0);
  EXPECT_TRUE(contains(addresses, "127.0.0.1"));
  EXPECT_FALSE(contains(addresses, "stale"));
  EXPECT_EQ(lookup_node_address("::1", addresses), 0);
  EXPECT_TRUE(contains(addresses, "::1"));
}

TEST(LookupNodeAddress, FailuresGiveTheResolversCode) {
  std::vector<std::string> addresses = {"stale"};
  EXPECT_EQ(lookup_node_address(nullptr, addresses), -1);
  EXPECT_TRUE(addresses.empty());
  addresses = {"stale"};
  EXPECT_NE(lookup_node_address("", addresses), 0);
  EXPECT_TRUE(addresses.empty());
}

TEST(VerifyDnsMapping, TrueOnlyWhenTheHostResolvesToTheAddress) {
  EXPECT_TRUE(verify_dns_mapping("127.0.0.1", "127.0.0.1"));
  EXPECT_FALSE(verify_dns_mapping("127.0.0.1", "127.0.0.2"));
  EXPECT_FALSE(verify_dns_mapping("127.0.0.1", nullptr));
  EXPECT_FALSE(verify_dns_mapping(nullptr, "127.0.0.1"));
}

TEST(VerifyDnsMappingString, ChecksEachEntryUntilTheFirstWithoutEquals) {
  const struct {
    const char* mapping;
    bool result;
  } cases[] = {
      {"127.0.0.1=127.0.0.1|10.1.2.3=10.1.2.3", true},
      {"127.0.0.1=127.0.0.1|10.1.2.3=10.1.2.4", false},
      {"10.1.2.3=10.1.2.4|127.0.0.1=127.0.0.1", false},
      {"127.0.0.1=127.0.0.1,10.1.2.3=10.1.2.3;::1=::1", true},
      {"127.0.0.1=127.0.0.1;;10.1.2.3=10.1.2.4", true},
      {"no mapping at all", true},
      {"plain|10.1.2.3=10.1.2.4", true},
      {"127.0.0.1=127.0.0.1|", true},
      {"", true},
      {"=10.1.2.3", false},
  };
  for (const auto& c : cases) EXPECT_EQ(verify_qvp_dns_mapping_string(c.mapping), c.result) << c.mapping;
  EXPECT_FALSE(verify_qvp_dns_mapping_string(nullptr));
}

}  // namespace
