#include "src/util/UniqueDeviceIdentifier.h"

#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <string>

#include "PlatformTestInterface.h"

namespace {

struct UuidGuard {
  ~UuidGuard() { qvp_platform::setPlatformUuid(nullptr); }
};

TEST(UniqueDeviceIdentifier, PlatformUuidInUpperCase) {
  UuidGuard guard;
  qvp_platform::setPlatformUuid("3d1219c7-c4c5-404a-aa1f-6d2a48adfda4");
  EXPECT_EQ(pralvoni::base::GetUniqueDeviceIdentifier(), "3D1219C7-C4C5-404A-AA1F-6D2A48ADFDA4");
}

TEST(UniqueDeviceIdentifier, EmptyWhenThePlatformHasNone) {
  UuidGuard guard;
  qvp_platform::setPlatformUuid("");
  EXPECT_EQ(pralvoni::base::GetUniqueDeviceIdentifier(), "");
}

TEST(UniqueDeviceIdentifier, SystemIdentifierIsTheMachineId) {
  std::ifstream file("/etc/machine-id");
  std::string id;
  if (!std::getline(file, id) || id.size() != 32) GTEST_SKIP() << "no machine id";
  for (char& c : id) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  const std::string expected =
      id.substr(0, 8) + "-" + id.substr(8, 4) + "-" + id.substr(12, 4) + "-" + id.substr(16, 4) + "-" + id.substr(20);
  EXPECT_EQ(pralvoni::base::GetUniqueDeviceIdentifier(), expected);
}

}  // namespace
