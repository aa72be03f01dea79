#include "src/util/trusted_devices/DeviceSerial.h"

namespace td_utils {
namespace {

bool isTrimmed(char c) { return c == ' ' || c == '\t' || c == '\n'; }

char foldedCase(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

size_t copyComparableSerial(char (&out)[kSerialTextSize], const char* text, size_t length) {
  size_t end = 0;
  // The cut comes before the trimming: blanks past the cut never count.
  if (text != nullptr) {
    while (end < length && end < kSerialTextSize - 1 && text[end] != '\0') ++end;
  }
  size_t start = 0;
  while (start < end && isTrimmed(text[start])) ++start;
  while (end > start && isTrimmed(text[end - 1])) --end;
  const size_t kept = end - start;
  // Forward copy: safe when `out` is `text`, as the start never lies behind.
  for (size_t i = 0; i < kept; ++i) out[i] = text[start + i];
  for (size_t i = kept; i < kSerialTextSize; ++i) out[i] = '\0';
  return kept;
}

bool serialsMatch(const char* ruleSerial, size_t ruleLength, const char* deviceSerial) {
  char rule[kSerialTextSize];
  char device[kSerialTextSize];
  const size_t length = copyComparableSerial(rule, ruleSerial, ruleLength);
  if (length == 0 || copyComparableSerial(device, deviceSerial) != length) return false;
  for (size_t i = 0; i < length; ++i) {
    if (foldedCase(rule[i]) != foldedCase(device[i])) return false;
  }
  return true;
}

}  // namespace td_utils
