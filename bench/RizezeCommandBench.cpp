// Uploads through the proxy request handler's steps below the agent context:
// the request parsed (its parts hashed and looked up in a discovery database in
// the current folder), the ignore rules, the policies chosen, the scan context,
// and the scan of the upload through the filter chain, with one reporting
// policy that looks for every card brand and holds 1,000 keywords that do not
// occur. Threats found go to a callback that only counts them.
// - a 10 MiB multipart upload of English prose, one file part;
// - a 16 MiB form of 257,568 tiny text fields, the shape that once held the
//   handler for over a minute; the target is under 2 s a form.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "bench/EnglishText.h"
#include "bench/ScanBench.h"
#include "src/base/ipc/RizezeCommand.h"
#include "src/dlp/cap/discovery/PersistentScanCache.h"
#include "src/dlp/cap/network/RizezeRequest.h"
#include "src/dlp/cap/ScanContext.h"
#include "src/dlp/cap/ScannerConfig.h"
#include "src/dlp/cap/ScannerPolicy.h"
#include "src/dlp/cap/scanners/TransferContext.h"

namespace {

constexpr std::size_t UPLOAD_SIZE = 10u << 20;
constexpr std::size_t KEYWORD_COUNT = 1000;
const char BOUNDARY[] = "----WebKitFormBoundary7MA4YWxkTrZu0gW";

// 257,568 fields of 65 bytes each, as a page's form with thousands of inputs
// sends them: no file name, no content type, a short value; and one text area
// of 1 KiB, so that the rules do not take the form for a beacon of small parts.
constexpr std::size_t TINY_FIELD_COUNT = 257568;
constexpr std::size_t TEXT_AREA_SIZE = 1024;

std::string tinyFieldForm() {
  std::string request = "rizeze auth_req\r\n";
  request += "Content-Type: multipart/form-data; boundary=b\r\n"
             "X-QVP-TransferInfo: {\"http_host\": \"forms.example.net\", \"http_method\": \"POST\", "
             "\"http_uri\": \"/save\", \"lproc\": {\"exec_path\": \"/Applications/Safari.app/Contents/MacOS/Safari\"}}"
             "\r\n\r\n";
  request.reserve(request.size() + TINY_FIELD_COUNT * 65 + TEXT_AREA_SIZE + 128);
  request += "--b\r\nContent-Disposition: form-data; name=\"notes\"\r\n\r\n";
  request += qvp_bench::englishText(TEXT_AREA_SIZE);
  request += "\r\n";
  char field[96];
  for (std::size_t i = 0; i < TINY_FIELD_COUNT; ++i) {
    const int length = snprintf(field, sizeof field,
                                "--b\r\nContent-Disposition: form-data; name=\"x%06zu\"\r\n\r\nv%07zu\r\n", i, i);
    request.append(field, static_cast<std::size_t>(length));
  }
  request += "--b--\r\n";
  return request;
}

std::string multipartUpload() {
  std::string request = "rizeze auth_req\r\n";
  request += "Content-Type: multipart/form-data; boundary=";
  request += BOUNDARY;
  request += "\r\nX-QVP-TransferInfo: {\"http_host\": \"files.example.net\", \"http_method\": \"POST\", "
             "\"http_uri\": \"/upload\", \"lproc\": {\"exec_path\": \"/Applications/Safari.app/Contents/MacOS/Safari\"}}"
             "\r\n\r\n--";
  request += BOUNDARY;
  request += "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"report.txt\"\r\n"
             "Content-Type: text/plain\r\n\r\n";
  request += qvp_bench::englishText(UPLOAD_SIZE);
  request += "\r\n--";
  request += BOUNDARY;
  request += "--\r\n";
  return request;
}

// Keywords no English prose holds: made-up words behind a prefix no word has.
std::string absentKeywords() {
  qvp_bench::Random random(11);
  std::string list;
  for (std::size_t i = 0; i < KEYWORD_COUNT; ++i) list += "zqx" + qvp_bench::madeUpWord(random) + "\n";
  return list;
}

std::shared_ptr<cf::ScannerPolicy> cardsAndKeywordsPolicy() {
  auto policy = std::make_shared<cf::ScannerPolicy>("Uploads");
  policy->setPolicyAction(cf::CONFIG_ACTION_REPORT);
  policy->setScanCc(cf::ScannerPolicy::CC_ALL | (cf::ScannerPolicy::CC_ALL << 1));
  policy->applyContentActions([](const char* contentKey, const char* entryKey) -> const char* {
    return entryKey == nullptr && std::strcmp(contentKey, "wordlist") == 0 ? "report" : nullptr;
  });
  cf::ScannerPolicy::TransferInfo transfer;
  transfer.networkTraffic = cf::CONFIG_ACTION_REPORT;
  policy->setTransferInfo(transfer);
  return policy;
}

void uploadThroughTheHandlerSteps(benchmark::State& state, const std::string& request) {
  char folder[] = "rizeze-bench-XXXXXX";
  if (mkdtemp(folder) == nullptr) {
    state.SkipWithError("no folder for the discovery database");
    return;
  }
  scan_persist::PersistentScanCache::installInstanceForTesting(new scan_persist::PersistentScanCache(folder));
  const auto policy = cardsAndKeywordsPolicy();
  cf::ScannerConfig config(nullptr);
  config.installPolicies({{policy, absentKeywords()}});

  std::uint64_t threats = 0;
  int verdict = 0;
  for (auto _ : state) {
    qvp::RizEzeTransferInfo info(request);
    if (qvp::ignoreRizezeRequest(info)) {
      state.SkipWithError("the upload was ignored");
      break;
    }
    cf::tc::TransferContext transfer;
    transfer.appName = info.processName.c_str();
    transfer.flags = cf::tc::TRANSFER_NETWORK_TRAFFIC;
    cf::PolicySet policies;
    cf::getTransferContextPolicies(config, transfer, policies, nullptr);
    cf::ScanContext scan(info.fileName, policies, &config, cf::FILE_OPERATION_TRANSFER, qvp_bench::countThreat,
                         &threats, nullptr, cf::ProcessInfo(info.processName.c_str()), info.destination.c_str(),
                         &info.email);
    scan.notAFile = true;
    scan.contentHash = info.contentMd5;
    scan.fileSize = static_cast<int64_t>(info.contentLength);
    verdict = qvp::scanRizezeTransfer(info, nullptr, scan, config);
    benchmark::DoNotOptimize(verdict);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * request.size()));
  state.counters["threats_per_pass"] =
      benchmark::Counter(static_cast<double>(threats) / static_cast<double>(std::max<int64_t>(state.iterations(), 1)));
  state.counters["verdict"] = verdict;
  scan_persist::PersistentScanCache::deleteInstanceForTesting();
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
}
void BM_MultipartUploadThroughTheHandlerSteps(benchmark::State& state) {
  static const std::string request = multipartUpload();
  uploadThroughTheHandlerSteps(state, request);
}
BENCHMARK(BM_MultipartUploadThroughTheHandlerSteps)->Unit(benchmark::kMillisecond);

void BM_TinyFieldFormThroughTheHandlerSteps(benchmark::State& state) {
  static const std::string request = tinyFieldForm();
  uploadThroughTheHandlerSteps(state, request);
}
BENCHMARK(BM_TinyFieldFormThroughTheHandlerSteps)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);

}  // namespace
