#include "src/dlp/cap/scanners/CapScanner.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "CapScannerTestHost.h"
#include "support/TransferCounters.h"
#include "src/dlp/cap/ScannerPolicy.h"

namespace {

using cf::ScannerPolicy;
using qvp_test::CapScannerTestHost;
using qvp_test::FileAuthorization;

constexpr cf::ConfigActionType BLOCK = cf::CONFIG_ACTION_BLOCK;
constexpr cf::ConfigActionType REPORT = cf::CONFIG_ACTION_REPORT;

const std::string CARD_TEXT = "Please charge the card 4111111111111111 for the order.\n";
const std::string CLEAN_TEXT = "The quarterly meeting covered the new office plan and the budget.\n";

// A policy that acts on Visa cards written to removable devices and shares.
std::shared_ptr<ScannerPolicy> cardPolicy(const char* name, cf::ConfigActionType action) {
  auto policy = std::make_shared<ScannerPolicy>(name);
  policy->setPolicyAction(action);
  policy->setThreatThreshold(1, false);
  policy->setScanCc(action == REPORT ? (ScannerPolicy::VISA | (ScannerPolicy::VISA << 1)) : ScannerPolicy::VISA);
  ScannerPolicy::TransferInfo transfer;
  transfer.removableStorage = action;
  transfer.networkShares = action;
  policy->setTransferInfo(transfer);
  return policy;
}

std::shared_ptr<ScannerPolicy> screenPolicy(cf::ConfigActionType action) {
  auto policy = std::make_shared<ScannerPolicy>("Screens");
  policy->setPolicyAction(BLOCK);
  ScannerPolicy::TransferInfo transfer;
  transfer.printScreen = action;
  policy->setTransferInfo(transfer);
  return policy;
}

// A host with one scanner serving the played extension.
struct ScannerRun {
  explicit ScannerRun(std::vector<std::shared_ptr<ScannerPolicy>> policies, bool withLog = false)
      : host(1, withLog) {
    host.install(policies);
  }
  void start() { ASSERT_TRUE(host.start()); }
  std::string logText() const { return host.root.logText(); }

  CapScannerTestHost host;
  FileAuthorization extension;
};

// The verdict the cache holds for `path` as Finder opens it now, under the
// policies in force.
qvp::ScanCache::Status cachedVerdict(CapScannerTestHost& host, const std::string& path) {
  const qvp::ScanCache::Key key("Finder", host.scannerConfig().loadedPolicies()->serial);
  return host.scanCache()->getStatus(path, qvp::FileIdentity::ofPath(path), key).getStatus();
}

TEST(CapScanner, ConnectingRegistersTheDaemonsProcessId) {
  CapScannerTestHost host;
  FileAuthorization extension;
  qvp::CapScanner scanner(true);
  EXPECT_TRUE(scanner.isConnected());
  ASSERT_TRUE(extension.peer().waitForOptions(1, 5000));
  const auto options = extension.peer().receivedOptions();
  ASSERT_EQ(options[0].option, qvp::QVP_CAP_KCTL_USPID);
  int pid = 0;
  ASSERT_EQ(options[0].value.size(), sizeof(pid));
  memcpy(&pid, options[0].value.data(), sizeof(pid));
  EXPECT_EQ(pid, getpid());
  scanner.Uninitialize();
  EXPECT_FALSE(scanner.isConnected());
}

TEST(CapScanner, ConnectingWithoutTheExtensionThrowsAndStaysUnconnected) {
  CapScannerTestHost host;
  qvp::CapScanner scanner(false);
  EXPECT_THROW(scanner.Initialize(), std::runtime_error);
  EXPECT_FALSE(scanner.isConnected());
}

TEST(CapScanner, RegistrationRefusedClosesTheConnection) {
  CapScannerTestHost host;
  FileAuthorization extension;
  extension.peer().failOption(qvp::QVP_CAP_KCTL_USPID, EPERM);
  qvp::CapScanner scanner(false);
  try {
    scanner.Initialize();
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& error) {
    EXPECT_EQ(std::string(error.what()), std::string("setsockopt FAILED for QVP_CAP_KCTL_USPID: ") + strerror(EPERM));
  }
  EXPECT_FALSE(scanner.isConnected());
}

TEST(CapScanner, ReadsTheNextRecordAndSkipsOneBeginningWithALineFeed) {
  CapScannerTestHost host;
  FileAuthorization extension;
  qvp::CapScanner scanner(true);
  extension.submitRecord("\nFinder\n2");
  extension.submit("/Volumes/USB/a.txt", "Finder", "2");
  qvp::CapRequest request;
  ASSERT_EQ(scanner.GetFileAndProcessName(request), 0);
  EXPECT_EQ(request.path, "/Volumes/USB/a.txt");
  EXPECT_EQ(request.processName, "Finder");
  EXPECT_EQ(request.action, qvp::KAUTH_REMOVABLE_DEVICE);
  // The extension has no data.
  extension.peer().queueOptionError(qvp::QVP_CAP_KCTL_FILE_AND_PROCESS_NAME, ENODATA);
  EXPECT_EQ(scanner.GetFileAndProcessName(request), ENODATA);
  EXPECT_TRUE(request.path.empty());
}

TEST(CapScanner, SkippedRecordIsNotAnsweredAndTheNextOneIs) {
  ScannerRun run({cardPolicy("Cards", BLOCK)});
  run.host.root.writeFile("/Volumes/USB/a.txt", CLEAN_TEXT);
  run.start();
  run.extension.submitRecord("\nFinder\n0");
  run.extension.submit(run.host.usbPath("a.txt"), "Finder", "0");
  ASSERT_EQ(run.extension.waitForVerdicts(1), std::vector<int>({0}));
  run.host.stop();
  const auto verdicts = run.extension.peer().verdicts();
  ASSERT_EQ(verdicts.size(), 1u);
  EXPECT_EQ(verdicts[0].record.c_str(), run.host.usbPath("a.txt") + "\nFinder\n0");
}

TEST(CapScanner, MissingDataIsLoggedAndSkippedWhileAnotherReadErrorEndsTheLoop) {
  ScannerRun run({cardPolicy("Cards", BLOCK)}, true);
  run.host.root.writeFile("/Volumes/USB/a.txt", CLEAN_TEXT);
  run.extension.peer().queueOptionError(qvp::QVP_CAP_KCTL_FILE_AND_PROCESS_NAME, ENODATA);
  run.extension.submit(run.host.usbPath("a.txt"), "Finder", "0");
  run.extension.peer().queueOptionError(qvp::QVP_CAP_KCTL_FILE_AND_PROCESS_NAME, EIO);
  run.start();
  EXPECT_EQ(run.extension.waitForVerdicts(1), std::vector<int>({0}));
  // The loop ends by itself: the join returns without a stop being asked.
  EXPECT_TRUE(run.host.scannersPool().Join());
  const std::string log = run.logText();
  EXPECT_NE(log.find("WARN   getsockopt() FAILED for QVP_CAP_KCTL_FILE_AND_PROCESS_NAME; kErrno: ENODATA"),
            std::string::npos);
  EXPECT_NE(log.find("WARN   GetFileAndProcessName() FAILED with ENODATA; continuing..."), std::string::npos);
  EXPECT_NE(log.find("ERROR  getsockopt() FAILED for QVP_CAP_KCTL_FILE_AND_PROCESS_NAME; kErrno: " +
                     std::to_string(EIO)),
            std::string::npos);
  EXPECT_NE(log.find("ERROR  GetFileAndProcessName() FAILED; retCode: " + std::to_string(EIO) + "; breaking..."),
            std::string::npos);
  EXPECT_NE(log.find("ERROR  communication error; exiting scan loop"), std::string::npos);
}

TEST(CapScanner, BlockedDeviceFileIsMovedToRecoveredFilesBeforeTheVerdict) {
  ScannerRun run({cardPolicy("Cards", BLOCK)});
  const std::string path = run.host.usbPath("a.txt");
  run.host.root.writeFile("/Volumes/USB/a.txt", CARD_TEXT, 0644);
  const bool asRoot = geteuid() == 0;
  if (asRoot) ASSERT_EQ(chown(path.c_str(), 4321, 4322), 0);
  run.start();
  run.extension.submit(path, "Finder", "2");
  ASSERT_EQ(run.extension.waitForVerdicts(1), std::vector<int>({1}));

  const std::string moved = run.host.recoveredPath("/RemovableDevices/a.txt");
  struct stat status;
  ASSERT_EQ(lstat(moved.c_str(), &status), 0);
  EXPECT_EQ(access(path.c_str(), F_OK), -1);
  EXPECT_EQ(status.st_mode & 07777, 0600u);
  if (asRoot) {
    EXPECT_EQ(status.st_uid, 4321u);
    EXPECT_EQ(status.st_gid, 4322u);
  }
  ASSERT_EQ(run.host.threats().size(), 1u);
  EXPECT_EQ(run.host.threats()[0].action, ACTION_TYPE_BLOCK);

  // A second blocked file of the same name gets a name of its own.
  run.host.root.writeFile("/Volumes/USB/a.txt", CARD_TEXT, 0644);
  run.extension.submit(path, "Finder", "2");
  ASSERT_EQ(run.extension.waitForVerdicts(2), std::vector<int>({1, 1}));
  EXPECT_EQ(run.host.root.readFile("/Users/Shared/QVP/RecoveredFiles/RemovableDevices/a.txt"), CARD_TEXT);
  int entries = 0;
  if (DIR* folder = opendir(run.host.recoveredPath("/RemovableDevices").c_str())) {
    while (dirent* entry = readdir(folder)) entries += entry->d_name[0] != '.';
    closedir(folder);
  }
  EXPECT_EQ(entries, 2);
}

TEST(CapScanner, BlockedShareFileGoesToTheNetworkShareFolder) {
  ScannerRun run({cardPolicy("Cards", BLOCK)});
  const std::string path = run.host.sharePath("b.txt");
  run.host.root.writeFile("/Volumes/Share/b.txt", CARD_TEXT);
  run.start();
  run.extension.submit(path, "Finder", "3");
  ASSERT_EQ(run.extension.waitForVerdicts(1), std::vector<int>({1}));
  EXPECT_TRUE(run.host.root.exists("/Users/Shared/QVP/RecoveredFiles/NetworkShare/b.txt"));
}

// A block on a device is the move of the file into the recovered files. What
// another user planted in the shared folder first is moved aside, so the block
// still happens; a block whose move fails is reported as failed, with its
// errno, never as a block.
TEST(CapScanner, ABlockIsReportedAsOneOnlyWhenTheFileWasMovedAway) {
  const struct {
    const char* name;
    std::function<void(const qvp_test::TempRoot&)> plant;
    bool moved;
    int blockFailedErrno;
    const char* logged;
  } cases[] = {
      {"another user made the agent's folder first",
       [](const qvp_test::TempRoot& root) {
         qvp_test::makeDirectories(root.path("/Users/Shared/QVP/RecoveredFiles"));
         ASSERT_EQ(chmod(root.path("/Users/Shared/QVP").c_str(), 0777), 0);
         ASSERT_EQ(chown(root.path("/Users/Shared/QVP").c_str(), 65534, 65534), 0);
       },
       true, 0, "belongs to user 65534; moved aside to"},
      {"a link planted at the agent's folder",
       [](const qvp_test::TempRoot& root) {
         root.writeFile("/elsewhere/marker", "");
         ASSERT_EQ(symlink(root.path("/elsewhere").c_str(), root.path("/Users/Shared/QVP").c_str()), 0);
       },
       true, 0, "is a symbolic link; moved aside to"},
      {"the shared folder is a link",
       [](const qvp_test::TempRoot& root) {
         qvp_test::makeDirectories(root.path("/elsewhere"));
         qvp_test::removeTree(root.path("/Users/Shared"));
         ASSERT_EQ(symlink(root.path("/elsewhere").c_str(), root.path("/Users/Shared").c_str()), 0);
       },
       false, EPERM, "ERROR  Block failed, file not moved, no trusted recovered-files folder"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (geteuid() != 0) GTEST_SKIP() << "another user's folder needs root";
    ScannerRun run({cardPolicy("Cards", BLOCK)}, true);
    const std::string path = run.host.usbPath("a.txt");
    run.host.root.writeFile("/Volumes/USB/a.txt", CARD_TEXT);
    c.plant(run.host.root);
    run.start();
    run.extension.submit(path, "Finder", "2");
    EXPECT_EQ(run.extension.waitForVerdicts(1), std::vector<int>({1}));
    EXPECT_EQ(access(path.c_str(), F_OK) == 0, !c.moved);
    EXPECT_EQ(run.host.root.exists("/Users/Shared/QVP/RecoveredFiles/RemovableDevices/a.txt"), c.moved);
    EXPECT_FALSE(run.host.root.exists("/elsewhere/RecoveredFiles"));
    ASSERT_EQ(run.host.threats().size(), 1u);
    EXPECT_EQ(run.host.threats()[0].action, ACTION_TYPE_BLOCK);
    EXPECT_EQ(run.host.threats()[0].blockFailedErrno, c.blockFailedErrno);
    EXPECT_NE(run.logText().find(c.logged), std::string::npos) << run.logText();
  }
}

TEST(CapScanner, PlainFileRequestIsAnsweredFromTheCacheAndDeviceRequestsAlwaysScanned) {
  ScannerRun run({cardPolicy("Cards", REPORT)});
  const std::string path = run.host.usbPath("a.txt");
  run.host.root.writeFile("/Volumes/USB/a.txt", CARD_TEXT);
  run.start();
  struct {
    const char* code;
    size_t scans;
  } cases[] = {{"0", 1}, {"7", 0}, {"2", 2}};
  size_t verdicts = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    const size_t before = run.host.threats().size();
    run.extension.submit(path, "Finder", c.code);
    run.extension.submit(path, "Finder", c.code);
    verdicts += 2;
    ASSERT_EQ(run.extension.waitForVerdicts(verdicts).size(), verdicts);
    // Code 7 counts as 0 and finds the verdict of the first plain requests.
    EXPECT_EQ(run.host.threats().size() - before, c.scans);
  }
  for (int verdict : run.extension.verdicts()) EXPECT_EQ(verdict, 0);
}

// Writes `text` at the end of the file, or in its place keeping its inode.
void appendTo(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::app) << text;
}
void writeInPlace(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Sets the file's modification time exactly, to the nanosecond.
void setModified(const std::string& path, timespec modified) {
  const timespec times[2] = {modified, modified};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << strerror(errno);
}

// A plain-file verdict is kept for the content it judged alone: a change that
// leaves the modification second (or the whole time) as it was is judged again.
TEST(CapScanner, AVerdictIsKeptOnlyForTheContentItJudged) {
  // As long as the card text, so that a rewrite can keep the size.
  const std::string clean = std::string(CARD_TEXT.size() - 1, 'a') + "\n";
  const timespec judged{1700000000, 100};
  struct Case {
    const char* name;
    std::function<void(const std::string& path)> change;
  };
  const Case cases[] = {
      {"a card appended within the same second",
       [&](const std::string& path) {
         appendTo(path, CARD_TEXT);
         setModified(path, timespec{judged.tv_sec, judged.tv_nsec + 500});
       }},
      {"a card appended, the time set back",
       [&](const std::string& path) {
         appendTo(path, CARD_TEXT);
         setModified(path, judged);
       }},
      {"a file of the same size and time renamed into its place",
       [&](const std::string& path) {
         const std::string other = path + ".new";
         writeInPlace(other, CARD_TEXT);
         setModified(other, judged);
         ASSERT_EQ(rename(other.c_str(), path.c_str()), 0);
       }},
      {"rewritten in place with the same size, the time set back",
       [&](const std::string& path) {
         writeInPlace(path, CARD_TEXT);
         setModified(path, judged);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScannerRun run({cardPolicy("Cards", BLOCK)});
    const std::string path = run.host.usbPath("a.txt");
    run.host.root.writeFile("/Volumes/USB/a.txt", clean);
    setModified(path, judged);
    run.start();
    run.extension.submit(path, "Finder", "0");
    ASSERT_EQ(run.extension.waitForVerdicts(1), std::vector<int>({0}));
    c.change(path);
    run.extension.submit(path, "Finder", "0");
    EXPECT_EQ(run.extension.waitForVerdicts(2), std::vector<int>({0, 1})) << "the earlier allow was served";
  }
}

// A file longer than the read limit is judged by its first 40 MiB, as before,
// but that allow is never kept: a card past the limit is looked for again at the
// next access rather than answered from the cache.
TEST(CapScanner, AllowOfAFileReadOnlyToItsLimitIsNotKept) {
  ScannerRun run({cardPolicy("Cards", BLOCK)}, true);
  const std::string path = run.host.usbPath("big.txt");
  const std::string line = "The quarterly meeting covered the new office plan and the budget.\n";
  std::string content;
  content.reserve((41u << 20) + CARD_TEXT.size());
  while (content.size() < (41u << 20)) content += line;
  content += CARD_TEXT;
  run.host.root.writeFile("/Volumes/USB/big.txt", content);
  std::string().swap(content);
  run.start();
  run.extension.submit(path, "Finder", "0");
  ASSERT_EQ(run.extension.waitForVerdicts(1), std::vector<int>({0}));
  EXPECT_EQ(cachedVerdict(run.host, path), qvp::ScanCache::STATUS_NO_VERDICT) << "an allow of the first 40 MiB was kept";
  run.extension.submit(path, "Finder", "0");
  ASSERT_EQ(run.extension.waitForVerdicts(2), std::vector<int>({0, 0}));
  run.host.stop();
  const std::string log = run.logText();
  const std::string limitLine = "WARN   Scanned only the first 41943040 of";
  const size_t first = log.find(limitLine);
  ASSERT_NE(first, std::string::npos) << log.substr(0, 2000);
  EXPECT_NE(log.find(limitLine, first + 1), std::string::npos) << "the second access was answered from the cache";
}

TEST(CapScanner, WithoutApplicablePolicyTheAnswerIsAllowAndNothingIsCached) {
  ScannerRun run({screenPolicy(BLOCK)});
  const std::string path = run.host.usbPath("a.txt");
  run.host.root.writeFile("/Volumes/USB/a.txt", CARD_TEXT);
  run.start();
  run.extension.submit(path, "Finder", "0");
  ASSERT_EQ(run.extension.waitForVerdicts(1), std::vector<int>({0}));
  run.host.stop();
  EXPECT_TRUE(run.host.threats().empty());
  EXPECT_EQ(cachedVerdict(run.host, path), qvp::ScanCache::STATUS_NO_VERDICT);
}

TEST(CapScanner, BlockAllTransfersBlocksUnscannedAndUncached) {
  ScannerRun run({cardPolicy("Cards", BLOCK)});
  const std::string clean = run.host.usbPath("clean.txt");
  const std::string device = run.host.usbPath("b.txt");
  run.host.root.writeFile("/Volumes/USB/clean.txt", CLEAN_TEXT);
  run.host.root.writeFile("/Volumes/USB/b.txt", CLEAN_TEXT);
  run.host.scannersPool().setBlockAllTransfers(true);
  run.start();
  run.extension.submit(clean, "Finder", "0");
  run.extension.submit(device, "Finder", "2");
  ASSERT_EQ(run.extension.waitForVerdicts(2), std::vector<int>({1, 1}));
  EXPECT_TRUE(run.host.threats().empty());
  const std::string notice = "transfer_limit:Transfer Limit reached. File transfers blocked.";
  EXPECT_EQ(run.host.notices(), std::vector<std::string>({notice, notice}));
  // A device file blocked so is moved like any blocked one.
  EXPECT_TRUE(run.host.root.exists("/Users/Shared/QVP/RecoveredFiles/RemovableDevices/b.txt"));

  // Once the limit is lifted the clean file is judged afresh and let through.
  run.host.scannersPool().setBlockAllTransfers(false);
  run.extension.submit(clean, "Finder", "0");
  ASSERT_EQ(run.extension.waitForVerdicts(3), std::vector<int>({1, 1, 0}));
  EXPECT_EQ(run.host.notices().size(), 2u);
}

// A scanned transfer of an application with file-transfer policies counts one
// file on the application channel; a transfer blocked by the limit is not scanned
// and counts nothing.
TEST(CapScanner, ScannedTransfersOfListedApplicationsAreCounted) {
  const struct {
    const char* name;
    bool listedApplication;
    bool countFiles;
    bool blockAll;
    const char* stored;  // app|ns|usb files in "transfers.db"
  } cases[] = {
      {"counted", true, true, false, "1|0|0\n"},
      {"application without its own policies", false, true, false, "0|0|0\n"},
      {"file counting off", true, false, false, "0|0|0\n"},
      {"blocked by the limit", true, true, true, "0|0|0\n"},
  };
  for (const auto& c : cases) {
    ScannerRun run({});
    if (c.listedApplication) {
      run.host.installForApplication({cardPolicy("Cards", BLOCK)}, "Finder");
    } else {
      run.host.install({cardPolicy("Cards", BLOCK)});
    }
    qvp::OptionsStore& options = run.host.options();
    options.setOptionString("app.file.transfers", "1", false);
    options.setOptionString("max.files.transferred", "100", false);
    if (c.countFiles) options.setOptionString("use.filetransfer.pols", "1", false);
    run.host.scannersPool().setBlockAllTransfers(c.blockAll);
    const std::string path = run.host.usbPath("clean.txt");
    run.host.root.writeFile("/Volumes/USB/clean.txt", CLEAN_TEXT);
    run.start();
    run.extension.submit(path, "Finder", "2");
    ASSERT_EQ(run.extension.waitForVerdicts(1), std::vector<int>({c.blockAll ? 1 : 0})) << c.name;
    run.host.stop();
    ASSERT_TRUE(run.host.transferQuota().writeFilesToDb()) << c.name;
    EXPECT_EQ(qvp_test::storedFileCounters(run.host.root.dir()), c.stored) << c.name;
  }
}

TEST(CapScanner, RecordWithThreeLineFeedsIsRefusedUnscanned) {
  ScannerRun run({cardPolicy("Cards", BLOCK)}, true);
  // A stick file named "r\nX\n0" holding cards: split at the first line feed it
  // would be judged as "r", which does not exist.
  run.host.root.writeFile("/Volumes/USB/r\nX\n0", CARD_TEXT);
  run.start();
  run.extension.submitRecord(run.host.usbPath("r\nX\n0") + "\nFinder\n2");
  ASSERT_EQ(run.extension.waitForVerdicts(1), std::vector<int>({1}));
  EXPECT_TRUE(run.host.threats().empty());
  EXPECT_NE(run.logText().find("WARN   Request with a line feed in its file or process name refused unscanned"),
            std::string::npos);
}

TEST(CapScanner, IgnoredShareIsAllowedWithoutScanning) {
  ScannerRun run({cardPolicy("Cards", BLOCK)});
  run.host.services.ignoreShares = true;
  const std::string path = run.host.sharePath("b.txt");
  run.host.root.writeFile("/Volumes/Share/b.txt", CARD_TEXT);
  run.start();
  run.extension.submit(path, "Finder", "3");
  ASSERT_EQ(run.extension.waitForVerdicts(1), std::vector<int>({0}));
  EXPECT_TRUE(run.host.threats().empty());
}

TEST(CapScanner, DeleteNowRemovesTheFileAndAllowsEvenWhenItIsMissing) {
  ScannerRun run({cardPolicy("Cards", BLOCK)}, true);
  const std::string path = run.host.usbPath("gone.txt");
  run.host.root.writeFile("/Volumes/USB/gone.txt", CARD_TEXT);
  run.start();
  run.extension.submit(path, "Finder", "1");
  run.extension.submit(path, "Finder", "1");
  ASSERT_EQ(run.extension.waitForVerdicts(2), std::vector<int>({0, 0}));
  EXPECT_EQ(access(path.c_str(), F_OK), -1);
  EXPECT_NE(run.logText().find("Blocked the file: " + path), std::string::npos);
  EXPECT_NE(run.logText().find("Unable to block file: " + path + ", error no: " + std::to_string(ENOENT)),
            std::string::npos);
}

TEST(CapScanner, ScreenCapturesAreReportedAtMostOnceInTwoSeconds) {
  ScannerRun run({screenPolicy(BLOCK)});
  run.start();
  const auto capture = [&run](long at, size_t verdicts) {
    run.host.clock = at;
    run.extension.submit("/Users/ann/Desktop/shot.png", "screencaptureui", "4");
    return run.extension.waitForVerdicts(verdicts).back();
  };
  const long start = run.host.clock;
  EXPECT_EQ(capture(start + 3, 1), 1);
  EXPECT_EQ(capture(start + 4, 2), 1);
  ASSERT_EQ(run.host.threats().size(), 1u);
  EXPECT_EQ(capture(start + 5, 3), 1);
  EXPECT_EQ(run.host.threats().size(), 1u);
  EXPECT_EQ(capture(start + 6, 4), 1);
  ASSERT_EQ(run.host.threats().size(), 2u);
  const qvp_test::ScannerThreat threat = run.host.threats()[0];
  EXPECT_EQ(threat.type, cf::THREAT_FILE_LEVEL);
  EXPECT_EQ(threat.name, "screen-capture");
  EXPECT_EQ(threat.ruleName, "screen-capture");
  EXPECT_EQ(threat.action, ACTION_TYPE_BLOCK);
  EXPECT_EQ(threat.policyName, "Screens");
}

TEST(CapScanner, ReportingScreenPolicyAllowsAndReportsWithoutBlock) {
  ScannerRun run({screenPolicy(REPORT)});
  run.start();
  run.host.clock = run.host.clock + 10;
  run.extension.submit("/Users/ann/Desktop/shot.png", "screencaptureui", "4");
  ASSERT_EQ(run.extension.waitForVerdicts(1), std::vector<int>({0}));
  ASSERT_EQ(run.host.threats().size(), 1u);
  EXPECT_EQ(run.host.threats()[0].action, ACTION_TYPE_REPORT);
}

TEST(CapScanner, CanceledVerdictKeepsTheLoopAndBrokenPipeEndsIt) {
  ScannerRun run({cardPolicy("Cards", REPORT)}, true);
  run.host.root.writeFile("/Volumes/USB/a.txt", CLEAN_TEXT);
  run.extension.peer().failOption(qvp::QVP_CAP_KCTL_SCAN_RESULT, ECANCELED);
  run.start();
  run.extension.submit(run.host.usbPath("a.txt"), "Finder", "2");
  run.extension.submit(run.host.usbPath("a.txt"), "Finder", "2");
  ASSERT_EQ(run.extension.waitForVerdicts(2).size(), 2u);
  run.extension.peer().failOption(qvp::QVP_CAP_KCTL_SCAN_RESULT, EPIPE);
  run.extension.submit(run.host.usbPath("a.txt"), "Finder", "2");
  ASSERT_EQ(run.extension.waitForVerdicts(3).size(), 3u);
  // The loop ends by itself: the join returns without a stop being asked.
  EXPECT_TRUE(run.host.scannersPool().Join());
  const std::string log = run.logText();
  EXPECT_NE(log.find("SetScanResult() failed with ECANCELED; fileName: " + run.host.usbPath("a.txt") +
                     "; processName: Finder; continuing..."),
            std::string::npos);
  EXPECT_NE(log.find("ERROR  setsockopt() FAILED for QVP_CAP_KCTL_SCAN_RESULT; kErrno: " + std::to_string(EPIPE)),
            std::string::npos);
  EXPECT_NE(log.find("ERROR  communication error; exiting scan loop"), std::string::npos);
}

TEST(CapScanner, RecoveredMovesAreRecordedAndOldOnesPrunedPastFifty) {
  for (const size_t held : {50u, 51u}) {
    SCOPED_TRACE(held);
    ScannerRun run({cardPolicy("Cards", BLOCK)});
    run.host.services.store.setOptionString("mode.cap_shadowing", "1", false);
    const long now = run.host.clock;
    for (size_t entry = 0; entry < held; ++entry) {
      run.host.recoveredFiles().emplace("/old/" + std::to_string(entry), std::make_pair("/kept", now - 301));
    }
    const std::string path = run.host.usbPath("a.txt");
    run.host.root.writeFile("/Volumes/USB/a.txt", CARD_TEXT);
    run.start();
    run.extension.submit(path, "Finder", "2");
    ASSERT_EQ(run.extension.waitForVerdicts(1), std::vector<int>({1}));
    run.host.stop();
    const auto& recovered = run.host.recoveredFiles();
    EXPECT_EQ(recovered.size(), held == 51 ? 1u : 51u);
    const auto moved = recovered.find(path);
    ASSERT_NE(moved, recovered.end());
    EXPECT_EQ(moved->second.first, run.host.recoveredPath("/RemovableDevices/a.txt"));
    EXPECT_EQ(moved->second.second, now);
  }
}

TEST(CapScanner, CustomDevicePolicyChoosesThePolicies) {
  auto general = cardPolicy("General", BLOCK);
  auto device = cardPolicy("Device", REPORT);
  device->setPolicyId(7);
  ScannerRun run({general, device});
  run.host.customDevicePolicy = 7;
  run.host.root.writeFile("/Volumes/USB/a.txt", CARD_TEXT);
  run.start();
  run.extension.submit(run.host.usbPath("a.txt"), "Finder", "2");
  ASSERT_EQ(run.extension.waitForVerdicts(1), std::vector<int>({0}));
  ASSERT_EQ(run.host.threats().size(), 1u);
  EXPECT_EQ(run.host.threats()[0].policyName, "Device");
}

}  // namespace
