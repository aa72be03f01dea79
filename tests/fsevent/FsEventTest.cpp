#include "fsevent/FsEvent.h"

#include <gtest/gtest.h>

#include <string>

#include "support/TempRoot.h"

namespace {

using qvp::FsEvent;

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

}  // namespace
