// Discovery and processing of data-at-rest jobs: which files are recorded,
// which are scanned again, and how their findings are reported and stored.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "dlp/cap/DiscoveryServiceSupport.h"
#include "dlp/cap/data_at_rest/ScanJobTestSupport.h"
#include "src/dlp/cap/ocr/Ocr.h"
#include "src/dlp/cap/discovery/PersistentScanCache.h"
#include "src/dlp/cap/data_at_rest/ScanJobManager.h"
#include "src/dlp/cap/data_at_rest/ScanJobsDatabase.h"
#include "src/util/StringExplode.h"
#include "src/util/StringUtils.h"
#include "support/ChildProcess.h"
#include "support/EnvironmentSetting.h"
#include "support/ForkedChild.h"
#include "support/OnePagePdf.h"

namespace {

using qvp::ScanJobManager;
using qvp::str::endsWith;
using qvp_test::ScanJobTest;

// `count` distinct 16-digit Visa numbers with valid check digits.
std::vector<std::string> visaNumbers(int count) {
  std::vector<std::string> numbers;
  for (int i = 0; static_cast<int>(numbers.size()) < count; ++i) {
    std::string digits = "4" + std::string(14 - std::to_string(i).size(), '0') + std::to_string(i) + "0";
    digits[1] = static_cast<char>('1' + (i % 8));
    int sum = 0;
    for (size_t k = 0; k < 15; ++k) {
      int digit = digits[14 - k] - '0';
      if (k % 2 == 0) digit = digit * 2 > 9 ? digit * 2 - 9 : digit * 2;
      sum += digit;
    }
    digits[15] = static_cast<char>('0' + (10 - sum % 10) % 10);
    numbers.push_back(digits);
  }
  return numbers;
}

class ScanJobDiscovery : public ScanJobTest {
 protected:
  // A memo with an SSN and a card, scanned to its end by a job of two policies:
  // "Numbers" (SSNs) listed before "Cards".
  void scanMemoByNumbersThenCards() {
    root.writeFile("/Users/ann/memo.txt", qvp_test::memoWithCard() + "Employee SSN: 123-45-6789\n");
    qvp_test::PolicyDocument document;
    document.global("sdr_action", "1").global("sdr_scan_id", "s").policy("Numbers", ssnPolicy()).policy(
        "Cards", cardPolicy());
    storeDocument(document, "hash-1");
    auto manager = makeManager("hash-1", false);
    waitIdle(*manager);
  }

  // Runs the order to its end on a manager of its own.
  void runOrder(const std::string& action, const std::string& hash, const std::vector<std::string>& locations = {}) {
    storeOrder(action, hash, locations);
    auto manager = makeManager(hash, false);
    waitIdle(*manager);
  }
  std::vector<std::string> recordedFiles() const {
    std::vector<std::string> files =
        utility::stringExplode(sql("select file_name from cap_file order by file_name"), std::string("\n"));
    files.erase(std::remove(files.begin(), files.end(), std::string()), files.end());
    return files;
  }
  // Leaves the stored order "hash-1" as a job whose discovery recorded `paths`,
  // each of `size` bytes, and which stopped before processing them: the next
  // run scans the records.
  void discoverWithoutProcessing(const std::vector<std::string>& paths, int size) {
    {
      ScanJobManager::Settings settings = withoutPauses();
      settings.startThread = [](std::thread&, std::function<void()>) { return false; };
      makeManager("hash-1", false, settings);
    }
    std::string rows;
    for (size_t i = 0; i < paths.size(); ++i) {
      rows += std::string(i == 0 ? "" : ", ") + "(" + std::to_string(i + 1) + ", '" + paths[i] +
              "', '2020-01-01 00:00:00', " + std::to_string(size) + ", 1)";
    }
    sql("update scan_job set status=2; insert into cap_file (hash_key, file_name, last_write_time, file_size,"
        " scan_job_id) values " + rows);
  }
};

TEST_F(ScanJobDiscovery, ARootWithoutFilesRecordsNothingAndKeepsTheIndex) {
  runOrder("1", "hash-1");
  EXPECT_EQ(sql("select count(*) from cap_file"), "0\n");
  EXPECT_TRUE(logHas("discovery of 0 files on '" + users() + "'"));
  EXPECT_EQ(sql("select sql from sqlite_master where name='idx_cap_file_hash_key'"),
            std::string(qvp::CREATE_HASH_KEY_INDEX) + "\n");
  EXPECT_EQ(sql("select status from scan_job"), "5\n");
}

TEST_F(ScanJobDiscovery, AReopenedDatabaseKeepsTheIndexThatDiscoveryMade) {
  root.writeFile("/Users/ann/memo.txt", qvp_test::memoWithCard());
  runOrder("1", "hash-1");
  // Another agent start: the schema check finds the index as discovery left it.
  storeOrder("2", "hash-1");
  auto manager = makeManager("hash-1", false);
  waitIdle(*manager);
  EXPECT_EQ(sql("select sql from sqlite_master where name='idx_cap_file_hash_key'"),
            std::string(qvp::CREATE_HASH_KEY_INDEX) + "\n");
  EXPECT_EQ(sql("select count(*) from cap_file"), "1\n");
}

// Scan locations and the files they record.
struct LocationCase {
  const char* name;
  // Below the root's "/Users"; a leading '*' is used as written, anything else
  // is placed below the root.
  std::vector<std::string> locations;
  std::vector<std::string> recorded;
};

class ScanJobLocations : public ScanJobDiscovery, public ::testing::WithParamInterface<LocationCase> {};

TEST_P(ScanJobLocations, RecordTheFilesTheyName) {
  for (const char* file : {"/ann/Report.DOCX", "/ann/notes.docx.txt", "/ann/.Trash/old.docx", "/bob/Keep/a.txt",
                           "/bob/keep/b.TXT", "/bob/other.txt", "/bob/.cache/c.txt"}) {
    root.writeFile(std::string("/Users") + file, "plain\n");
  }
  std::vector<std::string> locations;
  for (const std::string& location : GetParam().locations) {
    locations.push_back(location[0] == '*' ? location : users(location));
  }
  runOrder("1", "hash-1", locations);
  std::vector<std::string> expected;
  for (const std::string& file : GetParam().recorded) expected.push_back(users(file));
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(recordedFiles(), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Patterns, ScanJobLocations,
    ::testing::Values(
        // Without locations every home folder is walked, less the application state.
        LocationCase{"none",
                     {},
                     {"/ann/Report.DOCX", "/ann/notes.docx.txt", "/bob/Keep/a.txt", "/bob/keep/b.TXT",
                      "/bob/other.txt"}},
        // A folder is walked whole, its hidden folders included.
        LocationCase{"folder", {"/bob"}, {"/bob/Keep/a.txt", "/bob/keep/b.TXT", "/bob/other.txt", "/bob/.cache/c.txt"}},
        LocationCase{"two folders", {"/bob/Keep", "/ann/.Trash"}, {"/bob/Keep/a.txt", "/ann/.Trash/old.docx"}},
        // An extension pattern keeps its files in any letter case, wherever they are.
        LocationCase{"extension", {"*.docx"}, {"/ann/Report.DOCX", "/ann/.Trash/old.docx"}},
        // Beside a pattern, a folder keeps what starts with it in any letter case.
        LocationCase{"extension and prefix",
                     {"*.docx", "/BOB/keep"},
                     {"/ann/Report.DOCX", "/ann/.Trash/old.docx", "/bob/Keep/a.txt", "/bob/keep/b.TXT"}},
        // A pattern as long as the path keeps nothing.
        LocationCase{"whole path", {"*.docx", "/bob/other.txt"}, {"/ann/Report.DOCX", "/ann/.Trash/old.docx"}},
        LocationCase{"question mark", {"*/b.t?t"}, {"/bob/keep/b.TXT"}}),
    [](const ::testing::TestParamInfo<LocationCase>& info) {
      std::string name = info.param.name;
      std::replace(name.begin(), name.end(), ' ', '_');
      return name;
    });

TEST_F(ScanJobDiscovery, AnUnchangedFileIsScannedAgainOnlyUnderAnotherPolicy) {
  root.writeFile("/Users/ann/memo.txt", qvp_test::memoWithCard());
  runOrder("1", "hash-1");
  ASSERT_EQ(reports.all().size(), 1u);

  runOrder("2", "hash-1");
  EXPECT_EQ(reports.all().size(), 1u) << "seen by a job of the same policy: not scanned";
  EXPECT_TRUE(logHas("File has not changed, update the jobId: 2 and id is 1"));
  EXPECT_EQ(sql("select id, scan_job_id, scan_count from cap_file"), "1|2|1\n")
      << "the earlier record stands for the file, now in the new job";

  runOrder("2", "hash-2");
  EXPECT_EQ(reports.all().size(), 2u) << "a job of another policy scans it again";
  EXPECT_EQ(sql("select id, scan_job_id, scan_count from cap_file"), "1|3|2\n");
  EXPECT_EQ(sql("select count(*) from cap_threat where file_id=1"), "2\n") << "earlier findings stay";
}

TEST_F(ScanJobDiscovery, ATouchedFileWithTheSameContentIsHashedNotScanned) {
  root.writeFile("/Users/ann/memo.txt", qvp_test::memoWithCard());
  runOrder("1", "hash-1");
  ASSERT_EQ(qvp_test::runToEnd("/usr/bin/touch", {"-d", "2001-02-03 04:05:06 UTC", users("/ann/memo.txt")}).exitCode,
            0);
  runOrder("2", "hash-1");
  EXPECT_EQ(reports.all().size(), 1u);
  EXPECT_TRUE(logHas("has changed since the last scan, checking file hash"));
  EXPECT_TRUE(logHas("has same hash, update record"));
  EXPECT_EQ(sql("select last_write_time, scan_count, scan_job_id from cap_file"), "2001-02-03 04:05:06|1|2\n");
}

TEST_F(ScanJobDiscovery, AChangedFileIsScannedAgain) {
  root.writeFile("/Users/ann/memo.txt", qvp_test::memoWithCard());
  runOrder("1", "hash-1");
  root.writeFile("/Users/ann/memo.txt", qvp_test::memoWithCard("4012888888881881") + "more\n");
  runOrder("2", "hash-1");
  ASSERT_EQ(reports.all().size(), 2u);
  EXPECT_EQ(reports.all()[1].text, "4012888888881881");
  EXPECT_EQ(sql("select scan_count, threat_count from cap_file"), "2|1\n");
  const std::string hash = sql("select content_hash from cap_file");
  const qvp_test::RunResult md5 = qvp_test::runToEnd("/usr/bin/md5sum", {users("/ann/memo.txt")});
  EXPECT_EQ(hash.substr(0, 32), md5.output.substr(0, 32)) << "the hash of the content scanned";
}

// A file rewritten in place while the job reads it (at the same size) is no
// one state of the file: it is stored as not scanned, so that the next job
// reads it again instead of taking its hash for that of what was scanned.
TEST_F(ScanJobDiscovery, AFileChangedWhileItIsReadIsStoredAsNotScanned) {
  const std::string memo = users("/ann/memo.txt");
  const std::string withCard = qvp_test::memoWithCard();
  std::string withoutCard = withCard;
  withoutCard.replace(withoutCard.find("4111111111111111"), 16, "no number here..");
  root.writeFile("/Users/ann/memo.txt", withCard);
  storeOrder("1", "hash-1");
  struct Rewrite {
    std::string path;
    std::string content;
    bool done = false;
  } rewrite{memo, withoutCard};
  // Rewrites the file in place as its findings are reported, after the
  // engine read it and before its hash is taken.
  const auto rewriting = [](cf::ScanContext&, cf::ThreatType, const char*, const char*, unsigned long, const char*,
                            ActionType, const char*, void* userData, bool, unsigned long long,
                            const cf::ThreatLocation&, const contextual::MatchInfo&) {
    auto* rewrite = static_cast<Rewrite*>(userData);
    if (!rewrite->done) {
      const int fd = open(rewrite->path.c_str(), O_WRONLY);
      (void)!pwrite(fd, rewrite->content.data(), rewrite->content.size(), 0);
      close(fd);
      rewrite->done = true;
    }
    return true;
  };
  {
    auto manager =
        std::make_unique<ScanJobManager>(folder().c_str(), "hash-1", +rewriting, &rewrite, false, &services,
                                         withoutPauses());
    waitIdle(*manager);
  }
  ASSERT_TRUE(rewrite.done);
  EXPECT_EQ(sql("select scan_count, threat_count from cap_file"), "0|1\n");
  EXPECT_TRUE(logHas("File: '" + memo + "' left unread (it changed while it was read)")) << root.logText();

  // The next job of the policy reads what the file holds now.
  runOrder("2", "hash-1");
  EXPECT_EQ(logCount("Scan file: '" + memo), 2u) << "scanned again";
  EXPECT_EQ(sql("select scan_count, threat_count from cap_file"), "1|0\n");
}

// A folder the job cannot open hides the files in it: the job's summary
// counts it beside the files left unread.
TEST_F(ScanJobDiscovery, FoldersThatCannotBeOpenedAreCountedInTheSummary) {
  root.writeFile("/Users/ann/memo.txt", qvp_test::memoWithCard());
  runOrder("1", "hash-1", {users("/ann"), users("/missing"), users("/gone")});
  EXPECT_EQ(reports.findings().size(), 1u);
  EXPECT_TRUE(logHas("WARN   job #1: 2 folders could not be opened or lie too deep")) << root.logText();
}

TEST_F(ScanJobDiscovery, FindingsInDifferentItemsAreKeptApart) {
  const std::string card = qvp_test::memoWithCard();
  root.writeFile("/Users/ann/a.txt", card);
  root.writeFile("/Users/ann/b.txt", card);
  ASSERT_EQ(qvp_test::runToEnd("/usr/bin/python3",
                               {"-c",
                                "import sys, zipfile\n"
                                "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
                                "  z.write(sys.argv[2], 'a.txt'); z.write(sys.argv[3], 'b.txt')\n",
                                root.path("/archive.zip"), users("/ann/a.txt"), users("/ann/b.txt")})
                .exitCode,
            0);
  unlink(users("/ann/a.txt").c_str());
  unlink(users("/ann/b.txt").c_str());
  ASSERT_EQ(rename(root.path("/archive.zip").c_str(), users("/ann/archive.zip").c_str()), 0);
  runOrder("1", "hash-1");
  const std::vector<qvp_test::JobReport> all = reports.all();
  ASSERT_EQ(all.size(), 2u) << "the same number, name and rule in two members";
  EXPECT_NE(all[0].itemName, all[1].itemName);
  EXPECT_EQ(sql("select threat_count from cap_file"), "2\n");
}

TEST_F(ScanJobDiscovery, TheThousandthDistinctFindingEndsTheScanOfTheFile) {
  std::string text;
  for (const std::string& number : visaNumbers(1100)) text += "Card " + number + " on file.\n";
  root.writeFile("/Users/ann/cards.txt", text);
  runOrder("1", "hash-1");
  EXPECT_EQ(reports.all().size(), 1000u);
  EXPECT_EQ(sql("select threat_count, scan_count from cap_file"), "1000|1\n");
  EXPECT_EQ(sql("select count(*) from cap_threat"), "1000\n");
}

TEST_F(ScanJobDiscovery, FindingsOfThePolicyListedFirstAreReportedFirst) {
  scanMemoByNumbersThenCards();
  EXPECT_EQ(reports.findings(), (std::vector<std::string>{"ssn/us | 123-45-6789 | |s | Numbers",
                                                          "credit-card/visa | 4111111111111111 | VISA|s | Cards"}));
  EXPECT_EQ(sql("select policy_name from cap_threat order by id"), "Numbers\nCards\n");
}

// The findings kept in the jobs database are masked by family, as every other
// stored finding is: the file they came from may be read by its user, the
// database is not theirs to learn the numbers from.
TEST_F(ScanJobDiscovery, StoredFindingsAreMaskedByFamily) {
  scanMemoByNumbersThenCards();
  EXPECT_EQ(sql("select threat_name, matched_text from cap_threat order by id"),
            "ssn/us|XXXXXXX6789\ncredit-card/visa|4111111XXXXXXXXX\n");
  EXPECT_EQ(sql("select count(*) from cap_threat where matched_text like '%1111111111%' or "
                "matched_text like '%45-67%'"),
            "0\n");
}

TEST_F(ScanJobDiscovery, AFifoOrLinkSwappedInBeforeProcessingIsRefusedAndTheJobGoesOn) {
  root.writeFile("/Users/ann/memo.txt", qvp_test::memoWithCard());
  root.writeFile("/secret/cards.txt", qvp_test::memoWithCard("4012888888881881"));
  storeOrder("1", "hash-1");
  const std::string pipe = users("/ann/pipe.txt");
  const std::string link = users("/ann/link.txt");
  // Discovery recorded three regular files; the job stopped before processing.
  discoverWithoutProcessing({pipe, link, users("/ann/memo.txt")}, 3);
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  ASSERT_EQ(symlink(root.path("/secret/cards.txt").c_str(), link.c_str()), 0);

  auto manager = makeManager("hash-1", true);
  waitIdle(*manager);
  EXPECT_EQ(reports.findings(), std::vector<std::string>{"credit-card/visa | 4111111111111111 | VISA|scan-7 | Cards"})
      << "the link's target is not read";
  EXPECT_TRUE(logHas("Refused to open " + pipe + ": it is a")) << root.logText();
  EXPECT_TRUE(logHas("Refused to open " + link + ": it is a"));
  EXPECT_EQ(sql("select status from scan_job"), "5\n");
}

// Root opens each discovered file below the job's location level by level: a
// folder that a user swapped for a link after discovery sends the scan nowhere.
TEST_F(ScanJobDiscovery, AFolderSwappedForALinkAfterDiscoveryIsNotEntered) {
  root.writeFile("/Users/alice/docs/notes.txt", "nothing to see");
  root.writeFile("/private/root-only/notes.txt", qvp_test::memoWithCard("4012888888881881"));
  storeOrder("1", "hash-1");
  // Discovery recorded alice's file; the job stopped before processing.
  discoverWithoutProcessing({users("/alice/docs/notes.txt")}, 14);
  ASSERT_EQ(rename(users("/alice/docs").c_str(), users("/alice/moved").c_str()), 0);
  ASSERT_EQ(symlink(root.path("/private/root-only").c_str(), users("/alice/docs").c_str()), 0);

  auto manager = makeManager("hash-1", true);
  waitIdle(*manager);
  EXPECT_EQ(reports.findings(), std::vector<std::string>{}) << "the root-only file is not read";
  EXPECT_TRUE(logHas("Refused to open " + users("/alice/docs/notes.txt") + ": it is a link")) << root.logText();
  EXPECT_EQ(sql("select content_hash is null or content_hash = '' from cap_file"), "1\n");
  EXPECT_EQ(sql("select status from scan_job"), "5\n");
}

// The agent's own quarantine holds files already found and acted on: it is
// known by what it is, whatever path a location reaches it by.
TEST_F(ScanJobDiscovery, TheQuarantineIsLeftOutOfEveryJob) {
  root.writeFile("/Users/Shared/QVP/QuarantinedFiles/cards.txt", qvp_test::memoWithCard());
  root.writeFile("/Users/Shared/notes.txt", "notes");
  for (const std::vector<std::string>& locations :
       {std::vector<std::string>{}, std::vector<std::string>{users()}, std::vector<std::string>{users("/Shared")},
        std::vector<std::string>{root.path("/Users//Shared")}, std::vector<std::string>{root.path("/Users/./Shared/")},
        std::vector<std::string>{users("/Shared/QVP/QuarantinedFiles")}}) {
    SCOPED_TRACE(locations.empty() ? "default" : locations[0]);
    reports.clear();
    runOrder("2", "hash-" + std::to_string(locations.size()) + (locations.empty() ? "" : locations[0]), locations);
    EXPECT_EQ(reports.findings(), std::vector<std::string>{});
    const std::vector<std::string> files = recordedFiles();
    EXPECT_EQ(std::count_if(files.begin(), files.end(),
                            [&](const std::string& file) { return endsWith(file, "/QuarantinedFiles/cards.txt"); }),
              0);
    if (locations.empty() || !endsWith(locations[0], "QuarantinedFiles")) {
      EXPECT_EQ(std::count_if(files.begin(), files.end(),
                              [&](const std::string& file) { return endsWith(file, "/Shared/notes.txt"); }),
                1);
    }
  }
}

// A job's location is reached from "/" as the server named it: a user who
// puts a link of theirs in its place, before discovery or after it, sends
// root nowhere else; a link that root owns there is followed.
TEST_F(ScanJobDiscovery, ALocationSwappedForAUsersLinkIsNotFollowed) {
  if (geteuid() != 0) GTEST_SKIP() << "links of another owner need root";
  root.writeFile("/private/root-only/notes.txt", qvp_test::memoWithCard("4012888888881881"), 0600);
  root.writeFile("/Users/alice/real/notes.txt", "nothing to see");
  const std::string location = users("/alice/docs");
  const std::string notes = users("/alice/docs/notes.txt");
  // Puts a link to the root-only folder, owned by `owner`, at the location.
  const auto linkAtLocation = [&](uid_t owner) {
    ASSERT_EQ(symlink(root.path("/private/root-only").c_str(), location.c_str()), 0);
    ASSERT_EQ(lchown(location.c_str(), owner, static_cast<gid_t>(-1)), 0);
  };
  const uid_t user = 4321;
  const struct {
    const char* name;
    // The location's owner at discovery: a link's, or none for alice's own
    // folder, which a user's link replaces after discovery.
    std::optional<uid_t> linkOwner;
    std::vector<std::string> findings;
  } rows[] = {
      {"a user's link at discovery", user, {}},
      {"a user's link put in its place after discovery", std::nullopt, {}},
      {"a link that root owns", 0, {"credit-card/visa | 4012888888881881 | VISA|scan-7 | Cards"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    reports.clear();
    unlink(databasePath().c_str());
    storeOrder("1", "hash-1", {location});
    if (row.linkOwner) {
      linkAtLocation(*row.linkOwner);
      auto manager = makeManager("hash-1", false);
      waitIdle(*manager);
    } else {
      ASSERT_EQ(rename(users("/alice/real").c_str(), location.c_str()), 0);
      // A clean discovery of alice's folder that stops before processing...
      discoverWithoutProcessing({notes}, 14);
      // ...after which the folder goes and the user's link takes its name.
      ASSERT_EQ(rename(location.c_str(), users("/alice/real").c_str()), 0);
      linkAtLocation(user);
      auto manager = makeManager("hash-1", true);
      waitIdle(*manager);
      EXPECT_TRUE(logHas("Refused to open " + notes + ": its location " + location + " cannot be reached safely"))
          << root.logText();
    }
    EXPECT_EQ(reports.findings(), row.findings);
    EXPECT_EQ(sql("select status from scan_job"), "5\n");
    ASSERT_EQ(unlink(location.c_str()), 0);
  }
}

TEST_F(ScanJobDiscovery, AStopReachesTheFileBeingScannedAndLeavesItsRecord) {
  // 8 GiB, almost all of it a hole: a whole scan takes far longer than the
  // second a stop may take, and costs no disk.
  const std::string large = users("/ann/large.txt");
  root.writeFile("/Users/ann/large.txt", "The quarterly meeting covered the budget for travel.\n");
  ASSERT_EQ(truncate(large.c_str(), 8ll << 30), 0);
  storeOrder("1", "hash-1");
  auto manager = makeManager("hash-1", false);
  ASSERT_TRUE(qvp_test::waitUntil([&] { return logHas("Scan file: '" + large); }, 20000));

  storeOrder("3", "hash-1");
  const auto started = std::chrono::steady_clock::now();
  EXPECT_TRUE(manager->loadPolicy("hash-1", false));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
  EXPECT_TRUE(logHas("Scan of '" + large + "' stopped after"));
  EXPECT_EQ(sql("select scan_count, threat_count, content_hash is null, scan_date is null from cap_file"),
            "0|0|1|1\n")
      << "the record is as discovery left it, so the next run scans the file";
  EXPECT_EQ(sql("select status from scan_job"), "2\n");
}

TEST_F(ScanJobDiscovery, AStopReachesAnImageWaitingForItsTextAndLeavesItsRecord) {
  // The discovery service runs, but never finishes reading the image.
  services.store.setOptionInt("ocr.enable", 1, false);
  auto ocr = std::make_shared<qvp_test::FakeOcr>();
  ocr->closeGate();
  auto* cache = new scan_persist::PersistentScanCache(folder(), qvp_test::fakeOcrFactory(ocr));
  scan_persist::PersistentScanCache::installInstanceForTesting(cache);
  ASSERT_TRUE(cache->start());
  // Polls for the text every 10 ms instead of every second.
  cf::setOcrWaitClock({nullptr, [](std::chrono::microseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(10)); }});
  root.writeFile("/Users/ann/scan.png", qvp_test::pngBytes("scan"));
  const std::string image = users("/ann/scan.png");
  storeOrder("1", "hash-1");
  auto manager = makeManager("hash-1", false);
  ASSERT_TRUE(ocr->waitHeld(image));

  storeOrder("3", "hash-1");
  const auto started = std::chrono::steady_clock::now();
  EXPECT_TRUE(manager->loadPolicy("hash-1", false));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
  EXPECT_TRUE(logHas("OCR wait for " + image + " ended: the scan was stopped"));
  EXPECT_EQ(sql("select scan_count, threat_count, scan_date is null from cap_file"), "0|0|1\n")
      << "the record is as discovery left it, so the next run scans the image";

  cf::setOcrWaitClock({});
  ocr->openGate();
  scan_persist::PersistentScanCache::deleteInstanceForTesting();
}

// A job that ends without warning while it scans (the agent killed, the
// machine off) keeps the batches it committed: the next run scans again only
// the files of the batch that was under way and those after it. A batch ends
// after its records or once its time has passed, whichever comes first.
TEST_F(ScanJobDiscovery, AJobCutShortLosesOnlyTheBatchUnderWayWhichTheNextRunScansAgain) {
  constexpr int FILES = 7;
  constexpr int KILLED_IN_SCAN = 5;
  const struct {
    const char* name;
    ScanJobManager::Batching batching;
    int scannedAgain;
  } cases[] = {
      {"three records a batch", {3, std::chrono::hours(1)}, FILES - 3},
      {"a batch's time passed after each record", {1000, std::chrono::milliseconds(0)}, FILES - (KILLED_IN_SCAN - 1)},
  };
  const std::vector<std::string> cards = visaNumbers(FILES);
  for (int i = 0; i < FILES; ++i) {
    root.writeFile("/Users/ann/memo" + std::to_string(i) + ".txt", qvp_test::memoWithCard(cards[i]));
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sql("delete from cap_threat; delete from cap_file; delete from scan_job;");
    storeOrder("1", std::string("hash-") + c.name);
    ScanJobManager::Settings settings = withoutPauses();
    settings.batching = c.batching;
    const std::optional<int> status = qvp_test::runInForkedChild([&] {
      // Ends the process in the scan of the fifth file, once it reports.
      int reported = 0;
      const auto killing = [](cf::ScanContext&, cf::ThreatType, const char*, const char*, unsigned long, const char*,
                              ActionType, const char*, void* userData, bool, unsigned long long,
                              const cf::ThreatLocation&, const contextual::MatchInfo&) {
        if (++*static_cast<int*>(userData) == KILLED_IN_SCAN) raise(SIGKILL);
        return true;
      };
      auto manager = std::make_unique<ScanJobManager>(folder().c_str(), (std::string("hash-") + c.name).c_str(),
                                                      +killing, &reported, false, &services, settings);
      waitIdle(*manager);
      return 0;
    });
    ASSERT_TRUE(status) << "the child ran";
    ASSERT_TRUE(qvp_test::killedBySigkill(*status)) << "killed in its fifth scan";
    EXPECT_EQ(sql("select count(*) from cap_file where scan_count > 0"),
              std::to_string(FILES - c.scannedAgain) + "\n")
        << "the committed batches stand";

    reports.clear();
    auto restarted = makeManager(std::string("hash-") + c.name, true, settings);
    waitIdle(*restarted);
    EXPECT_EQ(static_cast<int>(reports.all().size()), c.scannedAgain) << "only the lost batch is scanned again";
    EXPECT_EQ(sql("select count(*), sum(scan_count), sum(threat_count) from cap_file"),
              std::to_string(FILES) + "|" + std::to_string(FILES) + "|" + std::to_string(FILES) + "\n")
        << "every file scanned once, its finding counted once";
    EXPECT_EQ(sql("select count(distinct file_id) from cap_threat"), std::to_string(FILES) + "\n");
  }
}

}  // namespace
