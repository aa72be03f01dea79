#include "src/util/trusted_devices/DeviceSerial.h"

namespace td_utils {
namespace {

// A carriage return too: the kernel keeps a device's own as a blank.
bool isTrimmed(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

char foldedCase(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

const char kRangeSeparator = '|';

// The length of `text` up to its NUL, at most `length`.
size_t boundedLength(const char* text, size_t length) {
  size_t end = 0;
  while (end < length && text[end] != '\0') ++end;
  return end;
}

// Orders the device serial, seen padded on the left with '0' to the bound's
// length, against the bound, ignoring ASCII case: negative, 0 or positive. The
// padding is never written out, so no buffer limits the bound's length.
int compareWithBound(const char* serial, size_t serialLength, const char* bound, size_t boundLength) {
  const size_t padding = boundLength - serialLength;
  for (size_t i = 0; i < boundLength; ++i) {
    const char own = i < padding ? '0' : serial[i - padding];
    const unsigned char left = static_cast<unsigned char>(foldedCase(own));
    const unsigned char right = static_cast<unsigned char>(foldedCase(bound[i]));
    if (left != right) return left < right ? -1 : 1;
  }
  return 0;
}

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

ComparableSerial comparableSerial(const char* deviceSerial) {
  ComparableSerial device;
  device.length = copyComparableSerial(device.text, deviceSerial);
  return device;
}

bool serialsMatch(const char* ruleSerial, size_t ruleLength, const char* deviceSerial) {
  return serialsMatch(ruleSerial, ruleLength, comparableSerial(deviceSerial));
}

bool serialsMatch(const char* ruleSerial, size_t ruleLength, const ComparableSerial& device) {
  char rule[kSerialTextSize];
  const size_t length = copyComparableSerial(rule, ruleSerial, ruleLength);
  if (length == 0 || device.length != length) return false;
  for (size_t i = 0; i < length; ++i) {
    if (foldedCase(rule[i]) != foldedCase(device.text[i])) return false;
  }
  return true;
}

bool isSerialRange(bool rangeFlag, const char* ruleSerial, size_t ruleLength) {
  if (!rangeFlag || ruleSerial == nullptr) return false;
  const size_t length = boundedLength(ruleSerial, ruleLength);
  if (length < 2 || (ruleSerial[0] != 'r' && ruleSerial[0] != 'R') || ruleSerial[1] != ':') return false;
  for (size_t i = 2; i < length; ++i) {
    if (ruleSerial[i] == kRangeSeparator) return true;
  }
  return false;
}

bool serialInRange(const char* range, size_t rangeLength, const char* deviceSerial) {
  return serialInRange(range, rangeLength, comparableSerial(deviceSerial));
}

bool serialInRange(const char* range, size_t rangeLength, const ComparableSerial& device) {
  if (!isSerialRange(true, range, rangeLength)) return false;
  const size_t length = boundedLength(range, rangeLength);
  const char* low = range + 2;
  size_t lowLength = 0;
  while (low[lowLength] != kRangeSeparator) ++lowLength;
  const char* high = low + lowLength + 1;
  const size_t highLength = length - 2 - lowLength - 1;
  if (lowLength != highLength) return false;

  if (device.length == 0 || device.length > highLength) return false;
  return compareWithBound(device.text, device.length, low, lowLength) >= 0 &&
         compareWithBound(device.text, device.length, high, highLength) <= 0;
}

}  // namespace td_utils
