#include "src/dlp/cap/catdoc/CodePages.h"

#include "src/dlp/cap/catdoc/OleDocState.h"

const uint16_t cs_cp1252[256] = {};
const uint16_t cs_cp1251[256] = {};
const uint16_t cs_cp1250[256] = {};

const uint16_t* get_charset(const char*) { return cs_cp1252; }
uint16_t to_unicode(const uint16_t* table, unsigned char byte) { return table[byte]; }
const char* charset_from_codepage(unsigned, char*) { return nullptr; }
const char* convert_char(int, _OleDocState* state) {
  state->conversionBuffer[0] = '\0';
  return state->conversionBuffer;
}
int unicode_to_utf8(unsigned, char* out) {
  out[0] = '\0';
  return 0;
}

namespace catdoc {
namespace cputil {
std::string string_data_to_utf8(const char*, size_t, unsigned, bool) { return std::string(); }
}  // namespace cputil
}  // namespace catdoc
