// A package as the server sends it (the encrypted-USB kit, an upgrade archive),
// checked before anything of it is unpacked.
//
// The checks only read, and a ZIP is inflated no further than the allowance of
// the package's size; a tar taken holds whole header blocks.

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/FuzzSupport.h"
#include "src/base/server/PackageUnpackLimits.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  qvp_fuzz::usePrivateRoot();
  const std::string package = qvp_fuzz::rootedPath("/package");
  if (!qvp_fuzz::writeFileAt(package, std::string(reinterpret_cast<const char*>(data), size))) return 0;
  qvp::zipUnpacksWithinLimits(package, "fuzzed kit");
  const bool tarWithin = qvp::tarUnpacksWithinLimits(package, "fuzzed package");
  // A plain tar holds at least one header block or nothing at all.
  FUZZ_REQUIRE(!tarWithin || size == 0 || size >= 512);
  FUZZ_REQUIRE(qvp::packageUnpackAllowance(size) <= qvp::PACKAGE_UNPACK_LIMIT);
  return 0;
}
