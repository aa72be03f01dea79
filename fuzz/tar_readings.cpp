// An upgrade archive as the server sends it: the check that bounds what it
// unpacks to and libarchive, which the daemon unpacks it with, must read every
// archive the check takes as the same members; and what the daemon unpacks
// stays within the allowance.
//
// Promises: an archive the check takes is read whole by libarchive, member for
// member the same; an unpacking that succeeds wrote no more than the allowance.

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "tests/support/BytesBelow.h"
#include "src/base/server/PackageUnpackLimits.h"
#include "src/base/server/TarUnpacker.h"

namespace {

using qvp_test::bytesBelow;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  qvp_fuzz::usePrivateRoot();
  const std::string package = qvp_fuzz::rootedPath("/package.tar");
  if (!qvp_fuzz::writeFileAt(package, std::string(reinterpret_cast<const char*>(data), size))) return 0;
  std::vector<qvp::TarMember> checked;
  if (!qvp::tarUnpacksWithinLimits(package, "fuzzed package", &checked)) return 0;

  std::vector<qvp::TarMember> read;
  std::string why;
  FUZZ_REQUIRE(qvp::readTarWithLibarchive(package, read, why));
  FUZZ_REQUIRE(read.size() == checked.size());
  for (size_t i = 0; i < read.size(); ++i) FUZZ_REQUIRE(qvp::sameTarMember(checked[i], read[i]));

  const std::string folder = qvp_fuzz::rootedPath("/unpacked");
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  std::filesystem::create_directory(folder, ignored);
  if (qvp::unpackTarWithinLimits(package, folder, "fuzzed package")) {
    FUZZ_REQUIRE(bytesBelow(folder) <= qvp::packageUnpackAllowance(size));
  }
  std::filesystem::remove_all(folder, ignored);
  return 0;
}
