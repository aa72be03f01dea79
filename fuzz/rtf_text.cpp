// The RTF text reader over any bytes, read as a plain file: groups, skipped
// destinations, escapes and Unicode fallbacks. The text handed out is whole
// UTF-8 characters in non-empty C strings, and the reader always finishes.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "fuzz/FuzzSupport.h"
#include "src/dlp/cap/catdoc/OleDocState.h"
#include "src/dlp/cap/catdoc/RtfText.h"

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

// Every lead byte is followed by its continuation bytes; no surrogate half stands alone.
bool isWholeUtf8(const std::string& text) {
  size_t i = 0;
  while (i < text.size()) {
    const unsigned char lead = static_cast<unsigned char>(text[i]);
    size_t length = 1;
    if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
    } else if (lead >= 0xE0 && lead < 0xF0) {
      length = 3;
    } else if (lead >= 0xC2 && lead < 0xE0) {
      length = 2;
    } else if (lead >= 0x80) {
      return false;
    }
    if (i + length > text.size()) return false;
    for (size_t k = 1; k < length; ++k) {
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
    }
    if (lead == 0xED && static_cast<unsigned char>(text[i + 1]) >= 0xA0) return false;
    i += length;
  }
  return true;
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
  Produced produced;
  _OleDocState* state = catdoc_state_create(checkText, &produced);
  if (state != nullptr) {
    FUZZ_REQUIRE(parse_rtf(file, state) == 0);
    // The last line of text is handed out too.
    FUZZ_REQUIRE(state->outputLineLength == 0);
    FUZZ_REQUIRE(isWholeUtf8(produced.text));
  }
  catdoc_state_destroy(state);
  fclose(file);
  return 0;
}
