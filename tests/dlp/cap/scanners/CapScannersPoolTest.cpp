#include "src/dlp/cap/scanners/CapScannersPool.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <cerrno>
#include <functional>
#include <memory>
#include <string>

#include "CapScannerTestHost.h"
#include "src/dlp/cap/ThreatReporting.h"
#include "support/WaitUntil.h"

namespace {

using qvp_test::CapScannerTestHost;
using qvp_test::FileAuthorization;

size_t countOf(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

size_t registrations(FileAuthorization& extension) {
  size_t count = 0;
  for (const auto& option : extension.peer().receivedOptions()) count += option.option == qvp::QVP_CAP_KCTL_USPID;
  return count;
}

TEST(CapScannersPool, BuildsFourScannersEachServingItsOwnConnection) {
  CapScannerTestHost host(qvp::CapScannersPool::SCANNER_COUNT, true);
  FileAuthorization extension;
  EXPECT_EQ(host.scannersPool().scannerCount(), 4u);
  ASSERT_TRUE(host.start());
  EXPECT_TRUE(qvp_test::waitUntil([&] { return registrations(extension) == 4; }, 10000));
  EXPECT_EQ(extension.peer().connectionCount(), 4u);
  host.scannersPool().RequestStop();
  EXPECT_TRUE(host.scannersPool().Join());
  const std::string log = host.root.logText();
  EXPECT_NE(log.find("INFO   Created 4 CAP scanner(s)"), std::string::npos);
  EXPECT_NE(log.find("INFO   Created 4 CAP scanner thread(s)"), std::string::npos);
  EXPECT_EQ(countOf(log, "isStopRequested_; exiting scan loop"), 4u);
  for (int join = 0; join < 4; ++join) EXPECT_NE(log.find("join #" + std::to_string(join) + " OK"), std::string::npos);
  // Joined once: a second join has nothing to do.
  EXPECT_TRUE(host.scannersPool().Join());
}

TEST(CapScannersPool, AFailedThreadStartLeavesTheOthersServing) {
  CapScannerTestHost host(qvp::CapScannersPool::SCANNER_COUNT, true);
  FileAuthorization extension;
  int attempt = 0;
  qvp::CapScannersPool::Seams seams;
  seams.now = [&host] { return static_cast<time_t>(host.clock.load()); };
  seams.startThread = [&attempt](pthread_t* thread, void* (*body)(void*), void* argument) {
    if (attempt++ == 1) return EAGAIN;
    return pthread_create(thread, nullptr, body, argument);
  };
  host.scannersPool().setSeams(seams);
  ASSERT_TRUE(host.start());
  EXPECT_TRUE(qvp_test::waitUntil([&] { return registrations(extension) == 3; }, 10000));
  host.scannersPool().RequestStop();
  EXPECT_TRUE(host.scannersPool().Join());
  const std::string log = host.root.logText();
  EXPECT_NE(log.find("ERROR  Failed to create CAP scanner thread #1. errCode: " + std::to_string(EAGAIN)),
            std::string::npos);
  EXPECT_NE(log.find("INFO   Created 3 CAP scanner thread(s)"), std::string::npos);
  // The three started threads are numbered 0 to 2.
  for (int join = 0; join < 3; ++join) EXPECT_NE(log.find("join #" + std::to_string(join) + " OK"), std::string::npos);
  EXPECT_EQ(log.find("join #3"), std::string::npos);
  EXPECT_EQ(registrations(extension), 3u);
}

TEST(CapScannersPool, NoThreadStartedIsAFailedCreate) {
  CapScannerTestHost host(2);
  qvp::CapScannersPool::Seams seams;
  seams.startThread = [](pthread_t*, void* (*)(void*), void*) { return EAGAIN; };
  host.scannersPool().setSeams(seams);
  EXPECT_FALSE(host.start());
  EXPECT_FALSE(host.scannersPool().Join());
}

TEST(CapScannersPool, WithoutScannersCreateAndJoinSucceedAtOnce) {
  CapScannerTestHost host(0);
  EXPECT_EQ(host.scannersPool().scannerCount(), 0u);
  EXPECT_TRUE(host.start());
  host.scannersPool().RequestStop();
  EXPECT_TRUE(host.scannersPool().Join());
}

TEST(CapScannersPool, ScannerThatCannotConnectEndsItsThreadAndIsStillJoined) {
  CapScannerTestHost host(2, true);
  ASSERT_TRUE(host.start());
  EXPECT_TRUE(host.scannersPool().Join());
  EXPECT_EQ(countOf(host.root.logText(), "ERROR  Exiting thread; failed to initialize CAP scanner. Caught "
                                         "std::exception exception; exc.what(): CapScanner::SetupConnection(): "
                                         "ioctl() CTLIOCGINFO FAILED: "),
            2u);
}

TEST(CapScannersPool, ScreenCaptureReportIsDueAfterMoreThanTwoSeconds) {
  CapScannerTestHost host(0);
  qvp::CapScannersPool& pool = host.scannersPool();
  const long start = host.clock;
  const struct {
    long at;
    bool due;
  } cases[] = {{start + 1, false}, {start + 2, false}, {start + 3, true}, {start + 5, false}, {start + 6, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.at - start);
    host.clock = c.at;
    EXPECT_EQ(pool.screenCaptureReportDue(), c.due);
  }
}

TEST(CapScannersPool, BlockAllTransfersFlagIsKept) {
  CapScannerTestHost host(0);
  EXPECT_FALSE(host.scannersPool().blockAllTransfers());
  host.scannersPool().setBlockAllTransfers(true);
  EXPECT_TRUE(host.scannersPool().blockAllTransfers());
}

// A policy that blocks Visa cards written to removable devices.
std::shared_ptr<cf::ScannerPolicy> deviceCardPolicy() {
  auto policy = std::make_shared<cf::ScannerPolicy>("Cards");
  policy->setPolicyAction(cf::CONFIG_ACTION_BLOCK);
  policy->setThreatThreshold(1, false);
  policy->setScanCc(cf::ScannerPolicy::VISA);
  cf::ScannerPolicy::TransferInfo transfer;
  transfer.removableStorage = cf::CONFIG_ACTION_BLOCK;
  policy->setTransferInfo(transfer);
  return policy;
}

// A name below the stick, made from `stem` and a number, whose verdict-cache
// entry lies in the bucket of `neighbour` (the low five bits of the path hash).
std::string nameInTheBucketOf(CapScannerTestHost& host, const std::string& neighbour, const std::string& stem) {
  const qvp::ScanCache::ItemHashFunc hash;
  const auto bucketOf = [&hash](const std::string& path) {
    return hash(qvp::ScanCache::Item{path, qvp::FileIdentity(), qvp::ScanCache::STATUS_NO_VERDICT, ""}) % 32;
  };
  const auto wanted = bucketOf(host.usbPath(neighbour));
  for (int i = 0;; ++i) {
    const std::string name = stem + std::to_string(i) + ".txt";
    if (name != neighbour && bucketOf(host.usbPath(name)) == wanted) return name;
  }
}

// The scanners judge side by side: a scan under way (a held stand-in of a slow
// file) holds no other scanner, whichever files they judge, and the verdicts
// are those of the files once it goes on.
TEST(CapScannersPool, AScanUnderWayHoldsNoOtherScanner) {
  const std::string held = std::string(qvp_test::ScannerHostServices::HELD_MARK) + "-a.txt";
  struct Case {
    const char* name;
    // The second request, beside the held scan of `held` with code 0.
    std::function<std::string(CapScannerTestHost&)> secondName;
    const char* secondCode;
    // The second is held as well (both scans under way at once) rather than
    // answered while the first is held.
    bool secondHeld;
  };
  const Case cases[] = {
      {"another file of the same cache bucket",
       [&held](CapScannerTestHost& host) {
         return nameInTheBucketOf(host, held, std::string(qvp_test::ScannerHostServices::HELD_MARK) + "-b");
       },
       "0", true},
      {"the same file written to the device", [&held](CapScannerTestHost&) { return held; }, "2", true},
      {"a judged file of the same bucket, answered from the cache",
       [&held](CapScannerTestHost& host) { return nameInTheBucketOf(host, held, "judged-"); }, "0", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CapScannerTestHost host(2);
    FileAuthorization extension;
    host.install({deviceCardPolicy()});
    const std::string second = c.secondName(host);
    for (const std::string& name : {held, second}) {
      host.root.writeFile("/Volumes/USB/" + name, "Please charge the card 4111111111111111 for the order.\n");
    }
    ASSERT_TRUE(host.start());
    size_t answered = 0;
    if (!c.secondHeld) {
      extension.submit(host.usbPath(second), "Finder", c.secondCode);
      ASSERT_EQ(extension.waitForVerdicts(++answered).size(), answered) << "the judged file's first verdict";
    }

    extension.submit(host.usbPath(held), "Finder", "0");
    ASSERT_TRUE(host.services.waitUntilHeld(1));
    extension.submit(host.usbPath(second), "Finder", c.secondCode);
    if (c.secondHeld) {
      EXPECT_TRUE(host.services.waitUntilHeld(2)) << "the second scan waited for the first";
    } else {
      EXPECT_EQ(extension.waitForVerdicts(++answered).size(), answered) << "answered only after the held scan";
      EXPECT_EQ(extension.verdicts().back(), 1);
    }
    if (c.secondHeld) {
      // The first scan ends before the second goes on: a device write's block
      // moves the file away, and a scan that came after it would find none.
      host.services.releaseHeld(1);
      EXPECT_EQ(extension.waitForVerdicts(1).size(), 1u) << "the first held scan's verdict";
    }
    host.services.releaseHeld();
    EXPECT_EQ(extension.waitForVerdicts(c.secondHeld ? 2 : 3).size(), c.secondHeld ? 2u : 3u);
    host.stop();
    for (const int verdict : extension.verdicts()) EXPECT_EQ(verdict, 1);
  }
}

// Blocks decided without a verdict of their own, by rule name.
size_t unjudgedBlocks(const CapScannerTestHost& host, const std::string& rule) {
  size_t count = 0;
  for (const auto& threat : host.threats()) {
    count += threat.name == cf::UNJUDGED_BLOCK_THREAT && threat.ruleName.find(rule) != std::string::npos;
  }
  return count;
}

// Repeats of one file under judgement wait for its verdict without holding the
// extension's other files: while twelve repeats of a held file come (more than
// the stand-ins), those that find a stand-in to serve in their place wait and
// get the held scan's verdict, without a scan of their own; the others are
// blocked at once, each with its line and event; another file is judged and
// answered meanwhile.
TEST(CapScannersPool, RepeatsOfAFileUnderJudgementDelayNoOtherFile) {
  const size_t REPEATS = 12;
  CapScannerTestHost host(qvp::CapScannersPool::SCANNER_COUNT, true);
  FileAuthorization extension;
  host.install({deviceCardPolicy()});
  const std::string held = std::string(qvp_test::ScannerHostServices::HELD_MARK) + "-a.txt";
  for (const std::string& name : {held, std::string("other.txt")}) {
    host.root.writeFile("/Volumes/USB/" + name, "Please charge the card 4111111111111111 for the order.\n");
  }
  ASSERT_TRUE(host.start());
  extension.submit(host.usbPath(held), "Finder", "0");
  ASSERT_TRUE(host.services.waitUntilHeld(1));
  for (size_t repeat = 0; repeat < REPEATS; ++repeat) extension.submit(host.usbPath(held), "Finder", "0");

  extension.submit(host.usbPath("other.txt"), "Finder", "0");
  ASSERT_TRUE(qvp_test::waitUntil([&] {
    for (const auto& verdict : extension.peer().verdicts()) {
      if (verdict.record.find("other.txt") != std::string::npos) return true;
    }
    return false;
  })) << "the other file waited for the held one";

  host.services.releaseHeld();
  EXPECT_EQ(extension.waitForVerdicts(REPEATS + 2), std::vector<int>(REPEATS + 2, 1));
  EXPECT_FALSE(host.services.waitUntilHeld(1, std::chrono::milliseconds(0))) << "a repeat scanned the file again";
  // At most one repeat per stand-in waited.
  const size_t blockedAtOnce = unjudgedBlocks(host, "every stand-in scanner serves");
  EXPECT_GE(blockedAtOnce, REPEATS - qvp::CapScannersPool::SCANNER_COUNT);
  EXPECT_LT(blockedAtOnce, REPEATS);
  const std::string log = host.root.logText();
  EXPECT_EQ(countOf(log, "blocked: a scan of the same file is under way and every stand-in scanner serves"),
            blockedAtOnce);
  // The stand-ins go once the waits are over.
  EXPECT_TRUE(qvp_test::waitUntil([&] {
    return countOf(host.root.logText(), "stand-in scanner retired; exiting scan loop") ==
           qvp::CapScannersPool::SCANNER_COUNT;
  }, 10000)) << host.root.logText();
  EXPECT_EQ(countOf(log, "starting a stand-in CAP scanner"), qvp::CapScannersPool::SCANNER_COUNT);
  host.stop();
}

// No wait for another scan's verdict goes past the request's deadline: a
// repeat of a held clean file is blocked then, with its line and event, while
// the held scan itself allows the file once it goes on.
TEST(CapScannersPool, AWaitForAnotherScansVerdictEndsAtTheDeadline) {
  CapScannerTestHost host(qvp::CapScannersPool::SCANNER_COUNT, true);
  host.scannersPool().setVerdictWaitForTesting(std::chrono::milliseconds(300));
  FileAuthorization extension;
  host.install({deviceCardPolicy()});
  const std::string held = std::string(qvp_test::ScannerHostServices::HELD_MARK) + "-clean.txt";
  host.root.writeFile("/Volumes/USB/" + held, "Nothing to see here.\n");
  ASSERT_TRUE(host.start());
  extension.submit(host.usbPath(held), "Finder", "0");
  ASSERT_TRUE(host.services.waitUntilHeld(1));
  extension.submit(host.usbPath(held), "Finder", "0");
  EXPECT_EQ(extension.waitForVerdicts(1), std::vector<int>{1}) << "the repeat waited past its deadline";
  host.services.releaseHeld();
  EXPECT_EQ(extension.waitForVerdicts(2), (std::vector<int>{1, 0}));
  EXPECT_EQ(unjudgedBlocks(host, "no verdict within 300 ms: a scan of the same file was still under way"), 1u);
  host.stop();
}

}  // namespace
