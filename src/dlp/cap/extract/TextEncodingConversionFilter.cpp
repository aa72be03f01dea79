#include "src/dlp/cap/extract/TextEncodingConversionFilter.h"

#include <algorithm>
#include <cstring>

#include <boost/locale/encoding.hpp>

namespace cf {

namespace {

// The longest tail of a cut character that is carried over.
constexpr size_t MAXIMUM_CARRY = 3;

}  // namespace

bool TextEncodingConversionFilter::convertWindow(const std::string& window, std::string& text,
                                                 size_t& carried) const {
  namespace conv = boost::locale::conv;
  carried = 0;
  try {
    try {
      text = conv::to_utf<char>(window, charset_, conv::stop);
      return true;
    } catch (const conv::conversion_error&) {
    }
    // Invalid or cut: when the text converts without its last bytes, those begin a
    // character that the next input completes.
    for (size_t tail = 1; tail <= std::min(MAXIMUM_CARRY, window.size()); ++tail) {
      try {
        text = conv::to_utf<char>(window.data(), window.data() + window.size() - tail, charset_, conv::stop);
        carried = tail;
        return true;
      } catch (const conv::conversion_error&) {
      }
    }
    text = conv::to_utf<char>(window, charset_, conv::skip);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

int TextEncodingConversionFilter::update(const char*& cursor, const char* end, char* out, size_t outSize,
                                         FilterChainState&) {
  size_t take = std::min(outSize, static_cast<size_t>(end - cursor));
  for (;;) {
    std::string window = carry_;
    window.append(cursor, take);
    std::string text;
    size_t carried = 0;
    if (!convertWindow(window, text, carried)) {
      cursor += take;
      carry_.clear();
      return -1;
    }
    if (text.size() > outSize && take > 1) {
      take /= 2;
      continue;
    }
    const size_t written = std::min(text.size(), outSize);
    std::memcpy(out, text.data(), written);
    carry_.assign(window, window.size() - carried, carried);
    cursor += take;
    return static_cast<int>(written);
  }
}

int TextEncodingConversionFilter::finalUpdate(char*, size_t, FilterChainState&) {
  carry_.clear();
  return 0;
}

}  // namespace cf
