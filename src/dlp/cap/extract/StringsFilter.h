#pragma once

#include <array>
#include <string>

#include "src/dlp/cap/extract/DataFilter.h"

namespace cf {

// Keeps runs of at least 4 printable characters (and white space) of any content,
// each followed by a line feed, and drops everything else, so identifiers inside
// unknown binary files, and text that control bytes interrupt, still reach the
// detectors. Printable characters are those of ASCII and, for text that control
// bytes interrupt, also well-formed UTF-8 sequences and, when the filter is given
// a single-byte charset, every byte that charset reads as a letter or sign
// (written in UTF-8). A single zero byte after a printable one does not end a
// run, so UTF-16LE text of ASCII characters reads as text.
class StringsFilter : public DataFilter {
 public:
  explicit StringsFilter(const FilterSettings& settings) : DataFilter(settings) {}
  // For text that control bytes interrupt: UTF-8 sequences are kept, and bytes
  // of 0x80 and above that begin none are read in `charset` (a single-byte
  // charset that reads ASCII as ASCII; empty, or a charset that is not one, for
  // none).
  StringsFilter(const FilterSettings& settings, const std::string& charset);

  int update(const char*& cursor, const char* end, char* out, size_t outSize, FilterChainState& state) override;
  int finalUpdate(char* out, size_t outSize, FilterChainState& state) override;

  // The charset 8-bit bytes are read in; empty when they are not.
  const std::string& charset() const { return charset_; }

 private:
  // Well-formed UTF-8 sequences belong to runs.
  bool keepsUtf8_ = false;
  std::string charset_;
  // UTF-8 of each byte from 0x80 in the charset, empty when it is no printable
  // character (or there is no charset).
  std::array<std::string, 128> highBytes_;
};

}  // namespace cf
