#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "src/dlp/cap/extract/TarFilter.h"
#include "support/TempRoot.h"
#include "support/FilterTestSupport.h"

namespace {

using filter_test::FilterRun;
using filter_test::readFile;
using filter_test::runFilter;
using filter_test::shell;
using filter_test::writeFile;

// One GNU tar header block.
std::string header(const std::string& name, size_t size, char type, bool fixChecksum = true) {
  std::string block(512, '\0');
  std::memcpy(&block[0], name.data(), std::min<size_t>(name.size(), 100));
  std::memcpy(&block[100], "0000644", 7);
  std::memcpy(&block[108], "0001750", 7);
  std::memcpy(&block[116], "0001750", 7);
  char field[13];
  std::snprintf(field, sizeof(field), "%011zo", size);
  std::memcpy(&block[124], field, 11);
  std::memcpy(&block[136], "14712345670", 11);
  block[156] = type;
  std::memcpy(&block[257], "ustar  ", 8);
  std::memset(&block[148], ' ', 8);
  unsigned sum = 0;
  for (unsigned char c : block) sum += c;
  if (!fixChecksum) sum += 1;
  std::snprintf(field, sizeof(field), "%06o", sum);
  std::memcpy(&block[148], field, 7);
  return block;
}

// A record or member: header, data, padding to 512.
std::string entry(const std::string& name, const std::string& data, char type = '0') {
  std::string out = header(name, data.size(), type) + data;
  out.append((512 - data.size() % 512) % 512, '\0');
  return out;
}

std::string endOfArchive() { return std::string(1024, '\0'); }

FilterRun untar(const std::string& archive, size_t chunk = 65536) {
  cf::TarFilter filter(cf::FilterSettings{});
  return runFilter(filter, archive, chunk);
}

TEST(TarFilter, RecognisesTarArchives) {
  const std::string gnu = header("a.txt", 5, '0');
  std::string posix = gnu;
  std::memcpy(&posix[257], "ustar\0" "00", 8);
  unsigned sum = 0;
  std::memset(&posix[148], ' ', 8);
  for (unsigned char c : posix) sum += c;
  char field[8];
  std::snprintf(field, sizeof(field), "%06o", sum);
  std::memcpy(&posix[148], field, 7);

  const struct {
    std::string bytes;
    bool expected;
    const char* message;
  } cases[] = {
      {gnu, true, "a GNU header"},
      {posix, true, "a POSIX header"},
      {gnu.substr(0, 511), false, "511 bytes are never tar"},
      {header("a.txt", 5, '0', false), false, "a wrong checksum"},
      {std::string(512, '\0'), false, "zero block"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cf::isTarArchive(c.bytes.data(), c.bytes.size(), nullptr), c.expected) << c.message;
  }
}

TEST(TarFilter, AnnouncesEachMemberWithDataAndSkipsItsPadding) {
  const std::string thousand(1000, 'a');
  const std::string exact(1024, 'b');
  const std::string archive = entry("dir/", "", '5') + entry("empty.txt", "") + entry("one.txt", thousand) +
                              entry("two.txt", exact) + entry("three.txt", "tail\n") + endOfArchive();
  for (size_t chunk : filter_test::CHUNK_SIZES) {
    const FilterRun run = untar(archive, chunk);
    ASSERT_EQ(run.items.size(), 3u) << "chunk " << chunk;
    EXPECT_EQ(run.items[0].name, "one.txt");
    EXPECT_EQ(run.items[0].data, thousand);
    EXPECT_EQ(run.items[1].name, "two.txt");
    EXPECT_EQ(run.items[1].data, exact);
    EXPECT_EQ(run.items[2].name, "three.txt");
    EXPECT_EQ(run.items[2].data, "tail\n");
    EXPECT_FALSE(run.stalled);
  }
}

TEST(TarFilter, TakesNamesFromLongNameAndExtendedHeaderRecords) {
  const std::string longName = std::string(150, 'd') + "/file.txt";
  const std::string hundred(100, 'h');
  const struct {
    std::string archive;
    const char* expected;
    const char* message;
  } cases[] = {
      {entry("././@LongLink", longName + '\0', 'L') + entry(longName.substr(0, 100), "x"), nullptr,
       "a GNU long name loses its trailing zero"},
      {entry("PaxHeaders/f", "30 path=some/long/file/name.txt\n", 'x') + entry("f", "x"), "some/long/file/name.txt",
       "a pax path record"},
      {entry("PaxHeaders/f", "20 mtime=1700000000\n", 'x') + entry("short.txt", "x"), "short.txt",
       "an extended header without a path leaves the header's name"},
      {entry(hundred, "x"), nullptr, "a full 100-character name field is used whole"},
      {entry("././@LongLink", "linked/target.txt", 'K') + entry("data.bin", "x"), "linked/target.txt",
       "a long link name record names the member after it"},
  };
  for (const auto& c : cases) {
    const FilterRun run = untar(c.archive + endOfArchive(), 7);
    ASSERT_EQ(run.items.size(), 1u) << c.message;
    const std::string expected = c.expected != nullptr ? c.expected : (c.archive.find("@LongLink") != std::string::npos
                                                                          ? longName
                                                                          : hundred);
    EXPECT_EQ(run.items[0].name, expected) << c.message;
    EXPECT_EQ(run.items[0].data, "x") << c.message;
  }
}

TEST(TarFilter, NameRecordsOfEntriesWithoutDataDoNotCarryOver) {
  const std::string longDirectory = std::string(120, 'd') + "/";
  const std::string archive = entry("././@LongLink", longDirectory + '\0', 'L') + entry("ddd/", "", '5') +
                              entry("PaxHeaders/e", "27 path=empty/long/name\n", 'x') + entry("e", "") +
                              entry("plain.txt", "text") + endOfArchive();
  const FilterRun run = untar(archive, 7);
  ASSERT_EQ(run.items.size(), 1u);
  EXPECT_EQ(run.items[0].name, "plain.txt");
}

TEST(TarFilter, ReadsArchivesMadeByTarLikeTarExtract) {
  qvp_test::TempRoot root;
  const std::string deep = "projects/" + std::string(60, 'p') + "/reports/" + std::string(70, 'r');
  ASSERT_TRUE(shell(root.dir(), "mkdir -p '" + deep + "'"));
  writeFile(root.dir() + "/a.txt", "first file, IBAN DE89 3704 0044 0532 0130 00\n");
  writeFile(root.dir() + "/" + deep + "/quarterly-report-with-a-rather-long-file-name-2024.txt",
            std::string(70000, 'q') + "\nend of report\n");
  writeFile(root.dir() + "/" + deep + "/empty.txt", "");
  writeFile(root.dir() + "/z.txt", "last file\n");
  for (const char* format : {"gnu", "pax"}) {
    const std::string archive = std::string(format) + ".tar";
    ASSERT_TRUE(shell(root.dir(), std::string("tar --format=") + format + " -cf " + archive +
                                      " a.txt projects z.txt && tar -xOf " + archive + " > expected.txt && tar -tf " +
                                      archive + " > names.txt"));
    const std::string expected = readFile(root.dir() + "/expected.txt");
    std::vector<std::string> names;
    {
      const std::string listing = readFile(root.dir() + "/names.txt");
      size_t start = 0;
      for (size_t end; (end = listing.find('\n', start)) != std::string::npos; start = end + 1) {
        const std::string name = listing.substr(start, end - start);
        if (name.back() != '/' && name.find("empty.txt") == std::string::npos) names.push_back(name);
      }
    }
    for (size_t chunk : filter_test::CHUNK_SIZES) {
      const FilterRun run = untar(readFile(root.dir() + "/" + archive), chunk);
      EXPECT_TRUE(run.output == expected) << format << " at chunk " << chunk;
      std::vector<std::string> announced;
      for (const auto& item : run.items) announced.push_back(item.name);
      EXPECT_EQ(announced, names) << format << " at chunk " << chunk;
    }
  }
}

}  // namespace
