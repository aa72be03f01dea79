#include "fsevent/FsEventCallbacks.h"

#include <gtest/gtest.h>
#include <dirent.h>
#include <libproc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "app/DevicesList.h"
#include "app/QvpDevice.h"
#include "db/DbTestSupport.h"
#include "fsevent/FileShadower.h"
#include "fsevent/FsEvent.h"
#include "src/base/QvpContext.h"
#include "src/base/TovmiraDeviceFiles.h"
#include "src/dlp/cap/scanners/TransferQuota.h"
#include "src/util/InstanceIds.h"
#include "support/ChildProcess.h"
#include "support/EventsLogHarness.h"
#include "support/FsEventsPeer.h"
#include "support/TempRoot.h"
#include "support/WaitUntil.h"

namespace {

using qvp::DeviceString;
using qvp::FsEvent;
using qvp::QvpDevice;
using qvp_test::makeDirectories;
using qvp_test::TempRoot;

const char SETTINGS_FILE[] = "/private/etc/qvp/options.ini";
const char DATABASE_FILE[] = "/private/etc/qvp/rights.s3db";
const char USB_DISK[] = "1\t781\t5567\tAB12\tSanDisk\tCruzer\t1";
const char OTHER_DISK[] = "1\t999\t1\tX1\tAcme\tStick\t1";
const char BACKUP_DAEMON[] = "/System/Library/CoreServices/backupd.bundle/Contents/Resources/backupd";
const mode_t REGULAR_FILE = S_IFREG | 0644;

// Records each file handed to shadowing.
class RecordingShadower : public qvp::FileShadower {
 public:
  struct Calls {
    std::mutex mutex;
    std::vector<std::pair<std::string, long long>> list;
  };

  RecordingShadower(qvp::QvpContext& context, std::shared_ptr<Calls> calls)
      : qvp::FileShadower(context), calls_(std::move(calls)) {}
  void handleFile(const FsEvent& event, long long logId) const override {
    std::lock_guard<std::mutex> guard(calls_->mutex);
    calls_->list.emplace_back(event.path, logId);
  }

 private:
  std::shared_ptr<Calls> calls_;
};

// The agent context under a private root, built but not initialised, with a
// mount table the test writes and a shadower that records what it is handed.
struct Agent {
  // `systemVolume` makes "/System" exist before the callbacks read its volume;
  // the events log keeps `keptTypes`.
  explicit Agent(bool systemVolume = false, const char* keptTypes = qvp_test::ALL_EVENT_TYPES) {
    root.writeFile(SETTINGS_FILE, std::string("filter_ql=") + keptTypes + "\n");
    root.writeFile("/proc/self/mounts", "");
    if (systemVolume) makeDirectories(root.path("/System"));
    context.reset(new qvp::QvpContext);
    callbacks().replaceFileShadower(std::unique_ptr<qvp::FileShadower>(new RecordingShadower(*context, shadowed)));
  }

  qvp::FsEventCallbacks& callbacks() { return context->fsEventCallbacks(); }
  qvp::DevicesList& devices() { return context->devicesList(); }
  void set(const char* key, const char* value) { context->options().setOptionString(key, value, false); }

  // Registers the device of `line` as connected, its medium `bsdName` mounted
  // on "/Volumes/<volume>" (below the root); the mount point.
  std::string mount(const char* line, const std::string& bsdName, const std::string& volume) {
    const std::string mountPoint = root.path("/Volumes/" + volume);
    makeDirectories(mountPoint);
    mounts += "/dev/" + bsdName + " " + mountPoint + " hfs rw 0 0\n";
    root.writeFile("/proc/self/mounts", mounts);
    devices().updateConnected(DeviceString(line), true, context->eventsLog(), false);
    devices().pairBsdNames({DeviceString(std::string(line) + "\t" + bsdName)}, nullptr);
    return mountPoint;
  }
  // A mounted network share on "/Volumes/<volume>"; the mount point.
  std::string mountShare(const std::string& volume) {
    const std::string mountPoint = root.path("/Volumes/" + volume);
    makeDirectories(mountPoint);
    mounts += "//ann@server/" + volume + " " + mountPoint + " smbfs rw 0 0\n";
    root.writeFile("/proc/self/mounts", mounts);
    context->networkShares().refreshMountedNetShareDevs(nullptr, nullptr, DEVICE_RIGHT_ANY);
    return mountPoint;
  }
  QvpDevice* find(const char* serial) {
    return devices().findDevice(DEVICE_TYPE_USB_STORAGE, serial[0] == 'A' ? 0x781 : 0x999,
                                serial[0] == 'A' ? 0x5567 : 1, serial);
  }

  std::string rows(const std::string& columns) const {
    return qvp_test::eventRows(root.path(DATABASE_FILE), columns, "where event_type in (6, 8, 9, 24, 25)");
  }
  std::vector<std::pair<std::string, long long>> shadowedFiles() {
    std::lock_guard<std::mutex> guard(shadowed->mutex);
    return shadowed->list;
  }
  // The dispatch filter's verdict on a copy of the event.
  bool dispatched(FsEvent event) { return callbacks().dispatchFilter(event); }
  bool logged(const std::string& text) const { return root.logText().find(text) != std::string::npos; }

  TempRoot root;
  std::string logFile = root.enableLog();
  std::string mounts;
  std::shared_ptr<RecordingShadower::Calls> shadowed = std::make_shared<RecordingShadower::Calls>();
  std::unique_ptr<qvp::QvpContext> context;
};

int volumeOf(const std::string& path) {
  struct stat info;
  EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
  return static_cast<int>(info.st_dev);
}

FsEvent fileEvent(const std::string& path, int eventType = 6, int processId = 0) {
  FsEvent event;
  event.path = path;
  event.eventType = eventType;
  event.mode = static_cast<int16_t>(REGULAR_FILE);
  event.processId = processId == 0 ? static_cast<int>(getpid()) : processId;
  return event;
}

void writeFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary);
  out << content;
}

TEST(FsEventCallbacks, RecordsAWriteOnAWatchedUsbDisk) {
  Agent agent;
  const std::string usb = agent.mount(USB_DISK, "disk3s1", "USB");
  const std::string file = usb + "/report.pdf";
  writeFile(file, "%PDF-1.4");
  agent.set("mode.tracing", "1");

  FsEvent event = fileEvent(file);
  event.deviceNumber = volumeOf(usb);
  event.device = agent.callbacks().fastFilter(event.deviceNumber, event.path);
  ASSERT_EQ(event.device, agent.find("AB12"));
  ASSERT_TRUE(agent.callbacks().dispatchFilter(event));
  ASSERT_TRUE(agent.callbacks().handleEvent(event, nullptr));

  EXPECT_EQ(agent.rows("event_type, file_name, file_type, serial_number"), "6|" + file + "|pdf|AB12\n");
  const std::string rowId = agent.rows("event_id");
  ASSERT_EQ(agent.shadowedFiles().size(), 1u);
  EXPECT_EQ(agent.shadowedFiles()[0].first, file);
  EXPECT_EQ(std::to_string(agent.shadowedFiles()[0].second) + "\n", rowId);
  EXPECT_TRUE(agent.logged("INFO   Refreshed watched devices. 1 devices to watch.")) << agent.root.logText();
}

TEST(FsEventCallbacks, TracingIsOffUntilTheSettingTurnsItOn) {
  Agent agent;
  const std::string usb = agent.mount(USB_DISK, "disk3s1", "USB");
  FsEvent event = fileEvent(usb + "/report.pdf");
  event.device = agent.callbacks().fastFilter(volumeOf(usb), event.path);
  ASSERT_NE(event.device, nullptr);
  EXPECT_FALSE(agent.callbacks().dispatchFilter(event));
  agent.set("mode.tracing", "0");
  EXPECT_FALSE(agent.callbacks().dispatchFilter(event));
  agent.set("mode.tracing", "1");
  EXPECT_TRUE(agent.callbacks().dispatchFilter(event));
}

// Paths relative to the mount point of a watched volume, and whether an event
// on them is traced.
struct VolumeEntryCase {
  const char* relative;
  bool traced;
};

const VolumeEntryCase VOLUME_ENTRY_CASES[] = {
    {"/report.pdf", true},
    {"/folder/.fseventsd/x", true},
    {"/.fseventsd/0000000001", false},
    {"/.Spotlight-V100/Store-V2/index", false},
    {"/.Encrypted Data/data", false},
    {"/.Encrypted Data", true},
    {"/.Tovmira Settings/Settings.ini", false},
    {"/Tovmira.exe", false},
    {"/Tovmira.app/Contents/MacOS/Tovmira", false},
    {"/.Metadata/metadata.txt", false},
    {"/.Metadata/notes.txt", true},
    {"/folder/.store-Spotlight", false},
    {"/folder/store-Spotlight", true},
    {"/folder/.store-Spotlight.db", true},
};

TEST(FsEventCallbacks, DropsTheSystemsAndTheApplicationsOwnFiles) {
  Agent agent;
  const std::string usb = agent.mount(USB_DISK, "disk3s1", "USB");
  const int volume = volumeOf(usb);
  const std::string firmlinked = agent.root.path("/System/Volumes/Data/Volumes/USB");
  const std::string blockList = std::string("/.Metadata/") + qvp::tovmira_files::BLOCK_LIST_FILE;
  std::vector<VolumeEntryCase> cases(std::begin(VOLUME_ENTRY_CASES), std::end(VOLUME_ENTRY_CASES));
  cases.push_back({blockList.c_str(), false});

  for (const VolumeEntryCase& entry : cases) {
    const QvpDevice* expected = entry.traced ? agent.find("AB12") : nullptr;
    EXPECT_EQ(agent.callbacks().fastFilter(volume, usb + entry.relative), expected) << entry.relative;
    // The data volume's firmlinked form of the same path.
    EXPECT_EQ(agent.callbacks().fastFilter(volume, firmlinked + entry.relative), expected)
        << "firmlinked " << entry.relative;
  }
}

// What a deployment of the encrypted-USB application writes on the stick is the
// agent's own file, never a transfer of the user's.
TEST(FsEventCallbacks, TheBlockListADeploymentWritesIsNotTraced) {
  Agent agent;
  const std::string usb = agent.mount(USB_DISK, "disk3s1", "USB");
  QvpDevice device = *agent.find("AB12");
  agent.context->eventsLog().deployTovmira(usb + "/Tovmira.app", usb, device);

  std::vector<std::string> written;
  DIR* folder = opendir((usb + "/.Metadata").c_str());
  ASSERT_NE(folder, nullptr) << agent.root.logText();
  for (dirent* entry = readdir(folder); entry != nullptr; entry = readdir(folder)) {
    if (entry->d_name[0] != '.') written.push_back(std::string("/.Metadata/") + entry->d_name);
  }
  closedir(folder);
  ASSERT_EQ(written.size(), 1u) << "the block list";
  EXPECT_EQ(agent.callbacks().fastFilter(volumeOf(usb), usb + written[0]), nullptr) << written[0];
  EXPECT_EQ(agent.callbacks().fastFilter(volumeOf(usb), usb + "/.Metadata/notes.txt"), agent.find("AB12"))
      << "the user's own files beside it stay traced";
}

TEST(FsEventCallbacks, AWatchedVolumeOutsideItsMountPointsStaysTraced) {
  Agent agent;
  const std::string usb = agent.mount(USB_DISK, "disk3s1", "USB");
  EXPECT_EQ(agent.callbacks().fastFilter(volumeOf(usb), "/elsewhere/.fseventsd/x"), agent.find("AB12"));
  EXPECT_EQ(agent.callbacks().fastFilter(volumeOf(usb) + 1, usb + "/report.pdf"), nullptr) << "not watched";
}

TEST(FsEventCallbacks, DropsEventsOnTheSystemVolume) {
  Agent agent(true);
  const std::string usb = agent.mount(USB_DISK, "disk3s1", "USB");
  // The private root's folders share one volume: "/System" is the USB disk's.
  ASSERT_EQ(volumeOf(agent.root.path("/System")), volumeOf(usb));
  EXPECT_EQ(agent.callbacks().fastFilter(volumeOf(usb), usb + "/report.pdf"), nullptr);
  EXPECT_NE(agent.callbacks().isWatchedDevice(volumeOf(usb)), nullptr) << "still a watched volume";
}

TEST(FsEventCallbacks, MissingSystemVolumeIsLogged) {
  Agent agent;
  EXPECT_TRUE(agent.logged("ERROR  Failed to stat system disk device. errno: 2, No such file or directory"))
      << agent.root.logText();
}

TEST(FsEventCallbacks, RebuildsTheDeviceFilterAtTheLookupAfterAnInvalidation) {
  Agent agent;
  const std::string probe = agent.root.path("/Volumes");
  makeDirectories(probe);
  const int volume = volumeOf(probe);
  EXPECT_EQ(agent.callbacks().isWatchedDevice(volume), nullptr);

  agent.mount(USB_DISK, "disk3s1", "USB");
  EXPECT_EQ(agent.callbacks().isWatchedDevice(volume), nullptr) << "the filter is kept until invalidated";
  agent.callbacks().invalidateFastFilter();
  EXPECT_TRUE(agent.logged("DEBUG  Invalidating device filter."));
  EXPECT_EQ(agent.callbacks().isWatchedDevice(volume), agent.find("AB12"));

  // The first registered record of a volume keeps it.
  agent.mount(OTHER_DISK, "disk4s1", "Other");
  agent.callbacks().refreshWatchedDevices();
  EXPECT_EQ(agent.callbacks().isWatchedDevice(volume), agent.find("AB12"));
}

TEST(FsEventCallbacks, NetworkSharesAreWatchedOnlyWhenTracedOrScanned) {
  struct Case {
    const char* nsTracing;
    const char* nsScanning;
    bool watched;
    bool traced;
  };
  const Case cases[] = {
      {"0", "0", false, false},
      {"1", "0", true, true},
      {"0", "1", true, false},
  };
  for (const Case& c : cases) {
    Agent agent;
    const std::string share = agent.mountShare("Team");
    agent.set("mode.tracing", "1");
    agent.set("mode.nstracing", c.nsTracing);
    agent.set("cap_ns_scanning", c.nsScanning);
    FsEvent event = fileEvent(share + "/plan.docx");
    event.device = agent.callbacks().fastFilter(volumeOf(share), event.path);
    SCOPED_TRACE(std::string("nstracing ") + c.nsTracing + ", cap_ns_scanning " + c.nsScanning);
    ASSERT_EQ(event.device != nullptr, c.watched);
    if (!c.watched) continue;
    EXPECT_EQ(event.device->getDeviceType(), DEVICE_TYPE_NETWORK_SHARE);
    EXPECT_EQ(agent.callbacks().dispatchFilter(event), c.traced);
  }
}

TEST(FsEventCallbacks, AcceptsExtensionsNotInTheExcludedList) {
  struct Case {
    const char* excluded;
    const char* path;
    bool accepted;
  };
  const Case cases[] = {
      {".tmp;.bak;", "/Volumes/USB/a.tmp", false},
      {".tmp;.bak;", "/Volumes/USB/A.TMP", false},
      {".tmp;.bak;", "/Volumes/USB/a.bak", false},
      {".tmp;.bak;", "/Volumes/USB/a.pdf", true},
      {".tmp;.bak;", "/Volumes/USB/a.tm", true},
      {".tmp;.bak;", "/Volumes/USB/README", true},
      {".tmp;", "/Volumes/USB/archive.tmp.zip", true},
      {"*", "/Volumes/USB/a.tmp", true},
      {"", "/Volumes/USB/a.tmp", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(qvp::FsEventCallbacks::isAcceptedExtension(c.excluded, c.path), c.accepted)
        << c.excluded << " " << c.path;
  }
}

TEST(FsEventCallbacks, ExcludedExtensionsAreNotRecorded) {
  Agent agent;
  const std::string usb = agent.mount(USB_DISK, "disk3s1", "USB");
  agent.set("mode.tracing", "1");
  agent.set("exclude.filetrace.extensions", ".tmp;");
  FsEvent event = fileEvent(usb + "/SCRATCH.TMP");
  event.device = agent.callbacks().fastFilter(volumeOf(usb), event.path);
  EXPECT_FALSE(agent.callbacks().dispatchFilter(event));
  EXPECT_TRUE(agent.logged("DEBUG  File '" + event.path + "' is excluded from tracing"));
  agent.set("exclude.filetrace.extensions", "*");
  EXPECT_TRUE(agent.callbacks().dispatchFilter(event));
}

// A copy of a program at the rooted path of the Time Machine backup daemon,
// running until killed.
struct BackupDaemon {
  explicit BackupDaemon(const TempRoot& root) {
    const std::string path = root.path(BACKUP_DAEMON);
    makeDirectories(path.substr(0, path.rfind('/')));
    {
      std::ifstream in("/bin/sleep", std::ios::binary);
      std::ofstream out(path, std::ios::binary);
      out << in.rdbuf();
    }
    chmod(path.c_str(), 0755);
    process.reset(new qvp_test::ChildProcess(path, {"600"}));
    // Until the child has replaced its image, it runs the test's program.
    EXPECT_TRUE(qvp_test::waitUntil([&] { return executableOf(process->pid()) == path; }))
        << executableOf(process->pid());
  }
  static std::string executableOf(int pid) {
    char executable[PROC_PIDPATHINFO_MAXSIZE];
    const int length = proc_pidpath(pid, executable, sizeof(executable));
    return std::string(executable, length > 0 ? static_cast<size_t>(length) : 0);
  }
  std::unique_ptr<qvp_test::ChildProcess> process;
};

TEST(FsEventCallbacks, TimeMachineWritesIntoTheSparseBundleAreNotRecorded) {
  Agent agent;
  agent.set("mode.tracing", "1");
  std::string computer;
  qvp::InstanceIds().getComputerName(agent.context->options(), computer, false);
  const std::string bundle = agent.root.path("/Volumes/Backup/" + computer + ".sparsebundle/bands/1f");

  BackupDaemon backupd(agent.root);
  const int backupPid = backupd.process->pid();
  FsEvent backup = fileEvent(bundle, 6, backupPid);
  EXPECT_FALSE(agent.callbacks().dispatchFilter(backup));
  EXPECT_TRUE(agent.dispatched(fileEvent(bundle))) << "another process";
  EXPECT_TRUE(agent.dispatched(fileEvent(agent.root.path("/Volumes/Backup/notes.txt"), 6, backupPid)));
  EXPECT_TRUE(agent.dispatched(fileEvent("/Users/ann/" + computer + ".sparsebundle/x", 6, backupPid)))
      << "not an external volume";

  // Its last writes are often read after it has gone.
  backupd.process->signal(SIGKILL);
  ASSERT_NE(backupd.process->waitForExit(), -1);
  EXPECT_FALSE(agent.callbacks().dispatchFilter(backup));

  // A process that has gone and was never seen writing the backup.
  qvp_test::ChildProcess other("/bin/true", {});
  const int otherPid = other.pid();
  ASSERT_NE(other.waitForExit(), -1);
  EXPECT_TRUE(agent.dispatched(fileEvent(bundle, 6, otherPid)));
}

TEST(FsEventCallbacks, ExternalDiskTracingRecordsTimeMachineWritesToo) {
  Agent agent;
  agent.set("mode.tracing", "1");
  agent.set("mode.esatatracing", "1");
  std::string computer;
  qvp::InstanceIds().getComputerName(agent.context->options(), computer, false);
  BackupDaemon backupd(agent.root);
  FsEvent backup =
      fileEvent(agent.root.path("/Volumes/Backup/" + computer + ".sparsebundle/x"), 6, backupd.process->pid());
  EXPECT_FALSE(agent.callbacks().dispatchFilter(backup)) << "read at construction";
  agent.callbacks().updateOptions();
  EXPECT_TRUE(agent.callbacks().dispatchFilter(backup));
}

// Every channel of the transfer quota switched on, so that only the callbacks
// decide what is counted where.
void countEveryChannel(Agent& agent) {
  for (const char* key : {"app.file.transfers", "usb.file.transfers", "ns.file.transfers", "app.data.transfers",
                          "usb.data.transfers", "ns.data.transfers"}) {
    agent.set(key, "1");
  }
}

// The quota's counters as "transfers.db" holds them once stored: files, then
// bytes, each "app|ns|usb".
std::string storedCounters(Agent& agent) {
  qvp::TransferQuota& quota = agent.context->transferQuota();
  if (!quota.writeFilesToDb() || !quota.writeTransfersToDb()) return "<not stored>";
  return qvp_test::runSqliteTool(agent.root.path("/private/etc/qvp/transfers.db"),
                                 "select app_files, ns_files, usb_files from transferred_files;"
                                 "select app_data, ns_data, usb_data from transferred_data;");
}

TEST(FsEventCallbacks, CountsWritesTowardsTransferLimits) {
  struct Case {
    const char* fileTransfers;
    const char* dataTransfers;
    DeviceType deviceType;
    int eventType;
    bool withDevice;
    const char* stored;
  };
  const char* const NOTHING = "0|0|0\n0|0|0\n";
  const Case cases[] = {
      {"1", "1", DEVICE_TYPE_USB_STORAGE, 6, true, "0|0|1\n0|0|0\n"},
      {"0", "1", DEVICE_TYPE_USB_STORAGE, 6, true, "0|0|0\n0|0|11\n"},
      {"1", "0", DEVICE_TYPE_INTERNAL_CARD_READER, 7, true, "0|0|1\n0|0|0\n"},
      {"1", "0", DEVICE_TYPE_NETWORK_SHARE, 6, true, "0|1|0\n0|0|0\n"},
      // A device class whose transfers are not limited is counted on no channel.
      {"1", "0", DEVICE_TYPE_CARD_READER_MTD, 6, true, NOTHING},
      {"0", "0", DEVICE_TYPE_USB_STORAGE, 6, true, NOTHING},
      {"2", "2", DEVICE_TYPE_USB_STORAGE, 6, true, NOTHING},
      {"1", "1", DEVICE_TYPE_USB_STORAGE, 8, true, NOTHING},
      {"1", "1", DEVICE_TYPE_USB_STORAGE, 9, true, NOTHING},
      {"1", "1", DEVICE_TYPE_USB_STORAGE, 6, false, NOTHING},
  };
  int index = 0;
  for (const Case& c : cases) {
    Agent agent;
    countEveryChannel(agent);
    agent.set("use.filetransfer.pols", c.fileTransfers);
    agent.set("use.datatransfer.pols", c.dataTransfers);
    const std::string file = agent.root.path("/Volumes/USB/file.bin");
    agent.root.writeFile("/Volumes/USB/file.bin", "eleven byte");
    QvpDevice device;
    device.setDeviceType(c.deviceType);
    FsEvent event = fileEvent(file, c.eventType);
    if (c.withDevice) event.device = &device;
    agent.callbacks().updateTransfers(event);

    EXPECT_EQ(storedCounters(agent), c.stored) << "case " << index;
    ++index;
  }
}

TEST(FsEventCallbacks, RecordingCountsTheTransferOnce) {
  Agent agent;
  agent.set("use.filetransfer.pols", "1");
  countEveryChannel(agent);
  const std::string usb = agent.mount(USB_DISK, "disk3s1", "USB");
  FsEvent event = fileEvent(usb + "/report.pdf");
  event.device = agent.find("AB12");
  ASSERT_TRUE(agent.callbacks().handleEvent(event, nullptr));
  EXPECT_EQ(storedCounters(agent), "0|0|1\n0|0|0\n");
}

TEST(FsEventCallbacks, NothingIsShadowedWithoutAStoredRow) {
  Agent agent(false, "1,3,6");
  const std::string usb = agent.mount(USB_DISK, "disk3s1", "USB");
  FsEvent event = fileEvent(usb + "/report.pdf");
  event.device = agent.find("AB12");

  // Renames are filtered out of the log: no row, no copy.
  EXPECT_FALSE(agent.callbacks().handleEvent(fileEvent(usb + "/moved.pdf", 8), nullptr));

  qvp_test::runSqliteTool(agent.root.path(DATABASE_FILE), "drop table events_log;");
  EXPECT_FALSE(agent.callbacks().handleEvent(event, nullptr));
  EXPECT_TRUE(agent.shadowedFiles().empty());
}

TEST(DevicesList, TracesApplicationReportsOnTheDeviceHoldingTheFile) {
  Agent agent;
  const std::string usb = agent.mount(USB_DISK, "disk3s1", "USB");
  makeDirectories(usb + "/Tovmira.app");
  qvp_test::FsEventsPeer kernel;
  ASSERT_TRUE(agent.devices().startFileSystemMonitor(&agent.callbacks()));

  EXPECT_EQ(agent.devices().tovmira2Device("/Users/ann/plan.docx"), nullptr);
  EXPECT_TRUE(agent.logged("WARN   Tovmira2 report refused: no connected device holds file /Users/ann/plan.docx"));

  const qvp::QvpDevice* device = agent.devices().tovmira2Device(usb + "/plan.docx");
  ASSERT_EQ(device, agent.find("AB12"));
  FsEvent copied;
  copied.fromTovmira2Event("0", usb + "/plan.docx", "", false);
  EXPECT_EQ(agent.devices().tovmira2Event(copied, *device, nullptr), 1);
  EXPECT_EQ(copied.device, device);
  EXPECT_EQ(agent.rows("event_type, file_name, serial_number"), "24|" + usb + "/plan.docx|AB12\n");

  agent.devices().stopFileSystemMonitor();
  agent.devices().joinFileSystemMonitor();
}

TEST(DevicesList, OnlyAConnectedVolumeCarryingTheApplicationHoldsItsFiles) {
  Agent agent;
  const std::string usb = agent.mount(USB_DISK, "disk3s1", "USB");
  const std::string other = agent.mount(OTHER_DISK, "disk4s1", "OTHER");
  makeDirectories(usb + "/Tovmira.app");
  // A link to a real bundle is not the volume's own.
  makeDirectories(agent.root.path("/Applications/Tovmira.app"));
  ASSERT_EQ(symlink(agent.root.path("/Applications/Tovmira.app").c_str(), (other + "/Tovmira.app").c_str()), 0);
  const struct {
    std::string path;
    const char* serial;  // null: refused
  } cases[] = {
      {usb + "/plan.docx", "AB12"},
      {usb + "/deep/in/the/container.docx", "AB12"},
      {other + "/plan.docx", nullptr},
      {usb + "2/plan.docx", nullptr},
      {usb + "/../OTHER/plan.docx", nullptr},
      {usb + "/sub/../../plan.docx", nullptr},
      {usb, nullptr},
  };
  for (const auto& c : cases) {
    const qvp::QvpDevice* device = agent.devices().tovmira2Device(c.path);
    EXPECT_EQ(device, c.serial != nullptr ? agent.find(c.serial) : nullptr) << c.path;
  }
  EXPECT_TRUE(agent.logged("WARN   Tovmira2 report refused: the volume " + other + " of file " + other +
                           "/plan.docx does not hold the application"));

  agent.devices().updateConnected(DeviceString(USB_DISK), false, agent.context->eventsLog(), false);
  EXPECT_EQ(agent.devices().tovmira2Device(usb + "/plan.docx"), nullptr);
}

TEST(DevicesList, GivesTheMountPointOfADeviceThatHoldsAFile) {
  Agent agent;
  const std::string usb = agent.mount(USB_DISK, "disk3s1", "USB");
  agent.mount(OTHER_DISK, "disk4s1", "OTHER");
  const qvp::QvpDevice& device = *agent.find("AB12");
  EXPECT_EQ(agent.devices().mountPointHolding(device, usb + "/a/b.txt"), usb);
  EXPECT_EQ(agent.devices().mountPointHolding(device, usb + "2/b.txt"), "");
  EXPECT_EQ(agent.devices().mountPointHolding(device, usb + "/../OTHER/b.txt"), "");
  EXPECT_EQ(agent.devices().mountPointHolding(*agent.find("X1"), usb + "/a/b.txt"), "");
  const QvpDevice unregistered;
  EXPECT_EQ(agent.devices().mountPointHolding(unregistered, usb + "/a/b.txt"), "");
}

TEST(FsEventCallbacks, KernelRecordsOfAWatchedDiskBecomeEventRows) {
  Agent agent;
  agent.set("mode.tracing", "1");
  const std::string usb = agent.mount(USB_DISK, "disk3s1", "USB");
  const uint32_t volume = static_cast<uint32_t>(volumeOf(usb));
  qvp_test::FsEventsPeer kernel;
  ASSERT_TRUE(agent.devices().startFileSystemMonitor(&agent.callbacks()));
  ASSERT_TRUE(kernel.acceptConnection());

  const uint32_t contentModified = 4;
  ASSERT_TRUE(kernel.write(qvp_test::fileRecord(contentModified, usb + "/.fseventsd/0001", volume) +
                           qvp_test::fileRecord(contentModified, usb + "/report.pdf", volume)));
  EXPECT_TRUE(qvp_test::waitUntil([&] { return !agent.rows("event_id").empty(); }));
  agent.devices().stopFileSystemMonitor();
  agent.devices().joinFileSystemMonitor();
  EXPECT_EQ(agent.rows("event_type, file_name, file_type, serial_number"), "6|" + usb + "/report.pdf|pdf|AB12\n");
}

}  // namespace
