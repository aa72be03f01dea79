#include "src/dlp/cap/extract/IdFilter.h"

#include <algorithm>
#include <cstring>

namespace cf {

int IdFilter::update(const char*& cursor, const char* end, char* out, size_t outSize, FilterChainState&) {
  const size_t n = std::min(outSize, static_cast<size_t>(end - cursor));
  std::memcpy(out, cursor, n);
  cursor += n;
  return static_cast<int>(n);
}

int IdFilter::finalUpdate(char*, size_t, FilterChainState&) { return 0; }

}  // namespace cf
