#pragma once

#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include <PlatformTestInterface.h>

#include "app/DeviceString.h"
#include "app/DevicesList.h"
#include "kext/QvpkauthControl.h"
#include "src/base/events/EventsLog.h"
#include "src/base/rights/RightItem.h"
#include "src/base/rights/RightsList.h"
#include "support/ChildProcess.h"
#include "support/EventsLogHarness.h"

namespace qvp_test {

// A SanDisk stick (0x781:0x5567, serial AB12) with the right `rightHex`.
inline std::string stickLine(const std::string& rightHex) {
  return "1\t781\t5567\tAB12\tSanDisk\tCruzer\t" + rightHex;
}

// An events log over a real registry and database below a private root, with
// the file-authorization extension played by a recording peer. Volumes are
// folders under the root listed in its mount table; the waits for mount points
// are recorded instead of slept.
struct TovmiraAgent : AgentStore {
  qvp_platform::KernelControlPeer qvpkauth{qvp::QVPKAUTH_CONTROL_NAME};
  // The log holds the rights list; the rights list is handed the log afterwards.
  qvp::RightsList rights;
  EventsLogHarness harness{options, db, devices, &rights};
  std::vector<unsigned> waits;
  std::string mountTable;
  size_t seenEntries = 0;

  TovmiraAgent() {
    rights.initialize(&db, nullptr, &options, &devices, &log(), nullptr, nullptr);
    log().setMountPointWait([this](unsigned seconds) { waits.push_back(seconds); });
    log().setUnmountAttemptWait(0.2);
  }
  ~TovmiraAgent() { rights.stopDeployQueue(); }

  qvp::EventsLog& log() { return *harness; }

  // A mounted volume `name` of the BSD name `bsdName`; its folder.
  std::string mount(const std::string& name, const std::string& bsdName) {
    const std::string folder = root.path("/Volumes/" + name);
    makeDirectories(folder);
    mountTable += "/dev/" + bsdName + " " + folder + " hfs rw 0 0\n";
    root.writeFile("/proc/self/mounts", mountTable);
    return folder;
  }
  // Connects the device of `line` with the volumes of `bsdNames`.
  void connect(const std::string& line, const std::vector<std::string>& bsdNames) {
    devices.updateConnected(qvp::DeviceString(line), true, log(), false);
    qvp::DeviceStrings media;
    for (const std::string& name : bsdNames) media.push_back(qvp::DeviceString(line + "\t" + name));
    devices.pairBsdNames(media, nullptr);
  }
  bool logged(const std::string& text) const { return root.logText().find(text) != std::string::npos; }
  // The right the policy gives the stick (the request names its own).
  void setStickRule(int right) {
    std::vector<qvp::RightItem> rules = {qvp::RightItem(DEVICE_TYPE_USB_STORAGE, 0x781, 0x5567, "AB12",
                                                        static_cast<DeviceRight>(right), false, "", false, "", 0)};
    rights.setRights(rules, false);
  }
  // The extension's entries received since the last call, as "add <entry>" or
  // "remove <entry>" without their NUL.
  std::vector<std::string> entries() {
    std::vector<std::string> out;
    const auto options = qvpkauth.receivedOptions();
    for (; seenEntries < options.size(); ++seenEntries) {
      std::string value = options[seenEntries].value;
      if (!value.empty() && value.back() == '\0') value.pop_back();
      const int option = options[seenEntries].option;
      out.push_back((option == qvp::QVPKAUTH_ADD_MOUNT_ENTRY ? "add " : "remove ") + value);
    }
    return out;
  }
};

// Writes `text` into the file `path` (absolute, on the test's disk), creating
// its folders.
inline void writeTextFile(const std::string& path, const std::string& text) {
  makeDirectories(path.substr(0, path.rfind('/')));
  FILE* file = fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr) << path;
  fwrite(text.data(), 1, text.size(), file);
  fclose(file);
}

inline std::string readTextFile(const std::string& path) {
  std::string text;
  FILE* file = fopen(path.c_str(), "rb");
  if (file == nullptr) return "<missing>";
  char buffer[4096];
  size_t count;
  while ((count = fread(buffer, 1, sizeof(buffer), file)) > 0) text.append(buffer, count);
  fclose(file);
  return text;
}

// The section "Application" of an INI file as Python's configparser reads it:
// "key=value" lines in the file's order, or the parser's complaint.
inline std::string applicationSection(const std::string& iniFile) {
  const RunResult result = runToEnd(
      "/usr/bin/python3", {"-c",
                  "import configparser, sys\n"
                  "parser = configparser.ConfigParser()\n"
                  "parser.optionxform = str\n"
                  "parser.read(sys.argv[1])\n"
                  "for key, value in parser['Application'].items(): print(key + '=' + value)\n",
                  iniFile});
  return result.exitCode == 0 ? result.output : "<unreadable>";
}

// A bundle "Info.plist" written by Python's plistlib with the given strings.
inline void writeInfoPlist(const std::string& path, const std::vector<std::pair<std::string, std::string>>& keys) {
  std::string entries;
  for (const auto& key : keys) entries += "'" + key.first + "': '" + key.second + "', ";
  makeDirectories(path.substr(0, path.rfind('/')));
  const RunResult result = runToEnd(
      "/usr/bin/python3", {"-c", "import plistlib, sys\nwith open(sys.argv[1], 'wb') as f: plistlib.dump({" + entries + "}, f)\n",
                  path});
  ASSERT_EQ(result.exitCode, 0) << path;
}

// Makes the encrypted-USB application's offline log of the volume a FIFO that
// nobody writes: whoever opens it to read waits there until letFifoReaderGo.
// Its path; empty when it could not be made.
inline std::string plantFifoOfflineLog(const std::string& volume) {
  const std::string folder = volume + "/.Encrypted Data";
  makeDirectories(folder);
  const std::string path = folder + "/data";
  return mkfifo(path.c_str(), 0600) == 0 ? path : "";
}

inline ino_t inodeOf(const std::string& path) {
  struct stat status;
  return lstat(path.c_str(), &status) == 0 ? status.st_ino : 0;
}

}  // namespace qvp_test
