#include "src/util/OtpUtils.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstring>
#include <vector>

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "src/util/Logger.h"
#include "src/util/SecureWipe.h"
#include "src/util/StringUtils.h"

namespace otp_utils {

namespace {

// The checksum is a weighted sum of the hexadecimal digits modulo a prime. Weights
// go by position counted from the end of the code, so the two check characters
// always weigh CHECK_WEIGHT_LOW and 16 times that. Every weight, and the difference
// of neighbouring weights, times any digit change (1 to 15) stays off 0, ±1 and ±2
// modulo the prime: changing one digit, or swapping two neighbours, never keeps a
// code's version nor turns it into another accepted version.
constexpr int CHECKSUM_MODULUS = 251;
constexpr int CHECK_WEIGHT_INVERSE = 100;  // inverse of the last position's weight
constexpr int POSITION_WEIGHTS[] = {123, 211, 98,  197, 216, 225, 19,  8,   144, 122, 187,
                                    220, 96,  59,  79,  40,  27,  14,  239, 180, 95,  51,
                                    22,  241, 111, 160, 212, 73,  203, 76,  62,  5};
constexpr size_t POSITION_WEIGHT_COUNT = sizeof(POSITION_WEIGHTS) / sizeof(POSITION_WEIGHTS[0]);

// Separates the match tag from any other MAC of the same texts under the same key.
constexpr char MATCH_TAG_DOMAIN[] = "qvp-otp-match-tag\n";
constexpr size_t MATCH_TAG_LENGTH = 4;

constexpr long SECONDS_PER_MINUTE = 60;
constexpr long SECONDS_PER_HALF_HOUR = 1800;
constexpr long SECONDS_PER_DAY = 86400;
// Start fields longer than this many bits are out of any real range; they are held
// at this bound so the arithmetic cannot overflow.
constexpr unsigned long long START_FIELD_LIMIT = 1ull << 40;

constexpr size_t MIN_CHECKED_LENGTH = 8;
constexpr size_t MIN_ACTIVITY_LENGTH = 6;
constexpr size_t MAX_ACTIVITY_LENGTH = 30;
constexpr size_t MIN_SHORT_CODE_LENGTH = 12;
constexpr size_t MAX_SHORT_CODE_LENGTH = 13;
constexpr size_t MIN_CHECKSUM_LENGTH = 14;

constexpr int INFO_NO_VERSION = 0xC00;

int digitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  return -1;
}

int hexValue(char c) {
  const int value = digitValue(c);
  return value < 16 ? value : -1;
}

char digitChar(int value) { return static_cast<char>(value < 10 ? '0' + value : 'A' + value - 10); }

size_t measure(const char* code, size_t length) { return length == MEASURE_LENGTH ? strlen(code) : length; }

bool isAllHex(const char* text, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    if (hexValue(text[i]) < 0) return false;
  }
  return true;
}

int weightAt(size_t positionFromEnd) { return POSITION_WEIGHTS[positionFromEnd % POSITION_WEIGHT_COUNT]; }

// The hexadecimal number in [first, last] of `code` (an empty range is 0), held at
// START_FIELD_LIMIT; false when a character is not a hexadecimal digit.
bool readHexField(const char* code, size_t first, size_t last, unsigned long long& value) {
  value = 0;
  for (size_t i = first; i <= last; ++i) {
    const int digit = hexValue(code[i]);
    if (digit < 0) return false;
    value = std::min(value * 16 + static_cast<unsigned>(digit), START_FIELD_LIMIT);
  }
  return true;
}

// The code's own tag characters, chosen by its version.
bool tagOfCode(const char* code, size_t length, int version, bool shortCode, std::string& tag) {
  static const size_t kLongPositions[] = {2, 3, 4, 5};
  static const size_t kShortPositions[] = {1, 3, 4, 5};
  static const size_t kVersion1Positions[] = {0, 1, 2, 3};
  const size_t* positions = nullptr;
  if (version == 2 || version == 3) {
    positions = kLongPositions;
  } else if (version == 1) {
    positions = shortCode ? kShortPositions : kVersion1Positions;
  } else {
    return false;
  }
  tag.clear();
  for (size_t i = 0; i < 4; ++i) {
    if (positions[i] >= length) return false;
    tag.push_back(static_cast<char>(toupper(static_cast<unsigned char>(code[positions[i]]))));
  }
  return true;
}

bool isShortCodeLength(size_t length) { return length >= MIN_SHORT_CODE_LENGTH && length <= MAX_SHORT_CODE_LENGTH; }

bool tagMatches(const OtpTagKey& key, const char* code, size_t length, int version, bool shortCode,
                const char* computerId, const char* userId, const char* deviceCode, const char* serverToken) {
  std::string codeTag;
  std::string expectedTag;
  return tagOfCode(code, length, version, shortCode, codeTag) &&
         getOtpMatchTag(key, computerId, userId, deviceCode, serverToken, expectedTag) && codeTag == expectedTag;
}

bool matchWithDeviceCode(const OtpTagKey& key, const char* code, const char* deviceCode, const char* computerId,
                         const char* userId) {
  if (code == nullptr) return false;
  const size_t length = strlen(code);
  if (length < MIN_ACTIVITY_LENGTH) return false;
  const OtpInfo info(getOtpInfo(code, length));
  // Short version-1 codes name no device.
  const char* usedDeviceCode = info.version() == 1 && info.isShortCode() ? "" : deviceCode;
  return tagMatches(key, code, length, info.version(), info.isShortCode(), computerId, userId, usedDeviceCode,
                    nullptr);
}

// `a - b` for the log, held at the limits of long long when a clock far off would
// take it beyond them.
long long differenceForLog(long a, long b) {
  long long difference = 0;
  if (__builtin_sub_overflow(static_cast<long long>(a), static_cast<long long>(b), &difference)) {
    return b < 0 ? LLONG_MAX : LLONG_MIN;
  }
  return difference;
}

long startPlus(long epoch, unsigned long long field, long unit) {
  return epoch + static_cast<long>(field) * unit;
}

}  // namespace

OtpTagKey::OtpTagKey(const std::string& hexDigits) {
  std::string decoded;
  valid_ = qvp::str::hexDecodeExactly(hexDigits, LENGTH, decoded);
  if (valid_) memcpy(bytes_, decoded.data(), LENGTH);
  qvp::wipeString(decoded);
}

OtpTagKey::~OtpTagKey() { qvp::wipeBytes(bytes_, sizeof(bytes_)); }

void baseConvert(const char* digits, int fromBase, int toBase, std::string& out) {
  out.clear();
  if (digits == nullptr || fromBase < 2 || fromBase > 36 || toBase < 2 || toBase > 36) return;
  size_t zeros = 0;
  while (digits[zeros] == '0') ++zeros;
  std::vector<int> number;
  for (const char* p = digits + zeros; *p != '\0'; ++p) {
    const int value = digitValue(*p);
    if (value < 0 || value >= fromBase) {
      out.assign(zeros, '0');
      return;
    }
    number.push_back(value);
  }
  // Long division of the whole number by the target base, one remainder per round.
  std::string converted;
  while (!number.empty()) {
    std::vector<int> quotient;
    int remainder = 0;
    for (const int digit : number) {
      const int accumulated = remainder * fromBase + digit;
      const int next = accumulated / toBase;
      remainder = accumulated % toBase;
      if (!quotient.empty() || next != 0) quotient.push_back(next);
    }
    converted.push_back(digitChar(remainder));
    number.swap(quotient);
  }
  std::reverse(converted.begin(), converted.end());
  out.assign(zeros, '0');
  out += converted;
}

void compressToBase36(std::string& code) {
  std::string converted;
  baseConvert(code.c_str(), 16, 36, converted);
  code.swap(converted);
}

void decompressBase36(std::string& code) {
  std::string converted;
  baseConvert(code.c_str(), 36, 16, converted);
  code.swap(converted);
}

int getOtpChecksum(const char* code, size_t length) {
  if (code == nullptr) return -1;
  length = measure(code, length);
  int sum = 0;
  for (size_t i = 0; i < length; ++i) {
    const int digit = hexValue(code[i]);
    if (digit < 0) return -1;
    sum = (sum + digit * weightAt(length - 1 - i)) % CHECKSUM_MODULUS;
  }
  return sum;
}

bool appendOtpCheckCharacters(std::string& code, int version) {
  if (!isAllHex(code.data(), code.size()) || version < 0 || version >= CHECKSUM_MODULUS) return false;
  // The body's digits move two places away from the end once the check pair follows.
  int rest = 0;
  for (size_t i = 0; i < code.size(); ++i) {
    rest = (rest + hexValue(code[i]) * weightAt(code.size() - 1 - i + 2)) % CHECKSUM_MODULUS;
  }
  // The pair (high, low) weighs CHECK_WEIGHT * (16 * high + low).
  int pair = (CHECK_WEIGHT_INVERSE * (version - rest)) % CHECKSUM_MODULUS;
  if (pair < 0) pair += CHECKSUM_MODULUS;
  code.push_back(digitChar(pair / 16));
  code.push_back(digitChar(pair % 16));
  return true;
}

bool getOtpMatchTag(const OtpTagKey& key, const char* computerId, const char* userId, const char* deviceCode,
                    const char* serverToken, std::string& tag) {
  tag.clear();
  if (!key.isValid()) return false;
  std::string device = deviceCode != nullptr ? deviceCode : "";
  if (!isAllHex(device.data(), device.size())) return false;
  std::transform(device.begin(), device.end(), device.begin(),
                 [](char c) { return static_cast<char>(toupper(static_cast<unsigned char>(c))); });
  // Each text is length-prefixed so no two different sets of texts read alike.
  std::string message = MATCH_TAG_DOMAIN;
  for (const std::string& text : {std::string(computerId != nullptr ? computerId : ""),
                                  std::string(userId != nullptr ? userId : ""), device,
                                  std::string(serverToken != nullptr ? serverToken : "")}) {
    message += std::to_string(text.size());
    message += ':';
    message += text;
    message += '\n';
  }
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int macLength = 0;
  const bool computed = HMAC(EVP_sha256(), key.bytes(), static_cast<int>(OtpTagKey::LENGTH),
                             reinterpret_cast<const unsigned char*>(message.data()), message.size(), mac,
                             &macLength) != nullptr &&
                        macLength * 2 >= MATCH_TAG_LENGTH;
  if (computed) {
    // Upper-case hexadecimal of the first two bytes.
    std::string hex;
    qvp::str::hexEncode(mac, MATCH_TAG_LENGTH / 2, hex);
    std::transform(hex.begin(), hex.end(), hex.begin(),
                   [](char c) { return static_cast<char>(toupper(static_cast<unsigned char>(c))); });
    tag = hex;
  }
  qvp::wipeBytes(mac, sizeof(mac));
  return computed;
}

int getOtpInfo(const char* code, size_t length) {
  if (code == nullptr) return INFO_NO_VERSION;
  length = measure(code, length);
  if (length < MIN_CHECKED_LENGTH) return INFO_NO_VERSION;
  if (length < MIN_SHORT_CODE_LENGTH) return 1;
  if (length <= MAX_SHORT_CODE_LENGTH) {
    const uint32_t purpose = isdigit(static_cast<unsigned char>(code[2])) ? OTP_PURPOSE_CONTENT_PROTECTION
                                                                           : OTP_PURPOSE_ALL_DEVICES;
    return static_cast<int>(1u | purpose | OtpInfo::SHORT_CODE_BIT);
  }
  const int checksum = getOtpChecksum(code, length);
  if (checksum <= 0) return INFO_NO_VERSION;
  uint32_t info = static_cast<uint32_t>(checksum);
  if (checksum == 3) {
    const uint32_t purposeAndScope = static_cast<uint32_t>(hexValue(code[6]));
    const uint32_t kind = static_cast<uint32_t>(hexValue(code[7]));
    info |= (purposeAndScope & 0xCu) << 8 | (purposeAndScope & 0x3u) << 16 | kind << 28;
  } else if (checksum == 2) {
    const uint32_t purposeAndScope = static_cast<uint32_t>(hexValue(code[7]));
    info |= (purposeAndScope & 0xCu) << 8 | (purposeAndScope & 0x3u) << 16;
  }
  return static_cast<int>(info);
}

int getOtpValidityMinutesV3(const char* code, size_t length) {
  if (code == nullptr) return -1;
  length = measure(code, length);
  if (length < MIN_CHECKSUM_LENGTH) return -1;
  const int index = hexValue(code[6]);
  return index >= 0 && index < PRESET_DURATIONS_COUNT ? PRESET_DURATIONS_MINUTES[index] : 0;
}

bool otpIsValid(const OtpTagKey& key, const char* code, const char* computerId, const char* userId,
                const char* deviceCode, const char* serverToken) {
  if (code == nullptr) return false;
  const size_t length = strlen(code);
  if (length < MIN_CHECKED_LENGTH || !isAllHex(code, length)) return false;
  const int checksum = getOtpChecksum(code, length);
  if (checksum < 1 || checksum > 3) return false;
  if (userId == nullptr && deviceCode == nullptr && serverToken == nullptr) return true;
  return tagMatches(key, code, length, checksum, isShortCodeLength(length), computerId, userId, deviceCode,
                    serverToken);
}

int otpHasExpired(const char* code, long enteredAt, long now) {
  if (code == nullptr) return OTP_STATE_EXPIRED;
  const size_t length = strlen(code);
  if (length < MIN_ACTIVITY_LENGTH || length > MAX_ACTIVITY_LENGTH) return OTP_STATE_EXPIRED;
  const OtpInfo info(getOtpInfo(code, length));
  const size_t startEnd = length - 3;
  unsigned long long startField = 0;

  if (info.version() == 3) {
    unsigned long long minutes = 0;
    const int kind = hexValue(code[7]);
    if (kind < 0 || kind > 1 || hexValue(code[8]) != 1) return OTP_STATE_EXPIRED;
    if (!readHexField(code, 9, 12, minutes) || !readHexField(code, 13, startEnd, startField)) {
      return OTP_STATE_EXPIRED;
    }
    const long start = startPlus(OTP_EPOCH_V3, startField, SECONDS_PER_MINUTE);
    const long duration = static_cast<long>(minutes) * SECONDS_PER_MINUTE;
    QLOG_DEBUG("Found OTPv4 password! (startTime: '%ld', currentTime: '%ld'), timeDiff: %lld", start, now,
               differenceForLog(start, now));
    if (now < start) return OTP_STATE_NOT_YET_ACTIVE;
    return now < start + duration ? OTP_STATE_ACTIVE : OTP_STATE_EXPIRED;
  }

  if (info.version() != 1 && info.version() != 2) return OTP_STATE_EXPIRED;
  size_t indexPosition;
  size_t startBegin;
  long epoch;
  long unit;
  if (info.version() == 2) {
    indexPosition = 6;
    startBegin = 8;
    epoch = OTP_EPOCH_V2;
    unit = SECONDS_PER_HALF_HOUR;
  } else {
    indexPosition = info.isShortCode() ? 6 : 4;
    startBegin = info.isShortCode() ? 7 : 5;
    epoch = OTP_EPOCH_V1;
    unit = SECONDS_PER_DAY;
  }
  const int index = hexValue(code[indexPosition]);
  if (index < 0 || index >= PRESET_DURATIONS_COUNT) return OTP_STATE_EXPIRED;
  if (!readHexField(code, startBegin, startEnd, startField)) return OTP_STATE_EXPIRED;
  const long start = startPlus(epoch, startField, unit);
  const long duration = PRESET_DURATIONS_MINUTES[index] * SECONDS_PER_MINUTE;
  // A code entered within its validity lapses `duration` after entry; an entry time
  // so late that it cannot be added to does not lapse before `now`.
  const bool lapsedSinceEntry = enteredAt <= LONG_MAX - duration && enteredAt + duration < now;
  if (enteredAt != 0 && (enteredAt < start || lapsedSinceEntry)) return OTP_STATE_EXPIRED;
  return now < start + duration + SECONDS_PER_DAY ? OTP_STATE_ACTIVE : OTP_STATE_EXPIRED;
}

bool matchDevice(const OtpTagKey& key, const char* code, int deviceType, unsigned vendorId, unsigned productId,
                 const char* serial, const char* computerId, const char* userId) {
  std::string deviceCode;
  getOtpDeviceCode(deviceType, vendorId, productId, serial, deviceCode);
  return matchWithDeviceCode(key, code, deviceCode.c_str(), computerId, userId);
}

bool matchPassword(const OtpTagKey& key, const char* code, const char* computerId, const char* userId) {
  return matchWithDeviceCode(key, code, "", computerId, userId);
}

void getOtpDeviceCode(int deviceType, unsigned vendorId, unsigned productId, const char* serial, std::string& out) {
  char numbers[40];
  snprintf(numbers, sizeof(numbers), "%d%04X%04X", deviceType, vendorId, productId);
  std::string text = numbers;
  if (serial != nullptr) text += serial;
  // CRC-16/MODBUS: reflected polynomial 0xA001, initial value 0xFFFF, no final xor.
  unsigned crc = 0xFFFF;
  for (const char c : text) {
    crc ^= static_cast<unsigned char>(c);
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) != 0 ? (crc >> 1) ^ 0xA001 : crc >> 1;
  }
  char code[8];
  snprintf(code, sizeof(code), "%04X", crc);
  out = code;
}

bool createPasswordV3(const OtpTagKey& key, const char* deviceCode, const char* computerId, const char* userId,
                      const char* serverToken, OtpPurpose purpose, OtpScope scope, int validityMinutes, long now,
                      std::string& out) {
  std::string tag;
  if (!getOtpMatchTag(key, computerId, userId, deviceCode, serverToken, tag) || now < OTP_EPOCH_V2) return false;
  int index = 0;
  for (int i = 0; i < PRESET_DURATIONS_COUNT; ++i) {
    if (PRESET_DURATIONS_MINUTES[i] <= validityMinutes) index = i;
  }
  const unsigned purposeAndScope =
      ((static_cast<unsigned>(purpose) >> 8) & 0xCu) | (static_cast<unsigned>(scope) & 0x3u);
  char lead[8];
  snprintf(lead, sizeof(lead), "%02lX", (now / SECONDS_PER_MINUTE) & 0xFF);
  char start[24];
  snprintf(start, sizeof(start), "%06lX", (now - OTP_EPOCH_V2) / SECONDS_PER_HALF_HOUR);
  std::string code = lead;
  code += tag;
  code.push_back(digitChar(index));
  code.push_back(digitChar(static_cast<int>(purposeAndScope)));
  code += start;
  if (!appendOtpCheckCharacters(code, 2)) return false;
  out = code;
  return true;
}

}  // namespace otp_utils
