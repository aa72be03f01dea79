#include "src/dlp/cap/extract/MagicDatabase.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "src/util/ProgramLocation.h"
#include "support/FilterTestSupport.h"

// The database read as data; what it keeps and leaves out of real databases is
// shown through the detector (FileMagicTest).

namespace {

constexpr std::size_t ENTRY_SIZE = 376;

// A header of the installed format with the given entry counts, followed by
// `entries` zeroed entries.
std::vector<char> database(std::uint32_t magicNumber, std::uint32_t format, std::uint32_t tests,
                           std::uint32_t named, std::size_t entries) {
  std::vector<char> bytes(ENTRY_SIZE * (entries + 1), '\0');
  const std::uint32_t header[] = {magicNumber, format, tests, named};
  std::memcpy(bytes.data(), header, sizeof(header));
  return bytes;
}

bool keepsNothing(const std::string&) { return false; }

TEST(MagicDatabase, RefusesBytesThatAreNoDatabaseOfTheInstalledFormat) {
  const struct {
    std::vector<char> bytes;
    const char* error;
  } cases[] = {
      {{}, "its size is not a whole number of entries"},
      {std::vector<char>(ENTRY_SIZE + 1, '\0'), "its size is not a whole number of entries"},
      {database(0x1C041EF1, 18, 0, 0, 0), "it does not begin with the magic number of this machine's byte order"},
      {database(0xF11E041C, 17, 0, 0, 0), "its format is 17, not 18"},
      {database(0xF11E041C, 18, 2, 1, 2), "its header counts other entries than it holds"},
      {database(0xF11E041C, 18, 0xFFFFFFFF, 3, 2), "its header counts other entries than it holds"},
  };
  for (const auto& c : cases) {
    cf::ReducedMagicDatabase reduced;
    std::string error;
    EXPECT_FALSE(cf::withoutTextSearchesOfOtherTypes(c.bytes, keepsNothing, reduced, error)) << c.error;
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(reduced.bytes, nullptr);
  }
}

// The installed database: the copy is the database less whole tests, with its
// header counting what it holds, and its named tests all kept.
TEST(MagicDatabase, TheCopyIsTheDatabaseLessWholeTests) {
  const std::string bytes = filter_test::readFile(qvp::getResourcesPath(true) + "magic.mgc");
  const std::vector<char> whole(bytes.begin(), bytes.end());
  cf::ReducedMagicDatabase reduced;
  std::string error;
  ASSERT_TRUE(cf::withoutTextSearchesOfOtherTypes(whole, keepsNothing, reduced, error)) << error;
  ASSERT_NE(reduced.bytes, nullptr);
  const std::vector<char> copy = *reduced.bytes;
  ASSERT_EQ(copy.size() % ENTRY_SIZE, 0u);
  ASSERT_LT(copy.size(), whole.size());
  std::uint32_t wholeCounts[2];
  std::uint32_t copyCounts[2];
  std::memcpy(wholeCounts, whole.data() + 8, sizeof(wholeCounts));
  std::memcpy(copyCounts, copy.data() + 8, sizeof(copyCounts));
  EXPECT_EQ(copyCounts[0] + copyCounts[1] + 1, copy.size() / ENTRY_SIZE);
  EXPECT_EQ(copyCounts[1], wholeCounts[1]) << "named tests are kept";
  EXPECT_EQ(std::memcmp(copy.data() + copy.size() - ENTRY_SIZE * copyCounts[1],
                        whole.data() + whole.size() - ENTRY_SIZE * wholeCounts[1], ENTRY_SIZE * copyCounts[1]),
            0);
  EXPECT_GT(reduced.leftOutTests, 0u);
  EXPECT_LT(reduced.leftOutTests, reduced.tests);

  // Keeping every type keeps every test that gives one; the text search tests
  // that give no type go all the same (matching them changes no MIME type).
  const std::size_t leftOutOfAnyType = reduced.leftOutTests;
  ASSERT_TRUE(cf::withoutTextSearchesOfOtherTypes(whole, [](const std::string&) { return true; }, reduced, error));
  EXPECT_TRUE(reduced.leftOutTypes.empty());
  EXPECT_GT(reduced.leftOutTests, 0u);
  EXPECT_LT(reduced.leftOutTests, leftOutOfAnyType);
  EXPECT_GT(reduced.bytes->size(), copy.size());
}

}  // namespace
