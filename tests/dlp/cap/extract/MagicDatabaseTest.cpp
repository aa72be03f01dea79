#include "src/dlp/cap/extract/MagicDatabase.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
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
bool keepsMarkup(const std::string& type) { return type == "text/html" || type == "application/pdf"; }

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
    EXPECT_EQ(reduced.tests, nullptr);
  }
}

// The counts of a copy's header: tests, named tests.
std::pair<std::uint32_t, std::uint32_t> countsOf(const std::vector<char>& copy) {
  std::uint32_t counts[2];
  std::memcpy(counts, copy.data() + 8, sizeof(counts));
  return {counts[0], counts[1]};
}

// The installed database: each copy is the database's tests less whole tests,
// its header counting what it holds; the named tests are copied once, whole.
TEST(MagicDatabase, TheCopiesAreTheDatabaseLessWholeTests) {
  const std::string bytes = filter_test::readFile(qvp::getResourcesPath(true) + "magic.mgc");
  const std::vector<char> whole(bytes.begin(), bytes.end());
  const auto [wholeTests, wholeNamed] = countsOf(whole);
  cf::ReducedMagicDatabase reduced;
  std::string error;
  ASSERT_TRUE(cf::withoutTextSearchesOfOtherTypes(whole, keepsMarkup, reduced, error)) << error;

  ASSERT_NE(reduced.named, nullptr);
  EXPECT_EQ(countsOf(*reduced.named), std::make_pair(0u, wholeNamed));
  ASSERT_EQ(reduced.named->size(), ENTRY_SIZE * (wholeNamed + 1));
  EXPECT_EQ(std::memcmp(reduced.named->data() + ENTRY_SIZE, whole.data() + whole.size() - ENTRY_SIZE * wholeNamed,
                        ENTRY_SIZE * wholeNamed),
            0);
  // For UTF-8 text: fewer binary tests, and the text tests apart, fewer still
  // without the searches the screen rules out.
  const auto testsOf = [](const std::shared_ptr<const std::vector<char>>& copy) {
    EXPECT_NE(copy, nullptr);
    if (!copy) return 0u;
    const auto [tests, named] = countsOf(*copy);
    EXPECT_EQ(named, 0u);
    EXPECT_EQ(copy->size(), ENTRY_SIZE * (tests + 1));
    return tests;
  };
  const std::uint32_t kept = testsOf(reduced.tests);
  const std::uint32_t binary = testsOf(reduced.utf8BinaryTests);
  const std::uint32_t text = testsOf(reduced.utf8TextTests);
  const std::uint32_t screened = testsOf(reduced.screenedUtf8TextTests);
  EXPECT_LT(kept, wholeTests);
  EXPECT_LT(binary, kept);
  EXPECT_LT(text, kept / 4) << "text tests are few";
  EXPECT_LT(screened, text);
  EXPECT_GT(reduced.leftOutTests, 0u);
  EXPECT_LT(reduced.leftOutTests, reduced.allTests);
  EXPECT_GT(reduced.testsNoTextMatches, 0u);
  EXPECT_FALSE(reduced.screen.empty()) << "the markup searches kept";

  // Keeping every type keeps every test that gives one, and every test that
  // gives none but describes the text: its match ends libmagic's walk with
  // plain text, which later tests would have typed otherwise.
  const std::size_t leftOutOfAnyType = reduced.leftOutTests;
  const std::size_t keptOfAnyType = reduced.tests->size();
  ASSERT_TRUE(cf::withoutTextSearchesOfOtherTypes(whole, [](const std::string&) { return true; }, reduced, error));
  EXPECT_TRUE(reduced.leftOutTypes.empty());
  EXPECT_EQ(reduced.leftOutTests, 0u);
  EXPECT_LT(reduced.leftOutTests, leftOutOfAnyType);
  EXPECT_GT(reduced.tests->size(), keptOfAnyType);
  // Keeping plain text alone keeps exactly those.
  ASSERT_TRUE(cf::withoutTextSearchesOfOtherTypes(
      whole, [](const std::string& type) { return type == "text/plain"; }, reduced, error));
  EXPECT_EQ(std::find(reduced.leftOutTypes.begin(), reduced.leftOutTypes.end(), "text/plain"),
            reduced.leftOutTypes.end());
  EXPECT_GT(reduced.leftOutTests, 0u);
}

}  // namespace
