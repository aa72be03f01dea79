// The presentation text walker over any bytes, read as a plain "PowerPoint
// Document" stream: record lengths are outside input, so the walk must end with
// the stream, never read past it, and hand out only the text it converted.

#include <cstddef>
#include <cstdint>

#include "fuzz/CatdocFuzzInput.h"
#include "fuzz/FuzzSupport.h"
#include "src/dlp/cap/extract/catdoc/OleDocState.h"
#include "src/dlp/cap/extract/catdoc/PowerPointText.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qvp_fuzz::usePrivateRoot();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  size_t produced = 0;
  qvp_fuzz::CatdocFuzzInput input(data, size, qvp_fuzz::countCheckedText, &produced);
  if (!input.ready()) return 0;
  _OleDocState* state = input.state();
  do_ppt(input.file(), state);
  // Each input byte gives at most 3 bytes of UTF-8, each record two line ends and
  // a form feed.
  FUZZ_REQUIRE(produced <= 3 * size + 3 * (size / 8 + 1));
  FUZZ_REQUIRE(state->slideState >= 0 && state->slideState <= 3);
  return 0;
}
