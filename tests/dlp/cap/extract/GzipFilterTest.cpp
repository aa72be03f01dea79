#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "src/dlp/cap/extract/GzipFilter.h"
#include "support/TempRoot.h"
#include "support/FilterTestSupport.h"

namespace {

using filter_test::FilterRun;
using filter_test::readFile;
using filter_test::runFilter;
using filter_test::shell;
using filter_test::writeFile;

std::string sampleText() {
  std::string text;
  for (int i = 0; i < 20000; ++i) {
    text += "line " + std::to_string(i) + ": card 4111 1111 1111 " + std::to_string(1000 + i % 9000) +
            ", M\xC3\xBCller, \xE6\x9D\xB1\xE4\xBA\xAC\n";
  }
  return text;
}

FilterRun gunzip(const std::string& input, size_t chunk, bool metadata = true) {
  cf::GzipFilter filter(cf::FilterSettings(metadata ? cf::FilterSettings::EXTRACT_METADATA : 0));
  return runFilter(filter, input, chunk);
}

TEST(GzipFilter, RecognisesGzipContent) {
  const struct {
    std::string bytes;
    bool expected;
    const char* message;
  } cases[] = {
      {std::string("\x1F\x8B\x08\0\0\0\0\0\0\x03", 10), true, "ten bytes, XFL 0"},
      {std::string("\x1F\x8B\x08\0\0\0\0\0\x02\x03", 10), true, "XFL 2"},
      {std::string("\x1F\x8B\x08\0\0\0\0\0\x04\x03", 10), true, "XFL 4"},
      {std::string("\x1F\x8B\x08\0\0\0\0\0\x06\x03", 10), true, "XFL 6"},
      {std::string("\x1F\x8B\x08\0\0\0\0\0\x01\x03", 10), false, "XFL with another bit"},
      {std::string("\x1F\x8B\x08\0\0\0\0\0\0", 9), false, "nine bytes are too few"},
      {std::string("\x1F\x8B\x07\0\0\0\0\0\0\x03", 10), false, "not deflate"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cf::isGzipCompressedContent(c.bytes.data(), c.bytes.size(), nullptr), c.expected) << c.message;
  }
}

TEST(GzipFilter, DecompressesLikeZcatAtAnyChunkSize) {
  qvp_test::TempRoot root;
  writeFile(root.dir() + "/report.txt", sampleText());
  ASSERT_TRUE(shell(root.dir(), "gzip -k -9 report.txt && zcat report.txt.gz > expected.txt"));
  const std::string compressed = readFile(root.dir() + "/report.txt.gz");
  const std::string expected = readFile(root.dir() + "/expected.txt");
  for (size_t chunk : filter_test::CHUNK_SIZES) {
    const FilterRun run = gunzip(compressed, chunk);
    EXPECT_EQ(run.failures, 0) << "chunk " << chunk;
    ASSERT_EQ(run.items.size(), 1u) << "chunk " << chunk;
    EXPECT_EQ(run.items[0].name, "");
    EXPECT_TRUE(run.output == expected) << "chunk " << chunk << ": " << run.output.size() << " bytes";
    EXPECT_EQ(run.metadata, "name = report.txt\n") << "chunk " << chunk;
  }
}

TEST(GzipFilter, ReleasesWhatInflateHeldBackAtTheEnd) {
  // Highly repetitive text: a few input bytes expand past a whole output buffer.
  qvp_test::TempRoot root;
  writeFile(root.dir() + "/zeros.txt", std::string(3 * 1024 * 1024, 'a'));
  ASSERT_TRUE(shell(root.dir(), "gzip -n -9 zeros.txt"));
  const std::string compressed = readFile(root.dir() + "/zeros.txt.gz");
  for (size_t chunk : filter_test::CHUNK_SIZES) {
    const FilterRun run = gunzip(compressed, chunk);
    EXPECT_EQ(run.output.size(), 3u * 1024 * 1024) << "chunk " << chunk;
  }
}

TEST(GzipFilter, DecompressesConcatenatedMembersIntoOneItem) {
  qvp_test::TempRoot root;
  writeFile(root.dir() + "/a.txt", "first member\n");
  writeFile(root.dir() + "/b.txt", "second member\n");
  ASSERT_TRUE(shell(root.dir(), "gzip -n a.txt && gzip -n b.txt && cat a.txt.gz b.txt.gz > both.gz"));
  for (size_t chunk : filter_test::CHUNK_SIZES) {
    const FilterRun run = gunzip(readFile(root.dir() + "/both.gz"), chunk);
    EXPECT_EQ(run.output, "first member\nsecond member\n") << "chunk " << chunk;
    EXPECT_EQ(run.items.size(), 1u);
    EXPECT_EQ(run.failures, 0);
    EXPECT_EQ(run.metadata, "");
  }
}

TEST(GzipFilter, GivesNameAndCommentAsMetadataOnlyWhenAsked) {
  // A header with FNAME and FCOMMENT, and an empty deflate body.
  std::string member("\x1F\x8B\x08\x18\0\0\0\0\0\x03", 10);
  member += std::string("report.txt\0", 11);
  member += std::string("quarterly\0", 10);
  member += std::string("\x03\0\0\0\0\0\0\0\0\0", 10);
  EXPECT_EQ(gunzip(member, 3).metadata, "name = report.txt\ncomment = quarterly\n");
  EXPECT_EQ(gunzip(member, 3, false).metadata, "");
  EXPECT_EQ(gunzip(member, 3).failures, 0);
}

TEST(GzipFilter, CutsALongHeaderNameTo511Bytes) {
  const std::string name(700, 'n');
  std::string member("\x1F\x8B\x08\x08\0\0\0\0\0\x03", 10);
  member += name;
  member += '\0';
  member += std::string("\x03\0\0\0\0\0\0\0\0\0", 10);
  EXPECT_EQ(gunzip(member, 65536).metadata, "name = " + name.substr(0, 511) + "\n");
}

TEST(GzipFilter, FailsOnCorruptDataAndTrailingGarbage) {
  qvp_test::TempRoot root;
  writeFile(root.dir() + "/t.txt", sampleText());
  ASSERT_TRUE(shell(root.dir(), "gzip -n t.txt"));
  const std::string good = readFile(root.dir() + "/t.txt.gz");

  std::string corrupt = good;
  for (size_t i = 100; i < 200; ++i) corrupt[i] = static_cast<char>(corrupt[i] ^ 0x5A);
  FilterRun run = gunzip(corrupt, 65536);
  EXPECT_GE(run.failures, 1);
  EXPECT_LT(run.output.size(), sampleText().size());

  run = gunzip(good + "trailing bytes", 65536);
  EXPECT_EQ(run.failures, 1);
  EXPECT_EQ(run.output, sampleText());
}

// Compressed content draws on the scan's expansion budget: at its end the rest is
// left unread, with a WARN line and word to the chain; within it all is read.
TEST(GzipFilter, StopsWhereTheScansExpansionBudgetEnds) {
  qvp_test::TempRoot root;
  root.enableLog();
  ASSERT_TRUE(shell(root.dir(), "{ echo 'GZSTART marker'; head -c 2097152 /dev/zero; echo 'GZEND marker'; } | "
                                "gzip -c > zeros.gz"));
  const std::string bytes = readFile(root.dir() + "/zeros.gz");
  const struct {
    uint64_t budget;
    bool cutShort;
  } cases[] = {{64 * 1024, true}, {4 * 1024 * 1024, false}};
  for (const auto& c : cases) {
    for (size_t chunk : {size_t{7}, size_t{65536}}) {
      SCOPED_TRACE("budget " + std::to_string(c.budget) + " at chunk " + std::to_string(chunk));
      filter_test::RecordingProvider provider;
      filter_test::feedWithBudget(provider, bytes, "application/gzip", chunk, c.budget);
      EXPECT_NE(provider.text.find("GZSTART marker"), std::string::npos);
      EXPECT_EQ(provider.text.find("GZEND marker") != std::string::npos, !c.cutShort);
      if (c.cutShort) {
        ASSERT_EQ(provider.cutShort.size(), 1u);
        EXPECT_EQ(provider.cutShort[0], "gzip content: the expansion budget of 65536 bytes is spent");
      } else {
        EXPECT_TRUE(provider.cutShort.empty());
      }
    }
  }
  EXPECT_NE(root.logText().find("Skipped the rest of the gzip content: the scan's expansion budget of 65536 bytes is "
                                "spent"),
            std::string::npos);
}

}  // namespace
