// The RTF text reader over any bytes, read as a plain file: groups, skipped
// destinations, escapes and Unicode fallbacks. The text handed out is whole
// UTF-8 characters in non-empty C strings, and the reader always finishes.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "fuzz/CatdocFuzzInput.h"
#include "fuzz/FuzzSupport.h"
#include "src/dlp/cap/extract/catdoc/OleDocState.h"
#include "src/dlp/cap/extract/catdoc/RtfText.h"
#include "tests/support/WellFormedUtf8.h"

namespace {

struct Produced {
  std::string text;
};

int checkText(const char* text, int length, _OleDocState* state) {
  FUZZ_REQUIRE(text != nullptr);
  const size_t size = length < 0 ? std::strlen(text) : static_cast<size_t>(length);
  FUZZ_REQUIRE(size > 0);
  FUZZ_REQUIRE(std::memchr(text, '\0', size) == nullptr);
  static_cast<Produced*>(state->user)->text.append(text, size);
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qvp_fuzz::usePrivateRoot();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Produced produced;
  qvp_fuzz::CatdocFuzzInput input(data, size, checkText, &produced);
  if (!input.ready()) return 0;
  FUZZ_REQUIRE(parse_rtf(input.file(), input.state()) == 0);
  // The last line of text is handed out too.
  FUZZ_REQUIRE(input.state()->outputLineLength == 0);
  FUZZ_REQUIRE(qvp_test::isWellFormedUtf8(produced.text));
  return 0;
}
