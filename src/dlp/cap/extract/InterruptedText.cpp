#include "src/dlp/cap/extract/InterruptedText.h"

#include <algorithm>

#include "src/dlp/cap/extract/Detector2.h"
#include "src/dlp/cap/extract/MarkupCharset.h"
#include "src/dlp/cap/extract/StrayUtf8Bytes.h"
#include "src/dlp/cap/extract/TextEncodingFilter.h"

namespace cf {

namespace {

// Bytes of the content looked at to tell text and its charset: enough for the
// detector, little enough that binary files cost no more than a glance.
constexpr size_t SAMPLE = 64 * 1024;
// Text interrupted by control bytes has at most one in this many of its other bytes.
constexpr size_t CONTROLS_PER_TEXT_BYTES = 100;
// Of every this many units of UTF-16 text, at most one is no character of text.
constexpr size_t UNITS_PER_ODD_UNIT = 20;
const char FALLBACK_CHARSET[] = "WINDOWS-1252";

bool isTextControl(unsigned char c) { return c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

bool isControl(unsigned char c) { return (c < 0x20 && !isTextControl(c)) || c == 0x7F; }

bool isTextUnit(unsigned unit) {
  if (unit < 0x80) return (unit >= 0x20 && unit < 0x7F) || isTextControl(static_cast<unsigned char>(unit));
  return unit >= 0xA0 && !(unit >= 0xD800 && unit <= 0xDFFF) && unit != 0xFFFE && unit != 0xFFFF;
}

}  // namespace

std::unique_ptr<DataFilter> tryMakeUtf16FilterByZeros(const char* data, size_t len, const FilterSettings& settings) {
  const std::string byteOrder = utf16ByteOrderByZeros(data, len);
  if (byteOrder.empty()) return nullptr;
  const bool big = byteOrder == "UTF-16BE";
  const size_t sample = std::min(len, SAMPLE) & ~static_cast<size_t>(1);
  size_t odd = 0;
  for (size_t i = 0; i < sample; i += 2) {
    const unsigned char first = static_cast<unsigned char>(data[i]);
    const unsigned char second = static_cast<unsigned char>(data[i + 1]);
    const unsigned unit = big ? (first << 8 | second) : (second << 8 | first);
    if (!isTextUnit(unit)) ++odd;
  }
  if (odd * UNITS_PER_ODD_UNIT > sample / 2) return nullptr;
  return makeCharsetDecoder(byteOrder, data, len, settings);
}

std::optional<std::string> charsetOfInterruptedText(const char* data, size_t len) {
  const size_t sample = std::min(len, SAMPLE);
  // Binary content has control bytes throughout: it is told by a count before
  // anything is copied.
  size_t controls = 0;
  size_t others = 0;
  for (size_t i = 0; i < sample; ++i) {
    const unsigned char c = static_cast<unsigned char>(data[i]);
    if (c == 0) continue;
    if (isControl(c)) {
      ++controls;
    } else {
      ++others;
    }
  }
  if (others == 0 || controls * CONTROLS_PER_TEXT_BYTES > others) return std::nullopt;
  if (countStrayUtf8Bytes(data, sample, 1) == 0) return std::string();
  // The detector sees the text with its zero bytes dropped and its controls as spaces.
  std::string text;
  text.reserve(controls + others);
  for (size_t i = 0; i < sample; ++i) {
    const unsigned char c = static_cast<unsigned char>(data[i]);
    if (c != 0) text += isControl(c) ? ' ' : static_cast<char>(c);
  }
  Detector2 detector;
  std::string charset;
  if (detector.handleData(text.data(), text.size()) == 0) {
    detector.dataEnd();
    if (Detector2::isConfident(detector.charset(), detector.confidence())) charset = detector.charset();
  }
  if (charset.empty() || isUtf8Name(charset) || charset == "ASCII") charset = FALLBACK_CHARSET;
  return charset;
}

}  // namespace cf
