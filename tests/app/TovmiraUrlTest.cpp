#include "app/TovmiraUrl.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "src/util/OptionsStore.h"
#include "support/ChildProcess.h"
#include "support/Codesign.h"
#include "support/EnvironmentSetting.h"
#include "support/HttpsPeer.h"
#include "support/TempRoot.h"

namespace {

using qvp_test::CannedReply;

const char INFO_PLIST_WITH_VERSION[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<plist version=\"1.0\">\n<dict>\n"
    "\t<key>CFBundleVersion</key>\n\t<string>2.7.1</string>\n"
    "\t<key>SpecialBuild</key>\n\t<string>27</string>\n"
    "</dict>\n</plist>\n";

// The kit members ("Tovmira...") anywhere below `folder`.
size_t unpackedMembersBelow(const std::string& folder) {
  std::error_code ignored;
  size_t count = 0;
  for (auto it = std::filesystem::recursive_directory_iterator(folder, ignored);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
    if (it->path().filename().string().rfind("Tovmira.", 0) == 0) ++count;
  }
  return count;
}

// The agent's settings folder, the server's download service played by an HTTPS
// peer and a codesign stand-in below a private root (and "unzip", which the
// daemon no longer runs).
struct AgentCopy : ::testing::Test {
  qvp_test::TempRoot root;
  std::string logFile = root.enableLog();
  std::string tempFolder = root.path("/private-tmp");
  std::unique_ptr<qvp_test::EnvironmentSetting> tmpdir;
  std::unique_ptr<qvp::OptionsStore> options;
  std::unique_ptr<qvp_test::HttpsPeer> peer;
  std::string settings;
  std::string address;

  void SetUp() override {
    qvp::tovmira_url::resetFailedAttemptsForTesting();
    qvp_test::makeDirectories(tempFolder);
    tmpdir.reset(new qvp_test::EnvironmentSetting("TMPDIR", tempFolder.c_str()));
    qvp_test::makeDirectories(root.path("/usr/bin"));
    ASSERT_EQ(symlink("/usr/bin/unzip", root.path("/usr/bin/unzip").c_str()), 0);
    qvp_test::installCodesign(root, 0);
    options.reset(new qvp::OptionsStore());
    options->getSettingsBase(settings);
    peer.reset(new qvp_test::HttpsPeer(root.path("/peer")));
    ASSERT_TRUE(peer->started());
    options->setOptionString("ws_cafile", peer->certificates().caFile.c_str(), false);
    address = peer->url("/tv/get?id=7");
  }

  // The kit the service answers for "file=1": zip members "name=content".
  void serveKit(const std::vector<std::string>& members) const {
    const std::string archive = root.path("/kit.zip");
    std::vector<std::string> arguments = {
        "-c",
        "import sys, zipfile\n"
        "with zipfile.ZipFile(sys.argv[1], 'w') as archive:\n"
        "    for member in sys.argv[2:]:\n"
        "        name, _, content = member.partition('=')\n"
        "        info = zipfile.ZipInfo(name)\n"
        "        info.external_attr = 0o100755 << 16\n"
        "        archive.writestr(info, content)\n",
        archive};
    arguments.insert(arguments.end(), members.begin(), members.end());
    ASSERT_EQ(qvp_test::runToEnd("/usr/bin/python3", arguments).exitCode, 0);
    CannedReply reply;
    reply.contentType = "application/zip";
    reply.body = root.readFile("/kit.zip");
    peer->setReply("/tv/get?id=7&os=2&file=1", reply);
  }
  void serveGenuineKit() const {
    serveKit({"Tovmira.app/Contents/MacOS/Tovmira=#!/bin/sh\n",
              std::string("Tovmira.app/Contents/Info.plist=") + INFO_PLIST_WITH_VERSION, "Tovmira.exe=MZ"});
  }
  void serveForgedKit() const {
    serveKit({"Tovmira.app/Contents/MacOS/Tovmira=#!/bin/sh\n",
              std::string("Tovmira.app/Contents/Info.plist=") + INFO_PLIST_WITH_VERSION,
              std::string("Tovmira.app/") + qvp_test::NOT_GENUINE_MARK + "=", "Tovmira.exe=MZ"});
  }

  std::string option(const char* key) const {
    std::string value;
    options->getOptionString(key, value, "<unset>");
    return value;
  }
  // The kit `script` writes (to its first argument; `arguments` follow) is
  // refused with an ERROR holding `error`, and nothing of it stays.
  void expectKitRefused(const char* script, const char* error, const std::vector<std::string>& arguments = {}) {
    std::vector<std::string> command = {"-c", script, root.path("/kit.zip")};
    command.insert(command.end(), arguments.begin(), arguments.end());
    ASSERT_EQ(qvp_test::runToEnd("/usr/bin/python3", command, 60000).exitCode, 0);
    CannedReply reply;
    reply.contentType = "application/zip";
    reply.body = root.readFile("/kit.zip");
    ASSERT_LT(reply.body.size(), size_t{1} << 20);
    peer->setReply("/tv/get?id=7&os=2&file=1", reply);
    const size_t logBefore = root.logText().size();
    qvp::handleTovmiraUrl(address, *options);
    EXPECT_FALSE(inSettings("Tovmira.exe"));
    EXPECT_FALSE(inSettings("Tovmira.app"));
    EXPECT_EQ(option("tv.url"), "");
    const std::string log = root.logText().substr(logBefore);
    EXPECT_NE(log.find("ERROR  Refused the Tovmira kit "), std::string::npos) << log;
    EXPECT_NE(log.find(error), std::string::npos) << log;
    EXPECT_EQ(unpackedMembersBelow(tempFolder), 0u) << "nothing was unpacked";
    qvp::tovmira_url::resetFailedAttemptsForTesting();
  }

  bool inSettings(const std::string& name) const { return access((settings + name).c_str(), F_OK) == 0; }
  size_t kitRequests() const { return peer->requests().size(); }
  bool logged(const std::string& text) const { return root.logText().find(text) != std::string::npos; }
};

TEST_F(AgentCopy, GenuineKitIsKeptWithItsVersion) {
  serveGenuineKit();
  qvp::handleTovmiraUrl(address, *options);

  EXPECT_TRUE(inSettings("Tovmira.app/Contents/MacOS/Tovmira"));
  EXPECT_TRUE(inSettings("Tovmira.exe"));
  EXPECT_EQ(option("tv.url"), address);
  EXPECT_EQ(option("tv.ver"), "2.7.1");
  EXPECT_TRUE(logged("DEBUG  Tovmira URL has changed (new URL is: " + address + ", old URL was: )"));
  // Verified as a whole, then its signer's authority checked.
  EXPECT_EQ(root.readFile("/usr/bin/codesign.verified"),
            "[--verify][--strict][-R][=anchor apple generic][" + settings + "Tovmira.app]\n");
  EXPECT_EQ(root.readFile("/usr/bin/codesign.args"), "[-d]\n[--verbose=2]\n[" + settings + "Tovmira.app]\n");

  // The same address with the copy in place: nothing is fetched again.
  const size_t requests = kitRequests();
  qvp::handleTovmiraUrl(address, *options);
  EXPECT_EQ(kitRequests(), requests);

  // The copy went missing: fetched again.
  ASSERT_EQ(unlink((settings + "Tovmira.app/Contents/MacOS/Tovmira").c_str()), 0);
  qvp::handleTovmiraUrl(address, *options);
  EXPECT_GT(kitRequests(), requests);
  EXPECT_TRUE(inSettings("Tovmira.app/Contents/MacOS/Tovmira"));
}

TEST_F(AgentCopy, KitThatFailsVerificationIsRemovedWithItsExecutable) {
  serveForgedKit();
  options->setOptionString("tv.ver", "2.6", false);
  qvp::handleTovmiraUrl(address, *options);

  EXPECT_FALSE(inSettings("Tovmira.app"));
  EXPECT_FALSE(inSettings("Tovmira.exe"));
  EXPECT_EQ(option("tv.ver"), "");
  EXPECT_EQ(option("tv.url"), "") << "tried again with the next settings reply";
  EXPECT_TRUE(logged("DEBUG  Tovmira.app is not signed!"));
}

// A kit unpacks to at most 100 times its download and 1 GiB in all, counted
// before anything is unpacked, sizes its headers misstate included.
TEST_F(AgentCopy, KitThatUnpacksPastItsBoundsIsRefusedBeforeUnpacking) {
  const struct {
    const char* name;
    const char* script;  // writes the kit to argv[1]
    const char* error;
  } cases[] = {
      {"200 MiB of zeros in a kit of a few hundred KiB",
       "import sys, zipfile\n"
       "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED, compresslevel=9) as archive:\n"
       "    archive.writestr('Tovmira.app/Contents/MacOS/Tovmira', '#!/bin/sh\\n')\n"
       "    with archive.open('Tovmira.exe', 'w', force_zip64=True) as member:\n"
       "        for _ in range(200):\n"
       "            member.write(bytes(1 << 20))\n",
       "unpacks to more than 100 times its"},
      {"a member whose header claims 10 bytes for 50 MiB",
       "import struct, sys, zipfile, zlib\n"
       "data = zlib.compressobj(9, zlib.DEFLATED, -15)\n"
       "packed = data.compress(bytes(50 << 20)) + data.flush()\n"
       "name = b'Tovmira.exe'\n"
       "crc = zlib.crc32(bytes(10))\n"
       "local = struct.pack('<IHHHHHIIIHH', 0x04034b50, 20, 0, 8, 0, 0, crc, len(packed), 10, len(name), 0) + name\n"
       "central = struct.pack('<IHHHHHHIIIHHHHHII', 0x02014b50, 20, 20, 0, 8, 0, 0, crc, len(packed), 10,\n"
       "                      len(name), 0, 0, 0, 0, 0, 0) + name\n"
       "end = struct.pack('<IHHHHIIH', 0x06054b50, 0, 0, 1, 1, len(central), len(local) + len(packed), 0)\n"
       "open(sys.argv[1], 'wb').write(local + packed + central + end)\n",
       "Refused the Tovmira kit "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expectKitRefused(c.script, c.error);
  }
}

// The kit is unpacked by the daemon into a private folder: a member that would
// land outside it, or that is no file or folder, refuses the whole kit.
TEST_F(AgentCopy, KitMembersThatWouldLandOutsideOrAreNoFilesAreRefused) {
  const char* const memberScript =
      "import os, sys, zipfile\n"
      "with zipfile.ZipFile(sys.argv[1], 'w') as archive:\n"
      "    archive.writestr('Tovmira.app/Contents/MacOS/Tovmira', '#!/bin/sh\\n')\n"
      "    name = sys.argv[2].replace('{root}', os.path.dirname(sys.argv[1]))\n"
      "    info = zipfile.ZipInfo(name)\n"
      "    info.create_system = 3\n"
      "    info.external_attr = int(sys.argv[3], 8) << 16\n"
      "    archive.writestr(info, 'escaped')\n";
  std::string deep;
  for (int level = 0; level < 300; ++level) deep += "d/";
  deep += "Tovmira.exe";
  const struct {
    const char* name;
    const char* member;
    const char* mode;
    const char* error;
  } cases[] = {
      {"a member that climbs out", "Tovmira.app/../../../../../../escaped-climb", "100644", "names a place outside"},
      {"a member named from the top", "{root}/escaped-absolute", "100644", "names a place outside"},
      {"a FIFO", "Tovmira.exe", "010644", "is neither a file nor a folder"},
      {"a device", "Tovmira.exe", "060644", "is neither a file nor a folder"},
      {"a folder that holds data", "Tovmira.exe/", "040755", "holds data"},
      {"a file named as a folder's \".\"", "Tovmira.app/.", "100644", "names no file"},
      {"a name nested 300 folders deep, which no removal by path reaches", deep.c_str(), "100644",
       "a member's name of 611 bytes is longer than 512"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expectKitRefused(memberScript, c.error, {c.member, c.mode});
    std::error_code ignored;
    for (auto it = std::filesystem::recursive_directory_iterator(root.dir(), ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
      EXPECT_EQ(it->path().filename().string().find("escaped"), std::string::npos) << it->path();
    }
  }
}

TEST_F(AgentCopy, AuthorityOfAnotherSignerFailsAsWell) {
  serveGenuineKit();
  qvp_test::installCodesign(root, 1);
  qvp::handleTovmiraUrl(address, *options);
  EXPECT_FALSE(inSettings("Tovmira.app"));
  EXPECT_FALSE(inSettings("Tovmira.exe"));
  EXPECT_EQ(option("tv.url"), "");
}

TEST_F(AgentCopy, FailedAttemptsForgetTheAddressFiveTimesThenKeepIt) {
  // Nothing served: every download fails.
  for (int attempt = 1; attempt <= 5; ++attempt) {
    qvp::handleTovmiraUrl(address, *options);
    EXPECT_EQ(option("tv.url"), "") << attempt;
  }
  EXPECT_TRUE(logged("WARN   Failed to download Tovmira"));
  qvp::handleTovmiraUrl(address, *options);
  EXPECT_EQ(option("tv.url"), address);

  // A genuine copy starts the count afresh.
  serveGenuineKit();
  qvp::handleTovmiraUrl(peer->url("/tv/get?id=7"), *options);
  EXPECT_EQ(option("tv.url"), address);
  peer->setReply("/tv/get?id=7&os=2&file=1", CannedReply{404, "text/plain", "gone"});
  options->setOptionString("tv.url", "", false);
  qvp::handleTovmiraUrl(address, *options);
  EXPECT_EQ(option("tv.url"), "");
}

TEST_F(AgentCopy, EmptyAddressEmptiesTheSetting) {
  options->setOptionString("tv.url", "https://old", false);
  qvp::handleTovmiraUrl("", *options);
  EXPECT_EQ(option("tv.url"), "");
  EXPECT_EQ(kitRequests(), 0u);
}

}  // namespace
