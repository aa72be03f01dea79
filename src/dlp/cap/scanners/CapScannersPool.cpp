#include "src/dlp/cap/scanners/CapScannersPool.h"

#include <exception>
#include <new>

#include "src/dlp/cap/scanners/CapScanner.h"
#include "src/dlp/cap/scanners/CapScannerHost.h"
#include "src/util/Logger.h"

namespace qvp {

namespace {

// A screen capture is reported at most once in this many seconds.
constexpr double SCREEN_CAPTURE_REPORT_INTERVAL = 2.0;

CapScannersPool::Seams systemSeams() {
  CapScannersPool::Seams seams;
  seams.now = [] { return time(nullptr); };
  seams.startThread = [](pthread_t* thread, void* (*body)(void*), void* argument) {
    return pthread_create(thread, nullptr, body, argument);
  };
  return seams;
}

}  // namespace

CapScannersPool::CapScannersPool(unsigned long scannerCount) : seams_(systemSeams()) {
  lastScreenCaptureReport_ = seams_.now();
  (void)CreateCapScanners(scannerCount);
}

CapScannersPool::~CapScannersPool() {
  {
    std::lock_guard<std::mutex> guard(standInsLock_);
    for (StandInThread& standIn : standIns_) standIn.scanner->RequestStop();
  }
  reapStandIns(true);
  for (CapScanner* scanner : scanners_) delete scanner;
}

void CapScannersPool::setSeams(const Seams& seams) {
  const Seams defaults = systemSeams();
  seams_.now = seams.now ? seams.now : defaults.now;
  seams_.startThread = seams.startThread ? seams.startThread : defaults.startThread;
  std::lock_guard<std::mutex> guard(lock_);
  lastScreenCaptureReport_ = seams_.now();
}

bool CapScannersPool::CreateCapScanners(unsigned long count) {
  QLOG_INFO("Trying to create %lu CAP scanner(s)", count);
  try {
    scanners_.reserve(count);
  } catch (const std::bad_alloc&) {
    QLOG_ERROR("Not enough memory to create %lu CAP scanner(s)", count);
    return false;
  }
  for (unsigned long index = 0; index < count; ++index) {
    QLOG_DEBUG("Creating CAP scanner #%lu", index);
    try {
      scanners_.push_back(new CapScanner(false));
    } catch (const std::exception& exc) {
      QLOG_ERROR("Failed to create CAP scanner #%lu. Caught std::exception exception; exc.what(): %s", index,
                 exc.what());
      continue;
    }
    QLOG_DEBUG("CAP scanner #%lu created OK", index);
  }
  QLOG_INFO("Created %lu CAP scanner(s)", static_cast<unsigned long>(scanners_.size()));
  return !scanners_.empty();
}

bool CapScannersPool::Create(CapScannerHost& host) {
  if (scanners_.empty()) return true;
  const unsigned long count = scanners_.size();
  QLOG_INFO("Trying to create %lu CAP scanner thread(s)", count);
  {
    std::lock_guard<std::mutex> guard(threadsLock_);
    try {
      threads_.reserve(count);
    } catch (const std::bad_alloc&) {
      QLOG_ERROR("Not enough memory to create %lu CAP scanner thread(s)", count);
      return false;
    }
  }
  unsigned long started = 0;
  for (unsigned long index = 0; index < count; ++index) {
    QLOG_DEBUG("Creating CAP scanner thread #%lu", index);
    pthread_t thread = 0;
    const int error = seams_.startThread(&thread, &CapScannersPool::CapScannerThread, &host);
    if (error != 0) {
      QLOG_ERROR("Failed to create CAP scanner thread #%lu. errCode: %d", index, error);
      thread = 0;
    } else {
      QLOG_DEBUG("CAP scanner thread #%lu created OK", index);
      ++started;
    }
    std::lock_guard<std::mutex> guard(threadsLock_);
    threads_.push_back(thread);
  }
  threadsComplete_.notify_all();
  QLOG_INFO("Created %lu CAP scanner thread(s)", started);
  return started != 0;
}

void CapScannersPool::RequestStop() {
  for (CapScanner* scanner : scanners_) scanner->RequestStop();
  std::lock_guard<std::mutex> guard(standInsLock_);
  stopping_ = true;
  for (StandInThread& standIn : standIns_) standIn.scanner->RequestStop();
}

bool CapScannersPool::Join() {
  // The list stays whole until every thread is joined: a thread that has not
  // looked for its handle yet still finds it.
  std::vector<pthread_t> threads;
  {
    std::lock_guard<std::mutex> guard(threadsLock_);
    threads = threads_;
  }
  if (threads.empty()) return true;
  bool joined = false;
  unsigned long number = 0;
  for (pthread_t thread : threads) {
    if (thread == 0) continue;
    QLOG_DEBUG("join #%lu", number);
    const int error = pthread_join(thread, nullptr);
    if (error != 0) {
      QLOG_ERROR("join #%lu FAILED; kJoinRetCode: %d", number, error);
    } else {
      QLOG_DEBUG("join #%lu OK", number);
      joined = true;
    }
    ++number;
  }
  {
    std::lock_guard<std::mutex> guard(threadsLock_);
    threads_.clear();
  }
  // The scanners that started stand-ins have ended: so have their waits.
  reapStandIns(true);
  return joined;
}

CapScannersPool::StandIn::~StandIn() {
  if (pool_ != nullptr) pool_->release(scanner_);
}

bool CapScannersPool::standInWhileWaiting(CapScannerHost& host, StandIn& standIn) {
  reapStandIns(false);
  std::lock_guard<std::mutex> guard(standInsLock_);
  if (stopping_ || standIns_.size() >= SCANNER_COUNT) return false;
  StandInThread& entry = standIns_.emplace_back();
  entry.scanner = std::make_unique<CapScanner>(false);
  QLOG_DEBUG("starting a stand-in CAP scanner while a scanner waits for a verdict under way");
  entry.thread = std::thread([&host, &entry] {
    try {
      entry.scanner->Initialize();
      entry.scanner->ScanLoop(host);
      entry.scanner->Uninitialize();
    } catch (const std::exception& exc) {
      QLOG_ERROR("stand-in CAP scanner not started: %s", exc.what());
    }
    entry.ended = true;
  });
  standIn.pool_ = this;
  standIn.scanner_ = entry.scanner.get();
  return true;
}

void CapScannersPool::release(CapScanner* scanner) {
  std::lock_guard<std::mutex> guard(standInsLock_);
  for (StandInThread& standIn : standIns_) {
    if (standIn.scanner.get() != scanner) continue;
    standIn.scanner->RequestRetire();
    standIn.released = true;
  }
}

void CapScannersPool::reapStandIns(bool all) {
  std::list<StandInThread> done;
  {
    std::lock_guard<std::mutex> guard(standInsLock_);
    for (auto standIn = standIns_.begin(); standIn != standIns_.end();) {
      const auto next = std::next(standIn);
      if (all || (standIn->released && standIn->ended)) done.splice(done.end(), standIns_, standIn);
      standIn = next;
    }
  }
  for (StandInThread& standIn : done) standIn.thread.join();
}

bool CapScannersPool::screenCaptureReportDue() {
  std::lock_guard<std::mutex> guard(lock_);
  const time_t now = seams_.now();
  if (difftime(now, lastScreenCaptureReport_) <= SCREEN_CAPTURE_REPORT_INTERVAL) return false;
  lastScreenCaptureReport_ = now;
  return true;
}

CapScanner* CapScannersPool::scannerOfThisThread() {
  std::unique_lock<std::mutex> guard(threadsLock_);
  if (threads_.size() < scanners_.size()) {
    QLOG_DEBUG("Waiting for all CAP scanner thread(s) to be created");
    threadsComplete_.wait(guard, [this] { return threads_.size() >= scanners_.size(); });
  }
  const pthread_t self = pthread_self();
  size_t position = 0;
  for (size_t index = 0; index < threads_.size(); ++index) {
    if (threads_[index] != 0 && pthread_equal(threads_[index], self)) {
      position = index;
      break;
    }
  }
  return position < scanners_.size() ? scanners_[position] : nullptr;
}

void* CapScannersPool::CapScannerThread(void* argument) {
  CapScannerHost& host = *static_cast<CapScannerHost*>(argument);
  CapScanner* scanner = host.scannersPool().scannerOfThisThread();
  if (scanner == nullptr) return nullptr;
  QLOG_DEBUG("initializing CAP scanner");
  try {
    scanner->Initialize();
  } catch (const std::exception& exc) {
    QLOG_ERROR("Exiting thread; failed to initialize CAP scanner. Caught std::exception exception; exc.what(): %s",
               exc.what());
    return nullptr;
  }
  QLOG_DEBUG("CAP scanner initialized; entering scan loop");
  scanner->ScanLoop(host);
  QLOG_DEBUG("scan loop terminated; uninitializing CAP scanner");
  scanner->Uninitialize();
  QLOG_DEBUG("CAP scanner uninitialized; exiting thread");
  return nullptr;
}

}  // namespace qvp
