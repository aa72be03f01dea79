// The network-DLP proxy's requests read into their transfer description and
// checked against the ignore rules, with a discovery cache of 10,000 files in a
// folder below the current one (the build folder when run from there), as the
// daemon's cache lies on disk:
// - 1,000 small requests that the rules answer without a scan (telemetry,
//   beacons, form posts, JSON of other services, certificate checks, mail
//   protocol commands), parse and rules together; the target on one core is
//   under 200 µs per request ("per_request" counter, in seconds);
// - the parse of a 10 MiB multipart upload of English prose (bench/EnglishText.h):
//   the hash of every part through the filter chain and the cache lookups;
// - the parse of a 1 MiB form of 100-byte fields: every field is looked up in the
//   cache while no larger one is known, so this measures the lookups ("parts"
//   counter, per second).

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/EnglishText.h"
#include "src/dlp/cap/discovery/FileInfo.h"
#include "src/dlp/cap/discovery/PersistentScanCache.h"
#include "src/dlp/cap/network/RizezeRequest.h"

namespace {

const int CACHED_FILES = 10000;

std::string hashOf(int index) {
  char text[33];
  const unsigned value = static_cast<unsigned>(index);
  snprintf(text, sizeof(text), "%08x%08x%08x%08x", value, value * 7919u, value ^ 0x5a5a5a5au, value * 104729u);
  return text;
}

// The process's discovery cache, replaced by one of CACHED_FILES records in a
// fresh folder below the current one while the object lives.
struct CacheInBuildFolder {
  CacheInBuildFolder() {
    std::string folder = std::filesystem::current_path().string() + "/qvp-rizeze-bench-XXXXXX";
    if (mkdtemp(&folder[0]) == nullptr) return;
    dir = folder;
    auto* cache = new scan_persist::PersistentScanCache(dir);
    cache->database().beginTransaction();
    for (int i = 0; i < CACHED_FILES; ++i) {
      scan_persist::FileInfo info;
      info.setFileName("/Users/ann/Documents/file" + std::to_string(i) + ".txt");
      info.setLastWriteTime("2026-12-16 07:00:00");
      info.setContentHash(hashOf(i));
      cache->setInfo(info);
    }
    cache->database().commitTransaction();
    scan_persist::PersistentScanCache::installInstanceForTesting(cache);
  }
  ~CacheInBuildFolder() {
    scan_persist::PersistentScanCache::deleteInstanceForTesting();
    if (!dir.empty()) std::filesystem::remove_all(dir);
  }
  std::string dir;
};

std::string request(const std::vector<std::string>& headers, const std::string& body) {
  std::string text = "rizeze auth_req\r\n";
  for (const std::string& line : headers) text += line + "\r\n";
  return text + "\r\n" + body;
}

std::string transferInfo(const std::string& host, const std::string& method, const std::string& uri,
                         const std::string& program) {
  return "X-QVP-TransferInfo: {\"http_host\":\"" + host + "\",\"sni\":\"" + host + "\",\"http_method\":\"" + method +
         "\",\"http_uri\":\"" + uri + "\",\"is_mail\":\"0\",\"lproc\":{\"pid\":4242,\"exec_path\":\"/Applications/" +
         program + ".app/Contents/MacOS/" + program + "\"}}";
}

const char USER_AGENT[] =
    "User-Agent: Mozilla/5.0 (Macintosh; Intel Mac OS X 14_2) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/120.0.0.0 Safari/537.36";

// 1,000 requests of ten kinds that the rules ignore, each with a body of its own.
std::vector<std::string> ignoredRequests() {
  std::vector<std::string> requests;
  for (int i = 0; requests.size() < 1000; ++i) {
    const std::string words = qvp_bench::englishText(200 + (i % 7) * 150, static_cast<uint64_t>(i) + 1);
    const std::string n = std::to_string(i);
    switch (i % 10) {
      case 0:
        requests.push_back(request({"Content-Type: text/plain;charset=UTF-8", USER_AGENT,
                                    transferInfo("www.google-analytics.com", "POST", "/g/collect?v=2&n=" + n, "Chrome")},
                                   words));
        break;
      case 1:
        requests.push_back(request({"Content-Type: application/json", USER_AGENT,
                                    transferInfo("api.example.com", "POST", "/v1/events/" + n, "Chrome")},
                                   "{\"event\":\"view\",\"id\":" + n + ",\"text\":\"" + words + "\"}"));
        break;
      case 2:
        requests.push_back(request({"Content-Type: application/x-www-form-urlencoded", USER_AGENT,
                                    transferInfo("forms.example.com", "POST", "/submit", "Chrome")},
                                   "q=" + n + "&text=" + words.substr(0, 100)));
        break;
      case 3:
        requests.push_back(request({"Content-Type: application/csp-report", USER_AGENT,
                                    transferInfo("csp.example.com", "POST", "/report", "Firefox")},
                                   "{\"csp-report\":{\"document-uri\":\"https://example.com/" + n + "\"}}"));
        break;
      case 4:
        requests.push_back(request({"Content-Type: application/ocsp-request", USER_AGENT,
                                    transferInfo("ocsp.example.net", "POST", "/", "Safari")},
                                   std::string(80 + i % 13, static_cast<char>(0x30 + i % 10))));
        break;
      case 5:
        requests.push_back(request({"Content-Type: application/octet-stream", USER_AGENT,
                                    transferInfo("beacons2.gvt2.com", "POST", "/domainreliability/upload", "Chrome")},
                                   words));
        break;
      case 6:
        requests.push_back(request({"Content-Type: text/ping", USER_AGENT,
                                    transferInfo("www.example.org", "POST", "/ping?" + n, "Safari")},
                                   "PING"));
        break;
      case 7:
        requests.push_back(request({transferInfo("smtp.example.com", "", "", "Mail")},
                                   "RCPT TO:<user" + n + "@example.com>\r\n"));
        break;
      case 8:
        requests.push_back(request({"Content-Type: application/x-protobuf", USER_AGENT,
                                    transferInfo("telemetry.example.com", "POST", "/v1/metrics", "Slack")},
                                   words));
        break;
      default:
        requests.push_back(request({"Content-Type: application/xml", USER_AGENT,
                                    transferInfo("v10.events.data.microsoft.com", "POST", "/OneCollector/1.0",
                                                 "Microsoft Teams")},
                                   "<events><event id=\"" + n + "\">" + words + "</event></events>"));
        break;
    }
  }
  return requests;
}

void BM_RizezeIgnoredRequests(benchmark::State& state) {
  CacheInBuildFolder cache;
  if (cache.dir.empty()) {
    state.SkipWithError("no folder for the discovery cache");
    return;
  }
  const std::vector<std::string> requests = ignoredRequests();
  for (const std::string& text : requests) {
    qvp::RizEzeTransferInfo info(text);
    if (!qvp::ignoreRizezeRequest(info)) {
      state.SkipWithError("a request of the set is scanned");
      return;
    }
  }
  int64_t handled = 0;
  for (auto _ : state) {
    for (const std::string& text : requests) {
      qvp::RizEzeTransferInfo info(text);
      benchmark::DoNotOptimize(qvp::ignoreRizezeRequest(info));
    }
    handled += static_cast<int64_t>(requests.size());
  }
  state.SetItemsProcessed(handled);
  state.counters["per_request"] =
      benchmark::Counter(static_cast<double>(handled), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_RizezeIgnoredRequests)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RizezeMultipartUploadParse(benchmark::State& state) {
  CacheInBuildFolder cache;
  if (cache.dir.empty()) {
    state.SkipWithError("no folder for the discovery cache");
    return;
  }
  const std::string prose = qvp_bench::englishText(10 * 1024 * 1024 - 600);
  const std::string body =
      "--qvpbench\r\nContent-Disposition: form-data; name=\"comment\"\r\n\r\nquarterly report\r\n"
      "--qvpbench\r\nContent-Disposition: form-data; name=\"file\"; filename=\"report.txt\"\r\n"
      "Content-Type: text/plain\r\n\r\n" +
      prose + "\r\n--qvpbench--\r\n";
  const std::string text = request({"Content-Type: multipart/form-data; boundary=qvpbench", USER_AGENT,
                                    transferInfo("upload.example.com", "POST", "/upload", "Chrome")},
                                   body);
  for (auto _ : state) {
    qvp::RizEzeTransferInfo info(text);
    benchmark::DoNotOptimize(info.contentMd5.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_RizezeMultipartUploadParse)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RizezeManySmallFieldsParse(benchmark::State& state) {
  CacheInBuildFolder cache;
  if (cache.dir.empty()) {
    state.SkipWithError("no folder for the discovery cache");
    return;
  }
  std::string body;
  int fields = 0;
  for (; body.size() < 1024 * 1024; ++fields) {
    body += "--qvpbench\r\nContent-Disposition: form-data; name=\"field" + std::to_string(fields) + "\"\r\n\r\n" +
            qvp_bench::englishText(100, static_cast<uint64_t>(fields) + 1).substr(0, 100) + "\r\n";
  }
  body += "--qvpbench--\r\n";
  const std::string text = request({"Content-Type: multipart/form-data; boundary=qvpbench", USER_AGENT,
                                    transferInfo("forms.example.com", "POST", "/submit", "Chrome")},
                                   body);
  for (auto _ : state) {
    qvp::RizEzeTransferInfo info(text);
    benchmark::DoNotOptimize(info.contentMd5.data());
  }
  state.counters["parts"] = benchmark::Counter(static_cast<double>(state.iterations()) * fields,
                                               benchmark::Counter::kIsRate);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_RizezeManySmallFieldsParse)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
