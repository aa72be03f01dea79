#pragma once
// The one form in which the daemon and the storage-filter kernel extension compare
// a rule's serial number or serial range with a device's, so both decide a device
// alike: at most 63 characters, cut before spaces, TABs, line feeds and carriage
// returns are trimmed from both ends, compared whole and ignoring ASCII case. The
// kernel's device record stores its serial number in this form. Plain C strings
// and fixed buffers, as kernel code needs.

#include <stddef.h>

namespace td_utils {

// Room for the longest serial number in this form and its terminating NUL.
const size_t kSerialTextSize = 64;

// Writes `text` in the compared form to `out`, filling the rest with NULs, and
// gives its length. The text ends at its NUL or after `length` characters,
// whichever comes first; a null text gives the empty serial. `out` may be `text`.
size_t copyComparableSerial(char (&out)[kSerialTextSize], const char* text, size_t length = static_cast<size_t>(-1));

// A device's serial in the compared form, made once for a decision that compares
// it with every rule, rather than once per rule.
struct ComparableSerial {
  char text[kSerialTextSize];
  size_t length;
};
ComparableSerial comparableSerial(const char* deviceSerial);

// Whether a rule's serial (ending after `ruleLength` characters or at its NUL)
// names the device's serial: both equal in the compared form and not empty in it,
// so a device without a serial, or one of blanks only, matches no serial rule.
bool serialsMatch(const char* ruleSerial, size_t ruleLength, const char* deviceSerial);
bool serialsMatch(const char* ruleSerial, size_t ruleLength, const ComparableSerial& device);

// Whether a rule serial (ending after `ruleLength` characters or at its NUL) is a
// serial range "r:" low "|" high: only a rule flagged as a range whose serial
// begins "r:" or "R:" and holds a '|'. Any other rule serial is a plain serial,
// so that one text never means a range on one side and a serial on the other.
bool isSerialRange(bool rangeFlag, const char* ruleSerial, size_t ruleLength);

// Whether the device's serial lies within a range rule serial (ending after
// `rangeLength` characters or at its NUL; low bound up to the first '|', high
// bound after it). The device serial is taken in the compared form; an empty one lies in
// no range. It is left-padded with '0' to the bounds' length and then compared
// with each bound, ignoring ASCII case, byte by byte; bounds of different lengths,
// a device serial longer than the bounds, or a text that is no range hold nothing.
// Bounds have no length limit.
bool serialInRange(const char* range, size_t rangeLength, const char* deviceSerial);
bool serialInRange(const char* range, size_t rangeLength, const ComparableSerial& device);

}  // namespace td_utils
