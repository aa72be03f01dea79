#include <gtest/gtest.h>

#include <string>

#include "src/dlp/cap/extract/Base64Filter.h"
#include "support/TempRoot.h"
#include "support/FilterTestSupport.h"

namespace {

using filter_test::FilterRun;
using filter_test::runFilter;

FilterRun decode(const std::string& input, size_t chunk = 65536, size_t outSize = 65536) {
  cf::Base64Filter filter(cf::FilterSettings{});
  return runFilter(filter, input, chunk, outSize);
}

TEST(Base64Filter, DecodesGroupsAndPadding) {
  const struct {
    std::string input;
    std::string expected;
    const char* message;
  } cases[] = {
      {"Zm9vYmFy", "foobar", "whole groups"},
      {"Zm9vYmE=", "fooba", "one pad character gives five bytes"},
      {"Zm9vYg==", "foob", "two pad characters give four bytes"},
      {"Zm9v\r\nYmFy", "foobar", "a line break between groups is skipped"},
      {"Zm9=Zm9vYmFy", "fo", "a pad ends the content of the call"},
      {"Zm=9vYmFy", "f", "a pad as third character outputs one byte"},
  };
  for (const auto& c : cases) {
    const FilterRun run = decode(c.input);
    EXPECT_EQ(run.output, c.expected) << c.message;
    EXPECT_EQ(run.failures, 0) << c.message;
  }
}

TEST(Base64Filter, AnnouncesTheDecodedBytesAsOneUnnamedItem) {
  const FilterRun run = decode("Zm9v\nYmFy\n", 3);
  ASSERT_EQ(run.items.size(), 1u);
  EXPECT_EQ(run.items[0].name, "");
  EXPECT_EQ(run.items[0].data, "foobar");
}

TEST(Base64Filter, ContinuesAGroupAcrossCalls) {
  for (size_t chunk = 1; chunk <= 9; ++chunk) {
    EXPECT_EQ(decode("U2VjcmV0IGRhdGE6IDQxMTEtMTExMS0xMTExLTExMTE=", chunk).output,
              "Secret data: 4111-1111-1111-1111")
        << "chunk " << chunk;
  }
}

TEST(Base64Filter, ASpaceEndsDecodingAndTheNextCallFails) {
  cf::Base64Filter filter(cf::FilterSettings{});
  const std::string input = "Zm9vYmFy Zm9v";
  const char* cursor = input.data();
  const char* end = input.data() + input.size();
  char out[64];
  cf::FilterChainState state;
  EXPECT_EQ(filter.update(cursor, end, out, sizeof(out), state), 6);
  EXPECT_TRUE(state.newItem());
  EXPECT_EQ(std::string(out, 6), "foobar");
  EXPECT_EQ(*cursor, ' ');
  cf::FilterChainState next;
  EXPECT_EQ(filter.update(cursor, end, out, sizeof(out), next), -1);
  EXPECT_EQ(cursor, end);
  EXPECT_FALSE(next.newItem());
}

TEST(Base64Filter, DecodesInWindowsOfTheOutputSize) {
  std::string plain;
  for (int i = 0; i < 3000; ++i) plain += static_cast<char>(i * 31 + 7);
  std::string encoded;
  static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (size_t i = 0; i < plain.size(); i += 3) {
    const unsigned value = static_cast<unsigned char>(plain[i]) << 16 | static_cast<unsigned char>(plain[i + 1]) << 8 |
                           static_cast<unsigned char>(plain[i + 2]);
    for (int shift = 18; shift >= 0; shift -= 6) encoded += alphabet[(value >> shift) & 0x3F];
  }
  for (size_t outSize : {16, 100, 1000}) {
    const FilterRun run = decode(encoded, encoded.size(), outSize);
    EXPECT_EQ(run.output, plain) << "output size " << outSize;
  }
}

TEST(Base64Filter, FinalUpdateLetsALaterInputStartAnotherItem) {
  cf::Base64Filter filter(cf::FilterSettings{});
  char out[16];
  cf::FilterChainState state;
  EXPECT_EQ(filter.finalUpdate(out, sizeof(out), state), 0);
  const std::string input = "Zm9v";
  const char* cursor = input.data();
  EXPECT_EQ(filter.update(cursor, input.data() + 4, out, sizeof(out), state), 3);
  EXPECT_TRUE(state.newItem());
  filter.finalUpdate(out, sizeof(out), state);
  cf::FilterChainState again;
  cursor = input.data();
  EXPECT_EQ(filter.update(cursor, input.data() + 4, out, sizeof(out), again), 3);
  EXPECT_TRUE(again.newItem());
}

TEST(Base64Filter, DecodesBodiesMadeByTheBase64Tool) {
  qvp_test::TempRoot root;
  std::string plain;
  for (int i = 0; i < 40000; ++i) plain += static_cast<char>((i * 131 + i / 7) & 0xFF);
  filter_test::writeFile(root.dir() + "/plain.bin", plain);
  ASSERT_TRUE(filter_test::shell(root.dir(), "base64 plain.bin > wrapped.b64 && base64 -w 0 plain.bin > line.b64"));
  for (const char* file : {"wrapped.b64", "line.b64"}) {
    const std::string body = filter_test::readFile(root.dir() + "/" + file);
    for (size_t chunk : filter_test::CHUNK_SIZES) {
      const FilterRun run = decode(body, chunk);
      EXPECT_EQ(run.output, plain) << file << " at chunk " << chunk;
    }
  }
}

}  // namespace
