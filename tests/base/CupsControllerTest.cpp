#include "src/base/CupsController.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/DevicesList.h"
#include "app/NetworkShareManager.h"
#include "db/DbTestSupport.h"
#include "src/base/events/EventsLog.h"
#include "src/base/rights/RightsList.h"
#include "src/db/DbConnection.h"
#include "src/util/OptionsStore.h"
#include "support/CupsPeer.h"
#include "support/EnvironmentSetting.h"
#include "support/EventsLogHarness.h"
#include "support/TempRoot.h"

namespace {

using qvp::CupsController;
using qvp::DeviceStrings;
using qvp::RightItem;
using qvp_test::CupsPeer;
using qvp_test::TempRoot;

// The rights policy and settings store of an agent below a private root.
struct Agent {
  TempRoot root;
  std::string logFile = root.enableLog();
  qvp::OptionsStore options;
  qvp::DbConnection db{qvp_test::databasePath(root)};
  qvp::NetworkShareManager shares;
  qvp::DevicesList devices{db, shares};
  qvp::RightsList rights;
  qvp_test::EventsLogHarness eventsLog{options, db, devices, &rights};

  Agent() { rights.initialize(&db, nullptr, &options, &devices, &*eventsLog, nullptr, nullptr); }
  ~Agent() { rights.stopDeployQueue(); }

  // One rule for the printer with `serial`.
  void setRight(DeviceType type, const std::string& serial, int right) {
    std::vector<RightItem> rules = {
        RightItem(type, 0, 0, serial.c_str(), static_cast<DeviceRight>(right), false, "", false, "", 0)};
    ASSERT_TRUE(rights.setRights(rules, false));
  }
  DeviceStrings pass() {
    DeviceStrings lines;
    EXPECT_TRUE(CupsController().syncPrinterRights(rights, options, lines));
    return lines;
  }
  // The state the agent last gave the queue.
  std::string state(const std::string& queue) {
    std::string value;
    options.getOptionString(qvp::detail::printerStateKey(queue).c_str(), value, "<absent>");
    return value;
  }
  size_t logCount(const std::string& text) const { return qvp_test::countOf(root.logText(), text); }
};

std::string lineFor(const DeviceStrings& lines, const std::string& serial) {
  for (const qvp::DeviceString& line : lines) {
    if (line.str().find("\t" + serial + "\t") != std::string::npos) return line.str();
  }
  return "";
}

// One private scheduler for the suite: starting it takes a moment. Each test
// adds its own queues and removes them afterwards.
class CupsControllerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { peer_ = new CupsPeer; }
  static void TearDownTestSuite() {
    delete peer_;
    peer_ = nullptr;
  }

  void SetUp() override {
    if (!peer_->start()) GTEST_SKIP() << "no private CUPS scheduler could run here: " << peer_->failure();
    server_ = std::make_unique<qvp_test::EnvironmentSetting>("CUPS_SERVER", peer_->server().c_str());
    user_ = std::make_unique<qvp_test::EnvironmentSetting>("CUPS_USER", qvp_test::CUPS_CLIENT_USER);
    // libcups keeps the server and user it found first; make it look again.
    cupsSetServer(nullptr);
    cupsSetUser(nullptr);
  }
  void TearDown() override {
    if (peer_->running() || peer_->start()) {
      for (const std::string& name : queues_) peer_->remove(name);
    }
    cupsSetServer(nullptr);
    cupsSetUser(nullptr);
    server_.reset();
    user_.reset();
  }

  void addPrinter(const std::string& name, const std::string& uri) {
    ASSERT_TRUE(peer_->addPrinter(name, uri)) << name << " " << uri;
    queues_.push_back(name);
  }

  static CupsPeer* peer_;
  std::unique_ptr<qvp_test::EnvironmentSetting> server_;
  std::unique_ptr<qvp_test::EnvironmentSetting> user_;
  std::vector<std::string> queues_;
};

CupsPeer* CupsControllerTest::peer_ = nullptr;

struct PrinterCase {
  const char* name;
  const char* uri;
  int right;
  DeviceType type;
  // "Users allowed" after the pass.
  const char* users;
  const char* state;
};

const PrinterCase PRINTER_CASES[] = {
    {"usb_denied", "usb://Test/Small?serial=P1", 0, DEVICE_TYPE_LOCAL_PRINTER, "root\n", "disabled"},
    {"usb_allowed", "usb://Test/Small?serial=P2", 1, DEVICE_TYPE_LOCAL_PRINTER, "(all)\n", "enabled"},
    {"parallel_denied", "parallel:/dev/lp0", 0, DEVICE_TYPE_LOCAL_PRINTER, "root\n", "disabled"},
    {"ipp_denied", "ipp://printhost.invalid/ipp/print", 0, DEVICE_TYPE_NETWORK_PRINTER, "root\n", "disabled"},
    {"dnssd_allowed", "dnssd://Office._ipp._tcp.local/", 1, DEVICE_TYPE_NETWORK_PRINTER, "(all)\n", "enabled"},
    {"socket_right_3", "socket://10.0.0.1:9100", 3, DEVICE_TYPE_NETWORK_PRINTER, "root\n", "disabled"},
    {"socket_right_1000", "socket://10.0.0.2:9100", 1000, DEVICE_TYPE_NETWORK_PRINTER, "root\n", "disabled"},
};

TEST_F(CupsControllerTest, EachPrinterIsReportedAndSetOnceByItsRight) {
  Agent agent;
  for (const PrinterCase& c : PRINTER_CASES) addPrinter(c.name, c.uri);
  std::vector<RightItem> rules;
  for (const PrinterCase& c : PRINTER_CASES) {
    rules.emplace_back(c.type, 0, 0, c.uri, static_cast<DeviceRight>(c.right), false, "", false, "", 0);
  }
  ASSERT_TRUE(agent.rights.setRights(rules, false));

  const DeviceStrings lines = agent.pass();
  agent.pass();
  agent.pass();

  EXPECT_EQ(lines.size(), std::size(PRINTER_CASES));
  for (const PrinterCase& c : PRINTER_CASES) {
    SCOPED_TRACE(c.name);
    const qvp::DeviceString expected(c.type, 0, 0, c.uri, "", "Test Small Printer",
                                     static_cast<DeviceRight>(c.right), "");
    EXPECT_EQ(lineFor(lines, c.uri), expected.str());
    EXPECT_EQ(peer_->usersAllowed(c.name), c.users);
    EXPECT_EQ(agent.state(c.name), c.state);
    const bool denied = c.right != 1;
    EXPECT_EQ(agent.logCount(std::string("INFO   Disabling printer: ") + c.name + "."), denied ? 1u : 0u)
        << "set once, then left alone while the right stays";
  }
}

TEST_F(CupsControllerTest, ADeniedPrinterIsOpenedToAllWhenAllowedAndClosedAgain) {
  Agent agent;
  const std::string uri = "usb://Test/Small?serial=FLIP";
  addPrinter("flip", uri);
  // Kept by the printing system whatever the agent does to who may print.
  ASSERT_EQ(peer_->run("/usr/sbin/lpadmin", {"-p", "flip", "-o", "PageSize=A4"}).exitCode, 0);

  agent.setRight(DEVICE_TYPE_LOCAL_PRINTER, uri, 0);
  agent.pass();
  EXPECT_EQ(peer_->usersAllowed("flip"), "root\n");

  agent.setRight(DEVICE_TYPE_LOCAL_PRINTER, uri, 1);
  agent.pass();
  agent.pass();
  EXPECT_EQ(peer_->usersAllowed("flip"), "(all)\n");
  EXPECT_EQ(agent.state("flip"), "enabled");
  EXPECT_EQ(agent.logCount("Enabling printer: flip."), 1u);

  agent.setRight(DEVICE_TYPE_LOCAL_PRINTER, uri, 0);
  agent.pass();
  EXPECT_EQ(peer_->usersAllowed("flip"), "root\n");
  EXPECT_EQ(agent.logCount("INFO   Disabling printer: flip."), 2u);
  EXPECT_EQ(peer_->ppdChoices("flip", "PageSize"), "Letter *A4");
  EXPECT_EQ(peer_->ppdChoices("flip", "Duplex"), "*None DuplexNoTumble");
}

TEST_F(CupsControllerTest, ThePpdDefaultsFollowThePrintersOptions) {
  Agent agent;
  const std::string uri = "usb://Test/Small?serial=PPD";
  addPrinter("ppdcopy", uri);
  agent.setRight(DEVICE_TYPE_LOCAL_PRINTER, uri, 0);
  // Options saved for the queue are part of its option list.
  agent.root.writeFile("/home/.cups/lpoptions", "Dest ppdcopy PageSize=A4 Duplex=DuplexNoTumble\n");
  {
    qvp_test::EnvironmentSetting home("HOME", agent.root.path("/home").c_str());
    // libcups reads HOME once per thread.
    std::thread([&agent] { agent.pass(); }).join();
  }

  EXPECT_EQ(peer_->usersAllowed("ppdcopy"), "root\n");
  EXPECT_EQ(peer_->ppdChoices("ppdcopy", "PageSize"), "Letter *A4");
  EXPECT_EQ(peer_->ppdChoices("ppdcopy", "Duplex"), "None *DuplexNoTumble");
}

TEST_F(CupsControllerTest, APrinterThatRejectsJobsIsNeitherReportedNorChanged) {
  Agent agent;
  const std::string uri = "usb://Test/Small?serial=REJ";
  addPrinter("rejecting", uri);
  ASSERT_TRUE(peer_->reject("rejecting"));
  agent.setRight(DEVICE_TYPE_LOCAL_PRINTER, uri, 0);

  EXPECT_EQ(lineFor(agent.pass(), uri), "");
  EXPECT_EQ(peer_->usersAllowed("rejecting"), "(all)\n");
  EXPECT_EQ(agent.state("rejecting"), "<absent>");
}

TEST_F(CupsControllerTest, AClassIsChangedAsAClass) {
  Agent agent;
  addPrinter("member", "usb://Test/Small?serial=MEMBER");
  ASSERT_TRUE(peer_->addToClass("member", "office"));
  queues_.insert(queues_.begin(), "office");
  // A class has no device of its own; the scheduler names it "file:///dev/null".
  agent.setRight(DEVICE_TYPE_NETWORK_PRINTER, "file:///dev/null", 0);

  const DeviceStrings lines = agent.pass();
  EXPECT_EQ(peer_->usersAllowed("office"), "root\n");
  EXPECT_EQ(peer_->usersAllowed("member"), "(all)\n") << "the member printer has its own right";
  EXPECT_EQ(lineFor(lines, "file:///dev/null"), "2d\t0\t0\tfile:///dev/null\t\tLocal Printer Class\t0\t");
  EXPECT_EQ(agent.logCount("Failed to set printer options"), 0u) << agent.root.logText();
}

// Every queue keeps its own state, whatever its name: two denied printers whose
// names differ only where a key could not hold the name are both restricted.
TEST_F(CupsControllerTest, EveryQueueNameHasAStateKeyOfItsOwn) {
  const struct {
    const char* first;
    const char* second;
  } pairs[] = {{"office=2", "office_2"}, {"office%3D2", "office=2"}, {"a%25", "a%"}};
  for (const auto& pair : pairs) {
    SCOPED_TRACE(std::string(pair.first) + " and " + pair.second);
    EXPECT_NE(qvp::detail::printerStateKey(pair.first), qvp::detail::printerStateKey(pair.second));
  }

  Agent agent;
  const std::string firstUri = "usb://Test/Small?serial=A=1";
  const std::string secondUri = "usb://Test/Small?serial=B2";
  addPrinter("office=2", firstUri);
  addPrinter("office_2", secondUri);
  std::vector<RightItem> rules;
  for (const std::string& uri : {firstUri, secondUri}) {
    rules.emplace_back(DEVICE_TYPE_LOCAL_PRINTER, 0, 0, uri.c_str(), static_cast<DeviceRight>(0), false, "", false, "",
                       0);
  }
  ASSERT_TRUE(agent.rights.setRights(rules, false));
  agent.pass();
  EXPECT_EQ(peer_->usersAllowed("office=2"), "root\n");
  EXPECT_EQ(peer_->usersAllowed("office_2"), "root\n") << "the second denied printer is restricted too";
  std::string value;
  EXPECT_TRUE(agent.options.getOptionString("#v:printer_office%3D2", value, ""));
  EXPECT_EQ(value, "disabled");
  EXPECT_TRUE(agent.options.getOptionString("#v:printer_office_2", value, ""));
  EXPECT_EQ(value, "disabled");
}

// Several queues may print to one printer, and its right is that of the
// printer: each queue is restricted and opened again on its own.
TEST_F(CupsControllerTest, EveryQueueOfAPrinterFollowsItsRight) {
  const struct {
    const char* label;
    const char* firstUri;
    const char* secondUri;
    const char* serial;
  } cases[] = {
      {"same device URI", "socket://10.0.0.9:9100", "socket://10.0.0.9:9100", "socket://10.0.0.9:9100"},
      // The scheduler lists a device URI without its credentials.
      {"URIs that differ in their credentials", "ipp://alice:one@printhost.invalid/ipp/print",
       "ipp://bob:two@printhost.invalid/ipp/print", "ipp://printhost.invalid/ipp/print"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Agent agent;
    addPrinter("office", c.firstUri);
    addPrinter("office_duplex", c.secondUri);

    agent.setRight(DEVICE_TYPE_NETWORK_PRINTER, c.serial, 0);
    agent.pass();
    agent.pass();
    EXPECT_EQ(peer_->usersAllowed("office"), "root\n");
    EXPECT_EQ(peer_->usersAllowed("office_duplex"), "root\n");

    agent.setRight(DEVICE_TYPE_NETWORK_PRINTER, c.serial, 1);
    agent.pass();
    EXPECT_EQ(peer_->usersAllowed("office"), "(all)\n");
    EXPECT_EQ(peer_->usersAllowed("office_duplex"), "(all)\n");
    EXPECT_EQ(agent.state("office"), "enabled");
    EXPECT_EQ(agent.state("office_duplex"), "enabled");

    for (const char* queue : {"office", "office_duplex"}) peer_->remove(queue);
    queues_.clear();
  }
}

TEST_F(CupsControllerTest, TheStateIsStoredOnlyOnceTheChangeWasApplied) {
  Agent agent;
  const std::string uri = "ipp://printhost.invalid/ipp/down";
  addPrinter("down", uri);
  agent.setRight(DEVICE_TYPE_NETWORK_PRINTER, uri, 0);

  // The printing system goes away between listing the printer and changing it.
  cups_dest_t* destinations = nullptr;
  const int count = cupsGetDests(&destinations);
  cups_dest_t* destination = cupsGetDest("down", nullptr, count, destinations);
  ASSERT_NE(destination, nullptr);
  peer_->stop();
  DeviceStrings lines;
  qvp::detail::ChangePrinterPermissionsIfChanged change(agent.rights, agent.options, lines);
  EXPECT_TRUE(change(destination));
  cupsFreeDests(count, destinations);
  EXPECT_EQ(agent.state("down"), "<absent>");
  EXPECT_EQ(agent.logCount("ERROR  Unable to connect to server: "), 1u);

  // A whole pass without it reports and changes nothing.
  EXPECT_TRUE(agent.pass().empty());
  EXPECT_EQ(agent.state("down"), "<absent>");

  ASSERT_TRUE(peer_->start()) << peer_->failure();
  cupsSetServer(nullptr);
  EXPECT_EQ(peer_->usersAllowed("down"), "(all)\n");
  agent.pass();
  EXPECT_EQ(peer_->usersAllowed("down"), "root\n");
  EXPECT_EQ(agent.state("down"), "disabled");
}

TEST_F(CupsControllerTest, ADeviceUriPasswordNeverLeavesThePrintingSystem) {
  Agent agent;
  addPrinter("secret", "ipp://alice:s3cret@printhost.invalid/ipp/print");
  std::vector<RightItem> noRules;
  ASSERT_TRUE(agent.rights.setRights(noRules, false));

  const DeviceStrings lines = agent.pass();
  agent.options.commit();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].str().find("s3cret"), std::string::npos) << lines[0].str();
  EXPECT_NE(lines[0].str().find("printhost.invalid/ipp/print"), std::string::npos) << lines[0].str();
  EXPECT_EQ(agent.root.logText().find("s3cret"), std::string::npos);
  EXPECT_EQ(agent.root.readFile("/private/etc/qvp/options.ini").find("s3cret"), std::string::npos);

  // The change sent back the printer's options without touching its credentials.
  peer_->stop();
  EXPECT_EQ(peer_->storedDeviceUri("secret"), "ipp://alice:s3cret@printhost.invalid/ipp/print");
}

struct UriCase {
  const char* uri;
  const char* serial;
};

TEST(CupsPrinterSerial, APasswordIsRemovedFromTheDeviceUri) {
  const UriCase cases[] = {
      {"ipp://alice:s3cret@host/ipp/print", "ipp://alice@host/ipp/print"},
      {"smb://DOMAIN;bob:pa:ss@server/queue", "smb://DOMAIN;bob@server/queue"},
      {"ipps://carol:x@host:631", "ipps://carol@host:631"},
      {"lpd://dave@host/queue", "lpd://dave@host/queue"},
      {"socket://10.0.0.1:9100", "socket://10.0.0.1:9100"},
      {"usb://Test/Small?serial=A@B:C", "usb://Test/Small?serial=A@B:C"},
      {"parallel:/dev/lp0", "parallel:/dev/lp0"},
      {"http://:only@host/", "http://@host/"},
      {"", ""},
  };
  for (const UriCase& c : cases) EXPECT_EQ(qvp::detail::withoutPassword(c.uri), c.serial) << c.uri;
}

TEST(CupsPrinterSerial, LocalPrintersAreToldByTheirScheme) {
  const std::pair<const char*, bool> cases[] = {
      {"usb://Test/Small", true},       {"parallel:/dev/lp0", true},  {"serial:/dev/ttyS0", true},
      {"canon://x", true},              {"epson://x", true},          {"cntdbmu://x", true},
      {"ipp://host/printers/x", false}, {"dnssd://Office/", false},   {"socket://10.0.0.1", false},
      {"usbx://x", false},              {"file:///dev/null", false},
  };
  for (const auto& c : cases) {
    cups_option_t* options = nullptr;
    const int count = cupsAddOption("device-uri", c.first, 0, &options);
    cups_dest_t destination = {};
    destination.name = const_cast<char*>("queue");
    destination.num_options = count;
    destination.options = options;
    EXPECT_EQ(qvp::detail::FilterLocalPrinters()(&destination), c.second) << c.first;
    cupsFreeOptions(count, options);
  }
  cups_dest_t withoutUri = {};
  EXPECT_FALSE(qvp::detail::FilterLocalPrinters()(&withoutUri));
}

}  // namespace
