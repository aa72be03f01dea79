#include "src/dlp/cap/network/ChunkedTransferCoding.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

// Chunked transfer coding comes off only a body that is chunked from its first
// byte to its last; every other body keeps every byte.

namespace {

struct ChunkedCase {
  const char* name;
  std::string body;
  bool removed;
  std::string result;  // the body afterwards
};

class ChunkedBodies : public ::testing::TestWithParam<ChunkedCase> {};

TEST_P(ChunkedBodies, LoseTheirCodingOnlyWhenWhollyChunked) {
  const ChunkedCase& row = GetParam();
  std::string body = row.body;
  EXPECT_EQ(qvp::removeChunkedTransferCoding(body), row.removed);
  EXPECT_EQ(body, row.removed ? row.result : row.body);
}

const std::string PRETTY_MAIL = "{\r\n  \"Message\": {\r\n    \"Subject\": \"4111 1111 1111 1111\"\r\n  }\r\n}";
const std::string SIXTEEN_DIGITS = "0000000000000005\r\nhello\r\n0\r\n\r\n";

INSTANTIATE_TEST_SUITE_P(
    EveryCase, ChunkedBodies,
    ::testing::Values(
        ChunkedCase{"OneChunk", "5\r\nhello\r\n0\r\n\r\n", true, "hello"},
        ChunkedCase{"SeveralChunks", "3\r\nabc\r\nA\r\n0123456789\r\n1\r\n!\r\n0\r\n\r\n", true, "abc0123456789!"},
        ChunkedCase{"ChunkHoldingLineEnds", "7\r\n\r\n0\r\n\r\n\r\n0\r\n\r\n", true, "\r\n0\r\n\r\n"},
        ChunkedCase{"HexDigitsEitherCase", "a\r\n0123456789\r\nB\r\n0123456789x\r\n0\r\n\r\n", true,
                    "01234567890123456789x"},
        ChunkedCase{"Extensions", "5;name=value\r\nhello\r\n0;last\r\n\r\n", true, "hello"},
        ChunkedCase{"SixteenDigits", SIXTEEN_DIGITS, true, "hello"},
        ChunkedCase{"LastChunkOfZeros", "5\r\nhello\r\n000\r\n\r\n", true, "hello"},
        ChunkedCase{"OnlyTheLastChunk", "0\r\n\r\n", true, ""},
        ChunkedCase{"BinaryChunk", std::string("3\r\n\0\r\n\r\n0\r\n\r\n", 13), true, std::string("\0\r\n", 3)},
        ChunkedCase{"SeventeenDigits", "0" + SIXTEEN_DIGITS, false, ""},
        ChunkedCase{"SizeBeyondTheBody", "ffffffffffffffff\r\nhello\r\n0\r\n\r\n", false, ""},
        ChunkedCase{"SizeOneShort", "4\r\nhello\r\n0\r\n\r\n", false, ""},
        ChunkedCase{"SizeOneLong", "6\r\nhello\r\n0\r\n\r\n", false, ""},
        ChunkedCase{"ChunkWithoutLineEnd", "5\r\nhello0\r\n\r\n", false, ""},
        ChunkedCase{"NoLastChunk", "5\r\nhello\r\n", false, ""},
        ChunkedCase{"LastChunkWithoutEmptyLine", "5\r\nhello\r\n0\r\n", false, ""},
        ChunkedCase{"TrailerField", "5\r\nhello\r\n0\r\nExpires: never\r\n\r\n", false, ""},
        ChunkedCase{"BytesAfterTheEnd", "5\r\nhello\r\n0\r\n\r\nmore", false, ""},
        ChunkedCase{"BlankBeforeTheSize", " 5\r\nhello\r\n0\r\n\r\n", false, ""},
        ChunkedCase{"BlankAfterTheSize", "5 \r\nhello\r\n0\r\n\r\n", false, ""},
        ChunkedCase{"SignedSize", "+5\r\nhello\r\n0\r\n\r\n", false, ""},
        ChunkedCase{"LineFeedsOnly", "5\nhello\n0\n\n", false, ""},
        ChunkedCase{"ExtensionAcrossALineFeed", "5;a\nb\r\nhello\r\n0\r\n\r\n", false, ""},
        ChunkedCase{"Empty", "", false, ""},
        ChunkedCase{"PlainTextWithoutLineEnd", "{\"Subject\":\"x\"}", false, ""},
        ChunkedCase{"PrettyPrintedJson", PRETTY_MAIL, false, ""},
        ChunkedCase{"HexLookingFirstLine", "cafe\r\nnot a chunk of that size\r\n", false, ""}),
    [](const ::testing::TestParamInfo<ChunkedCase>& info) { return std::string(info.param.name); });

TEST(ChunkedBody, OfManyChunksKeepsItsBytesInOrder) {
  std::string chunked;
  std::string plain;
  for (int i = 0; i < 3000; ++i) {
    const std::string piece(static_cast<size_t>(i % 97 + 1), static_cast<char>('a' + i % 26));
    char size[20];
    std::snprintf(size, sizeof(size), "%zx\r\n", piece.size());
    chunked += size + piece + "\r\n";
    plain += piece;
  }
  chunked += "0\r\n\r\n";
  ASSERT_TRUE(qvp::removeChunkedTransferCoding(chunked));
  EXPECT_EQ(chunked, plain);
}

}  // namespace
