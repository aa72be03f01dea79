// The file actions of the server's object-actions reply: queued in dr_action,
// carried out by the job thread on the files, reported one by one and kept in
// file_actions.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "dlp/cap/data_at_rest/FileActionTestSupport.h"
#include "src/dlp/cap/data_at_rest/FileWipe.h"
#include "src/dlp/cap/data_at_rest/RetiredName.h"
#include "support/FileHolder.h"
#include "support/ForkedChild.h"
#include "support/WaitUntil.h"

namespace {

using container_test::hex;
using container_test::md5Of;
using container_test::readWhole;
using container_test::runTool;
using qvp_test::FileActionTest;

const char PYTHON[] = "/usr/bin/python3";

mode_t modeOf(const std::string& path) {
  struct stat status;
  return lstat(path.c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
}

std::string errnoResult(int error) { return std::to_string(error) + "&&" + strerror(error); }

// The path of the file that a wipe or a removal moved to its private name in
// `folder`; empty when there is none.
std::string retiredIn(const std::string& folder) {
  const std::string listing = runTool({"/bin/ls", "-A", folder}).output;
  const size_t at = listing.find(".qvp-retired-");
  return at == std::string::npos ? std::string() : folder + "/" + listing.substr(at, listing.find('\n', at) - at);
}

class FileActions : public FileActionTest {
 protected:
  // Makes the container of `content` at `path` with the oracle, under the
  // client key.
  void writeContainer(const std::string& path, const std::string& content, mode_t mode, const char* version = "4") {
    qvp_test::makeDirectories(path.substr(0, path.rfind('/')));
    const std::string plain = path + ".oracle-plain";
    container_test::writeWhole(plain, content);
    ASSERT_EQ(
        runTool({PYTHON, container_test::oracleScript(), "build", hex(clientKey), "-", version, plain, path}).exitCode,
        0);
    unlink(plain.c_str());
    chmod(path.c_str(), mode);
  }
  // The plaintext of the container at `path` as the oracle reads it.
  std::string oracleDecode(const std::string& path) {
    const std::string plain = path + ".oracle-decoded";
    const auto run = runTool({PYTHON, container_test::oracleScript(), "decode", hex(clientKey), path, plain});
    EXPECT_EQ(run.exitCode, 0) << run.output;
    const std::string content = readWhole(plain);
    unlink(plain.c_str());
    return content;
  }
};

TEST_F(FileActions, ObjectsThatNameAFileAndAnActionAreQueued) {
  storeObjects({{{"objId", "1"}, {"action", "3"}, {"objName", users("/a.txt")}},
                {{"action", "4"}, {"objName", users("/b.txt")}},
                {{"objId", "3"}, {"objName", users("/c.txt")}},
                {{"action", "3"}},
                {{"objId", "5"}, {"action", "5"}, {"objName", users("/e.txt")}},
                {{"objId", "6"}, {"action", "5"}, {"objName", users("/f.txt")}, {"labelId", "L-9"}}});
  // No thread can be made, so the rows stay as queued.
  qvp::ScanJobManager::Settings settings = actionSettings();
  settings.startThread = [](std::thread&, std::function<void()>) { return false; };
  auto manager = makeActionManager(std::move(settings));
  ASSERT_TRUE(manager->queueFileActions(false));

  EXPECT_EQ(sql("select obj_id, action, date_received, origin, completed, obj_name, revert_interval, start_at, "
                "parameters from dr_action order by id"),
            "1|3|2023-11-14 22:13:20|0|0|" + users("/a.txt") + "|0||\n" + "|4|2023-11-14 22:13:20|0|0|" +
                users("/b.txt") + "|0||\n" + "6|5|2023-11-14 22:13:20|0|0|" + users("/f.txt") + "|0||L-9\n");
  EXPECT_TRUE(logHas("Action '3' received for object: '1' '" + users("/a.txt") + "' revert: 0"));
  EXPECT_TRUE(logHas("Action '5' received for object: '6' '" + users("/f.txt") + "' revert: 0"));
  EXPECT_FALSE(root.exists("/private/etc/qvp/sdr_obj.db")) << "deleted once copied";
  manager.reset();

  // The label is recorded, not carried out: processing completes it as unknown.
  runPending();
  EXPECT_TRUE(logHas("action: 'unknown file action' is unknown!"));
  EXPECT_EQ(sql("select count(*) from dr_action"), "0\n") << "completed rows without a start time go";
  for (const std::string& report : actionReports()) EXPECT_EQ(report.find(" | 5 | "), std::string::npos) << report;
}

TEST_F(FileActions, AnObjectsFileThatCannotBeReadQueuesNothing) {
  auto manager = makeActionManager();
  EXPECT_FALSE(manager->queueFileActions(false)) << "no file";
  EXPECT_FALSE(manager->isBusy());
  EXPECT_TRUE(logHas("No file actions read from: " + objectsPath()));

  // Another reply in the file: kept, nothing queued.
  qvp_test::storeReply(objectsPath(), qvp_test::soapReply({{"Reprovision", qvp_test::soapItem("other", "x")}}));
  EXPECT_FALSE(manager->queueFileActions(false));
  EXPECT_TRUE(root.exists("/private/etc/qvp/sdr_obj.db"));
  EXPECT_EQ(sql("select count(*) from dr_action"), "0\n");
}

TEST_F(FileActions, TheObjectsFileIsReadWithTheSettingsKey) {
  const std::string keyHex = "00112233445566778899aabbccddeeff";
  const std::string ivHex = "0f0e0d0c0b0a09080706050403020100";
  services.store.setOptionString("policy_stream_key", keyHex.c_str(), false);
  services.store.setOptionString("policy_stream_iv", ivHex.c_str(), false);
  qvp::DefaultQvpEncryptedStream::Key key;
  ASSERT_TRUE(qvp::DefaultQvpEncryptedStream::keyFromText(keyHex, ivHex, key));
  root.writeFile("/Users/ann/old.txt", "old");

  storeObjects({{{"action", "3"}, {"objName", users("/ann/old.txt")}}}, key);
  auto manager = makeActionManager();
  ASSERT_TRUE(manager->queueFileActions(false));
  waitIdle(*manager);
  EXPECT_FALSE(root.exists("/Users/ann/old.txt"));

  // A file under the built-in key no longer reads once the settings hold a key.
  storeObjects({{{"action", "3"}, {"objName", users("/ann/other.txt")}}});
  EXPECT_FALSE(manager->queueFileActions(false));
  EXPECT_TRUE(root.exists("/private/etc/qvp/sdr_obj.db"));
}

TEST_F(FileActions, EachActionChangesItsFileAndIsReported) {
  const mode_t savedMask = umask(022);
  root.writeFile("/Users/ann/plan.txt", "the plan", 0640);
  writeContainer(users("/ann/ledger.txt.qvp_encrypted"), "the ledger", 0604);
  root.writeFile("/Users/ann/old.txt", "old");
  root.writeFile("/Users/ann/cards.txt", "cards", 0644);
  const std::string plan = recordFile(users("/ann/plan.txt"));
  const std::string ledger = recordFile(users("/ann/ledger.txt"));
  const std::string old = recordFile(users("/ann/old.txt"));
  const std::string cards = recordFile(users("/ann/cards.txt"));
  // The ledger and the old file were encrypted by earlier actions.
  sql("insert into file_actions (obj_id, action, obj_name, header_hmac, parameters) values (" + ledger +
      ", '1', 'x', 'y', ''), (" + old + ", '1', 'x', 'y', '')");

  runObjects({{{"objId", plan}, {"action", "1"}, {"objName", users("/ann/plan.txt")}},
              {{"objId", ledger}, {"action", "2"}, {"objName", users("/ann/ledger.txt")}},
              {{"objId", old}, {"action", "3"}, {"objName", users("/ann/old.txt")}},
              {{"objId", cards}, {"action", "4"}}});

  EXPECT_EQ(actionReports(),
            (std::vector<std::string>{
                plan + " | 1 | 1 |  | " + users("/ann/plan.txt"), ledger + " | 2 | 1 |  | " + users("/ann/ledger.txt"),
                old + " | 3 | 1 |  | " + users("/ann/old.txt"), cards + " | 4 | 1 |  | " + users("/ann/cards.txt")}));
  // Encrypted: the container alone, readable by the oracle, with the file's mode.
  EXPECT_FALSE(root.exists("/Users/ann/plan.txt"));
  EXPECT_EQ(oracleDecode(users("/ann/plan.txt.qvp_encrypted")), "the plan");
  EXPECT_EQ(modeOf(users("/ann/plan.txt.qvp_encrypted")), 0640u);
  // Decrypted: the file with the container's mode, whatever the umask.
  EXPECT_EQ(root.readFile("/Users/ann/ledger.txt"), "the ledger");
  EXPECT_EQ(modeOf(users("/ann/ledger.txt")), 0604u);
  EXPECT_FALSE(root.exists("/Users/ann/ledger.txt.qvp_encrypted"));
  EXPECT_EQ(umask(savedMask), 022u) << "decryption leaves the file-creation mask alone";
  EXPECT_FALSE(root.exists("/Users/ann/old.txt"));
  // Quarantined into a folder only root may enter.
  EXPECT_FALSE(root.exists("/Users/ann/cards.txt"));
  EXPECT_EQ(root.readFile("/Users/Shared/QVP/QuarantinedFiles/cards.txt"), "cards");
  EXPECT_EQ(modeOf(root.path("/Users/Shared/QVP/QuarantinedFiles")), 0700u);
  EXPECT_EQ(modeOf(root.path("/Users/Shared/QVP")), 0775u & ~022u) << "as the recovered files' levels are made";

  const std::string containerBytes = readWhole(users("/ann/plan.txt.qvp_encrypted"));
  EXPECT_NE(containerBytes.substr(24, 16), container_test::unhex(md5Of("the plan"))) << "no digest in clear";
  EXPECT_EQ(sql("select obj_id, action, obj_name, header_hmac, parameters from file_actions"),
            plan + "|1|" + users("/ann/plan.txt.qvp_encrypted") + "|" + hex(containerBytes.substr(24, 16)) + "|\n")
      << "the encrypted file is remembered, the decrypted and deleted ones are not";
  EXPECT_EQ(sql("select count(*) from dr_action"), "0\n");
}

TEST_F(FileActions, FailedActionsAreReportedWithTheirCodesAndCompleted) {
  const mode_t savedMask = umask(027);
  root.writeFile("/Users/ann/shared.txt", "shared");
  ASSERT_EQ(link(users("/ann/shared.txt").c_str(), users("/ann/second-name.txt").c_str()), 0);
  writeContainer(users("/ann/sealed.txt"), "sealed", 0644);
  const std::string linked = recordFile(users("/ann/shared.txt"));
  const std::string sealed = recordFile(users("/ann/sealed.txt"));
  const std::string gone = recordFile(users("/ann/gone.txt"));
  const std::string missing = recordFile(users("/ann/missing.txt"));
  sql("insert into file_actions (obj_id, action, obj_name, header_hmac, parameters) values (" + missing +
      ", '1', 'x', 'y', '')");

  runObjects({{{"objId", linked}, {"action", "1"}, {"objName", "shared"}},
              {{"objId", sealed}, {"action", "1"}, {"objName", "sealed"}},
              {{"objId", gone}, {"action", "2"}, {"objName", "gone"}},
              {{"objId", missing}, {"action", "3"}, {"objName", "missing"}}});

  EXPECT_EQ(actionReports(),
            (std::vector<std::string>{
                linked + " | 1 | 0 | " + std::to_string(EMLINK) + "&&Source file has more than one link | shared",
                sealed + " | 1 | 0 | 22&&File is already encrypted! | sealed",
                gone + " | 2 | 0 | 2&&Failed to open source file for reading! | gone",
                missing + " | 3 | 0 | " + errnoResult(ENOENT) + " | missing"}));
  EXPECT_EQ(root.readFile("/Users/ann/shared.txt"), "shared");
  EXPECT_FALSE(root.exists("/Users/ann/shared.txt.qvp_encrypted"));
  EXPECT_EQ(umask(savedMask), 027u) << "a failed decryption leaves the mask as it was";
  EXPECT_EQ(sql("select obj_id from file_actions"), missing + "\n") << "failures change no bookkeeping";
  EXPECT_EQ(sql("select count(*) from dr_action"), "0\n") << "failed actions are not retried";
  EXPECT_TRUE(logHas("failed to encrypt file: " + users("/ann/shared.txt") + " exception: Source file has more"));
  EXPECT_TRUE(logHas("Failed to delete file: " + users("/ann/missing.txt") + ", errno is: 2, "));
}

TEST_F(FileActions, AContainerOfAnEarlierVersionIsRestoredAndReportedUnverified) {
  root.enableLog();
  writeContainer(users("/ann/old-format.txt.qvp_encrypted"), "old format", 0644, "3");
  const std::string id = recordFile(users("/ann/old-format.txt"));
  runObjects({{{"objId", id}, {"action", "2"}, {"objName", users("/ann/old-format.txt")}}});
  EXPECT_EQ(root.readFile("/Users/ann/old-format.txt"), "old format");
  EXPECT_EQ(actionReports(),
            std::vector<std::string>{id + " | 2 | 0 | 200&&unverified format | " + users("/ann/old-format.txt")});
  EXPECT_TRUE(logHas("WARN   decrypted file: " + users("/ann/old-format.txt") + " from an unverified format"));
}

// Whatever cuts an action short, the user's data ends whole (in the file, or in
// its complete container), nothing is left beside it, and the action is
// carried out by a later run.
TEST_F(FileActions, InterruptedActionsEndWithTheUsersDataWhole) {
  const size_t blocks = 4;
  const std::string content = container_test::sampleBytes(blocks * 65536 + 1000);
  const auto killedAtSecondBlock = [](uint64_t done) {
    if (done >= 65536) raise(SIGKILL);
  };
  // Runs the pending actions in a child that the hook may end.
  const auto runInChild = [&](qvp::ScanJobManager::Settings settings) {
    const std::optional<int> status = qvp_test::runInForkedChild([&] {
      auto manager = makeActionManager(std::move(settings));
      manager->queueFileActions(true);
      waitIdle(*manager);
      return 0;
    });
    ASSERT_TRUE(status) << "the child ran";
    EXPECT_TRUE(qvp_test::killedBySigkill(*status)) << "ended between two blocks";
  };
  struct Row {
    const char* name;
    const char* action;
    // Interrupts the first run; `expected` becomes what the file holds then.
    std::function<void(const std::string& path, std::string& expected)> interrupt;
    // The reports of the interrupted run.
    std::vector<std::string> firstReports;
  };
  const std::vector<Row> rows = {
      {"kill while encrypting", "1",
       [&](const std::string&, std::string&) {
         auto settings = actionSettings();
         settings.cryptBlockHook = killedAtSecondBlock;
         runInChild(settings);
       },
       {}},
      {"kill while decrypting", "2",
       [&](const std::string&, std::string&) {
         auto settings = actionSettings();
         settings.cryptBlockHook = killedAtSecondBlock;
         runInChild(settings);
       },
       {}},
      {"writer appending", "1",
       [&](const std::string& path, std::string& expected) {
         auto settings = actionSettings();
         settings.cryptBlockHook = [&](uint64_t) {
           const int fd = open(path.c_str(), O_WRONLY | O_APPEND);
           (void)!write(fd, "a line\n", 7);
           close(fd);
           expected += "a line\n";
         };
         auto manager = makeActionManager(std::move(settings));
         manager->queueFileActions(true);
         waitIdle(*manager);
       },
       {" | 1 | 0 | 16&&file in use | "}},
      {"writer keeping it open", "1",
       [&](const std::string& path, std::string& expected) {
         // A writer that opened the file before the action and appends to it
         // after the encryption, through the descriptor it kept.
         qvp_test::FileHolder writer(path, O_WRONLY | O_APPEND);
         ASSERT_TRUE(writer.opened());
         {
           auto manager = makeActionManager();
           manager->queueFileActions(true);
           waitIdle(*manager);
         }
         EXPECT_TRUE(writer.release("a line\n"));
         expected += "a line\n";
       },
       {" | 1 | 0 | 16&&file in use | "}},
  };
  for (size_t i = 0; i < rows.size(); ++i) {
    const Row& row = rows[i];
    SCOPED_TRACE(row.name);
    reports.clear();
    const std::string folderName = "/Users/ann/row" + std::to_string(i);
    const std::string path = root.path(folderName + "/data.bin");
    const std::string container = path + ".qvp_encrypted";
    if (std::string(row.action) == "1") {
      root.writeFile(folderName + "/data.bin", content, 0640);
    } else {
      writeContainer(container, content, 0640);
    }
    const std::string id = recordFile(path);
    addPendingAction(id, row.action, path, 0, "");
    std::string expected = content;

    row.interrupt(path, expected);
    std::vector<std::string> first;
    for (const std::string& report : row.firstReports) first.push_back(id + report + path);
    EXPECT_EQ(actionReports(), first);
    // Whole after the interruption, in the form it had.
    if (std::string(row.action) == "1") {
      EXPECT_EQ(readWhole(path), expected);
    } else {
      EXPECT_EQ(oracleDecode(container), expected);
      EXPECT_FALSE(root.exists(folderName + "/data.bin"));
    }
    EXPECT_EQ(sql("select count(*) from dr_action where completed=0"), "1\n") << "pending for the next run";

    // The next run (a restart) clears what was left and carries the action out.
    reports.clear();
    runPending();
    EXPECT_EQ(actionReports(), std::vector<std::string>{id + " | " + row.action + " | 1 |  | " + path});
    if (std::string(row.action) == "1") {
      EXPECT_FALSE(root.exists(folderName + "/data.bin"));
      EXPECT_EQ(oracleDecode(container), expected);
      EXPECT_EQ(runTool({"/bin/ls", "-A", root.path(folderName)}).output, "data.bin.qvp_encrypted\n");
    } else {
      EXPECT_EQ(readWhole(path), expected);
      EXPECT_EQ(runTool({"/bin/ls", "-A", root.path(folderName)}).output, "data.bin\n");
    }
    EXPECT_EQ(sql("select count(*) from dr_action"), "0\n");
  }
}

// Every kind of writer, at the step where the action is most exposed to it,
// loses nothing: what it wrote stays in the file, whose action waits (told in
// use), or is in what the action made of the file; the next run, with the
// writer gone, carries the action out on what the file then holds.
TEST_F(FileActions, NoWriterLosesWhatItWrites) {
  const std::string content = container_test::sampleBytes(3 * 65536 + 100);
  const std::string line = "a line\n";
  using Holder = qvp_test::OtherWriter::Kind;
  // Writes by name in another process, as an editor or a logger would.
  const auto inAnotherProcess = [](const std::function<void()>& write) {
    const std::optional<int> status = qvp_test::runInForkedChild([&] {
      write();
      return 0;
    });
    ASSERT_TRUE(status && WIFEXITED(*status));
  };
  struct Row {
    const char* name;
    const char* action;
    // What holds the file from before the first run until after it.
    Holder holder;
    // Between two blocks of the first run's encryption, once.
    std::function<void(const std::string& path)> duringEncryption;
    // After the first pass of the first run's wipe.
    std::function<void(const std::string& path)> duringWipe;
    // What the file holds at the end, the first run's data as it began; empty:
    // the content as the test wrote it.
    std::string kept;
    bool firstInUse;
  };
  const std::vector<Row> rows = {
      {"encrypt, a descriptor open for writing", "1", Holder::DESCRIPTOR, nullptr, nullptr, "", true},
      {"encrypt, a shared writable mapping", "1", Holder::MAPPING, nullptr, nullptr, "", true},
      {"delete, a descriptor open for writing", "3", Holder::DESCRIPTOR, nullptr, nullptr, "", true},
      {"delete, a shared writable mapping", "3", Holder::MAPPING, nullptr, nullptr, "", true},
      {"encrypt, a new version renamed over it while it is encrypted", "1", Holder::NONE,
       [&](const std::string& path) {
         inAnotherProcess([&] {
           container_test::writeWhole(path + ".new", "the new version");
           (void)!rename((path + ".new").c_str(), path.c_str());
         });
       },
       nullptr, "the new version", true},
      {"encrypt, a line appended by name after the wipe's first pass", "1", Holder::NONE, nullptr,
       [&](const std::string& path) {
         inAnotherProcess([&] {
           const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0644);
           (void)!write(fd, line.data(), line.size());
           close(fd);
         });
       },
       line, false},
  };
  for (size_t i = 0; i < rows.size(); ++i) {
    const Row& row = rows[i];
    SCOPED_TRACE(row.name);
    reports.clear();
    const std::string folderName = "/Users/ann/writer" + std::to_string(i);
    const std::string path = root.path(folderName + "/data.bin");
    root.writeFile(folderName + "/data.bin", content, 0640);
    const std::string id = recordFile(path);
    addPendingAction(id, row.action, path, 0, "");

    qvp_test::OtherWriter writer(path, row.holder);
    ASSERT_TRUE(writer.holding());
    bool acted = false;
    auto settings = actionSettings();
    if (row.duringEncryption) {
      settings.cryptBlockHook = [&](uint64_t) {
        if (!acted) row.duringEncryption(path);
        acted = true;
      };
    }
    if (row.duringWipe) {
      ec_crypt_util::setWipePassHookForTesting([&](int pass, int) {
        if (pass == 1) row.duringWipe(path);
      });
    }
    {
      auto manager = makeActionManager(settings);
      manager->queueFileActions(true);
      waitIdle(*manager);
    }
    ec_crypt_util::setWipePassHookForTesting(nullptr);
    // What the holder writes after the first run, through what it held all along.
    std::string expected = row.kept.empty() ? content : row.kept;
    ASSERT_TRUE(writer.release(row.holder == Holder::MAPPING ? "MAPPED" : line, expected));

    if (row.firstInUse) {
      EXPECT_EQ(actionReports(), std::vector<std::string>{id + " | " + row.action + " | 0 | 16&&file in use | " + path});
      EXPECT_EQ(readWhole(path), expected) << "the file kept under its name";
      EXPECT_EQ(sql("select count(*) from dr_action where completed=0"), "1\n") << "pending";
      reports.clear();
      runPending();
    }
    EXPECT_EQ(actionReports(), std::vector<std::string>{id + " | " + row.action + " | 1 |  | " + path});
    if (std::string(row.action) == "1") {
      EXPECT_EQ(oracleDecode(path + ".qvp_encrypted"), row.firstInUse ? expected : content);
      if (!row.firstInUse) {
        EXPECT_EQ(readWhole(path), expected) << "what the writer made by name is kept";
      }
    } else {
      EXPECT_FALSE(container_test::exists(path));
    }
    EXPECT_EQ(retiredIn(root.path(folderName)), "") << "no private name left";
  }
}

// A program that writes by name makes a new file once the name has gone,
// while the file the action took holds what a second program wrote through
// its descriptor: both are kept. The new file keeps the name; the file the
// action took stays under its private name until no one writes to it, and
// the action is then carried out on it, never on the new file.
TEST_F(FileActions, AFileWrittenToWhileANewFileTookItsNameIsActedOnLater) {
  const std::string content = container_test::sampleBytes(2 * 65536 + 10);
  for (const char* action : {"1", "3"}) {
    SCOPED_TRACE(action);
    reports.clear();
    const std::string folderName = std::string("/Users/ann/taken") + action;
    const std::string path = root.path(folderName + "/data.bin");
    root.writeFile(folderName + "/data.bin", content, 0640);
    const std::string id = recordFile(path);
    addPendingAction(id, action, path, 0, "");
    // As the name goes, one program (that opened the file just before) holds
    // it for writing, and another makes a new file under the name.
    std::unique_ptr<qvp_test::FileHolder> holder;
    qvp::setRetireHookForTesting([&](int folder, const std::string& name) {
      holder = std::make_unique<qvp_test::FileHolder>(retiredIn(root.path(folderName)), O_WRONLY | O_APPEND);
      const int fd = openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
      (void)!write(fd, "new", 3);
      close(fd);
    });
    runPending();
    qvp::setRetireHookForTesting(nullptr);
    ASSERT_TRUE(holder && holder->opened());
    EXPECT_EQ(actionReports(), std::vector<std::string>{id + " | " + action + " | 0 | 16&&file in use | " + path});
    EXPECT_EQ(readWhole(path), "new");
    const std::string kept = retiredIn(root.path(folderName));
    ASSERT_FALSE(kept.empty()) << "the file taken stays under its private name";
    ASSERT_TRUE(holder->release("a line\n"));
    EXPECT_EQ(readWhole(kept), content + "a line\n");

    reports.clear();
    runPending();
    EXPECT_EQ(actionReports(), std::vector<std::string>{id + " | " + action + " | 1 |  | " + path});
    EXPECT_EQ(readWhole(path), "new") << "the new file is no file of the action";
    EXPECT_EQ(retiredIn(root.path(folderName)), "");
    if (std::string(action) == "1") {
      EXPECT_EQ(oracleDecode(path + ".qvp_encrypted"), content + "a line\n");
    }
  }
}

// A file in use is tried again by the job thread itself after a while, with
// no restart and no new order; the server hears of it being in use once.
TEST_F(FileActions, AFileInUseIsTriedAgainAfterADelay) {
  root.writeFile("/Users/ann/held.log", "held");
  const std::string path = users("/ann/held.log");
  const std::string id = recordFile(path);
  addPendingAction(id, "3", path, 0, "");
  qvp_test::FileHolder writer(path, O_WRONLY | O_APPEND);
  ASSERT_TRUE(writer.opened());
  auto settings = actionSettings();
  settings.inUseRetryDelay = std::chrono::milliseconds(20);
  auto manager = makeActionManager(settings);
  manager->queueFileActions(true);
  ASSERT_TRUE(qvp_test::waitUntil([&] { return logCount("Not deleting " + path + ": file in use") >= 3; }, 20000))
      << "tried again, and again";
  EXPECT_EQ(actionReports(), std::vector<std::string>{id + " | 3 | 0 | 16&&file in use | " + path});
  ASSERT_TRUE(writer.release("a last line\n"));
  ASSERT_TRUE(qvp_test::waitUntil([&] { return actionReports().size() == 2; }, 20000));
  EXPECT_EQ(actionReports()[1], id + " | 3 | 1 |  | " + path);
  EXPECT_FALSE(container_test::exists(path));
  waitIdle(*manager);
  EXPECT_EQ(sql("select count(*) from dr_action"), "0\n");
}

// A delete or a quarantine acts on the name it is given; a file with another
// link keeps its content under that name, and the report says so.
TEST_F(FileActions, AFileWithAnotherLinkIsSaidToKeepItsContent) {
  root.writeFile("/Users/ann/old.txt", "old");
  root.writeFile("/Users/ann/cards.txt", "cards");
  ASSERT_EQ(link(users("/ann/old.txt").c_str(), users("/ann/old-link.txt").c_str()), 0);
  ASSERT_EQ(link(users("/ann/cards.txt").c_str(), users("/ann/cards-link.txt").c_str()), 0);
  const std::string old = recordFile(users("/ann/old.txt"));
  const std::string cards = recordFile(users("/ann/cards.txt"));
  runObjects({{{"objId", old}, {"action", "3"}}, {{"objId", cards}, {"action", "4"}}});
  // A delete's report names the object as the server did (here by id alone).
  const std::string remains = " | 0 | 201&&done; another link still holds the content | ";
  EXPECT_EQ(actionReports(),
            (std::vector<std::string>{old + " | 3" + remains, cards + " | 4" + remains + users("/ann/cards.txt")}));
  EXPECT_FALSE(root.exists("/Users/ann/old.txt"));
  EXPECT_FALSE(root.exists("/Users/ann/cards.txt"));
  EXPECT_EQ(root.readFile("/Users/ann/old-link.txt"), "old");
  EXPECT_EQ(root.readFile("/Users/Shared/QVP/QuarantinedFiles/cards.txt"), "cards");
  EXPECT_EQ(sql("select count(*) from dr_action"), "0\n");

  // Its last name goes as plain success.
  reports.clear();
  const std::string last = recordFile(users("/ann/old-link.txt"));
  runObjects({{{"objId", last}, {"action", "3"}}});
  EXPECT_EQ(actionReports(), std::vector<std::string>{last + " | 3 | 1 |  | "});
  EXPECT_FALSE(root.exists("/Users/ann/old-link.txt"));
}

// A file that a job read only in part holds findings all the same: it is
// stored as not scanned, so that the next job reads it again, and the server's
// action on its record is carried out.
TEST_F(FileActions, AFileReadInPartIsActedOnByItsRecord) {
  const std::string archive = users("/ann/bundle.zip");
  root.writeFile("/Users/ann/card.txt", qvp_test::memoWithCard());
  ASSERT_EQ(runTool({PYTHON, "-c",
                     "import sys, zipfile\n"
                     "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:\n"
                     "  z.write(sys.argv[2], 'card.txt')\n"
                     "  z.writestr('zeros.bin', bytes(8 << 20))\n",
                     archive, users("/ann/card.txt")})
                .exitCode,
            0);
  unlink(users("/ann/card.txt").c_str());
  storeOrder("1", "hash-1");
  {
    auto manager = makeManager("hash-1", false);
    waitIdle(*manager);
  }
  ASSERT_EQ(reports.findings().size(), 1u) << "the card is reported";
  EXPECT_EQ(sql("select scan_count, threat_count from cap_file"), "0|1\n") << "read in part, with its finding";
  std::string id = sql("select id from cap_file");
  id.pop_back();

  reports.clear();
  runObjects({{{"objId", id}, {"action", "4"}}});
  EXPECT_EQ(actionReports(), std::vector<std::string>{id + " | 4 | 1 |  | " + archive});
  EXPECT_FALSE(container_test::exists(archive));
  EXPECT_TRUE(root.exists("/Users/Shared/QVP/QuarantinedFiles/bundle.zip"));
}

// A later run of an encryption takes no container for done but the one its
// action made, and finishes a wipe that action began.
TEST_F(FileActions, ARetryTakesOnlyTheContainerItsActionMade) {
  const std::string content = container_test::sampleBytes(3 * 65536 + 100);
  // Runs the pending actions in a child that the wipe ends after `pass`,
  // having removed the wiped file's private name first when `nameGone`.
  const auto killedInTheWipe = [&](const std::string& path, int pass, bool nameGone) {
    const std::optional<int> status = qvp_test::runInForkedChild([&] {
      ec_crypt_util::setWipePassHookForTesting([&](int done, int) {
        if (done != pass) return;
        if (nameGone) unlink(retiredIn(path.substr(0, path.rfind('/'))).c_str());
        raise(SIGKILL);
      });
      auto manager = makeActionManager();
      manager->queueFileActions(true);
      waitIdle(*manager);
      return 0;
    });
    ASSERT_TRUE(status) << "the child ran";
    ASSERT_TRUE(qvp_test::killedBySigkill(*status));
  };
  struct Row {
    const char* name;
    // Leaves the file's folder as the first run, or someone, left it.
    std::function<void(const std::string& path)> before;
    std::string report;
    // What the folder holds after the next run.
    std::string listing;
  };
  const std::vector<Row> rows = {
      {"another file's container in its place",
       [&](const std::string& path) {
         // d.bin is gone; its name is given another file's container, under
         // the same client key.
         root.writeFile(path.substr(root.dir().size()) + ".other", "another file");
         ec_crypt::EcFileCrypt().encryptFile(path + ".other", clientKey, nullptr);
         ASSERT_EQ(rename((path + ".other.qvp_encrypted").c_str(), (path + ".qvp_encrypted").c_str()), 0);
       },
       " | 1 | 0 | 2&&Failed to open source file for reading! | ", "d.bin.qvp_encrypted\n"},
      {"its own container, the name removed at the end of the wipe",
       [&](const std::string& path) {
         root.writeFile(path.substr(root.dir().size()), content);
         killedInTheWipe(path, 3, true);
       },
       " | 1 | 1 |  | ", "d.bin.qvp_encrypted\n"},
      {"its own container, the wipe cut short",
       [&](const std::string& path) {
         root.writeFile(path.substr(root.dir().size()), content);
         killedInTheWipe(path, 1, false);
         ASSERT_EQ(readWhole(retiredIn(path.substr(0, path.rfind('/')))), std::string(content.size(), '\0'))
             << "under its private name, the content part gone";
       },
       " | 1 | 1 |  | ", "d.bin.qvp_encrypted\n"},
  };
  for (size_t i = 0; i < rows.size(); ++i) {
    const Row& row = rows[i];
    SCOPED_TRACE(row.name);
    const std::string folderName = "/Users/ann/retry" + std::to_string(i);
    qvp_test::makeDirectories(root.path(folderName));
    const std::string path = root.path(folderName + "/d.bin");
    const std::string id = recordFile(path);
    addPendingAction(id, "1", path, 0, "");
    row.before(path);
    const std::string containerBytes = readWhole(path + ".qvp_encrypted");

    runPending();
    EXPECT_EQ(actionReports(), std::vector<std::string>{id + row.report + path});
    EXPECT_EQ(runTool({"/bin/ls", "-A", root.path(folderName)}).output, row.listing);
    EXPECT_EQ(readWhole(path + ".qvp_encrypted"), containerBytes) << "the container as it was";
    if (row.report == " | 1 | 1 |  | ") {
      EXPECT_EQ(oracleDecode(path + ".qvp_encrypted"), content);
    }
    EXPECT_EQ(sql("select count(*) from dr_action where completed=0"), "0\n");
    reports.clear();
  }
}

// A full disk no longer costs the report: a sparse file's holes are not
// filled by the wipe, and a wipe that fails all the same leaves the file
// encrypted, reported as such.
TEST_F(FileActions, AFullDiskDoesNotFailAnEncryptionWhoseContainerIsInPlace) {
  const std::string mountPoint = users("/dan");
  qvp_test::makeDirectories(mountPoint);
  const auto mounted = runTool({"/bin/mount", "-t", "tmpfs", "-o", "size=12m,mode=0755", "tmpfs", mountPoint});
  if (mounted.exitCode != 0) GTEST_SKIP() << "a small file system needs mount, which this machine refuses";
  struct Unmount {
    std::string at;
    ~Unmount() { runTool({"/bin/umount", "-l", at}); }
  } unmount{mountPoint};
  // 8 MiB with 64 KiB of data: the container fits, the holes filled would not.
  const std::string path = mountPoint + "/sparse.bin";
  const std::string data = container_test::sampleBytes(65536);
  {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, data.data(), data.size(), 0), static_cast<ssize_t>(data.size()));
    ASSERT_EQ(ftruncate(fd, 8 << 20), 0);
    close(fd);
  }
  const std::string id = recordFile(path);
  addPendingAction(id, "1", path, 0, "");
  runPending();
  EXPECT_EQ(actionReports(), std::vector<std::string>{id + " | 1 | 1 |  | " + path});
  EXPECT_FALSE(logHas("Failed to wipe file")) << "the holes took no space, so the wipe found room";
  EXPECT_FALSE(container_test::exists(path));
  // Read back outside the small file system, which has no room for a copy.
  const std::string copy = users("/ann/sparse.bin.qvp_encrypted");
  qvp_test::makeDirectories(users("/ann"));
  container_test::writeWhole(copy, readWhole(path + ".qvp_encrypted"));
  EXPECT_TRUE(oracleDecode(copy) == data + std::string((8 << 20) - data.size(), '\0'));
}

TEST_F(FileActions, WithoutAClientKeyOfItsLengthNothingIsEncrypted) {
  const struct {
    const char* name;
    std::string key;
    const char* logged;
  } cases[] = {
      {"no key", "", "the encryptionKey is not present or has an incorrect length: 0"},
      {"a short key", std::string(16, 'k'), "the encryptionKey is not present or has an incorrect length: 16"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    reports.clear();
    if (c.key.empty()) {
      services.store.removeOption("sdr_fk", false);
    } else {
      setClientKey(c.key);
    }
    root.writeFile("/Users/ann/plan.txt", "the plan");
    root.writeFile("/Users/ann/old.txt", "old");
    runObjects({{{"objId", "41"}, {"action", "1"}, {"objName", users("/ann/plan.txt")}},
                {{"objId", "42"}, {"action", "2"}, {"objName", users("/ann/plan.txt")}},
                {{"objId", "43"}, {"action", "3"}, {"objName", users("/ann/old.txt")}}});
    const std::string refused =
        " |  | 0 | 0&&The encryptionKey is not present or has an incorrect length | " + users("/ann/plan.txt");
    EXPECT_EQ(actionReports(),
              (std::vector<std::string>{"41" + refused, "42" + refused, "43 | 3 | 1 |  | " + users("/ann/old.txt")}));
    EXPECT_EQ(root.readFile("/Users/ann/plan.txt"), "the plan");
    EXPECT_TRUE(logHas(c.logged));
  }
}

TEST_F(FileActions, AnObjectMissingFromTheRecordsIsFoundByItsName) {
  root.writeFile("/Users/ann/named.txt", "named");
  root.writeFile("/Users/ann/clean.txt", "clean");
  // A record without findings counts as missing too.
  const std::string clean = recordFile(users("/ann/clean.txt"));
  sql("update cap_file set threat_count=0 where id=" + clean);

  runObjects({{{"objId", "77"}, {"action", "3"}, {"objName", users("/ann/named.txt")}},
              {{"objId", "78"}, {"action", "3"}},
              {{"objId", clean}, {"action", "3"}}});

  EXPECT_FALSE(root.exists("/Users/ann/named.txt"));
  EXPECT_TRUE(logHas("File: '77' not found, using received object name: " + users("/ann/named.txt")));
  EXPECT_TRUE(logHas("File: '78' with threats was not found!"));
  EXPECT_TRUE(logHas("File: '" + clean + "' with threats was not found!"));
  EXPECT_EQ(root.readFile("/Users/ann/clean.txt"), "clean");
  // Nothing done is said so: the server never takes silence for success.
  EXPECT_EQ(actionReports(), (std::vector<std::string>{"77 | 3 | 1 |  | " + users("/ann/named.txt"),
                                                       "78 | 3 | 0 | 2&&File with threats was not found | ",
                                                       clean + " | 3 | 0 | 2&&File with threats was not found | "}));
  EXPECT_EQ(sql("select count(*) from dr_action"), "0\n");
}

TEST_F(FileActions, AnActionDueMoreThanThirtySecondsAheadWaitsAcrossARestart) {
  root.writeFile("/Users/ann/later.txt", "later");
  root.writeFile("/Users/ann/now.txt", "now");
  addPendingAction("51", "3", users("/ann/later.txt"), 0, timeText(START_TIME + 31));
  addPendingAction("52", "3", users("/ann/now.txt"), 0, timeText(START_TIME + 30));

  runPending();
  EXPECT_FALSE(root.exists("/Users/ann/now.txt"));
  EXPECT_EQ(root.readFile("/Users/ann/later.txt"), "later");
  EXPECT_TRUE(logHas("skipping delayed action: '51' '3' '" + users("/ann/later.txt") + "' '0' '" +
                     timeText(START_TIME + 31) + "' "));
  EXPECT_EQ(sql("select obj_id, completed from dr_action order by id"), "51|0\n52|1\n")
      << "a completed row stays until its start time has passed";

  // The agent restarts a second later and runs what is pending.
  clock = START_TIME + 31;
  runPending();
  EXPECT_FALSE(root.exists("/Users/ann/later.txt"));
  EXPECT_EQ(sql("select obj_id, completed from dr_action order by id"), "51|1\n");
  clock = START_TIME + 32;
  runPending();
  EXPECT_EQ(sql("select count(*) from dr_action"), "0\n");
}

TEST_F(FileActions, ADecryptionToBeRevertedRecordsItsReEncryption) {
  writeContainer(users("/ann/ledger.txt.qvp_encrypted"), "the ledger", 0600);
  addPendingAction("61", "2", users("/ann/ledger.txt"), 5, "");

  runPending();
  EXPECT_EQ(root.readFile("/Users/ann/ledger.txt"), "the ledger");
  const std::string revertAt = timeText(START_TIME + 5 * 60);
  EXPECT_EQ(sql("select obj_id, action, origin, completed, obj_name, revert_interval, start_at from dr_action"),
            "61|encryptOnTarget|2|0|" + users("/ann/ledger.txt") + "|0|" + revertAt + "\n");

  // Recorded, but carried out as an unknown action: completed, kept until due.
  runPending();
  EXPECT_TRUE(logHas("action: 'invalid file action' is unknown!"));
  EXPECT_EQ(root.readFile("/Users/ann/ledger.txt"), "the ledger");
  EXPECT_EQ(sql("select action, completed from dr_action"), "encryptOnTarget|1\n");
  clock = START_TIME + 5 * 60 + 1;
  runPending();
  EXPECT_EQ(sql("select count(*) from dr_action"), "0\n");
}

TEST_F(FileActions, ActionsQueuedWhileTheThreadRunsAreRunBeforeItEnds) {
  holdFirstReport();
  root.writeFile("/Users/ann/first.txt", "first");
  root.writeFile("/Users/ann/second.txt", "second");
  storeObjects({{{"objId", "71"}, {"action", "3"}, {"objName", users("/ann/first.txt")}}});
  auto manager = makeActionManager();
  ASSERT_TRUE(manager->queueFileActions(false));
  // The thread has read its actions and reports the first.
  waitHeld();
  storeObjects({{{"objId", "72"}, {"action", "3"}, {"objName", users("/ann/second.txt")}}});
  ASSERT_TRUE(manager->queueFileActions(false));
  release();
  waitIdle(*manager);
  EXPECT_FALSE(root.exists("/Users/ann/second.txt")) << "run without a new order";
  EXPECT_EQ(actionReports().size(), 2u);
  EXPECT_EQ(sql("select count(*) from dr_action"), "0\n");
}

// Root acts on a file only through links that root owns: a user who swaps a
// folder or the file for a link of their own cannot send the action elsewhere.
TEST_F(FileActions, LinksOfOtherUsersOnTheWayAreRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "links of another owner need root";
  const uid_t otherUser = 4321;
  root.writeFile("/Users/alice/docs/report.txt", "report");
  root.writeFile("/private/secret/report.txt", "secret");
  const auto plantLink = [&](const std::string& at, const std::string& target, uid_t owner) {
    ASSERT_EQ(symlink(target.c_str(), root.path(at).c_str()), 0) << at;
    ASSERT_EQ(lchown(root.path(at).c_str(), owner, static_cast<gid_t>(-1)), 0) << at;
  };
  plantLink("/Users/alice/swapped", root.path("/private/secret"), otherUser);
  plantLink("/Users/alice/pointer.txt", root.path("/private/secret/report.txt"), otherUser);
  plantLink("/Users/alice/byroot", root.path("/Users/alice/docs"), 0);
  ASSERT_EQ(mkfifo(root.path("/Users/alice/pipe").c_str(), 0644), 0);

  const std::string refused = " | 0 | " + errnoResult(ELOOP) + " | ";
  const struct {
    const char* action;
    const char* path;
    std::string report;
  } cases[] = {
      {"1", "/Users/alice/swapped/report.txt", refused},
      {"2", "/Users/alice/swapped/report.txt", refused},
      {"3", "/Users/alice/swapped/report.txt", refused},
      {"4", "/Users/alice/swapped/report.txt", refused},
      {"3", "/Users/alice/pointer.txt", refused},
      {"1", "/Users/alice/pointer.txt", refused},
      {"3", "/Users/alice/pipe", refused},
      {"3", "/Users/alice/byroot/report.txt", " | 1 |  | "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.action) + " " + c.path);
    reports.clear();
    runObjects({{{"objId", "90"}, {"action", c.action}, {"objName", root.path(c.path)}}});
    EXPECT_EQ(actionReports(),
              (std::vector<std::string>{"90 | " + std::string(c.action) + c.report + root.path(c.path)}));
    EXPECT_EQ(root.readFile("/private/secret/report.txt"), "secret");
    EXPECT_FALSE(root.exists("/private/secret/report.txt.qvp_encrypted"));
    EXPECT_FALSE(root.exists("/Users/Shared/QVP/QuarantinedFiles/report.txt"));
  }
  EXPECT_FALSE(root.exists("/Users/alice/docs/report.txt")) << "the link root owns was followed";
  EXPECT_TRUE(root.exists("/Users/alice/pointer.txt"));
}

}  // namespace
