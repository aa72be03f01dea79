// The encrypted-USB kit as the server sends it: the check that bounds what it
// unpacks to and the unpacker, which writes what libzip reads, must agree on
// every archive.
//
// Promises: an archive the unpacker takes passed the check; every file it
// wrote is named by a member the check read and holds the bytes the check
// counted for the last member of that name; nothing is written outside the
// folder, and no more than the allowance.

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "src/base/server/PackageUnpackLimits.h"
#include "src/base/server/ZipUnpacker.h"

namespace {

// The regular files below `folder`, by their path relative to it, with their sizes;
// false when anything below is neither a file nor a folder.
bool filesBelow(const std::string& folder, std::map<std::string, uint64_t>& files) {
  std::error_code ignored;
  for (auto it = std::filesystem::recursive_directory_iterator(folder, ignored);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
    struct stat status;
    if (lstat(it->path().c_str(), &status) != 0) return false;
    if (S_ISDIR(status.st_mode)) continue;
    if (!S_ISREG(status.st_mode)) return false;
    files[it->path().lexically_relative(folder).string()] = static_cast<uint64_t>(status.st_size);
  }
  return true;
}

// A member's name as a path below the folder, "." and empty components left out.
std::string normalName(const std::string& name) {
  return std::filesystem::path(name).lexically_normal().string();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  qvp_fuzz::usePrivateRoot();
  const std::string kit = qvp_fuzz::rootedPath("/kit.zip");
  if (!qvp_fuzz::writeFileAt(kit, std::string(reinterpret_cast<const char*>(data), size))) return 0;
  const std::string place = qvp_fuzz::rootedPath("/place");
  const std::string folder = place + "/unpacked";
  std::error_code ignored;
  std::filesystem::remove_all(place, ignored);
  std::filesystem::create_directories(folder, ignored);

  std::vector<qvp::ZipMember> checked;
  const bool within = qvp::zipUnpacksWithinLimits(kit, "fuzzed kit", &checked);
  if (qvp::unpackZipWithinLimits(kit, folder, "fuzzed kit")) {
    FUZZ_REQUIRE(within);
    std::map<std::string, uint64_t> lastSizes;
    for (const qvp::ZipMember& member : checked) lastSizes[normalName(member.name)] = member.size;
    std::map<std::string, uint64_t> files;
    FUZZ_REQUIRE(filesBelow(folder, files));
    uint64_t total = 0;
    for (const auto& file : files) {
      const auto member = lastSizes.find(file.first);
      FUZZ_REQUIRE(member != lastSizes.end() && member->second == file.second);
      total += file.second;
    }
    FUZZ_REQUIRE(total <= qvp::packageUnpackAllowance(size));
  }
  // Only the folder is below the place: nothing climbed out of it.
  size_t entries = 0;
  for (auto it = std::filesystem::directory_iterator(place, ignored); it != std::filesystem::directory_iterator();
       it.increment(ignored)) {
    ++entries;
  }
  FUZZ_REQUIRE(entries == 1);
  std::filesystem::remove_all(place, ignored);
  return 0;
}
