#include "src/base/ipc/IpcCallbacks.h"
#include "src/util/IpcRefusals.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "src/base/DaemonGlobals.h"
#include "src/base/QvpContext.h"
#include "src/base/ipc/IpcHandOff.h"
#include "src/base/events/EventsDispatcher.h"
#include "src/db/DbConnection.h"
#include "src/db/DbStatement.h"
#include "src/dlp/cap/discovery/PersistentScanCache.h"
#include "src/dlp/cap/ScannerConfig.h"
#include "src/dlp/cap/ScannerPolicy.h"
#include "src/dlp/cap/scanners/TransferContext.h"
#include "support/EventsLogHarness.h"
#include "tests/base/ipc/AgentHarness.h"
#include "support/FsEventsPeer.h"
#include "support/MountedDisks.h"
#include "support/TempRoot.h"
#include "support/WaitUntil.h"

namespace {

using cf::ScannerPolicy;
using qvp::ipc_callbacks::handlePipeEvent;
using qvp_test::TempRoot;
using qvp_test::waitUntil;

using namespace agent_test;

const char SOCKET_NAME[] = "/tmp/qvp-zc239fd3";


// A policy installed for the encrypted-USB application's copies.
cf::ScannerConfig::InstalledPolicy forTovmira(std::shared_ptr<ScannerPolicy> policy) {
  return {policy, "", {{cf::TOVMIRA_PLACEHOLDER, cf::CHANNEL_FILE_TRANSFER}}};
}

std::string clipboardRequest(const std::string& text) {
  return "\nappName: QVPCbAgent\nsize: " + std::to_string(text.size()) + "\n" + text;
}

std::string scanRequest(const std::string& path) { return "\nappName: Tovmira2\ncapScanRequest: " + path; }

const Agent::Answer TOVMIRA_REPORT_REFUSED{false, "ERROR"};
const Agent::Answer NOT_A_NOTIFIER_COMMAND{false, "ERROR:not implemented"};
const Agent::Answer PROXY_NOT_EXAMINED{true, "{}"};
const Agent::Answer SCAN_ALLOWS{true, "false"};
const Agent::Answer SCAN_BLOCKS{true, "true"};
const Agent::Answer CLIPBOARD_UNWATCHED{true, ""};
const Agent::Answer CLIPBOARD_ALLOWS{true, "allow"};
const Agent::Answer CLIPBOARD_BLOCKS{true, "block"};

// With no policy loaded, each kind of request has its own answer, so the answer
// tells which handler the first bytes chose.
TEST(IpcCallbacks, RequestsAreRoutedByTheirFirstBytes) {
  const struct {
    const char* name;
    std::string request;
    Agent::Answer expected;
  } cases[] = {
      {"scan request", scanRequest("/Volumes/SAFE/plan.txt"), SCAN_ALLOWS},
      {"scan mark without its path line", "\nappName: Tovmira2\ncapScanRequestX", SCAN_ALLOWS},
      {"file-operation report", "\nappName: Tovmira2\nftOpId: 0\nfileName1: /a\nfileName2: /Volumes/D/b\n",
       TOVMIRA_REPORT_REFUSED},
      {"Tovmira header alone", "\nappName: Tovmira2", TOVMIRA_REPORT_REFUSED},
      {"scan mark not right after the header", "\nappName: Tovmira2 \ncapScanRequest: /a", TOVMIRA_REPORT_REFUSED},
      {"Tovmira header without the line feed before it", "appName: Tovmira2\ncapScanRequest: /a",
       NOT_A_NOTIFIER_COMMAND},
      {"proxy prefix alone", "rizeze auth_req\r\n", PROXY_NOT_EXAMINED},
      {"proxy request", "rizeze auth_req\r\nPOST https://files.example.com/upload\r\n", PROXY_NOT_EXAMINED},
      {"proxy prefix without CR", "rizeze auth_req\nPOST https://files.example.com/upload\n",
       NOT_A_NOTIFIER_COMMAND},
      {"unknown notifier command", "GET:NOSUCH:THING", NOT_A_NOTIFIER_COMMAND},
      {"password alone", "pass:hunter2", NOT_A_NOTIFIER_COMMAND},
      {"empty request", "", NOT_A_NOTIFIER_COMMAND},
      {"clipboard text", clipboardRequest("hello"), CLIPBOARD_UNWATCHED},
      {"clipboard header alone", "\nappName: QVPCbAgent", CLIPBOARD_UNWATCHED},
  };
  Agent agent;
  for (const auto& c : cases) EXPECT_EQ(agent.handle(c.request), c.expected) << c.name;

  // Only the proxy's requests reach the network-DLP handler, whatever their length.
  const std::string log = agent.log();
  EXPECT_EQ(countOf(log, "scanning request to: ''"), 2u) << log;
  EXPECT_NE(log.find("scanning request to: '', content: '', length: 17, proc: 'WebProcess'"), std::string::npos)
      << log;
  // The reports reach the report parser: the two malformed ones are logged by it.
  EXPECT_EQ(countOf(log, "corrupted Tovmira2 command: '\\nappName: Tovmira2"), 2u) << log;
}

// Each context answers the notifier's commands for itself, also after another
// context of the same process is gone.
TEST(IpcCallbacks, NotifierCommandsReachTheContextTheyAreHandedTo) {
  for (int round = 0; round < 2; ++round) {
    Agent agent;
    ASSERT_EQ(agent.context->stateMachine().wakeFlags() & qvp::StateMachine::WAKE_FULL_REPROVISIONING, 0)
        << round;
    EXPECT_EQ(agent.handle("PUT:NOTIFIER_START:1"), (Agent::Answer{true, "1"})) << round;
    EXPECT_NE(agent.context->stateMachine().wakeFlags() & qvp::StateMachine::WAKE_FULL_REPROVISIONING, 0) << round;
  }
}

TEST(IpcCallbacks, EveryRequestIsLoggedByItsBeginningOnOneLine) {
  const struct {
    std::string request;
    const char* line;
  } cases[] = {
      {"GET:NOSUCH:THING", "Received: 'GET:NOSUCH:THING..', 16 bytes"},
      {"GET:SYSTEMINFO:with a rather long tail of text after it",
       "Received: 'GET:SYSTEMINFO:with a rather long tail ..', 55 bytes"},
      {scanRequest("/Volumes/SAFE/Q3 plan.xlsx"), "Received: '_appName: Tovmira2_capScanRequest: /Vol..', 61 bytes"},
      {"rizeze auth_req\r\nPOST / HTTP/1.1\r\n", "Received: 'rizeze auth_req__POST / HTTP/1.1__..', 34 bytes"},
  };
  Agent agent;
  for (const auto& c : cases) {
    agent.handle(c.request);
    EXPECT_NE(agent.log().find(std::string("INFO   ") + c.line), std::string::npos) << c.line << "\n" << agent.log();
  }
  EXPECT_NE(agent.log().find("INFO   Replied: 5 bytes: false..."), std::string::npos) << agent.log();
}

// The clipboard text, offline password codes and proxy passwords stay out of the
// log: the line names the request and stops before the secret.
TEST(IpcCallbacks, SecretsNeverReachTheLog) {
  Agent agent;
  agent.install({{cardPolicy("Cards", cf::CONFIG_ACTION_REPORT, clipboardChannel()), ""}});
  const std::string clipboardText = std::string("confidential merger notes, card ") + CARD;
  const struct {
    std::string request;
    const char* secret;
    std::string line;
  } cases[] = {
      {"SET:PROXY:INFO:proxy.example.com:8080:ann:Pr0xyPa55", "Pr0xyPa55",
       "Received: 'SET:PROXY:INFO***..', 51 bytes"},
      {"PUT:OTP:582913", "582913", "Received: 'PUT:OTP***..', 14 bytes"},
      {"pass:hunter2", "hunter2", "Received: 'pass:***..', 12 bytes"},
      {clipboardRequest(clipboardText), "merger",
       "Received: '_appName: QVPCbAgent_size: 51_..', " + std::to_string(clipboardRequest(clipboardText).size()) +
           " bytes"},
  };
  for (const auto& c : cases) {
    agent.handle(c.request);
    EXPECT_NE(agent.log().find("INFO   " + c.line), std::string::npos) << c.line << "\n" << agent.log();
  }
  ASSERT_TRUE(agent.waitForRows(1)) << "the clipboard finding reaches the events log";
  const std::string log = agent.log();
  for (const auto& c : cases) EXPECT_EQ(log.find(c.secret), std::string::npos) << c.secret << "\n" << log;
  EXPECT_EQ(log.find(CARD), std::string::npos) << log;
  EXPECT_EQ(log.find(CARD_DIGITS), std::string::npos) << log;
}

TEST(IpcCallbacks, ClipboardTextIsJudgedByTheClipboardPolicies) {
  const std::string withCard = std::string("Please charge ") + CARD + " for the order.";
  const struct {
    const char* name;
    std::vector<cf::ScannerConfig::InstalledPolicy> policies;
    std::string text;
    Agent::Answer expected;
  } cases[] = {
      {"blocking policy", {{cardPolicy("Cards", cf::CONFIG_ACTION_BLOCK, clipboardChannel()), ""}}, withCard,
       CLIPBOARD_BLOCKS},
      {"reporting policy", {{cardPolicy("Cards", cf::CONFIG_ACTION_REPORT, clipboardChannel()), ""}}, withCard,
       CLIPBOARD_ALLOWS},
      {"blocking policy, harmless text",
       {{cardPolicy("Cards", cf::CONFIG_ACTION_BLOCK, clipboardChannel()), ""}},
       "Please order more paper.",
       CLIPBOARD_ALLOWS},
      {"no policy", {}, withCard, CLIPBOARD_UNWATCHED},
      {"no policy watches the clipboard",
       {{cardPolicy("Cards", cf::CONFIG_ACTION_BLOCK, storageChannel()), ""},
        forTovmira(cardPolicy("Copies", cf::CONFIG_ACTION_BLOCK))},
       withCard,
       CLIPBOARD_UNWATCHED},
  };
  for (const auto& c : cases) {
    Agent agent;
    agent.install(c.policies);
    EXPECT_EQ(agent.handle(clipboardRequest(c.text)), c.expected) << c.name;
    const std::string blockedLine = "INFO   blocked clipboard of size: " + std::to_string(c.text.size()) + " ";
    EXPECT_EQ(agent.log().find(blockedLine) != std::string::npos, c.expected == CLIPBOARD_BLOCKS)
        << c.name << "\n" << agent.log();
  }
}

// The clipboard text follows the line that holds "size:"; the size itself is
// not read, and without it the text follows the first line feed.
TEST(IpcCallbacks, ClipboardTextFollowsTheSizeLine) {
  const struct {
    const char* name;
    std::string request;
    Agent::Answer expected;
  } cases[] = {
      {"card after the size line", "\nappName: QVPCbAgent\nsize: 3\nnote " + std::string(CARD), CLIPBOARD_BLOCKS},
      {"card before the size line", "\nappName: QVPCbAgent " + std::string(CARD) + "\nsize: 3\nnote",
       CLIPBOARD_ALLOWS},
      {"card on the size line", "\nappName: QVPCbAgent\nsize: " + std::string(CARD) + "\nnote", CLIPBOARD_ALLOWS},
      {"no size line: all after the first line feed", "\nappName: QVPCbAgent " + std::string(CARD),
       CLIPBOARD_BLOCKS},
      {"size mark without a line feed after it", "\nappName: QVPCbAgent\nnote size: " + std::string(CARD),
       CLIPBOARD_BLOCKS},
  };
  for (const auto& c : cases) {
    Agent agent;
    agent.install({{cardPolicy("Cards", cf::CONFIG_ACTION_BLOCK, clipboardChannel()), ""}});
    EXPECT_EQ(agent.handle(c.request), c.expected) << c.name;
  }
}

TEST(IpcCallbacks, FindingsInClipboardTextBecomeEvents) {
  Agent agent;
  agent.install({{cardPolicy("Cards", cf::CONFIG_ACTION_REPORT, clipboardChannel()), ""}});
  EXPECT_EQ(agent.handle(clipboardRequest(std::string("card ") + CARD)), CLIPBOARD_ALLOWS);
  ASSERT_TRUE(agent.waitForRows(1));
  // The threat, the masked match, the process (none for the clipboard), the
  // policy and the rule.
  EXPECT_EQ(agent.rows("file_name, file_type"), "Clipboard|credit-card/visa|4111 11XXXXXXXXXXXX||Cards|VISA\n");
}

TEST(IpcCallbacks, TheEncryptedUsbApplicationsFilesAreJudgedByItsPolicies) {
  const struct {
    const char* name;
    std::vector<cf::ScannerConfig::InstalledPolicy> policies;
    bool cardInFile;
    Agent::Answer expected;
  } cases[] = {
      {"blocking policy", {forTovmira(cardPolicy("Copies", cf::CONFIG_ACTION_BLOCK))}, true, SCAN_BLOCKS},
      {"reporting policy", {forTovmira(cardPolicy("Copies", cf::CONFIG_ACTION_REPORT))}, true, SCAN_ALLOWS},
      {"blocking policy, harmless file", {forTovmira(cardPolicy("Copies", cf::CONFIG_ACTION_BLOCK))}, false,
       SCAN_ALLOWS},
      {"no policy", {}, true, SCAN_ALLOWS},
      {"policies of other transfers only",
       {{cardPolicy("Clipboard", cf::CONFIG_ACTION_BLOCK, clipboardChannel()), ""},
        {cardPolicy("Storage", cf::CONFIG_ACTION_BLOCK, storageChannel()), ""},
        {cardPolicy("Finder", cf::CONFIG_ACTION_BLOCK), "", {{"Finder", cf::CHANNEL_FILE_TRANSFER}}}},
       true,
       SCAN_ALLOWS},
  };
  for (const auto& c : cases) {
    Agent agent;
    agent.install(c.policies);
    const std::string path = agent.root.path("/Volumes/SAFE/orders.txt");
    agent.root.writeFile("/Volumes/SAFE/orders.txt",
                         std::string("Order 7 for ACME.\n") + (c.cardInFile ? CARD : "paid in cash") + "\n");
    EXPECT_EQ(agent.handle(scanRequest(path)), c.expected) << c.name;
  }
}

TEST(IpcCallbacks, ScanRequestsWithoutAReadableFileAreAllowed) {
  Agent agent;
  agent.install({forTovmira(cardPolicy("Copies", cf::CONFIG_ACTION_BLOCK))});
  EXPECT_EQ(agent.handle(scanRequest(agent.root.path("/Volumes/SAFE/missing.txt"))), SCAN_ALLOWS);
  EXPECT_EQ(agent.handle("\nappName: Tovmira2\ncapScanRequest:" + agent.root.path("/x")), SCAN_ALLOWS);
  EXPECT_EQ(agent.handle("\nappName: Tovmira2\ncapScanRequest"), SCAN_ALLOWS);
}

TEST(IpcCallbacks, FindingsInTheEncryptedUsbApplicationsFilesBecomeEvents) {
  Agent agent;
  agent.install({forTovmira(cardPolicy("Copies", cf::CONFIG_ACTION_REPORT))});
  agent.root.writeFile("/Volumes/SAFE/orders.txt", std::string("card ") + CARD + "\n");
  const std::string path = agent.root.path("/Volumes/SAFE/orders.txt");
  EXPECT_EQ(agent.handle(scanRequest(path)), SCAN_ALLOWS);
  ASSERT_TRUE(agent.waitForRows(1));
  EXPECT_EQ(agent.rows("file_name, file_type"),
            path + "|credit-card/visa|4111 11XXXXXXXXXXXX|Tovmira_Cap|Copies|VISA\n");
}

// The user at the screen, who sends the requests below.
const uid_t CONSOLE_USER = 65534;
const char USB_DISK[] = "1\t781\t5567\tAB12\tSanDisk\tCruzer\t1";
const char SHADOW_FOLDER[] = "/private/var/tmp/qvp/shadow";
// A file a user copies into the encrypted container, and its digest.
const char ORDER[] = "Order 7 for ACME, card 4111 1111 1111 1111\n";
const char ORDER_MD5[] = "c9c86a5592ae965864254063b295c48f";

const Agent::Answer REPORT_TRACED{true, "OK"};

// The agent with file tracing running over a silent event device, tracing and
// shadowing of files of any size on, and a USB disk carrying the encrypted-USB
// application mounted on "/Volumes/SAFE". The private root is open to every
// user, as a system's folders are, so that the files' own modes decide who may
// read them.
class TracingAgent : public Agent {
 public:
  TracingAgent() {
    chmod(root.dir().c_str(), 0755);
    qvp_test::makeDirectories(usb + "/Tovmira.app");
    for (const char* key : {"mode.tracing", "mode.shadowing"}) set(key, "1");
    set("shadowing.size.min", "0");
    set("shadowing.size.max", "1000");
    disks.mount(*context, USB_DISK, "disk3s1", usb);
    started = devices().startFileSystemMonitor(&context->fsEventCallbacks());
  }
  ~TracingAgent() {
    devices().stopFileSystemMonitor();
    devices().joinFileSystemMonitor();
  }

  qvp::DevicesList& devices() { return context->devicesList(); }
  void set(const char* key, const char* value) { context->options().setOptionString(key, value, false); }
  // A report that the file `copied` was copied into the container, as
  // `onDevice` on the device.
  std::string copyInReport(const std::string& copied, const std::string& onDevice) const {
    return "\nappName: Tovmira2\nftOpId: 0\nfileName1: " + copied + "\nfileName2: " + onDevice + "\n";
  }
  // The names in the shadow folder.
  std::vector<std::string> shadowCopies() const {
    std::vector<std::string> names;
    DIR* folder = opendir(root.path(SHADOW_FOLDER).c_str());
    if (folder == nullptr) return names;
    while (const dirent* entry = readdir(folder)) {
      if (entry->d_name[0] != '.') names.push_back(entry->d_name);
    }
    closedir(folder);
    return names;
  }

  std::string usb = root.path("/Volumes/SAFE");
  qvp_test::MountedDisks disks{root};
  qvp_test::FsEventsPeer eventDevice;
  bool started = false;
};

// Root reads a file that the user at the screen names in a report only as that
// user can: what the user may not read is traced without hash and copy.
TEST(IpcCallbacks, ReportedFilesAreHashedAndShadowedOnlyAsTheirSenderReadsThem) {
  const struct {
    const char* name;
    int mode;
    uid_t sender;
    bool read;
  } cases[] = {
      {"a file the user may read", 0644, CONSOLE_USER, true},
      {"root's private file", 0600, CONSOLE_USER, false},
      {"root's private file, reported by root", 0600, 0, true},
  };
  for (const auto& c : cases) {
    TracingAgent agent;
    ASSERT_TRUE(agent.started) << c.name;
    agent.root.writeFile("/Users/Shared/order.txt", ORDER, c.mode);
    const std::string path = agent.root.path("/Users/Shared/order.txt");
    EXPECT_EQ(agent.handle(agent.copyInReport(path, agent.usb + "/order.txt"), c.sender), REPORT_TRACED) << c.name;

    const std::string id = agent.rows("event_id", "where event_type = 24");
    ASSERT_FALSE(id.empty()) << c.name << "\n" << agent.log();
    EXPECT_EQ(agent.rows("file_name, file_hash, file_size", "where event_type = 24"),
              path + "|" + (c.read ? ORDER_MD5 : "") + "|" + (c.read ? std::to_string(strlen(ORDER)) : "0") + "\n")
        << c.name;
    char copyName[32];
    snprintf(copyName, sizeof copyName, "%llx", std::stoull(id));
    if (c.read) {
      EXPECT_EQ(agent.shadowCopies(), std::vector<std::string>({copyName})) << c.name;
      EXPECT_EQ(agent.root.readFile(std::string(SHADOW_FOLDER) + "/" + copyName), ORDER) << c.name;
    } else {
      EXPECT_TRUE(agent.shadowCopies().empty()) << c.name;
      EXPECT_NE(agent.log().find("WARN   Refused to open " + path + " as user 65534, errno: 13"), std::string::npos)
          << c.name << "\n" << agent.log();
    }
  }
}

// A report is answered on the IPC server's own thread: the file it names is
// hashed there only up to a bound, and a longer one is traced without a hash.
TEST(IpcCallbacks, AReportedFileTooLongToHashIsTracedWithoutAHash) {
  TracingAgent agent;
  ASSERT_TRUE(agent.started);
  agent.root.writeFile("/Users/Shared/order.txt", ORDER, 0644);
  const std::string path = agent.root.path("/Users/Shared/order.txt");
  const off_t size = static_cast<off_t>(strlen(ORDER) + (size_t{48} << 20));
  ASSERT_EQ(truncate(path.c_str(), size), 0);
  EXPECT_EQ(agent.handle(agent.copyInReport(path, agent.usb + "/order.txt"), CONSOLE_USER), REPORT_TRACED);
  EXPECT_EQ(agent.rows("file_name, file_hash, file_size", "where event_type = 24"),
            path + "||" + std::to_string(size) + "\n");
  EXPECT_TRUE(agent.shadowCopies().empty()) << "over the largest size shadowed";
}

// Only a connected device whose volume carries the application's bundle, a
// real folder, is the application's to report about.
TEST(IpcCallbacks, ReportsAboutAVolumeWithoutTheApplicationAreRefused) {
  const struct {
    const char* name;
    std::function<std::string(TracingAgent&)> deviceFile;  // prepares the agent
  } cases[] = {
      {"no bundle on the volume",
       [](TracingAgent& agent) {
         qvp_test::removeTree(agent.usb + "/Tovmira.app");
         return agent.usb + "/order.txt";
       }},
      {"the bundle is a link",
       [](TracingAgent& agent) {
         qvp_test::removeTree(agent.usb + "/Tovmira.app");
         qvp_test::makeDirectories(agent.root.path("/Applications/Tovmira.app"));
         EXPECT_EQ(symlink(agent.root.path("/Applications/Tovmira.app").c_str(), (agent.usb + "/Tovmira.app").c_str()),
                   0);
         return agent.usb + "/order.txt";
       }},
      {"a volume whose name only begins like the device's",
       [](TracingAgent& agent) {
         qvp_test::makeDirectories(agent.usb + "2/Tovmira.app");
         return agent.usb + "2/order.txt";
       }},
      {"a path that leaves the volume", [](TracingAgent& agent) { return agent.usb + "/../order.txt"; }},
      {"the device is gone",
       [](TracingAgent& agent) {
         agent.devices().updateConnected(qvp::DeviceString(USB_DISK), false, agent.context->eventsLog(), false);
         return agent.usb + "/order.txt";
       }},
  };
  for (const auto& c : cases) {
    TracingAgent agent;
    ASSERT_TRUE(agent.started) << c.name;
    agent.root.writeFile("/Users/Shared/order.txt", ORDER);
    const std::string deviceFile = c.deviceFile(agent);
    const std::string request = agent.copyInReport(agent.root.path("/Users/Shared/order.txt"), deviceFile);
    EXPECT_EQ(agent.handle(request, CONSOLE_USER), TOVMIRA_REPORT_REFUSED) << c.name;
    EXPECT_EQ(agent.rows("event_id", "where event_type = 24"), "") << c.name;
    EXPECT_TRUE(agent.shadowCopies().empty()) << c.name;
    EXPECT_NE(agent.log().find("WARN   Tovmira2 report refused: "), std::string::npos) << c.name << "\n" << agent.log();
  }
}

// Keeps the database connection's lock while it lives, as any open statement
// does: the dispatcher thread then waits inside the insert of the finding it
// took, and the findings after it wait in its queue.
class HeldDatabase {
 public:
  explicit HeldDatabase(qvp::DbConnection& db) : statement_(db.createStatement("select 1")) {}
  void release() { statement_.close(); }

 private:
  qvp::DbStatement statement_;
};

// A file a user names for a scan is read by the scan alone, through the
// descriptor it opened as that user: its findings carry the hash of what the
// scan read (none for a file too long to hash) and are shadowed from that
// descriptor, never from the path, which the user may point elsewhere by the
// time the events are stored.
TEST(IpcCallbacks, AScanRequestsFindingsCarryWhatTheScanReadNeverWhatThePathNamesLater) {
  const struct {
    const char* name;
    size_t sparseTail;  // zeros after the order, unwritten
    std::string hash;   // of the row; empty: none
    bool shadowed;
  } cases[] = {
      {"a short file", 0, ORDER_MD5, true},
      {"a file too long to hash", size_t{48} << 20, "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TracingAgent agent;
    ASSERT_TRUE(agent.started);
    agent.set("mode.cap_shadowing", "1");
    agent.install({forTovmira(cardPolicy("Copies", cf::CONFIG_ACTION_REPORT)),
                   {cardPolicy("Clipboard", cf::CONFIG_ACTION_REPORT, clipboardChannel()), ""}});
    agent.root.writeFile("/Volumes/SAFE/orders.txt", ORDER, 0644);
    const std::string path = agent.root.path("/Volumes/SAFE/orders.txt");
    if (c.sparseTail > 0) {
      ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(strlen(ORDER) + c.sparseTail)), 0);
    }
    // Root's secret, which the user puts in the named file's place.
    const char secret[] = "root's own secret, card 4111 1111 1111 1111\n";
    agent.root.writeFile("/private/secret.txt", secret, 0600);

    // The dispatcher is held inside the insert of a finding of pasted text.
    HeldDatabase held(agent.context->database());
    EXPECT_EQ(agent.handle(clipboardRequest(std::string("card ") + CARD), CONSOLE_USER), CLIPBOARD_ALLOWS);
    ASSERT_TRUE(waitUntil([&] { return agent.context->eventsDispatcher().queuedCount() == 0; }));
    EXPECT_EQ(agent.handle(scanRequest(path), CONSOLE_USER), SCAN_ALLOWS);
    ASSERT_GT(agent.context->eventsDispatcher().queuedCount(), 0u);
    ASSERT_EQ(rename(agent.root.path("/private/secret.txt").c_str(), path.c_str()), 0);
    held.release();

    ASSERT_TRUE(agent.waitForRows(2));
    EXPECT_EQ(agent.rows("file_name, file_hash", "where event_type = 28 and file_name <> 'Clipboard'"),
              path + "|" + c.hash + "\n");
    const std::vector<std::string> copies = agent.shadowCopies();
    ASSERT_EQ(copies.size(), c.shadowed ? 1u : 0u);
    if (c.shadowed) {
      EXPECT_EQ(agent.root.readFile(std::string(SHADOW_FOLDER) + "/" + copies[0]), ORDER);
    }
  }
}

// A scan verdict tells about the file's content: it is given only on what the
// asking user may read, and a file the user may not read is let through unscanned.
TEST(IpcCallbacks, ScanRequestsAreJudgedOnlyOnWhatTheirSenderReads) {
  const struct {
    const char* name;
    int mode;
    uid_t sender;
    Agent::Answer expected;
  } cases[] = {
      {"a file the user may read", 0644, CONSOLE_USER, SCAN_BLOCKS},
      {"root's private file", 0600, CONSOLE_USER, SCAN_ALLOWS},
      {"root's private file, asked by root", 0600, 0, SCAN_BLOCKS},
  };
  for (const auto& c : cases) {
    Agent agent;
    chmod(agent.root.dir().c_str(), 0755);
    agent.install({forTovmira(cardPolicy("Copies", cf::CONFIG_ACTION_BLOCK))});
    agent.root.writeFile("/Volumes/SAFE/orders.txt", ORDER, c.mode);
    const std::string path = agent.root.path("/Volumes/SAFE/orders.txt");
    EXPECT_EQ(agent.handle(scanRequest(path), c.sender), c.expected) << c.name;
    if (c.expected == SCAN_ALLOWS) {
      EXPECT_NE(agent.log().find("WARN   Refused to open " + path + " as user 65534, errno: 13"), std::string::npos)
          << c.name << "\n" << agent.log();
      // Nothing of the file was scanned: a readable file scanned next is the only finding.
      agent.root.writeFile("/Volumes/SAFE/readable.txt", ORDER);
      EXPECT_EQ(agent.handle(scanRequest(agent.root.path("/Volumes/SAFE/readable.txt")), c.sender), SCAN_BLOCKS);
    }
    ASSERT_TRUE(agent.waitForRows(1)) << c.name;
    const std::string rows = agent.rows("file_name");
    EXPECT_EQ(countOf(rows, "\n"), 1u) << c.name << "\n" << rows;
    EXPECT_EQ(rows.find(path), c.expected == SCAN_BLOCKS ? 0u : std::string::npos) << c.name << "\n" << rows;
  }
}

// The network-DLP event queue is made the first time the server listens and is
// told to unload when the server ends; the context keeps it.
TEST(IpcCallbacks, ServerLifecycleDrivesTheNetworkDlpQueue) {
  Agent agent;
  EXPECT_TRUE(qvp::ipc_callbacks::ipcServerFinished(SOCKET_NAME, agent.context.get()));
  EXPECT_FALSE(agent.context->rizezeEventQueue()) << "no server has come up yet";

  EXPECT_TRUE(qvp::ipc_callbacks::ipcServerInitialized(SOCKET_NAME, agent.context.get()));
  const qvp::RizezeEventQueue* queue = agent.context->rizezeEventQueue().get();
  ASSERT_NE(queue, nullptr);
  EXPECT_TRUE(qvp::ipc_callbacks::ipcServerInitialized(SOCKET_NAME, agent.context.get()));
  EXPECT_EQ(agent.context->rizezeEventQueue().get(), queue) << "made once";

  EXPECT_TRUE(qvp::ipc_callbacks::ipcServerFinished(SOCKET_NAME, agent.context.get()));
  EXPECT_EQ(agent.context->rizezeEventQueue().get(), queue);
  // Events are handled in order: once the unload is seen, every earlier post was.
  // Without policies network DLP stays off: neither event runs an action.
  const std::string initialize = "RizEzeEventProcessor, event: 'InitializeEvent', activation: 0, deactivation: 0";
  const std::string unload = "RizEzeEventProcessor, event: 'UnloadEvent', activation: 0, deactivation: 0";
  ASSERT_TRUE(waitUntil([&] { return agent.log().find(unload) != std::string::npos; }));
  const std::string log = agent.log();
  EXPECT_EQ(countOf(log, initialize), 1u) << log;
  EXPECT_EQ(countOf(log, unload), 1u) << log;
  EXPECT_LT(log.find(initialize), log.find(unload)) << log;
  EXPECT_EQ(countOf(log, "running VerURI rovud action"), 0u) << log;
  EXPECT_NE(log.find("DEBUG  IPC server at: '/tmp/qvp-zc239fd3' is up and running."), std::string::npos) << log;
  EXPECT_NE(log.find("DEBUG  IPC server at: '/tmp/qvp-zc239fd3' was shut down."), std::string::npos) << log;
}

// Lines of `log` that hold `text`.
size_t linesWith(const std::string& log, const std::string& text) { return countOf(log, text); }

// A user who repeats a refused command in a loop cannot fill the log: the first
// refusal has its lines (what was received, the refusal, the reply), the rest
// of the minute's are counted, with nothing of their own, and told in one line
// once the minute has passed. Root's requests and the user's accepted ones
// meanwhile keep their lines.
TEST(IpcCallbacks, RefusedCommandsOfOneUserAreLoggedOnceAMinute) {
  const struct {
    const char* name;
    std::function<std::string(TracingAgent&)> request;  // prepares the agent
    const char* refusal;
    size_t rootRefusals = 1;  // when root sends it once
  } cases[] = {
      {"an unknown command", [](TracingAgent&) { return std::string("GET:NOTHING:x"); }, "ERROR  Unknown command!"},
      {"a field over its bound",
       [](TracingAgent&) { return "SET:NOTIFIER:SETTINGS:" + std::string(5000, 'a'); },
       "WARN   SET:NOTIFIER:SETTINGS refused: field user.employeeId over 4096 bytes"},
      {"a malformed report", [](TracingAgent&) { return std::string("\nappName: Tovmira2\ngarbage"); },
       "ERROR  corrupted Tovmira2 command"},
      {"a report about a file on no device",
       [](TracingAgent& agent) {
         return agent.copyInReport(agent.root.path("/Users/Shared/order.txt"), agent.root.path("/Volumes/X/o.txt"));
       },
       "WARN   Tovmira2 report refused: no connected device holds file"},
      {"a scan of a file the user may not read",
       [](TracingAgent& agent) {
         agent.install({forTovmira(cardPolicy("Copies", cf::CONFIG_ACTION_BLOCK))});
         agent.root.writeFile("/Users/Shared/private.txt", ORDER, 0600);
         return scanRequest(agent.root.path("/Users/Shared/private.txt"));
       },
       "WARN   Refused to open ", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TracingAgent agent;
    ASSERT_TRUE(agent.started);
    agent.root.writeFile("/Users/Shared/order.txt", ORDER);
    const std::string request = c.request(agent);
    qvp::setIpcRefusalIntervalForTesting(std::chrono::minutes(1));
    const size_t before = agent.log().size();
    const int REPEATS = 300;
    for (int i = 0; i < REPEATS; ++i) agent.handle(request, CONSOLE_USER);
    // The user's accepted requests, and root's refused ones, keep their lines.
    EXPECT_EQ(agent.handle("GET:SYSTEMINFO", CONSOLE_USER).sent, true);
    agent.handle(request, 0);
    std::string log = agent.log().substr(before);
    EXPECT_EQ(linesWith(log, c.refusal), 1 + c.rootRefusals) << log.substr(0, 4096);
    EXPECT_EQ(linesWith(log, "INFO   Received: "), 3u) << log.substr(0, 4096);
    EXPECT_EQ(linesWith(log, "INFO   Replied: "), 3u) << log.substr(0, 4096);
    EXPECT_EQ(linesWith(log, " handlePipeEvent]"), 6u) << "a held line keeps its function's name";
    EXPECT_LT(log.size(), size_t{4096}) << log.substr(0, 4096);
    // The accepted request's lines come in their order.
    EXPECT_LT(log.find("Received: 'GET:SYSTEMINFO.."), log.find("Replied: ", log.find("Received: 'GET:SYSTEMINFO..")));

    qvp::advanceIpcRefusalClockForTesting(std::chrono::minutes(1));
    qvp::logDueIpcRefusalSummaries();
    log = agent.log().substr(before);
    EXPECT_EQ(linesWith(log, "WARN   requests refused for peer uid: 65534: " + std::to_string(REPEATS - 1) +
                                 " more refusals in the last 60 s"),
              1u)
        << log.substr(0, 4096);
  }
}

// Who may ask what: root anything; the user at the screen the notifier,
// clipboard and encrypted-USB requests, but not the network-DLP proxy's, which
// the daemon starts as root; nobody else anything. The server asks with the
// first bytes of a request, as soon as they arrive: they tell the same.
TEST(IpcCallbacks, PeersAreAllowedByTheKindOfTheirRequest) {
  TempRoot root;
  root.enableLog();
  // Each refusal has its line here; how they are limited is tested with the server.
  qvp::setIpcRefusalIntervalForTesting(std::chrono::milliseconds(0));
  const uid_t consoleUid = 501;
  const uid_t otherUid = 502;
  root.writeFile("/dev/console", "");
  ASSERT_EQ(chown(root.path("/dev/console").c_str(), consoleUid, 20), 0) << "tests run as root";

  const char NOT_FROM_ROOT[] = "proxy request not from root";
  const char NOT_SERVED[] = "neither root nor the console user";
  const std::string notifier = "GET:SYSTEMINFO";
  const std::string clipboard = clipboardRequest("hello");
  const std::string tovmira = scanRequest("/Volumes/SAFE/a.txt");
  const std::string verdict = "rizeze auth_req\r\nPOST / HTTP/1.1\r\n";
  const struct {
    const char* name;
    uid_t uid;
    const std::string& request;
    const char* refusal;  // null: allowed
  } cases[] = {
      {"root, notifier", 0, notifier, nullptr},
      {"root, clipboard", 0, clipboard, nullptr},
      {"root, encrypted USB", 0, tovmira, nullptr},
      {"root, verdict", 0, verdict, nullptr},
      {"console user, notifier", consoleUid, notifier, nullptr},
      {"console user, clipboard", consoleUid, clipboard, nullptr},
      {"console user, encrypted USB", consoleUid, tovmira, nullptr},
      {"console user, verdict", consoleUid, verdict, NOT_FROM_ROOT},
      {"other user, notifier", otherUid, notifier, NOT_SERVED},
      {"other user, clipboard", otherUid, clipboard, NOT_SERVED},
      {"other user, encrypted USB", otherUid, tovmira, NOT_SERVED},
      {"other user, verdict", otherUid, verdict, NOT_FROM_ROOT},
  };
  pid_t pid = 1000;
  for (const auto& c : cases) {
    for (const bool beginningOnly : {false, true}) {
      const std::string request =
          beginningOnly ? c.request.substr(0, qvp::IpcServer::PEER_CHECK_LENGTH) : c.request;
      qvp::IpcPeer peer;
      peer.uid = c.uid;
      peer.pid = ++pid;
      EXPECT_EQ(qvp::ipc_callbacks::isPeerAllowed(request, peer, nullptr), c.refusal == nullptr)
          << c.name << (beginningOnly ? ", first bytes" : ", whole request");
      const std::string refusedLine = "WARN   request refused for peer uid: " + std::to_string(c.uid) +
                                      ", pid: " + std::to_string(pid) + ": " + (c.refusal ? c.refusal : "");
      EXPECT_EQ(root.logText().find(refusedLine) != std::string::npos, c.refusal != nullptr)
          << c.name << "\n" << root.logText();
    }
  }

  // With nobody at the screen only root is served.
  ASSERT_EQ(chown(root.path("/dev/console").c_str(), 0, 0), 0);
  qvp::IpcPeer formerUser;
  formerUser.uid = consoleUid;
  EXPECT_FALSE(qvp::ipc_callbacks::isPeerAllowed(notifier, formerUser, nullptr));
  EXPECT_NE(root.logText().find("WARN   request refused for peer uid: 501: neither root nor the console user"),
            std::string::npos)
      << "a peer without a known process is named by its user";
  qvp::setIpcRefusalIntervalForTesting(std::chrono::minutes(1));
}

TEST(IpcCallbacks, TheServiceSocketUsesTheseCallbacks) {
  const qvp::IpcServerCallbacks& callbacks = qvp::ipc_callbacks::serviceCallbacks();
  EXPECT_EQ(callbacks.onRequest, &qvp::ipc_callbacks::handlePipeEvent);
  EXPECT_EQ(callbacks.onInitialized, &qvp::ipc_callbacks::ipcServerInitialized);
  EXPECT_EQ(callbacks.onFinished, &qvp::ipc_callbacks::ipcServerFinished);
  EXPECT_EQ(callbacks.isPeerAllowed, &qvp::ipc_callbacks::isPeerAllowed);
}

// A user's flood of refused requests costs the log one line and the events one
// row an interval, then one summary line and one summary row with the count;
// the findings of root's uploads meanwhile are all stored.
TEST(IpcCallbacks, AFloodOfRefusalsIsLimitedInTheLogAndTheEvents) {
  Agent agent;
  agent.install({{cardPolicy("Clipboard", cf::CONFIG_ACTION_BLOCK, clipboardChannel()), ""},
                 {cardPolicy("Uploads", cf::CONFIG_ACTION_REPORT, networkChannel(cf::CONFIG_ACTION_REPORT)), ""}});
  // The workers' start tells each refusal summary to the events.
  struct Workers {
    explicit Workers(qvp::QvpContext& context) { qvp::ipc_callbacks::startRequestWorkers(context); }
    ~Workers() { qvp::ipc_callbacks::stopRequestWorkers(); }
  } workers(*agent.context);
  qvp::setIpcRefusalIntervalForTesting(std::chrono::minutes(1));
  qvp::IpcPeer user;
  user.uid = CONSOLE_USER;
  const std::string text = clipboardRequest(std::string(200 * 1024, 'x'));
  const std::string reason = "the unanswered requests of its user would hold over 67108864 bytes";
  const std::string upload = "rizeze auth_req\r\nContent-Type: text/plain\r\nX-QVP-TransferInfo: {\"http_host\": "
                             "\"upload.example.net\", \"lproc\": {\"exec_path\": \"/Applications/Safari\"}}\r\n\r\n" +
                             std::string(ORDER);
  const int FLOOD = 3000;
  const int UPLOADS = 10;
  for (int i = 0; i < FLOOD; ++i) {
    const auto refused = qvp::IpcHandOff::refused(-1, user, text.substr(0, qvp::IpcHandOff::BEGINNING_SIZE),
                                                  text.size(), reason, std::chrono::seconds(15));
    EXPECT_EQ(qvp::ipc_callbacks::unjudgedReply(*refused, reason, *agent.context), "block");
    if (i % (FLOOD / UPLOADS) == 0) {
      EXPECT_EQ(agent.handle(upload), (Agent::Answer{true, "{\"auth_code\":2}"}));
    }
  }
  ASSERT_TRUE(agent.waitForRows(1 + UPLOADS));
  std::string log = agent.log();
  EXPECT_EQ(linesWith(log, "WARN   clipboard text of "), 1u);
  EXPECT_EQ(agent.rows("count(*)", "where event_type = 29"), "1\n");
  EXPECT_EQ(agent.rows("count(*)", "where event_type = 28"), std::to_string(UPLOADS) + "\n");

  qvp::advanceIpcRefusalClockForTesting(std::chrono::minutes(1));
  qvp::logDueIpcRefusalSummaries();
  ASSERT_TRUE(agent.waitForRows(2 + UPLOADS));
  log = agent.log();
  EXPECT_EQ(linesWith(log, "WARN   requests refused for peer uid: 65534: " + std::to_string(FLOOD - 1) +
                               " more refusals in the last 60 s"),
            1u)
      << log.substr(log.size() - std::min<size_t>(log.size(), 4096));
  EXPECT_EQ(agent.rows("file_name, file_type", "where event_type = 29 and file_name like 'Requests of%'"),
            "Requests of peer uid: 65534|not-judged||||" + std::to_string(FLOOD - 1) +
                " more requests refused, not logged one by one\n");
  EXPECT_LT(log.size(), size_t{64} << 10);
}

// A user's answered requests in a loop cannot rotate the log: their lines stop
// at a bound an interval, and one line then gives the count of the rest; root's
// keep theirs.
TEST(IpcCallbacks, AUsersAnsweredRequestsHaveTheirLinesUpToABound) {
  Agent agent;
  qvp::setIpcRefusalIntervalForTesting(std::chrono::minutes(1));
  const unsigned long REPEATS = 3 * qvp::REQUEST_LINES_PER_INTERVAL;
  for (unsigned long i = 0; i < REPEATS; ++i) EXPECT_TRUE(agent.handle("GET:SYSTEMINFO", CONSOLE_USER).sent);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(agent.handle("GET:SYSTEMINFO", 0).sent);
  std::string log = agent.log();
  EXPECT_EQ(linesWith(log, "INFO   Received: 'GET:SYSTEMINFO"), qvp::REQUEST_LINES_PER_INTERVAL + 3);
  EXPECT_EQ(linesWith(log, "INFO   Replied: "), qvp::REQUEST_LINES_PER_INTERVAL + 3);
  qvp::advanceIpcRefusalClockForTesting(std::chrono::minutes(1));
  qvp::logDueIpcRefusalSummaries();
  log = agent.log();
  EXPECT_EQ(linesWith(log, "INFO   requests answered for peer uid: 65534: " +
                               std::to_string(REPEATS - qvp::REQUEST_LINES_PER_INTERVAL) + " more requests in the last 60 s"),
            1u);
  // A new interval: lines again.
  EXPECT_TRUE(agent.handle("GET:SYSTEMINFO", CONSOLE_USER).sent);
  EXPECT_EQ(linesWith(agent.log(), "INFO   Received: 'GET:SYSTEMINFO"), qvp::REQUEST_LINES_PER_INTERVAL + 4);
}

// A scan request answered without its judgement blocks the file while a policy
// watches the application, and leaves its event without reading the file the
// user named: no hash of it is taken as root.
TEST(IpcCallbacks, AnUnjudgedScanRequestBlocksWithoutReadingTheFile) {
  Agent agent;
  agent.install({forTovmira(cardPolicy("Copies", cf::CONFIG_ACTION_BLOCK))});
  const std::string path = agent.root.path("/Users/Shared/private.txt");
  agent.root.writeFile("/Users/Shared/private.txt", ORDER, 0600);
  qvp::IpcPeer user;
  user.uid = CONSOLE_USER;
  const std::string request = scanRequest(path);
  const auto refused = qvp::IpcHandOff::refused(-1, user, request, request.size(), "32 requests already wait",
                                                std::chrono::seconds(15));
  EXPECT_EQ(qvp::ipc_callbacks::unjudgedReply(*refused, refused->refusal(), *agent.context), "true");
  ASSERT_TRUE(agent.waitForRows(1));
  EXPECT_EQ(agent.rows("event_type, file_name, file_type, file_hash"),
            "29|" + path + "|not-judged||Tovmira_Cap|Copies|32 requests already wait|\n");
}

}  // namespace
