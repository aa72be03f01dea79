#pragma once

// What the benchmarks of the extraction paths share: a text output that only
// counts, documents written once to temporary files, the walk that reads one
// stream of a compound file held in memory, a file fed through the filter chain
// in the engine's reads, and the reference tool (catdoc, xls2csv, pdftotext...)
// run as a child process on the same file.

#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "src/dlp/cap/extract/FilterChain.h"
#include "src/dlp/cap/extract/ScanProviderInterface.h"
#include "src/dlp/cap/extract/catdoc/OleDocState.h"
#include "src/dlp/cap/extract/catdoc/OleReader.h"
#include "src/util/Process.h"

namespace qvp_bench {

// Text output that only counts: `state->user` is the std::uint64_t of text bytes.
inline int countTextBytes(const char* text, int length, _OleDocState* state) {
  auto* count = static_cast<std::uint64_t*>(state->user);
  *count += length < 0 ? std::strlen(text) : static_cast<std::size_t>(length);
  return 0;
}

// Never destroyed: the exit handler that removes the files still reads it.
inline std::vector<std::string>& temporaryFiles() {
  static auto* files = new std::vector<std::string>();
  return *files;
}

// Writes `bytes` to a new file "/tmp/<prefix>-XXXXXX", removed when the program
// exits, and gives its path; stops the program when the file cannot be written.
inline std::string temporaryFileOf(const std::string& prefix, const std::string& bytes) {
  std::string path = "/tmp/" + prefix + "-XXXXXX";
  const int fd = mkstemp(&path[0]);
  if (fd < 0 || write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) std::abort();
  close(fd);
  if (temporaryFiles().empty()) {
    std::atexit([] {
      for (const std::string& file : temporaryFiles()) unlink(file.c_str());
    });
  }
  temporaryFiles().push_back(path);
  return path;
}

// Reads every stream named `name` of the compound file held in `bytes` with
// `reader` (do_table, do_ppt), its text going to `textOut` with `user`; false
// when the compound file cannot be opened.
inline bool readCompoundStream(const std::string& bytes, const char* name, void (*reader)(void*, _OleDocState*),
                               TextOutFunction textOut, void* user) {
  FILE* file = fmemopen(const_cast<char*>(bytes.data()), bytes.size(), "rb");
  _OleDocState* document = catdoc_state_create(textOut, user);
  if (file == nullptr || document == nullptr || ole_init(file, document) == nullptr) {
    if (document != nullptr) catdoc_state_destroy(document);
    if (file != nullptr) std::fclose(file);
    return false;
  }
  while (_oleEntry* entry = ole_readdir(file, document)) {
    if (std::strcmp(entry->name, name) == 0 && ole_open(entry) == 0) {
      set_ole_func(document);
      reader(entry, document);
      set_std_func(document);
    }
    ole_close(entry);
  }
  catdoc_state_destroy(document);
  std::fclose(file);
  return true;
}

// A provider that only counts what the chain hands over; the chain is told the
// type of each item it finds, as the type detector would tell it.
class CountingProvider : public cf::ScanProviderInterface {
 public:
  explicit CountingProvider(std::string itemMime) : itemMime_(std::move(itemMime)) {}
  std::uint64_t textBytes = 0;
  std::uint64_t metadataBytes = 0;
  std::uint64_t items = 0;
  int beforeBeginNewItem(const cf::FilterChain&) override { return 0; }
  int getNewItemMimeType(const char*, std::size_t, const cf::FilterChain&, std::string& mime,
                         cf::FilePropertiesCheckOptions) override {
    ++items;
    mime = itemMime_;
    return 0;
  }
  int afterBeginNewItem(const cf::FilterChain&, const cf::FilterSettings&) override { return 0; }
  int scanData(const char*, std::size_t len, const cf::FilterChain&) override {
    textBytes += len;
    return 0;
  }
  int scanMetadata(const char*, std::size_t len, const cf::FilterChain&) override {
    metadataBytes += len;
    return 0;
  }
  cf::ScanProviderSettings getSettings() const override {
    return {5, cf::FilterSettings(cf::FilterSettings::EXTRACT_METADATA)};
  }

 private:
  std::string itemMime_;
};

// Reads the file at `path` in the engine's 256 KiB pieces into a new filter chain
// as a document of type `mime`; false when the file cannot be read or the chain
// fails.
inline bool readThroughChain(const std::string& path, const std::string& mime, CountingProvider& provider) {
  constexpr std::size_t kReadSize = 256 * 1024;
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  std::vector<char> piece(kReadSize);
  cf::FilterChain chain;
  int result = 0;
  for (std::uint64_t offset = 0;;) {
    const std::size_t n = std::fread(piece.data(), 1, piece.size(), file);
    const bool last = n < piece.size();
    result = chain.processBytes(piece.data(), n, mime, offset, provider, last);
    offset += n;
    if (last || result != 0) break;
  }
  std::fclose(file);
  return result == 0;
}

// The same for a document whose items are of its own type; the text bytes the
// chain gave, or -1 when it failed.
inline std::int64_t feedChainFromFile(const std::string& path, const std::string& mime) {
  CountingProvider provider(mime);
  if (!readThroughChain(path, mime, provider)) return -1;
  return static_cast<std::int64_t>(provider.textBytes);
}

// The processor time this process has used, in seconds. On a shared machine the
// chain and the reference tool are compared by the processor time each used: wall
// time there mostly counts the wait for a turn on the core.
inline double processorSeconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// One run of a reference tool: the processor time it used (user and system) with
// its output drained from a pipe, and the bytes it wrote.
struct ToolRun {
  double seconds = -1;  // below 0 when the tool could not run or failed
  std::uint64_t outputBytes = 0;
};

// Runs `argv` (argv[0] a full path, null-terminated) to its end.
inline ToolRun runReferenceTool(const char* const* argv) {
  ToolRun run;
  int output = -1;
  const pid_t child = qvp::process::detail::startWithOutputPipe(argv, &output);
  if (child < 0) return run;
  std::vector<char> piece(65536);
  for (;;) {
    const ssize_t n = read(output, piece.data(), piece.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    run.outputBytes += static_cast<std::uint64_t>(n);
  }
  close(output);
  int status = 0;
  rusage usage{};
  while (wait4(child, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  const auto seconds = [](const timeval& time) {
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6;
  };
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) run.seconds = seconds(usage.ru_utime) + seconds(usage.ru_stime);
  return run;
}

// Whether the reference tool at `path` is installed (its package: catdoc).
inline bool toolInstalled(const char* path) { return access(path, X_OK) == 0; }

}  // namespace qvp_bench
