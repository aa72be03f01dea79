#include "src/base/ipc/NotifierCommands.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include "base/ipc/NotifierTestSupport.h"
#include "base/OtpTestSupport.h"
#include "src/crypt/Brisanel.h"
#include "support/EventsLogHarness.h"
#include "support/ServerConversation.h"

namespace {

using namespace std::string_literals;
using qvp_test::DeviceRow;
using qvp_test::NotifierAgent;

const char SETTINGS_FILE[] = "/private/etc/qvp/options.ini";

using Handler = bool (*)(const std::string&, std::string&, void*);

// The handler's result and reply; the reply starts stale, so that a handler that
// leaves it is seen.
std::pair<bool, std::string> run(NotifierAgent& agent, Handler handler, const std::string& command) {
  std::string reply = "stale";
  const bool sent = handler(command, reply, &agent.context);
  return {sent, reply};
}

TEST(NotifierCommands, OfflinePasswordNeedsItsPrefixAndNineFields) {
  struct Case {
    const char* message;
    std::string command;
    bool sent;
    const char* reply;
  };
  const Case cases[] = {
      {"ten fields", "PUT:OTP:118745:1:QD4K7:4:5:6:7:8:9:lost my key", true, "FAILED"},
      {"nine fields: no justification", "PUT:OTP:118745:1:QD4K7:4:5:6:7:8:9", true, "FAILED"},
      {"more than ten fields", "PUT:OTP:118745:1:QD4K7:4:5:6:7:8:9:why:more", true, "FAILED"},
      {"eight fields", "PUT:OTP:118745:1:QD4K7:4:5:6:7:8", false, ""},
      {"no fields", "PUT:OTP:", false, ""},
      {"no prefix", "PUT:OTP", false, ""},
      {"another prefix", "PUT:OTPX:118745:1:QD4K7:4:5:6:7:8:9", false, ""},
  };
  for (const Case& c : cases) {
    NotifierAgent agent;
    EXPECT_EQ(run(agent, &qvp::commands::putOtp, c.command), std::make_pair(c.sent, std::string(c.reply)))
        << c.message;
    EXPECT_FALSE(agent.logged("118745")) << c.message << ": the code stays out of the log\n" << agent.root.logText();
  }
}

// A code for the user at the screen is checked against their SID even before the
// device checker's pass that notices them has looked it up: a user who just
// logged in is not refused, nor counted as guessing.
TEST(NotifierCommands, OfflinePasswordOfAUserWhoJustLoggedInIsCheckedAgainstTheirSid) {
  const uid_t consoleUser = 4321;
  qvp_test::ServerConversation server;
  ASSERT_TRUE(server.ready());
  qvp::QvpContext& context = server.agent();
  qvp_test::installClientCertificate(server.root, context.options(), qvp_test::THIS_COMPUTER);
  qvp_test::installTagKey(context.options());
  server.root.writeFile("/dev/console", "");
  ASSERT_EQ(chown(server.root.path("/dev/console").c_str(), consoleUser, consoleUser), 0) << "tests run as root";
  server.root.writeFile("/usr/bin/dsmemberutil", std::string("#!/bin/sh\necho ") + qvp_test::CONSOLE_USER_SID + "\n",
                        0755);

  const std::string code = qvp_test::typedForm(
      qvp_test::issuedCode(otp_utils::OTP_PURPOSE_ALL_DEVICES, otp_utils::OTP_SCOPE_COMPUTER_AND_USER, 60,
                           time(nullptr), qvp_test::THIS_COMPUTER, "", qvp_test::CONSOLE_USER_SID));
  std::string reply;
  EXPECT_TRUE(qvp::commands::putOtp("PUT:OTP:" + code + ":1::4:5:6:7:8:9:travel", reply, &context));
  EXPECT_EQ(reply, "OK") << server.root.logText();
}

// The stored proxy, with its password decrypted under the settings' key.
struct StoredProxy {
  std::string address;  // host:port:user:
  std::string password;
  bool decrypted = false;
};

StoredProxy storedProxy(NotifierAgent& agent) {
  StoredProxy stored;
  std::string value = agent.setting("proxy_info");
  // The encrypted password follows the third ':'.
  size_t colon = 0;
  for (int i = 0; i < 3; ++i) {
    colon = value.find(':', i == 0 ? 0 : colon + 1);
    if (colon == std::string::npos) return stored;
  }
  stored.address = value.substr(0, colon + 1);
  qvp::Brisanel::Key key;
  if (!qvp::Brisanel::keyFromSettings(agent.context.options(), key)) return stored;
  stored.decrypted = qvp::Brisanel::decryptString(value.substr(colon + 1), stored.password, key);
  return stored;
}

TEST(NotifierCommands, ProxyIsStoredWithItsWholePasswordEncrypted) {
  struct Case {
    const char* message;
    std::string command;
    const char* address;
    std::string password;
  };
  const Case cases[] = {
      {"all fields", "SET:PROXY:INFO:proxy.example:8080:ann:s3cret", "proxy.example:8080:ann:", "s3cret"},
      {"colons in the password", "SET:PROXY:INFO:proxy.example:8080:ann:pa:ss:", "proxy.example:8080:ann:", "pa:ss:"},
      {"a line feed after a colon of the password ends it", "SET:PROXY:INFO:h:1:u:pa:ss\nrest", "h:1:u:", "pa:ss"},
      {"without a colon the password is kept whole", "SET:PROXY:INFO:h:1:u:pa\nss", "h:1:u:", "pa\nss"},
      {"missing fields are empty", "SET:PROXY:INFO:proxy.example", "proxy.example:::", ""},
      {"no fields", "SET:PROXY:INFO:", ":::", ""},
      {"line breaks end the host, port and user",
       "SET:PROXY:INFO:h\nws_server=evil:80\r\nx=1:ann\0b:pw"s, "h:80:ann:", "pw"},
  };
  for (const Case& c : cases) {
    NotifierAgent agent;
    ASSERT_EQ(run(agent, &qvp::commands::setProxyInfo, c.command), std::make_pair(true, std::string("OK")))
        << c.message;
    const StoredProxy stored = storedProxy(agent);
    EXPECT_EQ(stored.address, c.address) << c.message;
    EXPECT_TRUE(stored.decrypted) << c.message;
    EXPECT_EQ(stored.password, c.password) << c.message;
  }
}

TEST(NotifierCommands, ProxyLinesCannotReachTheSettingsFile) {
  NotifierAgent agent;
  ASSERT_TRUE(run(agent, &qvp::commands::setProxyInfo, "SET:PROXY:INFO:h\nws_server=evil:80:ann\r\nUserCode=x:pw")
                  .first);
  ASSERT_TRUE(agent.context.options().commit());
  const std::string file = agent.root.readFile(SETTINGS_FILE);
  EXPECT_EQ(file.find("ws_server"), std::string::npos) << file;
  EXPECT_EQ(file.find("UserCode"), std::string::npos) << file;
  EXPECT_NE(file.find("proxy_info=h:80:ann:"), std::string::npos) << file;
}

TEST(NotifierCommands, ProxyPasswordIsEncryptedUnderTheKeyOfTheSettings) {
  NotifierAgent agent;
  agent.context.options().setOptionString(qvp::Brisanel::PASSWORD_OPTION, "0123456789abcdef", false);
  agent.context.options().setOptionString(qvp::Brisanel::SALT_OPTION, "pepper12", false);
  ASSERT_TRUE(run(agent, &qvp::commands::setProxyInfo, "SET:PROXY:INFO:h:1:u:s3cret").first);
  const StoredProxy stored = storedProxy(agent);
  EXPECT_TRUE(stored.decrypted);
  EXPECT_EQ(stored.password, "s3cret");

  const std::string value = agent.setting("proxy_info");
  std::string underBuiltInKey;
  EXPECT_FALSE(qvp::Brisanel::decryptString(value.substr(value.rfind(':') + 1), underBuiltInKey))
      << "not the built-in key";
}

TEST(NotifierCommands, ProxyIsNotStoredWithoutItsPrefixOrAValidKey) {
  for (const char* command : {"SET:PROXY:INFO", "SET:PROXY:INFOX:h:1:u:pw"}) {
    NotifierAgent agent;
    EXPECT_EQ(run(agent, &qvp::commands::setProxyInfo, command), std::make_pair(false, std::string())) << command;
    EXPECT_EQ(agent.setting("proxy_info"), "<absent>") << command;
  }
  NotifierAgent agent;
  agent.context.options().setOptionString(qvp::Brisanel::SALT_OPTION, "short", false);
  EXPECT_EQ(run(agent, &qvp::commands::setProxyInfo, "SET:PROXY:INFO:h:1:u:pw"), std::make_pair(false, std::string()));
  EXPECT_EQ(agent.setting("proxy_info"), "<absent>");
}

TEST(NotifierCommands, ProxyLogLineHidesThePassword) {
  NotifierAgent agent;
  ASSERT_TRUE(run(agent, &qvp::commands::setProxyInfo, "SET:PROXY:INFO:proxy.example:8080:ann:s3cret:x").first);
  const std::string value = agent.setting("proxy_info");
  EXPECT_TRUE(agent.logged("DEBUG  Set proxy from notifier: hostName: 'proxy.example',  port: '8080' , userProxy: "
                           "'ann' proxy_info: '***' "))
      << agent.root.logText();
  EXPECT_FALSE(agent.logged("s3cret"));
  EXPECT_FALSE(agent.logged(value.substr(value.rfind(':') + 1))) << "nor its encrypted form";
}

TEST(NotifierCommands, NotifierStartAsksForAFullReprovisioning) {
  NotifierAgent agent;
  const qvp::StateMachine& machine = agent.context.stateMachine();
  const int pendingBefore = machine.pendingEvents();
  EXPECT_EQ(run(agent, &qvp::commands::putNotifierStarted, "PUT:NOTIFIER_START:1"),
            std::make_pair(true, std::string("1")));
  EXPECT_EQ(machine.wakeRequests(), 1u);
  EXPECT_EQ(machine.wakeFlags(), qvp::StateMachine::WAKE_FULL_REPROVISIONING);
  EXPECT_EQ(machine.pendingEvents(), pendingBefore) << "no new event";
}

bool hasLine(const std::string& text, const std::string& line) {
  return ("\n" + text).find("\n" + line + "\n") != std::string::npos;
}

// The user-information events: employee id, phone, e-mail, team.
std::string userEvents(const NotifierAgent& agent) {
  return qvp_test::eventRows(agent.dbPath, "serial_number, vendor_name, product_name, event_data",
                             "where event_type = 43");
}

TEST(NotifierCommands, NotifierSettingsAreStoredCommittedAndLogged) {
  struct Case {
    const char* message;
    std::string command;
    const char* values;  // as the event row shows them
  };
  const Case cases[] = {
      {"all four", "SET:NOTIFIER:SETTINGS:E-7|+41 55 000|ann@example.org|Finance",
       "E-7|+41 55 000|ann@example.org|Finance"},
      {"a fifth field is dropped", "SET:NOTIFIER:SETTINGS:E-7|+41|ann@example.org|Finance|extra",
       "E-7|+41|ann@example.org|Finance"},
      {"missing fields are empty", "SET:NOTIFIER:SETTINGS:E-7", "E-7|||"},
      {"no fields", "SET:NOTIFIER:SETTINGS:", "|||"},
      {"the command alone", "SET:NOTIFIER:SETTINGS", "|||"},
      {"a short third field", "SET:NOTIFIER:SET", "|||"},
      {"line breaks end each value", "SET:NOTIFIER:SETTINGS:E-7\nws_server=evil|+41\r\nx|ann\0z|Fin"s,
       "E-7|+41|ann|Fin"},
  };
  const char* const keys[] = {"user.employeeId", "user.phone", "user.email", "user.team"};
  for (const Case& c : cases) {
    NotifierAgent agent;
    agent.context.eventsLog().setEventLogFilters("43");
    agent.context.options().setOptionString("user.team", "Old team", true);
    EXPECT_EQ(run(agent, &qvp::commands::saveNotifierSettings, c.command), std::make_pair(true, std::string("1")))
        << c.message;
    EXPECT_EQ(userEvents(agent), std::string(c.values) + "\n") << c.message;

    std::string stored;
    const std::string file = agent.root.readFile(SETTINGS_FILE);
    for (const char* key : keys) {
      if (key != keys[0]) stored += '|';
      stored += agent.setting(key);
      EXPECT_TRUE(hasLine(file, key + "="s + agent.setting(key)))
          << c.message << ": committed\n" << file;
    }
    EXPECT_EQ(stored, c.values) << c.message;
    EXPECT_EQ(file.find("ws_server"), std::string::npos) << c.message << "\n" << file;
  }
}

// Each command bounds its fields before it acts: a value of at most 4 KiB, at
// most 256 fields; over either it is refused with its own reply and a WARN line
// naming the command and the field, and nothing is stored.
TEST(NotifierCommands, FieldsOverTheirBoundsAreRefusedBeforeAnythingIsStored) {
  const std::string atLimit(4096, 'v');
  const std::string overLimit(4097, 'v');
  std::string manyFields;
  for (int i = 0; i < 256; ++i) manyFields += "|f";
  struct Case {
    const char* message;
    Handler handler;
    std::string command;
    std::pair<bool, std::string> answer;
    const char* warning;  // null: accepted
  };
  const Case cases[] = {
      {"a settings value of 4 KiB", &qvp::commands::saveNotifierSettings,
       "SET:NOTIFIER:SETTINGS:E-7|" + atLimit + "|a@b.c|T", {true, "1"}, nullptr},
      {"a settings value over 4 KiB", &qvp::commands::saveNotifierSettings,
       "SET:NOTIFIER:SETTINGS:E-7|" + overLimit + "|a@b.c|T", {true, "0"},
       "SET:NOTIFIER:SETTINGS refused: field user.phone over 4096 bytes"},
      {"a dropped field over 4 KiB", &qvp::commands::saveNotifierSettings,
       "SET:NOTIFIER:SETTINGS:E-7|1|a@b.c|T|" + overLimit, {true, "0"},
       "SET:NOTIFIER:SETTINGS refused: field #5 over 4096 bytes"},
      {"256 settings fields", &qvp::commands::saveNotifierSettings, "SET:NOTIFIER:SETTINGS:E-7" + manyFields.substr(2),
       {true, "1"}, nullptr},
      {"257 settings fields", &qvp::commands::saveNotifierSettings, "SET:NOTIFIER:SETTINGS:E-7" + manyFields,
       {true, "0"}, "SET:NOTIFIER:SETTINGS refused: more than 256 fields"},
      {"a serial over 4 KiB", &qvp::commands::putCopyTV2, "PUT:COPY_TV2:1:1921:21863:" + overLimit, {true, "0"},
       "PUT:COPY_TV2 refused: field serial over 4096 bytes"},
      {"an offline code over 4 KiB", &qvp::commands::putOtp, "PUT:OTP:" + overLimit + ":1:QD4K7:4:5:6:7:8:9",
       {true, "FAILED"}, "PUT:OTP refused: field code over 4096 bytes"},
      {"a justification over 4 KiB", &qvp::commands::putOtp, "PUT:OTP:118745:1:QD4K7:4:5:6:7:8:9:" + overLimit,
       {true, "FAILED"}, "PUT:OTP refused: field justification over 4096 bytes"},
      {"a proxy password over 4 KiB", &qvp::commands::setProxyInfo, "SET:PROXY:INFO:h:8080:u:" + overLimit,
       {true, "FAILED"}, "SET:PROXY:INFO refused: field password over 4096 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    NotifierAgent agent;
    agent.context.eventsLog().setEventLogFilters("43");
    EXPECT_EQ(run(agent, c.handler, c.command), c.answer);
    if (c.warning != nullptr) {
      EXPECT_TRUE(agent.logged("WARN   "s + c.warning)) << agent.root.logText().substr(0, 4096);
      EXPECT_EQ(userEvents(agent), "");
      EXPECT_EQ(agent.setting("user.phone"), "<absent>");
      EXPECT_EQ(agent.setting("proxy_info"), "<absent>");
      EXPECT_FALSE(agent.logged(overLimit)) << "no value reaches the log whole";
    }
  }
}

TEST(NotifierCommands, CopyTv2StartsTheApplicationOnAKnownDeviceOnly) {
  NotifierAgent agent;
  agent.context.rightsList().setApplicationStartDelay(std::chrono::milliseconds(0));
  DeviceRow userSet;
  userSet.right = DEVICE_RIGHT_USER_SET;
  agent.addDevices({userSet});

  struct Case {
    const char* message;
    const char* command;
    bool sent;
  };
  const Case cases[] = {
      {"hexadecimal ids are not the device's", "PUT:COPY_TV2:1:781:5567:AB12", false},
      {"another serial", "PUT:COPY_TV2:1:1921:21863:AB1", false},
      {"no fields", "PUT:COPY_TV2", false},
      {"the device, in decimal", "PUT:COPY_TV2:1:1921:21863:AB12", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(run(agent, &qvp::commands::putCopyTV2, c.command),
              std::make_pair(c.sent, std::string(c.sent ? "1" : "0")))
        << c.message;
    EXPECT_EQ(agent.context.rightsList().userSetRuleCount(), c.sent ? 1u : 0u)
        << c.message << ": the device of a user-set right may run the application";
  }
  EXPECT_TRUE(agent.logged("ERROR  The device object doesn't exists when Tovmira try to start"));
  EXPECT_TRUE(agent.logged("DEBUG  'CopyTV2' request for device: 1, x781, x5567, AB12")) << agent.root.logText();
}

}  // namespace
