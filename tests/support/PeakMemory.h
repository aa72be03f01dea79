#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>

#include "support/Sanitizers.h"

namespace qvp_test {

#if defined(QVP_SANITIZER_ALLOCATOR)
constexpr bool PEAK_MEMORY_IS_MEANINGFUL = false;
#else
constexpr bool PEAK_MEMORY_IS_MEANINGFUL = true;
#endif

// One field of /proc/self/status, in KiB ("VmRSS", "VmHWM"); -1 when absent.
inline long statusKib(const std::string& field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.compare(0, field.size() + 1, field + ":") == 0) return std::stol(line.substr(field.size() + 1));
  }
  return -1;
}

// Starts the process's peak memory over from what it holds now.
inline bool resetPeakMemory() {
  std::ofstream clearRefs("/proc/self/clear_refs");
  clearRefs << "5";
  clearRefs.flush();
  return static_cast<bool>(clearRefs);
}

// What a body run in a child process returned and how much memory the child
// held at its peak.
struct PeakMemoryRun {
  bool finished = false;  // the child reported back
  bool result = false;
  uint64_t peakBytes = 0;
};

// Runs `body` in a forked child, so that the peak resident size belongs to the
// body alone and not to whatever the test process held before. The child shares
// the parent's files (a test's private root, its peers' addresses) and ends with
// _exit, so nothing of the test framework runs twice.
inline PeakMemoryRun runMeasuringPeakMemory(const std::function<bool()>& body) {
  PeakMemoryRun run;
  int channel[2];
  if (pipe(channel) != 0) return run;
  const pid_t child = fork();
  if (child == 0) {
    close(channel[0]);
    const char result = body() ? 1 : 0;
    struct rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    const uint64_t peak = static_cast<uint64_t>(usage.ru_maxrss) * 1024;  // kilobytes on Linux
    char report[1 + sizeof peak];
    report[0] = result;
    memcpy(report + 1, &peak, sizeof peak);
    const ssize_t written = write(channel[1], report, sizeof report);
    _exit(written == static_cast<ssize_t>(sizeof report) ? 0 : 1);
  }
  close(channel[1]);
  if (child > 0) {
    char report[1 + sizeof(uint64_t)];
    size_t got = 0;
    while (got < sizeof report) {
      const ssize_t piece = read(channel[0], report + got, sizeof report - got);
      if (piece <= 0) break;
      got += static_cast<size_t>(piece);
    }
    int status = 0;
    waitpid(child, &status, 0);
    if (got == sizeof report) {
      run.finished = true;
      run.result = report[0] != 0;
      memcpy(&run.peakBytes, report + 1, sizeof run.peakBytes);
    }
  }
  close(channel[0]);
  return run;
}

}  // namespace qvp_test
