#pragma once

#include <string>

#include "src/dlp/cap/extract/DataFilter.h"

namespace cf {

// Converts text in a named charset to UTF-8 through Boost.Locale, skipping invalid
// sequences. A multi-byte character cut by the end of the input is carried to the
// next call. A charset that cannot be converted fails every call.
class TextEncodingConversionFilter : public DataFilter {
 public:
  TextEncodingConversionFilter(const FilterSettings& settings, const std::string& charset)
      : DataFilter(settings), charset_(charset) {}

  int update(const char*& cursor, const char* end, char* out, size_t outSize, FilterChainState& state) override;
  // Drops a character that the input left unfinished; writes nothing.
  int finalUpdate(char* out, size_t outSize, FilterChainState& state) override;

  const std::string& charset() const { return charset_; }

 private:
  // `text` = `window` in UTF-8. `carried` = how many bytes at the end of the window
  // belong to a character that continues in the next input. False when the charset
  // cannot be converted at all.
  bool convertWindow(const std::string& window, std::string& text, size_t& carried) const;

  std::string charset_;
  std::string carry_;
};

}  // namespace cf
