#include "src/dlp/cap/discovery/FileInfo.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>

#include <string>
#include <vector>

namespace {

using scan_persist::FileInfo;
using scan_persist::FileProperty;

FileInfo sampleRecord() {
  qvp::DbFile file(12);
  file.setRowId(42);
  file.setHashKey(3735928559);
  file.setFileName("/Users/ann/scan.png");
  file.setLastWriteTime("2019-03-07 14:05:09");
  file.setFileSize(8000000000);
  file.setDevice(16777220);
  file.setAttributes(4294967295u);
  file.setOwner("ann");
  file.setScanCount(3);
  file.setThreatCount(2);
  file.setScanDate("2019-03-08 10:00:00");
  file.setOcrText("Invoice 4111 1111 1111 1111");
  file.setMimeType("image/png");
  file.setContentHash("0cc175b9c0f1b6a831c399e269772661");
  FileInfo info(file);
  info.setChangeTime("2019-03-07 14:05:09.123456789");
  info.setInode(18446744073709551615u);
  return info;
}

TEST(FileInfo, PropertiesReadAsText) {
  const FileInfo info = sampleRecord();
  const std::vector<std::pair<int, std::string>> cases = {
      {0, "42"},
      {1, "/Users/ann/scan.png"},
      {2, "2019-03-07 14:05:09"},
      {3, "8000000000"},
      {4, "4294967295"},
      {5, "3"},
      {6, "2019-03-08 10:00:00"},
      {7, "Invoice 4111 1111 1111 1111"},
      {8, "image/png"},
      {9, "0cc175b9c0f1b6a831c399e269772661"},
      {10, "2019-03-07 14:05:09.123456789"},
      {11, "18446744073709551615"},
      {12, "16777220"},
      {13, ""},
      {15, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(c.second, info.getProperty(static_cast<FileProperty>(c.first))) << c.first;
  // The fields without a property stay on the record.
  EXPECT_EQ(3735928559, info.hashKey());
  EXPECT_EQ("ann", info.owner());
  EXPECT_EQ(2, info.threatCount());
  EXPECT_EQ(12, info.scanJobId());
}

TEST(FileInfo, PropertiesAreSetFromText) {
  struct Case {
    int property;
    std::string text;
    std::string readBack;
  };
  const std::vector<Case> cases = {
      {0, "18446744073709551615", "18446744073709551615"},
      {0, "17 apples", "17"},
      {0, "apples", "0"},
      {1, " /path with blanks ", " /path with blanks "},
      {2, "2020-02-29 23:59:59", "2020-02-29 23:59:59"},
      {3, "  123", "123"},
      {3, "", "0"},
      {4, "4294967295", "4294967295"},
      {4, "4294967296", "4294967295"},
      {5, "7x", "7"},
      {5, "x7", "0"},
      {6, "", ""},
      {7, "text\nof two lines", "text\nof two lines"},
      {8, "application/pdf", "application/pdf"},
      {9, "d41d8cd98f00b204e9800998ecf8427e", "d41d8cd98f00b204e9800998ecf8427e"},
      {10, "2020-02-29 23:59:59.000000001", "2020-02-29 23:59:59.000000001"},
      {10, "", ""},
      {11, "1234567", "1234567"},
      {11, "0", ""},
      {11, "x", ""},
      {12, "2049", "2049"},
      {12, "-5", "-5"},
      {12, "x", "0"},
  };
  for (const Case& c : cases) {
    FileInfo info = sampleRecord();
    info.setProperty(static_cast<FileProperty>(c.property), c.text);
    EXPECT_EQ(c.readBack, info.getProperty(static_cast<FileProperty>(c.property))) << c.property << " " << c.text;
  }
}

TEST(FileInfo, UnknownPropertyIsIgnored) {
  FileInfo info = sampleRecord();
  info.setProperty(static_cast<FileProperty>(13), "anything");
  for (int property = 0; property <= 12; ++property) {
    EXPECT_EQ(sampleRecord().getProperty(static_cast<FileProperty>(property)),
              info.getProperty(static_cast<FileProperty>(property)));
  }
}

// A record of another kind that only has a last write time, a size, a change
// time, an inode and a device.
class StatusOnly : public scan_persist::IFileInfo {
 public:
  StatusOnly(std::string time, std::string size, std::string changeTime, std::string inode,
             std::string device = "16777220")
      : time_(std::move(time)),
        size_(std::move(size)),
        changeTime_(std::move(changeTime)),
        inode_(std::move(inode)),
        device_(std::move(device)) {}
  std::string getProperty(FileProperty property) const override {
    switch (property) {
      case scan_persist::FILE_PROPERTY_LAST_WRITE_TIME:
        return time_;
      case scan_persist::FILE_PROPERTY_FILE_SIZE:
        return size_;
      case scan_persist::FILE_PROPERTY_CHANGE_TIME:
        return changeTime_;
      case scan_persist::FILE_PROPERTY_INODE:
        return inode_;
      case scan_persist::FILE_PROPERTY_DEVICE:
        return device_;
      default:
        return "";
    }
  }
  void setProperty(FileProperty, const std::string&) override {}
  bool operator==(const IFileInfo&) const override { return false; }

 private:
  std::string time_;
  std::string size_;
  std::string changeTime_;
  std::string inode_;
  std::string device_;
};

TEST(FileInfo, EqualExactlyWhenTheModificationTimeSizeChangeTimeInodeAndDeviceAre) {
  const FileInfo cached = sampleRecord();
  struct Case {
    const char* name;
    std::function<void(FileInfo&)> change;
    bool equal;
  };
  const Case cases[] = {
      {"name, hash and text do not count",
       [](FileInfo& fresh) {
         fresh.setContentHash("other");
         fresh.setFileName("/elsewhere");
         fresh.setOcrText("");
       },
       true},
      {"rewritten with its time kept, another size", [](FileInfo& fresh) { fresh.setFileSize(1); }, false},
      {"modified", [](FileInfo& fresh) { fresh.setLastWriteTime("2019-03-07 14:05:10"); }, false},
      {"rewritten with its time and size kept",
       [](FileInfo& fresh) { fresh.setChangeTime("2019-03-07 14:05:09.123456790"); }, false},
      {"replaced by another file with the same times and size", [](FileInfo& fresh) { fresh.setInode(7); }, false},
      {"the same inode, times and size on another volume", [](FileInfo& fresh) { fresh.setDevice(16777221); },
       false},
      {"its status unknown", [](FileInfo& fresh) { fresh.updateFromStatus("/Users/ann/scan.png", nullptr); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FileInfo fresh = sampleRecord();
    c.change(fresh);
    EXPECT_EQ(cached == fresh, c.equal);
  }
  const std::string size = "8000000000";
  const std::string inode = "18446744073709551615";
  EXPECT_TRUE(cached == StatusOnly("2019-03-07 14:05:09", size, "2019-03-07 14:05:09.123456789", inode));
  EXPECT_FALSE(cached == StatusOnly("2019-03-07 14:05:09", "", "2019-03-07 14:05:09.123456789", inode));
  EXPECT_FALSE(cached == StatusOnly("", size, "2019-03-07 14:05:09.123456789", inode));
  EXPECT_FALSE(cached == StatusOnly("2019-03-07 14:05:09", size, "", inode));
  EXPECT_FALSE(cached == StatusOnly("2019-03-07 14:05:09", size, "2019-03-07 14:05:09.123456789", ""));
  EXPECT_FALSE(cached == StatusOnly("2019-03-07 14:05:09", size, "2019-03-07 14:05:09.123456789", inode, "0"));
  // A record stored before the change time was kept matches nothing, not even
  // another such record.
  FileInfo older = sampleRecord();
  older.setChangeTime("");
  older.setInode(0);
  EXPECT_FALSE(older == StatusOnly("2019-03-07 14:05:09", size, "", ""));
  EXPECT_FALSE(FileInfo() == FileInfo());
}

TEST(FileInfo, StatusOfAPathGivesItsTimesSizeInodeAndDevice) {
  struct stat status = {};
  status.st_mtim.tv_sec = 1551967509;
  status.st_mtim.tv_nsec = 999999999;
  status.st_ctim.tv_sec = 1551967510;
  status.st_ctim.tv_nsec = 5;
  status.st_size = 42;
  status.st_ino = 977;
  status.st_dev = 2049;
  FileInfo info = sampleRecord();
  info.updateFromStatus("/Users/ann/b.png", &status);
  EXPECT_EQ(info.fileName(), "/Users/ann/b.png");
  EXPECT_EQ(info.lastWriteTime(), "2019-03-07 14:05:09");
  EXPECT_EQ(info.fileSize(), 42);
  EXPECT_EQ(info.changeTime(), "2019-03-07 14:05:10.000000005");
  EXPECT_EQ(info.inode(), 977u);
  EXPECT_EQ(info.device(), 2049);
  EXPECT_EQ(info.ocrText(), "Invoice 4111 1111 1111 1111") << "what was learned stays";
  info.updateFromPath("/no/such/file");
  EXPECT_EQ(info.lastWriteTime(), "");
  EXPECT_EQ(info.fileSize(), 0);
  EXPECT_EQ(info.changeTime(), "");
  EXPECT_EQ(info.inode(), 0u);
  EXPECT_EQ(info.device(), 0);
}

TEST(FileInfo, OcrIncompleteAndUnreadableAreEachOneStoredAttributeBit) {
  FileInfo info = sampleRecord();
  info.setAttributes(0x10);
  EXPECT_FALSE(info.ocrIncomplete());
  EXPECT_FALSE(info.ocrUnreadable());
  info.setOcrIncomplete(true);
  EXPECT_TRUE(info.ocrIncomplete());
  EXPECT_EQ(info.getProperty(scan_persist::FILE_PROPERTY_FILE_ATTRIBUTES), "17");
  info.setOcrUnreadable(true);
  EXPECT_TRUE(info.ocrUnreadable());
  EXPECT_EQ(info.getProperty(scan_persist::FILE_PROPERTY_FILE_ATTRIBUTES), "19");
  info.setOcrIncomplete(false);
  EXPECT_TRUE(info.ocrUnreadable());
  info.setOcrUnreadable(false);
  EXPECT_EQ(info.attributes(), 0x10u);
}

}  // namespace
