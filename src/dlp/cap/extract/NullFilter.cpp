#include "src/dlp/cap/extract/NullFilter.h"

namespace cf {

int NullFilter::update(const char*& cursor, const char* end, char*, size_t, FilterChainState&) {
  cursor = end;
  return 0;
}

int NullFilter::finalUpdate(char*, size_t, FilterChainState&) { return 0; }

}  // namespace cf
