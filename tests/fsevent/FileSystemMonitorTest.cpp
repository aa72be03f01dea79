#include "fsevent/FileSystemMonitor.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "PlatformTestInterface.h"
#include "app/DevicesList.h"
#include "fsevent/FileShadower.h"
#include "fsevent/FsEventCallbacks.h"
#include "src/base/QvpContext.h"
#include "support/EventsLogHarness.h"
#include "support/FsEventsPeer.h"
#include "support/PluggedDevices.h"
#include "support/TempRoot.h"
#include "support/WaitUntil.h"

namespace {

using qvp::FileSystemMonitor;
using qvp_test::fileRecord;
using qvp_test::FsEventsPeer;
using qvp_test::TempRoot;
using qvp_test::waitUntil;

const char SETTINGS_FILE[] = "/private/etc/qvp/options.ini";
const char DATABASE_FILE[] = "/private/etc/qvp/rights.s3db";
const char SHARE[] = "/Volumes/share";

// Records the files handed to shadowing, which happens on the dispatcher thread
// after the events-log row is written; while the test holds the gate closed, the
// dispatcher stays inside the first file it is handed.
class GatedShadower : public qvp::FileShadower {
 public:
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> paths;
    bool open = true;
  };

  GatedShadower(qvp::QvpContext& context, std::shared_ptr<State> state)
      : qvp::FileShadower(context), state_(std::move(state)) {}
  void handleFile(const qvp::FsEvent& event, long long) const override {
    std::unique_lock<std::mutex> lock(state_->mutex);
    state_->paths.push_back(event.path);
    state_->changed.notify_all();
    state_->changed.wait(lock, [this] { return state_->open; });
  }

 private:
  std::shared_ptr<State> state_;
};

// The agent context under a private root with one mounted network share traced,
// the event device served, and a monitor over the context's tracing callbacks.
struct Tracing {
  Tracing() {
    root.writeFile(SETTINGS_FILE, std::string("filter_ql=") + qvp_test::ALL_EVENT_TYPES +
                                      "\nmode.nstracing=1\nmode.tracing=1\n");
    qvp_test::makeDirectories(root.path(SHARE));
    root.writeFile("/proc/self/mounts", "/dev/root / ext4 rw 0 0\n//ann@server/share " + root.path(SHARE) +
                                            " smbfs rw 0 0\n");
    struct stat info;
    if (stat(root.path(SHARE).c_str(), &info) == 0) shareDevice = static_cast<uint32_t>(info.st_dev);
    context.reset(new qvp::QvpContext);
    context->devicesList().getMountedNetShareDevs(true);
    context->fsEventCallbacks().replaceFileShadower(
        std::unique_ptr<qvp::FileShadower>(new GatedShadower(*context, shadowed)));
  }
  ~Tracing() {
    monitor.stop();
    openGate();
    monitor.join();
  }

  bool start() { return monitor.start(&context->fsEventCallbacks()) && peer.acceptConnection(); }
  std::string file(const std::string& name) const { return root.path(SHARE) + "/" + name; }
  std::string record(uint32_t kernelType, const std::string& name) const {
    return fileRecord(kernelType, file(name), shareDevice);
  }
  std::vector<std::string> shadowedPaths() {
    std::lock_guard<std::mutex> lock(shadowed->mutex);
    return shadowed->paths;
  }
  void closeGate() {
    std::lock_guard<std::mutex> lock(shadowed->mutex);
    shadowed->open = false;
  }
  void openGate() {
    std::lock_guard<std::mutex> lock(shadowed->mutex);
    shadowed->open = true;
    shadowed->changed.notify_all();
  }
  bool logged(const std::string& text) const { return root.logText().find(text) != std::string::npos; }
  std::string rows(const std::string& columns) const {
    return qvp_test::eventRows(root.path(DATABASE_FILE), columns);
  }

  TempRoot root;
  std::string logFile = root.enableLog();
  FsEventsPeer peer;
  uint32_t shareDevice = 0;
  std::shared_ptr<GatedShadower::State> shadowed = std::make_shared<GatedShadower::State>();
  std::unique_ptr<qvp::QvpContext> context;
  FileSystemMonitor monitor;
};

size_t threadCount() {
  size_t count = 0;
  DIR* tasks = opendir("/proc/self/task");
  if (tasks == nullptr) return 0;
  while (struct dirent* entry = readdir(tasks)) {
    if (entry->d_name[0] != '.') ++count;
  }
  closedir(tasks);
  return count;
}

// Plays another effective user while it lives.
struct EffectiveUser {
  explicit EffectiveUser(long long uid) { qvp_platform::setEffectiveUserId(uid); }
  ~EffectiveUser() { qvp_platform::setEffectiveUserId(-1); }
};

TEST(FileSystemMonitor, OnlyRootMayOpenTheEventStream) {
  Tracing t;
  ASSERT_TRUE(t.peer.isListening());
  const size_t threads = threadCount();
  {
    EffectiveUser user(501);
    EXPECT_FALSE(t.monitor.start(&t.context->fsEventCallbacks()));
  }
  EXPECT_TRUE(t.logged("ERROR  You must be root to monitor file system events.")) << t.root.logText();
  EXPECT_EQ(threadCount(), threads) << "no thread is started";
  EXPECT_FALSE(t.peer.acceptConnection(0)) << "the device is not even opened";
}

TEST(FileSystemMonitor, WithoutTheEventDeviceNothingStarts) {
  TempRoot root;
  root.enableLog();
  FileSystemMonitor monitor;
  const size_t threads = threadCount();
  EXPECT_FALSE(monitor.start(nullptr));
  EXPECT_EQ(threadCount(), threads);
  EXPECT_NE(root.logText().find("ERROR  Failed to open fsevents file. errno: 2, "), std::string::npos)
      << root.logText();
  monitor.join();
  EXPECT_EQ(monitor.stop(), 0) << "nothing to close";
}

TEST(FileSystemMonitor, TracesAChangedFileOnAWatchedVolume) {
  Tracing t;
  ASSERT_NE(t.shareDevice, 0u);
  ASSERT_TRUE(t.start());
  EXPECT_TRUE(t.logged("INFO   fsevents device cloned (fd "));
  ASSERT_TRUE(t.peer.write(t.record(4, "report.pdf")));
  ASSERT_TRUE(waitUntil([&] { return !t.shadowedPaths().empty(); })) << t.root.logText();
  EXPECT_EQ(t.shadowedPaths(), std::vector<std::string>{t.file("report.pdf")});
  EXPECT_EQ(t.rows("event_type, file_type"), "6|pdf\n");
}

TEST(FileSystemMonitor, TracesAPdfWrittenToAConnectedUsbDisk) {
  TempRoot root;
  root.enableLog();
  root.writeFile(SETTINGS_FILE, std::string("filter_ql=") + qvp_test::ALL_EVENT_TYPES + "\nmode.tracing=1\n");
  const std::string usb = root.path("/Volumes/USB");
  qvp_test::makeDirectories(usb);
  root.writeFile("/proc/self/mounts", "/dev/root / ext4 rw 0 0\n/dev/disk3s1 " + usb + " hfs rw 0 0\n");
  struct stat info;
  ASSERT_EQ(stat(usb.c_str(), &info), 0);
  qvp_test::PluggedDevices plugged;
  plugged.plug(qvp_test::usbStick(0x781, 0x5567, "AB12", "disk3s1", "SanDisk", "Cruzer"));
  qvp::QvpContext context;
  context.devicesList().updateConnected(qvp::DeviceString("1\t781\t5567\tAB12\tSanDisk\tCruzer\t1"), true,
                                        context.eventsLog(), false);
  auto shadowed = std::make_shared<GatedShadower::State>();
  context.fsEventCallbacks().replaceFileShadower(
      std::unique_ptr<qvp::FileShadower>(new GatedShadower(context, shadowed)));
  FsEventsPeer peer;
  FileSystemMonitor monitor;
  ASSERT_TRUE(monitor.start(&context.fsEventCallbacks()));
  ASSERT_TRUE(peer.acceptConnection());
  ASSERT_TRUE(peer.write(fileRecord(4, usb + "/.fseventsd/0000001", static_cast<uint32_t>(info.st_dev)) +
                         fileRecord(4, usb + "/report.pdf", static_cast<uint32_t>(info.st_dev))));
  const bool recorded = waitUntil([&] {
    std::lock_guard<std::mutex> lock(shadowed->mutex);
    return !shadowed->paths.empty();
  });
  monitor.stop();
  monitor.join();
  ASSERT_TRUE(recorded) << root.logText();
  EXPECT_EQ(shadowed->paths, std::vector<std::string>{usb + "/report.pdf"});
  EXPECT_EQ(qvp_test::eventRows(root.path(DATABASE_FILE), "event_type, file_type, serial_number", "where event_type=6"),
            "6|pdf|AB12\n");
}

TEST(FileSystemMonitor, ARecordSplitAcrossTwoReadsIsCompleted) {
  Tracing t;
  ASSERT_TRUE(t.start());
  const std::string whole = t.record(1, "gone.docx");
  for (size_t split : {size_t{3}, size_t{9}, whole.size() - 1}) {
    ASSERT_TRUE(t.peer.write(whole.substr(0, split)));
    // The first part is read on its own before the rest is written.
    ASSERT_TRUE(waitUntil([&] { return t.peer.unreadBytes() == 0; }));
    ASSERT_TRUE(t.peer.write(whole.substr(split)));
  }
  ASSERT_TRUE(waitUntil([&] { return t.shadowedPaths().size() == 3; })) << t.root.logText();
  EXPECT_EQ(t.rows("event_type, file_type"), "9|docx\n9|docx\n9|docx\n");
}

TEST(FileSystemMonitor, DsStoreFilesAreNeverRecorded) {
  Tracing t;
  ASSERT_TRUE(t.start());
  ASSERT_TRUE(t.peer.write(t.record(4, ".DS_Store") + t.record(4, "folder/.DS_Store") + t.record(3, "kept.pdf")));
  // One at a time, in order: once the last is handed over, the others were judged.
  ASSERT_TRUE(waitUntil([&] { return !t.shadowedPaths().empty(); }));
  EXPECT_EQ(t.shadowedPaths(), std::vector<std::string>{t.file("kept.pdf")});
  EXPECT_EQ(t.rows("event_type, file_name"), "8|" + t.file("kept.pdf") + "\n");
}

TEST(FileSystemMonitor, AtMost800EventsWaitWhileTheDispatcherIsBusy) {
  Tracing t;
  ASSERT_TRUE(t.start());
  t.closeGate();
  ASSERT_TRUE(t.peer.write(t.record(4, "first.pdf")));
  ASSERT_TRUE(waitUntil([&] { return t.shadowedPaths().size() == 1; })) << "the dispatcher is held";
  std::string burst;
  for (int i = 0; i < 900; ++i) burst += t.record(4, "burst" + std::to_string(i) + ".pdf");
  // An unknown record after the burst: once the reader reports it, it has judged
  // every record of the burst.
  burst += fileRecord(12, t.file("end"), t.shareDevice);
  ASSERT_TRUE(t.peer.write(burst));
  ASSERT_TRUE(waitUntil([&] { return t.logged("irrecoverable error, file tracing will be disabled!"); }));
  EXPECT_EQ(t.monitor.queuedEvents(), FileSystemMonitor::MAX_QUEUED) << "the last 100 were dropped";
  t.openGate();
  EXPECT_EQ(t.monitor.stop(), 0);
  t.monitor.join();
  EXPECT_LE(t.monitor.queuedEvents(), FileSystemMonitor::MAX_QUEUED);
}

TEST(FileSystemMonitor, StopWakesBothWaitingThreads) {
  Tracing t;
  ASSERT_TRUE(t.start());
  // The reader is blocked in its read and the dispatcher waits on the empty queue.
  EXPECT_EQ(t.monitor.stop(), 0);
  auto joined = std::async(std::launch::async, [&] { t.monitor.join(); });
  EXPECT_EQ(joined.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_TRUE(t.logged("DEBUG  Stop FS monitor requested."));
  EXPECT_TRUE(t.logged("INFO   closing file descriptor to the file tracing source"));
  EXPECT_FALSE(t.logged("Failed to read")) << "a stop is no read failure";
  EXPECT_EQ(t.monitor.stop(), 0) << "a second stop has nothing to close";
}

TEST(FileSystemMonitor, InvalidatingBeforeStartOnlyLogs) {
  Tracing t;
  t.monitor.invalidateDevFilter();
  EXPECT_TRUE(t.logged("INFO   FileSystemMonitor has not been started yet."));
  EXPECT_FALSE(t.logged("Invalidating device filter."));
  EXPECT_EQ(t.monitor.getFsEventCallbacks(), nullptr);

  ASSERT_TRUE(t.start());
  t.monitor.invalidateDevFilter();
  EXPECT_TRUE(t.logged("Invalidating device filter."));
}

TEST(FileSystemMonitor, AnUnknownEventTypeStopsTracing) {
  Tracing t;
  ASSERT_TRUE(t.start());
  ASSERT_TRUE(t.peer.write(fileRecord(11, t.file("odd.pdf"), t.shareDevice) + t.record(4, "after.pdf")));
  ASSERT_TRUE(waitUntil([&] { return t.logged("ERROR  irrecoverable error, file tracing will be disabled!"); }));
  EXPECT_TRUE(t.logged("ERROR  Invalid FS event: 11, File tracing will be unavailable."));
  EXPECT_EQ(t.monitor.queuedEvents(), 0u) << "nothing after the unknown record is taken";
  t.peer.write(t.record(4, "later.pdf"));
  t.monitor.stop();
  t.monitor.join();
  EXPECT_TRUE(t.shadowedPaths().empty());
}

}  // namespace
