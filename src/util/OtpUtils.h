#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The format of offline temporary passwords: short codes that the administrator
// issues for one computer (and optionally one user and one device) and the user
// types in, which lift a restriction for a while without a network.
//
// A code is typed in base 36 ('0'-'9', 'A'-'Z', either case) and parsed in
// hexadecimal (upper case); leading '0' characters carry over one for one. Every
// position named here is a character position, from 0, in the parsed form. The
// last two characters of a code are check characters.
//
// These functions keep no state, never throw and never log, apart from the DEBUG
// line of a version-3 activity check.
namespace otp_utils {

// What a code unlocks, as held in bits 8-15 of the information word.
enum OtpPurpose : uint32_t {
  OTP_PURPOSE_ONE_DEVICE = 0x000,
  OTP_PURPOSE_ALL_DEVICES = 0x400,
  OTP_PURPOSE_CONTENT_PROTECTION = 0x800,
  OTP_PURPOSE_UNIVERSAL = 0xC00,
};

// Whose identity a code is bound to, as held in bits 16-23 of the information word.
enum OtpScope : uint32_t {
  OTP_SCOPE_COMPUTER = 0,
  OTP_SCOPE_USER = 1,
  OTP_SCOPE_COMPUTER_AND_USER = 2,
  OTP_SCOPE_ANY = 3,
};

// Activity states of a code.
enum OtpState : int {
  OTP_STATE_EXPIRED = 0,
  OTP_STATE_ACTIVE = 1,
  OTP_STATE_NOT_YET_ACTIVE = 2,
};

// Kinds of a version-3 code (bits 28-31 of the information word).
enum OtpKind : uint32_t {
  OTP_KIND_ORDINARY = 0,
  OTP_KIND_TRANSFER_LIMIT = 1,
};

// The information word of a code: bits 0-7 version, 8-15 purpose, 16-23 scope,
// 24 short code, 28-31 kind.
struct OtpInfo {
  uint32_t word = 0;

  OtpInfo() = default;
  explicit OtpInfo(int value) : word(static_cast<uint32_t>(value)) {}

  int version() const { return static_cast<int>(word & 0xFFu); }
  OtpPurpose purpose() const { return static_cast<OtpPurpose>(word & 0xFF00u); }
  OtpScope scope() const { return static_cast<OtpScope>((word >> 16) & 0xFFu); }
  bool isShortCode() const { return (word & SHORT_CODE_BIT) != 0; }
  OtpKind kind() const { return static_cast<OtpKind>((word >> 28) & 0xFu); }

  static constexpr uint32_t SHORT_CODE_BIT = 0x1000000u;
};

// Validity index table: minutes of validity by index digit 0 to 10.
constexpr int PRESET_DURATIONS_MINUTES[] = {15, 30, 60, 120, 240, 480, 1440, 2880, 7200, 20160, 43200};
constexpr int PRESET_DURATIONS_COUNT = sizeof(PRESET_DURATIONS_MINUTES) / sizeof(PRESET_DURATIONS_MINUTES[0]);

// Stands for "measure the text" where a length is asked for.
constexpr size_t MEASURE_LENGTH = static_cast<size_t>(-1);

// The management server's key for match tags: 32 bytes, written as 64
// hexadecimal digits. Only who holds it can issue codes; without a valid key no
// tag is derived, so no code is valid for any identity.
class OtpTagKey {
 public:
  static constexpr size_t LENGTH = 32;

  // No key.
  OtpTagKey() = default;
  // The key written as exactly 64 hexadecimal digits (either case); any other
  // text gives no key.
  explicit OtpTagKey(const std::string& hexDigits);
  OtpTagKey(const OtpTagKey& other) = default;
  OtpTagKey& operator=(const OtpTagKey& other) = default;
  // Wipes the key bytes.
  ~OtpTagKey();

  bool isValid() const { return valid_; }
  const unsigned char* bytes() const { return bytes_; }

 private:
  unsigned char bytes_[LENGTH] = {};
  bool valid_ = false;
};

// Converts `digits` from one base (2 to 36) to another as one number of any length.
// Leading '0' characters are counted and put back in front unconverted; the rest is
// written in upper case without leading zeros. A character that is not a digit of
// `fromBase` stops the conversion: `out` then holds only the leading zeros. A null
// `digits` gives an empty `out`.
void baseConvert(const char* digits, int fromBase, int toBase, std::string& out);
// Parsed (hexadecimal) form to typed (base-36) form, in place.
void compressToBase36(std::string& code);
// Typed (base-36) form to parsed (hexadecimal) form, in place.
void decompressBase36(std::string& code);

// The information word of a parsed code (see OtpInfo); 0xC00 for a null code, one
// of 7 characters or fewer, or a code of 14 or more whose checksum is 0.
int getOtpInfo(const char* code, size_t length);
// Minutes of validity from the index digit at position 6: -1 for a code shorter
// than 14 characters, 0 for an index above 10.
int getOtpValidityMinutesV3(const char* code, size_t length);

// Whether a parsed code is well formed and, unless `userId`, `deviceCode` and
// `serverToken` are all null (a format check only, which needs no key), was
// issued under `key` for these identity texts. Other null texts count as empty.
bool otpIsValid(const OtpTagKey& key, const char* code, const char* computerId, const char* userId,
                const char* deviceCode, const char* serverToken);
// The activity state (OtpState) of a parsed code at `now` (seconds since 1970);
// `enteredAt` is when it was entered, 0 when it has not been entered yet.
int otpHasExpired(const char* code, long enteredAt, long now);
// Whether a parsed code was issued under `key` for this device, computer and user.
bool matchDevice(const OtpTagKey& key, const char* code, int deviceType, unsigned vendorId, unsigned productId,
                 const char* serial, const char* computerId, const char* userId);
// Whether a parsed code for all devices was issued under `key` for this computer
// and user.
bool matchPassword(const OtpTagKey& key, const char* code, const char* computerId, const char* userId);
// The four upper-case hexadecimal characters that name a device to the
// administrator: CRC-16/MODBUS of type, vendor id, product id and serial.
void getOtpDeviceCode(int deviceType, unsigned vendorId, unsigned productId, const char* serial, std::string& out);
// Builds, in parsed form, a version-2 code under `key` for these identity texts
// that is active from `now` for about `validityMinutes` (the largest table entry
// not above it). False when no match tag can be derived or `now` lies before the
// scheme's epoch.
bool createPasswordV3(const OtpTagKey& key, const char* deviceCode, const char* computerId, const char* userId,
                      const char* serverToken, OtpPurpose purpose, OtpScope scope, int validityMinutes, long now,
                      std::string& out);

// The scheme's own pieces, shared with the server that issues codes.

// The checksum of a parsed code (its version when well formed), or -1 when it
// holds a character that is not a hexadecimal digit.
int getOtpChecksum(const char* code, size_t length);
// Appends the two check characters that give `code` the checksum `version` (0 to
// 250); false, leaving `code` alone, when it holds a non-hexadecimal character.
bool appendOtpCheckCharacters(std::string& code, int version);
// The four-character match tag of the identity texts (null counts as empty): the
// first four upper-case hexadecimal digits of HMAC-SHA256 under `key` over
// "qvp-otp-match-tag\n" followed, for the computer identity, the user identity,
// the device code (in upper case) and the server token in turn, by the text's
// length in bytes (decimal), ':', the text and '\n'. False without a valid key or
// when `deviceCode` holds a character that is not a hexadecimal digit.
bool getOtpMatchTag(const OtpTagKey& key, const char* computerId, const char* userId, const char* deviceCode,
                    const char* serverToken, std::string& tag);

// When the start field of each version counts from (seconds since 1970, UTC).
constexpr long OTP_EPOCH_V1 = 1420070400;  // 2015-01-01
constexpr long OTP_EPOCH_V2 = 1514764800;  // 2018-01-01
constexpr long OTP_EPOCH_V3 = 1577836800;  // 2020-01-01

}  // namespace otp_utils
