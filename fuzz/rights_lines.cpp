// The rights lines and the offline-password codes.
//
// A rule is made from the ten texts of a server rights item. The line the daemon
// gives the kernel extension for it must be one the extension takes, with the
// same type and right, and both sides must agree on whether a device matches,
// serial ranges included; a range holds exactly the serials that its written-out
// form (padded serial, lower-cased bounds, compared as texts) holds. Device lines made from parts must keep their
// seven fields whatever the device's texts hold. Offline-password codes go through
// every reader under a key from the input; a code made under the key for some
// identity texts must be valid for them under it, nothing is made or valid for an
// identity without a key, and the typed (base-36) form must give the parsed form
// back.
//
// Seeds are laid out for LLVM's FuzzedDataProvider: numbers and choices are taken
// from the end of the input, texts from the front (each ended by a backslash and
// one more character), the rest last.

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "QVPDeviceController/DeviceInfo.h"
#include "QVPDeviceController/DeviceRightItem.h"
#include "app/DeviceString.h"
#include "fuzz/FuzzSupport.h"
#include "src/base/rights/RightItem.h"
#include "src/util/OtpUtils.h"
#include "src/util/StringUtils.h"
#include "src/util/trusted_devices/DeviceSerial.h"

namespace {

std::vector<std::string> fieldsOf(const std::string& line, size_t count) {
  std::vector<std::string> fields;
  size_t start = 0;
  while (fields.size() + 1 < count) {
    const size_t tab = line.find('\t', start);
    if (tab == std::string::npos) break;
    fields.push_back(line.substr(start, tab - start));
    start = tab + 1;
  }
  fields.push_back(line.substr(start));
  return fields;
}

// A serial near a range rule's bounds: either bound, perhaps without its leading
// '0's, perhaps with its last character moved up or down by one.
std::string serialNearBounds(const std::string& ruleSerial, FuzzedDataProvider& input) {
  const size_t bar = ruleSerial.find('|');
  if (ruleSerial.size() < 2 || bar == std::string::npos || bar < 2) return ruleSerial;
  std::string serial = input.ConsumeBool() ? ruleSerial.substr(2, bar - 2) : ruleSerial.substr(bar + 1);
  if (input.ConsumeBool()) serial.erase(0, serial.find_first_not_of('0'));
  if (!serial.empty() && input.ConsumeBool()) serial.back() = static_cast<char>(serial.back() + (input.ConsumeBool() ? 1 : -1));
  return serial;
}

// A device serial near the rule's: the same, in other case, with blanks, cut,
// extended, near its range bounds, or any text.
std::string deviceSerialFor(const std::string& ruleSerial, FuzzedDataProvider& input) {
  std::string serial = ruleSerial;
  switch (input.ConsumeIntegralInRange<int>(0, 6)) {
    case 0: break;
    case 1:
      for (char& c : serial) c = static_cast<char>(input.ConsumeBool() ? toupper(c) : tolower(c));
      break;
    case 2: serial = " " + serial + "\t "; break;
    case 3: serial.resize(input.ConsumeIntegralInRange<size_t>(0, serial.size())); break;
    case 4: serial += input.ConsumeRandomLengthString(80); break;
    case 5: serial = serialNearBounds(ruleSerial, input); break;
    default: serial = input.ConsumeRandomLengthString(120); break;
  }
  return serial.c_str();  // the device's serial is a C text
}

// Whether a range "r:low|high" (or "R:") holds the serial, written out plainly:
// the serial in its compared form, padded with '0' to the bounds' length, and
// both bounds lower-cased, compared as texts.
bool inRangeWrittenOut(const std::string& range, const char* serial) {
  if (range.size() < 2 || (range[0] != 'r' && range[0] != 'R') || range[1] != ':') return false;
  const size_t bar = range.find('|', 2);
  if (bar == std::string::npos) return false;
  const std::string low = qvp::str::asciiLowerCase(range.substr(2, bar - 2));
  const std::string high = qvp::str::asciiLowerCase(range.substr(bar + 1));
  char compared[td_utils::kSerialTextSize];
  const size_t length = td_utils::copyComparableSerial(compared, serial);
  if (low.size() != high.size() || length == 0 || length > high.size()) return false;
  const std::string padded = std::string(high.size() - length, '0') +
                             qvp::str::asciiLowerCase(std::string(compared, length));
  return low <= padded && padded <= high;
}

void checkRule(FuzzedDataProvider& input) {
  std::string texts[10];
  const char* parts[10];
  const uint16_t nullMask = input.ConsumeIntegral<uint16_t>();
  for (int i = 0; i < 10; ++i) {
    texts[i] = input.ConsumeRandomLengthString(i == 3 ? 160 : 24);
    parts[i] = (nullMask >> i) & 1 ? nullptr : texts[i].c_str();
  }
  const qvp::RightItem rule(parts[0], parts[1], parts[2], parts[3], parts[4], parts[5], parts[6], parts[7], parts[8],
                            parts[9]);

  std::string line;
  if (!rule.toStringForKext(line)) {
    FUZZ_REQUIRE(line.empty());
    // Only a text field that would break the line's fields refuses a rule.
    FUZZ_REQUIRE(qvp::DeviceString::hasFieldBreak(rule.getSerialNumber().c_str()) ||
                 qvp::DeviceString::hasFieldBreak(rule.getUserSid().c_str()) ||
                 qvp::DeviceString::hasFieldBreak(rule.getKind().c_str()));
    return;
  }
  FUZZ_REQUIRE(!qvp::DeviceString::hasLineBreak(line.c_str()));
  auto* item = new com_varnholt_driver_DeviceRightItem;
  FUZZ_REQUIRE(item->init(line.c_str()));
  FUZZ_REQUIRE(item->getRight() == rule.getRight());
  FUZZ_REQUIRE(static_cast<uint32_t>(item->getDeviceType()) == static_cast<uint32_t>(rule.getDeviceType()));

  for (int device = input.ConsumeIntegralInRange<int>(0, 3); device > 0; --device) {
    const DeviceType type = input.ConsumeBool() ? rule.getDeviceType() : static_cast<DeviceType>(input.ConsumeIntegral<uint8_t>());
    const unsigned vendor = input.ConsumeBool() ? rule.getVendorId() : input.ConsumeIntegral<uint16_t>();
    const unsigned product = input.ConsumeBool() ? rule.getProductId() : input.ConsumeIntegral<uint16_t>();
    const std::string serial = deviceSerialFor(rule.getSerialNumber(), input);
    const int daemonScore = rule.matchDevice(type, vendor, product, serial.c_str(), nullptr);
    DeviceInfo info;
    info.setSerialNumber(serial.c_str());
    const int kernelScore = item->matchDevice(type, vendor, product, info.getSerialNumber());
    const int kernelScoreRaw = item->matchDevice(type, vendor, product, serial.c_str());
    // The card reader's rule line leaves its generated serial out.
    if (rule.getDeviceType() != DEVICE_TYPE_INTERNAL_CARD_READER) {
      FUZZ_REQUIRE((daemonScore > 0) == (kernelScore > 0));
      FUZZ_REQUIRE(kernelScoreRaw == kernelScore);
    }
  }
  item->release();

  const std::string rangeText = input.ConsumeRandomLengthString(160);
  const std::string rangeSerial =
      input.ConsumeBool() ? serialNearBounds(rangeText, input) : input.ConsumeRandomLengthString(80);
  FUZZ_REQUIRE(qvp::RightItem::matchDeviceSerialRange(rangeText, rangeSerial) ==
               inRangeWrittenOut(rangeText.c_str(), rangeSerial.c_str()));
}

void checkDeviceLine(FuzzedDataProvider& input) {
  const DeviceType type = static_cast<DeviceType>(input.ConsumeIntegral<uint32_t>());
  const unsigned vendor = input.ConsumeIntegral<uint32_t>();
  const unsigned product = input.ConsumeIntegral<uint32_t>();
  const std::string serial = input.ConsumeRandomLengthString(80);
  const std::string vendorName = input.ConsumeRandomLengthString(40);
  const std::string productName = input.ConsumeRandomLengthString(40);
  const DeviceRight right = static_cast<DeviceRight>(input.ConsumeIntegral<uint32_t>());
  const std::string extra = input.ConsumeRandomLengthString(40);
  const qvp::DeviceString line(type, vendor, product, serial.c_str(), vendorName.c_str(), productName.c_str(), right,
                               extra.c_str());
  if (line.empty()) return;
  FUZZ_REQUIRE(!qvp::DeviceString::hasLineBreak(line.c_str()));
  const std::vector<std::string> fields = fieldsOf(line.str(), 8);
  FUZZ_REQUIRE(fields.size() == 8);
  FUZZ_REQUIRE(fields[3] == serial.c_str());
  FUZZ_REQUIRE(fields[4] == vendorName.c_str());
  FUZZ_REQUIRE(fields[5] == productName.c_str());
  FUZZ_REQUIRE(fields[7] == extra.c_str());
  FUZZ_REQUIRE(line.str().compare(0, fields[0].size() + fields[1].size() + fields[2].size() + 3,
                                  qvp::DeviceString::identityFields(type, vendor, product)) == 0);
}

bool isUpperHex(const std::string& text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); });
}

void checkPasswordCode(FuzzedDataProvider& input) {
  const std::string code = input.ConsumeRandomLengthString(40);
  const std::string computerId = input.ConsumeRandomLengthString(40);
  const std::string userId = input.ConsumeRandomLengthString(40);
  const std::string serial = input.ConsumeRandomLengthString(40);
  // The server's key as the settings hold it: mostly not 64 hexadecimal digits,
  // and then the same bytes written as such a key.
  const std::string keyText = input.ConsumeRandomLengthString(80);
  const long now = input.ConsumeIntegral<int64_t>();
  const long enteredAt = input.ConsumeBool() ? 0 : input.ConsumeIntegral<int64_t>();

  const otp_utils::OtpTagKey keyAsSent(keyText);
  std::string keyDigits;
  const std::string keyBytes = (keyText + std::string(otp_utils::OtpTagKey::LENGTH, '\0'))
                                   .substr(0, otp_utils::OtpTagKey::LENGTH);
  qvp::str::hexEncode(reinterpret_cast<const unsigned char*>(keyBytes.data()), keyBytes.size(), keyDigits);
  const otp_utils::OtpTagKey key = keyAsSent.isValid() ? keyAsSent : otp_utils::OtpTagKey(keyDigits);
  FUZZ_REQUIRE(key.isValid());
  const otp_utils::OtpTagKey noKey;

  std::string parsed = code;
  otp_utils::decompressBase36(parsed);
  for (const std::string& text : {code, parsed}) {
    const char* c = text.c_str();
    otp_utils::getOtpInfo(c, text.size());
    otp_utils::getOtpInfo(c, otp_utils::MEASURE_LENGTH);
    otp_utils::getOtpValidityMinutesV3(c, text.size());
    otp_utils::getOtpChecksum(c, text.size());
    otp_utils::otpIsValid(key, c, computerId.c_str(), nullptr, nullptr, nullptr);
    otp_utils::otpIsValid(key, c, computerId.c_str(), userId.c_str(), serial.c_str(), userId.c_str());
    FUZZ_REQUIRE(!otp_utils::otpIsValid(noKey, c, computerId.c_str(), userId.c_str(), serial.c_str(), nullptr));
    const int state = otp_utils::otpHasExpired(c, enteredAt, now);
    FUZZ_REQUIRE(state >= otp_utils::OTP_STATE_EXPIRED && state <= otp_utils::OTP_STATE_NOT_YET_ACTIVE);
    otp_utils::matchDevice(key, c, static_cast<int>(now & 0xFF), static_cast<unsigned>(now >> 8),
                           static_cast<unsigned>(now >> 24), serial.c_str(), computerId.c_str(), userId.c_str());
    otp_utils::matchPassword(key, c, computerId.c_str(), userId.c_str());
    FUZZ_REQUIRE(!otp_utils::matchPassword(noKey, c, computerId.c_str(), userId.c_str()));
  }
  if (isUpperHex(code)) {
    std::string typed = code;
    otp_utils::compressToBase36(typed);
    otp_utils::decompressBase36(typed);
    FUZZ_REQUIRE(typed == code);
  }
  std::string checked = parsed;
  const int version = input.ConsumeIntegralInRange<int>(0, 250);
  if (otp_utils::appendOtpCheckCharacters(checked, version)) {
    FUZZ_REQUIRE(otp_utils::getOtpChecksum(checked.c_str(), checked.size()) == version);
  }

  std::string deviceCode;
  otp_utils::getOtpDeviceCode(static_cast<int>(now & 0xFF), static_cast<unsigned>(now >> 8),
                              static_cast<unsigned>(now >> 24), serial.c_str(), deviceCode);
  FUZZ_REQUIRE(deviceCode.size() == 4 && isUpperHex(deviceCode));
  const int minutes = input.ConsumeIntegralInRange<int>(0, 50000);
  const auto purpose = static_cast<otp_utils::OtpPurpose>(0x400u * input.ConsumeIntegralInRange<unsigned>(0, 3));
  const auto scope = static_cast<otp_utils::OtpScope>(input.ConsumeIntegralInRange<unsigned>(0, 3));
  std::string created;
  // Codes are issued between the scheme's epoch and the year 2100.
  const long issuedAt = input.ConsumeIntegralInRange<long>(otp_utils::OTP_EPOCH_V2 - 60, 4102444800L);
  FUZZ_REQUIRE(!otp_utils::createPasswordV3(noKey, deviceCode.c_str(), computerId.c_str(), userId.c_str(),
                                            userId.c_str(), purpose, scope, minutes, issuedAt, created));
  if (otp_utils::createPasswordV3(key, deviceCode.c_str(), computerId.c_str(), userId.c_str(), userId.c_str(),
                                  purpose, scope, minutes, issuedAt, created)) {
    FUZZ_REQUIRE(otp_utils::otpIsValid(key, created.c_str(), computerId.c_str(), userId.c_str(), deviceCode.c_str(),
                                       userId.c_str()));
    FUZZ_REQUIRE(!otp_utils::otpIsValid(noKey, created.c_str(), computerId.c_str(), userId.c_str(),
                                        deviceCode.c_str(), userId.c_str()));
    FUZZ_REQUIRE(otp_utils::otpHasExpired(created.c_str(), 0, issuedAt) == otp_utils::OTP_STATE_ACTIVE);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qvp_fuzz::usePrivateRoot();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  switch (input.ConsumeIntegralInRange<int>(0, 2)) {
    case 0: checkRule(input); break;
    case 1: checkDeviceLine(input); break;
    default: checkPasswordCode(input); break;
  }
  return 0;
}
