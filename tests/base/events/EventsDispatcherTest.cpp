#include "src/base/events/EventsDispatcher.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <tinyxml.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/DevicesList.h"
#include "app/NetworkShareManager.h"
#include "db/DbTestSupport.h"
#include "fsevent/FileShadower.h"
#include "fsevent/FsEvent.h"
#include "src/base/CapScanCallback.h"
#include "src/base/DaemonGlobals.h"
#include "src/base/QvpContext.h"
#include "src/base/server/QvpServerClient.h"
#include "src/db/DbConnection.h"
#include "src/dlp/cap/discovery/PersistentScanCache.h"
#include "src/dlp/cap/RizEzeEmailTransferInfo.h"
#include "src/dlp/cap/ScanContext.h"
#include "src/dlp/cap/ScannedFile.h"
#include "src/dlp/cap/ThreatReporting.h"
#include "src/dlp/cap/contextual_scan/MatchInfo.h"
#include "src/util/FileDescriptor.h"
#include "src/util/OptionsStore.h"
#include "support/EventsLogHarness.h"
#include "support/HttpsPeer.h"
#include "support/NotifierListener.h"
#include "support/ServerConversation.h"
#include "support/SoapRequestReader.h"
#include "support/TempRoot.h"
#include "support/WaitUntil.h"

namespace {

using qvp::EventsDispatcher;
using qvp_test::TempRoot;
using qvp_test::waitUntil;

// Every column a content finding fills.
const char FINDING_COLUMNS[] =
    "event_type, serial_number, vendor_name, product_name, file_name, file_size, file_type, event_data, hide_notif, "
    "file_hash";

// One finding as a scanner reports it: what the scan context carries and the
// callback's own arguments.
struct Finding {
  std::string path = "/Users/ann/report.txt";
  cf::FileOperation operation = cf::FILE_OPERATION_TRANSFER;
  std::string itemName;
  bool inMetadata = false;
  std::string destination;
  cf::RizEzeEmailTransferInfo* emailInfo = nullptr;
  int64_t fileSize = 0;
  bool notAFile = false;
  std::string contentHash = "0123456789abcdef0123456789abcdef";
  std::string processName = "Finder";

  std::string threatName = "keyword";
  // Only the first `matchedLength` bytes are the match: the engine passes text
  // that is not NUL-terminated.
  std::string matched = "secret";
  size_t matchedLength = std::string::npos;
  ActionType action = ACTION_TYPE_REPORT;
  std::string policyName = "Secrets";
  bool hideNotifications = false;
  std::string ruleName = "Keywords";
  unsigned long long objectId = 0;
  int blockFailedErrno = 0;
  // The file its scan read; null: none (content that is not a file, or a
  // finding of a scan that read no file of its own).
  std::shared_ptr<const qvp::FileDescriptor> file;

  cf::ScanContext context() const {
    cf::ScanContext scan(path, cf::PolicySet(), nullptr, operation, nullptr, nullptr, nullptr,
                         cf::ProcessInfo(processName.c_str()), destination.c_str(), emailInfo);
    scan.itemName = itemName;
    scan.inMetadata = inMetadata;
    scan.fileSize = fileSize;
    scan.notAFile = notAFile;
    scan.contentHash = contentHash;
    scan.blockFailedErrno = blockFailedErrno;
    scan.contentFile = file;
    return scan;
  }
  size_t length() const { return matchedLength == std::string::npos ? matched.size() : matchedLength; }
};

// `path` opened as a scan opens the file it reads.
std::shared_ptr<const qvp::FileDescriptor> openedFile(const std::string& path) {
  auto file = std::make_shared<const qvp::FileDescriptor>(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  EXPECT_TRUE(file->valid()) << path;
  return file;
}

// A finding told apart from the others by its threat name.
Finding named(const std::string& threatName) {
  Finding finding;
  finding.threatName = threatName;
  return finding;
}

// A finding of personal data, `matchedLength` bytes of `matched` (all of it by
// default), reported from Safari under policy "PII" and rule "Numbers".
Finding personalData(const std::string& threatName, const std::string& matched,
                     size_t matchedLength = std::string::npos) {
  Finding finding = named(threatName);
  finding.matched = matched;
  finding.matchedLength = matchedLength;
  finding.processName = "Safari";
  finding.policyName = "PII";
  finding.ruleName = "Numbers";
  return finding;
}

// A discovery cache that never knows a file, with the wait for its hash job
// skipped: a file without a reported hash is hashed directly, at once.
class EmptyDiscoveryCache : public scan_persist::IPersistentScanCache {
 public:
  std::unique_ptr<scan_persist::IFileInfo> getInfo(const std::string& path) const override {
    (void)path;
    return nullptr;
  }
  void setInfo(const scan_persist::IFileInfo& info) override { (void)info; }
  bool priorityHashJob(const std::string& path) override {
    (void)path;
    return true;
  }

  qvp::EventsLog::HashSource source() {
    qvp::EventsLog::HashSource hashSource;
    hashSource.cache = this;
    hashSource.wait = [](std::chrono::milliseconds) {};
    return hashSource;
  }
};

// A dispatcher over a real events log that keeps every type, in a real database
// below a private root; no file shadowing.
struct Dispatch : qvp_test::AgentStore {
  explicit Dispatch(const char* maxEventsInQueue = nullptr) {
    if (maxEventsInQueue != nullptr) options.setOptionString("max_events_in_queue", maxEventsInQueue, false);
    events.log->setHashSource(cache.source());
    dispatcher.reset(new EventsDispatcher(*events, nullptr, options));
  }

  void add(const Finding& finding) {
    dispatcher->addEvent(finding.context(), finding.threatName.c_str(), finding.matched.c_str(), finding.length(),
                         finding.action, finding.policyName.c_str(), finding.hideNotifications,
                         finding.ruleName.c_str(), finding.objectId);
  }
  long long storedCount() { return events.log->getLogItemsCount(""); }
  bool waitForRows(long long count) {
    return waitUntil([&] { return storedCount() >= count; });
  }
  bool waitUntilQueued(size_t count) {
    return waitUntil([&] { return dispatcher->queuedCount() == count; });
  }
  std::string rows(const std::string& columns) const { return qvp_test::eventRows(dbPath, columns); }

  EmptyDiscoveryCache cache;
  qvp_test::EventsLogHarness events{options, db, devices};
  std::unique_ptr<EventsDispatcher> dispatcher;
};

// Keeps the database connection's lock while it lives, as any open statement
// does: the dispatcher thread then blocks inside the insert of the finding it
// took off the queue, and the findings after it wait in the queue.
class HeldConnection {
 public:
  explicit HeldConnection(qvp::DbConnection& db) : statement_(db.createStatement("select 1")) {}
  void release() { statement_.close(); }

 private:
  qvp::DbStatement statement_;
};

// Destroys the dispatcher while its thread is blocked on `held`: once the
// destructor has begun (`waiting` findings still wait, in memory or spilled),
// the connection is released and the destruction must complete.
void destroyWhileStoring(Dispatch& dispatch, HeldConnection& held, size_t waiting) {
  EventsDispatcher* dispatcher = dispatch.dispatcher.release();
  std::atomic<bool> destroyed(false);
  std::thread destroyer([dispatcher, &destroyed] {
    delete dispatcher;
    destroyed = true;
  });
  EXPECT_TRUE(waitUntil([&] { return dispatcher->stopRequested(); }));
  EXPECT_EQ(dispatcher->queuedCount(), waiting);
  EXPECT_FALSE(destroyed.load()) << "the destructor waits for the finding being stored";
  held.release();
  EXPECT_TRUE(waitUntil([&] { return destroyed.load(); })) << "the thread ends after the finding it stores";
  destroyer.join();
}

// The lines of the sqlite3 tool's output.
std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// A dispatcher whose events log also shows its rows to the console user
// through the notifier, played by the test, and uploads them as quick logs to a
// management server played by an HTTPS peer that accepts them.
struct ShownAndUploaded : Dispatch {
  ShownAndUploaded() {
    EXPECT_TRUE(peer.started());
    options.setOptionString("ws_cafile", peer.certificates().caFile.c_str(), false);
    client.reset(new qvp::QvpServerClient("127.0.0.1", qvp_test::SERVER_COMMAND, peer.port(), nullptr, &options));
    qvp_test::CannedReply accepted;
    accepted.status = 200;
    accepted.contentType = qvp_test::SOAP_CONTENT_TYPE;
    accepted.body = qvp_test::soapReply("QuickLogs", qvp_test::textItem("quickCode", "0"));
    peer.setReply(qvp_test::SERVER_COMMAND_PATH, accepted);
  }

  qvp_test::NotifierListener notifier;
  qvp_test::HttpsPeer peer{root.path("/peer")};
  std::unique_ptr<qvp::QvpServerClient> client;
};

// The finding details ("FileNameType") of each item of a quick-log document.
std::vector<std::string> uploadedDetails(const std::string& body) {
  TiXmlDocument document;
  document.Parse(body.c_str());
  const TiXmlElement* quickLogs = qvp_test::requestElementOf(document);
  const TiXmlElement* request = quickLogs != nullptr ? quickLogs->FirstChildElement("m:request") : nullptr;
  std::vector<std::string> details;
  if (request == nullptr) return details;
  for (const TiXmlElement* item = request->FirstChildElement("m:item"); item != nullptr;
       item = item->NextSiblingElement("m:item")) {
    details.push_back(qvp_test::textOf(qvp_test::childrenOf(item), "m:FileNameType"));
  }
  return details;
}

}  // namespace

TEST(EventsDispatcher, ActionAndOperationChooseTheEventType) {
  struct Case {
    const char* message;
    ActionType action;
    cf::FileOperation operation;
    unsigned long long objectId;
    const char* row;
    int blockFailedErrno = 0;
  };
  // Columns: event_type, serial_number, vendor_name, product_name, event_data.
  const Case cases[] = {
      {"reported transfer", ACTION_TYPE_REPORT, cf::FILE_OPERATION_TRANSFER, 77, "28||||"},
      {"blocked transfer", ACTION_TYPE_BLOCK, cf::FILE_OPERATION_TRANSFER, 77, "29||||"},
      {"blocked clipboard text", ACTION_TYPE_BLOCK, cf::FILE_OPERATION_CLIPBOARD, 0, "29||||"},
      {"data-at-rest finding, reported", ACTION_TYPE_REPORT, cf::FILE_OPERATION_DISCOVERY_SCAN, 12345678901234ULL,
       "31|12345678901234|||17"},
      {"data-at-rest finding, blocked", ACTION_TYPE_BLOCK, cf::FILE_OPERATION_DISCOVERY_SCAN, 5, "31|5|||17"},
      {"data-at-rest action, reported", ACTION_TYPE_REPORT, cf::FILE_OPERATION_DISCOVERY_REPORT,
       18446744073709551615ULL, "32|18446744073709551615|quarantine|moved|Rules|17"},
      {"data-at-rest action, blocked", ACTION_TYPE_BLOCK, cf::FILE_OPERATION_DISCOVERY_REPORT, 9,
       "32|9|quarantine|moved|Rules|17"},
      {"blocked transfer whose file could not be moved away", ACTION_TYPE_BLOCK, cf::FILE_OPERATION_TRANSFER, 77,
       "28||||block failed: errno 1, Operation not permitted", EPERM},
      {"reported transfer beside a failed move", ACTION_TYPE_REPORT, cf::FILE_OPERATION_TRANSFER, 77, "28||||", EPERM},
  };
  const size_t count = sizeof(cases) / sizeof(cases[0]);
  Dispatch d;
  for (const Case& c : cases) {
    Finding finding;
    finding.action = c.action;
    finding.operation = c.operation;
    finding.objectId = c.objectId;
    finding.blockFailedErrno = c.blockFailedErrno;
    // Data-at-rest findings carry "rule|scan id"; actions their action and result.
    finding.threatName = "quarantine";
    finding.matched = "moved";
    finding.ruleName = "Rules|17";
    d.add(finding);
  }
  ASSERT_TRUE(d.waitForRows(count));
  const std::vector<std::string> rows =
      linesOf(d.rows("event_type, serial_number, vendor_name, product_name, event_data"));
  ASSERT_EQ(rows.size(), count);
  for (size_t i = 0; i < count; ++i) EXPECT_EQ(rows[i], cases[i].row) << cases[i].message;
}

TEST(EventsDispatcher, FindingFillsEveryContentColumn) {
  Dispatch d;
  const std::string file = d.root.path("/Users/ann/Budget.xlsx");
  d.root.writeFile("/Users/ann/Budget.xlsx", "abc");

  Finding reported;
  reported.path = file;
  reported.fileSize = 4096;
  reported.threatName = "ssn/us";
  reported.matched = "123-45-6789";
  reported.processName = "Mail";
  reported.policyName = "PII";
  reported.ruleName = "US numbers";
  reported.hideNotifications = true;
  // Without the hash of its scan it has none: no file is read for it.
  reported.contentHash.clear();
  d.add(reported);

  Finding finding;
  finding.operation = cf::FILE_OPERATION_DISCOVERY_SCAN;
  finding.objectId = 31337;
  finding.path = "/Volumes/Share/plan.docx";
  finding.fileSize = 12;
  finding.ruleName = "Scan rule|42";
  d.add(finding);

  ASSERT_TRUE(d.waitForRows(2));
  EXPECT_EQ(d.rows(FINDING_COLUMNS),
            "28||||" + file +
                "|4096|ssn/us|XXXXXXX6789|Mail|PII|US numbers||1|\n"
                "31|31337|||/Volumes/Share/plan.docx|12|keyword|secret|Finder|Secrets|Scan rule|42|0|"
                "0123456789abcdef0123456789abcdef\n");
  EXPECT_EQ(d.rows("event_state, field_size, device_type"), "0|190|0\n0|190|0\n");
}

TEST(EventsDispatcher, ReportedPathNamesTheItemMetadataDestinationAndEnvelope) {
  cf::RizEzeEmailTransferInfo envelope;
  envelope.from = "Ann <ann@example.com>";
  envelope.to = "Bob <bob@example.com>;<cy@example.com>";
  const std::string longPath = "/Users/ann/" + std::string(1000, 'p');
  const std::string longItem = std::string(100, 'i');
  struct Case {
    const char* message;
    std::string path;
    std::string itemName;
    bool inMetadata;
    std::string destination;
    cf::RizEzeEmailTransferInfo* emailInfo;
    std::string fileName;
  };
  const Case cases[] = {
      {"a file", "/d/a.txt", "", false, "", nullptr, "/d/a.txt"},
      {"document metadata", "/d/a.docx", "", true, "", nullptr, "/d/a.docx*[ (Metadata)]"},
      {"archive member", "/d/a.zip", "b.txt", false, "", nullptr, "/d/a.zip*[b.txt]"},
      {"metadata of an archive member", "/d/a.zip", "b.docx", true, "", nullptr, "/d/a.zip*[b.docx (Metadata)]"},
      {"a member path is cut to 1023 characters", longPath, longItem, false, "", nullptr,
       (longPath + "*[" + longItem + "]").substr(0, 1023)},
      {"the cut comes before the destination", longPath, longItem, true, "/Volumes/USB", nullptr,
       (longPath + "*[" + longItem + " (Metadata)]").substr(0, 1023) + " -> /Volumes/USB"},
      {"a path without a member is not cut", longPath, "", true, "", nullptr, longPath + "*[ (Metadata)]"},
      {"destination", "/d/a.txt", "", false, "/Volumes/USB", nullptr, "/d/a.txt -> /Volumes/USB"},
      {"e-mail envelope", "/d/a.txt", "", false, "smtp.example.com", &envelope,
       "/d/a.txt -> smtp.example.com -- Sender = Ann [ann@example.com] Recipients = "
       "Bob [bob@example.com];[cy@example.com]"},
  };
  const size_t count = sizeof(cases) / sizeof(cases[0]);
  Dispatch d;
  for (const Case& c : cases) {
    Finding finding;
    finding.path = c.path;
    finding.itemName = c.itemName;
    finding.inMetadata = c.inMetadata;
    finding.destination = c.destination;
    finding.emailInfo = c.emailInfo;
    d.add(finding);
  }
  ASSERT_TRUE(d.waitForRows(count));
  const std::vector<std::string> rows = linesOf(d.rows("file_name"));
  ASSERT_EQ(rows.size(), count);
  for (size_t i = 0; i < count; ++i) EXPECT_EQ(rows[i], cases[i].fileName) << cases[i].message;
}

TEST(EventsDispatcher, EnvelopeTextShowsAngleBracketsAsSquareOnes) {
  struct Case {
    const char* from;
    const char* to;
    const char* cc;
    const char* bcc;
    const char* text;
  };
  const Case cases[] = {
      {"Ann <ann@x.com>", "<bob@y.com>;Cy <cy@z.com>", "", "",
       " -- Sender = Ann [ann@x.com] Recipients = [bob@y.com];Cy [cy@z.com]"},
      {"ann@x.com", "bob@y.com", "<cc@y.com>", "<bcc@y.com>",
       " -- Sender = ann@x.com Recipients = bob@y.com;[cc@y.com];[bcc@y.com]"},
      {"ann@x.com", "bob@y.com", "", "bcc@y.com", " -- Sender = ann@x.com Recipients = bob@y.com;bcc@y.com"},
      {"", "bob@y.com", "", "", " Recipients = bob@y.com"},
      {"ann@x.com", "", "", "", " -- Sender = ann@x.com"},
      {"", "", "", "", ""},
  };
  for (const Case& c : cases) {
    cf::RizEzeEmailTransferInfo info;
    info.from = c.from;
    info.to = c.to;
    info.cc = c.cc;
    info.bcc = c.bcc;
    // The text is appended; what the caller had stays as it was.
    std::string out = "/d/<draft>.eml";
    EventsDispatcher::composeEmailInfoStr(&info, out);
    EXPECT_EQ(out, std::string("/d/<draft>.eml") + c.text) << c.from << " / " << c.to;
  }
}

TEST(EventsDispatcher, MatchedTextIsMaskedByThreatName) {
  struct Case {
    const char* threatName;
    std::string matched;
    size_t matchedLength;
    const char* stored;
  };
  const Case cases[] = {
      {"ssn/us", "123-45-6789", 11, "XXXXXXX6789"},
      {"ssn/us", "6789", 4, "6789"},
      {"ssn/kr", "12345", 5, "X2345"},
      {"ssn/us", "123-45-6789 and more", 11, "XXXXXXX6789"},
      {"credit-card/visa", "4111111111111111", 16, "4111111XXXXXXXXX"},
      {"credit-card/amex", "4111111", 7, "4111111"},
      {"credit-card/mastercard", "55555555", 8, "5555555X"},
      {"credit-card/visa", "4111111111111111, exp 12/30", 16, "4111111XXXXXXXXX"},
      {"keyword", "secret words and more", 12, "secret words"},
      {"my-ssn", "123-45-6789", 11, "123-45-6789"},
      {"id-like/fr", "880692310285", 12, "880692310285"},
      {"iban", "4111111111111111", 16, "XXXXXXXXXXXX1111"},
      {"iban", "DE89", 4, "DE89"},
      {"id", "880692310285", 12, "XXXXXXXX0285"},
      // Characters are counted, not bytes: each full-width digit takes three.
      {"id/cn/foreign", "１２３４５６", 18, "XX３４５６"},
      {"credit-card/jcb", "３５２８００００", 24, "３５２８０００X"},
      {"phone-number/us", "(555) 123-4567", 14, "(555) 123-4567"},
  };
  Dispatch d;
  std::string expected;
  for (const Case& c : cases) {
    d.add(personalData(c.threatName, c.matched, c.matchedLength));
    expected += std::string(c.threatName) + "|" + c.stored + "|Safari|PII|Numbers\n";
  }
  ASSERT_TRUE(d.waitForRows(sizeof(cases) / sizeof(cases[0])));
  EXPECT_EQ(d.rows("file_type"), expected);
}

TEST(EventsDispatcher, FindingsAreStoredUploadedAndShownMaskedByFamily) {
  struct Case {
    const char* threatName;
    const char* matched;
    const char* masked;
  };
  const Case cases[] = {
      {"ssn/us", "123-45-6789", "XXXXXXX6789"},
      {"id/fr", "880692310285", "XXXXXXXX0285"},
      {"passport/de", "C01X00T47", "XXXXX0T47"},
      {"driving-license/gb", "MORGA753116SM9IJ", "XXXXXXXXXXXXM9IJ"},
      {"tax-id/us", "12-3456789", "XXXXXX6789"},
      {"health-insurance-number/gb", "943 476 5919", "XXXXXXXX5919"},
      {"iban", "de89 3704 0044 0532 0130 00", "XXXXXXXXXXXXXXXXXXXXXXX0 00"},
      {"bank-account", "000123456789", "XXXXXXXX6789"},
      {"credit-card/visa", "4111 1111 1111 1111", "4111 11XXXXXXXXXXXX"},
      // Contact details are reported as found.
      {"phone-number/us", "(555) 123-4567", "(555) 123-4567"},
      {"address/in", "221B Baker Street", "221B Baker Street"},
      {"e-mail", "ann@example.com", "ann@example.com"},
  };
  const size_t count = sizeof(cases) / sizeof(cases[0]);
  ShownAndUploaded d;
  for (const Case& c : cases) d.add(personalData(c.threatName, c.matched));
  ASSERT_TRUE(d.waitForRows(count));
  const std::vector<std::string> stored = linesOf(d.rows("file_type"));

  ASSERT_EQ(d.events.log->processUserNotificationEvents(static_cast<int>(count)), static_cast<int>(count));
  const std::vector<std::string> shown = d.notifier.requests();

  bool accepted = false;
  ASSERT_EQ(d.events.log->processQuickLogEvents(d.client.get(), static_cast<int>(count), accepted,
                                                qvp::EVENT_STATE_NOTIFIED),
            static_cast<int>(count));
  EXPECT_TRUE(accepted);
  const std::vector<qvp_test::RecordedRequest> sent = d.peer.requests();
  ASSERT_EQ(sent.size(), 1u);
  const std::vector<std::string> uploaded = uploadedDetails(sent[0].body);

  ASSERT_EQ(stored.size(), count);
  ASSERT_EQ(shown.size(), count);
  ASSERT_EQ(uploaded.size(), count);
  for (size_t i = 0; i < count; ++i) {
    const Case& c = cases[i];
    const std::string threat = c.threatName;
    EXPECT_EQ(stored[i], threat + "|" + c.masked + "|Safari|PII|Numbers") << threat;
    EXPECT_EQ(uploaded[i], threat + "|" + c.masked + "|Safari|PII|Numbers") << threat;
    EXPECT_EQ(shown[i], "cf_threat:/Users/ann/report.txt:" + threat + ":" + c.masked + ":Safari:PII:Numbers:0:")
        << threat;
    if (std::string(c.matched) != c.masked) {
      EXPECT_EQ(sent[0].body.find(c.matched), std::string::npos) << threat << " is uploaded in clear";
    }
  }
}

TEST(EventsDispatcher, ReportedContentHashIsStoredAsTheFileHash) {
  struct Case {
    const char* message;
    bool notAFile;
    const char* contentHash;
    const char* fileHash;
  };
  const Case cases[] = {
      {"the reported hash wins over the file's own", false, "0123456789abcdef0123456789abcdef",
       "0123456789abcdef0123456789abcdef"},
      {"without a reported hash the file is not read by its path", false, "", ""},
      {"clipboard text with a hash", true, "fedcba9876543210fedcba9876543210", "fedcba9876543210fedcba9876543210"},
      {"clipboard text without a hash", true, "", ""},
  };
  const size_t count = sizeof(cases) / sizeof(cases[0]);
  Dispatch d;
  d.root.writeFile("/Users/ann/notes.txt", "abc");
  for (const Case& c : cases) {
    Finding finding;
    finding.path = d.root.path("/Users/ann/notes.txt");
    finding.notAFile = c.notAFile;
    finding.contentHash = c.contentHash;
    d.add(finding);
  }
  ASSERT_TRUE(d.waitForRows(count));
  const std::vector<std::string> rows = linesOf(d.rows("file_hash"));
  ASSERT_EQ(rows.size(), count);
  for (size_t i = 0; i < count; ++i) EXPECT_EQ(rows[i], cases[i].fileHash) << cases[i].message;
}

TEST(EventsDispatcher, StartOfADataAtRestJobDeletesItsStoredRowsAndQueuesNothing) {
  Dispatch d;
  for (int type : {28, 31, 1, 32, 31, 29}) ASSERT_GT(d.events.log->addEvent(qvp::Event(type, nullptr)), 0);

  Finding start;
  start.operation = cf::FILE_OPERATION_DISCOVERY_START;
  start.action = ACTION_TYPE_BLOCK;
  start.objectId = 8;
  d.add(start);
  EXPECT_EQ(d.rows("event_type"), "28\n1\n29\n") << "deleted before the call returns";
  EXPECT_EQ(d.dispatcher->queuedCount(), 0u);

  // Findings are stored in order: once the next one is in, nothing of the
  // start was.
  d.add(named("after the start"));
  ASSERT_TRUE(d.waitForRows(4));
  EXPECT_EQ(d.rows("event_type, file_type"),
            "28|\n1|\n29|\n28|after the start|secret|Finder|Secrets|Keywords\n");
}

TEST(EventsDispatcher, QueueHoldsAtMostTheConfiguredNumberOfWaitingFindings) {
  struct Case {
    const char* setting;
    size_t limit;
  };
  const Case cases[] = {{"5", 5}, {"1", 1}, {"0", 1000}, {"-3", 1000}, {nullptr, 1000}};
  for (const Case& c : cases) {
    const std::string label = c.setting != nullptr ? c.setting : "absent";
    Dispatch d(c.setting);
    HeldConnection held(d.db);
    d.add(named("being stored"));
    // The finding the thread took does not count against the bound.
    ASSERT_TRUE(d.waitUntilQueued(0)) << label;
    for (size_t i = 0; i <= c.limit; ++i) d.add(named("waiting " + std::to_string(i)));
    EXPECT_EQ(d.dispatcher->queuedCount(), c.limit + 1) << label;
    EXPECT_EQ(d.dispatcher->spilledCount(), 1u) << label << ": the one past the bound is spilled";
    // Stopped, the dispatcher drops what waits.
    destroyWhileStoring(d, held, c.limit + 1);
    EXPECT_EQ(d.rows("file_type"), "being stored|secret|Finder|Secrets|Keywords\n") << label;
  }
}

// A finding that meets a full queue neither waits for room nor is dropped: it
// is spilled, and so are those after it until the thread reaches the spill, and
// all are stored in order.
TEST(EventsDispatcher, AFullQueueSpillsTheNextFindingsAndStoresThemInOrder) {
  Dispatch d("5");
  HeldConnection held(d.db);
  d.add(named("f0"));
  ASSERT_TRUE(d.waitUntilQueued(0));
  for (int i = 1; i <= 7; ++i) d.add(named("f" + std::to_string(i)));
  EXPECT_EQ(d.dispatcher->queuedCount(), 7u);
  EXPECT_EQ(d.dispatcher->spilledCount(), 2u);
  held.release();
  ASSERT_TRUE(d.waitForRows(8));
  ASSERT_TRUE(d.waitUntilQueued(0));
  d.add(named("f8"));
  ASSERT_TRUE(d.waitForRows(9));
  EXPECT_EQ(d.rows("substr(file_type, 1, instr(file_type, '|') - 1)"), "f0\nf1\nf2\nf3\nf4\nf5\nf6\nf7\nf8\n");
  EXPECT_EQ(d.root.logText().find("events dropped"), std::string::npos);
}

// A block decided without judging anything (a peer's request refused, or not
// judged in time) is never the one given up: it is queued past the bound, while
// the findings that meet the full queue are spilled.
TEST(EventsDispatcher, ABlockWithoutAJudgementIsNeverGivenUp) {
  const auto unjudged = [](const std::string& name) {
    Finding refusal = named(cf::UNJUDGED_BLOCK_THREAT);
    refusal.action = ACTION_TYPE_BLOCK;
    refusal.matched = "";
    refusal.ruleName = name;
    return refusal;
  };
  Dispatch d("5");
  HeldConnection held(d.db);
  d.add(named("f0"));
  ASSERT_TRUE(d.waitUntilQueued(0));
  for (const char* name : {"f1", "f2", "f3"}) d.add(named(name));
  d.add(unjudged("r1"));
  d.add(unjudged("r2"));
  ASSERT_EQ(d.dispatcher->queuedCount(), 5u);
  d.add(named("f4"));     // spilled
  d.add(unjudged("r3"));  // queued past the bound
  d.add(named("f5"));     // spilled after f4
  d.add(named("f6"));
  EXPECT_EQ(d.dispatcher->queuedCount(), 9u);
  EXPECT_EQ(d.dispatcher->spilledCount(), 3u);
  held.release();
  ASSERT_TRUE(d.waitForRows(10));
  ASSERT_TRUE(d.waitUntilQueued(0));
  EXPECT_EQ(d.rows("replace(replace(file_type, '|secret|Finder|Secrets|Keywords', ''), '||Finder|Secrets|', ':')"),
            "f0\nf1\nf2\nf3\nnot-judged:r1\nnot-judged:r2\nf4\nf5\nf6\nnot-judged:r3\n");
  EXPECT_EQ(d.root.logText().find("events dropped"), std::string::npos);
}

// A flood of findings on one thread neither holds that thread nor pushes out
// another thread's findings: what meets the full queue is spilled, and every
// finding is stored.
TEST(EventsDispatcher, AFloodIsSpilledAndLosesNoFinding) {
  Dispatch d("5");
  const int flood = 100;
  const int others = 10;
  std::thread flooder([&] {
    for (int i = 0; i < flood; ++i) d.add(named("flood " + std::to_string(i)));
  });
  for (int i = 0; i < others; ++i) d.add(named("upload " + std::to_string(i)));
  flooder.join();
  ASSERT_TRUE(d.waitForRows(flood + others));
  EXPECT_EQ(qvp_test::eventRows(d.dbPath, "count(*)", " WHERE file_type LIKE 'upload %'"),
            std::to_string(others) + "\n");
  EXPECT_EQ(d.root.logText().find("events dropped"), std::string::npos);
}

// A judgement's findings past what it holds in memory are spilled, and all are
// stored once it is released, with its verdict's fate: in memory or spilled, a
// block whose verdict was dropped is stored as a report that says so. Its
// findings that fit go in one transaction.
TEST(EventsDispatcher, AJudgementsFindingsPastItsMemoryAreSpilledAndAllStored) {
  const size_t count = EventsDispatcher::HeldFindings::IN_MEMORY_LIMIT + 300;
  Finding block = named("card");
  block.action = ACTION_TYPE_BLOCK;
  for (const std::string notApplied : {"", "no verdict within 30000 ms"}) {
    SCOPED_TRACE(notApplied);
    // Sees the statements of the connections opened after it.
    qvp_test::SqlTrace trace;
    Dispatch d("2000");
    {
      EventsDispatcher::HeldFindings held(*d.dispatcher);
      for (size_t i = 0; i < count; ++i) d.add(block);
      EXPECT_EQ(d.dispatcher->queuedCount(), 0u);
      held.release(notApplied);
    }
    ASSERT_TRUE(d.waitForRows(static_cast<long long>(count)));
    const std::string expected = notApplied.empty() ? "29|" + std::to_string(count) + "|0\n"
                                                    : "28|" + std::to_string(count) + "|" + std::to_string(count) + "\n";
    EXPECT_EQ(qvp_test::eventRows(d.dbPath, "event_type, count(*), sum(event_data like 'block failed: verdict not "
                                            "applied: %')",
                                  " group by event_type"),
              expected);
    EXPECT_EQ(trace.count("SAVEPOINT all_or_nothing;"), 2u) << "those in memory, then those spilled";
  }
}

// The findings of a judgement whose verdict may still be dropped wait on its
// thread until it is settled: given, they are stored as found; dropped (the
// request was answered without them), a block among them is stored as a
// reported finding that says its block was not applied. Other threads' findings
// do not wait.
TEST(EventsDispatcher, HeldFindingsWaitForTheirVerdictsFate) {
  Finding block = named("card");
  block.action = ACTION_TYPE_BLOCK;
  const Finding report = named("keyword");
  const struct {
    const char* name;
    std::string notApplied;
    std::string rows;  // event_type, file_type prefix, event_data
  } cases[] = {
      {"verdict given", "", "29|card|0\n28|keyword|0\n"},
      {"verdict dropped", "no verdict within 30000 ms",
       "28|card|block failed: verdict not applied: no verdict within 30000 ms\n28|keyword|0\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Dispatch d;
    {
      qvp::EventsDispatcher::HeldFindings held(*d.dispatcher);
      d.add(block);
      d.add(report);
      Finding elsewhere = named("other thread");
      std::thread([&] { d.add(elsewhere); }).join();
      ASSERT_TRUE(d.waitForRows(1));
      EXPECT_EQ(d.storedCount(), 1) << "a held finding was queued";
      held.release(c.notApplied);
    }
    ASSERT_TRUE(d.waitForRows(3));
    const std::string rows =
        d.rows("event_type, substr(file_type, 1, instr(file_type, '|') - 1), coalesce(nullif(event_data, ''), 0)");
    EXPECT_EQ(rows.substr(rows.find('\n') + 1), c.rows) << rows;
  }
}

TEST(EventsDispatcher, FindingsFromManyScanningThreadsAreStoredInArrivalOrder) {
  const int threads = 4;
  const int perThread = 25;
  Dispatch d;
  std::vector<std::thread> scanners;
  for (int t = 0; t < threads; ++t) {
    scanners.emplace_back([&d, t] {
      for (int i = 0; i < perThread; ++i) {
        d.add(named(std::to_string(t) + ":" + std::to_string(100 + i)));
      }
    });
  }
  for (std::thread& scanner : scanners) scanner.join();
  ASSERT_TRUE(d.waitForRows(threads * perThread));

  std::vector<int> next(threads, 100);
  for (const std::string& name : linesOf(d.rows("substr(file_type, 1, instr(file_type, '|') - 1)"))) {
    const int t = std::stoi(name.substr(0, name.find(':')));
    EXPECT_EQ(std::stoi(name.substr(name.find(':') + 1)), next[t]++) << "thread " << t << " out of order";
  }
  EXPECT_EQ(next, std::vector<int>(threads, 100 + perThread));
}

TEST(EventsDispatcher, DestructionDiscardsQueuedFindings) {
  {
    Dispatch idle;
    idle.dispatcher.reset();  // an idle thread ends at once
  }
  Dispatch d;
  HeldConnection held(d.db);
  d.add(named("being stored"));
  ASSERT_TRUE(d.waitUntilQueued(0));
  d.add(named("queued 1"));
  d.add(named("queued 2"));
  destroyWhileStoring(d, held, 2);
  EXPECT_EQ(d.rows("file_type"), "being stored|secret|Finder|Secrets|Keywords\n");
}

namespace {

// Records each file handed to shadowing; called on the dispatcher thread.
class RecordingShadower : public qvp::FileShadower {
 public:
  struct Call {
    std::string path;
    int eventType;
    int64_t fileSize;
    long long logId;
    bool operator==(const Call& other) const {
      return path == other.path && eventType == other.eventType && fileSize == other.fileSize &&
             logId == other.logId;
    }
  };
  struct Calls {
    std::mutex mutex;
    std::vector<Call> list;
  };

  RecordingShadower(qvp::QvpContext& context, std::shared_ptr<Calls> calls)
      : qvp::FileShadower(context), calls_(std::move(calls)) {}
  void handleFile(const qvp::FsEvent& event, long long logId) const override {
    std::lock_guard<std::mutex> guard(calls_->mutex);
    calls_->list.push_back(Call{event.path, event.eventType, event.getFileSize(), logId});
  }

 private:
  std::shared_ptr<Calls> calls_;
};

std::ostream& operator<<(std::ostream& out, const RecordingShadower::Call& call) {
  return out << "{" << call.path << ", type " << call.eventType << ", size " << call.fileSize << ", row "
             << call.logId << "}";
}

const char SETTINGS_FILE[] = "/private/etc/qvp/options.ini";
const char DATABASE_FILE[] = "/private/etc/qvp/rights.s3db";

// The agent context, built but not initialised, so that its dispatcher stores
// into its events log and hands files to its file-tracing callbacks, whose file
// shadower records what it is handed.
struct Agent {
  explicit Agent(const char* keptTypes = qvp_test::ALL_EVENT_TYPES, bool capShadowing = true) {
    root.writeFile(SETTINGS_FILE, std::string("filter_ql=") + keptTypes + "\nmode.cap_shadowing=" +
                                      (capShadowing ? "1" : "0") + "\n");
    context.reset(new qvp::QvpContext);
    context->eventsLog().setHashSource(cache.source());
    context->fsEventCallbacks().replaceFileShadower(
        std::unique_ptr<qvp::FileShadower>(new RecordingShadower(*context, calls)));
  }

  void add(const Finding& finding) {
    context->eventsDispatcher().addEvent(finding.context(), finding.threatName.c_str(), finding.matched.c_str(),
                                         finding.length(), finding.action, finding.policyName.c_str(),
                                         finding.hideNotifications, finding.ruleName.c_str(), finding.objectId);
  }
  std::vector<RecordingShadower::Call> shadowed() {
    std::lock_guard<std::mutex> guard(calls->mutex);
    return calls->list;
  }
  bool waitForShadowed(size_t count) {
    return waitUntil([&] { return shadowed().size() >= count; });
  }
  std::string rows(const std::string& columns) const {
    return qvp_test::eventRows(root.path(DATABASE_FILE), columns);
  }
  long long rowId(size_t index) const {
    const std::vector<std::string> ids = linesOf(rows("event_id"));
    return index < ids.size() ? std::stoll(ids[index]) : -1;
  }

  // A file of the agent's root, opened as a scan opens it.
  std::shared_ptr<const qvp::FileDescriptor> scannedFile(const std::string& name) {
    root.writeFile("/Users/ann/" + name, "scanned " + name);
    return openedFile(root.path("/Users/ann/" + name));
  }

  TempRoot root;
  std::string logFile = root.enableLog();
  EmptyDiscoveryCache cache;
  std::shared_ptr<RecordingShadower::Calls> calls = std::make_shared<RecordingShadower::Calls>();
  std::unique_ptr<qvp::QvpContext> context;
};

// Points the threat callback at a context for one test.
class GlobalContext {
 public:
  explicit GlobalContext(qvp::QvpContext* context) { qvp::g_qvpContext = context; }
  ~GlobalContext() { qvp::g_qvpContext = nullptr; }
  GlobalContext(const GlobalContext&) = delete;
  GlobalContext& operator=(const GlobalContext&) = delete;
};

}  // namespace

TEST(EventsDispatcher, StoredFileFindingsAreShadowedAsTheirContainerFile) {
  Agent agent;
  Finding member;
  member.path = "/Users/ann/archive.zip";
  member.itemName = "inner/plan.docx";
  member.inMetadata = true;
  member.fileSize = 2048;
  member.action = ACTION_TYPE_BLOCK;
  member.file = agent.scannedFile("archive.zip");
  agent.add(member);

  Finding metadata;
  metadata.path = "/Users/ann/letter.docx";
  metadata.inMetadata = true;
  metadata.fileSize = 10;
  metadata.file = agent.scannedFile("letter.docx");
  agent.add(metadata);

  Finding atRest;
  atRest.path = "/Users/ann/plain.txt";
  atRest.operation = cf::FILE_OPERATION_DISCOVERY_SCAN;
  atRest.objectId = 3;
  atRest.fileSize = 7;
  atRest.file = agent.scannedFile("plain.txt");
  agent.add(atRest);

  ASSERT_TRUE(agent.waitForShadowed(3));
  const std::vector<RecordingShadower::Call> expected = {
      {"/Users/ann/archive.zip", 29, 2048, agent.rowId(0)},
      {"/Users/ann/letter.docx", 28, 10, agent.rowId(1)},
      {"/Users/ann/plain.txt", 31, 7, agent.rowId(2)},
  };
  EXPECT_EQ(agent.shadowed(), expected);
  EXPECT_EQ(agent.rows("file_name"),
            "/Users/ann/archive.zip*[inner/plan.docx (Metadata)]\n/Users/ann/letter.docx*[ (Metadata)]\n"
            "/Users/ann/plain.txt\n")
      << "the row keeps the whole path";
}

TEST(EventsDispatcher, ContentWithoutAFileIsStoredButNotShadowed) {
  Agent agent;
  Finding clipboard;
  clipboard.path = "Clipboard";
  clipboard.operation = cf::FILE_OPERATION_CLIPBOARD;
  clipboard.notAFile = true;
  agent.add(clipboard);
  Finding upload;
  upload.path = "/Users/ann/upload.txt";
  upload.destination = "https://files.example.com";
  upload.notAFile = true;
  agent.add(upload);
  // A file the dispatcher would have to open by its path.
  Finding unopened;
  unopened.path = agent.root.path("/Users/ann/unopened.txt");
  agent.root.writeFile("/Users/ann/unopened.txt", "by its path only");
  agent.add(unopened);
  Finding scanned;
  scanned.file = agent.scannedFile("report.txt");
  agent.add(scanned);

  // Findings are handled in order: the last one shadowed means the others are done.
  ASSERT_TRUE(agent.waitForShadowed(1));
  EXPECT_EQ(agent.rows("file_name"), "Clipboard\n/Users/ann/upload.txt -> https://files.example.com\n" +
                                         unopened.path + "\n/Users/ann/report.txt\n");
  const std::vector<RecordingShadower::Call> expected = {{"/Users/ann/report.txt", 28, 0, agent.rowId(3)}};
  EXPECT_EQ(agent.shadowed(), expected);
}

// The findings of one scan share the file it read: it is shadowed once, with
// the first of them stored; with shadowing of findings off no file is held.
TEST(EventsDispatcher, AScansFindingsAreShadowedOnceFromItsFile) {
  for (const bool capShadowing : {true, false}) {
    SCOPED_TRACE(capShadowing ? "shadowing on" : "shadowing off");
    Agent agent(qvp_test::ALL_EVENT_TYPES, capShadowing);
    const std::shared_ptr<const qvp::FileDescriptor> file = agent.scannedFile("cards.txt");
    for (const char* name : {"first", "second", "third"}) {
      Finding finding = named(name);
      finding.path = "/Users/ann/cards.txt";
      finding.file = file;
      agent.add(finding);
    }
    Finding other = named("another scan");
    other.path = "/Users/ann/other.txt";
    other.file = agent.scannedFile("other.txt");
    agent.add(other);
    ASSERT_TRUE(waitUntil([&] { return linesOf(agent.rows("event_id")).size() == 4; }));
    std::vector<RecordingShadower::Call> expected;
    if (capShadowing) {
      ASSERT_TRUE(agent.waitForShadowed(2));
      expected = {{"/Users/ann/cards.txt", 28, 0, agent.rowId(0)}, {"/Users/ann/other.txt", 28, 0, agent.rowId(3)}};
    }
    EXPECT_EQ(agent.shadowed(), expected);
    EXPECT_EQ(file.use_count(), 1) << "the dispatcher holds no file once the findings are stored";
  }
}

TEST(EventsDispatcher, FindingTheLogDropsIsNotShadowed) {
  Agent agent("28,31,32");
  Finding blocked;
  blocked.path = "/Users/ann/blocked.txt";
  blocked.action = ACTION_TYPE_BLOCK;
  blocked.file = agent.scannedFile("blocked.txt");
  agent.add(blocked);
  Finding reported;
  reported.path = "/Users/ann/reported.txt";
  reported.file = agent.scannedFile("reported.txt");
  agent.add(reported);

  ASSERT_TRUE(agent.waitForShadowed(1));
  EXPECT_EQ(agent.rows("event_type, file_name"), "28|/Users/ann/reported.txt\n");
  const std::vector<RecordingShadower::Call> expected = {{"/Users/ann/reported.txt", 28, 0, agent.rowId(0)}};
  EXPECT_EQ(agent.shadowed(), expected);
}

TEST(EventsDispatcher, ThreatCallbackHandsFindingsToTheContextsDispatcher) {
  Agent agent;
  GlobalContext global(agent.context.get());
  const contextual::MatchInfo matchInfo;
  int userData = 0;

  Finding blocked;
  blocked.path = "/Users/ann/archive.zip";
  blocked.itemName = "ids.txt";
  blocked.processName = "Finder";
  blocked.fileSize = 512;
  blocked.file = agent.scannedFile("archive.zip");
  cf::ScanContext blockedScan = blocked.context();
  const char matched[] = "123-45-6789 trailing";
  EXPECT_TRUE(cf::capScanCallback(blockedScan, cf::THREAT_SSN_US, "ssn/us", matched, 11, "US rule",
                                  ACTION_TYPE_BLOCK, "PII", &userData, true, 0, cf::NullThreatLocation, matchInfo));

  Finding atRest;
  atRest.path = "/Users/ann/cards.csv";
  atRest.operation = cf::FILE_OPERATION_DISCOVERY_SCAN;
  atRest.contentHash = "00112233445566778899aabbccddeeff";
  atRest.file = agent.scannedFile("cards.csv");
  cf::ScanContext atRestScan = atRest.context();
  EXPECT_TRUE(cf::capScanCallback(atRestScan, cf::THREAT_CREDIT_CARD, "credit-card/visa", "4111111111111111", 16,
                                  "Cards|9", ACTION_TYPE_REPORT, "PCI", nullptr, false, 4242,
                                  cf::NullThreatLocation, matchInfo));

  ASSERT_TRUE(agent.waitForShadowed(2));
  EXPECT_EQ(agent.rows(FINDING_COLUMNS),
            "29||||/Users/ann/archive.zip*[ids.txt]|512|ssn/us|XXXXXXX6789|Finder|PII|US rule||1|"
            "0123456789abcdef0123456789abcdef\n"
            "31|4242|||/Users/ann/cards.csv|0|credit-card/visa|4111111XXXXXXXXX|Finder|PCI|Cards|9|0|"
            "00112233445566778899aabbccddeeff\n");
  const std::vector<RecordingShadower::Call> expected = {
      {"/Users/ann/archive.zip", 29, 512, agent.rowId(0)},
      {"/Users/ann/cards.csv", 31, 0, agent.rowId(1)},
  };
  EXPECT_EQ(agent.shadowed(), expected);
}

// The threat callback works out a scan's hash on the scanning thread, once,
// from the file the scan read, when the scan was not given one: none for
// content that is not a file, nor for a file longer than what a finding may
// cost to hash.
TEST(EventsDispatcher, TheThreatCallbackHashesTheScannedFileOnceWithinItsBound) {
  Agent agent;
  GlobalContext global(agent.context.get());
  const contextual::MatchInfo matchInfo;
  agent.root.writeFile("/Users/ann/abc.txt", "abc");
  agent.root.writeFile("/Users/ann/long.txt", "abc");
  const std::string longPath = agent.root.path("/Users/ann/long.txt");
  ASSERT_EQ(truncate(longPath.c_str(), static_cast<off_t>(cf::FINDING_HASH_LIMIT + 1)), 0);
  const struct {
    const char* name;
    const char* file;
    int64_t size;
    bool notAFile;
    std::string hash;
  } cases[] = {
      {"a short file", "/Users/ann/abc.txt", 3, false, "900150983cd24fb0d6963f7d28e17f72"},
      {"a file over the bound", "/Users/ann/long.txt", static_cast<int64_t>(cf::FINDING_HASH_LIMIT) + 1, false, ""},
      {"content that is not a file", "/Users/ann/abc.txt", 3, true, ""},
  };
  for (const auto& c : cases) {
    Finding finding;
    finding.path = c.name;
    finding.contentHash.clear();
    finding.notAFile = c.notAFile;
    finding.file = openedFile(agent.root.path(c.file));
    finding.fileSize = c.size;
    cf::ScanContext scan = finding.context();
    for (int i = 0; i < 2; ++i) {
      EXPECT_TRUE(cf::capScanCallback(scan, cf::THREAT_CREDIT_CARD, "credit-card/visa", "4111111111111111", 16,
                                      "Cards", ACTION_TYPE_REPORT, "PCI", nullptr, false, 0, cf::NullThreatLocation,
                                      matchInfo));
    }
    EXPECT_EQ(scan.contentHash, c.hash) << c.name;
    EXPECT_TRUE(scan.contentHashTried) << c.name;
  }
  ASSERT_TRUE(waitUntil([&] { return linesOf(agent.rows("event_id")).size() == 6; }));
  EXPECT_EQ(agent.rows("file_hash"), "900150983cd24fb0d6963f7d28e17f72\n900150983cd24fb0d6963f7d28e17f72\n\n\n\n\n");
}
