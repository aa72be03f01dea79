#pragma once

// The process's peak resident size, as the benchmarks with a memory goal report it.

#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace qvp_bench {

// The peak resident size of the whole process so far, in MiB: a benchmark run
// alone reports its own.
inline double processPeakResidentMiB() {
  struct rusage usage {};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;  // kilobytes on Linux
}

// The peak resident size is measured from here: the process's peak so far is
// forgotten (Linux keeps it in VmHWM and drops it to the current size on "5").
inline void resetPeakResident() {
  std::FILE* refs = std::fopen("/proc/self/clear_refs", "w");
  if (refs == nullptr) return;
  std::fputs("5", refs);
  std::fclose(refs);
}

// A size the system tells of the process ("VmHWM:", "VmRSS:"), in MiB; 0 when it
// does not tell.
inline double processStatusMiB(const char* field) {
  std::FILE* status = std::fopen("/proc/self/status", "r");
  if (status == nullptr) return 0;
  char line[256];
  double kilobytes = 0;
  const size_t length = std::strlen(field);
  while (std::fgets(line, sizeof(line), status) != nullptr) {
    if (std::strncmp(line, field, length) == 0) kilobytes = std::strtod(line + length, nullptr);
  }
  std::fclose(status);
  return kilobytes / 1024.0;
}

// The peak resident size since the last resetPeakResident(), in MiB.
inline double peakResidentSinceResetMiB() { return processStatusMiB("VmHWM:"); }

// The resident size now, in MiB.
inline double residentMiB() { return processStatusMiB("VmRSS:"); }

}  // namespace qvp_bench
