#include "app/NetworkShareManager.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <set>
#include <string>
#include <vector>

#include "support/TempRoot.h"

namespace {

using qvp::NetworkShareManager;
using qvp_test::TempRoot;
using Entries = std::vector<std::string>;

// One line of the mount table: what was mounted, where, and its type.
struct Mount {
  std::string from;
  std::string on;
  std::string type;
};

// A private mount table whose mount points are real folders below the test's root
// (unless a test wants one that cannot be examined).
class MountTable {
 public:
  explicit MountTable(const TempRoot& root) : root_(root) {}

  // The mount point `name` below the root, created as a folder.
  std::string folder(const std::string& name) const {
    const std::string path = root_.path(name);
    qvp_test::makeDirectories(path);
    return path;
  }

  // Replaces the table: the root file system followed by `mounts`.
  void write(const std::vector<Mount>& mounts) const {
    std::string text = "/dev/sda1 / ext4 rw 0 0\n";
    for (const Mount& mount : mounts) text += mount.from + " " + mount.on + " " + mount.type + " rw 0 0\n";
    root_.writeFile("/proc/self/mounts", text);
  }

 private:
  const TempRoot& root_;
};

int32_t deviceOf(const std::string& path) {
  struct stat info;
  EXPECT_EQ(0, stat(path.c_str(), &info)) << path;
  return static_cast<int32_t>(info.st_dev);
}

std::string entry(const std::string& mountPoint, const char* kind) { return mountPoint + "\t0001\t" + kind; }

TEST(NetworkShareManager, RecognisesShareFileSystemsByExactType) {
  const struct {
    const char* type;
    bool share;
  } cases[] = {
      {"smbfs", true}, {"nfs", true},   {"acfs", true},    {"afpfs", true}, {"SMBFS", false},
      {"cifs", false}, {"nfs4", false}, {"webdav", false}, {"apfs", false}, {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(c.share, NetworkShareManager::isSupportedFs(c.type)) << c.type;
}

TEST(NetworkShareManager, RefreshReportsWhenTheMountedSharesChange) {
  TempRoot root;
  MountTable table(root);
  const std::string docs = table.folder("/Volumes/docs");
  const std::string pub = table.folder("/Volumes/pub");
  NetworkShareManager shares;

  table.write({{"/dev/disk2s1", table.folder("/Volumes/stick"), "msdos"}});
  EXPECT_FALSE(shares.refreshMountedNetShareDevs(nullptr, nullptr, DEVICE_RIGHT_ANY)) << "no share before or now";
  EXPECT_TRUE(shares.getMountedNetShareDevs().empty());

  table.write({{"//ann@srv/docs", docs, "smbfs"}});
  EXPECT_TRUE(shares.refreshMountedNetShareDevs(nullptr, nullptr, DEVICE_RIGHT_ANY));
  EXPECT_EQ(std::set<int32_t>{deviceOf(docs)}, shares.getMountedNetShareDevs());
  EXPECT_TRUE(shares.isNetworkShareFile(docs + "/a.txt"));
  EXPECT_FALSE(shares.refreshMountedNetShareDevs(nullptr, nullptr, DEVICE_RIGHT_ANY)) << "nothing changed";

  table.write({{"//ann@srv/docs", docs, "smbfs"}, {"smb://srv/pub", pub, "smbfs"}});
  EXPECT_TRUE(shares.refreshMountedNetShareDevs(nullptr, nullptr, DEVICE_RIGHT_ANY)) << "a second share";
  EXPECT_TRUE(shares.isNetworkShareFile(pub + "/b.txt"));

  table.write({{"/dev/disk2s1", table.folder("/Volumes/stick"), "msdos"}});
  EXPECT_TRUE(shares.refreshMountedNetShareDevs(nullptr, nullptr, DEVICE_RIGHT_ANY)) << "every share unmounted";
  EXPECT_TRUE(shares.getMountedNetShareDevs().empty());
  EXPECT_FALSE(shares.isNetworkShareFile(docs + "/a.txt"));
  EXPECT_FALSE(shares.isNetworkShareFile(pub + "/b.txt"));
  EXPECT_FALSE(shares.refreshMountedNetShareDevs(nullptr, nullptr, DEVICE_RIGHT_ANY));
}

TEST(NetworkShareManager, ShareWhoseMountPointIsMissingIsNotCounted) {
  TempRoot root;
  MountTable table(root);
  const std::string gone = root.path("/Volumes/gone");
  table.write({{"//ann@srv/gone", gone, "smbfs"}});
  NetworkShareManager shares;

  EXPECT_FALSE(shares.refreshMountedNetShareDevs(nullptr, nullptr, DEVICE_RIGHT_ANY));
  EXPECT_TRUE(shares.getMountedNetShareDevs().empty());
  EXPECT_FALSE(shares.isNetworkShareFile(gone + "/a.txt"));
}

TEST(NetworkShareManager, NamesTheShareAFileLiesOn) {
  TempRoot root;
  root.enableLog();
  MountTable table(root);
  const std::string docs = table.folder("/Volumes/docs");
  const std::string pub = table.folder("/Volumes/pub");
  const std::string exported = table.folder("/Volumes/export");
  table.write({{"//ann@srv/docs", docs, "smbfs"},
               {"smb://srv/pub", pub, "smbfs"},
               {"//bob@other/pub", pub, "smbfs"},
               {"srv:/export", exported, "nfs"}});
  NetworkShareManager shares;
  shares.refreshMountedNetShareDevs(nullptr, nullptr, DEVICE_RIGHT_ANY);

  const struct {
    std::string path;
    bool onShare;           // isNetworkShareFile
    const char* shareName;  // getNetworkShareName, null when none
  } cases[] = {
      {docs + "/a.txt", true, "srv/docs"},
      {docs + "/sub/b.txt", true, "srv/docs"},
      {docs, false, nullptr},                 // the mount point itself
      {docs + "2/a", true, nullptr},          // begins with the mount point, outside it
      {pub + "/c.txt", true, "//srv/pub"},    // the first mount of a mount point names it
      {exported + "/d.txt", false, nullptr},  // a share without a share name
      {root.path("/Users/ann/e.txt"), false, nullptr},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.onShare, shares.isNetworkShareFile(c.path)) << c.path;
    std::string name = "untouched";
    EXPECT_EQ(c.shareName != nullptr, shares.getNetworkShareName(c.path, name)) << c.path;
    EXPECT_EQ(c.shareName != nullptr ? c.shareName : "untouched", name) << c.path;
  }
  EXPECT_NE(std::string::npos, root.logText().find("Matched network share: 'srv/docs' for file: '" + docs + "/a.txt'"));
}

TEST(NetworkShareManager, NfsShareIsCountedButUnnamed) {
  TempRoot root;
  MountTable table(root);
  const std::string exported = table.folder("/Volumes/export");
  table.write({{"srv:/export", exported, "nfs"}});
  NetworkShareManager shares;

  EXPECT_TRUE(shares.refreshMountedNetShareDevs(nullptr, nullptr, DEVICE_RIGHT_ANY));
  EXPECT_EQ(std::set<int32_t>{deviceOf(exported)}, shares.getMountedNetShareDevs());
  EXPECT_FALSE(shares.isNetworkShareFile(exported + "/a.txt"));
  std::string name;
  EXPECT_FALSE(shares.getNetworkShareName(exported + "/a.txt", name));
}

TEST(NetworkShareManager, FileAuthorizationEntriesFollowTheRight) {
  TempRoot root;
  MountTable table(root);
  const std::string docs = table.folder("/Volumes/docs");
  const std::string gone = root.path("/Volumes/gone");  // entries need no folder
  table.write({{"//ann@srv/docs", docs, "smbfs"}, {"srv:/export", gone, "nfs"}});
  NetworkShareManager shares;

  const struct {
    DeviceRight right;
    bool changed;
    Entries added;
    Entries removed;
    const char* message;
  } steps[] = {
      {DEVICE_RIGHT_DENY, true, {entry(docs, "0003"), entry(gone, "0003")}, {}, "first refresh, denied"},
      {DEVICE_RIGHT_DENY, false, {}, {}, "same right again"},
      {DEVICE_RIGHT_ANY, false, {}, {}, "any right leaves the entries alone"},
      {DEVICE_RIGHT_DENY, false, {}, {}, "entries kept through the any-right refresh"},
      {DEVICE_RIGHT_ALLOW,
       false,
       {entry(docs, "0002"), entry(gone, "0002")},
       {entry(docs, "0003"), entry(gone, "0003")},
       "allowed replaces every entry"},
      {DEVICE_RIGHT_READ_ONLY,
       false,
       {entry(docs, "0004"), entry(gone, "0004")},
       {entry(docs, "0002"), entry(gone, "0002")},
       "read-only"},
      {DEVICE_RIGHT_ALLOW_WITHOUT_SCAN,
       false,
       {},
       {entry(docs, "0004"), entry(gone, "0004")},
       "a right without a kind"},
      {DEVICE_RIGHT_ALLOW_WITHOUT_SCAN, false, {}, {}, "nothing left to remove"},
  };
  for (const auto& step : steps) {
    Entries added;
    Entries removed;
    EXPECT_EQ(step.changed, shares.refreshMountedNetShareDevs(&added, &removed, step.right)) << step.message;
    EXPECT_EQ(step.added, added) << step.message;
    EXPECT_EQ(step.removed, removed) << step.message;
  }

  Entries added;
  EXPECT_FALSE(shares.refreshMountedNetShareDevs(&added, nullptr, DEVICE_RIGHT_DENY));
  EXPECT_TRUE(added.empty()) << "entries need both lists";
}

TEST(NetworkShareManager, UnmountingAShareRemovesItsEntry) {
  TempRoot root;
  MountTable table(root);
  const std::string docs = table.folder("/Volumes/docs");
  const std::string pub = table.folder("/Volumes/pub");
  table.write({{"//ann@srv/docs", docs, "smbfs"}, {"//ann@srv/pub", pub, "afpfs"}});
  NetworkShareManager shares;
  Entries added;
  Entries removed;
  EXPECT_TRUE(shares.refreshMountedNetShareDevs(&added, &removed, DEVICE_RIGHT_READ_ONLY));
  EXPECT_EQ((Entries{entry(docs, "0004"), entry(pub, "0004")}), added);

  table.write({{"//ann@srv/pub", pub, "afpfs"}});
  added.clear();
  EXPECT_TRUE(shares.refreshMountedNetShareDevs(&added, &removed, DEVICE_RIGHT_READ_ONLY));
  EXPECT_TRUE(added.empty());
  EXPECT_EQ(Entries{entry(docs, "0004")}, removed);
}

TEST(NetworkShareManager, UnreadableMountTableChangesNothing) {
  TempRoot root;
  root.enableLog();
  MountTable table(root);
  const std::string docs = table.folder("/Volumes/docs");
  table.write({{"//ann@srv/docs", docs, "smbfs"}});
  NetworkShareManager shares;
  Entries added;
  Entries removed;
  ASSERT_TRUE(shares.refreshMountedNetShareDevs(&added, &removed, DEVICE_RIGHT_DENY));

  ASSERT_EQ(0, unlink(root.path("/proc/self/mounts").c_str()));
  added.clear();
  EXPECT_FALSE(shares.refreshMountedNetShareDevs(&added, &removed, DEVICE_RIGHT_ALLOW));
  EXPECT_TRUE(added.empty());
  EXPECT_TRUE(removed.empty()) << "a failed read is not an unmount";
  EXPECT_EQ(std::set<int32_t>{deviceOf(docs)}, shares.getMountedNetShareDevs());
  EXPECT_TRUE(shares.isNetworkShareFile(docs + "/a.txt"));
  EXPECT_NE(std::string::npos, root.logText().find("Failed to get mountpoints"));

  table.write({{"//ann@srv/docs", docs, "smbfs"}});
  EXPECT_FALSE(shares.refreshMountedNetShareDevs(&added, &removed, DEVICE_RIGHT_DENY)) << "same share as before";
  EXPECT_TRUE(added.empty());
}

TEST(NetworkShareManager, IgnoredListIsNormalisedInPlace) {
  NetworkShareManager shares;
  std::string value = "\\\\SRV\\Docs;Other/Share;Tail";
  shares.refreshIgnoredNetShList(value);
  EXPECT_EQ("//srv/docs;other/share;tail", value);
}

TEST(NetworkShareManager, IgnoresFilesOnListedShares) {
  TempRoot root;
  root.enableLog();
  MountTable table(root);
  const std::string docs = table.folder("/Volumes/docs");
  const std::string unc = table.folder("/Volumes/unc");
  table.write({{"//ann@srv/docs", docs, "smbfs"}, {"smb://srv/docs", unc, "smbfs"}});
  NetworkShareManager shares;
  shares.refreshMountedNetShareDevs(nullptr, nullptr, DEVICE_RIGHT_ANY);
  std::string upperDocs = docs;
  std::transform(upperDocs.begin(), upperDocs.end(), upperDocs.begin(), ::toupper);

  const struct {
    const char* list;
    std::string path;
    bool ignored;
  } cases[] = {
      {"\\\\SRV\\Docs;", unc + "/a.txt", true},    // a UNC path names the share //srv/docs
      {"\\\\SRV\\Docs;", docs + "/a.txt", false},  // srv/docs does not begin with //
      {"srv/docs;", docs + "/a.txt", true},
      {"srv/docs", docs + "/a.txt", false},         // an entry must end with ';'
      {"SRV/DOCS;", docs + "/a.txt", true},         // the list is lower-cased
      {"srv/docs;", upperDocs + "/A.TXT", true},    // and so is the file
      {"other;;srv/docs;", docs + "/a.txt", true},  // empty pieces are skipped
      {";", docs + "/a.txt", false},
      {"", docs + "/a.txt", false},
      {"srv/docs/a.txt;", docs + "/a.txt", false},  // the entry must be shorter than the share path
      {"srv/docs/sub;", docs + "/sub/a.txt", true},
      {"srv/doc;", docs + "/a.txt", true},     // an entry is a plain prefix
      {"srv/docs;", docs, false},              // the mount point itself is not on the share
      {"srv/docs;", docs + "2/a.txt", false},  // outside the mount point
      {"srv/docs;", root.path("/Users/ann/a.txt"), false},
  };
  for (const auto& c : cases) {
    std::string list = c.list;
    shares.refreshIgnoredNetShList(list);
    EXPECT_EQ(c.ignored, shares.isWhitelistedNetworkShare(c.path)) << "list '" << c.list << "', file " << c.path;
  }
  std::string lowerDocs = docs;
  std::transform(lowerDocs.begin(), lowerDocs.end(), lowerDocs.begin(), ::tolower);
  EXPECT_NE(std::string::npos,
            root.logText().find("FileName " + lowerDocs + "/sub/a.txt is whitelisted, network share is srv/docs/sub"));
}

TEST(NetworkShareManager, NewListReplacesTheOldOne) {
  TempRoot root;
  MountTable table(root);
  const std::string docs = table.folder("/Volumes/docs");
  table.write({{"//ann@srv/docs", docs, "smbfs"}});
  NetworkShareManager shares;
  shares.refreshMountedNetShareDevs(nullptr, nullptr, DEVICE_RIGHT_ANY);

  std::string list = "srv/docs;";
  shares.refreshIgnoredNetShList(list);
  EXPECT_TRUE(shares.isWhitelistedNetworkShare(docs + "/a.txt"));
  list = "srv/other;";
  shares.refreshIgnoredNetShList(list);
  EXPECT_FALSE(shares.isWhitelistedNetworkShare(docs + "/a.txt"));
}

}  // namespace
