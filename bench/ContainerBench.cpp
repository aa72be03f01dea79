// The encrypted-file container over a 64 MiB file in a folder beside the
// benchmark program (the build folder), so that the disk under the build is
// the one measured against. Decryption of a container (its writes are not
// synced) is reported in bytes per second with the process's peak resident
// size; the agent needs at least 150 MB/s on one core, with a resident size
// that does not grow with the file. Encryption with the wipe of the plaintext
// is reported too, without a target: its three synced wipe passes measure the
// disk, not the code. So is how long a stop waits for a wipe of 2 GiB.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>
#include <string>
#include <vector>

#include "bench/PeakResident.h"
#include "src/dlp/cap/data_at_rest/EcError.h"
#include "src/dlp/cap/data_at_rest/EcFileCrypt.h"
#include "src/dlp/cap/data_at_rest/FileWipe.h"

namespace {

const size_t FILE_SIZE = 64u << 20;

ec_crypt::EcKey clientKey() {
  ec_crypt::EcKey key;
  for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(0x42 + i);
  return key;
}

// A private root in a new folder beside the program.
struct BenchFolder {
  BenchFolder() {
    std::error_code error;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    std::string pattern =
        (error ? std::filesystem::path("/tmp") : program.parent_path()).string() + "/container-bench-XXXXXX";
    if (mkdtemp(&pattern[0]) == nullptr) return;
    dir = pattern;
    setenv("QVP_ROOT", dir.c_str(), 1);
  }
  ~BenchFolder() {
    if (!dir.empty()) std::filesystem::remove_all(dir);
    unsetenv("QVP_ROOT");
  }
  std::string dir;
};

// Writes `size` bytes (64 MiB by default) of pseudo-random bytes in 1 MiB
// pieces, so that the sample itself never weighs on the resident size.
bool writeSample(const std::string& path, size_t size = FILE_SIZE) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return false;
  std::vector<uint64_t> piece((1u << 20) / 8);
  uint64_t x = 88172645463325252ull;
  bool written = true;
  for (size_t done = 0; written && done < size; done += piece.size() * 8) {
    for (uint64_t& word : piece) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      word = x;
    }
    written = write(fd, piece.data(), piece.size() * 8) == static_cast<ssize_t>(piece.size() * 8);
  }
  // On disk before it is measured: what the sample left unwritten would be
  // flushed by the first sync that is timed.
  written = written && fsync(fd) == 0;
  close(fd);
  return written;
}

void BM_ContainerDecryptFile(benchmark::State& state) {
  BenchFolder folder;
  if (folder.dir.empty()) {
    state.SkipWithError("no folder beside the program");
    return;
  }
  const std::string plain = folder.dir + "/report.bin";
  const std::string container = plain + ".qvp_encrypted";
  const std::string pristine = folder.dir + "/pristine";
  const ec_crypt::EcKey key = clientKey();
  ec_crypt::EcFileCrypt crypt;
  if (!writeSample(plain)) {
    state.SkipWithError("cannot write the file");
    return;
  }
  try {
    crypt.encryptFile(plain, key, nullptr);
  } catch (const ec_crypt::EcError& error) {
    state.SkipWithError(error.what());
    return;
  }
  std::filesystem::copy_file(container, pristine);
  const double residentBefore = qvp_bench::processPeakResidentMiB();
  for (auto _ : state) {
    state.PauseTiming();
    std::filesystem::remove(plain);
    std::filesystem::copy_file(pristine, container, std::filesystem::copy_options::overwrite_existing);
    state.ResumeTiming();
    try {
      crypt.decryptFile(container, key, false);
    } catch (const ec_crypt::EcError& error) {
      state.SkipWithError(error.what());
      return;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(FILE_SIZE));
  state.counters["peak_rss_mib"] = qvp_bench::processPeakResidentMiB();
  state.counters["peak_rss_growth_mib"] = qvp_bench::processPeakResidentMiB() - residentBefore;
}
BENCHMARK(BM_ContainerDecryptFile)->Unit(benchmark::kMillisecond);

void BM_ContainerEncryptFileWithWipe(benchmark::State& state) {
  BenchFolder folder;
  if (folder.dir.empty()) {
    state.SkipWithError("no folder beside the program");
    return;
  }
  const std::string plain = folder.dir + "/report.bin";
  const std::string container = plain + ".qvp_encrypted";
  const ec_crypt::EcKey key = clientKey();
  ec_crypt::EcFileCrypt crypt;
  for (auto _ : state) {
    state.PauseTiming();
    std::filesystem::remove(container);
    if (!writeSample(plain)) {
      state.SkipWithError("cannot write the file");
      return;
    }
    state.ResumeTiming();
    try {
      crypt.encryptFile(plain, key, nullptr);
    } catch (const ec_crypt::EcError& error) {
      state.SkipWithError(error.what());
      return;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(FILE_SIZE));
  state.counters["peak_rss_mib"] = qvp_bench::processPeakResidentMiB();
}
BENCHMARK(BM_ContainerEncryptFileWithWipe)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// How long a stop waits for the wipe of a large file: the stop comes at a
// different moment of each iteration (after 0.1 to 1.5 s), often inside a
// sync of written data. Reported: the longest and the mean wait, in seconds.
void BM_WipeStopLatency(benchmark::State& state) {
  BenchFolder folder;
  if (folder.dir.empty()) {
    state.SkipWithError("no folder beside the program");
    return;
  }
  const size_t size = static_cast<size_t>(state.range(0)) << 20;
  const std::string plain = folder.dir + "/wiped.bin";
  const int folderDescriptor = open(folder.dir.c_str(), O_RDONLY | O_DIRECTORY);
  double longest = 0;
  double total = 0;
  int stops = 0;
  for (auto _ : state) {
    state.PauseTiming();
    if (!writeSample(plain, size)) {
      state.SkipWithError("cannot write the file");
      break;
    }
    struct stat status;
    stat(plain.c_str(), &status);
    std::atomic<bool> stop{false};
    ec_crypt_util::WipeControl control;
    control.stop = &stop;
    std::thread wiper([&] { ec_crypt_util::wipeUnchangedFile(folderDescriptor, "wiped.bin", 7, status, control); });
    std::this_thread::sleep_for(std::chrono::milliseconds(100 + (stops * 233) % 1400));
    const auto stoppedAt = std::chrono::steady_clock::now();
    stop = true;
    wiper.join();
    const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - stoppedAt).count();
    longest = std::max(longest, waited);
    total += waited;
    ++stops;
    // What the stopped wipe left under its private name.
    for (const auto& entry : std::filesystem::directory_iterator(folder.dir)) std::filesystem::remove(entry.path());
    state.ResumeTiming();
  }
  close(folderDescriptor);
  state.counters["longest_stop_s"] = longest;
  state.counters["mean_stop_s"] = stops > 0 ? total / stops : 0;
}
BENCHMARK(BM_WipeStopLatency)->Arg(2048)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(6);

}  // namespace
