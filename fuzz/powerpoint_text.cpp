// The presentation text walker over any bytes, read as a plain "PowerPoint
// Document" stream: record lengths are outside input, so the walk must end with
// the stream, never read past it, and hand out only the text it converted.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "fuzz/FuzzSupport.h"
#include "src/dlp/cap/catdoc/OleDocState.h"
#include "src/dlp/cap/catdoc/OleReader.h"
#include "src/dlp/cap/catdoc/PowerPointText.h"

namespace {

int checkText(const char* text, int length, _OleDocState* state) {
  FUZZ_REQUIRE(text != nullptr && length > 0);
  FUZZ_REQUIRE(std::memchr(text, '\0', static_cast<size_t>(length)) == nullptr);
  *static_cast<size_t*>(state->user) += static_cast<size_t>(length);
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qvp_fuzz::usePrivateRoot();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string bytes(reinterpret_cast<const char*>(data), size);
  bytes.push_back('\0');  // fmemopen wants a buffer even for no input
  FILE* file = fmemopen(&bytes[0], size, "rb");
  if (file == nullptr) return 0;
  size_t produced = 0;
  _OleDocState* state = catdoc_state_create(checkText, &produced);
  if (state != nullptr) {
    set_std_func(state);
    do_ppt(file, state);
    // Each input byte gives at most 3 bytes of UTF-8, each record two line ends and
    // a form feed.
    FUZZ_REQUIRE(produced <= 3 * size + 3 * (size / 8 + 1));
    FUZZ_REQUIRE(state->slideState >= 0 && state->slideState <= 3);
  }
  catdoc_state_destroy(state);
  fclose(file);
  return 0;
}
