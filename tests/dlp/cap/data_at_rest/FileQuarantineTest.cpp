// The quarantine action: files move into a folder below the shared folder that
// only root may enter, never over another quarantined file, from any volume.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dlp/cap/data_at_rest/FileActionTestSupport.h"
#include "src/dlp/cap/data_at_rest/FileQuarantine.h"
#include "src/dlp/cap/data_at_rest/RetiredName.h"
#include "src/util/FileDescriptor.h"
#include "src/util/FileUtil.h"
#include "support/FileHolder.h"
#include "support/ForkedChild.h"

namespace {

using qvp_test::FileActionTest;

const char QUARANTINE[] = "/Users/Shared/QVP/QuarantinedFiles";

struct stat statusOf(const std::string& path) {
  struct stat status {};
  EXPECT_EQ(lstat(path.c_str(), &status), 0) << path;
  return status;
}

std::vector<std::string> entriesOf(const std::string& folder) {
  std::vector<std::string> names;
  qvp::file_util::enumerateDirectory(
      folder,
      [](const std::string& path, int, const struct stat*, void* out) {
        static_cast<std::vector<std::string>*>(out)->push_back(path.substr(path.rfind('/') + 1));
        return true;
      },
      &names, 0);
  std::sort(names.begin(), names.end());
  return names;
}

class Quarantine : public FileActionTest {};

TEST_F(Quarantine, FilesOfTheSameNameAreAllKept) {
  root.writeFile("/Users/ann/report.txt", "ann's");
  root.writeFile("/Users/bob/report.txt", "bob's");
  runObjects({{{"objId", "1"}, {"action", "4"}, {"objName", users("/ann/report.txt")}},
              {{"objId", "2"}, {"action", "4"}, {"objName", users("/bob/report.txt")}}});

  const std::vector<std::string> names = entriesOf(root.path(QUARANTINE));
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(names[1], "report.txt");
  EXPECT_EQ(names[0].size(), std::string("report-12345678.txt").size());
  EXPECT_EQ(names[0].compare(0, 7, "report-"), 0);
  EXPECT_EQ(root.readFile(std::string(QUARANTINE) + "/report.txt"), "ann's");
  EXPECT_EQ(root.readFile(std::string(QUARANTINE) + "/" + names[0]), "bob's");
  EXPECT_EQ(actionReports(), (std::vector<std::string>{"1 | 4 | 1 |  | " + users("/ann/report.txt"),
                                                       "2 | 4 | 1 |  | " + users("/bob/report.txt")}));
}

TEST_F(Quarantine, AnOpenQuarantineFolderIsMadeOwnerOnly) {
  qvp_test::makeDirectories(root.path(QUARANTINE));
  chmod(root.path(QUARANTINE).c_str(), 0755);
  root.writeFile("/Users/ann/report.txt", "report");
  runObjects({{{"objId", "1"}, {"action", "4"}, {"objName", users("/ann/report.txt")}}});
  EXPECT_EQ(statusOf(root.path(QUARANTINE)).st_mode & 07777, 0700u);
  EXPECT_EQ(root.readFile(std::string(QUARANTINE) + "/report.txt"), "report");
}

// Anyone may create in the shared folder: what another user planted at the
// agent's levels is moved aside and the levels made anew, so the file goes into
// the agent's own folder and never through the plant.
TEST_F(Quarantine, AFolderSomeoneElsePlantedIsMovedAsideAndNotUsed) {
  qvp_test::makeDirectories(root.path("/elsewhere"));
  const struct {
    const char* name;
    void (*plant)(const qvp_test::TempRoot& root);
  } cases[] = {
      {"a link at QVP",
       [](const qvp_test::TempRoot& root) {
         ASSERT_EQ(symlink(root.path("/elsewhere").c_str(), root.path("/Users/Shared/QVP").c_str()), 0);
       }},
      {"a link at the quarantine folder",
       [](const qvp_test::TempRoot& root) {
         qvp_test::makeDirectories(root.path("/Users/Shared/QVP"));
         chmod(root.path("/Users/Shared/QVP").c_str(), 0755);
         ASSERT_EQ(symlink(root.path("/elsewhere").c_str(), root.path(QUARANTINE).c_str()), 0);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    reports.clear();
    qvp_test::removeTree(root.path("/Users/Shared"));
    qvp_test::makeDirectories(root.path("/Users/Shared"));
    root.writeFile("/Users/ann/report.txt", "report");
    c.plant(root);
    runObjects({{{"objId", "1"}, {"action", "4"}, {"objName", users("/ann/report.txt")}}});
    EXPECT_EQ(actionReports(), (std::vector<std::string>{"1 | 4 | 1 |  | " + users("/ann/report.txt")}));
    EXPECT_EQ(root.readFile(std::string(QUARANTINE) + "/report.txt"), "report");
    EXPECT_TRUE(entriesOf(root.path("/elsewhere")).empty());
    EXPECT_TRUE(logHas("; moved aside to "));
  }
}

// A bare name names no file of the disk: nothing is moved, and the server is
// told so rather than left to take silence for success.
TEST_F(Quarantine, ABareNameIsNotMovedAndReportedNotFound) {
  root.writeFile("/Users/ann/report.txt", "report");
  runObjects({{{"objId", "5"}, {"action", "4"}, {"objName", "report.txt"}}});
  EXPECT_EQ(actionReports(), std::vector<std::string>{"5 | 4 | 0 | 2&&File with threats was not found | report.txt"});
  EXPECT_EQ(sql("select count(*) from dr_action"), "0\n");
  EXPECT_FALSE(root.exists(QUARANTINE));
  EXPECT_EQ(root.readFile("/Users/ann/report.txt"), "report");
}

// A file on another volume is copied into a name claimed for it, then its
// original goes; the copy keeps the owner and permission bits.
TEST_F(Quarantine, AFileFromAnotherFileSystemIsCopiedAndRemoved) {
  struct stat shm;
  struct stat rootFolder = statusOf(root.dir());
  if (stat("/dev/shm", &shm) != 0 || shm.st_dev == rootFolder.st_dev) {
    GTEST_SKIP() << "/dev/shm is not a separate file system here";
  }
  char pattern[] = "/dev/shm/qvp-quarantine-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string source = std::string(pattern) + "/report.txt";
  container_test::writeWhole(source, container_test::sampleBytes(200000), 0640);
  const bool owned = geteuid() == 0 && chown(source.c_str(), 4321, 4322) == 0;
  // A file of that name is already in quarantine: the copy takes another.
  root.writeFile(std::string(QUARANTINE) + "/report.txt", "earlier");

  runObjects({{{"objId", "8"}, {"action", "4"}, {"objName", source}}});

  EXPECT_EQ(actionReports(), (std::vector<std::string>{"8 | 4 | 1 |  | " + source}));
  EXPECT_FALSE(container_test::exists(source));
  const std::vector<std::string> names = entriesOf(root.path(QUARANTINE));
  ASSERT_EQ(names.size(), 2u);
  const std::string copy = root.path(std::string(QUARANTINE) + "/" + names[0]);
  EXPECT_EQ(container_test::readWhole(copy), container_test::sampleBytes(200000));
  const struct stat copied = statusOf(copy);
  EXPECT_EQ(copied.st_mode & 07777, 0640u);
  if (owned) {
    EXPECT_EQ(copied.st_uid, 4321u);
    EXPECT_EQ(copied.st_gid, 4322u);
  }
  EXPECT_EQ(root.readFile(std::string(QUARANTINE) + "/report.txt"), "earlier");
  qvp_test::removeTree(pattern);
}

// The quarantine on a file system of its own (a small tmpfs mounted at its
// place), so that every move into it is a copy across volumes; skipped where
// this machine refuses the mount.
class CrossVolumeQuarantine : public Quarantine {
 protected:
  static constexpr uint64_t VOLUME_BYTES = 16ull << 20;

  void SetUp() override {
    Quarantine::SetUp();
    qvp_test::makeDirectories(root.path(QUARANTINE));
    const auto mounted = container_test::runTool({"/bin/mount", "-t", "tmpfs", "-o",
                                                  "size=" + std::to_string(VOLUME_BYTES) + ",mode=0700", "tmpfs",
                                                  root.path(QUARANTINE)});
    if (mounted.exitCode != 0) GTEST_SKIP() << "a second file system needs mount, which this machine refuses";
    mounted_ = true;
  }
  void TearDown() override {
    if (mounted_) container_test::runTool({"/bin/umount", "-l", root.path(QUARANTINE)});
    Quarantine::TearDown();
  }

  std::string quarantined(const std::string& name) const { return root.path(std::string(QUARANTINE) + "/" + name); }
  // Runs the pending actions in a new manager with `settings`.
  void runPendingWith(qvp::ScanJobManager::Settings settings) {
    auto manager = makeActionManager(std::move(settings));
    ASSERT_TRUE(manager->queueFileActions(true));
    waitIdle(*manager);
  }

 private:
  bool mounted_ = false;
};

// Every kind of writer while the file is copied: what it wrote stays in the
// file, the copy goes, and the action waits (told in use); with the writer
// gone, the next run moves what the file then holds, leaving one copy.
TEST_F(CrossVolumeQuarantine, NoWriterLosesWhatItWrites) {
  const std::string content = container_test::sampleBytes(3 * 65536 + 100);
  const std::string line = "a line\n";
  using Holder = qvp_test::OtherWriter::Kind;
  struct Row {
    const char* name;
    Holder holder;
    // Runs in another process after the copy's first block, by name.
    std::function<void(const std::string& path)> duringCopy;
    // What the file holds once the writer is done.
    std::function<std::string()> kept;
    bool firstInUse;
  };
  const std::vector<Row> rows = {
      {"no writer", Holder::NONE, nullptr, [&] { return content; }, false},
      {"a descriptor open for writing", Holder::DESCRIPTOR, nullptr, [&] { return content + line; }, true},
      {"a shared writable mapping", Holder::MAPPING, nullptr, [&] { return "MAPPED" + content.substr(6); }, true},
      {"opens it for each line",
       Holder::NONE,
       [&](const std::string& path) {
         const int fd = open(path.c_str(), O_WRONLY | O_APPEND);
         (void)!write(fd, line.data(), line.size());
         close(fd);
       },
       [&] { return content + line; }, true},
      {"saves it in place at the same size",
       Holder::NONE, [&](const std::string& path) { container_test::writeWhole(path, std::string(content.size(), 's')); },
       [&] { return std::string(content.size(), 's'); }, true},
      {"renames a new version over it",
       Holder::NONE,
       [&](const std::string& path) {
         container_test::writeWhole(path + ".new", "the new version");
         (void)!rename((path + ".new").c_str(), path.c_str());
       },
       [&] { return std::string("the new version"); }, true},
  };
  for (size_t i = 0; i < rows.size(); ++i) {
    const Row& row = rows[i];
    SCOPED_TRACE(row.name);
    reports.clear();
    const std::string name = "report" + std::to_string(i) + ".txt";
    const std::string path = users("/ann/" + name);
    root.writeFile("/Users/ann/" + name, content, 0640);
    const std::string id = recordFile(path);
    addPendingAction(id, "4", path, 0, "");

    qvp_test::OtherWriter writer(path, row.holder);
    ASSERT_TRUE(writer.holding());
    auto settings = actionSettings();
    bool acted = false;
    if (row.duringCopy) {
      settings.quarantineCopyHook = [&](uint64_t) {
        if (acted) return;
        acted = true;
        const std::optional<int> status = qvp_test::runInForkedChild([&] {
          row.duringCopy(path);
          return 0;
        });
        ASSERT_TRUE(status && WIFEXITED(*status));
      };
    }
    runPendingWith(settings);
    std::string written = content;
    ASSERT_TRUE(writer.release(row.holder == Holder::MAPPING ? "MAPPED" : line, written));

    // The mode of the file as it is moved (a new version renamed over it has its own).
    mode_t mode = 0640;
    if (row.firstInUse) {
      EXPECT_EQ(actionReports(), std::vector<std::string>{id + " | 4 | 0 | 16&&file in use | " + path});
      EXPECT_EQ(container_test::readWhole(path), row.kept()) << "the file kept under its name";
      EXPECT_TRUE(entriesOf(root.path(QUARANTINE)).empty()) << "the copy went";
      EXPECT_EQ(sql("select count(*) from dr_action where completed=0"), "1\n") << "pending";
      mode = statusOf(path).st_mode & 07777;
      reports.clear();
      runPending();
    }
    EXPECT_EQ(actionReports(), std::vector<std::string>{id + " | 4 | 1 |  | " + path});
    EXPECT_FALSE(container_test::exists(path));
    EXPECT_EQ(entriesOf(root.path(QUARANTINE)), std::vector<std::string>{name}) << "one copy";
    EXPECT_EQ(container_test::readWhole(quarantined(name)), row.kept());
    EXPECT_EQ(statusOf(quarantined(name)).st_mode & 07777, mode);
    EXPECT_EQ(container_test::runTool({"/bin/ls", "-A", users("/ann")}).output.find(".qvp-"), std::string::npos);
    unlink(quarantined(name).c_str());
  }
}

// A new file made under the name while the file, written to through a
// descriptor, was being moved keeps the name; the file the move took stays
// under its private name and is moved once no one writes to it.
TEST_F(CrossVolumeQuarantine, AFileWrittenToWhileANewFileTookItsNameIsMovedLater) {
  const std::string content = container_test::sampleBytes(2 * 65536 + 10);
  const std::string path = users("/ann/taken.txt");
  root.writeFile("/Users/ann/taken.txt", content, 0640);
  const std::string id = recordFile(path);
  addPendingAction(id, "4", path, 0, "");
  qvp_test::FileHolder holder(path, O_WRONLY | O_APPEND);
  ASSERT_TRUE(holder.opened());
  qvp::setRetireHookForTesting([&](int folder, const std::string& name) {
    const int fd = openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    (void)!write(fd, "new", 3);
    close(fd);
  });
  runPending();
  qvp::setRetireHookForTesting(nullptr);
  EXPECT_EQ(actionReports(), std::vector<std::string>{id + " | 4 | 0 | 16&&file in use | " + path});
  EXPECT_EQ(container_test::readWhole(path), "new");
  EXPECT_TRUE(entriesOf(root.path(QUARANTINE)).empty());
  ASSERT_TRUE(holder.release("a line\n"));

  reports.clear();
  runPending();
  EXPECT_EQ(actionReports(), std::vector<std::string>{id + " | 4 | 1 |  | " + path});
  EXPECT_EQ(container_test::readWhole(quarantined("taken.txt")), content + "a line\n");
  EXPECT_EQ(container_test::readWhole(path), "new");
  EXPECT_EQ(container_test::runTool({"/bin/ls", "-A", users("/ann")}).output, "taken.txt\n");
}

// A sparse file's holes hold no data: its copy takes only the space its data
// takes, and reads back the same.
TEST_F(CrossVolumeQuarantine, ASparseFileIsCopiedWithItsHoles) {
  const std::string path = users("/ann/sparse.img");
  const std::string data = container_test::sampleBytes(65536);
  const uint64_t size = 1ull << 30;
  qvp_test::makeDirectories(users("/ann"));
  {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, data.data(), data.size(), 0), static_cast<ssize_t>(data.size()));
    ASSERT_EQ(pwrite(fd, data.data(), data.size(), 512 << 20), static_cast<ssize_t>(data.size()));
    ASSERT_EQ(ftruncate(fd, static_cast<off_t>(size)), 0);
    close(fd);
  }
  if (static_cast<uint64_t>(statusOf(path).st_blocks) * 512 >= size) GTEST_SKIP() << "the file system keeps no holes";
  const std::string id = recordFile(path);
  addPendingAction(id, "4", path, 0, "");
  runPending();
  EXPECT_EQ(actionReports(), std::vector<std::string>{id + " | 4 | 1 |  | " + path});
  const struct stat copy = statusOf(quarantined("sparse.img"));
  EXPECT_EQ(static_cast<uint64_t>(copy.st_size), size);
  EXPECT_LT(static_cast<uint64_t>(copy.st_blocks) * 512, 1ull << 20) << "only its data took space";
  const int fd = open(quarantined("sparse.img").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  std::string first(data.size(), '\0');
  std::string middle(data.size(), '\0');
  std::string hole(data.size(), 'x');
  ASSERT_EQ(pread(fd, &first[0], first.size(), 0), static_cast<ssize_t>(first.size()));
  ASSERT_EQ(pread(fd, &middle[0], middle.size(), 512 << 20), static_cast<ssize_t>(middle.size()));
  ASSERT_EQ(pread(fd, &hole[0], hole.size(), 256 << 20), static_cast<ssize_t>(hole.size()));
  close(fd);
  EXPECT_TRUE(first == data && middle == data);
  EXPECT_EQ(hole, std::string(data.size(), '\0'));
  EXPECT_FALSE(container_test::exists(path));
}

// A copy that would leave the quarantine volume less than its reserve is not
// made: the file stays, and the server hears why.
TEST_F(CrossVolumeQuarantine, ACopyThatWouldFillTheVolumeIsRefused) {
  const std::string path = users("/ann/large.bin");
  // It would fit, and leave less than the reserve.
  root.writeFile("/Users/ann/large.bin", container_test::sampleBytes(VOLUME_BYTES - 160 * 1024));
  const std::string id = recordFile(path);
  addPendingAction(id, "4", path, 0, "");
  runPending();
  EXPECT_EQ(actionReports(), std::vector<std::string>{id + " | 4 | 0 | " + std::to_string(ENOSPC) + "&&" +
                                                      strerror(ENOSPC) + " | " + path});
  EXPECT_TRUE(container_test::exists(path));
  EXPECT_TRUE(entriesOf(root.path(QUARANTINE)).empty());
  EXPECT_TRUE(logHas("Not quarantining " + path + ": its "));
}

// A kill at any step of a move across volumes ends, after the restart, with
// one copy in the quarantine and the file gone; never two copies, never none.
TEST_F(CrossVolumeQuarantine, AMoveCutShortEndsWithOneCopy) {
  const std::string content = container_test::sampleBytes(3 * 65536 + 100);
  struct Row {
    const char* name;
    // Leaves the state a kill at that step leaves.
    std::function<void(const std::string& path, const std::string& rowId)> cutShort;
  };
  // The file moved to a private name, as the move records it before it does.
  const auto retire = [&](const std::string& path, const std::string& rowId) {
    const std::string privateName = ".qvp-retired-AbCd1234";
    const std::string folder = path.substr(0, path.rfind('/'));
    ASSERT_EQ(rename(path.c_str(), (folder + "/" + privateName).c_str()), 0);
    const struct stat file = statusOf(folder + "/" + privateName);
    sql("update dr_action set parameters='retired=" + std::to_string(file.st_dev) + ":" + std::to_string(file.st_ino) +
        ":" + std::to_string(file.st_size) + ":" + std::to_string(file.st_mtim.tv_sec) + ":" +
        std::to_string(file.st_mtim.tv_nsec) + ":" + privateName + "' where id=" + rowId);
  };
  const std::vector<Row> rows = {
      {"killed in the copy",
       [&](const std::string&, const std::string&) {
         auto settings = actionSettings();
         settings.quarantineCopyHook = [](uint64_t done) {
           if (done >= 2 * 65536) raise(SIGKILL);
         };
         const std::optional<int> status = qvp_test::runInForkedChild([&] {
           auto manager = makeActionManager(settings);
           manager->queueFileActions(true);
           waitIdle(*manager);
           return 0;
         });
         ASSERT_TRUE(status && qvp_test::killedBySigkill(*status));
         ASSERT_EQ(entriesOf(root.path(QUARANTINE)).size(), 1u) << "a part copy left";
       }},
      {"killed once the name went, the copy not yet in place",
       [&](const std::string& path, const std::string& rowId) {
         retire(path, rowId);
         container_test::writeWhole(quarantined(".qvp-output-Zz9Yy8Xx"), content.substr(0, 65536), 0600);
       }},
      {"killed once the copy was in place",
       [&](const std::string& path, const std::string& rowId) {
         retire(path, rowId);
         container_test::writeWhole(quarantined("moved.txt"), content, 0644);
         std::string hexName;
         for (const char c : std::string("moved.txt")) {
           char pair[3];
           snprintf(pair, sizeof pair, "%02x", static_cast<unsigned char>(c));
           hexName += pair;
         }
         sql("update dr_action set parameters=parameters || ';placed=" + hexName + "' where id=" + rowId);
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    reports.clear();
    qvp_test::removeTree(users("/ann"));
    root.writeFile("/Users/ann/moved.txt", content, 0644);
    const std::string path = users("/ann/moved.txt");
    const std::string id = recordFile(path);
    addPendingAction(id, "4", path, 0, "");
    std::string rowId = sql("select max(id) from dr_action");
    rowId.pop_back();
    row.cutShort(path, rowId);

    runPending();
    EXPECT_EQ(actionReports(), std::vector<std::string>{id + " | 4 | 1 |  | " + path});
    EXPECT_EQ(entriesOf(root.path(QUARANTINE)), std::vector<std::string>{"moved.txt"});
    EXPECT_EQ(container_test::readWhole(quarantined("moved.txt")), content);
    EXPECT_EQ(container_test::runTool({"/bin/ls", "-A", users("/ann")}).output, "");
    unlink(quarantined("moved.txt").c_str());
  }
}

// A stop reaches a copy between two blocks: the copy goes, the file stays.
TEST_F(CrossVolumeQuarantine, AStopBetweenBlocksKeepsTheFileAndLeavesNoCopy) {
  root.writeFile("/Users/ann/big.bin", container_test::sampleBytes(5 * 65536));
  std::string quarantinePath;
  const qvp::FileDescriptor quarantine(qvp::openQuarantineFolder(quarantinePath));
  ASSERT_TRUE(quarantine.valid());
  const qvp::FileDescriptor folder(open(users("/ann").c_str(), O_RDONLY | O_DIRECTORY));
  std::atomic<bool> stop{false};
  std::vector<uint64_t> seen;
  qvp::QuarantineControl control;
  control.stop = &stop;
  control.copyHook = [&](uint64_t done) {
    seen.push_back(done);
    stop = true;
  };
  std::string destination;
  bool otherNameRemains = true;
  EXPECT_EQ(qvp::moveIntoQuarantine(folder.get(), "big.bin", quarantine.get(), quarantinePath, destination,
                                    otherNameRemains, control),
            ECANCELED);
  EXPECT_EQ(seen.size(), 1u) << "stopped after the first block";
  EXPECT_FALSE(otherNameRemains);
  EXPECT_EQ(root.readFile("/Users/ann/big.bin"), container_test::sampleBytes(5 * 65536));
  EXPECT_TRUE(entriesOf(root.path(QUARANTINE)).empty());
}

}  // namespace
