// The file-system monitor's reader on 128 KiB reads of the kernel's event stream:
// every record parsed and put to the fast filter, 90 % of them on the system
// volume (dropped at once) and the rest on a traced network share, whose device
// filter is built on the first lookup. Reported as records per second on one core.

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "app/DevicesList.h"
#include "fsevent/FileSystemMonitor.h"
#include "fsevent/FsEvent.h"
#include "fsevent/FsEventCallbacks.h"
#include "src/base/QvpContext.h"

namespace {

void appendLe(std::string& out, uint64_t value, int width) {
  for (int i = 0; i < width; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

void appendArgument(std::string& out, uint16_t type, const std::string& data) {
  appendLe(out, type, 2);
  appendLe(out, data.size(), 2);
  out += data;
}

std::string record(uint32_t kernelType, const std::string& path, uint32_t device) {
  std::string out;
  appendLe(out, kernelType, 4);
  appendLe(out, 4242, 4);
  appendArgument(out, 2, path + std::string(1, '\0'));
  std::string value;
  appendLe(value, device, 4);
  appendArgument(out, 9, value);
  value.clear();
  appendLe(value, 0100644, 4);
  appendArgument(out, 10, value);
  value.clear();
  appendLe(value, 501, 4);
  appendArgument(out, 8, value);
  value.clear();
  appendLe(value, 1700000000123456789ull, 8);
  appendArgument(out, 5, value);
  appendLe(out, 0xB33F, 2);
  return out;
}

uint32_t deviceOf(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 ? static_cast<uint32_t>(info.st_dev) : 0;
}

// A private platform root with a system volume and one mounted network share
// that is traced. The share's mount point is a folder of another file system than
// the root's (/proc), so its volume differs from the system volume.
struct TracedRoot {
  TracedRoot() {
    char folder[] = "/tmp/qvp-fsbench-XXXXXX";
    if (mkdtemp(folder) == nullptr) return;
    dir = folder;
    setenv("QVP_ROOT", dir.c_str(), 1);
    std::filesystem::create_directories(dir + "/System");
    std::filesystem::create_directories(dir + "/private/etc/qvp");
    std::filesystem::create_directories(dir + "/proc/self");
    std::ofstream(dir + "/private/etc/qvp/options.ini") << "mode.nstracing=1\nmode.tracing=1\n";
    std::ofstream(dir + "/proc/self/mounts") << "/dev/root / ext4 rw 0 0\n//ann@server/share /proc smbfs rw 0 0\n";
    systemDevice = deviceOf(dir + "/System");
    shareDevice = deviceOf("/proc");
    context.reset(new qvp::QvpContext);
    context->devicesList().getMountedNetShareDevs(true);
  }
  ~TracedRoot() {
    context.reset();
    if (!dir.empty()) std::filesystem::remove_all(dir);
  }

  std::string dir;
  uint32_t systemDevice = 0;
  uint32_t shareDevice = 0;
  std::unique_ptr<qvp::QvpContext> context;
};

void BM_FsEventParseAndFastFilter(benchmark::State& state) {
  TracedRoot root;
  if (root.systemDevice == 0 || root.shareDevice == 0 || root.systemDevice == root.shareDevice) {
    state.SkipWithError("no private root with two distinct volumes");
    return;
  }
  // Whole records up to 128 KiB, nine of ten on the system volume.
  std::string buffer;
  for (unsigned i = 0;; ++i) {
    const std::string next =
        i % 10 == 9 ? record(4, "/proc/Documents/report" + std::to_string(i) + ".pdf", root.shareDevice)
                    : record(4, "/System/Library/Caches/com.apple.cache" + std::to_string(i) + ".db", root.systemDevice);
    if (buffer.size() + next.size() > qvp::FileSystemMonitor::READ_BUFFER_SIZE) break;
    buffer += next;
  }
  qvp::FsEventCallbacks& callbacks = root.context->fsEventCallbacks();
  qvp::FsEvent event;
  uint64_t records = 0;
  uint64_t watched = 0;
  for (auto _ : state) {
    bool fatal = false;
    const long cut = qvp::FileSystemMonitor::parseRecords(
        buffer.data(), static_cast<long>(buffer.size()), event, fatal, [&](qvp::FsEvent& parsed) {
          ++records;
          if (callbacks.fastFilter(parsed.deviceNumber, parsed.path) != nullptr) ++watched;
        });
    benchmark::DoNotOptimize(cut);
  }
  state.counters["records"] = benchmark::Counter(static_cast<double>(records), benchmark::Counter::kIsRate);
  state.counters["watched"] = static_cast<double>(watched) / static_cast<double>(records ? records : 1);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(buffer.size()));
}

}  // namespace

BENCHMARK(BM_FsEventParseAndFastFilter)->Unit(benchmark::kMicrosecond);
