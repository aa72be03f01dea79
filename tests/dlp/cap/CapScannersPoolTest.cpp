#include "src/dlp/cap/CapScannersPool.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <cerrno>
#include <string>

#include "CapScannerTestHost.h"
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

}  // namespace
