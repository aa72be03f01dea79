#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "src/dlp/cap/extract/FilterChain.h"
#include "src/dlp/cap/extract/GzipFilter.h"
#include "src/dlp/cap/extract/IdFilter.h"
#include "src/dlp/cap/extract/StringsFilter.h"
#include "src/dlp/cap/extract/TarFilter.h"
#include "support/TempRoot.h"
#include "support/FilterTestSupport.h"

namespace {

using filter_test::feed;
using filter_test::readFile;
using filter_test::RecordingProvider;
using filter_test::shell;
using filter_test::writeFile;

// Index of the first event of `kind` whose item path is `item`, or -1.
int indexOf(const RecordingProvider& provider, const std::string& kind, const std::string& item) {
  for (size_t i = 0; i < provider.events.size(); ++i) {
    if (provider.events[i].kind == kind && provider.events[i].item == item) return static_cast<int>(i);
  }
  return -1;
}

// outer.tar.gz holding a.txt, inner.tar (b.txt and a long-named c.txt) and z.txt.
struct NestedArchive {
  std::string bytes;
  std::string decompressed;  // zcat
  std::string members;       // tar -xO of the outer tar
  std::string text;          // every text file, in archive order
};

NestedArchive makeNestedArchive(const qvp_test::TempRoot& root) {
  const std::string longDir = "reports/" + std::string(110, 'l');
  EXPECT_TRUE(shell(root.dir(), "mkdir -p inner/'" + longDir + "'"));
  writeFile(root.dir() + "/a.txt", "alpha: ssn 078-05-1120\n");
  writeFile(root.dir() + "/inner/b.txt", "bravo: STOP-HERE card 4111 1111 1111 1111\n");
  writeFile(root.dir() + "/inner/" + longDir + "/c.txt", "charlie: IBAN GB82 WEST 1234 5698 7654 32\n");
  writeFile(root.dir() + "/z.txt", "zulu: the end\n");
  EXPECT_TRUE(shell(root.dir(),
                    "(cd inner && tar -cf ../inner.tar b.txt reports) && tar -cf outer.tar a.txt inner.tar z.txt && "
                    "tar -xOf outer.tar > members.txt && "
                    "{ cat a.txt; tar -xOf inner.tar; cat z.txt; } > text.txt && gzip -k outer.tar && "
                    "zcat outer.tar.gz > decompressed.txt"));
  NestedArchive archive;
  archive.bytes = readFile(root.dir() + "/outer.tar.gz");
  archive.decompressed = readFile(root.dir() + "/decompressed.txt");
  archive.members = readFile(root.dir() + "/members.txt");
  archive.text = readFile(root.dir() + "/text.txt");
  return archive;
}

TEST(FilterChain, AnEmptyFinalStreamGetsTheDefaultFilterAndOneEmptyScan) {
  cf::FilterChain chain;
  RecordingProvider provider;
  EXPECT_EQ(chain.processBytes("", 0, "", 0, provider, true), 0);
  ASSERT_EQ(provider.events.size(), 1u);
  EXPECT_EQ(provider.events[0].kind, "data");
  EXPECT_EQ(provider.events[0].data, "");
  ASSERT_EQ(chain.depth(), 1u);
  EXPECT_NE(dynamic_cast<const cf::StringsFilter*>(chain.filterAt(0)), nullptr);

  RecordingProvider quiet;
  EXPECT_EQ(chain.processBytes("", 0, "", 0, quiet, false), 0);
  EXPECT_TRUE(quiet.events.empty());
}

TEST(FilterChain, TakesDepthAndSettingsFromTheProvider) {
  cf::FilterChain chain;
  EXPECT_EQ(chain.maxDepth(), 5u);
  EXPECT_TRUE(chain.settings().extractMetadata());
  RecordingProvider provider;
  provider.wanted.maxDepth = 3;
  provider.wanted.settings = cf::FilterSettings(cf::FilterSettings::SKIP_FILE_TYPE_CHECK);
  feed(chain, provider, "Plain text for the chain.\n", "text/plain", 65536);
  EXPECT_EQ(chain.maxDepth(), 3u);
  EXPECT_EQ(chain.settings(), provider.wanted.settings);
}

TEST(FilterChain, HandsOnFullChunksWithTheirTrailer) {
  std::string text;
  while (text.size() < 300000) text += "Plain UTF-8 text, M\xC3\xBCnchen, line " + std::to_string(text.size()) + "\n";
  for (size_t chunk : filter_test::CHUNK_SIZES) {
    cf::FilterChain chain;
    RecordingProvider provider;
    EXPECT_EQ(feed(chain, provider, text, "text/plain", chunk), 0);
    EXPECT_TRUE(provider.text == text) << "chunk " << chunk;
    size_t largest = 0;
    for (const auto& event : provider.events) largest = std::max(largest, event.data.size());
    EXPECT_EQ(largest, 65536u) << "chunk " << chunk;
  }
}

TEST(FilterChain, ChunksBeforeAnyStreamGoStraightToTheProvider) {
  cf::FilterChain chain;
  RecordingProvider provider;
  static const char raw[] = "    raw\x01\x02 bytes    \0\0\0\0";
  const std::string bytes(raw, sizeof(raw) - 1);
  EXPECT_EQ(chain.processBytes(bytes.data() + 4, 11, "", 4, provider, false), 0);
  EXPECT_EQ(provider.text, "raw\x01\x02 bytes");
  EXPECT_EQ(chain.depth(), 0u);
}

TEST(FilterChain, NamesItemsByTheirLevels) {
  qvp_test::TempRoot root;
  writeFile(root.dir() + "/first.txt", "first item text\n");
  writeFile(root.dir() + "/second.txt", "second item text\n");
  ASSERT_TRUE(shell(root.dir(), "gzip first.txt && tar -cf items.tar first.txt.gz second.txt"));
  const std::string archive = readFile(root.dir() + "/items.tar");
  for (size_t chunk : filter_test::CHUNK_SIZES) {
    cf::FilterChain chain;
    RecordingProvider provider;
    EXPECT_EQ(feed(chain, provider, archive, "application/x-tar", chunk), 0);
    // The gzip level's item has no name: no separator is added for it.
    EXPECT_EQ(provider.itemsBegun(), (std::vector<std::string>{"first.txt.gz", "first.txt.gz", "second.txt"}))
        << "chunk " << chunk;
    EXPECT_EQ(provider.text, "first item text\nsecond item text\n") << "chunk " << chunk;
    EXPECT_EQ(provider.metadata, "name = first.txt\n");
  }
}

TEST(FilterChain, ANewItemFinishesThePreviousItemsLevelsFirst) {
  qvp_test::TempRoot root;
  writeFile(root.dir() + "/first.txt", "first item text\n");
  writeFile(root.dir() + "/second.txt", "second item text\n");
  ASSERT_TRUE(shell(root.dir(), "gzip first.txt && tar -cf items.tar first.txt.gz second.txt"));
  cf::FilterChain chain;
  RecordingProvider provider;
  feed(chain, provider, readFile(root.dir() + "/items.tar"), "application/x-tar", 4096);
  int firstText = -1;
  for (size_t i = 0; i < provider.events.size() && firstText < 0; ++i) {
    if (provider.events[i].data.find("first item text") != std::string::npos) firstText = static_cast<int>(i);
  }
  const int firstMetadata = indexOf(provider, "metadata", "first.txt.gz");
  const int secondBegins = indexOf(provider, "begin", "second.txt");
  ASSERT_GE(firstText, 0);
  ASSERT_GE(firstMetadata, 0);
  ASSERT_GE(secondBegins, 0);
  EXPECT_LT(firstText, firstMetadata);
  EXPECT_LT(firstMetadata, secondBegins);
  for (size_t i = static_cast<size_t>(secondBegins); i < provider.events.size(); ++i) {
    EXPECT_EQ(provider.events[i].data.find("first"), std::string::npos);
  }
}

TEST(FilterChain, AnItemWithoutBytesGetsNoTypeDetection) {
  qvp_test::TempRoot root;
  writeFile(root.dir() + "/empty.txt", "");
  ASSERT_TRUE(shell(root.dir(), "gzip -n empty.txt"));
  cf::FilterChain chain;
  RecordingProvider provider;
  EXPECT_EQ(feed(chain, provider, readFile(root.dir() + "/empty.txt.gz"), "application/gzip", 65536), 0);
  EXPECT_EQ(provider.count("begin"), 1u);
  EXPECT_EQ(provider.count("mime"), 0u);
  EXPECT_EQ(provider.count("after"), 1u);
  EXPECT_EQ(provider.text, "");
  EXPECT_EQ(chain.depth(), 1u);
}

TEST(FilterChain, TheDepthLimitHandsOnRawItems) {
  qvp_test::TempRoot root;
  const NestedArchive archive = makeNestedArchive(root);
  const struct {
    uint32_t maxDepth;
    const std::string& expected;
    const char* message;
  } cases[] = {
      {1, archive.decompressed, "only gzip: the tar bytes reach the provider"},
      {2, archive.members, "gzip and tar: inner.tar comes as raw bytes"},
      {3, archive.text, "the inner tar's members are read too"},
      {5, archive.text, "the default depth"},
      {8, archive.text, "the largest depth"},
  };
  for (const auto& c : cases) {
    for (size_t chunk : {size_t{7}, size_t{256 * 1024}}) {
      cf::FilterChain chain;
      RecordingProvider provider;
      provider.wanted.maxDepth = c.maxDepth;
      EXPECT_EQ(feed(chain, provider, archive.bytes, "application/gzip", chunk), 0) << c.message;
      EXPECT_TRUE(provider.text == c.expected) << c.message << " at chunk " << chunk;
      EXPECT_LE(chain.depth(), c.maxDepth) << c.message;
    }
  }
}

TEST(FilterChain, AProviderStopEndsEveryLevel) {
  qvp_test::TempRoot root;
  const NestedArchive archive = makeNestedArchive(root);
  const struct {
    const char* kind;
    const char* marker;
    const char* message;
  } cases[] = {
      {"data", "STOP-HERE", "text deep inside the inner tar"},
      {"begin", "c.txt", "the name of an item three levels down"},
      {"mime", "", "the type detection of the first item"},
      {"after", "", "the type check of the first item"},
      {"metadata", "", "metadata of the gzip stream"},
  };
  for (const auto& c : cases) {
    for (size_t chunk : filter_test::CHUNK_SIZES) {
      cf::FilterChain chain;
      RecordingProvider provider;
      provider.stopOnKind = c.kind;
      provider.stopOnMarker = c.marker;
      EXPECT_EQ(feed(chain, provider, archive.bytes, "application/gzip", chunk), 1) << c.message << ", chunk " << chunk;
      EXPECT_TRUE(provider.stopped) << c.message;
      EXPECT_EQ(provider.callsAfterStop, 0) << c.message;
      EXPECT_EQ(provider.events.back().kind, c.kind) << c.message;
      if (std::string(c.kind) != "metadata") {
        EXPECT_EQ(provider.text.find("zulu"), std::string::npos) << c.message << ", chunk " << chunk;
      }
    }
  }
}

TEST(FilterChain, OnlyATopLevelFailureFailsTheStream) {
  qvp_test::TempRoot root;
  std::string text;
  for (int i = 0; i < 5000; ++i) text += "compressed line " + std::to_string(i) + "\n";
  writeFile(root.dir() + "/broken.txt", text);
  writeFile(root.dir() + "/after.txt", "after the broken member\n");
  ASSERT_TRUE(shell(root.dir(), "gzip -n broken.txt"));
  std::string broken = readFile(root.dir() + "/broken.txt.gz");
  for (size_t i = 200; i < 260; ++i) broken[i] = static_cast<char>(broken[i] ^ 0x33);
  writeFile(root.dir() + "/broken.txt.gz", broken);
  ASSERT_TRUE(shell(root.dir(), "tar -cf mixed.tar broken.txt.gz after.txt"));

  for (size_t chunk : filter_test::CHUNK_SIZES) {
    cf::FilterChain top;
    RecordingProvider alone;
    EXPECT_EQ(feed(top, alone, broken, "application/gzip", chunk), -1) << "chunk " << chunk;

    cf::FilterChain nested;
    RecordingProvider provider;
    EXPECT_EQ(feed(nested, provider, readFile(root.dir() + "/mixed.tar"), "application/x-tar", chunk), 0)
        << "chunk " << chunk;
    EXPECT_NE(provider.text.find("after the broken member\n"), std::string::npos) << "chunk " << chunk;
  }
}

TEST(FilterChain, AnOffsetOfZeroStartsANewStream) {
  cf::FilterChain chain;
  RecordingProvider provider;
  qvp_test::TempRoot root;
  writeFile(root.dir() + "/t.txt", "compressed text\n");
  ASSERT_TRUE(shell(root.dir(), "gzip -n t.txt"));
  feed(chain, provider, readFile(root.dir() + "/t.txt.gz"), "application/gzip", 65536);
  ASSERT_EQ(chain.depth(), 2u);

  RecordingProvider next;
  EXPECT_EQ(feed(chain, next, "Plain text of a second stream.\n", "text/plain", 65536), 0);
  EXPECT_EQ(next.text, "Plain text of a second stream.\n");
  EXPECT_EQ(chain.depth(), 1u);
  EXPECT_NE(dynamic_cast<const cf::IdFilter*>(chain.filterAt(0)), nullptr);
}

}  // namespace
