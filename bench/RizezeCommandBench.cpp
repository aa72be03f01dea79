// Uploads through the proxy request handler's steps below the agent context:
// the request parsed (its parts hashed and looked up in a discovery database in
// the current folder), the ignore rules, the policies chosen, the scan context,
// and the scan of the upload through the filter chain, with one reporting
// policy that looks for every card brand and holds 1,000 keywords that do not
// occur. Threats found go to a callback that only counts them.
// - a 10 MiB multipart upload of English prose, one file part;
// - a 16 MiB form of 257,568 tiny text fields, the shape that once held the
//   handler for over a minute; the target is under 2 s a form.
// And through the daemon's socket and its request workers, in a child process
// whose peak resident size is the figure: a 1 GiB upload, spooled and judged
// from its file (the target: under 100 MB for any size); JSON web mails, whose
// body is read whole (the target: about twice their size and a constant).

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/EnglishText.h"
#include "bench/PeakResident.h"
#include "bench/ScanBench.h"
#include "bench/ScratchFolder.h"
#include "src/base/DaemonGlobals.h"
#include "src/base/ipc/IpcCallbacks.h"
#include "src/base/ipc/IpcServer.h"
#include "src/base/QvpContext.h"
#include "src/base/ipc/RizezeCommand.h"
#include "src/dlp/cap/discovery/PersistentScanCache.h"
#include "src/dlp/cap/network/RizezeRequest.h"
#include "src/dlp/cap/ScanContext.h"
#include "src/dlp/cap/ScannerConfig.h"
#include "src/dlp/cap/ScannerPolicy.h"
#include "src/dlp/cap/scanners/TransferContext.h"
#include "src/util/PlatformRoot.h"
#include "tests/support/ProxyWorkerCallbacks.h"
#include "tests/support/UnixSocketClient.h"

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

// ---- Uploads through the daemon's socket, their peak memory

constexpr std::size_t SPOOLED_UPLOAD_SIZE = std::size_t{1} << 30;

// The daemon's side: its context under the private root, the socket served
// with the request workers until the uploads are answered. Writes the peak
// resident size in MiB to `report`.
[[noreturn]] void serveUploads(int report) {
  std::filesystem::create_directories(qvp::platformPath("/private/etc/qvp"));
  std::filesystem::create_directories(qvp::platformPath("/var/log"));
  int status = 1;
  {
    qvp::QvpContext context;
    qvp::g_qvpContext = &context;
    context.scannerConfig().installPolicies({{cardsAndKeywordsPolicy(), absentKeywords()}});
    qvp::IpcServerCallbacks callbacks = qvp_test::requestWorkersOnlyCallbacks();
    qvp::IpcServer server(qvp::IpcServer::Service);
    std::thread serving([&] { status = server.run(callbacks, &context); });
    // The client says when it has its replies.
    char done = 0;
    if (read(report, &done, 1) != 1) status = 1;
    server.signalStop();
    serving.join();
    qvp::g_qvpContext = nullptr;
  }
  const std::string peak = std::to_string(qvp_bench::processPeakResidentMiB());
  if (write(report, peak.data(), peak.size()) != static_cast<ssize_t>(peak.size())) status = 1;
  _exit(status);
}

// An upload as the proxy sends it: `head`, then `block` until `size` bytes
// follow the head, then `tail`; written from that one block, so that only the
// daemon holds memory for it.
struct UploadShape {
  std::string head;
  std::string block;
  std::size_t size;
  std::string tail;
};

const char SAFARI_TRANSFER[] =
    "X-QVP-TransferInfo: {\"http_host\": \"files.example.net\", \"http_method\": \"POST\", "
    "\"http_uri\": \"/upload\", \"lproc\": {\"exec_path\": \"/Applications/Safari.app/Contents/MacOS/Safari\"}}\r\n";

UploadShape plainUpload(std::size_t size) {
  return {std::string("rizeze auth_req\r\nContent-Type: text/plain\r\n") + SAFARI_TRANSFER + "\r\n",
          qvp_bench::englishText(std::size_t{1} << 20), size, "\nthe card 4111 1111 1111 1111\n"};
}

// A web mail in JSON whose body is `size` bytes of prose (a JSON string: no
// line breaks), with a card at its end.
UploadShape jsonMail(std::size_t size) {
  std::string prose = qvp_bench::englishText(std::size_t{1} << 20);
  for (char& c : prose) {
    if (c == '\n' || c == '"' || c == '\\') c = ' ';
  }
  return {std::string("rizeze auth_req\r\nContent-Type: application/json; charset=utf-8\r\n") +
              "X-QVP-TransferInfo: {\"http_host\": \"mail.example.net\", \"http_method\": \"POST\", "
              "\"http_uri\": \"/owa/service.svc/sendmail\", \"lproc\": {\"exec_path\": "
              "\"/Applications/Safari.app/Contents/MacOS/Safari\"}}\r\n\r\n"
              "{\"Message\": {\"Subject\": \"minutes\", \"From\": {\"EmailAddress\": {\"Address\": "
              "\"ann@example.com\"}}, \"ToRecipients\": [{\"EmailAddress\": {\"Address\": \"bob@example.org\"}}], "
              "\"Body\": {\"ContentType\": \"Text\", \"Content\": \"",
          prose, size, " the card 4111 1111 1111 1111\"}}}"};
}

// The proxy's side: the upload, and its reply.
std::string sendUpload(const std::string& socketPath, const UploadShape& upload) {
  const int fd = qvp_test::connectToUnixSocket(socketPath);
  if (fd < 0) return std::string();
  const auto sendAll = [fd](const char* bytes, std::size_t count) {
    for (std::size_t sent = 0; sent < count;) {
      const ssize_t now = send(fd, bytes + sent, count - sent, MSG_NOSIGNAL);
      if (now <= 0) return false;
      sent += static_cast<std::size_t>(now);
    }
    return true;
  };
  bool sent = sendAll(upload.head.data(), upload.head.size());
  for (std::size_t body = 0; sent && body < upload.size; body += upload.block.size()) {
    sent = sendAll(upload.block.data(), std::min(upload.block.size(), upload.size - body));
  }
  sent = sent && sendAll(upload.tail.data(), upload.tail.size());
  shutdown(fd, SHUT_WR);
  std::string reply;
  char buffer[128];
  for (ssize_t got; sent && (got = read(fd, buffer, sizeof buffer)) > 0;) {
    reply.append(buffer, static_cast<std::size_t>(got));
  }
  close(fd);
  return reply;
}

// `copies` of `upload` sent at once to a forked child that serves the socket
// with the request workers under a private root in memory, whose peak resident
// size is the figure.
void uploadsPeakMemory(benchmark::State& state, const UploadShape& upload, int copies) {
  const std::string root = qvp_bench::memoryScratchFolder("rizezespool");
  setenv("QVP_ROOT", root.c_str(), 1);
  std::filesystem::create_directories(root + "/tmp");
  double peakMib = -1;
  std::string reply;
  for (auto _ : state) {
    int channel[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, channel) != 0) {
      state.SkipWithError("no channel to the daemon's process");
      break;
    }
    const pid_t child = fork();
    if (child == 0) {
      close(channel[0]);
      serveUploads(channel[1]);
    }
    close(channel[1]);
    const std::string socketPath = qvp::IpcServer::socketNameForServer(qvp::IpcServer::Service);
    for (int wait = 0; wait < 1000 && access(socketPath.c_str(), F_OK) != 0; ++wait) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::vector<std::thread> senders;
    std::vector<std::string> replies(static_cast<std::size_t>(copies));
    for (int i = 0; i < copies; ++i) {
      senders.emplace_back([&, i] { replies[static_cast<std::size_t>(i)] = sendUpload(socketPath, upload); });
    }
    for (std::thread& sender : senders) sender.join();
    reply = replies.front();
    [[maybe_unused]] const ssize_t told = write(channel[0], "d", 1);
    std::string peak;
    char buffer[64];
    for (ssize_t got; (got = read(channel[0], buffer, sizeof buffer)) > 0;) {
      peak.append(buffer, static_cast<std::size_t>(got));
    }
    close(channel[0]);
    int status = 0;
    waitpid(child, &status, 0);
    peakMib = peak.empty() ? -1 : std::stod(peak);
    const bool allAnswered =
        std::all_of(replies.begin(), replies.end(), [](const std::string& r) { return !r.empty(); });
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || !allAnswered) {
      state.SkipWithError(("the daemon's process failed, reply '" + reply + "'").c_str());
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * upload.size * static_cast<std::size_t>(copies)));
  state.counters["peak_rss_mib"] = peakMib;
  // {"auth_code":2}: the card at the end was found and reported.
  state.counters["verdict"] = reply.size() > 13 ? reply[13] - '0' : -1;
  unsetenv("QVP_ROOT");
  std::error_code ignored;
  std::filesystem::remove_all(root, ignored);
}

// A 1 GiB upload, spooled and judged from its file.
void BM_SpooledUploadPeakMemory(benchmark::State& state) {
  uploadsPeakMemory(state, plainUpload(SPOOLED_UPLOAD_SIZE), 1);
}
BENCHMARK(BM_SpooledUploadPeakMemory)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

// JSON mails whose body is read whole: one of 63 MiB, one at the whole-body
// limit, and two of 63 MiB at once.
void BM_JsonMailPeakMemory(benchmark::State& state) {
  const std::size_t size = static_cast<std::size_t>(state.range(0)) << 20;
  uploadsPeakMemory(state, jsonMail(size), static_cast<int>(state.range(1)));
}
BENCHMARK(BM_JsonMailPeakMemory)
    ->Args({63, 1})
    ->Args({static_cast<int64_t>(qvp::RIZEZE_WHOLE_BODY_LIMIT >> 20) - 1, 1})
    ->Args({63, 2})
    ->Unit(benchmark::kSecond)
    ->Iterations(1)
    ->UseRealTime();

}  // namespace
