#include "src/util/OtpUtils.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <string>
#include <vector>

#include "src/util/Md5.h"
#include "src/util/ShellCommand.h"
#include "support/TempRoot.h"

namespace {

using namespace otp_utils;

const char COMPUTER[] = "CN=host-42";
const char OTHER_COMPUTER[] = "CN=host-43";
const char USER[] = "S-1-5-21-1001";
// The server's key the codes here are issued under, and another one.
const char KEY_DIGITS[] = "5f2c9a41d07be3368e1f4a92c6d05b7e1a3f8c2d9e4b6071c5a8d3f2e9b0c417";
const char OTHER_KEY_DIGITS[] = "0e7d4b19a2c65f38d1b0e9a7c3f54d6e2b8a1c09f7e3d5b4a6c2e1f0d9b8a7c6";
const OtpTagKey KEY(KEY_DIGITS);
// 2024-03-09 16:00:00 UTC, on a half-hour boundary.
const long NOW = 1710000000;
const long MINUTE = 60;
const long DAY = 86400;

std::string hex(unsigned long value, int width) {
  char text[32];
  snprintf(text, sizeof(text), "%0*lX", width, value);
  return text;
}

std::string tagOf(const char* computer, const char* user, const char* deviceCode, const char* token) {
  std::string tag;
  EXPECT_TRUE(getOtpMatchTag(KEY, computer, user, deviceCode, token, tag));
  return tag;
}

std::string withCheck(std::string body, int version) {
  EXPECT_TRUE(appendOtpCheckCharacters(body, version));
  return body;
}

// A version-2 code as the server writes it: index digit, purpose and scope digit,
// start in half hours.
std::string versionTwoCode(const std::string& tag, int index, unsigned purposeAndScope, long start) {
  return withCheck("3C" + tag + hex(static_cast<unsigned long>(index), 1) + hex(purposeAndScope, 1) +
                       hex(static_cast<unsigned long>((start - OTP_EPOCH_V2) / 1800), 6),
                   2);
}

// A version-3 code: purpose and scope digit, kind, the fixed '1', minutes of
// validity and start in minutes.
std::string versionThreeCode(const std::string& tag, unsigned purposeAndScope, unsigned kind, char marker,
                             unsigned minutes, long start) {
  return withCheck("7E" + tag + hex(purposeAndScope, 1) + hex(kind, 1) + std::string(1, marker) + hex(minutes, 4) +
                       hex(static_cast<unsigned long>((start - OTP_EPOCH_V3) / 60), 7),
                   3);
}

TEST(OtpCodeForms, ConvertBetweenTypedAndParsedForms) {
  struct Case {
    const char* parsed;
    const char* typed;
  } cases[] = {
      {"FF", "73"},
      {"0FF", "073"},
      {"000", "000"},
      {"50F", "ZZ"},
      {"00A1B2C3D4E5F60718293A", nullptr},
  };
  for (const Case& c : cases) {
    std::string code = c.parsed;
    compressToBase36(code);
    if (c.typed != nullptr) {
      EXPECT_EQ(code, c.typed) << c.parsed;
    }
    EXPECT_EQ(code.find_first_not_of('0'), std::string(c.parsed).find_first_not_of('0'))
        << "leading zeros carry over one for one: " << c.parsed;
    decompressBase36(code);
    EXPECT_EQ(code, c.parsed);
  }
}

TEST(OtpCodeForms, TypedLettersAreAcceptedInEitherCase) {
  std::string lower = "0zz";
  std::string upper = "0ZZ";
  decompressBase36(lower);
  decompressBase36(upper);
  EXPECT_EQ(lower, "050F");
  EXPECT_EQ(upper, "050F");
}

TEST(OtpCodeForms, ForeignCharacterLeavesOnlyTheLeadingZeros) {
  std::string code = "00AB-CD";
  decompressBase36(code);
  EXPECT_EQ(code, "00");
  EXPECT_FALSE(otpIsValid(KEY, code.c_str(), nullptr, nullptr, nullptr, nullptr));

  std::string out = "stale";
  baseConvert("1G", 16, 36, out);
  EXPECT_EQ(out, "");
  baseConvert(nullptr, 16, 36, out);
  EXPECT_EQ(out, "");
}

TEST(OtpDeviceCode, IsTheCrc16ModbusOfTheDeviceIdentity) {
  std::string code;
  getOtpDeviceCode(1, 0x0781, 0x5567, "ABC", code);
  EXPECT_EQ(code, "2EE1");  // CRC-16/MODBUS of "107815567ABC"
  getOtpDeviceCode(1, 0x0781, 0x5567, nullptr, code);
  std::string empty;
  getOtpDeviceCode(1, 0x0781, 0x5567, "", empty);
  EXPECT_EQ(code, empty);
  EXPECT_EQ(code.size(), 4u);
}

TEST(OtpInfoWord, VersionFollowsLengthAndChecksum) {
  const std::string tag = tagOf(COMPUTER, "", "", "");
  const std::string zeroChecksum = withCheck("ABCDEF0123456789", 0);
  const std::string highChecksum = withCheck("ABCDEF0123456789", 9);
  struct Case {
    const char* message;
    std::string code;
    int info;
  } cases[] = {
      {"null", "", 0xC00},
      {"seven characters", "1234567", 0xC00},
      {"eight characters", "12345678", 1},
      {"eleven characters", "12345678901", 1},
      {"short code, digit third: content protection", "1A2B3C4D5E6F", 0x1000801},
      {"short code, letter third: all devices", "1AB23C4D5E6F7", 0x1000401},
      {"checksum 0", zeroChecksum, 0xC00},
      {"checksum above 3", highChecksum, 9},
      {"version 2, purpose 8 scope 2", versionTwoCode(tag, 2, 0xA, NOW), 0x20802},
      {"version 3, purpose 4 scope 1, transfer limit", versionThreeCode(tag, 0x5, 1, '1', 60, NOW), 0x10010403},
  };
  EXPECT_EQ(getOtpInfo(nullptr, MEASURE_LENGTH), 0xC00);
  for (const Case& c : cases) {
    if (c.code.empty()) continue;
    EXPECT_EQ(getOtpInfo(c.code.c_str(), MEASURE_LENGTH), c.info) << c.message << ": " << c.code;
    EXPECT_EQ(getOtpInfo(c.code.c_str(), c.code.size()), c.info) << c.message;
  }
  const OtpInfo info(0x10010403);
  EXPECT_EQ(info.version(), 3);
  EXPECT_EQ(info.purpose(), OTP_PURPOSE_ALL_DEVICES);
  EXPECT_EQ(info.scope(), OTP_SCOPE_USER);
  EXPECT_EQ(info.kind(), OTP_KIND_TRANSFER_LIMIT);
  EXPECT_FALSE(info.isShortCode());
}

TEST(OtpCreatedCode, ParsesBackAsVersionTwoWithItsPurposeScopeAndValidity) {
  struct Case {
    OtpPurpose purpose;
    OtpScope scope;
    int requestedMinutes;
    int validityMinutes;
  } cases[] = {
      {OTP_PURPOSE_ALL_DEVICES, OTP_SCOPE_COMPUTER, 60, 60},
      {OTP_PURPOSE_CONTENT_PROTECTION, OTP_SCOPE_COMPUTER, 60, 60},
      {OTP_PURPOSE_ONE_DEVICE, OTP_SCOPE_COMPUTER_AND_USER, 100, 60},
      {OTP_PURPOSE_UNIVERSAL, OTP_SCOPE_ANY, 20, 15},
      {OTP_PURPOSE_ALL_DEVICES, OTP_SCOPE_USER, 10, 15},
      {OTP_PURPOSE_ALL_DEVICES, OTP_SCOPE_COMPUTER, 100000, 43200},
  };
  for (const Case& c : cases) {
    std::string code;
    ASSERT_TRUE(createPasswordV3(KEY, "", COMPUTER, USER, "", c.purpose, c.scope, c.requestedMinutes, NOW, code));
    const OtpInfo info(getOtpInfo(code.c_str(), MEASURE_LENGTH));
    EXPECT_EQ(info.version(), 2) << code;
    EXPECT_EQ(info.purpose(), c.purpose) << code;
    EXPECT_EQ(info.scope(), c.scope) << code;
    EXPECT_EQ(getOtpValidityMinutesV3(code.c_str(), MEASURE_LENGTH), c.validityMinutes) << code;
    EXPECT_TRUE(otpIsValid(KEY, code.c_str(), COMPUTER, USER, "", nullptr)) << code;
    EXPECT_EQ(otpHasExpired(code.c_str(), 0, NOW), OTP_STATE_ACTIVE) << code;
    EXPECT_EQ(otpHasExpired(code.c_str(), NOW, NOW), OTP_STATE_ACTIVE) << code;
  }
}

TEST(OtpCreatedCode, SurvivesTheTypedFormAndStaysBoundToItsIdentities) {
  std::string code;
  ASSERT_TRUE(createPasswordV3(KEY, "", COMPUTER, "", "", OTP_PURPOSE_ALL_DEVICES, OTP_SCOPE_COMPUTER, 60, NOW, code));
  std::string typed = code;
  compressToBase36(typed);
  EXPECT_NE(typed, code);
  std::string parsed = typed;
  decompressBase36(parsed);
  EXPECT_EQ(parsed, code);

  EXPECT_TRUE(otpIsValid(KEY, parsed.c_str(), COMPUTER, "", "", nullptr));
  EXPECT_TRUE(otpIsValid(KEY, parsed.c_str(), nullptr, nullptr, nullptr, nullptr)) << "format check only";
  EXPECT_FALSE(otpIsValid(KEY, parsed.c_str(), OTHER_COMPUTER, "", "", nullptr));
  EXPECT_FALSE(otpIsValid(KEY, parsed.c_str(), COMPUTER, USER, "", nullptr));
  EXPECT_TRUE(matchPassword(KEY, parsed.c_str(), COMPUTER, ""));
  EXPECT_FALSE(matchPassword(KEY, parsed.c_str(), OTHER_COMPUTER, ""));
}

TEST(OtpCreatedCode, ServerTokenBindsAUniversalCode) {
  std::string code;
  ASSERT_TRUE(createPasswordV3(KEY, "", "", "", "token-1", OTP_PURPOSE_UNIVERSAL, OTP_SCOPE_ANY, 60, NOW, code));
  EXPECT_TRUE(otpIsValid(KEY, code.c_str(), nullptr, nullptr, nullptr, "token-1"));
  EXPECT_FALSE(otpIsValid(KEY, code.c_str(), nullptr, nullptr, nullptr, "token-2"));
}

TEST(OtpCreatedCode, IsRefusedWithoutATagOrBeforeTheEpoch) {
  std::string code = "unchanged";
  EXPECT_FALSE(
      createPasswordV3(KEY, "12G4", COMPUTER, "", "", OTP_PURPOSE_ONE_DEVICE, OTP_SCOPE_COMPUTER, 60, NOW, code));
  EXPECT_EQ(code, "unchanged");
  EXPECT_FALSE(createPasswordV3(KEY, "", COMPUTER, "", "", OTP_PURPOSE_ALL_DEVICES, OTP_SCOPE_COMPUTER, 60,
                                OTP_EPOCH_V2 - 1, code));
  std::string tag;
  EXPECT_FALSE(getOtpMatchTag(KEY, COMPUTER, "", "2EXY", "", tag));
  EXPECT_TRUE(getOtpMatchTag(KEY, COMPUTER, "", "2ee1", "", tag));
  EXPECT_EQ(tag, tagOf(COMPUTER, "", "2EE1", "")) << "device codes are read in either case";
}

TEST(OtpAlteredCode, EverySingleDigitChangeIsRejected) {
  std::string code;
  ASSERT_TRUE(createPasswordV3(KEY, "2EE1", COMPUTER, USER, "", OTP_PURPOSE_ONE_DEVICE, OTP_SCOPE_COMPUTER_AND_USER,
                               240, NOW, code));
  ASSERT_TRUE(otpIsValid(KEY, code.c_str(), COMPUTER, USER, "2EE1", nullptr));
  const char digits[] = "0123456789ABCDEF";
  for (size_t position = 0; position < code.size(); ++position) {
    for (const char digit : std::string(digits)) {
      if (digit == code[position]) continue;
      std::string altered = code;
      altered[position] = digit;
      EXPECT_FALSE(otpIsValid(KEY, altered.c_str(), nullptr, nullptr, nullptr, nullptr)) << altered;
      EXPECT_FALSE(otpIsValid(KEY, altered.c_str(), COMPUTER, USER, "2EE1", nullptr)) << altered;
    }
  }
}

TEST(OtpAlteredCode, SwappedNeighboursAreRejected) {
  std::string code;
  ASSERT_TRUE(createPasswordV3(KEY, "", COMPUTER, "", "", OTP_PURPOSE_ALL_DEVICES, OTP_SCOPE_COMPUTER, 60, NOW, code));
  for (size_t position = 0; position + 1 < code.size(); ++position) {
    if (code[position] == code[position + 1]) continue;
    std::string swapped = code;
    std::swap(swapped[position], swapped[position + 1]);
    EXPECT_FALSE(otpIsValid(KEY, swapped.c_str(), nullptr, nullptr, nullptr, nullptr)) << swapped;
  }
}

TEST(OtpAlteredCode, WrongDeviceCodeOrTagIsRejected) {
  std::string code;
  ASSERT_TRUE(
      createPasswordV3(KEY, "2EE1", COMPUTER, "", "", OTP_PURPOSE_ONE_DEVICE, OTP_SCOPE_COMPUTER, 60, NOW, code));
  EXPECT_TRUE(otpIsValid(KEY, code.c_str(), COMPUTER, "", "2EE1", nullptr));
  EXPECT_FALSE(otpIsValid(KEY, code.c_str(), COMPUTER, "", "2EE2", nullptr));
  // A code whose check characters are right but whose tag belongs to another computer.
  const std::string foreign = versionTwoCode(tagOf(OTHER_COMPUTER, "", "", ""), 2, 0x4, NOW);
  EXPECT_TRUE(otpIsValid(KEY, foreign.c_str(), nullptr, nullptr, nullptr, nullptr));
  EXPECT_FALSE(otpIsValid(KEY, foreign.c_str(), COMPUTER, "", "", nullptr));
  EXPECT_FALSE(otpIsValid(KEY, "1234567", nullptr, nullptr, nullptr, nullptr)) << "too short";
  EXPECT_FALSE(otpIsValid(KEY, nullptr, nullptr, nullptr, nullptr, nullptr));
}

TEST(OtpDeviceMatch, OneDeviceCodeMatchesOnlyItsDevice) {
  std::string deviceCode;
  getOtpDeviceCode(1, 0x781, 0x5567, "AB12", deviceCode);
  std::string code;
  ASSERT_TRUE(createPasswordV3(KEY, deviceCode.c_str(), COMPUTER, "", "", OTP_PURPOSE_ONE_DEVICE, OTP_SCOPE_COMPUTER,
                               60, NOW, code));
  EXPECT_TRUE(matchDevice(KEY, code.c_str(), 1, 0x781, 0x5567, "AB12", COMPUTER, ""));
  EXPECT_FALSE(matchDevice(KEY, code.c_str(), 1, 0x781, 0x5567, "AB13", COMPUTER, ""));
  EXPECT_FALSE(matchDevice(KEY, code.c_str(), 1, 0x781, 0x5567, "AB12", OTHER_COMPUTER, ""));
  EXPECT_FALSE(matchDevice(KEY, "12345", 1, 0x781, 0x5567, "AB12", COMPUTER, "")) << "shorter than 6";
  EXPECT_FALSE(matchPassword(KEY, code.c_str(), COMPUTER, ""));
}

TEST(OtpDeviceMatch, VersionOneCodesUseTheirOwnTagPositions) {
  const std::string allDevicesTag = tagOf(COMPUTER, "", "", "");
  // Ten characters: tag at 0-3, index, start in days, check pair.
  const std::string longCode = withCheck(allDevicesTag + "6" + hex((NOW - OTP_EPOCH_V1) / DAY, 3), 1);
  EXPECT_EQ(getOtpInfo(longCode.c_str(), MEASURE_LENGTH), 1);
  EXPECT_TRUE(otpIsValid(KEY, longCode.c_str(), COMPUTER, "", "", nullptr));
  EXPECT_TRUE(matchPassword(KEY, longCode.c_str(), COMPUTER, ""));
  EXPECT_FALSE(matchPassword(KEY, longCode.c_str(), OTHER_COMPUTER, ""));

  // Twelve characters: tag at 1, 3, 4, 5; a letter at 2 (all devices); index at 6;
  // start in days; check pair. Short codes name no device.
  const std::string shortHex = withCheck("A" + allDevicesTag.substr(0, 1) + "B" + allDevicesTag.substr(1) + "6" +
                                             hex((NOW - OTP_EPOCH_V1) / DAY, 3),
                                         1);
  ASSERT_EQ(shortHex.size(), 12u);
  EXPECT_EQ(getOtpInfo(shortHex.c_str(), MEASURE_LENGTH), 0x1000401);
  EXPECT_TRUE(otpIsValid(KEY, shortHex.c_str(), COMPUTER, "", "", nullptr));
  EXPECT_TRUE(matchDevice(KEY, shortHex.c_str(), 1, 0x781, 0x5567, "AB12", COMPUTER, ""));
  EXPECT_TRUE(matchDevice(KEY, shortHex.c_str(), 8, 0x1, 0x2, "ANY", COMPUTER, "")) << "short codes name no device";
  EXPECT_FALSE(matchDevice(KEY, shortHex.c_str(), 1, 0x781, 0x5567, "AB12", OTHER_COMPUTER, ""));
}

TEST(OtpActivity, VersionOneAndTwoWindowsFollowEntryTime) {
  const std::string tag = tagOf(COMPUTER, "", "", "");
  const long start = NOW;
  const long duration = 1440 * MINUTE;  // index 6
  const std::string code = versionTwoCode(tag, 6, 0x4, start);
  struct Case {
    const char* message;
    long enteredAt;
    long now;
    int state;
  } cases[] = {
      {"not entered, inside the window", 0, start + 10, OTP_STATE_ACTIVE},
      {"not entered, up to a day after the window", 0, start + duration + DAY - 1, OTP_STATE_ACTIVE},
      {"not entered, a day after the window", 0, start + duration + DAY, OTP_STATE_EXPIRED},
      {"entered before its start", start - 1, start + 10, OTP_STATE_EXPIRED},
      {"entered in time, at the end of its duration", start + 100, start + 100 + duration, OTP_STATE_ACTIVE},
      {"entered in time, past its duration", start + 100, start + 101 + duration, OTP_STATE_EXPIRED},
      {"entered late, still within a day of the window", start + duration + 3600, start + duration + 7200,
       OTP_STATE_ACTIVE},
      {"entered late, never beyond a day after the window", start + duration + DAY - 60, start + duration + DAY,
       OTP_STATE_EXPIRED},
      // Entry plus duration lies past the largest time, so it has not lapsed by now.
      {"entered at the largest time, inside the window", LONG_MAX, start + 10, OTP_STATE_ACTIVE},
      {"entered at the largest time, a day after the window", LONG_MAX, start + duration + DAY, OTP_STATE_EXPIRED},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(otpHasExpired(code.c_str(), c.enteredAt, c.now), c.state) << c.message;
  }
}

TEST(OtpActivity, IndexAboveTenMeansNoValidity) {
  const std::string tag = tagOf(COMPUTER, "", "", "");
  for (const int index : {11, 12, 15}) {
    const std::string code = versionTwoCode(tag, index, 0x4, NOW);
    EXPECT_EQ(getOtpValidityMinutesV3(code.c_str(), MEASURE_LENGTH), 0) << code;
    EXPECT_EQ(otpHasExpired(code.c_str(), 0, NOW), OTP_STATE_EXPIRED) << code;
    EXPECT_EQ(otpHasExpired(code.c_str(), NOW, NOW), OTP_STATE_EXPIRED) << code;
  }
  const std::string versionOne = withCheck(tag + "B" + hex((NOW - OTP_EPOCH_V1) / DAY, 3), 1);
  EXPECT_EQ(otpHasExpired(versionOne.c_str(), 0, NOW), OTP_STATE_EXPIRED);
  EXPECT_EQ(getOtpValidityMinutesV3("123456789", MEASURE_LENGTH), -1);
}

TEST(OtpActivity, VersionThreeStartsAndEndsOnTimeWhateverTheEntry) {
  const std::string tag = tagOf(COMPUTER, "", "", "");
  const long start = NOW + 3600;
  const long duration = 90 * MINUTE;
  const std::string code = versionThreeCode(tag, 0x4, 0, '1', 90, start);
  struct Case {
    long enteredAt;
    long now;
    int state;
  } cases[] = {
      {0, start - 1, OTP_STATE_NOT_YET_ACTIVE}, {NOW, start - 1, OTP_STATE_NOT_YET_ACTIVE},
      {0, start, OTP_STATE_ACTIVE},             {start + duration, start + duration - 1, OTP_STATE_ACTIVE},
      {0, start + duration, OTP_STATE_EXPIRED}, {start, start + duration, OTP_STATE_EXPIRED},
      // Clocks at the ends of time: the distance to the start is too large to hold.
      {0, LONG_MIN, OTP_STATE_NOT_YET_ACTIVE},  {0, LONG_MAX, OTP_STATE_EXPIRED},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(otpHasExpired(code.c_str(), c.enteredAt, c.now), c.state) << c.enteredAt << " " << c.now;
  }
  EXPECT_EQ(otpHasExpired(versionThreeCode(tag, 0x4, 2, '1', 90, NOW).c_str(), 0, NOW), OTP_STATE_EXPIRED)
      << "kind 2";
  EXPECT_EQ(otpHasExpired(versionThreeCode(tag, 0x4, 0, '2', 90, NOW).c_str(), 0, NOW), OTP_STATE_EXPIRED)
      << "marker not 1";
  EXPECT_EQ(otpHasExpired(versionThreeCode(tag, 0x4, 1, '1', 90, NOW).c_str(), 0, NOW), OTP_STATE_ACTIVE)
      << "transfer-limit kind";
  EXPECT_TRUE(otpIsValid(KEY, code.c_str(), COMPUTER, "", "", nullptr));
}

TEST(OtpActivity, LengthsOutsideSixToThirtyAreExpired) {
  EXPECT_EQ(otpHasExpired("12345", 0, NOW), OTP_STATE_EXPIRED);
  EXPECT_EQ(otpHasExpired(std::string(31, '1').c_str(), 0, NOW), OTP_STATE_EXPIRED);
  EXPECT_EQ(otpHasExpired("1234567", 0, NOW), OTP_STATE_EXPIRED) << "version 0";
  EXPECT_EQ(otpHasExpired(nullptr, 0, NOW), OTP_STATE_EXPIRED);
}

// The match tag as a server derives it with the openssl tool: HMAC-SHA256 under
// the key over the domain line and each text as "<length>:<text>\n", first four
// hexadecimal digits in upper case. The oracle for getOtpMatchTag.
std::string tagByOpenssl(const std::string& keyDigits, const std::vector<std::string>& texts) {
  std::string message = "qvp-otp-match-tag\n";
  for (const std::string& text : texts) message += std::to_string(text.size()) + ":" + text + "\n";
  qvp_test::TempRoot root;
  root.writeFile("/message", message);
  const std::string messagePath = root.path("/message");
  const std::string keyOption = "hexkey:" + keyDigits;
  const char* const argv[] = {"/usr/bin/openssl", "dgst",    "-sha256", "-mac", "HMAC", "-macopt",
                              keyOption.c_str(),  messagePath.c_str(), nullptr};
  struct OutputCollector {
    std::string text;
    void operator()(const char* piece) { text += piece; }
  } output;
  EXPECT_EQ(qvp::runSynchronousCommand(argv, output), 0) << output.text;
  // "HMAC-SHA2-256(<path>)= <64 digits>"
  const size_t digits = output.text.find("= ");
  if (digits == std::string::npos || output.text.size() < digits + 6) {
    ADD_FAILURE() << output.text;
    return "";
  }
  std::string tag = output.text.substr(digits + 2, 4);
  for (char& c : tag) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  return tag;
}

TEST(OtpMatchTag, IsTheHmacSha256OfTheLengthPrefixedTextsUnderTheServersKey) {
  struct Case {
    const char* keyDigits;
    const char* computer;
    const char* user;
    const char* deviceCode;
    const char* token;
  } cases[] = {
      {KEY_DIGITS, COMPUTER, "", "", ""},
      {KEY_DIGITS, COMPUTER, USER, "2EE1", ""},
      {KEY_DIGITS, "", "", "", ""},
      {KEY_DIGITS, "", "", "", "token-1"},
      {KEY_DIGITS, "agent-\xc3\xa9t\xc3\xa9.example.com", USER, "00AF", "t:o\nk"},
      {OTHER_KEY_DIGITS, COMPUTER, "", "", ""},
      {OTHER_KEY_DIGITS, COMPUTER, USER, "2EE1", "token-1"},
      {"5F2C9A41D07BE3368E1F4A92C6D05B7E1A3F8C2D9E4B6071C5A8D3F2E9B0C417", COMPUTER, "", "", ""},
  };
  for (const Case& c : cases) {
    std::string tag;
    ASSERT_TRUE(getOtpMatchTag(OtpTagKey(c.keyDigits), c.computer, c.user, c.deviceCode, c.token, tag));
    EXPECT_EQ(tag, tagByOpenssl(c.keyDigits, {c.computer, c.user, c.deviceCode, c.token}))
        << c.keyDigits << " " << c.computer << " " << c.user << " " << c.deviceCode << " " << c.token;
  }
  // Absent texts count as empty; the device code is taken in upper case.
  std::string absent;
  ASSERT_TRUE(getOtpMatchTag(KEY, nullptr, nullptr, nullptr, nullptr, absent));
  EXPECT_EQ(absent, tagByOpenssl(KEY_DIGITS, {"", "", "", ""}));
  std::string lowerDevice;
  ASSERT_TRUE(getOtpMatchTag(KEY, COMPUTER, "", "2ee1", "", lowerDevice));
  EXPECT_EQ(lowerDevice, tagByOpenssl(KEY_DIGITS, {COMPUTER, "", "2EE1", ""}));
}

TEST(OtpMatchTag, KeyIsExactlySixtyFourHexadecimalDigits) {
  struct Case {
    std::string digits;
    bool valid;
  } cases[] = {
      {KEY_DIGITS, true},
      {"5F2C9A41D07BE3368E1F4A92C6D05B7E1A3F8C2D9E4B6071C5A8D3F2E9B0C417", true},
      {"", false},
      {std::string(KEY_DIGITS).substr(1), false},
      {std::string(KEY_DIGITS) + "0", false},
      {"g" + std::string(KEY_DIGITS).substr(1), false},
      {" " + std::string(KEY_DIGITS).substr(1), false},
      {std::string(KEY_DIGITS).substr(0, 62) + "\n7", false},
  };
  for (const Case& c : cases) {
    const OtpTagKey key(c.digits);
    EXPECT_EQ(key.isValid(), c.valid) << c.digits;
    std::string tag = "stale";
    EXPECT_EQ(getOtpMatchTag(key, COMPUTER, "", "", "", tag), c.valid) << c.digits;
    if (!c.valid) {
      EXPECT_EQ(tag, "") << c.digits;
    }
  }
  EXPECT_FALSE(OtpTagKey().isValid());
}

TEST(OtpMatchTag, WithoutTheServersKeyNoCodeIsMadeOrValid) {
  const OtpTagKey noKey;
  const OtpTagKey otherKey(OTHER_KEY_DIGITS);
  std::string code;
  ASSERT_TRUE(createPasswordV3(KEY, "", COMPUTER, "", "", OTP_PURPOSE_ALL_DEVICES, OTP_SCOPE_COMPUTER, 60, NOW, code));
  std::string deviceCode;
  getOtpDeviceCode(1, 0x781, 0x5567, "AB12", deviceCode);
  std::string deviceBound;
  ASSERT_TRUE(createPasswordV3(KEY, deviceCode.c_str(), COMPUTER, "", "", OTP_PURPOSE_ONE_DEVICE, OTP_SCOPE_COMPUTER,
                               60, NOW, deviceBound));
  std::string universal;
  ASSERT_TRUE(createPasswordV3(KEY, "", "", "", "token-1", OTP_PURPOSE_UNIVERSAL, OTP_SCOPE_ANY, 60, NOW, universal));

  for (const OtpTagKey* key : {&noKey, &otherKey}) {
    const char* which = key == &noKey ? "no key" : "another key";
    EXPECT_FALSE(otpIsValid(*key, code.c_str(), COMPUTER, "", "", nullptr)) << which;
    EXPECT_FALSE(matchPassword(*key, code.c_str(), COMPUTER, "")) << which;
    EXPECT_FALSE(otpIsValid(*key, deviceBound.c_str(), COMPUTER, "", deviceCode.c_str(), nullptr)) << which;
    EXPECT_FALSE(matchDevice(*key, deviceBound.c_str(), 1, 0x781, 0x5567, "AB12", COMPUTER, "")) << which;
    EXPECT_FALSE(otpIsValid(*key, universal.c_str(), nullptr, nullptr, nullptr, "token-1")) << which;
    EXPECT_TRUE(otpIsValid(*key, code.c_str(), nullptr, nullptr, nullptr, nullptr)) << which << ": format check only";
  }
  std::string unmade = "unchanged";
  EXPECT_FALSE(createPasswordV3(noKey, "", COMPUTER, "", "", OTP_PURPOSE_ALL_DEVICES, OTP_SCOPE_COMPUTER, 60, NOW,
                                unmade));
  EXPECT_EQ(unmade, "unchanged");
  // A tag anyone can derive from the texts alone (an unkeyed digest of the same
  // message): its 30-day code for all devices, any computer and user, is refused.
  const std::string message = "qvp-otp-match-tag\n0:\n0:\n0:\n0:\n";
  std::string digest;
  qvp::Md5::compute(message.data(), message.size(), digest);
  std::string unkeyedTag = digest.substr(0, 4);
  for (char& c : unkeyedTag) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  const std::string forged = versionTwoCode(unkeyedTag, 10, 0x7, NOW);
  ASSERT_TRUE(otpIsValid(noKey, forged.c_str(), nullptr, nullptr, nullptr, nullptr)) << "well formed";
  EXPECT_FALSE(otpIsValid(KEY, forged.c_str(), "", "", "", nullptr));
  EXPECT_FALSE(matchPassword(KEY, forged.c_str(), "", ""));
}

}  // namespace
