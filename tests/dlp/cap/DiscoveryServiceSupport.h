#pragma once
// The discovery cache's service under a private root, with an image reader
// played by the test and a record of what the service served and told the
// notifier.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "src/dlp/cap/NotifierSender.h"
#include "src/dlp/cap/discovery/PersistentScanCache.h"
#include "support/TempRoot.h"
#include "support/WaitUntil.h"

namespace qvp_test {

// A PNG as file-type detection knows it: the signature and a 1x1 header. `tag`
// makes the content (and so its MD5) its own.
inline std::string pngBytes(const std::string& tag = "") {
  static const unsigned char HEADER[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R',
                                         0,    0,   0,   1,   0,    0,    0,    1,    8, 0, 0, 0,  0, 0x3a, 0x7e, 0x9b, 0x55};
  return std::string(reinterpret_cast<const char*>(HEADER), sizeof(HEADER)) + tag;
}

// The image text of the test: a given text per content or else per path
// (empty for others), read after a gate that the test may close to hold the
// service inside a read.
struct FakeOcr {
  std::mutex lock;
  std::condition_variable changed;
  std::map<std::string, std::string> texts;
  std::map<std::string, std::string> contentTexts;
  std::vector<std::string> reads;
  std::vector<std::string> held;  // paths whose read waits at the gate
  std::vector<std::string> failing;  // paths whose read fails: no answer
  bool gateOpen = true;
  // When not empty, the closed gate holds only the reads of this path.
  std::string gatedPath;
  std::chrono::milliseconds delay{0};
  // Called before and after each read with its path, outside the lock (a file
  // exchanged while the service reads it, one that changes once read).
  std::function<void(const std::string&)> beforeRead;
  std::function<void(const std::string&)> afterRead;

  void setText(const std::string& path, const std::string& text) {
    std::lock_guard<std::mutex> guard(lock);
    texts[path] = text;
  }
  // The text of an image whose file holds `content`, wherever it lies.
  void setTextOfContent(const std::string& content, const std::string& text) {
    std::lock_guard<std::mutex> guard(lock);
    contentTexts[content] = text;
  }
  void setFailing(const std::string& path) {
    std::lock_guard<std::mutex> guard(lock);
    failing.push_back(path);
  }
  bool fails(const std::string& path) {
    std::lock_guard<std::mutex> guard(lock);
    return std::find(failing.begin(), failing.end(), path) != failing.end();
  }
  void closeGate() {
    std::lock_guard<std::mutex> guard(lock);
    gateOpen = false;
    gatedPath.clear();
  }
  // Closes the gate for the reads of `path` alone: a read of another file (the
  // walk of a folder) is never held where the test waits for this one.
  void closeGateFor(const std::string& path) {
    std::lock_guard<std::mutex> guard(lock);
    gateOpen = false;
    gatedPath = path;
  }
  void openGate() {
    std::lock_guard<std::mutex> guard(lock);
    gateOpen = true;
    gatedPath.clear();
    changed.notify_all();
  }
  // Waits until a read stands at the closed gate.
  bool waitHeld(const std::string& path) {
    std::unique_lock<std::mutex> guard(lock);
    return changed.wait_for(guard, std::chrono::seconds(10), [&] {
      for (const std::string& one : held) {
        if (one == path) return true;
      }
      return false;
    });
  }
  std::vector<std::string> readPaths() {
    std::lock_guard<std::mutex> guard(lock);
    return reads;
  }

  std::string read(const std::string& path, const std::string& content) {
    std::function<void(const std::string&)> before;
    {
      std::lock_guard<std::mutex> guard(lock);
      before = beforeRead;
    }
    if (before) before(path);
    std::unique_lock<std::mutex> guard(lock);
    reads.push_back(path);
    held.push_back(path);
    changed.notify_all();
    changed.wait(guard, [this, &path] { return gateOpen || (!gatedPath.empty() && path != gatedPath); });
    if (delay.count() > 0) {
      guard.unlock();
      std::this_thread::sleep_for(delay);
      guard.lock();
    }
    auto byContent = contentTexts.find(content);
    auto byPath = texts.find(path);
    const std::string text = byContent != contentTexts.end() ? byContent->second
                             : byPath != texts.end()         ? byPath->second
                                                             : std::string();
    const std::function<void(const std::string&)> hook = afterRead;
    guard.unlock();
    if (hook) hook(path);
    return text;
  }
};

class FakeOcrReader : public scan_persist::ImageTextReader {
 public:
  explicit FakeOcrReader(std::shared_ptr<FakeOcr> ocr) : ocr_(std::move(ocr)) {}
  ocr_core::ImageText readImage(const std::string& path, std::string content, const ocr_core::StopCheck&) override {
    ocr_core::ImageText read;
    read.text = ocr_->read(path, content);
    read.read = !ocr_->fails(path);
    return read;
  }

 private:
  std::shared_ptr<FakeOcr> ocr_;
};

inline scan_persist::ImageTextReaderFactory fakeOcrFactory(std::shared_ptr<FakeOcr> ocr) {
  return [ocr] { return std::unique_ptr<scan_persist::ImageTextReader>(new FakeOcrReader(ocr)); };
}

// The factory of a service whose OCR engine cannot be made (no language data).
inline scan_persist::ImageTextReaderFactory noOcrFactory() {
  return [] { return std::unique_ptr<scan_persist::ImageTextReader>(); };
}

// What the service served, in order.
struct ServedLog {
  using Served = scan_persist::PersistentScanCache::Served;
  std::mutex lock;
  std::vector<std::pair<Served, std::string>> served;

  scan_persist::PersistentScanCache::ServedObserver observer() {
    return [this](Served what, const std::string& path) {
      std::lock_guard<std::mutex> guard(lock);
      served.emplace_back(what, path);
    };
  }
  std::vector<std::pair<Served, std::string>> all() {
    std::lock_guard<std::mutex> guard(lock);
    return served;
  }
  size_t count(Served what, const std::string& path) {
    std::lock_guard<std::mutex> guard(lock);
    size_t n = 0;
    for (const auto& one : served) n += one.first == what && one.second == path ? 1 : 0;
    return n;
  }
  size_t count(Served what) {
    std::lock_guard<std::mutex> guard(lock);
    size_t n = 0;
    for (const auto& one : served) n += one.first == what ? 1 : 0;
    return n;
  }
  bool waitFor(Served what, const std::string& path, size_t times = 1) {
    return waitUntil([&] { return count(what, path) >= times; }, 10000);
  }
};

// The notices the engine sent, kept in order; installed for the life of the
// object.
class RecordedNotices {
 public:
  RecordedNotices() {
    std::lock_guard<std::mutex> guard(lock());
    texts().clear();
    cf::setNotifierSender(&RecordedNotices::record);
  }
  ~RecordedNotices() { cf::setNotifierSender(nullptr); }
  std::vector<std::string> all() const {
    std::lock_guard<std::mutex> guard(lock());
    return texts();
  }

 private:
  static bool record(const std::string& text) {
    std::lock_guard<std::mutex> guard(lock());
    texts().push_back(text);
    return true;
  }
  static std::mutex& lock() {
    static std::mutex mutex;
    return mutex;
  }
  static std::vector<std::string>& texts() {
    static std::vector<std::string> kept;
    return kept;
  }
};

}  // namespace qvp_test
