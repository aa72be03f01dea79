#pragma once

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "src/util/NonCopyable.h"

namespace qvp {

class CapScanner;
class CapScannerHost;

// The content scanners that answer the file-authorization extension, one thread
// each, so that the extension can have that many operations under judgement at
// once; and the state they share: the time of the last screen-capture report and
// the block-all-transfers flag by which the transfer quota stops every file
// transfer.
//
// A scanner that waits for the verdict of another's scan of the same content
// holds its connection (its verdict answers the request it read), but not the
// extension's other files: while it waits a stand-in scanner, on a connection
// and a thread of its own, judges them in its place, and retires once the wait
// is over and it has answered what it read. At most SCANNER_COUNT stand-ins
// serve at once; past that a scanner does not wait (its request is blocked
// unjudged), so that the extension's other files always find a scanner. No
// wait goes past the request's deadline, VERDICT_WAIT after it was read.
class CapScannersPool : NonCopyable {
 public:
  static constexpr unsigned long SCANNER_COUNT = 4;
  static constexpr std::chrono::seconds VERDICT_WAIT{30};

  // While it lives, a stand-in serves in place of the scanner that holds it
  // (none when the pool had no room or is stopping).
  class StandIn : NonCopyable {
   public:
    StandIn() = default;
    ~StandIn();

   private:
    friend class CapScannersPool;
    CapScannersPool* pool_ = nullptr;
    CapScanner* scanner_ = nullptr;
  };

  // Where the pool reads the time and how it starts a thread (pthread_create's
  // contract: 0 or an error code); replaceable so that tests need not wait and
  // can make a start fail.
  struct Seams {
    std::function<time_t()> now;
    std::function<int(pthread_t* thread, void* (*body)(void*), void* argument)> startThread;
  };

  // `scannerCount` scanners, none connected yet.
  explicit CapScannersPool(unsigned long scannerCount = SCANNER_COUNT);
  // Destroys the scanners, which close their connections; the threads must have
  // been joined.
  ~CapScannersPool();

  // Before Create only. The screen-capture report time restarts at the new now.
  void setSeams(const Seams& seams);

  bool CreateCapScanners(unsigned long count);
  // Starts one thread per scanner, each serving `host`; true when at least one
  // started, and when there is no scanner.
  bool Create(CapScannerHost& host);
  // Asks every scanner, stand-ins included, to end its loop; does not wait.
  void RequestStop();
  // Joins every started thread, then the stand-ins'; true when one of the
  // first was joined or none was started.
  bool Join();

  // Starts a stand-in for the calling scanner, which is about to wait for a
  // scan under way, into `standIn`; it serves `host` until `standIn` goes.
  // False when none could start (the scanner is not to wait).
  bool standInWhileWaiting(CapScannerHost& host, StandIn& standIn);

  // How long a request may wait for the verdict of a scan under way:
  // VERDICT_WAIT unless a test shortens it.
  std::chrono::milliseconds verdictWait() const { return std::chrono::milliseconds(verdictWaitMs_.load()); }
  void setVerdictWaitForTesting(std::chrono::milliseconds wait) { verdictWaitMs_ = wait.count(); }

  void setBlockAllTransfers(bool block) { blockAllTransfers_ = block; }
  bool blockAllTransfers() const { return blockAllTransfers_; }

  time_t now() const { return seams_.now(); }
  // Whether a screen capture is to be reported now: more than 2 seconds since
  // the last report; the report time then becomes now.
  bool screenCaptureReportDue();

  // The scanner the calling thread serves, null for other threads (waits until
  // every thread of Create has been started).
  CapScanner* scannerOfThisThread();
  unsigned long scannerCount() const { return scanners_.size(); }

 private:
  static void* CapScannerThread(void* host);

  Seams seams_;
  std::mutex lock_;
  time_t lastScreenCaptureReport_;
  std::vector<CapScanner*> scanners_;
  // One handle per start attempt, in scanner order, 0 where it failed; appended
  // and read under `threadsLock_`; a started thread waits until it holds one
  // handle per scanner before it looks for its own.
  std::mutex threadsLock_;
  std::condition_variable threadsComplete_;
  std::vector<pthread_t> threads_;
  std::atomic<bool> blockAllTransfers_{false};
  std::atomic<long long> verdictWaitMs_{std::chrono::milliseconds(VERDICT_WAIT).count()};

  struct StandInThread {
    std::unique_ptr<CapScanner> scanner;
    std::thread thread;
    std::atomic<bool> ended{false};
    bool released = false;  // its StandIn has gone
  };
  void release(CapScanner* scanner);
  // Joins the stand-ins that have ended and been released; all of them with
  // `all` (after a stop).
  void reapStandIns(bool all);

  std::mutex standInsLock_;
  std::list<StandInThread> standIns_;
  bool stopping_ = false;  // guarded by standInsLock_
};

}  // namespace qvp
