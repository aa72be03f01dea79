#include "app/Tovmira2LocalLog.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "app/DevicesList.h"
#include "db/DbTestSupport.h"
#include "src/base/events/EventsLog.h"
#include "src/util/OptionsStore.h"
#include "src/util/StringUtils.h"
#include "support/ChildProcess.h"
#include "support/EventsLogHarness.h"
#include "support/HostileFiles.h"
#include "support/TempRoot.h"

namespace {

using qvp::DeviceString;
using qvp::QvpDevice;
using qvp_test::makeDirectories;

const char USB_DISK[] = "1\t781\t5567\tAB12\tSanDisk\tCruzer\t1";
const char BUILT_IN_KEY[] = "QvpTovmira2LogK1";
const char BUILT_IN_IV[] = "QvpTovmira2LogIv";
// How much of a log is read.
const size_t LOG_LIMIT = 16 * 1024 * 1024;

// How the application may end its log's last block.
enum class Padding { Pkcs7, ZeroFill };

std::string hex(const std::string& text) {
  std::string out;
  qvp::str::hexEncode(reinterpret_cast<const unsigned char*>(text.data()), text.size(), out);
  return out;
}

std::string record(const char* operation, const std::string& file1, const std::string& file2,
                   const std::string& optional = "") {
  return std::string("appName: Tovmira2\nftOpId: ") + operation + "\nfileName1: " + file1 + "\nfileName2: " + file2 +
         "\n" + optional;
}

// A connected USB disk mounted at "/Volumes/SAFE" of the private root, with an
// events log over the test's database.
struct Device {
  qvp_test::AgentStore agent;
  std::string mountPoint = agent.root.path("/Volumes/SAFE");
  std::string folder = mountPoint + "/.Encrypted Data";
  std::string logFile = folder + "/data";
  std::string signatureFile = logFile + ".sig";
  qvp_test::EventsLogHarness eventsLog{agent.options, agent.db, agent.devices};

  Device() {
    makeDirectories(folder);
    agent.root.writeFile("/proc/self/mounts", "/dev/disk3s1 " + mountPoint + " hfs rw 0 0\n");
    agent.devices.updateConnected(DeviceString(USB_DISK), true, log(), false);
    agent.devices.pairBsdNames({DeviceString(std::string(USB_DISK) + "\tdisk3s1")}, nullptr);
  }

  qvp::EventsLog& log() { return *eventsLog; }
  QvpDevice* device() { return agent.devices.findDevice(DEVICE_TYPE_USB_STORAGE, 0x781, 0x5567, "AB12"); }
  bool handle() { return qvp::handleTovmira2LocalLog(device(), log()); }

  // Encrypts `text` with the openssl tool into `path`: its PKCS#7 padding, or no
  // padding after filling the last block with zero bytes.
  void encrypt(const std::string& text, Padding padding = Padding::Pkcs7, const std::string& path = "",
               const std::string& key = BUILT_IN_KEY, const std::string& iv = BUILT_IN_IV) {
    std::string plain = text;
    std::vector<std::string> arguments = {"enc", "-aes-128-cbc", "-K", hex(key), "-iv", hex(iv)};
    if (padding == Padding::ZeroFill) {
      plain.append((16 - plain.size() % 16) % 16, '\0');
      arguments.push_back("-nopad");
    }
    agent.root.writeFile("/plain", plain);
    arguments.insert(arguments.end(), {"-in", agent.root.path("/plain"), "-out", path.empty() ? logFile : path});
    const qvp_test::RunResult result = qvp_test::runToEnd("/usr/bin/openssl", arguments);
    ASSERT_EQ(result.exitCode, 0);
    writeSignature();
  }
  void writeSignature() const { writeAt(signatureFile, "signature"); }
  static void writeAt(const std::string& path, const std::string& content) {
    FILE* file = fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr) << path;
    fwrite(content.data(), 1, content.size(), file);
    fclose(file);
  }
  static bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

  // The encrypted-USB events: type, file, computer and user.
  std::string events() const {
    return qvp_test::eventRows(agent.dbPath, "event_type, file_name, computer_name, user_name",
                               "where event_type in (9, 24, 25, 26, 27)");
  }
  bool logged(const std::string& text) const { return agent.root.logText().find(text) != std::string::npos; }
};

TEST(Tovmira2LocalLog, RecordsEveryEntryInOrderAndDeletesTheLog) {
  const std::string entries = record("0", "/Users/ann/in.docx", "/Volumes/SAFE/in.docx",
                                     "computerName: ANN-MAC\nuserLoggedIn: ann\n") +
                              record("1", "/Volumes/SAFE/out.xlsx", "/Users/ann/out.xlsx",
                                     "computerName: BOB-MAC\nuserLoggedIn: bob\n") +
                              record("2", "/Volumes/SAFE/gone.txt", "/Volumes/SAFE/gone.pdf",
                                     "computerName: CAT-MAC\nuserLoggedIn: cat");
  const std::string expected =
      "26|/Users/ann/in.docx|ANN-MAC|ann\n27|/Users/ann/out.xlsx|BOB-MAC|bob\n9|/Volumes/SAFE/gone.pdf|CAT-MAC|cat\n";
  const struct {
    const char* name;
    Padding padding;
    std::string text;
  } cases[] = {
      {"padded", Padding::Pkcs7, entries},
      {"zero-filled", Padding::ZeroFill, entries},
      {"padded, ending on a block boundary", Padding::Pkcs7, entries + std::string(16 - entries.size() % 16, '\n')},
      {"unpadded, ending on a block boundary", Padding::ZeroFill,
       entries + std::string(16 - entries.size() % 16, '\n')},
  };
  for (const auto& c : cases) {
    Device d;
    d.encrypt(c.text, c.padding);
    EXPECT_TRUE(d.handle()) << c.name;
    EXPECT_EQ(d.events(), expected) << c.name;
    EXPECT_EQ(qvp_test::eventRows(d.agent.dbPath, qvp_test::EVENT_DEVICE_COLUMNS, "where event_type in (9, 26, 27)"),
              "0|0|0|\n0|0|0|\n0|0|0|\n")
        << c.name << ": offline events carry no device";
    EXPECT_FALSE(Device::exists(d.logFile)) << c.name;
    EXPECT_FALSE(Device::exists(d.signatureFile)) << c.name;
  }
}

TEST(Tovmira2LocalLog, EntriesWithoutComputerAndUserAreRecorded) {
  Device d;
  d.encrypt(record("1", "/Volumes/SAFE/a", "/tmp/a") + record("0", "/tmp/b", "/Volumes/SAFE/b"));
  EXPECT_TRUE(d.handle());
  EXPECT_EQ(qvp_test::eventRows(d.agent.dbPath, "event_type, file_name", "where event_type in (26, 27)"),
            "27|/tmp/a\n26|/tmp/b\n");
  EXPECT_EQ(qvp_test::eventRows(d.agent.dbPath, "count(*)", "where event_type in (26, 27) and computer_name = ''"),
            "0\n")
      << "the agent's own computer name stands in";
}

// A log that is unusable is deleted, so that it is not tried again.
TEST(Tovmira2LocalLog, AnUnusableLogGivesNoEventsAndIsDeleted) {
  const struct {
    const char* name;
    const char* message;
  } cases[] = {
      {"empty", nullptr},
      {"15 bytes", "ERROR  tampered Tovmira2 local file operations events file: "},
      {"17 bytes", "ERROR  tampered Tovmira2 local file operations events file: "},
      {"another key", "ERROR  EVP_DecryptUpdate failed to decrypt file."},
  };
  for (const auto& c : cases) {
    Device d;
    const std::string name = c.name;
    if (name == "another key") {
      d.encrypt(record("1", "/Volumes/SAFE/a", "/tmp/a") + record("2", "/Volumes/SAFE/b", "/Volumes/SAFE/b"),
                Padding::Pkcs7, "", "AnotherKey123456");
    } else {
      Device::writeAt(d.logFile, std::string(name == "empty" ? 0 : name == "15 bytes" ? 15 : 17, 'x'));
      d.writeSignature();
    }
    EXPECT_FALSE(d.handle()) << c.name;
    EXPECT_EQ(d.events(), "") << c.name;
    if (c.message != nullptr) {
      EXPECT_TRUE(d.logged(c.message)) << c.name << "\n" << d.agent.root.logText();
    }
    EXPECT_FALSE(Device::exists(d.logFile)) << c.name;
    EXPECT_FALSE(Device::exists(d.signatureFile)) << c.name;
  }
}

TEST(Tovmira2LocalLog, NoDeviceMountPointOrLogGivesFalse) {
  Device d;
  EXPECT_FALSE(qvp::handleTovmira2LocalLog(nullptr, d.log()));
  EXPECT_FALSE(d.handle()) << "no log";
  qvp_test::removeTree(d.folder);
  EXPECT_FALSE(d.handle()) << "no log folder";

  // A connected device without a mount point.
  d.agent.devices.updateConnected(DeviceString("1\t999\t1\tX1\tAcme\tStick\t1"), true, d.log(), false);
  QvpDevice* unmounted = d.agent.devices.findDevice(DEVICE_TYPE_USB_STORAGE, 0x999, 1, "X1");
  ASSERT_NE(unmounted, nullptr);
  EXPECT_FALSE(qvp::handleTovmira2LocalLog(unmounted, d.log()));
}

// Entries already stored would be stored again next time; a lost entry could
// not be recovered at all.
TEST(Tovmira2LocalLog, ALogWhoseEntriesCouldNotBeStoredIsKept) {
  Device d;
  d.encrypt(record("1", "/Volumes/SAFE/a", "/tmp/a") + record("2", "/Volumes/SAFE/b", "/Volumes/SAFE/b"));
  qvp_test::runSqliteTool(d.agent.dbPath,
                          "create trigger refuse before insert on events_log "
                          "begin select raise(abort, 'refused'); end;");
  EXPECT_TRUE(d.handle());
  EXPECT_EQ(d.events(), "");
  EXPECT_TRUE(Device::exists(d.logFile));
  EXPECT_TRUE(Device::exists(d.signatureFile));

  qvp_test::runSqliteTool(d.agent.dbPath, "drop trigger refuse;");
  EXPECT_TRUE(d.handle());
  EXPECT_EQ(qvp_test::eventRows(d.agent.dbPath, "event_type, file_name", "where event_type in (9, 27)"),
            "27|/tmp/a\n9|/Volumes/SAFE/b\n");
  EXPECT_FALSE(Device::exists(d.logFile));
  EXPECT_FALSE(Device::exists(d.signatureFile));
}

// The log is read again whole when it was kept: entries stored before the one
// that failed would then be stored twice.
TEST(Tovmira2LocalLog, OneEntryThatCannotBeStoredKeepsTheWholeLogAndStoresNone) {
  Device d;
  d.encrypt(record("1", "/Volumes/SAFE/a", "/tmp/a") + record("1", "/Volumes/SAFE/b", "/tmp/b") +
            record("2", "/Volumes/SAFE/c", "/Volumes/SAFE/c"));
  qvp_test::runSqliteTool(d.agent.dbPath,
                          "create trigger refuse before insert on events_log when new.file_name = '/tmp/b' "
                          "begin select raise(abort, 'refused'); end;");
  EXPECT_TRUE(d.handle());
  EXPECT_EQ(d.events(), "");
  EXPECT_TRUE(Device::exists(d.logFile));

  qvp_test::runSqliteTool(d.agent.dbPath, "drop trigger refuse;");
  EXPECT_TRUE(d.handle());
  EXPECT_EQ(qvp_test::eventRows(d.agent.dbPath, "event_type, file_name", "where event_type in (9, 27)"),
            "27|/tmp/a\n27|/tmp/b\n9|/Volumes/SAFE/c\n");
  EXPECT_FALSE(Device::exists(d.logFile));
}

// The device is the user's: a link must not make the agent read or delete a
// file elsewhere.
TEST(Tovmira2LocalLog, ALinkInPlaceOfTheFolderOrTheLogIsNeitherReadNorRemoved) {
  const struct {
    const char* name;
    bool linkFolder;
    const char* message;
  } cases[] = {
      {"folder", true, "WARN   Refused to open "},
      {"log", false, "WARN   Refused to open "},
  };
  for (const auto& c : cases) {
    Device d;
    const std::string elsewhere = d.agent.root.path("/elsewhere");
    makeDirectories(elsewhere);
    d.encrypt(record("1", "/Volumes/SAFE/a", "/tmp/a"), Padding::Pkcs7, elsewhere + "/data");
    Device::writeAt(elsewhere + "/data.sig", "signature");
    if (c.linkFolder) {
      qvp_test::removeTree(d.folder);
      ASSERT_EQ(symlink(elsewhere.c_str(), d.folder.c_str()), 0);
    } else {
      ASSERT_EQ(symlink((elsewhere + "/data").c_str(), d.logFile.c_str()), 0);
    }
    EXPECT_FALSE(d.handle()) << c.name;
    EXPECT_TRUE(d.logged(c.message + d.logFile + ": it is a link, not a regular file"))
        << c.name << "\n" << d.agent.root.logText();
    EXPECT_EQ(d.events(), "") << c.name;
    EXPECT_TRUE(Device::exists(elsewhere + "/data")) << c.name;
    EXPECT_TRUE(Device::exists(elsewhere + "/data.sig")) << c.name;
    EXPECT_TRUE(Device::exists(d.signatureFile)) << c.name;
  }
}

TEST(Tovmira2LocalLog, TheKeyAndIvInTheSettingsReplaceTheBuiltInPair) {
  Device d;
  ASSERT_TRUE(d.agent.options.setSecretOption(qvp::TOVMIRA2_LOG_KEY_OPTION, "K3y-of-16-chars!", nullptr, false));
  ASSERT_TRUE(d.agent.options.setSecretOption(qvp::TOVMIRA2_LOG_IV_OPTION, "iv of 16 chars..", nullptr, false));
  d.encrypt(record("2", "/Volumes/SAFE/a", "/Volumes/SAFE/b"), Padding::Pkcs7, "", "K3y-of-16-chars!",
            "iv of 16 chars..");
  EXPECT_TRUE(d.handle());
  EXPECT_EQ(qvp_test::eventRows(d.agent.dbPath, "event_type, file_name", "where event_type = 9"),
            "9|/Volumes/SAFE/b\n");

  // Only the key set: the built-in IV stays.
  d.agent.options.removeOption(qvp::TOVMIRA2_LOG_IV_OPTION, false);
  d.encrypt(record("2", "/Volumes/SAFE/c", "/Volumes/SAFE/d"), Padding::Pkcs7, "", "K3y-of-16-chars!", BUILT_IN_IV);
  EXPECT_TRUE(d.handle());
  EXPECT_EQ(qvp_test::eventRows(d.agent.dbPath, "file_name", "where event_type = 9"),
            "/Volumes/SAFE/b\n/Volumes/SAFE/d\n");
}

// A wrong setting would make every log undecryptable; the log waits for the
// setting to be corrected rather than being lost.
TEST(Tovmira2LocalLog, AKeySettingOfAnotherFormKeepsTheLog) {
  const struct {
    const char* option;
    const char* value;
  } cases[] = {
      {qvp::TOVMIRA2_LOG_KEY_OPTION, "short"},
      {qvp::TOVMIRA2_LOG_KEY_OPTION, "seventeen chars!!"},
      {qvp::TOVMIRA2_LOG_IV_OPTION, "sixteen\tchars..."},
  };
  for (const auto& c : cases) {
    Device d;
    ASSERT_TRUE(d.agent.options.setSecretOption(c.option, c.value, nullptr, false));
    d.encrypt(record("1", "/Volumes/SAFE/a", "/tmp/a"));
    EXPECT_FALSE(d.handle()) << c.value;
    EXPECT_TRUE(d.logged(std::string("ERROR  Invalid Tovmira2 log key setting: ") + c.option)) << c.value;
    EXPECT_EQ(d.events(), "") << c.value;
    EXPECT_TRUE(Device::exists(d.logFile)) << c.value;
    EXPECT_TRUE(Device::exists(d.signatureFile)) << c.value;
  }
}

// What a local user can put in place of the log: refused at once with a WARN
// line naming it, neither read nor removed; a log over the limit is read only
// up to it.
TEST(Tovmira2LocalLog, WhatIsNotARegularLogIsRefusedAtOnceAndLeftAlone) {
  using qvp_test::HostileFile;
  for (const HostileFile kind : qvp_test::allHostileFiles()) {
    SCOPED_TRACE(qvp_test::hostileFileName(kind));
    Device d;
    const std::string secretFolder = d.agent.root.path("/private/var/root");
    if (kind == HostileFile::DEVICE) {
      // An endless device in the log's place (the helper places none below a folder).
      qvp_test::makeHostileFile(kind, d.mountPoint, ".Encrypted Data/data", secretFolder, LOG_LIMIT);
      if (mknod(d.logFile.c_str(), S_IFCHR | 0666, makedev(1, 5)) != 0) {
        std::cout << "cannot make a device node here; the device case is left out\n";
        continue;
      }
    } else {
      qvp_test::makeHostileFile(kind, d.mountPoint, ".Encrypted Data/data", secretFolder, LOG_LIMIT);
    }
    const bool swapped = kind == HostileFile::SWAPPED_FOLDER;
    if (!swapped) d.writeSignature();
    struct stat before = {};
    ASSERT_EQ(lstat(d.logFile.c_str(), &before), 0);

    // A log over the limit is still read up to it, which takes longer than a
    // refusal on a loaded machine; it must end all the same.
    const std::chrono::milliseconds limit =
        kind == HostileFile::OVER_THE_CAP ? std::chrono::seconds(20) : std::chrono::seconds(1);
    const bool handled = qvp_test::returnsWithin<bool>(limit, [&] { return d.handle(); });
    EXPECT_EQ(d.events(), "");
    if (kind == HostileFile::OVER_THE_CAP) {
      // Its first 16 MiB, zero bytes, decrypt to no entry at all.
      EXPECT_TRUE(d.logged("WARN   Tovmira2 local file operations events file " + d.logFile + " holds 16777217 bytes: "
                           "only the events in its first 16777216 bytes are read"))
          << d.agent.root.logText();
      EXPECT_FALSE(Device::exists(d.logFile)) << "a log without events is removed as ever";
      continue;
    }
    EXPECT_FALSE(handled);
    EXPECT_TRUE(d.logged("WARN   Refused to open " + d.logFile + ": " + qvp_test::hostileRefusal(kind)))
        << d.agent.root.logText();
    struct stat after = {};
    ASSERT_EQ(lstat(d.logFile.c_str(), &after), 0);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(d.agent.root.readFile("/private/var/root/secret.txt"), qvp_test::HOSTILE_SECRET_TEXT);
    if (!swapped) {
      EXPECT_TRUE(Device::exists(d.signatureFile));
    }
  }
}

// Filler lines of 1 KiB that are no entry, `length` bytes in all.
std::string filler(size_t length) {
  std::string text;
  const std::string line = std::string(1023, 'x') + "\n";
  while (text.size() + line.size() <= length) text += line;
  if (text.size() < length) text += std::string(length - text.size() - 1, 'y') + "\n";
  return text;
}

TEST(Tovmira2LocalLog, OfALogOverTheLimitTheEntriesInItsFirst16MiBAreRecorded) {
  Device d;
  const std::string first = record("1", "/Volumes/SAFE/a", "/tmp/a") + record("0", "/tmp/b", "/Volumes/SAFE/b");
  // An entry cut by the limit in its second file name: not recorded with half a name.
  const std::string cutHead = record("1", "/Volumes/SAFE/cut", "");
  const std::string cutHeadLines = cutHead.substr(0, cutHead.rfind("fileName2: "));
  const std::string cut = cutHeadLines + "fileName2: /tmp/cut-at-the-limit-and-beyond\n";
  const size_t fillerLength = LOG_LIMIT - first.size() - cutHeadLines.size() - 20;
  const std::string text = first + filler(fillerLength) + cut + record("2", "/Volumes/SAFE/c", "/Volumes/SAFE/d") +
                           filler(64 * 1024);
  ASSERT_LT(first.size() + fillerLength + cutHeadLines.size(), LOG_LIMIT);
  ASSERT_GT(first.size() + fillerLength + cut.size(), LOG_LIMIT);
  d.encrypt(text);

  EXPECT_TRUE(d.handle());
  EXPECT_EQ(qvp_test::eventRows(d.agent.dbPath, "event_type, file_name", "where event_type in (9, 26, 27)"),
            "27|/tmp/a\n26|/tmp/b\n");
  std::ostringstream warning;
  warning << "WARN   Tovmira2 local file operations events file " << d.logFile << " holds "
          << (text.size() / 16 + 1) * 16 << " bytes: only the events in its first 16777216 bytes are read";
  EXPECT_TRUE(d.logged(warning.str())) << d.agent.root.logText();
  EXPECT_FALSE(Device::exists(d.logFile)) << "handled: removed as ever";
  EXPECT_FALSE(Device::exists(d.signatureFile));
}

}  // namespace
