#include "app/Tovmira2LocalLog.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "app/DevicesList.h"
#include "db/DbTestSupport.h"
#include "src/base/EventsLog.h"
#include "src/util/OptionsStore.h"
#include "src/util/StringUtils.h"
#include "support/ChildProcess.h"
#include "support/EventsLogHarness.h"
#include "support/TempRoot.h"

namespace {

using qvp::DeviceString;
using qvp::QvpDevice;
using qvp_test::makeDirectories;

const char USB_DISK[] = "1\t781\t5567\tAB12\tSanDisk\tCruzer\t1";
const char BUILT_IN_KEY[] = "QvpTovmira2LogK1";
const char BUILT_IN_IV[] = "QvpTovmira2LogIv";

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

// The device is the user's: a link must not make the agent read or delete a
// file elsewhere.
TEST(Tovmira2LocalLog, ALinkInPlaceOfTheFolderOrTheLogIsNeitherReadNorRemoved) {
  const struct {
    const char* name;
    bool linkFolder;
    const char* message;
  } cases[] = {
      {"folder", true, "ERROR  Tovmira2 log folder is a symbolic link: "},
      {"log", false, "ERROR  Tovmira2 log file is a symbolic link: "},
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
    EXPECT_TRUE(d.logged(c.message)) << c.name << "\n" << d.agent.root.logText();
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

}  // namespace
