#include <dirent.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "src/dlp/cap/extract/ExpansionBudget.h"
#include "src/dlp/cap/extract/RarDataFilter.h"
#include "support/ChildProcess.h"
#include "support/RarArchiveWriter.h"
#include "support/TempRoot.h"
#include "tests/dlp/cap/extract/CompoundFileWriter.h"
#include "support/FilterTestSupport.h"
#include "tests/dlp/cap/extract/catdoc/LegacyOfficeStreams.h"

namespace {

using filter_test::FilterRun;
using filter_test::runFilter;
using qvp_test::RarFormat;
using qvp_test::RarMember;

constexpr RarFormat FORMATS[] = {RarFormat::RAR4, RarFormat::RAR5};

std::vector<std::string> entriesOf(const std::string& folder) {
  std::vector<std::string> names;
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return names;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(dir);
  return names;
}

RarMember encrypted(const std::string& name, const std::string& data) {
  RarMember member{name, data};
  member.encrypted = true;
  return member;
}

// A private platform root with logging on, and TMPDIR pointing into it so that
// whatever the filter leaves behind can be listed.
class RarDataFilterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_.enableLog();
    tempDir_ = root_.path("/tmp/");
    qvp_test::makeDirectories(tempDir_);
    const char* previous = std::getenv("TMPDIR");
    hadTempDir_ = previous != nullptr;
    if (hadTempDir_) previousTempDir_ = previous;
    setenv("TMPDIR", tempDir_.c_str(), 1);
  }
  void TearDown() override {
    if (hadTempDir_) {
      setenv("TMPDIR", previousTempDir_.c_str(), 1);
    } else {
      unsetenv("TMPDIR");
    }
  }

  FilterRun unrar(RarFormat format, const std::vector<RarMember>& members, size_t chunk,
                  const qvp_test::RarWriteOptions& options = {}) {
    cf::RarDataFilter filter(cf::FilterSettings{});
    return runFilter(filter, qvp_test::writeRarArchive(format, members, options), chunk);
  }

  bool logHas(const std::string& text) const { return root_.logText().find(text) != std::string::npos; }

  qvp_test::TempRoot root_;
  std::string tempDir_;
  bool hadTempDir_ = false;
  std::string previousTempDir_;
};

TEST_F(RarDataFilterTest, GivesEachMemberAsAnItemInArchiveOrder) {
  const std::vector<RarMember> members = {
      {"first.txt", "the first member"}, {"docs/second.txt", "second, in a folder"}, {"third.bin", "3"}};
  for (RarFormat format : FORMATS) {
    for (size_t chunk : filter_test::CHUNK_SIZES) {
      SCOPED_TRACE(std::string(qvp_test::rarFormatName(format)) + " chunk " + std::to_string(chunk));
      const FilterRun run = unrar(format, members, chunk);
      EXPECT_EQ(run.failures, 0);
      ASSERT_EQ(run.items.size(), members.size());
      for (size_t i = 0; i < members.size(); ++i) {
        EXPECT_EQ(run.items[i].name, members[i].name);
        EXPECT_EQ(run.items[i].data, members[i].data);
      }
      EXPECT_TRUE(entriesOf(tempDir_).empty());
    }
  }
  EXPECT_TRUE(logHas("RAR archive file: first.txt Method: 0 Size: 16"));
  EXPECT_TRUE(logHas("RAR archive file: docs/second.txt Method: 0 Size: 19"));
  EXPECT_TRUE(logHas("RAR archive file: third.bin Method: 0 Size: 1"));
}

TEST_F(RarDataFilterTest, AnEncryptedMemberEndsTheArchive) {
  for (RarFormat format : FORMATS) {
    for (size_t chunk : filter_test::CHUNK_SIZES) {
      SCOPED_TRACE(std::string(qvp_test::rarFormatName(format)) + " chunk " + std::to_string(chunk));
      const FilterRun run =
          unrar(format, {{"open.txt", "readable"}, encrypted("secret.txt", "hidden"), {"later.txt", "later"}}, chunk);
      EXPECT_EQ(run.failures, 0);
      ASSERT_EQ(run.items.size(), 1u);
      EXPECT_EQ(run.items[0].name, "open.txt");
      EXPECT_EQ(run.items[0].data, "readable");
      EXPECT_TRUE(entriesOf(tempDir_).empty());
    }
  }
  EXPECT_FALSE(logHas("secret.txt"));
  EXPECT_FALSE(logHas("later.txt"));
}

// A RAR 1.5-4 member of the given packing, its data bytes that no RAR reader
// unpacks to anything meaningful.
RarMember packed(const std::string& name, unsigned char unpackVersion, bool solid) {
  RarMember member{name, std::string("\x8F\x13\xC7garbage-if-read\x01\x02\x03", 21)};
  member.unpackVersion = unpackVersion;
  member.method = 0x33;
  member.solid = solid;
  return member;
}

RarMember storedSolid(const std::string& name, const std::string& data) {
  RarMember member{name, data};
  member.solid = true;
  return member;
}

TEST_F(RarDataFilterTest, MembersTheReaderCannotUnpackAreSkippedWithAWarning) {
  struct Case {
    const char* what;
    std::vector<RarMember> members;
    bool solidArchive;
    std::vector<filter_test::FilterItem> items;
    std::vector<std::string> warnings;
  };
  const Case cases[] = {
      {"packed by RAR 2.0",
       {{"before.txt", "read before"}, packed("old.txt", 20, false), {"after.txt", "read after"}},
       false,
       {{"before.txt", "read before"}, {"after.txt", "read after"}},
       {"RAR: member old.txt skipped: its packing cannot be read (version 20, method 0x33)"}},
      {"solid RAR 4",
       {{"first.txt", "the first member"}, packed("second.txt", 29, true), storedSolid("third.txt", "third")},
       true,
       {{"first.txt", "the first member"}},
       {"RAR: member second.txt skipped: its packing cannot be read (version 29, method 0x33, solid)",
        "RAR: member third.txt skipped: its packing cannot be read (version 20, method 0x30, solid)"}},
  };
  for (const Case& c : cases) {
    qvp_test::RarWriteOptions options;
    options.solidArchive = c.solidArchive;
    for (size_t chunk : filter_test::CHUNK_SIZES) {
      SCOPED_TRACE(std::string(c.what) + " chunk " + std::to_string(chunk));
      const FilterRun run = unrar(RarFormat::RAR4, c.members, chunk, options);
      EXPECT_EQ(run.failures, 0);
      ASSERT_EQ(run.items.size(), c.items.size()) << root_.logText();
      for (size_t i = 0; i < c.items.size(); ++i) {
        EXPECT_EQ(run.items[i].name, c.items[i].name);
        EXPECT_EQ(run.items[i].data, c.items[i].data);
      }
      EXPECT_EQ(run.output.find("garbage"), std::string::npos);
      EXPECT_TRUE(entriesOf(tempDir_).empty());
    }
    const std::string log = root_.logText();
    for (const std::string& warning : c.warnings) {
      const size_t at = log.find(warning);
      ASSERT_NE(at, std::string::npos) << log;
      const size_t start = log.rfind('\n', at) + 1;
      EXPECT_NE(log.substr(start, at - start).find(" WARN "), std::string::npos) << log;
    }
    EXPECT_EQ(log.find("damaged"), std::string::npos) << log;
  }
}

TEST_F(RarDataFilterTest, EmptyMembers) {
  struct Case {
    const char* what;
    std::vector<RarMember> members;
    std::vector<filter_test::FilterItem> items;
  };
  // An empty member in the middle is followed at once by the next member, which
  // names the item; one at the end is announced without bytes.
  const Case cases[] = {
      {"middle", {{"a", "alpha"}, {"empty", ""}, {"c", "gamma"}}, {{"a", "alpha"}, {"c", "gamma"}}},
      {"last", {{"a", "alpha"}, {"b", "beta"}, {"empty", ""}}, {{"a", "alpha"}, {"b", "beta"}, {"empty", ""}}},
  };
  for (const Case& c : cases) {
    for (RarFormat format : FORMATS) {
      for (size_t chunk : filter_test::CHUNK_SIZES) {
        SCOPED_TRACE(std::string(c.what) + " " + qvp_test::rarFormatName(format) + " chunk " + std::to_string(chunk));
        const FilterRun run = unrar(format, c.members, chunk);
        EXPECT_EQ(run.failures, 0);
        ASSERT_EQ(run.items.size(), c.items.size());
        for (size_t i = 0; i < c.items.size(); ++i) {
          EXPECT_EQ(run.items[i].name, c.items[i].name);
          EXPECT_EQ(run.items[i].data, c.items[i].data);
        }
        EXPECT_TRUE(entriesOf(tempDir_).empty());
      }
    }
  }
  EXPECT_TRUE(logHas("RAR archive file: empty Method: 0 Size: 0"));
}

TEST_F(RarDataFilterTest, ADamagedArchiveIsLoggedWithTheTemporaryFolder) {
  qvp_test::RarWriteOptions options;
  options.badHeaderCrcMember = 0;
  for (RarFormat format : FORMATS) {
    for (size_t chunk : filter_test::CHUNK_SIZES) {
      SCOPED_TRACE(std::string(qvp_test::rarFormatName(format)) + " chunk " + std::to_string(chunk));
      const FilterRun run = unrar(format, {{"a", "alpha"}, {"b", "beta"}}, chunk, options);
      EXPECT_EQ(run.failures, 0);
      EXPECT_TRUE(run.items.empty());
      EXPECT_TRUE(run.output.empty());
      EXPECT_TRUE(entriesOf(tempDir_).empty());
    }
  }
  const std::string log = root_.logText();
  const std::string prefix = "RAR: " + tempDir_ + "qvp-";
  const size_t at = log.find(prefix);
  ASSERT_NE(at, std::string::npos) << log;
  // The folder's own name: eight characters and its '/'.
  const std::string damaged = ": archive header or data are damaged";
  EXPECT_EQ(log.compare(at + prefix.size() + 9, damaged.size(), damaged), 0) << log;
  EXPECT_EQ(log.find("RAR archive file:"), std::string::npos);
}

TEST_F(RarDataFilterTest, InputThatIsNoRarArchiveIsLogged) {
  cf::RarDataFilter filter(cf::FilterSettings{});
  const FilterRun run = runFilter(filter, "Rar! is how this text begins, but it is no archive", 7);
  EXPECT_EQ(run.failures, 0);
  EXPECT_TRUE(run.items.empty());
  EXPECT_TRUE(logHas(" is not RAR archive"));
  EXPECT_TRUE(entriesOf(tempDir_).empty());
}

// RAR5 archives whose header announces a data area that wraps the 64-bit offset
// back onto the header itself, or runs past the end of the file. Each must end at
// once; a hang is caught by the test's time limit.
TEST_F(RarDataFilterTest, ADataAreaThatWrapsOrRunsPastTheEndEndsTheArchive) {
  const std::string signature("Rar!\x1A\x07\x01\x00", 8);
  const std::string noCrc(4, '\0');
  struct Case {
    const char* what;
    std::string archive;
  };
  const Case cases[] = {
      // A main header (13 bytes) whose data area is 2^64 - 18 bytes: 26 bytes in all.
      {"main header wrapping onto itself",
       signature + noCrc + std::string("\x0D\x01\x02\xEE\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\x01\x00", 14)},
      // A file header (29 bytes, with time, CRC and the name "abc") whose data area
      // is 2^64 - 34 bytes: 42 bytes in all.
      {"file header wrapping onto itself",
       signature + noCrc +
           std::string("\x1D\x02\x02\xDE\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\x01"
                       "\x06\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x03"
                       "abc",
                       30)},
      // The same file header with a data area of 2^40 bytes.
      {"file header running past the end",
       signature + noCrc +
           std::string("\x19\x02\x02\x80\x80\x80\x80\x80\x20"
                       "\x06\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x03"
                       "abc",
                       26)},
  };
  for (const Case& c : cases) {
    for (size_t chunk : {size_t{1}, size_t{4096}}) {
      SCOPED_TRACE(std::string(c.what) + " chunk " + std::to_string(chunk));
      const size_t logBefore = root_.logText().size();
      cf::RarDataFilter filter(cf::FilterSettings{});
      const FilterRun run = runFilter(filter, c.archive, chunk);
      EXPECT_EQ(run.failures, 0);
      EXPECT_TRUE(run.items.empty());
      EXPECT_TRUE(run.output.empty());
      const std::string logged = root_.logText().substr(logBefore);
      EXPECT_NE(logged.find("ERROR  RAR: "), std::string::npos) << logged;
      EXPECT_TRUE(entriesOf(tempDir_).empty());
    }
  }
}

// A RAR 1.5-4 file block whose header is too short for the fixed fields before
// the name: the header walk stops there and reads nothing past the block (the
// sanitizer build catches a read past it).
TEST_F(RarDataFilterTest, AFileBlockTooShortForItsFieldsEndsTheWalk) {
  const std::string signature("Rar!\x1A\x07\x00", 7);
  // CRC, type 0x74 (file), flags 0x8000 (a data size follows), header size 11,
  // data size 0.
  const std::string shortBlock("\x00\x00\x74\x00\x80\x0B\x00\x00\x00\x00\x00", 11);
  for (size_t chunk : {size_t{1}, size_t{4096}}) {
    SCOPED_TRACE(chunk);
    cf::RarDataFilter filter(cf::FilterSettings{});
    const FilterRun run = runFilter(filter, signature + shortBlock, chunk);
    EXPECT_TRUE(run.items.empty());
    EXPECT_TRUE(run.output.empty());
    EXPECT_TRUE(entriesOf(tempDir_).empty());
  }
}

TEST_F(RarDataFilterTest, ALargeMemberComesInPiecesOfOutSizeUnderOneItem) {
  const size_t outSize = 4096;
  std::string large;
  for (size_t i = 0; large.size() < 2 * outSize + 1000; ++i) large += std::to_string(i) + ' ';
  for (RarFormat format : FORMATS) {
    SCOPED_TRACE(qvp_test::rarFormatName(format));
    const std::string archive = qvp_test::writeRarArchive(format, {{"large.txt", large}, {"small.txt", "tail"}});
    cf::RarDataFilter filter(cf::FilterSettings{});
    const char* cursor = archive.data();
    std::vector<char> out(outSize);
    cf::FilterChainState state;
    ASSERT_EQ(filter.update(cursor, archive.data() + archive.size(), out.data(), outSize, state), 0);
    ASSERT_EQ(cursor, archive.data() + archive.size());

    std::vector<int> pieces;
    std::vector<std::string> announced;
    std::string delivered;
    for (int guard = 0; guard < 100; ++guard) {
      cf::FilterChainState callState;
      const int n = filter.finalUpdate(out.data(), outSize, callState);
      if (callState.newItem()) announced.push_back(filter.itemName());
      if (n <= 0) break;
      pieces.push_back(n);
      delivered.append(out.data(), static_cast<size_t>(n));
    }
    const int rest = static_cast<int>(large.size() - 2 * outSize);
    EXPECT_EQ(pieces, (std::vector<int>{static_cast<int>(outSize), static_cast<int>(outSize), rest, 4}));
    EXPECT_EQ(announced, (std::vector<std::string>{"large.txt", "small.txt"}));
    EXPECT_EQ(delivered, large + "tail");
    EXPECT_TRUE(entriesOf(tempDir_).empty());
  }
}

// Extraction draws on the scan's expansion budget: the unrar layer writes no more
// of a member than is left, what it wrote is delivered, and later members are
// left unread, with a WARN line and the cause flagged.
TEST_F(RarDataFilterTest, ExtractionStopsWhereTheExpansionBudgetEnds) {
  std::string first = "FIRST marker ";
  for (size_t i = 0; first.size() < 200 * 1024; ++i) first += std::to_string(i) + ' ';
  const struct {
    uint64_t budget;
    bool cutShort;
  } cases[] = {{64 * 1024, true}, {1024 * 1024, false}};
  for (RarFormat format : FORMATS) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(qvp_test::rarFormatName(format)) + " budget " + std::to_string(c.budget));
      const std::string archive =
          qvp_test::writeRarArchive(format, {{"first.txt", first}, {"second.txt", "SECOND marker"}});
      cf::RarDataFilter filter(cf::FilterSettings{});
      cf::ExpansionBudget budget(c.budget);
      const char* cursor = archive.data();
      std::vector<char> out(65536);
      cf::FilterChainState state;
      state.expansion = &budget;
      ASSERT_EQ(filter.update(cursor, archive.data() + archive.size(), out.data(), out.size(), state), 0);

      std::vector<std::string> announced;
      std::vector<std::string> skipped;
      std::string delivered;
      for (int guard = 0; guard < 100; ++guard) {
        cf::FilterChainState callState;
        callState.expansion = &budget;
        const int n = filter.finalUpdate(out.data(), out.size(), callState);
        if (callState.newItem()) announced.push_back(filter.itemName());
        if (callState.contentSkipped()) skipped.push_back(callState.skipCause);
        if (n <= 0) break;
        delivered.append(out.data(), static_cast<size_t>(n));
      }
      EXPECT_TRUE(entriesOf(tempDir_).empty());
      if (!c.cutShort) {
        EXPECT_EQ(delivered, first + "SECOND marker");
        EXPECT_TRUE(skipped.empty());
        continue;
      }
      EXPECT_EQ(announced, std::vector<std::string>{"first.txt"});
      EXPECT_LE(delivered.size(), c.budget);
      EXPECT_EQ(delivered, first.substr(0, delivered.size()));
      EXPECT_NE(delivered.find("FIRST marker"), std::string::npos);
      EXPECT_EQ(skipped, std::vector<std::string>{"member 'first.txt': the expansion budget of 65536 bytes is spent"});
    }
  }
  EXPECT_TRUE(logHas("Skipped the rest of the RAR member first.txt: the scan's expansion budget of 65536 bytes is "
                     "spent"));
}

TEST_F(RarDataFilterTest, MemberNamesNeverPlaceFilesOutsideTheTemporaryFolder) {
  const std::vector<RarMember> members = {
      {"../escaped.txt", "up one"}, {"../../twice.txt", "up two"}, {"/abs/olute.txt", "absolute"}, {"ok.txt", "ok"}};
  const std::vector<std::string> parentBefore = entriesOf(root_.dir());
  for (RarFormat format : FORMATS) {
    for (size_t chunk : {size_t{7}, size_t{65536}}) {
      SCOPED_TRACE(std::string(qvp_test::rarFormatName(format)) + " chunk " + std::to_string(chunk));
      const FilterRun run = unrar(format, members, chunk);
      ASSERT_EQ(run.items.size(), members.size());
      for (size_t i = 0; i < members.size(); ++i) {
        EXPECT_EQ(run.items[i].name, members[i].name);
        EXPECT_EQ(run.items[i].data, members[i].data);
      }
      EXPECT_TRUE(entriesOf(tempDir_).empty());
      EXPECT_EQ(entriesOf(root_.dir()), parentBefore);
      EXPECT_FALSE(root_.exists("/escaped.txt"));
      EXPECT_FALSE(root_.exists("/twice.txt"));
    }
  }
}

TEST_F(RarDataFilterTest, FolderEntriesAreNamedButHoldNothing) {
  RarMember folder{"folder", ""};
  folder.directory = true;
  for (RarFormat format : FORMATS) {
    SCOPED_TRACE(qvp_test::rarFormatName(format));
    const FilterRun run = unrar(format, {folder, {"folder/inside.txt", "inside"}}, 4096);
    EXPECT_EQ(run.failures, 0);
    ASSERT_EQ(run.items.size(), 1u);
    EXPECT_EQ(run.items[0].name, "folder/inside.txt");
    EXPECT_EQ(run.items[0].data, "inside");
    EXPECT_TRUE(entriesOf(tempDir_).empty());
  }
}

TEST_F(RarDataFilterTest, ReadsOneArchiveAfterAnother) {
  cf::RarDataFilter filter(cf::FilterSettings{});
  const FilterRun first =
      runFilter(filter, qvp_test::writeRarArchive(RarFormat::RAR4, {{"x", "1"}, encrypted("y", "2")}), 4096);
  const FilterRun second = runFilter(filter, qvp_test::writeRarArchive(RarFormat::RAR5, {{"z", "3"}, {"w", "4"}}), 5);
  ASSERT_EQ(first.items.size(), 1u);
  ASSERT_EQ(second.items.size(), 2u);
  EXPECT_EQ(second.items[1].name, "w");
  EXPECT_EQ(second.output, "34");
  EXPECT_TRUE(entriesOf(tempDir_).empty());
}

TEST_F(RarDataFilterTest, DestroyingTheFilterMidwayLeavesNothing) {
  const std::string archive = qvp_test::writeRarArchive(RarFormat::RAR5, {{"a", std::string(10000, 'a')}, {"b", "b"}});
  {
    cf::RarDataFilter filter(cf::FilterSettings{});
    const char* cursor = archive.data();
    std::vector<char> out(1000);
    cf::FilterChainState state;
    ASSERT_EQ(filter.update(cursor, archive.data() + archive.size(), out.data(), out.size(), state), 0);
    EXPECT_FALSE(entriesOf(tempDir_).empty());
    ASSERT_EQ(filter.finalUpdate(out.data(), out.size(), state), 1000);
  }
  EXPECT_TRUE(entriesOf(tempDir_).empty());
}

TEST(RarOutError, LogsTheMessageOfEachCode) {
  struct Case {
    int code;
    cf::RAR_ERR_TYPE kind;
    const char* message;
  };
  const Case cases[] = {
      {11, cf::RAR_ERR_OPEN, "RAR: Not enough memory"},
      {12, cf::RAR_ERR_READ, "RAR: /t/f/: archive header or data are damaged"},
      {13, cf::RAR_ERR_OPEN, "RAR: /t/f/ is not RAR archive"},
      {14, cf::RAR_ERR_OPEN, "RAR: Unknown archive format"},
      {15, cf::RAR_ERR_PROCESS, "RAR: Volume open error"},
      {15, cf::RAR_ERR_OPEN, "RAR: Cannot open /t/f/"},
      {15, cf::RAR_ERR_READ, "RAR: Cannot open /t/f/"},
      {16, cf::RAR_ERR_PROCESS, "RAR: File create error"},
      {17, cf::RAR_ERR_PROCESS, "RAR: File close error"},
      {18, cf::RAR_ERR_READ, "RAR: Read error"},
      {19, cf::RAR_ERR_PROCESS, "RAR: Write error"},
      {20, cf::RAR_ERR_OPEN, "RAR: Buffer for archive comment is too small, comment truncated"},
      {21, cf::RAR_ERR_READ, "RAR: Unknown error"},
      {22, cf::RAR_ERR_PROCESS, "RAR: Password for encrypted file or header is not specified"},
      {10, cf::RAR_ERR_READ, "Unexpected RAR error: 10"},
      {99, cf::RAR_ERR_OPEN, "Unexpected RAR error: 99"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    qvp_test::TempRoot root;
    root.enableLog();
    cf::rarOutError(c.code, "/t/f/", c.kind);
    const std::string log = root.logText();
    EXPECT_NE(log.find(c.message), std::string::npos) << log;
    EXPECT_NE(log.find("ERROR"), std::string::npos) << log;
  }
}

// The names and sizes that a listing tool shows for an archive.
struct Listed {
  std::string name;
  std::string size;
  bool operator==(const Listed& other) const { return name == other.name && size == other.size; }
};

std::vector<Listed> bsdtarListing(const std::string& output) {
  std::vector<Listed> listed;
  std::istringstream lines(output);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::vector<std::string> words;
    for (std::string word; fields >> word;) words.push_back(word);
    if (words.size() >= 9) listed.push_back({words[8], words[4]});
  }
  return listed;
}

// unrar-free: a name line, then a line with the size, between two rules.
std::vector<Listed> unrarFreeListing(const std::string& output) {
  std::vector<Listed> listed;
  std::istringstream lines(output);
  std::string line;
  bool inside = false;
  while (std::getline(lines, line)) {
    if (line.compare(0, 10, "----------") == 0) {
      if (inside) break;
      inside = true;
      continue;
    }
    if (!inside || line.empty()) continue;
    std::string sizeLine;
    if (!std::getline(lines, sizeLine)) break;
    std::istringstream fields(sizeLine);
    std::string size;
    fields >> size;
    listed.push_back({line.substr(1), size});
  }
  return listed;
}

TEST_F(RarDataFilterTest, ListingToolsAgreeWithTheFilter) {
  const std::vector<RarMember> members = {
      {"one.txt", "first"}, {"sub/two.txt", std::string(3000, 'x')}, {"empty", ""}, {"four.bin", "4444"}};
  std::vector<Listed> expected;
  for (const RarMember& member : members) expected.push_back({member.name, std::to_string(member.data.size())});
  for (RarFormat format : FORMATS) {
    SCOPED_TRACE(qvp_test::rarFormatName(format));
    const std::string archive = qvp_test::writeRarArchive(format, members);
    root_.writeFile("/fixture.rar", archive);
    const qvp_test::RunResult bsdtar = qvp_test::runToEnd("/usr/bin/bsdtar", {"-tvf", root_.path("/fixture.rar")});
    EXPECT_EQ(bsdtar.exitCode, 0);
    EXPECT_EQ(bsdtarListing(bsdtar.output), expected) << bsdtar.output;
    const qvp_test::RunResult unrarFree = qvp_test::runToEnd("/usr/bin/unrar-free", {"-t", root_.path("/fixture.rar")});
    EXPECT_EQ(unrarFree.exitCode, 0);
    EXPECT_EQ(unrarFreeListing(unrarFree.output), expected) << unrarFree.output;

    const FilterRun run = unrar(format, members, 4096);
    std::vector<Listed> extracted;
    for (const filter_test::FilterItem& item : run.items) {
      extracted.push_back({item.name, std::to_string(item.data.size())});
    }
    // The empty member is followed at once by the next one, which names the item.
    std::vector<Listed> withoutEmpty = expected;
    withoutEmpty.erase(withoutEmpty.begin() + 2);
    EXPECT_EQ(extracted, withoutEmpty);
    for (size_t i = 0; i < run.items.size(); ++i) {
      EXPECT_EQ(run.items[i].data, members[i < 2 ? i : i + 1].data);
    }
  }
}


// Members read straight from the archive against members extracted to files and
// read back, the way the filter read them before: for every archive below, at
// every chunk size and under several expansion budgets, the chain hands the
// provider the same calls with the same bytes, tells it of the same content left
// unread, and the log says the same.
namespace reference {

// Members go through files while it lives.
class MembersThroughFiles {
 public:
  MembersThroughFiles() { cf::RarDataFilter::setMembersThroughFilesForTesting(true); }
  ~MembersThroughFiles() { cf::RarDataFilter::setMembersThroughFilesForTesting(false); }
};

struct ChainRecord {
  std::vector<std::string> calls;  // kind, item and data of each provider call
  std::vector<std::string> cutShort;
  std::vector<std::string> log;  // level and message of each line, temporary names masked
};

std::vector<std::string> logLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    // "time thread LEVEL message [source]": the time, thread and source vary.
    const size_t level = line.find(' ', line.find(' ') + 1);
    std::string kept = line.substr(level + 1, line.rfind(" [") - level - 1);
    for (size_t at = kept.find("/qvp-"); at != std::string::npos; at = kept.find("/qvp-", at + 1)) {
      kept.replace(at + 5, 8, "********");
    }
    lines.push_back(kept);
  }
  return lines;
}

ChainRecord throughChain(const qvp_test::TempRoot& root, const std::string& archive, size_t chunk, uint64_t budget) {
  const size_t logBefore = root.logText().size();
  filter_test::RecordingProvider provider;
  filter_test::feedWithBudget(provider, archive, "application/x-rar", chunk, budget);
  ChainRecord record;
  for (const filter_test::ProviderEvent& event : provider.events) {
    record.calls.push_back(event.kind + " | " + event.item + " | " + event.data);
  }
  record.cutShort = provider.cutShort;
  record.log = logLines(root.logText().substr(logBefore));
  return record;
}

std::string counting(size_t size) {
  std::string text;
  for (size_t i = 0; text.size() < size; ++i) text += "line " + std::to_string(i) + " card 4111 1111 1111 1111\n";
  text.resize(size);
  return text;
}

struct ArchiveCase {
  std::string what;
  std::string bytes;
};

std::vector<ArchiveCase> archives() {
  std::vector<ArchiveCase> cases;
  auto both = [&](const std::string& what, const std::vector<RarMember>& members,
                  const qvp_test::RarWriteOptions& options = {}) {
    for (RarFormat format : FORMATS) {
      cases.push_back({what + " " + qvp_test::rarFormatName(format), qvp_test::writeRarArchive(format, members, options)});
    }
  };
  both("three members", {{"first.txt", "the first member"}, {"docs/second.txt", "second, in a folder"}, {"third.bin", "3"}});
  both("encrypted second", {{"open.txt", "readable"}, encrypted("secret.txt", "hidden"), {"later.txt", "later"}});
  both("empty in the middle", {{"a", "alpha"}, {"empty", ""}, {"c", "gamma"}});
  both("empty last", {{"a", "alpha"}, {"b", "beta"}, {"empty", ""}});
  qvp_test::RarWriteOptions badCrc;
  badCrc.badHeaderCrcMember = 0;
  both("damaged first header", {{"a", "alpha"}, {"b", "beta"}}, badCrc);
  badCrc.badHeaderCrcMember = 1;
  both("damaged second header", {{"a", counting(70000)}, {"b", "beta"}}, badCrc);
  both("names outside", {{"../escaped.txt", "up one"}, {"/abs/olute.txt", "absolute"}, {"ok.txt", "ok"}});
  RarMember folder{"folder", ""};
  folder.directory = true;
  both("folder first", {folder, {"folder/inside.txt", "inside"}});
  both("folder last", {{"a.txt", "alpha"}, folder});
  both("members around a block",
       {{"below.txt", counting(65535)}, {"block.txt", counting(65536)}, {"above.txt", counting(65537)},
        {"two.txt", counting(131072)}, {"large.txt", counting(300 * 1024)}, {"tail.txt", "tail"}});
  both("large then small", {{"large.txt", counting(2 * 4096 + 1000)}, {"small.txt", "tail"}});
  both("budget", {{"first.txt", "FIRST marker " + counting(200 * 1024)}, {"second.txt", "SECOND marker"}});
  both("archive in an archive",
       {{"outer.txt", "outer text"},
        {"inner.rar", qvp_test::writeRarArchive(RarFormat::RAR5, {{"inner.txt", counting(100000)}, {"i2", "two"}})},
        {"after.txt", counting(80000)}});
  qvp_test::CompoundFileWriter word;
  word.addStream("\x05SummaryInformation",
                 legacy_office_test::propertySet(legacy_office_test::SUMMARY_ID, 2, "Board minutes"));
  word.addStream("WordDocument", legacy_office_test::wordStream("Card 4111 1111 1111 1111 on file.\r"));
  qvp_test::CompoundFileWriter workbook;
  workbook.addStream("Workbook", legacy_office_test::workbookStream("Ledger cell wq3"));
  both("documents", {{"minutes.doc", word.build()},
                     {"ledger.xls", workbook.build()},
                     {"note.rtf", "{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}}\\f0 Rich text rq8 caf\\'e9.\\par}"}});
  RarMember old = packed("old.txt", 20, false);
  cases.push_back({"packed by RAR 2.0", qvp_test::writeRarArchive(RarFormat::RAR4, {{"before.txt", "before"}, old,
                                                                                   {"after.txt", "after"}})});
  qvp_test::RarWriteOptions solid;
  solid.solidArchive = true;
  cases.push_back({"solid RAR 4", qvp_test::writeRarArchive(RarFormat::RAR4,
                                                            {{"first.txt", "the first member"},
                                                             packed("second.txt", 29, true),
                                                             storedSolid("third.txt", "third")},
                                                            solid)});
  cases.push_back({"no archive", "Rar! is how this text begins, but it is no archive"});
  cases.push_back({"short file block", std::string("Rar!\x1A\x07\x00", 7) +
                                           std::string("\x00\x00\x74\x00\x80\x0B\x00\x00\x00\x00\x00", 11)});
  cases.push_back({"data area past the end",
                   std::string("Rar!\x1A\x07\x01\x00", 8) + std::string(4, '\0') +
                       std::string("\x19\x02\x02\x80\x80\x80\x80\x80\x20"
                                   "\x06\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x03"
                                   "abc",
                                   26)});
  return cases;
}

}  // namespace reference

TEST_F(RarDataFilterTest, MembersReadStraightFromTheArchiveGiveWhatExtractedFilesGave) {
  const uint64_t budgets[] = {cf::FilterSettings::Limits().expansionBudget, 65535, 65536, 131072, 400000};
  for (const reference::ArchiveCase& archive : reference::archives()) {
    for (size_t chunk : {size_t{1}, size_t{7}, size_t{65536}, size_t{256 * 1024}}) {
      // Small pieces only for the small archives, to keep the test quick.
      if (chunk < 4096 && archive.bytes.size() > 20000) continue;
      for (uint64_t budget : budgets) {
        // Budgets below the default only where they cut something.
        if (budget < cf::FilterSettings::Limits().expansionBudget && archive.bytes.size() < budget) continue;
        SCOPED_TRACE(archive.what + " at chunk " + std::to_string(chunk) + ", budget " + std::to_string(budget));
        const reference::ChainRecord direct = reference::throughChain(root_, archive.bytes, chunk, budget);
        reference::ChainRecord throughFiles;
        {
          reference::MembersThroughFiles files;
          throughFiles = reference::throughChain(root_, archive.bytes, chunk, budget);
        }
        EXPECT_EQ(direct.calls, throughFiles.calls);
        EXPECT_EQ(direct.cutShort, throughFiles.cutShort);
        EXPECT_EQ(direct.log, throughFiles.log);
        EXPECT_TRUE(entriesOf(tempDir_).empty());
      }
    }
  }
}

// Data found damaged after part of a member was given: what came before is read,
// the damage is logged and nothing after it is read.
TEST_F(RarDataFilterTest, DamagedDataEndsTheArchiveAfterTheTextBeforeIt) {
  const std::string big = reference::counting(200 * 1024);
  for (RarFormat format : FORMATS) {
    SCOPED_TRACE(qvp_test::rarFormatName(format));
    const size_t logBefore = root_.logText().size();
    const std::string whole = qvp_test::writeRarArchive(format, {{"a.txt", "alpha"}, {"big.txt", big}});
    cf::RarDataFilter filter(cf::FilterSettings{});
    const FilterRun cut = runFilter(filter, whole.substr(0, whole.size() - 100 * 1024), 4096);
    EXPECT_EQ(cut.failures, 0);
    ASSERT_EQ(cut.items.size(), 2u);
    EXPECT_EQ(cut.items[0].data, "alpha");
    EXPECT_EQ(cut.items[1].name, "big.txt");
    EXPECT_GE(cut.items[1].data.size(), 65536u);
    EXPECT_LT(cut.items[1].data.size(), big.size());
    EXPECT_EQ(cut.items[1].data, big.substr(0, cut.items[1].data.size()));
    const std::string logged = root_.logText().substr(logBefore);
    EXPECT_NE(logged.find(": archive header or data are damaged"), std::string::npos) << logged;
    EXPECT_TRUE(entriesOf(tempDir_).empty());
  }
}

}  // namespace
