// A file's name and content from the input, and the requests that queue it
// (flags in the first byte), served by the discovery cache's running service:
// every request is queued, and a path is served at most once per request;
// the record then holds the MD5 and size of the content and, for an image, the
// text the stand-in OCR engine read, while a link in the file's place is never
// hashed. Input: flags, the name up to a 0xFF byte, then the content.

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <cstdio>
#include <string>

#include "fuzz/FuzzSupport.h"
#include "src/dlp/cap/ocr/OcrEngine.h"
#include "src/dlp/cap/discovery/PersistentScanCache.h"
#include "src/util/Md5.h"

namespace {

using scan_persist::PersistentScanCache;
using Served = PersistentScanCache::Served;

const char STAND_IN_TEXT[] = "Invoice 48213";

enum Flags : uint8_t {
  OCR_REQUEST = 1,
  HASH_REQUEST = 2,
  SECOND_OCR_REQUEST = 4,
  LINK_IN_PLACE = 8,
};

class StandInReader : public scan_persist::ImageTextReader {
 public:
  ocr_core::ImageText readImage(const std::string&, std::string, const ocr_core::StopCheck&) override {
    return ocr_core::ImageText{STAND_IN_TEXT, true};
  }
};

// What the service served, with each priority job's record as stored then (the
// walk that follows may drop the row of a link again).
struct ServedRecords {
  std::mutex lock;
  std::condition_variable changed;
  std::map<std::string, int> times;
  std::map<std::string, std::unique_ptr<scan_persist::FileInfo>> records;
};

struct Service {
  Service() {
    qvp_fuzz::usePrivateRoot();
    folder = qvp_fuzz::rootedPath("/Users/fuzz");
    qvp_fuzz::writeFileAt(folder + "/.keep", "");
    qvp_fuzz::writeFileAt(qvp_fuzz::rootedPath("/private/etc/qvp/.keep"), "");
    cache = new PersistentScanCache(qvp_fuzz::rootedPath("/private/etc/qvp/"), [] {
      return std::unique_ptr<scan_persist::ImageTextReader>(new StandInReader);
    });
    cache->setServedObserver([this](Served what, const std::string& path) {
      if (what != Served::PRIORITY_JOB) return;
      std::unique_ptr<scan_persist::IFileInfo> info = cache->getInfo(path);
      std::lock_guard<std::mutex> guard(served.lock);
      ++served.times[path];
      served.records[path].reset(dynamic_cast<scan_persist::FileInfo*>(info.release()));
      served.changed.notify_all();
    });
    FUZZ_REQUIRE(cache->start());
  }
  // Waits until `path` was served; its record as stored then.
  std::unique_ptr<scan_persist::FileInfo> waitServed(const std::string& path) {
    std::unique_lock<std::mutex> guard(served.lock);
    FUZZ_REQUIRE(served.changed.wait_for(guard, std::chrono::seconds(30),
                                         [&] { return served.times.count(path) != 0; }));
    return std::move(served.records[path]);
  }
  int timesServed(const std::string& path) {
    std::lock_guard<std::mutex> guard(served.lock);
    auto found = served.times.find(path);
    return found == served.times.end() ? 0 : found->second;
  }

  std::string folder;
  PersistentScanCache* cache;
  ServedRecords served;
};

// The name's characters that a file name may hold, at most 40.
std::string fileNameOf(const uint8_t* data, size_t size) {
  std::string name;
  for (size_t i = 0; i < size && name.size() < 40; ++i) {
    const char c = static_cast<char>(data[i]);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
        c == '-') {
      name += c;
    }
  }
  return name;
}

}  // namespace

// The service's threads allocate and free across inputs (the database's pages,
// the batch of records, the walk), so nearly every input ends with allocations
// of another input's work still live. libFuzzer takes that for a leak and scans
// the whole heap after the input, which made four in five seconds of this target
// leak scans: its per-input leak check is off by default here.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  qvp_fuzz::addDefaultFlag(argc, argv, "-detect_leaks=0");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Service* service = new Service;
  static unsigned long counter = 0;
  if (size == 0) return 0;
  const uint8_t flags = data[0];
  size_t nameEnd = 1;
  while (nameEnd < size && data[nameEnd] != 0xFF) ++nameEnd;
  const std::string tag = std::to_string(++counter);
  // Each run its own file: a file rewritten within a second would count as unchanged.
  const std::string path = service->folder + "/" + tag + "-" + fileNameOf(data + 1, nameEnd - 1);
  const std::string content(reinterpret_cast<const char*>(data) + std::min(size, nameEnd + 1),
                            reinterpret_cast<const char*>(data) + size);

  const bool link = (flags & LINK_IN_PLACE) != 0;
  const std::string target = path + ".target";
  // Written beside the walked folder and moved in whole: a walk of the folder
  // that met it half-written would store that state, and a rewrite within the
  // same second counts as unchanged.
  const std::string staged = qvp_fuzz::rootedPath("/Users/staging/" + tag);
  FUZZ_REQUIRE(qvp_fuzz::writeFileAt(staged, content));
  FUZZ_REQUIRE(rename(staged.c_str(), (link ? target : path).c_str()) == 0);
  if (link) FUZZ_REQUIRE(symlink(target.c_str(), path.c_str()) == 0);

  // Every request of a running service is queued.
  int requests = 0;
  if (flags & OCR_REQUEST) {
    FUZZ_REQUIRE(service->cache->priorityOcrScan(path, 1, nullptr));
    ++requests;
  }
  if ((flags & HASH_REQUEST) || !(flags & (OCR_REQUEST | SECOND_OCR_REQUEST))) {
    FUZZ_REQUIRE(service->cache->priorityHashJob(path));
    ++requests;
  }
  if (flags & SECOND_OCR_REQUEST) {
    FUZZ_REQUIRE(service->cache->priorityOcrScan(path, 2, nullptr));
    ++requests;
  }

  std::unique_ptr<scan_persist::FileInfo> record = service->waitServed(path);
  // A barrier without a folder: served after everything queued before it.
  const std::string barrier = "barrier-" + tag;
  FUZZ_REQUIRE(service->cache->priorityHashJob(barrier));
  service->waitServed(barrier);
  // Requests that meet the path's job in the queue join it; one that comes after
  // the service took it makes a job of its own.
  const int served = service->timesServed(path);
  FUZZ_REQUIRE(served >= 1 && served <= requests);

  FUZZ_REQUIRE(record && record->fileName() == path);
  if (link) {
    FUZZ_REQUIRE(record->contentHash().empty());
  } else {
    std::string md5;
    qvp::Md5::compute(content.data(), content.size(), md5);
    FUZZ_REQUIRE(record->contentHash() == md5);
    FUZZ_REQUIRE(record->fileSize() == static_cast<int64_t>(content.size()));
    FUZZ_REQUIRE(record->ocrText() == (ocr_core::isOCRSupported(record->mimeType()) ? STAND_IN_TEXT : ""));
  }
  unlink(path.c_str());
  if (link) unlink(target.c_str());
  return 0;
}
