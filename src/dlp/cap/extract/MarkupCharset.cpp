#include "src/dlp/cap/extract/MarkupCharset.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstring>

#include <boost/locale/encoding.hpp>

#include "src/dlp/cap/extract/Detector2.h"
#include "src/dlp/cap/extract/StrayUtf8Bytes.h"
#include "src/dlp/cap/extract/TextEncodingConversionFilter.h"
#include "src/dlp/cap/extract/TextEncodingFilter.h"
#include "src/dlp/cap/extract/Utf16DataFilter.h"

namespace cf {

namespace {

// A declaration stands at the top of a document; its head holds the meta element.
constexpr size_t DECLARATION_WINDOW = 2048;
// Bytes looked at for the zero bytes of UTF-16.
constexpr size_t UTF16_SAMPLE = 1024;
// The charset text that names none falls back to: it gives every byte a letter.
const char FALLBACK_CHARSET[] = "WINDOWS-1252";

bool isCharsetNameByte(unsigned char c) {
  return std::isalnum(c) != 0 || c == '-' || c == '_' || c == '.' || c == ':';
}

// The charset name after the first `key` (letter case ignored) in the window.
std::string nameAfter(const char* data, size_t len, const char* key) {
  const size_t keyLength = std::strlen(key);
  for (size_t i = 0; i + keyLength <= len; ++i) {
    if (strncasecmp(data + i, key, keyLength) != 0) continue;
    size_t at = i + keyLength;
    while (at < len && (data[at] == ' ' || data[at] == '\t')) ++at;
    if (at < len && (data[at] == '"' || data[at] == '\'')) ++at;
    const size_t begin = at;
    while (at < len && at - begin < 64 && isCharsetNameByte(static_cast<unsigned char>(data[at]))) ++at;
    if (at > begin) return std::string(data + begin, at - begin);
  }
  return std::string();
}

bool isAscii(const char* data, size_t len) {
  return std::all_of(data, data + len, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

bool isUtf16Name(const std::string& charset) { return strncasecmp(charset.c_str(), "UTF-16", 6) == 0; }

}  // namespace

std::string declaredMarkupCharset(const char* data, size_t len) {
  const size_t window = std::min(len, DECLARATION_WINDOW);
  std::string name = nameAfter(data, window, "encoding=");
  if (name.empty()) name = nameAfter(data, window, "charset=");
  return name;
}

std::string utf16ByteOrderByZeros(const char* data, size_t len) {
  const size_t sample = std::min(len, UTF16_SAMPLE) & ~static_cast<size_t>(1);
  if (sample < 8) return std::string();
  size_t evenZeros = 0;
  size_t oddZeros = 0;
  for (size_t i = 0; i < sample; i += 2) {
    if (data[i] == 0) ++evenZeros;
    if (data[i + 1] == 0) ++oddZeros;
  }
  const size_t pairs = sample / 2;
  // Most characters of Latin-script text have a zero high byte; almost none have
  // a zero low byte.
  if (oddZeros * 2 >= pairs && evenZeros * 16 <= pairs) return "UTF-16LE";
  if (evenZeros * 2 >= pairs && oddZeros * 16 <= pairs) return "UTF-16BE";
  return std::string();
}

bool readsAsciiAsAscii(const std::string& charset) {
  static const std::string ASCII_SAMPLE = "<?xml version=\"1.0\" encoding='x'?><meta charset=x> Az09\n";
  try {
    return boost::locale::conv::to_utf<char>(ASCII_SAMPLE, charset, boost::locale::conv::stop) == ASCII_SAMPLE;
  } catch (const std::exception&) {
    return false;
  }
}

std::unique_ptr<DataFilter> makeMarkupDecoder(const char* data, size_t len, const FilterSettings& settings) {
  if (len >= 3 && std::memcmp(data, "\xEF\xBB\xBF", 3) == 0) return nullptr;
  if (len >= 2 && std::memcmp(data, "\xFF\xFE", 2) == 0) return std::make_unique<Utf16LittleEndianDataFilter>(settings);
  if (len >= 2 && std::memcmp(data, "\xFE\xFF", 2) == 0) return std::make_unique<Utf16BigEndianDataFilter>(settings);
  const std::string byteOrder = utf16ByteOrderByZeros(data, len);
  if (!byteOrder.empty()) return makeCharsetDecoder(byteOrder, data, len, settings);

  // Control bytes do not make markup any less UTF-8, and a few stray bytes in
  // UTF-8 text do not make it another charset.
  const bool utf8 = isMostlyUtf8(data, len);
  const std::string declared = declaredMarkupCharset(data, len);
  if (isUtf8Name(declared)) return nullptr;
  if (!declared.empty() && !isUtf16Name(declared) && (!utf8 || isAscii(data, len)) && readsAsciiAsAscii(declared)) {
    return std::make_unique<TextEncodingConversionFilter>(settings, declared);
  }
  if (utf8) return nullptr;

  Detector2 detector;
  std::string charset;
  if (detector.handleData(data, len) == 0) {
    detector.dataEnd();
    if (Detector2::isConfident(detector.charset(), detector.confidence())) charset = detector.charset();
  }
  // Bytes that are not UTF-8 are never passed on as they are; a charset that
  // would misread the markup's ASCII is no reading of it.
  if (charset.empty() || isUtf8Name(charset) || charset == "ASCII" || !readsAsciiAsAscii(charset)) {
    charset = FALLBACK_CHARSET;
  }
  return std::make_unique<TextEncodingConversionFilter>(settings, charset);
}

}  // namespace cf
