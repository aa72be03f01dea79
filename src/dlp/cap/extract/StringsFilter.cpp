#include "src/dlp/cap/extract/StringsFilter.h"

#include <algorithm>
#include <cstring>

#include <boost/locale/encoding.hpp>

#include "src/dlp/cap/extract/MarkupCharset.h"
#include "src/dlp/cap/extract/StrayUtf8Bytes.h"

namespace cf {

namespace {

constexpr size_t MINIMUM_RUN = 4;
// The most UTF-8 bytes one input byte becomes (a byte of a single-byte charset
// is at most U+FFFF).
constexpr size_t MAXIMUM_EXPANSION = 3;

// Graphic characters and white space of the ASCII range.
bool isPrintable(unsigned char c) {
  return (c >= 0x20 && c < 0x7F) || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The C1 controls that a charset may map its upper bytes to are no letters.
bool isPrintableUtf8(const std::string& utf8) {
  if (utf8.empty()) return false;
  const unsigned char lead = static_cast<unsigned char>(utf8[0]);
  return !(lead == 0xC2 && utf8.size() == 2 && static_cast<unsigned char>(utf8[1]) < 0xA0);
}

}  // namespace

StringsFilter::StringsFilter(const FilterSettings& settings, const std::string& charset)
    : DataFilter(settings), keepsUtf8_(true) {
  if (charset.empty() || !readsAsciiAsAscii(charset)) return;
  bool singleByte = true;
  for (int byte = 0x80; byte <= 0xFF && singleByte; ++byte) {
    const std::string one(1, static_cast<char>(byte));
    try {
      const std::string utf8 = boost::locale::conv::to_utf<char>(one, charset, boost::locale::conv::stop);
      if (utf8.size() > MAXIMUM_EXPANSION) singleByte = false;
      if (isPrintableUtf8(utf8)) highBytes_[static_cast<size_t>(byte - 0x80)] = utf8;
    } catch (const std::exception&) {
      // A byte the charset leaves undefined, or the lead byte of a multi-byte
      // charset, which one byte at a time cannot read.
      const std::string pair = one + "\x41";
      try {
        if (boost::locale::conv::to_utf<char>(pair, charset, boost::locale::conv::stop).size() != 2) singleByte = false;
      } catch (const std::exception&) {
      }
    }
  }
  if (!singleByte) {
    for (std::string& utf8 : highBytes_) utf8.clear();
    return;
  }
  charset_ = charset;
}

int StringsFilter::update(const char*& cursor, const char* end, char* out, size_t outSize, FilterChainState&) {
  // Every input byte gives at most MAXIMUM_EXPANSION output bytes (one without a
  // charset), so a window of that fraction of outSize fits, the run's line feed
  // included.
  const size_t expansion = charset_.empty() ? 1 : MAXIMUM_EXPANSION;
  const size_t window = std::min(std::max<size_t>(outSize / expansion, 1), static_cast<size_t>(end - cursor));
  const unsigned char* in = reinterpret_cast<const unsigned char*>(cursor);
  const unsigned char* const stop = in + window;
  size_t written = 0;
  size_t runStart = 0;
  bool inRun = false;

  const auto endRun = [&]() {
    if (written - runStart >= MINIMUM_RUN) {
      out[written++] = '\n';
      runStart = written;
    } else {
      written = runStart;
    }
    inRun = false;
  };

  while (in != stop) {
    const unsigned char c = *in;
    if (isPrintable(c)) {
      out[written++] = static_cast<char>(c);
      inRun = true;
      ++in;
      continue;
    }
    if (c == 0 && inRun) {
      inRun = false;
      ++in;
      continue;
    }
    if (c >= 0x80 && keepsUtf8_) {
      // A whole UTF-8 sequence within the window is one character of the run.
      const size_t available = static_cast<size_t>(stop - in);
      const size_t sequence = wellFormedUtf8Length(in, available);
      if (sequence != 0 && sequence <= available && written + sequence < outSize) {
        std::memcpy(out + written, in, sequence);
        written += sequence;
        in += sequence;
        inRun = true;
        continue;
      }
      const std::string& decoded = highBytes_[c - 0x80];
      if (!decoded.empty() && written + decoded.size() < outSize) {
        std::memcpy(out + written, decoded.data(), decoded.size());
        written += decoded.size();
        ++in;
        inRun = true;
        continue;
      }
    }
    endRun();
    ++in;
  }
  cursor = reinterpret_cast<const char*>(in);
  // An unfinished run stays whatever its length; the next call starts afresh.
  return static_cast<int>(written);
}

int StringsFilter::finalUpdate(char*, size_t, FilterChainState&) { return 0; }

}  // namespace cf
