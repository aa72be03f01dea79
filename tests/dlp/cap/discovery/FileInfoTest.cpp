#include "src/dlp/cap/discovery/FileInfo.h"

#include <gtest/gtest.h>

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
  return FileInfo(file);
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
      {10, ""},
      {15, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(c.second, info.getProperty(static_cast<FileProperty>(c.first))) << c.first;
  // The fields without a property stay on the record.
  EXPECT_EQ(3735928559, info.hashKey());
  EXPECT_EQ(16777220, info.device());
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
  };
  for (const Case& c : cases) {
    FileInfo info = sampleRecord();
    info.setProperty(static_cast<FileProperty>(c.property), c.text);
    EXPECT_EQ(c.readBack, info.getProperty(static_cast<FileProperty>(c.property))) << c.property << " " << c.text;
  }
}

TEST(FileInfo, UnknownPropertyIsIgnored) {
  FileInfo info = sampleRecord();
  info.setProperty(static_cast<FileProperty>(10), "anything");
  for (int property = 0; property <= 9; ++property) {
    EXPECT_EQ(sampleRecord().getProperty(static_cast<FileProperty>(property)),
              info.getProperty(static_cast<FileProperty>(property)));
  }
}

// A record of another kind that only has a last write time and a size.
class TimeAndSizeOnly : public scan_persist::IFileInfo {
 public:
  TimeAndSizeOnly(std::string time, std::string size) : time_(std::move(time)), size_(std::move(size)) {}
  std::string getProperty(FileProperty property) const override {
    if (property == scan_persist::FILE_PROPERTY_LAST_WRITE_TIME) return time_;
    return property == scan_persist::FILE_PROPERTY_FILE_SIZE ? size_ : "";
  }
  void setProperty(FileProperty, const std::string&) override {}
  bool operator==(const IFileInfo&) const override { return false; }

 private:
  std::string time_;
  std::string size_;
};

TEST(FileInfo, EqualExactlyWhenTheLastWriteTimeAndSizeAre) {
  const FileInfo cached = sampleRecord();
  FileInfo fresh = sampleRecord();
  fresh.setContentHash("other");
  fresh.setFileName("/elsewhere");
  fresh.setOcrText("");
  EXPECT_TRUE(cached == fresh) << "name, hash and text do not count";
  fresh.setFileSize(1);
  EXPECT_FALSE(cached == fresh) << "a file replaced with its time kept";
  fresh.setFileSize(cached.fileSize());
  fresh.setLastWriteTime("2019-03-07 14:05:10");
  EXPECT_FALSE(cached == fresh);
  EXPECT_TRUE(cached == TimeAndSizeOnly("2019-03-07 14:05:09", "8000000000"));
  EXPECT_FALSE(cached == TimeAndSizeOnly("2019-03-07 14:05:09", ""));
  EXPECT_FALSE(cached == TimeAndSizeOnly("", "8000000000"));
  EXPECT_TRUE(FileInfo() == TimeAndSizeOnly("", "0"));
}

TEST(FileInfo, OcrIncompleteIsOneStoredAttributeBit) {
  FileInfo info = sampleRecord();
  info.setAttributes(0x10);
  EXPECT_FALSE(info.ocrIncomplete());
  info.setOcrIncomplete(true);
  EXPECT_TRUE(info.ocrIncomplete());
  EXPECT_EQ(info.getProperty(scan_persist::FILE_PROPERTY_FILE_ATTRIBUTES), "17");
  info.setOcrIncomplete(false);
  EXPECT_EQ(info.attributes(), 0x10u);
}

}  // namespace
