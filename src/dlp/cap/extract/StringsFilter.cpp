#include "src/dlp/cap/extract/StringsFilter.h"

#include <algorithm>

namespace cf {

namespace {

constexpr size_t MINIMUM_RUN = 4;

// Graphic characters and white space of the ASCII range.
bool isPrintable(unsigned char c) {
  return (c >= 0x20 && c < 0x7F) || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

int StringsFilter::update(const char*& cursor, const char* end, char* out, size_t outSize, FilterChainState&) {
  // Every input byte gives at most one output byte, so a window of outSize bytes fits.
  const size_t window = std::min(outSize, static_cast<size_t>(end - cursor));
  const char* const stop = cursor + window;
  size_t written = 0;
  size_t runStart = 0;
  bool inRun = false;

  for (; cursor != stop; ++cursor) {
    const unsigned char c = static_cast<unsigned char>(*cursor);
    if (isPrintable(c)) {
      out[written++] = static_cast<char>(c);
      inRun = true;
    } else if (c == 0 && inRun) {
      inRun = false;
    } else {
      if (written - runStart >= MINIMUM_RUN) {
        out[written++] = '\n';
        runStart = written;
      } else {
        written = runStart;
      }
      inRun = false;
    }
  }
  // An unfinished run stays whatever its length; the next call starts afresh.
  return static_cast<int>(written);
}

int StringsFilter::finalUpdate(char*, size_t, FilterChainState&) { return 0; }

}  // namespace cf
