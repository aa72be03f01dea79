#include "src/base/server/TovmiraKit.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "support/FileProbes.h"
#include "support/TempRoot.h"

namespace {

using qvp_test::entriesIn;
using qvp_test::TempRoot;

const char EXECUTABLE[] = "/Tovmira.app/Contents/MacOS/Tovmira";
const char INFO_PLIST[] = "/Tovmira.app/Contents/Info.plist";
const char WINDOWS_EXE[] = "/Tovmira.exe";
const char SCRIPT[] = "#!/bin/sh\necho tovmira\n";
const char OUTSIDE_CONTENT[] = "not part of the kit\n";

mode_t modeOf(const std::string& path) {
  struct stat status = {};
  EXPECT_EQ(0, lstat(path.c_str(), &status)) << path;
  return status.st_mode & 07777;
}

// An unpacked kit below "/unpacked" (every file 0644, as archived), the agent's
// folder "/agent" to install into, and a 0644 file outside both.
class TovmiraKitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_.enableLog();
    unpacked_ = root_.path("/unpacked");
    destination_ = root_.path("/agent");
    outside_ = root_.path("/outside/Tovmira");
    qvp_test::makeDirectories(destination_);
    root_.writeFile("/outside/Tovmira", OUTSIDE_CONTENT, 0644);
  }

  void unpackWholeKit() const {
    root_.writeFile(std::string("/unpacked") + EXECUTABLE, SCRIPT, 0644);
    root_.writeFile(std::string("/unpacked") + INFO_PLIST, "<plist/>\n", 0644);
    root_.writeFile(std::string("/unpacked") + WINDOWS_EXE, "MZ windows", 0644);
  }

  void expectOutsideUntouched() const {
    EXPECT_EQ(0644u, modeOf(outside_));
    EXPECT_EQ(OUTSIDE_CONTENT, root_.readFile("/outside/Tovmira"));
  }

  bool logged(const std::string& text) const { return root_.logText().find(text) != std::string::npos; }

  TempRoot root_;
  std::string unpacked_;
  std::string destination_;
  std::string outside_;
};

TEST_F(TovmiraKitTest, WholeKitIsCopiedAndItsExecutableGetsExecuteForAll) {
  unpackWholeKit();

  EXPECT_TRUE(qvp::installKitMembers(unpacked_, destination_));

  EXPECT_EQ(SCRIPT, root_.readFile(std::string("/agent") + EXECUTABLE));
  EXPECT_EQ(0755u, modeOf(destination_ + EXECUTABLE));
  EXPECT_EQ("<plist/>\n", root_.readFile(std::string("/agent") + INFO_PLIST));
  EXPECT_EQ(0644u, modeOf(destination_ + INFO_PLIST));
  EXPECT_EQ("MZ windows", root_.readFile(std::string("/agent") + WINDOWS_EXE));
  EXPECT_EQ(0644u, modeOf(destination_ + WINDOWS_EXE));
  EXPECT_TRUE(logged("Changing mode: 0644 -> 0755 for file: " + destination_ + EXECUTABLE)) << root_.logText();
}

enum class Special { FIFO, SOCKET, DEVICE };

struct SpecialMemberCase {
  const char* label;
  Special kind;
  // Below the unpacked folder.
  const char* member;
  // As the refusal names the kind.
  const char* kindName;
};

void PrintTo(const SpecialMemberCase& c, std::ostream* out) { *out << c.label; }

class TovmiraKitSpecialMemberTest : public TovmiraKitTest, public ::testing::WithParamInterface<SpecialMemberCase> {
 protected:
  // Makes the special file `member` below the unpacked folder; false when this
  // system does not let the test make one (devices need the right to).
  bool makeSpecial(Special kind, const std::string& member) const {
    const std::string path = unpacked_ + "/" + member;
    qvp_test::makeDirectories(path.substr(0, path.rfind('/')));
    if (kind == Special::FIFO) return mkfifo(path.c_str(), 0644) == 0;
    if (kind == Special::DEVICE) return mknod(path.c_str(), S_IFCHR | 0644, makedev(1, 3)) == 0;
    // A socket's path must be short: it is bound near the root and moved in place.
    const std::string bound = root_.path("/s");
    const int listening = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    strncpy(address.sun_path, bound.c_str(), sizeof address.sun_path - 1);
    const bool made = bind(listening, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                      rename(bound.c_str(), path.c_str()) == 0;
    close(listening);
    return made;
  }
};

// A FIFO or device copied along could hold or act on root's copy; none of them
// belongs in a kit, wherever it is.
TEST_P(TovmiraKitSpecialMemberTest, SpecialFileAnywhereRefusesTheWholeKit) {
  const SpecialMemberCase& c = GetParam();
  unpackWholeKit();
  // The special file takes the place of what the kit has there.
  unlink((unpacked_ + "/" + c.member).c_str());
  if (!makeSpecial(c.kind, c.member)) {
    ASSERT_TRUE(c.kind == Special::DEVICE && errno == EPERM) << strerror(errno);
    GTEST_SKIP() << "no device can be made here: " << strerror(errno);
  }

  EXPECT_FALSE(qvp::installKitMembers(unpacked_, destination_));

  EXPECT_EQ(0u, entriesIn(destination_));
  EXPECT_TRUE(logged(std::string("ERROR  Refused the Tovmira kit: its member ") + c.member + " is a " + c.kindName))
      << root_.logText();
}

INSTANTIATE_TEST_SUITE_P(
    TovmiraKit, TovmiraKitSpecialMemberTest,
    ::testing::Values(
        SpecialMemberCase{"fifo_in_place_of_the_executable", Special::FIFO, "Tovmira.app/Contents/MacOS/Tovmira",
                          "FIFO"},
        SpecialMemberCase{"fifo_beside_the_members", Special::FIFO, "pipe", "FIFO"},
        SpecialMemberCase{"socket_deep_in_the_application", Special::SOCKET,
                          "Tovmira.app/Contents/Resources/agent.sock", "socket"},
        SpecialMemberCase{"device_as_the_windows_member", Special::DEVICE, "Tovmira.exe", "device"}),
    [](const ::testing::TestParamInfo<SpecialMemberCase>& info) { return info.param.label; });

struct PlantedLinkCase {
  const char* label;
  // Below the agent's folder, where a link to the outside was left before.
  const char* link;
  // True for a link to the outside file, false for one to its folder.
  bool toFile;
};

void PrintTo(const PlantedLinkCase& c, std::ostream* out) { *out << c.label; }

class TovmiraKitPlantedLinkTest : public TovmiraKitTest, public ::testing::WithParamInterface<PlantedLinkCase> {};

// The kit carries no executable, so what sits at its place in the agent's folder
// is a link left there before: its target keeps its mode.
TEST_P(TovmiraKitPlantedLinkTest, ModeIsNeverChangedThroughALinkBelowTheDestination) {
  const PlantedLinkCase& c = GetParam();
  root_.writeFile(std::string("/unpacked") + INFO_PLIST, "<plist/>\n", 0644);
  root_.writeFile(std::string("/unpacked") + WINDOWS_EXE, "MZ windows", 0644);
  const std::string link = destination_ + "/" + c.link;
  qvp_test::makeDirectories(link.substr(0, link.rfind('/')));
  const std::string target = c.toFile ? outside_ : outside_.substr(0, outside_.rfind('/'));
  ASSERT_EQ(0, symlink(target.c_str(), link.c_str()));

  EXPECT_FALSE(qvp::installKitMembers(unpacked_, destination_));

  expectOutsideUntouched();
  EXPECT_TRUE(logged("it is a link, not a regular file")) << root_.logText();
}

INSTANTIATE_TEST_SUITE_P(
    TovmiraKit, TovmiraKitPlantedLinkTest,
    ::testing::Values(PlantedLinkCase{"executable_is_a_link", "Tovmira.app/Contents/MacOS/Tovmira", true},
                      PlantedLinkCase{"folder_of_the_executable_is_a_link", "Tovmira.app/Contents/MacOS", false}),
    [](const ::testing::TestParamInfo<PlantedLinkCase>& info) { return info.param.label; });

}  // namespace
