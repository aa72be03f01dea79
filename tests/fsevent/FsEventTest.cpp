#include "fsevent/FsEvent.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "support/FsEventsPeer.h"
#include "support/TempRoot.h"

namespace {

using qvp::FsEvent;
using qvp_test::eventsDroppedRecord;
using qvp_test::fileRecord;
using qvp_test::FsEventRecord;

const uint32_t REGULAR = 0100644;
const uint32_t DIRECTORY = 040755;
const uint32_t DEVICE = 0x1000004;

// A read buffer of exactly the bytes read, so that a read past its end is a
// fault the address sanitizer reports.
class ReadBuffer {
 public:
  explicit ReadBuffer(const std::string& bytes) : size_(bytes.size()), bytes_(new char[bytes.size() + (bytes.empty() ? 1 : 0)]) {
    if (!bytes.empty()) memcpy(bytes_.get(), bytes.data(), bytes.size());
  }
  const qvp::kfs_event* start() const { return reinterpret_cast<const qvp::kfs_event*>(bytes_.get()); }
  long length() const { return static_cast<long>(size_); }

 private:
  size_t size_;
  std::unique_ptr<char[]> bytes_;
};

struct Parsed {
  bool ofInterest = false;
  int offset = 0;
  bool fatal = false;
  FsEvent event;
};

Parsed parseAt(const std::string& bytes, int offset = 0) {
  const ReadBuffer buffer(bytes);
  Parsed parsed;
  parsed.offset = offset;
  parsed.fatal = true;  // cleared by the parse
  parsed.ofInterest = parsed.event.parseEvent(buffer.start(), parsed.offset, buffer.length(), parsed.fatal);
  return parsed;
}

TEST(FsEvent, FileTypeIsTheExtensionOfTheLastComponent) {
  const struct {
    const char* path;
    const char* type;
  } cases[] = {
      {"/Volumes/USB/report.pdf", "pdf"},
      {"/Volumes/USB/archive.tar.gz", "gz"},
      {"/Volumes/USB/Makefile", ""},
      {"/Volumes/USB.d/Makefile", ""},  // a dot of a folder is not the file's
      {"/Volumes/USB/notes.c", ""},     // one letter counts as none
      {"/Volumes/USB/trailing.", ""},
      {"/Volumes/USB/.profile", "profile"},
      {"plain.txt", "txt"},
      {"", ""},
  };
  for (const auto& test : cases) {
    FsEvent event;
    event.path = test.path;
    std::string type = "stale";
    event.getFileType(type);
    EXPECT_EQ(type, test.type) << test.path;
  }
}

TEST(FsEvent, SizeIsReadOnceFromTheFileUnlessSet) {
  qvp_test::TempRoot root;
  root.writeFile("/Volumes/USB/a.txt", "12345");
  FsEvent event;
  event.path = root.path("/Volumes/USB/a.txt");
  EXPECT_EQ(event.getFileSize(), 5);
  root.writeFile("/Volumes/USB/a.txt", "1234567890");
  EXPECT_EQ(event.getFileSize(), 5) << "kept after the first read";

  FsEvent missing;
  missing.path = root.path("/Volumes/USB/none.txt");
  EXPECT_EQ(missing.getFileSize(), 0);

  FsEvent given;
  given.path = event.path;
  given.setFileSize(42);
  EXPECT_EQ(given.getFileSize(), 42);
}

TEST(FsEvent, StartsAsAnUntypedEventOfNow) {
  const FsEvent event;
  EXPECT_EQ(event.eventType, -1);
  EXPECT_EQ(event.device, nullptr);
  EXPECT_GT(event.time.getTimeVal().tv_sec, 1700000000);
}

TEST(FsEvent, OnlyDeletesRenamesAndChangesOfRegularFilesAreTraced) {
  const struct {
    const char* name;
    std::string record;
    bool ofInterest;
    int eventType;
  } cases[] = {
      {"delete", fileRecord(1, "/Volumes/USB/a.pdf", DEVICE), true, 9},
      {"rename", fileRecord(3, "/Volumes/USB/a.pdf", DEVICE), true, 8},
      {"content modified", fileRecord(4, "/Volumes/USB/a.pdf", DEVICE), true, 6},
      {"flags above the type are ignored", fileRecord(0x5000 | 4, "/Volumes/USB/a.pdf", DEVICE), true, 6},
      {"path as a vnode argument", FsEventRecord(4).path("/Volumes/USB/a.pdf", 1).device(DEVICE).mode(REGULAR).bytes(),
       true, 6},
      {"create file", fileRecord(0, "/Volumes/USB/a.pdf", DEVICE), false, 6},
      {"stat changed", fileRecord(2, "/Volumes/USB/a.pdf", DEVICE), false, 6},
      {"exchange", fileRecord(5, "/Volumes/USB/a.pdf", DEVICE), false, 6},
      {"finder info", fileRecord(6, "/Volumes/USB/a.pdf", DEVICE), false, 6},
      {"create directory", fileRecord(7, "/Volumes/USB/folder", DEVICE, DIRECTORY), false, 6},
      {"change owner", fileRecord(8, "/Volumes/USB/a.pdf", DEVICE), false, 6},
      {"xattr modified", fileRecord(9, "/Volumes/USB/a.pdf", DEVICE), false, 6},
      {"xattr removed", fileRecord(10, "/Volumes/USB/a.pdf", DEVICE), false, 6},
      {"change of a directory", fileRecord(4, "/Volumes/USB/folder", DEVICE, DIRECTORY), false, 6},
      {"delete of a symbolic link", fileRecord(1, "/Volumes/USB/link", DEVICE, 0120755), false, 9},
      {"no path", FsEventRecord(4).device(DEVICE).mode(REGULAR).bytes(), false, 6},
      {"empty path", FsEventRecord(4).path("").device(DEVICE).mode(REGULAR).bytes(), false, 6},
      {"no device", FsEventRecord(4).path("/Volumes/USB/a.pdf").mode(REGULAR).bytes(), false, 6},
      {"no mode", FsEventRecord(4).path("/Volumes/USB/a.pdf").device(DEVICE).bytes(), false, 6},
  };
  for (const auto& test : cases) {
    const Parsed parsed = parseAt(test.record);
    EXPECT_EQ(parsed.ofInterest, test.ofInterest) << test.name;
    EXPECT_EQ(parsed.event.eventType, test.eventType) << test.name;
    EXPECT_EQ(parsed.offset, static_cast<int>(test.record.size())) << test.name << ": past the whole record";
    EXPECT_FALSE(parsed.fatal) << test.name;
  }
}

TEST(FsEvent, ArgumentsFillTheEventAndLaterOnesWin) {
  const std::string record = FsEventRecord(4, 777)
                                  .path("/Volumes/USB/old.txt")
                                  .device(5)
                                  .argument(6, "raw!!")           // skipped by its length
                                  .argument(0x7777, std::string(300, '\xff'))  // unknown, skipped
                                  .path("/Volumes/USB/new.txt")
                                  .device(DEVICE)
                                  .mode(REGULAR | 0x10000)  // only the first 16 bits are the mode
                                  .userId(501)
                                  .timestamp(0x0102030405060708ull)
                                  .argument(11, std::string("\x14\0\0\0", 4))  // group: not read
                                  .bytes();
  const std::string next = fileRecord(1, "/Volumes/USB/next.txt", DEVICE);
  const Parsed parsed = parseAt(record + next);
  EXPECT_TRUE(parsed.ofInterest);
  EXPECT_EQ(parsed.offset, static_cast<int>(record.size()));
  EXPECT_EQ(parsed.event.path, "/Volumes/USB/new.txt");
  EXPECT_EQ(parsed.event.deviceNumber, static_cast<int32_t>(DEVICE));
  EXPECT_EQ(static_cast<uint16_t>(parsed.event.mode), REGULAR & 0xFFFF);
  EXPECT_EQ(parsed.event.userId, 501);
  EXPECT_EQ(parsed.event.timestamp, 0x0102030405060708ll);
  EXPECT_EQ(parsed.event.processId, 777);

  const Parsed second = parseAt(record + next, parsed.offset);
  EXPECT_TRUE(second.ofInterest);
  EXPECT_EQ(second.event.path, "/Volumes/USB/next.txt");
  EXPECT_EQ(second.event.eventType, 9);
  EXPECT_EQ(second.offset, static_cast<int>(record.size() + next.size()));
}

TEST(FsEvent, ARecordOfDroppedEventsIsSkippedAndTheNextIsParsed) {
  const std::string bytes = eventsDroppedRecord() + fileRecord(3, "/Volumes/USB/a.pdf", DEVICE);
  const Parsed dropped = parseAt(bytes);
  EXPECT_FALSE(dropped.ofInterest);
  EXPECT_FALSE(dropped.fatal);
  EXPECT_EQ(dropped.offset, 10);
  const Parsed next = parseAt(bytes, dropped.offset);
  EXPECT_TRUE(next.ofInterest);
  EXPECT_EQ(next.event.eventType, 8);
  EXPECT_EQ(next.offset, static_cast<int>(bytes.size()));
}

TEST(FsEvent, AnUnknownEventTypeIsFatal) {
  qvp_test::TempRoot root;
  root.enableLog();
  for (uint32_t type : {11u, 12u, 0xFFFu}) {
    const Parsed parsed = parseAt(fileRecord(type, "/Volumes/USB/a.pdf", DEVICE));
    EXPECT_FALSE(parsed.ofInterest) << type;
    EXPECT_TRUE(parsed.fatal) << type;
    EXPECT_NE(root.logText().find("ERROR  Invalid FS event: " + std::to_string(type) +
                                  ", File tracing will be unavailable."),
              std::string::npos)
        << root.logText();
  }
}

// Every prefix of a record, after a whole one, is a cut record: the offset stays
// at its start and nothing at or past the end of the bytes read is touched.
TEST(FsEvent, ARecordCutByTheEndOfTheBufferLeavesTheOffsetAtItsStart) {
  const std::string first = fileRecord(4, "/Volumes/USB/first.txt", DEVICE);
  const std::string records[] = {
      FsEventRecord(4, 9).path("/Volumes/USB/report.pdf").argument(0x0C, std::string(32, 'i')).device(DEVICE)
          .mode(REGULAR).userId(501).timestamp(77).bytes(),
      eventsDroppedRecord(),
      fileRecord(11, "/Volumes/USB/unknown", DEVICE),
  };
  for (const std::string& record : records) {
    for (size_t cut = 0; cut < record.size(); ++cut) {
      const Parsed parsed = parseAt(first + record.substr(0, cut), static_cast<int>(first.size()));
      EXPECT_EQ(parsed.offset, static_cast<int>(first.size())) << "cut after " << cut << " bytes";
      EXPECT_FALSE(parsed.ofInterest) << cut;
      // The type word is whole only past the header; a cut header is never judged.
      if (cut <= 8) {
        EXPECT_FALSE(parsed.fatal) << cut;
      }
    }
  }
}

TEST(FsEvent, EncryptedUsbReportsNameTheCopiedOrDeletedFile) {
  const struct {
    const char* operation;
    bool offline;
    int eventType;
    const char* path;
  } cases[] = {
      {"0", false, 24, "/Users/ann/in.pdf"},  {"0", true, 26, "/Users/ann/in.pdf"},
      {"1", false, 25, "/Volumes/SAFE/out.pdf"}, {"1", true, 27, "/Volumes/SAFE/out.pdf"},
      {"2", false, 9, "/Volumes/SAFE/out.pdf"},  {"", true, 9, "/Volumes/SAFE/out.pdf"},
      {"01", false, 9, "/Volumes/SAFE/out.pdf"},
  };
  for (const auto& test : cases) {
    FsEvent event;
    event.fromTovmira2Event(test.operation, "/Users/ann/in.pdf", "/Volumes/SAFE/out.pdf", test.offline);
    EXPECT_EQ(event.eventType, test.eventType) << test.operation << " offline " << test.offline;
    EXPECT_EQ(event.path, test.path) << test.operation << " offline " << test.offline;
  }
}

}  // namespace
