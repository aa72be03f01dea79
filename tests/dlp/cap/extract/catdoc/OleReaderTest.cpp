#include "src/dlp/cap/extract/catdoc/OleReader.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "src/dlp/cap/extract/catdoc/OleDocState.h"
#include "support/ChildProcess.h"
#include "support/TempRoot.h"
#include "tests/dlp/cap/extract/CompoundFileWriter.h"
#include "support/FilterTestSupport.h"

// The compound-file reader over files made by the test's own writer (good ones
// and crafted faults), checked against what python3-olefile reads from the same
// files and from a document LibreOffice writes.

namespace {

using qvp_test::CompoundFileOptions;
using qvp_test::CompoundFileWriter;

// Bytes that differ at every offset, so a misplaced read shows.
std::string patterned(size_t size, unsigned seed) {
  std::string bytes(size, '\0');
  uint32_t value = seed * 2654435761u + 1;
  for (size_t i = 0; i < size; ++i) {
    value = value * 1103515245u + 12345u;
    bytes[i] = static_cast<char>(value >> 16);
  }
  return bytes;
}

// A compound file in memory, opened as a FILE*, with a state of its own.
class OpenedFile {
 public:
  explicit OpenedFile(const std::string& bytes) : bytes_(bytes.empty() ? std::string(1, '\0') : bytes) {
    file_ = fmemopen(&bytes_[0], bytes.size(), "rb");
    state_ = catdoc_state_create(nullptr, nullptr);
  }
  ~OpenedFile() {
    catdoc_state_destroy(state_);
    if (file_ != nullptr) fclose(file_);
  }
  OpenedFile(const OpenedFile&) = delete;
  OpenedFile& operator=(const OpenedFile&) = delete;

  FILE* file() const { return file_; }
  _OleDocState* state() const { return state_; }
  bool init() { return ole_init(file_, state_) == file_; }

 private:
  std::string bytes_;
  FILE* file_ = nullptr;
  _OleDocState* state_ = nullptr;
};

struct ListedEntry {
  std::string name;
  int type = 0;
  int64_t length = 0;
  bool big = false;
  std::string data;  // streams only, read whole
};

std::string readWhole(_oleEntry* entry, size_t chunk = 100000) {
  std::string data;
  std::vector<char> buffer(chunk);
  for (;;) {
    const size_t n = ole_read(buffer.data(), 1, chunk, entry);
    if (n == 0) break;
    data.append(buffer.data(), n);
  }
  return data;
}

// Every entry ole_readdir returns, streams read whole.
std::vector<ListedEntry> listAll(OpenedFile& opened) {
  std::vector<ListedEntry> listed;
  while (_oleEntry* entry = ole_readdir(opened.file(), opened.state())) {
    ListedEntry item{entry->name, entry->type, entry->length, entry->isBigBlock != 0, ""};
    if (ole_open(entry) == 0) item.data = readWhole(entry);
    ole_close(entry);
    listed.push_back(item);
  }
  return listed;
}

// The directory entry named `name`, opened; null when it is not listed.
_oleEntry* findEntry(OpenedFile& opened, const std::string& name) {
  opened.state()->directoryCursor = 0;
  while (_oleEntry* entry = ole_readdir(opened.file(), opened.state())) {
    if (name == entry->name) {
      ole_open(entry);
      return entry;
    }
    ole_close(entry);
  }
  return nullptr;
}

std::vector<std::string> namesOf(const std::vector<ListedEntry>& listed) {
  std::vector<std::string> names;
  for (const ListedEntry& entry : listed) names.push_back(entry.name);
  return names;
}

// A small valid file: a mini stream, a big stream and a storage holding a stream.
std::string sampleFile(int sectorShift) {
  CompoundFileOptions options;
  options.sectorShift = sectorShift;
  CompoundFileWriter writer(options);
  writer.addStream("Small", patterned(300, 1));
  writer.addStream("Large", patterned(9000, 2));
  const int storage = writer.addStorage("Folder");
  writer.addStream("Inner", patterned(100, 3), storage);
  return writer.build();
}

std::string patched32(std::string bytes, size_t offset, uint32_t value) {
  CompoundFileWriter::put32(bytes, offset, value);
  return bytes;
}

// ---------------------------------------------------------------------------
// Refusals

struct RefusalCase {
  const char* label;
  std::string bytes;
};

std::vector<RefusalCase> refusalCases() {
  std::vector<RefusalCase> cases;
  const std::string good = sampleFile(9);
  cases.push_back({"empty file", ""});
  cases.push_back({"shorter than a header", good.substr(0, 511)});
  {
    CompoundFileOptions options;
    options.zipSignature = true;
    CompoundFileWriter writer(options);
    writer.addStream("a", "x");
    cases.push_back({"ZIP archive", writer.build()});
  }
  cases.push_back({"ZIP archive of plain bytes", std::string("PK\x03\x04", 4) + std::string(1000, 'z')});
  {
    std::string bad = good;
    bad[7] = 0;
    cases.push_back({"wrong signature", bad});
  }
  {
    std::string shift = good;
    CompoundFileWriter::put16(shift, CompoundFileWriter::SECTOR_SHIFT_OFFSET, 1);
    cases.push_back({"sector of 2 bytes", shift});
    CompoundFileWriter::put16(shift, CompoundFileWriter::SECTOR_SHIFT_OFFSET, 31);
    cases.push_back({"sector shift 31", shift});
    CompoundFileWriter::put16(shift, CompoundFileWriter::SECTOR_SHIFT_OFFSET, 30);
    cases.push_back({"sector longer than the file", shift});
  }
  {
    CompoundFileOptions options;
    options.headerMiniSectorShift = 10;
    CompoundFileWriter writer(options);
    writer.addStream("a", patterned(100, 4));
    cases.push_back({"mini sector above the sector size", writer.build()});
    options.headerMiniSectorShift = 31;
    CompoundFileWriter writer31(options);
    writer31.addStream("a", patterned(100, 4));
    cases.push_back({"mini sector shift 31", writer31.build()});
  }
  {
    CompoundFileOptions options;
    options.hasRootStartOverride = true;
    options.rootStart = -2;
    CompoundFileWriter writer(options);
    writer.addStream("a", patterned(100, 5));
    cases.push_back({"negative root start", writer.build()});
  }
  {
    CompoundFileOptions options;
    options.selfLoopingDirectory = true;
    CompoundFileWriter writer(options);
    writer.addStream("a", patterned(100, 7));
    cases.push_back({"directory sector naming itself", writer.build()});
  }
  {
    CompoundFileOptions options;
    options.twoSectorDirectoryLoop = true;
    CompoundFileWriter writer(options);
    writer.addStream("a", patterned(100, 8));
    cases.push_back({"directory looping over two sectors", writer.build()});
  }
  {
    CompoundFileOptions options;
    options.directorySectors = 10001;
    CompoundFileWriter writer(options);
    writer.addStream("a", patterned(100, 9));
    cases.push_back({"directory of 10001 sectors", writer.build()});
  }
  using Writer = CompoundFileWriter;
  const uint32_t fileSectors = static_cast<uint32_t>(good.size() / 512 + 1);
  cases.push_back({"negative directory start", patched32(good, Writer::DIRECTORY_START_OFFSET, 0xFFFFFFFE)});
  cases.push_back({"directory start beyond the FAT", patched32(good, Writer::DIRECTORY_START_OFFSET, 5000)});
  cases.push_back({"more FAT sectors than the file holds", patched32(good, Writer::FAT_COUNT_OFFSET, fileSectors)});
  cases.push_back({"negative FAT sector count", patched32(good, Writer::FAT_COUNT_OFFSET, 0x80000000)});
  cases.push_back(
      {"more DIFAT sectors than the file holds", patched32(good, Writer::DIFAT_COUNT_OFFSET, fileSectors)});
  {
    CompoundFileWriter writer;
    writer.addStream("a", patterned(100, 10));
    std::string noRoot = writer.build();
    noRoot[writer.entryOffset(0) + CompoundFileWriter::ENTRY_TYPE] = 1;
    cases.push_back({"no root entry", noRoot});
  }
  {
    CompoundFileWriter writer;
    writer.addStream("a", patterned(100, 10));
    std::string unusedRoot = writer.build();
    unusedRoot[writer.entryOffset(0) + CompoundFileWriter::ENTRY_TYPE] = 0;
    cases.push_back({"unused first entry", unusedRoot});
  }
  return cases;
}

TEST(OleReaderInit, RefusesWhatIsNotAUsableCompoundFile) {
  for (const RefusalCase& c : refusalCases()) {
    OpenedFile opened(c.bytes);
    EXPECT_EQ(ole_init(opened.file(), opened.state()), nullptr) << c.label;
    // A refusal leaves nothing behind.
    EXPECT_EQ(opened.state()->fat, nullptr) << c.label;
    EXPECT_EQ(opened.state()->miniFat, nullptr) << c.label;
    EXPECT_EQ(opened.state()->directory, nullptr) << c.label;
    EXPECT_EQ(opened.state()->rootEntry, nullptr) << c.label;
    EXPECT_EQ(ole_readdir(opened.file(), opened.state()), nullptr) << c.label;
  }
}

TEST(OleReaderInit, AcceptsTheEdgesOfItsLimits) {
  const struct {
    const char* label;
    int sectorShift;
    int miniSectorShift;
    uint32_t directorySectors;
  } cases[] = {
      {"directory of 10000 sectors", 9, 6, 10000},
      {"mini sector as large as a sector", 9, 9, 0},
      {"mini sectors of one byte", 9, 0, 0},
      {"sectors of 128 bytes", 7, 6, 0},
  };
  for (const auto& c : cases) {
    CompoundFileOptions options;
    options.sectorShift = c.sectorShift;
    options.miniSectorShift = c.miniSectorShift;
    options.directorySectors = c.directorySectors;
    CompoundFileWriter writer(options);
    writer.addStream("Mini", patterned(700, 40));
    writer.addStream("Big", patterned(5000, 41));
    OpenedFile opened(writer.build());
    ASSERT_TRUE(opened.init()) << c.label;
    const std::vector<ListedEntry> listed = listAll(opened);
    ASSERT_EQ(namesOf(listed), (std::vector<std::string>{"Root Entry", "Mini", "Big"})) << c.label;
    EXPECT_TRUE(listed[1].data == patterned(700, 40)) << c.label;
    EXPECT_TRUE(listed[2].data == patterned(5000, 41)) << c.label;
  }
}

TEST(OleReaderInit, ReadsAFileWhoseStreamsAreAllLarge) {
  // Such writers leave the root without a mini stream: its chain is the
  // end-of-chain mark and its size 0.
  CompoundFileWriter writer;
  writer.addStream("big", patterned(5000, 6));
  OpenedFile opened(writer.build());
  ASSERT_TRUE(opened.init());
  const std::vector<ListedEntry> listed = listAll(opened);
  ASSERT_EQ(namesOf(listed), (std::vector<std::string>{"Root Entry", "big"}));
  EXPECT_TRUE(listed[1].data == patterned(5000, 6));
}

TEST(OleReaderInit, RefusesNoFileOrState) {
  EXPECT_EQ(ole_init(nullptr, nullptr), nullptr);
}

// ---------------------------------------------------------------------------
// Good files

struct LayoutCase {
  const char* label;
  int sectorShift;
};

TEST(OleReaderInit, ListsAndReadsBothSectorSizes) {
  const LayoutCase cases[] = {{"512-byte sectors", 9}, {"4096-byte sectors", 12}};
  for (const LayoutCase& c : cases) {
    CompoundFileOptions options;
    options.sectorShift = c.sectorShift;
    CompoundFileWriter writer(options);
    writer.addStream("Mini4095", patterned(4095, 11));
    writer.addStream("Big4096", patterned(4096, 12));
    writer.addStream("Empty", "");
    writer.addStream("One", "x");
    const int storage = writer.addStorage("Store");
    writer.addStream("\x05SummaryInformation", patterned(64, 13), storage);
    writer.addStream("Odd", patterned(12345, 14));
    const std::string bytes = writer.build();

    OpenedFile opened(bytes);
    ASSERT_TRUE(opened.init()) << c.label;
    EXPECT_EQ(opened.state()->sectorSize, 1u << c.sectorShift) << c.label;
    EXPECT_EQ(opened.state()->miniSectorSize, 64u) << c.label;
    EXPECT_EQ(ftell(opened.file()), 0) << c.label << ": the file is rewound";
    ASSERT_NE(opened.state()->rootEntry, nullptr);
    EXPECT_STREQ(opened.state()->rootEntry->name, "Root Entry");

    const std::vector<ListedEntry> listed = listAll(opened);
    const std::vector<std::string> expectedNames = {"Root Entry", "Mini4095", "Big4096", "Empty", "One", "Store",
                                                    "\x05SummaryInformation", "Odd"};
    ASSERT_EQ(namesOf(listed), expectedNames) << c.label;
    struct Expected {
      int type;
      std::string data;
      bool big;
    };
    const Expected expected[] = {{5, "", true},
                                 {2, patterned(4095, 11), false},
                                 {2, patterned(4096, 12), true},
                                 {2, "", false},
                                 {2, "x", false},
                                 {1, "", false},
                                 {2, patterned(64, 13), false},
                                 {2, patterned(12345, 14), true}};
    for (size_t i = 1; i < listed.size(); ++i) {
      EXPECT_EQ(listed[i].type, expected[i].type) << c.label << " " << listed[i].name;
      EXPECT_EQ(listed[i].big, expected[i].big) << c.label << " " << listed[i].name;
      EXPECT_EQ(listed[i].length, static_cast<int64_t>(expected[i].data.size())) << c.label << " " << listed[i].name;
      EXPECT_TRUE(listed[i].data == expected[i].data) << c.label << " " << listed[i].name;
    }
    EXPECT_EQ(ole_readdir(opened.file(), opened.state()), nullptr) << c.label << ": the end stays the end";
  }
}

TEST(OleReaderInit, FollowsTheDifatChainPastTheHeadersFatSectors) {
  CompoundFileWriter writer;
  writer.addStream("Small", patterned(200, 15));
  const std::string big = patterned(7400000, 16);  // sectors past 109 * 128 need FAT sectors from the DIFAT
  writer.addStream("Huge", big);
  const std::string bytes = writer.build();
  ASSERT_GT(writer.layout().fatSectors, 109u);
  ASSERT_GE(writer.layout().difatSectors, 1u);

  OpenedFile opened(bytes);
  ASSERT_TRUE(opened.init());
  const std::vector<ListedEntry> listed = listAll(opened);
  ASSERT_EQ(namesOf(listed), (std::vector<std::string>{"Root Entry", "Small", "Huge"}));
  EXPECT_EQ(listed[2].length, static_cast<int64_t>(big.size()));
  EXPECT_TRUE(listed[2].data == big);
}

TEST(OleReaderInit, ReusesAStateForTheNextFile) {
  OpenedFile first(sampleFile(9));
  ASSERT_TRUE(first.init());
  CompoundFileWriter writer;
  writer.addStream("Other", "other bytes");
  const std::string second = writer.build();
  FILE* file = fmemopen(const_cast<char*>(second.data()), second.size(), "rb");
  ASSERT_EQ(ole_init(file, first.state()), file);
  const std::vector<ListedEntry> listed = listAll(first);
  EXPECT_EQ(namesOf(listed), (std::vector<std::string>{"Root Entry", "Other"}));
  ole_finish(first.state());
  ole_finish(first.state());  // twice is harmless
  EXPECT_EQ(first.state()->fat, nullptr);
  fclose(file);
}

// ---------------------------------------------------------------------------
// Directory listing

struct ListingCase {
  const char* label;
  std::vector<std::string> names;
};

TEST(OleReaderDirectory, StopsAtAnEntryItCannotList) {
  // Each case changes the entry after "First"; the listing ends there.
  CompoundFileWriter unusedWriter;
  unusedWriter.addStream("First", "1");
  unusedWriter.addUnusedEntry();
  unusedWriter.addStream("Second", "2");
  const std::string unused = unusedWriter.build();

  CompoundFileWriter writer;
  writer.addStream("First", "1");
  const int changed = writer.addStream("Changed", "c");
  writer.addStream("Second", "2");
  const std::string base = writer.build();
  const size_t at = writer.entryOffset(changed);
  auto withType = [&](int type) {
    std::string bytes = base;
    bytes[at + CompoundFileWriter::ENTRY_TYPE] = static_cast<char>(type);
    return bytes;
  };
  std::string longName = base;
  CompoundFileWriter::put16(longName, at + CompoundFileWriter::ENTRY_NAME_LENGTH, 66);
  std::string fullName = base;
  CompoundFileWriter::put16(fullName, at + CompoundFileWriter::ENTRY_NAME_LENGTH, 64);

  const std::vector<std::string> stopped = {"Root Entry", "First"};
  const std::vector<std::string> all = {"Root Entry", "First", "Changed", "Second"};
  const struct {
    const char* label;
    std::string bytes;
    std::vector<std::string> names;
  } cases[] = {
      {"unused entry between streams", unused, stopped},
      {"type 0", withType(0), stopped},
      {"type 4", withType(4), stopped},
      {"type 6", withType(6), stopped},
      {"name of 66 bytes", longName, stopped},
      {"type 3 is listed", withType(3), all},
      {"name of 64 bytes is listed", fullName, all},
  };
  for (const auto& c : cases) {
    OpenedFile opened(c.bytes);
    ASSERT_TRUE(opened.init()) << c.label;
    EXPECT_EQ(namesOf(listAll(opened)), c.names) << c.label;
    EXPECT_EQ(ole_readdir(opened.file(), opened.state()), nullptr) << c.label;
  }
}

TEST(OleReaderDirectory, CutsTheLengthToTheChain) {
  CompoundFileWriter writer;
  writer.addStream("Mini", patterned(100, 17));
  const int big = writer.addStream("Big", patterned(5000, 18));
  const int lost = writer.addStream("Lost", patterned(6000, 19));
  std::string bytes = writer.build();
  // The size field claims more than the chain holds: 10 sectors of 512.
  CompoundFileWriter::put32(bytes, writer.entryOffset(big) + CompoundFileWriter::ENTRY_SIZE_FIELD, 100000);
  // A start beyond the file: no chain, no bytes.
  CompoundFileWriter::put32(bytes, writer.entryOffset(lost) + CompoundFileWriter::ENTRY_START, 0x7FFFFFF0);

  OpenedFile opened(bytes);
  ASSERT_TRUE(opened.init());
  const std::vector<ListedEntry> listed = listAll(opened);
  ASSERT_EQ(listed.size(), 4u);
  EXPECT_EQ(listed[2].length, 5120);
  EXPECT_EQ(listed[2].data.substr(0, 5000), patterned(5000, 18));
  EXPECT_EQ(listed[3].length, 0);
  EXPECT_EQ(listed[3].data, "");
}

TEST(OleReaderDirectory, KeepsOneMiniBlockWithoutAMiniFat) {
  CompoundFileWriter writer;
  writer.addStream("Mini", patterned(300, 42));
  writer.addStream("Big", patterned(5000, 43));
  const std::string base = writer.build();
  const struct {
    const char* label;
    size_t offset;
    uint32_t value;
  } cases[] = {
      {"mini-FAT start 0", CompoundFileWriter::MINI_FAT_START_OFFSET, 0},
      {"negative mini-FAT start", CompoundFileWriter::MINI_FAT_START_OFFSET, 0xFFFFFFFE},
      {"no mini-FAT sectors", CompoundFileWriter::MINI_FAT_COUNT_OFFSET, 0},
      {"a million mini-FAT sectors", CompoundFileWriter::MINI_FAT_COUNT_OFFSET, 1000000},
  };
  for (const auto& c : cases) {
    OpenedFile opened(patched32(base, c.offset, c.value));
    ASSERT_TRUE(opened.init()) << c.label;
    EXPECT_EQ(opened.state()->miniFat, nullptr) << c.label;
    const std::vector<ListedEntry> listed = listAll(opened);
    ASSERT_EQ(listed.size(), 3u) << c.label;
    // The chain cannot go past its start block.
    EXPECT_EQ(listed[1].length, 64) << c.label;
    EXPECT_EQ(listed[1].data, patterned(300, 42).substr(0, 64)) << c.label;
    EXPECT_TRUE(listed[2].data == patterned(5000, 43)) << c.label;
  }
}

TEST(OleReaderDirectory, OpensStreamsOnly) {
  OpenedFile opened(sampleFile(9));
  ASSERT_TRUE(opened.init());
  const std::map<std::string, int> expected = {{"Root Entry", -2}, {"Small", 0}, {"Large", 0}, {"Folder", -2},
                                               {"Inner", 0}};
  while (_oleEntry* entry = ole_readdir(opened.file(), opened.state())) {
    EXPECT_EQ(ole_open(entry), expected.at(entry->name)) << entry->name;
    EXPECT_EQ(ole_close(entry), 0);
  }
  EXPECT_EQ(ole_open(nullptr), -2);
  EXPECT_EQ(ole_close(nullptr), -1);
}

// ---------------------------------------------------------------------------
// Reads and seeks

TEST(OleReaderRead, ReadsInPiecesOfAnySize) {
  const struct {
    const char* name;
    std::string data;
  } streams[] = {{"Mini", patterned(3000, 20)}, {"Big", patterned(20000, 21)}};
  for (int shift : {9, 12}) {
    CompoundFileOptions options;
    options.sectorShift = shift;
    CompoundFileWriter writer(options);
    for (const auto& s : streams) writer.addStream(s.name, s.data);
    const std::string bytes = writer.build();
    OpenedFile opened(bytes);
    ASSERT_TRUE(opened.init());
    for (const auto& s : streams) {
      for (size_t chunk : {1, 7, 63, 64, 65, 511, 512, 513, 4096, 4097, 30000}) {
        _oleEntry* entry = findEntry(opened, s.name);
        ASSERT_NE(entry, nullptr);
        EXPECT_TRUE(readWhole(entry, chunk) == s.data) << s.name << " in pieces of " << chunk << ", shift " << shift;
        EXPECT_EQ(ole_tell(entry), static_cast<long>(s.data.size()));
        EXPECT_EQ(ole_eof(entry), 1);
        char byte = 0;
        EXPECT_EQ(ole_read(&byte, 1, 1, entry), 0u) << "nothing past the end";
        ole_close(entry);
      }
    }
  }
}

TEST(OleReaderRead, CountsBytesOfSizeTimesCount) {
  OpenedFile opened(sampleFile(9));
  ASSERT_TRUE(opened.init());
  _oleEntry* entry = findEntry(opened, "Small");
  ASSERT_NE(entry, nullptr);
  char buffer[400];
  EXPECT_EQ(ole_read(buffer, 4, 3, entry), 12u);
  EXPECT_EQ(ole_tell(entry), 12);
  EXPECT_EQ(ole_eof(entry), 0);
  EXPECT_EQ(ole_read(buffer, 100, 4, entry), 288u) << "up to the end of the 300 bytes";
  EXPECT_EQ(ole_read(buffer, SIZE_MAX, 2, entry), 0u);
  ASSERT_EQ(ole_seek(entry, 0, SEEK_SET), 0);
  EXPECT_EQ(ole_read(buffer, SIZE_MAX / 2 + 1, 4, entry), 300u) << "an overflowing size reads what is there";
  ole_close(entry);
}

TEST(OleReaderRead, EndsAtAMiniSectorBeyondTheRootChain) {
  CompoundFileOptions options;
  options.hasRootSizeOverride = true;
  options.rootSize = 100;  // the root chain keeps one sector: mini sectors 0 to 7
  CompoundFileWriter writer(options);
  const std::string data = patterned(1000, 22);  // mini sectors 0 to 15
  writer.addStream("Cut", data);
  OpenedFile opened(writer.build());
  ASSERT_TRUE(opened.init());
  _oleEntry* entry = findEntry(opened, "Cut");
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->length, 1000);
  EXPECT_EQ(readWhole(entry), data.substr(0, 512));
  EXPECT_EQ(ole_tell(entry), 512);
  // A seek into the missing part is allowed; reading there ends as at the end.
  EXPECT_EQ(ole_seek(entry, 700, SEEK_SET), 0);
  char byte = 0;
  EXPECT_EQ(ole_read(&byte, 1, 1, entry), 0u);
  ole_close(entry);
}

struct SeekCase {
  const char* stream;
  long offset;
  int whence;
  int result;
  long position;  // after the seek (from position 10)
};

TEST(OleReaderSeek, MovesWithinTheStream) {
  CompoundFileWriter writer;
  writer.addStream("Mini1024", patterned(1024, 23));  // a multiple of 64
  writer.addStream("Mini1000", patterned(1000, 24));
  writer.addStream("Big8192", patterned(8192, 25));  // a multiple of 512
  writer.addStream("Big5000", patterned(5000, 26));
  OpenedFile opened(writer.build());
  ASSERT_TRUE(opened.init());
  const SeekCase cases[] = {
      {"Mini1024", 100, SEEK_SET, 0, 100},   {"Mini1024", 5, SEEK_CUR, 0, 15},
      {"Mini1024", -1, SEEK_END, 0, 1023},   {"Mini1024", 0, SEEK_END, -1, 10},
      {"Mini1024", 1024, SEEK_SET, -1, 10},  {"Mini1024", 99999, SEEK_SET, -1, 10},
      {"Mini1024", -50, SEEK_SET, 0, 0},     {"Mini1024", -50, SEEK_CUR, 0, 0},
      {"Mini1000", 0, SEEK_END, 0, 1000},    {"Mini1000", 5000, SEEK_CUR, 0, 1000},
      {"Big8192", 0, SEEK_END, -1, 10},      {"Big8192", 8191, SEEK_SET, 0, 8191},
      {"Big8192", -4096, SEEK_END, 0, 4096}, {"Big5000", 0, SEEK_END, 0, 5000},
      {"Big5000", 600, SEEK_CUR, 0, 610},    {"Big5000", LONG_MAX, SEEK_CUR, 0, 5000},
      {"Big5000", LONG_MIN, SEEK_END, 0, 0},
  };
  for (const SeekCase& c : cases) {
    _oleEntry* entry = findEntry(opened, c.stream);
    ASSERT_NE(entry, nullptr);
    ASSERT_EQ(ole_seek(entry, 10, SEEK_SET), 0);
    EXPECT_EQ(ole_seek(entry, c.offset, c.whence), c.result) << c.stream << " " << c.offset << " " << c.whence;
    EXPECT_EQ(ole_tell(entry), c.position) << c.stream << " " << c.offset << " " << c.whence;
    // The bytes there are the stream's.
    const std::string rest = readWhole(entry);
    ole_close(entry);
    _oleEntry* again = findEntry(opened, c.stream);
    const std::string whole = readWhole(again);
    ole_close(again);
    EXPECT_TRUE(rest == whole.substr(static_cast<size_t>(c.position))) << c.stream << " " << c.offset;
  }
}

TEST(OleReaderSeek, RefusesAnUnknownWhence) {
  OpenedFile opened(sampleFile(9));
  ASSERT_TRUE(opened.init());
  _oleEntry* entry = findEntry(opened, "Large");
  ASSERT_NE(entry, nullptr);
  ASSERT_EQ(ole_seek(entry, 10, SEEK_SET), 0);
  for (int whence : {3, -1, 100}) {
    errno = 0;
    EXPECT_EQ(ole_seek(entry, 0, whence), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(ole_tell(entry), 10);
  }
  ole_close(entry);
}

// ---------------------------------------------------------------------------
// Stream functions and byte reads

TEST(OleReaderStreams, SwapsBetweenFileAndCompoundStreams) {
  const std::string bytes = sampleFile(9);
  OpenedFile opened(bytes);
  _OleDocState* state = opened.state();
  // A new state reads plain files.
  char head[8];
  ASSERT_EQ(state->read(head, 1, 8, opened.file()), 8u);
  EXPECT_EQ(std::string(head, 8), bytes.substr(0, 8));
  EXPECT_EQ(state->tell(opened.file()), 8);
  EXPECT_EQ(state->seek(opened.file(), 0, SEEK_END), 0);
  char byte;
  state->read(&byte, 1, 1, opened.file());
  EXPECT_NE(state->eof(opened.file()), 0);

  ASSERT_TRUE(opened.init());
  set_ole_func(state);
  _oleEntry* entry = findEntry(opened, "Large");
  ASSERT_NE(entry, nullptr);
  char data[16];
  EXPECT_EQ(state->seek(entry, 600, SEEK_SET), 0);
  EXPECT_EQ(state->read(data, 1, 16, entry), 16u);
  EXPECT_EQ(std::string(data, 16), patterned(9000, 2).substr(600, 16));
  EXPECT_EQ(state->tell(entry), 616);
  EXPECT_EQ(state->eof(entry), 0);
  ole_close(entry);

  set_std_func(state);
  rewind(opened.file());
  ASSERT_EQ(state->read(head, 1, 8, opened.file()), 8u);
  EXPECT_EQ(std::string(head, 8), bytes.substr(0, 8));
}

TEST(OleReaderBytes, ReadsLittleEndianNumbers) {
  const unsigned char bytes[] = {0x00, 0x01, 0x02, 0x03, 0x04, 0xFF, 0xFF, 0xFF, 0xFF, 0x80};
  const struct {
    size_t offset;
    uint16_t shortValue;
    int32_t longValue;
    uint32_t ulongValue;
  } cases[] = {
      {0, 0x0100, 0x03020100, 0x03020100u},
      {1, 0x0201, 0x04030201, 0x04030201u},
      {5, 0xFFFF, -1, 0xFFFFFFFFu},
      {6, 0xFFFF, static_cast<int32_t>(0x80FFFFFFu), 0x80FFFFFFu},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(getshort(bytes, c.offset), c.shortValue) << c.offset;
    EXPECT_EQ(getlong(bytes, c.offset), c.longValue) << c.offset;
    EXPECT_EQ(getulong(bytes, c.offset), c.ulongValue) << c.offset;
  }
}

TEST(OleReaderThreads, ReadsDocumentsOnSeveralThreadsAtOnce) {
  std::vector<std::string> files;
  for (unsigned i = 0; i < 4; ++i) {
    CompoundFileOptions options;
    options.sectorShift = i % 2 == 0 ? 9 : 12;
    CompoundFileWriter writer(options);
    writer.addStream("Mini", patterned(3000, 50 + i));
    writer.addStream("Big", patterned(200000, 60 + i));
    files.push_back(writer.build());
  }
  std::vector<int> matches(files.size(), 0);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < files.size(); ++i) {
    threads.emplace_back([&files, &matches, i] {
      for (int round = 0; round < 20; ++round) {
        OpenedFile opened(files[i]);
        if (!opened.init()) return;
        const std::vector<ListedEntry> listed = listAll(opened);
        if (listed.size() == 3 && listed[1].data == patterned(3000, 50 + static_cast<unsigned>(i)) &&
            listed[2].data == patterned(200000, 60 + static_cast<unsigned>(i))) {
          ++matches[i];
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (size_t i = 0; i < files.size(); ++i) EXPECT_EQ(matches[i], 20) << i;
}

// ---------------------------------------------------------------------------
// Against olefile

std::string oracleScript() {
  std::string folder = __FILE__;
  folder.erase(folder.find_last_of('/'));
  return folder + "/ole_oracle.py";
}

std::string hexOf(const std::string& text) {
  static const char digits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char c : text) {
    hex += digits[c >> 4];
    hex += digits[c & 15];
  }
  return hex;
}

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    if (end > start) lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// "<name hex>\t<size>\t<crc32>" of every stream of each file, as olefile and as
// this reader list them.
using StreamSet = std::multiset<std::string>;

std::string streamLine(const std::string& name, int64_t size, const std::string& data) {
  const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size()));
  return hexOf(name) + "\t" + std::to_string(size) + "\t" + std::to_string(crc);
}

StreamSet readerStreams(const std::string& bytes) {
  StreamSet streams;
  OpenedFile opened(bytes);
  EXPECT_TRUE(opened.init());
  for (const ListedEntry& entry : listAll(opened)) {
    if (entry.type == 2) streams.insert(streamLine(entry.name, entry.length, entry.data));
  }
  return streams;
}

// Runs the oracle over `files` in one go; null map when olefile is missing.
bool oracleStreams(const std::vector<std::string>& files, std::map<std::string, StreamSet>* streams) {
  std::vector<std::string> arguments = {oracleScript()};
  arguments.insert(arguments.end(), files.begin(), files.end());
  const qvp_test::RunResult result = qvp_test::runToEnd("/usr/bin/python3", arguments, 60000);
  if (result.exitCode == 77) return false;
  EXPECT_EQ(result.exitCode, 0) << result.output;
  for (const std::string& line : linesOf(result.output)) {
    const size_t tab = line.find('\t');
    (*streams)[line.substr(0, tab)].insert(line.substr(tab + 1));
  }
  return true;
}

TEST(OleReaderOracle, ListsWrittenFilesAsOlefileDoes) {
  qvp_test::TempRoot root;
  std::map<std::string, std::string> files;
  files["small-sectors.cfb"] = sampleFile(9);
  files["big-sectors.cfb"] = sampleFile(12);
  {
    CompoundFileOptions options;
    options.sectorShift = 12;
    CompoundFileWriter writer(options);
    writer.addStream("\x05SummaryInformation", patterned(4000, 30));
    writer.addStream("\x01CompObj", patterned(4095, 31));
    writer.addStream("WordDocument", patterned(4096, 32));
    const int pool = writer.addStorage("ObjectPool");
    const int object = writer.addStorage("_1234", pool);
    writer.addStream("Contents", patterned(70000, 33), object);
    writer.addStream("1Table", patterned(1, 34));
    files["storages.cfb"] = writer.build();
  }
  {
    CompoundFileWriter writer;
    writer.addStream("Small", patterned(10, 35));
    writer.addStream("Huge", patterned(7400000, 36));
    files["difat.cfb"] = writer.build();
  }
  std::vector<std::string> paths;
  for (const auto& file : files) {
    paths.push_back(root.dir() + "/" + file.first);
    filter_test::writeFile(paths.back(), file.second);
  }
  std::map<std::string, StreamSet> expected;
  if (!oracleStreams(paths, &expected)) GTEST_SKIP() << "python3-olefile is not installed";
  for (const auto& file : files) {
    const StreamSet& oracle = expected[root.dir() + "/" + file.first];
    EXPECT_FALSE(oracle.empty()) << file.first;
    EXPECT_EQ(readerStreams(file.second), oracle) << file.first;
  }
}

TEST(OleReaderOracle, ReadsALibreOfficeDocumentAsOlefileDoes) {
  const char soffice[] = "/usr/bin/soffice";
  if (access(soffice, X_OK) != 0) GTEST_SKIP() << "LibreOffice is not installed";
  qvp_test::TempRoot root;
  const std::string dir = root.dir();
  std::string text;
  for (int i = 0; i < 400; ++i) text += "Paragraph " + std::to_string(i) + " of the compound file reader check.\n";
  filter_test::writeFile(dir + "/letter.txt", text);
  const qvp_test::RunResult converted = qvp_test::runToEnd(
      soffice, {"-env:UserInstallation=file://" + dir + "/lo-profile", "--headless", "--convert-to", "doc", "--outdir",
                dir, dir + "/letter.txt"},
      90000);
  ASSERT_EQ(converted.exitCode, 0) << converted.output;
  const std::string document = filter_test::readFile(dir + "/letter.doc");
  ASSERT_FALSE(document.empty());

  std::map<std::string, StreamSet> expected;
  if (!oracleStreams({dir + "/letter.doc"}, &expected)) GTEST_SKIP() << "python3-olefile is not installed";
  const StreamSet& oracle = expected[dir + "/letter.doc"];
  const StreamSet streams = readerStreams(document);
  EXPECT_EQ(streams, oracle);
  bool hasWordDocument = false;
  for (const std::string& line : streams) hasWordDocument |= line.rfind(hexOf("WordDocument") + "\t", 0) == 0;
  EXPECT_TRUE(hasWordDocument);
}

}  // namespace
