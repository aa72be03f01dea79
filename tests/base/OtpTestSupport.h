#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "src/base/rights/OfflineTempPassword.h"
#include "src/util/OptionsStore.h"
#include "src/util/OtpUtils.h"
#include "support/TempRoot.h"

// Offline temporary passwords as the management server issues them, and the
// identity of the computer they are issued for.
namespace qvp_test {

const char THIS_COMPUTER[] = "agent-7.example.com";
const char OTHER_COMPUTER[] = "agent-8.example.com";
const char SERVER_TOKEN[] = "d41e-77aa-token";
// The server's key the test codes are issued under, and another one.
const char TEST_TAG_KEY[] = "5f2c9a41d07be3368e1f4a92c6d05b7e1a3f8c2d9e4b6071c5a8d3f2e9b0c417";
const char OTHER_TAG_KEY[] = "0e7d4b19a2c65f38d1b0e9a7c3f54d6e2b8a1c09f7e3d5b4a6c2e1f0d9b8a7c6";
const char CONSOLE_USER_SID[] = "S-1-5-21-1001";
// 2024-03-09 16:00:00 UTC, on a half-hour boundary.
const time_t OTP_NOW = 1710000000;
const time_t MINUTE = 60;
const time_t DAY = 86400;

inline std::string typedForm(std::string parsed) {
  otp_utils::compressToBase36(parsed);
  return parsed;
}

inline std::string parsedForm(std::string typed) {
  otp_utils::decompressBase36(typed);
  return typed;
}

// Gives the agent the server's key as the server's settings do.
inline void installTagKey(qvp::OptionsStore& options, const char* hexDigits = TEST_TAG_KEY) {
  ASSERT_TRUE(options.setSecretOption(qvp::OfflineTempPassword::TAG_KEY_OPTION, hexDigits, nullptr, false));
}

// A code in parsed form, active from `start` for `minutes`, as the server writes
// it under TEST_TAG_KEY for these identity texts.
inline std::string issuedCode(otp_utils::OtpPurpose purpose, otp_utils::OtpScope scope, int minutes, time_t start,
                              const char* computer = THIS_COMPUTER, const char* deviceCode = "",
                              const char* user = "", const char* token = nullptr,
                              const char* tagKey = TEST_TAG_KEY) {
  std::string code;
  EXPECT_TRUE(otp_utils::createPasswordV3(otp_utils::OtpTagKey(tagKey), deviceCode, computer, user, token, purpose,
                                          scope, minutes, start, code));
  return code;
}

// A version-3 code in parsed form under TEST_TAG_KEY: its own minutes of
// validity from `start`; `kind` 1 makes it a transfer-limit code.
inline std::string versionThreeCode(unsigned purposeAndScope, unsigned kind, unsigned minutes, time_t start,
                                    const char* computer = THIS_COMPUTER) {
  std::string tag;
  EXPECT_TRUE(otp_utils::getOtpMatchTag(otp_utils::OtpTagKey(TEST_TAG_KEY), computer, "", "", nullptr, tag));
  char body[64];
  snprintf(body, sizeof(body), "7E%s%X%X1%04X%07lX", tag.c_str(), purposeAndScope, kind, minutes,
           static_cast<unsigned long>((start - otp_utils::OTP_EPOCH_V3) / 60));
  std::string code = body;
  EXPECT_TRUE(otp_utils::appendOtpCheckCharacters(code, 3));
  return code;
}

// Makes a self-signed client certificate whose common name is `commonName` and
// names it in `ws_certpath`, as enrolment leaves it.
inline void installClientCertificate(const TempRoot& root, qvp::OptionsStore& options, const char* commonName) {
  const std::string certificate = root.dir() + "/" + commonName + ".pem";
  const std::string key = root.dir() + "/" + commonName + ".key";
  const std::string command = "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj '/CN=" +
                              std::string(commonName) + "' -keyout '" + key + "' -out '" + certificate +
                              "' >/dev/null 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  options.setOptionString("ws_certpath", certificate.c_str(), false);
}

// Gives the console to `uid`, whose SID the host-identity helpers cached.
inline void setConsoleUser(const TempRoot& root, qvp::OptionsStore& options, uid_t uid, const char* sid) {
  root.writeFile("/dev/console", "");
  ASSERT_EQ(chown(root.path("/dev/console").c_str(), uid, 0), 0) << "tests run as root";
  options.setVolatileOption(("user_sid." + std::to_string(uid)).c_str(), sid);
}

}  // namespace qvp_test
