#include "app/ExcludedExtensions.h"

#include <gtest/gtest.h>

namespace {

TEST(ExcludedExtensions, MatchesTheLastExtensionFollowedBySemicolon) {
  const struct {
    const char* list;
    const char* path;
    bool excluded;
  } cases[] = {
      {".exe;.dmg;", "/tmp/Setup.EXE", true},
      {".exe;.dmg;", "/tmp/a.dmg", true},
      {".exe;.dmg;", "/tmp/a.exe2", false},
      {".exe;.dmg;", "/tmp/README", false},
      {".exe;.dmg;", "/tmp/a.ex", false},
      {".exe;.dmg;", "/tmp/a.dmg.txt", false},
      {".exe;.dmg;", "/tmp/a.txt.dmg", true},
      {".exe;.dmg;", "/tmp/.dmg", true},
      {".exe;.dmg;", "/tmp/a.", false},
      {".exe;.dmg;", "", false},
      // Only the text after the last dot counts, and it is found anywhere.
      {".tar.gz;", "/tmp/a.gz", true},
      {".tar.gz;", "/tmp/a.tar", false},
      // An entry is only complete with its ';'.
      {".exe", "/tmp/a.exe", false},
      {"", "/tmp/a.exe", false},
      // A dot in a folder name, none in the file name.
      {".app/contents;", "/Applications/X.app/Contents", true},
      {".exe;.dmg;", "/Users/a.b/notes", false},
      // "*" alone excludes nothing; in a longer list it is just text.
      {"*", "/tmp/a.exe", false},
      {"*", "/tmp/a.*;", false},
      {"*;.exe;", "/tmp/a.exe", true},
      {"*;.exe;", "/tmp/a.dmg", false},
      // The list is expected in lower case.
      {".EXE;", "/tmp/a.EXE", false},
      // Only ASCII letters are lower-cased.
      {".\xc3\x89x;", "/tmp/a.\xc3\x89x", true},
  };
  for (const auto& item : cases) {
    EXPECT_EQ(item.excluded, cf::isExcludedExtension(item.list, item.path)) << item.list << " " << item.path;
  }
}

}  // namespace
