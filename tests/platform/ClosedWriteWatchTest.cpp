#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "PlatformTestInterface.h"
#include "support/FileProbes.h"
#include "support/MountedVolume.h"
#include "support/TempRoot.h"
#include "support/WaitUntil.h"

namespace {

using qvp_platform::ClosedWriteWatch;
using qvp_platform::KernelControlPeer;
using qvp_test::TempRoot;

std::string processName() {
  std::ifstream comm("/proc/self/comm");
  std::string name;
  std::getline(comm, name);
  return name;
}

void writeFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

// Each file written and closed on the volume becomes one request record, in
// order; reading a file, or writing beside the volume, asks for nothing.
TEST(ClosedWriteWatch, QueuesEveryFileWrittenToTheVolumeAsARemovableWrite) {
  TempRoot root;
  const qvp_test::MountedVolume volume(root.path("/Volumes/STICK"));
  if (!volume.refusal.empty()) GTEST_SKIP() << volume.refusal;
  KernelControlPeer peer("com.example.closedwrites");
  const ClosedWriteWatch watch(peer, volume.path);
  if (!watch.refusal().empty()) GTEST_SKIP() << watch.refusal();

  writeFile(volume.path + "/first.txt", "one");
  writeFile(root.path("/beside.txt"), "not on the volume");
  {
    std::ifstream read(volume.path + "/first.txt");
    std::string text;
    std::getline(read, text);
  }
  writeFile(volume.path + "/second.txt", "two");

  const std::string process = processName();
  const std::vector<std::string> expected = {volume.path + "/first.txt\n" + process + "\n2",
                                             volume.path + "/second.txt\n" + process + "\n2"};
  ASSERT_TRUE(qvp_test::waitUntil([&] { return watch.queuedRecords().size() >= 2; })) << "no record";
  EXPECT_EQ(watch.queuedRecords(), expected);
}

TEST(ClosedWriteWatch, RefusesAFolderThatIsNoMount) {
  TempRoot root;
  qvp_test::makeDirectories(root.path("/Volumes/STICK"));
  KernelControlPeer peer("com.example.closedwrites");
  const ClosedWriteWatch watch(peer, root.path("/Volumes/STICK"));
  EXPECT_EQ(watch.refusal(), root.path("/Volumes/STICK") + " is not a mount point");
  EXPECT_TRUE(watch.queuedRecords().empty());
}

}  // namespace
