#include "app/Tovmira2Requests.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>

#include "app/DevicesList.h"
#include "fsevent/FileShadower.h"
#include "fsevent/FsEvent.h"
#include "src/base/events/EventParameters.h"
#include "src/base/QvpContext.h"
#include "src/util/Logger.h"
#include "support/EventsLogHarness.h"
#include "support/FsEventsPeer.h"
#include "support/MountedDisks.h"
#include "support/TempRoot.h"

namespace {

using qvp_test::makeDirectories;

TEST(Tovmira2Requests, ScanRequestsGiveThePathOfTheirFile) {
  const struct {
    const char* name;
    std::string request;
    bool parsed;
    const char* path;
  } cases[] = {
      {"plain", "\nappName: Tovmira2\ncapScanRequest: /Volumes/SAFE/Q3 plan.xlsx", true, "/Volumes/SAFE/Q3 plan.xlsx"},
      {"line end after the path", "\nappName: Tovmira2\ncapScanRequest: /Volumes/SAFE/a.txt\n", true,
       "/Volumes/SAFE/a.txt"},
      {"lines before the header are skipped", "\nversion: 2\nuser: ann\nappName: Tovmira2\ncapScanRequest: /a", true,
       "/a"},
      {"the header text later in a line is no header",
       "\nsee appName: Tovmira2\nappName: Tovmira2\ncapScanRequest: /a", true, "/a"},
      {"the value is taken as written", "\nappName: Tovmira2\ncapScanRequest:  /a\r\n", true, " /a\r"},
      {"an empty path", "\nappName: Tovmira2\ncapScanRequest: ", true, ""},
      {"more after the header", "\nappName: Tovmira2 \ncapScanRequest: /a", false, ""},
      {"no header", "\ncapScanRequest: /a", false, ""},
      {"no path line", "\nappName: Tovmira2\n", false, ""},
      {"another line after the header", "\nappName: Tovmira2\nftOpId: 0\ncapScanRequest: /a", false, ""},
      {"no space after the colon", "\nappName: Tovmira2\ncapScanRequest:/a", false, ""},
  };
  for (const auto& c : cases) {
    std::string path = "unchanged";
    EXPECT_EQ(qvp::parseTovmiraScanCommand(c.request, path), c.parsed) << c.name;
    if (c.parsed) {
      EXPECT_EQ(path, c.path) << c.name;
    }
  }
}

// Only a request that does not start with an empty line is reported as corrupted.
TEST(Tovmira2Requests, AScanRequestWithoutItsEmptyFirstLineIsLoggedAsCorrupted) {
  qvp_test::TempRoot root;
  root.enableLog();
  std::string path;
  EXPECT_FALSE(qvp::parseTovmiraScanCommand("\nappName: Tovmira2\n", path));
  EXPECT_EQ(root.logText().find("corrupted"), std::string::npos);

  EXPECT_FALSE(qvp::parseTovmiraScanCommand("appName: Tovmira2\ncapScanRequest: /a", path));
  EXPECT_FALSE(qvp::parseTovmiraScanCommand("", path));
  const std::string log = root.logText();
  EXPECT_NE(log.find("ERROR  corrupted Tovmira2 command: 'appName: Tovmira2\\ncapScanRequest: /a'"), std::string::npos)
      << log;
  EXPECT_NE(log.find("ERROR  corrupted Tovmira2 command: ''"), std::string::npos) << log;
}

struct ParseCase {
  const char* name;
  std::string text;
  bool parsed;
  qvp::Tovmira2Record record;
};

TEST(Tovmira2Requests, RecordsAreReadLineByLine) {
  const std::string files = "ftOpId: 1\nfileName1: /a\nfileName2: /Volumes/D/b\n";
  const ParseCase cases[] = {
      {"complete", "appName: Tovmira2\n" + files + "computerName: ANN-MAC\nuserLoggedIn: ann\n", true,
       {"1", "/a", "/Volumes/D/b", "ANN-MAC", "ann"}},
      {"without computer and user", "appName: Tovmira2\n" + files, true, {"1", "/a", "/Volumes/D/b", "", ""}},
      {"without the last line end", "appName: Tovmira2\nftOpId: 2\nfileName1: /a\nfileName2: /b", true,
       {"2", "/a", "/b", "", ""}},
      {"a user line without a computer line loses the user", "appName: Tovmira2\n" + files + "userLoggedIn: ann\n",
       true, {"1", "/a", "/Volumes/D/b", "", ""}},
      {"a computer line without a user line", "appName: Tovmira2\n" + files + "computerName: ANN-MAC\n", true,
       {"1", "/a", "/Volumes/D/b", "ANN-MAC", ""}},
      {"lines before the header are skipped", "version: 2\n\nappName: Tovmira2\n" + files, true,
       {"1", "/a", "/Volumes/D/b", "", ""}},
      {"the header text later in a line is no header", "note appName: Tovmira2\nappName: Tovmira2\n" + files, true,
       {"1", "/a", "/Volumes/D/b", "", ""}},
      {"values are taken as written",
       "appName: Tovmira2\nftOpId: 0\nfileName1:  /a \nfileName2: /b\r\ncomputerName: \nuserLoggedIn: ann\r\n", true,
       {"0", " /a ", "/b\r", "", "ann\r"}},
      {"more after the header", "appName: Tovmira2 \n" + files, false, {}},
      {"the header with a carriage return", "appName: Tovmira2\r\n" + files, false, {}},
      {"no header", files, false, {}},
      {"an empty stream", "", false, {}},
      {"an unknown operation", "appName: Tovmira2\nftOpId: 3\nfileName1: /a\nfileName2: /b\n", false, {}},
      {"an operation with more", "appName: Tovmira2\nftOpId: 10\nfileName1: /a\nfileName2: /b\n", false, {}},
      {"no space after the colon", "appName: Tovmira2\nftOpId:1\nfileName1: /a\nfileName2: /b\n", false, {}},
      {"an empty first file", "appName: Tovmira2\nftOpId: 1\nfileName1: \nfileName2: /b\n", false, {}},
      {"an empty second file", "appName: Tovmira2\nftOpId: 1\nfileName1: /a\nfileName2: \n", false, {}},
      {"no second file", "appName: Tovmira2\nftOpId: 1\nfileName1: /a\n", false, {}},
      {"files swapped", "appName: Tovmira2\nftOpId: 1\nfileName2: /b\nfileName1: /a\n", false, {}},
  };
  for (const auto& c : cases) {
    std::istringstream lines(c.text);
    qvp::Tovmira2Record record;
    record.computerName = "stale";
    record.userLoggedIn = "stale";
    EXPECT_EQ(qvp::parseTovmira2Command(lines, record), c.parsed) << c.name;
    if (!c.parsed) continue;
    EXPECT_EQ(record.operation, c.record.operation) << c.name;
    EXPECT_EQ(record.fileName1, c.record.fileName1) << c.name;
    EXPECT_EQ(record.fileName2, c.record.fileName2) << c.name;
    EXPECT_EQ(record.computerName, c.record.computerName) << c.name;
    EXPECT_EQ(record.userLoggedIn, c.record.userLoggedIn) << c.name;
  }
}

// The optional lines never take the next record's header.
TEST(Tovmira2Requests, ConsecutiveRecordsAreAllRead) {
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"no optional lines", "appName: Tovmira2\nftOpId: 0\nfileName1: /a\nfileName2: /b\n"},
      {"a computer line only", "appName: Tovmira2\nftOpId: 0\nfileName1: /a\nfileName2: /b\ncomputerName: X\n"},
      {"both optional lines",
       "appName: Tovmira2\nftOpId: 0\nfileName1: /a\nfileName2: /b\ncomputerName: X\nuserLoggedIn: ann\n"},
  };
  for (const auto& c : cases) {
    std::istringstream lines(c.text + "appName: Tovmira2\nftOpId: 2\nfileName1: /c\nfileName2: /d\n" +
                             "computerName: BOB-MAC\nuserLoggedIn: bob\nappName: Tovmira2\nftOpId: 1\n" +
                             "fileName1: /e\nfileName2: /f");
    qvp::Tovmira2Record record;
    ASSERT_TRUE(qvp::parseTovmira2Command(lines, record)) << c.name;
    EXPECT_EQ(record.fileName1, "/a") << c.name;
    ASSERT_TRUE(qvp::parseTovmira2Command(lines, record)) << c.name;
    EXPECT_EQ(record.fileName1, "/c") << c.name;
    EXPECT_EQ(record.computerName, "BOB-MAC") << c.name;
    EXPECT_EQ(record.userLoggedIn, "bob") << c.name;
    ASSERT_TRUE(qvp::parseTovmira2Command(lines, record)) << c.name;
    EXPECT_EQ(record.fileName1, "/e") << c.name;
    EXPECT_EQ(record.computerName, "") << c.name;
    EXPECT_FALSE(qvp::parseTovmira2Command(lines, record)) << c.name;
  }
}

TEST(Tovmira2Requests, RecordsBecomeFileEventsWithTheirComputerAndUser) {
  const struct {
    const char* operation;
    bool offline;
    int type;
    const char* path;
  } cases[] = {
      {"0", false, 24, "/one"}, {"0", true, 26, "/one"}, {"1", false, 25, "/two"},
      {"1", true, 27, "/two"},  {"2", false, 9, "/two"}, {"2", true, 9, "/two"},
  };
  for (const auto& c : cases) {
    const qvp::Tovmira2Record record{c.operation, "/one", "/two", "ANN-MAC", "ann"};
    qvp::FsEvent event;
    qvp::EventParameters parameters;
    record.toEvent(c.offline, event, parameters);
    EXPECT_EQ(event.eventType, c.type) << c.operation << " " << c.offline;
    EXPECT_EQ(event.path, c.path) << c.operation << " " << c.offline;
    std::string value;
    EXPECT_TRUE(parameters.getString("computer_name", value));
    EXPECT_EQ(value, "ANN-MAC");
    EXPECT_TRUE(parameters.getString("logged_user", value));
    EXPECT_EQ(value, "ann");
  }

  // Empty values give no parameters at all.
  const qvp::Tovmira2Record bare{"1", "/one", "/two", "", ""};
  qvp::FsEvent event;
  qvp::EventParameters parameters;
  bare.toEvent(false, event, parameters);
  EXPECT_FALSE(parameters.isObject());
  const qvp::Tovmira2Record userOnly{"1", "/one", "/two", "", "ann"};
  userOnly.toEvent(false, event, parameters);
  EXPECT_FALSE(parameters.hasString("computer_name"));
  EXPECT_TRUE(parameters.hasString("logged_user"));
}

TEST(Tovmira2Requests, MalformedReportsAreAnsweredWithAnError) {
  const struct {
    const char* name;
    std::string request;
    bool corrupted;  // reported as such in the log
  } cases[] = {
      {"no empty first line", "appName: Tovmira2\nftOpId: 1\nfileName1: /a\nfileName2: /b\n", true},
      {"empty", "", true},
      {"an unknown operation", "\nappName: Tovmira2\nftOpId: 3\nfileName1: /a\nfileName2: /b\n", true},
      {"more after the header", "\nappName: Tovmira2 \nftOpId: 1\nfileName1: /a\nfileName2: /b\n", true},
      {"no second file", "\nappName: Tovmira2\nftOpId: 1\nfileName1: /a\n", true},
  };
  for (const auto& c : cases) {
    qvp_test::AgentStore agent;
    std::string reply = "stale";
    EXPECT_FALSE(qvp::executeTovmira2Command(c.request, 0, reply, agent.devices)) << c.name;
    EXPECT_EQ(reply, "ERROR") << c.name;
    EXPECT_NE(agent.root.logText().find("ERROR  corrupted Tovmira2 command: '" + qvp::detail::escapedForLog(c.request) + "'"), std::string::npos)
        << c.name << "\n"
        << agent.root.logText();
  }
}

const char SETTINGS_FILE[] = "/private/etc/qvp/options.ini";
const char DATABASE_FILE[] = "/private/etc/qvp/rights.s3db";
const char USB_DISK[] = "1\t781\t5567\tAB12\tSanDisk\tCruzer\t1";

// A shadower that copies nothing: these reports are about the event only.
class NoShadower : public qvp::FileShadower {
 public:
  using qvp::FileShadower::FileShadower;
  void handleFile(const qvp::FsEvent&, long long) const override {}
};

// The agent with file tracing running: a USB disk carrying the encrypted-USB
// application mounted on "/Volumes/USB" of a private root, and the file-system
// monitor started over a silent event device.
struct TracingAgent {
  TracingAgent() {
    root.writeFile(SETTINGS_FILE, std::string("filter_ql=") + qvp_test::ALL_EVENT_TYPES + "\n");
    makeDirectories(usb + "/Tovmira.app");
    context.reset(new qvp::QvpContext);
    context->fsEventCallbacks().replaceFileShadower(std::unique_ptr<qvp::FileShadower>(new NoShadower(*context)));
    disks.mount(*context, USB_DISK, "disk3s1", usb);
    started = devices().startFileSystemMonitor(&context->fsEventCallbacks());
  }
  ~TracingAgent() {
    devices().stopFileSystemMonitor();
    devices().joinFileSystemMonitor();
  }

  qvp::DevicesList& devices() { return context->devicesList(); }
  // The encrypted-USB events: type, file, device, computer and user.
  std::string rows() const {
    return qvp_test::eventRows(root.path(DATABASE_FILE),
                               "event_type, file_name, serial_number, computer_name, user_name",
                               "where event_type in (9, 24, 25)");
  }

  qvp_test::TempRoot root;
  std::string logFile = root.enableLog();
  std::string usb = root.path("/Volumes/USB");
  qvp_test::MountedDisks disks{root};
  qvp_test::FsEventsPeer eventDevice;
  std::unique_ptr<qvp::QvpContext> context;
  bool started = false;
};

TEST(Tovmira2Requests, ReportsAreTracedOnTheDeviceHoldingTheApplicationsFile) {
  TracingAgent agent;
  ASSERT_TRUE(agent.started);
  const struct {
    const char* name;
    std::string request;
    bool traced;
  } cases[] = {
      {"a copy out is found by the first file and names the second",
       "\nappName: Tovmira2\nftOpId: 1\nfileName1: " + agent.usb + "/a\nfileName2: /Volumes/D/b\n", true},
      {"a copy in is found by the second file and names the first",
       "\nappName: Tovmira2\nftOpId: 0\nfileName1: /Users/ann/c\nfileName2: " + agent.usb +
           "/c\ncomputerName: ANN-MAC\nuserLoggedIn: ann\n",
       true},
      {"a delete is found by the first file and names the second",
       "\nappName: Tovmira2\nftOpId: 2\nfileName1: " + agent.usb + "/d\nfileName2: " + agent.usb + "/e\n", true},
      {"a file on no known device",
       "\nappName: Tovmira2\nftOpId: 1\nfileName1: /Volumes/D/b\nfileName2: " + agent.usb + "/b\n", false},
  };
  for (const auto& c : cases) {
    std::string reply;
    EXPECT_EQ(qvp::executeTovmira2Command(c.request, 0, reply, agent.devices()), c.traced) << c.name;
    EXPECT_EQ(reply, c.traced ? "OK" : "ERROR") << c.name;
  }
  // Without the computer and user lines the agent's own names stand in.
  std::string rows = agent.rows();
  EXPECT_EQ(qvp_test::eventRows(agent.root.path(DATABASE_FILE), "event_type, file_name, serial_number",
                                "where event_type in (9, 24, 25)"),
            "25|/Volumes/D/b|AB12\n24|/Users/ann/c|AB12\n9|" + agent.usb + "/e|AB12\n");
  EXPECT_NE(rows.find("24|/Users/ann/c|AB12|ANN-MAC|ann\n"), std::string::npos) << rows;
  // The delete's row starts a line; the machine's own name may hold "9|" too.
  EXPECT_EQ(rows.find("ANN-MAC", rows.find("\n9|")), std::string::npos) << rows;
  EXPECT_NE(agent.root.logText().find("WARN   Tovmira2 report refused: no connected device holds file /Volumes/D/b"),
            std::string::npos)
      << agent.root.logText();
}

}  // namespace
