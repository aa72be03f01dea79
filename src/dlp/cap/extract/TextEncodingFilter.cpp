#include "src/dlp/cap/extract/TextEncodingFilter.h"

#include <strings.h>

#include <cstring>
#include <string>

#include "src/dlp/cap/extract/Detector2.h"
#include "src/dlp/cap/extract/FileMagic.h"
#include "src/dlp/cap/extract/IdFilter.h"
#include "src/dlp/cap/extract/TextEncodingConversionFilter.h"
#include "src/dlp/cap/extract/Utf16DataFilter.h"
#include "src/util/StringUtils.h"

namespace cf {

const char CLIPBOARD_MIME_TYPE[] = "text/x-qvpclipboard";

namespace {

std::unique_ptr<DataFilter> makePassThrough() {
  return std::make_unique<IdFilter>(FilterSettings(FilterSettings::EXTRACT_METADATA));
}

bool startsWith(const char* data, size_t len, const char* prefix, size_t prefixLength) {
  return len >= prefixLength && std::memcmp(data, prefix, prefixLength) == 0;
}

// Text of any type turned into UTF-8 from its first chunk: UTF-8 passes
// through; otherwise the charset detected in it decides. Null when none is
// detected with enough confidence.
std::unique_ptr<DataFilter> makeTextDecoder(const char* data, size_t len, const FilterSettings& settings) {
  // The charset detector takes short UTF-8 texts with a few accented letters for
  // legacy charsets (IBM852, ISO-8859-1, MAC-CENTRALEUROPE...), whose conversion
  // would garble every such letter before the detectors saw it. Text that is
  // valid UTF-8 is UTF-8.
  if (qvp::str::isUtf8Text(data, len)) return makePassThrough();

  Detector2 detector;
  if (detector.handleData(data, len) != 0) return nullptr;
  detector.dataEnd();
  const std::string& charset = detector.charset();
  if (!Detector2::isConfident(charset, detector.confidence())) return nullptr;

  return makeCharsetDecoder(charset, data, len, settings);
}

}  // namespace

std::unique_ptr<DataFilter> makeCharsetDecoder(const std::string& charset, const char* data, size_t len,
                                               const FilterSettings& settings) {
  if (isUtf8Name(charset) || charset == "ASCII") return makePassThrough();
  if (charset == "UTF-16BE") return std::make_unique<Utf16BigEndianDataFilter>(settings);
  if (charset == "UTF-16LE") return std::make_unique<Utf16LittleEndianDataFilter>(settings);
  if (charset == "UTF-16") {
    // Older detectors name text with a byte-order mark only "UTF-16"; the mark
    // tells the byte order, which a piecewise conversion cannot find out later.
    if (startsWith(data, len, "\xFF\xFE", 2)) return std::make_unique<Utf16LittleEndianDataFilter>(settings);
    if (startsWith(data, len, "\xFE\xFF", 2)) return std::make_unique<Utf16BigEndianDataFilter>(settings);
  }
  return std::make_unique<TextEncodingConversionFilter>(settings, charset);
}

bool isUtf8Name(const std::string& charset) {
  return strcasecmp(charset.c_str(), "UTF-8") == 0 || strcasecmp(charset.c_str(), "UTF8") == 0;
}

std::unique_ptr<DataFilter> tryMakeTextEncodingFilter(const char* data, size_t len, const char* mime,
                                                      const FilterSettings& settings) {
  if (mime == nullptr || *mime == '\0') return nullptr;
  if (std::strcmp(mime, CLIPBOARD_MIME_TYPE) == 0) return makePassThrough();
  if (std::strcmp(mime, "text/plain") != 0) return nullptr;
  return makeTextDecoder(data, len, settings);
}

std::unique_ptr<DataFilter> tryMakeTextFilterOfAnyType(const char* data, size_t len, const std::string& mime,
                                                       const FilterSettings& settings) {
  // Without a type, or with libmagic's answer for data that is not text, the
  // bytes are not known to be text.
  if (mime.empty() || mime == "application/octet-stream") return nullptr;
  if (qvp::str::isUtf8Text(data, len)) return makePassThrough();
  // A C header, a script or a makefile in a legacy charset is read as plain
  // text in that charset is: which words can be read never depends on the type.
  if (!FileMagic::instance().isText(data, len)) return nullptr;
  return makeTextDecoder(data, len, settings);
}

}  // namespace cf
