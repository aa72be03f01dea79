// libmagic's compiled database read as data: any bytes are either refused with
// a reason or copied without some of their text search tests. A copy is a whole
// number of entries, no larger than the database, begins with the database's
// header, counts exactly the entries it holds and keeps every named test; the
// types of the left-out tests are sorted and distinct; a screened copy holds
// fewer tests still, and its screen reads any bytes. Which types count as read
// comes from the input's first byte.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "src/dlp/cap/extract/MagicDatabase.h"

namespace {

constexpr std::size_t ENTRY_SIZE = 376;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t choice = data[0];
  const std::vector<char> database(data + 1, data + size);
  const auto keeps = [choice](const std::string& type) {
    return !type.empty() && (static_cast<std::uint8_t>(type[type.size() / 2]) & choice) != 0;
  };
  cf::ReducedMagicDatabase reduced;
  std::string error;
  if (!cf::withoutTextSearchesOfOtherTypes(database, keeps, reduced, error)) {
    FUZZ_REQUIRE(!error.empty() && reduced.bytes == nullptr);
    return 0;
  }
  FUZZ_REQUIRE(reduced.bytes != nullptr);
  const std::vector<char>& copy = *reduced.bytes;
  FUZZ_REQUIRE(copy.size() % ENTRY_SIZE == 0 && copy.size() >= ENTRY_SIZE && copy.size() <= database.size());
  FUZZ_REQUIRE(std::memcmp(copy.data(), database.data(), 8) == 0);
  std::uint32_t copyCounts[2];
  std::uint32_t wholeCounts[2];
  std::memcpy(copyCounts, copy.data() + 8, sizeof(copyCounts));
  std::memcpy(wholeCounts, database.data() + 8, sizeof(wholeCounts));
  FUZZ_REQUIRE(std::uint64_t{copyCounts[0]} + copyCounts[1] + 1 == copy.size() / ENTRY_SIZE);
  FUZZ_REQUIRE(copyCounts[1] == wholeCounts[1] && copyCounts[0] <= wholeCounts[0]);
  FUZZ_REQUIRE(reduced.leftOutTests <= reduced.tests);
  FUZZ_REQUIRE((reduced.leftOutTests == 0) == (copy.size() == database.size()));
  FUZZ_REQUIRE(std::adjacent_find(reduced.leftOutTypes.begin(), reduced.leftOutTypes.end(),
                                  [](const std::string& a, const std::string& b) { return !(a < b); }) ==
               reduced.leftOutTypes.end());
  for (const std::string& type : reduced.leftOutTypes) FUZZ_REQUIRE(!keeps(type));
  // The screened copy lacks exactly the searches of its screen.
  FUZZ_REQUIRE((reduced.screenedBytes != nullptr) == !reduced.screen.empty());
  if (reduced.screenedBytes != nullptr) {
    const std::vector<char>& screened = *reduced.screenedBytes;
    FUZZ_REQUIRE(screened.size() % ENTRY_SIZE == 0 && screened.size() < copy.size());
    std::uint32_t screenedCounts[2];
    std::memcpy(screenedCounts, screened.data() + 8, sizeof(screenedCounts));
    FUZZ_REQUIRE(std::uint64_t{screenedCounts[0]} + screenedCounts[1] + 1 == screened.size() / ENTRY_SIZE);
    // Read over any bytes (the database's own), under the sanitizers.
    static_cast<void>(reduced.screen.anyMightMatch(database.data(), database.size()));
  }
  return 0;
}
