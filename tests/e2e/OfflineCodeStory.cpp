// A user away from the company network needs a stick that policy denies: the
// notifier shows the stick's device code, the administrator's console issues an
// offline code for this computer, this user and that stick, and the code typed
// into the notifier unlocks the stick for its window. Somebody guessing codes is
// stopped after five refusals: even a right code is refused then.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "support/ChildProcess.h"
#include "support/DeployedAgent.h"
#include "support/EventsLogHarness.h"
#include "support/IpcClientScript.h"
#include "support/TestControlClient.h"
#include "support/WaitUntil.h"

namespace {

using qvp_test::DeployedAgent;
using qvp_test::TestControl;

const char PYTHON[] = "/usr/bin/python3";

// The user at the screen, whom the notifier runs as, and the SID the directory
// gives them (played by dsmemberutil below the root).
const uid_t CONSOLE_USER = 4321;
const char CONSOLE_USER_SID[] = "S-1-5-21-3623811015-3361044348-30300820-1013";
const char OTHER_USER_SID[] = "S-1-5-21-3623811015-3361044348-30300820-1014";
// The management server's key for offline codes, and a key it never sent.
const char SERVER_TAG_KEY[] = "8d1f0c6a3b5e47a2c9d0e1f2a3b4c5d6e7f8091a2b3c4d5e6f708192a3b4c5d6";
const char FORGED_TAG_KEY[] = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// Two sticks of one model: the first unlocked by its code, the second the target
// of the guesses.
const char VENDOR[] = "0x0781";
const char PRODUCT[] = "0x5567";
const char UNLOCKED_STICK[] = "OFFL1NE0001";
const char GUESSED_STICK[] = "OFFL1NE0002";
// Device type of USB storage.
const int USB_STORAGE = 1;

// Event type of an offline code that was used.
const int OFFLINE_CODE_EVENT = 22;

// What the daemon does on its own once told (a plugged stick recorded, rights
// deployed) takes far less; the bound covers a loaded machine.
const int LOCAL_WAIT_MS = 20000;

const char DEVICE_RIGHT_DENY[] = "right 0";
const char DEVICE_RIGHT_ALLOW[] = "right 1";

// The administrator's console: codes made from their format alone, independent
// of the agent's own code, with the scheme's constants (check weights, modulus,
// epoch) that the server shares with the agent.
//   device-code <type> <vendor> <product> <serial>: the four characters that name
//     a device: CRC-16/MODBUS of "%d%04X%04X%s", in upper-case hexadecimal.
//   code <key> <computer> <user> <device code> <purpose and scope> <start> <minutes>:
//     a code in typed (base-36) form, version 3: two free characters, the tag
//     (first four hexadecimal digits of HMAC-SHA256 under the key over
//     "qvp-otp-match-tag\n" and "<length>:<text>\n" for the computer, the user, the
//     device code and the token), the purpose-and-scope digit, kind 0, the digit
//     1, the window in minutes (4 digits) and its start (minutes since 2020-01-01
//     UTC, `start` minutes from now), then two check characters that make the
//     weighted sum of the digits 3 modulo 251. A version-3 code carries its own
//     window, so a closed one needs no waiting.
const char ADMIN_CONSOLE[] = R"(
import hashlib, hmac, sys, time
WEIGHTS = [123, 211, 98, 197, 216, 225, 19, 8, 144, 122, 187, 220, 96, 59, 79, 40,
           27, 14, 239, 180, 95, 51, 22, 241, 111, 160, 212, 73, 203, 76, 62, 5]
MODULUS = 251
EPOCH = 1577836800
if sys.argv[1] == "device-code":
    kind, vendor, product, serial = sys.argv[2:6]
    crc = 0xFFFF
    for byte in ("%d%04X%04X%s" % (int(kind), int(vendor, 16), int(product, 16), serial)).encode():
        crc ^= byte
        for _ in range(8):
            crc = (crc >> 1) ^ 0xA001 if crc & 1 else crc >> 1
    print("%04X" % crc)
    sys.exit(0)
key, computer, user, device, purpose_scope, start, minutes = sys.argv[2:9]
message = b"qvp-otp-match-tag\n"
for text in (computer, user, device.upper(), ""):
    raw = text.encode()
    message += str(len(raw)).encode() + b":" + raw + b"\n"
tag = hmac.new(bytes.fromhex(key), message, hashlib.sha256).hexdigest()[:4].upper()
first = (int(time.time()) - EPOCH) // 60 + int(start)
body = "7E" + tag + "%X" % int(purpose_scope) + "0" + "1" + "%04X" % int(minutes) + "%07X" % first
def weighted(code):
    return sum(int(c, 16) * WEIGHTS[(len(code) - 1 - i) % len(WEIGHTS)] for i, c in enumerate(code)) % MODULUS
parsed = next(body + "%02X" % pair for pair in range(256) if weighted(body + "%02X" % pair) == 3)
number, typed = int(parsed, 16), ""
while number:
    number, digit = divmod(number, 36)
    typed = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ"[digit] + typed
print("0" * (len(parsed) - len(parsed.lstrip("0"))) + typed)
)";

// Purpose "one device" (0) bound to this computer and this user (scope 2).
const int ONE_DEVICE_FOR_COMPUTER_AND_USER = 0x2;

struct IssuedCode {
  std::string key = SERVER_TAG_KEY;
  std::string computer;
  std::string user = CONSOLE_USER_SID;
  std::string deviceCode;
  // The window, from `startMinutes` from now for `minutes`.
  int startMinutes = -1;
  int minutes = 30;
};

std::string adminConsole(const std::vector<std::string>& arguments) {
  std::vector<std::string> all = {"-c", ADMIN_CONSOLE};
  all.insert(all.end(), arguments.begin(), arguments.end());
  const qvp_test::RunResult result = qvp_test::runToEnd(PYTHON, all);
  std::string output = result.output;
  while (!output.empty() && output.back() == '\n') output.pop_back();
  EXPECT_EQ(result.exitCode, 0) << output;
  return output;
}

std::string deviceCodeOf(const char* serial) {
  return adminConsole({"device-code", std::to_string(USB_STORAGE), VENDOR, PRODUCT, serial});
}

std::string issue(const IssuedCode& code) {
  return adminConsole({"code", code.key, code.computer, code.user, code.deviceCode,
                       std::to_string(ONE_DEVICE_FOR_COMPUTER_AND_USER), std::to_string(code.startMinutes),
                       std::to_string(code.minutes)});
}

// The notifier of the user at the screen sends one command and reads the reply.
std::string notifierSends(const DeployedAgent& agent, const std::string& command) {
  const qvp_test::IpcExchange exchange =
      qvp_test::askOverSocket(agent.root.path("/tmp/qvp-zc239fd3"), CONSOLE_USER, command, 10000);
  EXPECT_EQ(exchange.exitCode, 0) << exchange.output;
  return exchange.reply;
}

// The code typed into the notifier for the device whose code it showed: the
// code, then the device code as the third field, the justification as the tenth.
std::string typeCode(const DeployedAgent& agent, const std::string& code, const std::string& deviceCode) {
  return notifierSends(agent, "PUT:OTP:" + code + ":0:" + deviceCode + ":4:5:6:7:8:9:visiting a customer");
}

// The device code the notifier shows for a stick: field 22 of its line in the
// device list (fields separated by tabs, the serial in field 12).
std::string shownDeviceCode(const DeployedAgent& agent, const char* serial) {
  std::istringstream lines(notifierSends(agent, "GET:LISTALL"));
  std::string line;
  while (std::getline(lines, line)) {
    std::vector<std::string> fields;
    std::istringstream cells(line);
    std::string cell;
    while (std::getline(cells, cell, '\t')) fields.push_back(cell);
    if (fields.size() >= 22 && fields[11] == serial) return fields[21];
  }
  return "";
}

// The offline-code events kept for the server, one line each: the serial of the
// stick the code unlocked.
std::string offlineCodeEvents(const DeployedAgent& agent) {
  return qvp_test::eventRows(agent.root.path("/private/etc/qvp/rights.s3db"), "serial_number",
                             "where event_type = " + std::to_string(OFFLINE_CODE_EVENT));
}

std::string rightOf(const TestControl& control, const char* serial) { return control.rightOf(VENDOR, PRODUCT, serial); }

// The user at the screen is CONSOLE_USER, whose notifier reaches the daemon's
// socket below the root; the directory answers their SID.
void seatTheUser(DeployedAgent& agent) {
  agent.root.writeFile("/dev/console", "");
  ASSERT_EQ(chown(agent.root.path("/dev/console").c_str(), CONSOLE_USER, CONSOLE_USER), 0);
  agent.root.writeFile("/usr/bin/dsmemberutil", std::string("#!/bin/sh\necho ") + CONSOLE_USER_SID + "\n", 0755);
  agent.root.writeFile("/tmp/.keep", "");
  ASSERT_EQ(chmod(agent.root.dir().c_str(), 0755), 0);
  ASSERT_EQ(chmod(agent.root.path("/tmp").c_str(), 01777), 0);
}

// The server's policy: USB storage denied, offline-code events kept for it; its
// settings carry the key that offline codes are issued under.
void serverPolicy(DeployedAgent& agent) {
  const std::string denyUsbStorage = qvp_test::textItem("devicetypeid", std::to_string(USB_STORAGE)) +
                                     qvp_test::textItem("rightid", "0");
  agent.answer("Ping", qvp_test::textItem("actions", "") +
                           qvp_test::mapItem("SettingsResponse", {{"otp_tag_key", SERVER_TAG_KEY}}) +
                           qvp_test::textItem("SettingsHash", "settings-1") +
                           qvp_test::arrayItem("RightsResponse", {denyUsbStorage}) +
                           qvp_test::textItem("RightsHash", "rights-1") +
                           qvp_test::arrayItem("QLogListResponse", {std::to_string(OFFLINE_CODE_EVENT)}) +
                           qvp_test::textItem("QLogListHash", "qlogs-1"));
}

TEST(OfflineCodeStory, UnlocksTheStickForItsWindowAndLocksOutGuessing) {
  if (geteuid() != 0) GTEST_SKIP() << "the notifier runs as another user than the story: the story needs root";
  DeployedAgent::Setup setup;
  setup.prepare = [](DeployedAgent& agent) {
    seatTheUser(agent);
    serverPolicy(agent);
  };
  DeployedAgent agent(setup);
  if (!agent.skipReason().empty()) GTEST_SKIP() << agent.skipReason();
  ASSERT_TRUE(agent.started()) << agent.root.logText();
  ASSERT_TRUE(agent.registered()) << agent.requestSummary() << agent.root.logText();
  TestControl control(agent.root.path(qvp_test::TEST_CONTROL_SOCKET));
  ASSERT_TRUE(control.connect()) << agent.root.logText();
  // The policy reached the kernel: the server's settings, key included, came with it.
  ASSERT_TRUE(qvp_test::waitUntil([&] { return rightOf(control, UNLOCKED_STICK) == DEVICE_RIGHT_DENY; },
                                  qvp_test::SERVER_WAIT_MS))
      << rightOf(control, UNLOCKED_STICK) << "\n"
      << agent.requestSummary() << agent.root.logText();

  // The server is out of reach from here on.
  agent.server.stop();

  // The stick is hidden; the notifier shows its device code, which the user reads
  // out to the administrator.
  ASSERT_EQ(control.plugUsbStick(VENDOR, PRODUCT, UNLOCKED_STICK), "ok");
  ASSERT_TRUE(qvp_test::waitUntil([&] { return control.stateOf(UNLOCKED_STICK) == "hidden"; }, LOCAL_WAIT_MS))
      << control.send("list");
  const std::string deviceCode = deviceCodeOf(UNLOCKED_STICK);
  ASSERT_TRUE(qvp_test::waitUntil([&] { return shownDeviceCode(agent, UNLOCKED_STICK) == deviceCode; }, LOCAL_WAIT_MS))
      << "the console computes " << deviceCode << "; the notifier lists:\n"
      << notifierSends(agent, "GET:LISTALL");

  // The administrator issues a code for this computer (the name in the
  // certificate the server issued), this user and this stick, open from a
  // minute ago for 30 minutes; the user types it into the notifier.
  const std::string subject = agent.server.certificates().clientSubject;
  const std::string computer = subject.substr(subject.find('=') + 1);
  IssuedCode right;
  right.computer = computer;
  right.deviceCode = deviceCode;
  EXPECT_EQ(typeCode(agent, issue(right), deviceCode), "OK") << agent.root.logText();
  ASSERT_TRUE(qvp_test::waitUntil([&] { return control.stateOf(UNLOCKED_STICK) == "offered"; }, LOCAL_WAIT_MS))
      << control.send("list") << "\n"
      << agent.root.logText();
  EXPECT_EQ(rightOf(control, UNLOCKED_STICK), DEVICE_RIGHT_ALLOW);
  EXPECT_EQ(rightOf(control, GUESSED_STICK), DEVICE_RIGHT_DENY) << "the code unlocks its own stick only";
  EXPECT_EQ(offlineCodeEvents(agent), std::string(UNLOCKED_STICK) + "\n")
      << "one offline-code event, for the unlocked stick";

  // Five wrong codes for the second stick, each refused, the stick hidden.
  ASSERT_EQ(control.plugUsbStick(VENDOR, PRODUCT, GUESSED_STICK), "ok");
  const std::string guessedCode = deviceCodeOf(GUESSED_STICK);
  struct Wrong {
    const char* what;
    IssuedCode code;
  };
  std::vector<Wrong> wrongs(5);
  wrongs[0].what = "issued under a key the server never sent";
  wrongs[0].code.key = FORGED_TAG_KEY;
  wrongs[1].what = "issued for another computer";
  wrongs[1].code.computer = "another-computer";
  wrongs[2].what = "issued for another user";
  wrongs[2].code.user = OTHER_USER_SID;
  wrongs[3].what = "issued for the first stick";
  wrongs[3].code.deviceCode = deviceCode;
  wrongs[4].what = "whose window closed 30 minutes ago";
  wrongs[4].code.startMinutes = -60;
  for (size_t i = 0; i < wrongs.size(); ++i) {
    IssuedCode& code = wrongs[i].code;
    if (code.computer.empty()) code.computer = computer;
    if (code.deviceCode.empty()) code.deviceCode = guessedCode;
    EXPECT_EQ(typeCode(agent, issue(code), guessedCode), "FAILED") << "a code " << wrongs[i].what;
  }
  // After five refusals the right code for the second stick is refused as well.
  IssuedCode late = right;
  late.deviceCode = guessedCode;
  EXPECT_EQ(typeCode(agent, issue(late), guessedCode), "FAILED") << "a right code after five refusals";
  EXPECT_EQ(control.stateOf(GUESSED_STICK), "hidden") << control.send("list");
  EXPECT_EQ(rightOf(control, GUESSED_STICK), DEVICE_RIGHT_DENY);
  EXPECT_EQ(control.stateOf(UNLOCKED_STICK), "offered") << "the first code stays in force";
  EXPECT_EQ(offlineCodeEvents(agent), std::string(UNLOCKED_STICK) + "\n")
      << "refused codes leave no offline-code event";

  ASSERT_EQ(agent.stop(), 0) << agent.root.logText();
}

}  // namespace
