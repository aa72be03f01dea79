// libmagic's compiled database read as data: any bytes are either refused with
// a reason or copied without some of their tests. Each copy is a whole number of
// entries, begins with the database's magic number and format and counts exactly
// the entries it holds; the named tests are copied once, whole; the types of the
// left-out tests are sorted and distinct; the screen reads any bytes. Which
// types count as read comes from the input's first byte.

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
    FUZZ_REQUIRE(!error.empty() && reduced.tests == nullptr);
    return 0;
  }
  std::uint32_t wholeCounts[2];
  std::memcpy(wholeCounts, database.data() + 8, sizeof(wholeCounts));
  // The named tests once, whole; each copy of tests holds no named ones, no
  // more tests than the database (the copies for UTF-8 text no more than the
  // first), and begins with the database's magic number and format.
  FUZZ_REQUIRE(reduced.named != nullptr && reduced.named->size() == ENTRY_SIZE * (std::size_t{wholeCounts[1]} + 1));
  const auto testsOf = [&](const std::vector<char>* copy) -> std::uint64_t {
    FUZZ_REQUIRE(copy != nullptr && copy->size() % ENTRY_SIZE == 0 && copy->size() >= ENTRY_SIZE);
    FUZZ_REQUIRE(std::memcmp(copy->data(), database.data(), 8) == 0);
    std::uint32_t counts[2];
    std::memcpy(counts, copy->data() + 8, sizeof(counts));
    FUZZ_REQUIRE(counts[1] == 0 && std::uint64_t{counts[0]} + 1 == copy->size() / ENTRY_SIZE);
    return counts[0];
  };
  const std::uint64_t kept = testsOf(reduced.tests.get());
  FUZZ_REQUIRE(kept <= wholeCounts[0]);
  for (const auto* copy : {reduced.utf8BinaryTests.get(), reduced.utf8TextTests.get()}) FUZZ_REQUIRE(testsOf(copy) <= kept);
  FUZZ_REQUIRE(testsOf(reduced.screenedUtf8TextTests.get()) <= testsOf(reduced.utf8TextTests.get()));
  FUZZ_REQUIRE(reduced.leftOutTests + reduced.testsNoTextMatches <= reduced.allTests);
  FUZZ_REQUIRE(std::adjacent_find(reduced.leftOutTypes.begin(), reduced.leftOutTypes.end(),
                                  [](const std::string& a, const std::string& b) { return !(a < b); }) ==
               reduced.leftOutTypes.end());
  for (const std::string& type : reduced.leftOutTypes) FUZZ_REQUIRE(!keeps(type));
  // Read over any bytes (the database's own), under the sanitizers.
  static_cast<void>(reduced.screen.anyMightMatch(database.data(), database.size()));
  return 0;
}
