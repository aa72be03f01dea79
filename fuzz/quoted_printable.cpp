// The quoted-printable decoder of the mail filters over any text. The text is
// decoded once in one piece with room for all of it, and again handed over in
// pieces into small outputs; both must give the same bytes, never more than the
// input and never past the output, and every call must take input or write.
// Decoding keeps the bytes that are no escape, so text without '=' comes out as
// it went in.
//
// The piece sizes and the output size come from the end of the input
// (FuzzedDataProvider); the rest is the text.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "src/dlp/cap/extract/QuotedPrintableDecoder.h"

namespace {

std::string decodeInPieces(const std::string& text, const std::vector<std::size_t>& pieces, std::size_t outSize) {
  cf::QuotedPrintableDecoder decoder;
  std::vector<char> out(outSize);
  std::string decoded;
  std::size_t offset = 0;
  for (std::size_t i = 0; offset < text.size(); ++i) {
    const std::size_t piece = pieces[i % pieces.size()];
    const char* cursor = text.data() + offset;
    const char* end = cursor + std::min(piece, text.size() - offset);
    while (cursor < end) {
      const char* before = cursor;
      const std::size_t written = decoder.decode(cursor, end, out.data(), out.size());
      FUZZ_REQUIRE(written <= out.size());
      FUZZ_REQUIRE(cursor >= before && cursor <= end);
      FUZZ_REQUIRE(written > 0 || cursor > before);
      decoded.append(out.data(), written);
    }
    offset = static_cast<std::size_t>(end - text.data());
  }
  // At most the two bytes of an open escape are still held.
  for (int calls = 0; decoder.holding(); ++calls) {
    FUZZ_REQUIRE(calls < 3);
    const std::size_t written = decoder.finish(out.data(), out.size());
    FUZZ_REQUIRE(written > 0 && written <= out.size());
    decoded.append(out.data(), written);
  }
  return decoded;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qvp_fuzz::usePrivateRoot();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  const std::size_t outSize = input.ConsumeIntegralInRange<std::size_t>(1, 16);
  std::vector<std::size_t> pieces;
  for (int i = input.ConsumeIntegralInRange<int>(1, 4); i > 0; --i) {
    pieces.push_back(input.ConsumeIntegralInRange<std::size_t>(1, 40));
  }
  const std::string text = input.ConsumeRemainingBytesAsString();

  cf::QuotedPrintableDecoder whole;
  std::string oneShot(text.size() + 2, '\0');
  const char* cursor = text.data();
  std::size_t written = whole.decode(cursor, text.data() + text.size(), &oneShot[0], oneShot.size());
  FUZZ_REQUIRE(cursor == text.data() + text.size());
  written += whole.finish(&oneShot[written], oneShot.size() - written);
  FUZZ_REQUIRE(!whole.holding());
  FUZZ_REQUIRE(written <= text.size());
  oneShot.resize(written);
  if (text.find('=') == std::string::npos) FUZZ_REQUIRE(oneShot == text);

  FUZZ_REQUIRE(decodeInPieces(text, pieces, outSize) == oneShot);
  return 0;
}
