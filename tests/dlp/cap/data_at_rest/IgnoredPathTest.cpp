#include "src/dlp/cap/data_at_rest/IgnoredPath.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct PathCase {
  const char* path;
  bool ignored;
};

class IgnoredPathCases : public testing::TestWithParam<PathCase> {};

TEST_P(IgnoredPathCases, SkipsApplicationStateBelowTheUserFolders) {
  EXPECT_EQ(GetParam().ignored, cf::isIgnoredPath(GetParam().path)) << GetParam().path;
}

INSTANTIATE_TEST_SUITE_P(
    Table, IgnoredPathCases,
    testing::Values(PathCase{"/Users/a/Library/Caches/x", true}, PathCase{"/Users/a/.DS_Store", true},
                    PathCase{"/Users/a/Documents/Library.txt", false},
                    PathCase{"/Users/a/Documents/x.DS_Store", false}, PathCase{"/private/tmp/.Trash/x", false},
                    PathCase{"/Users/a/.Trash/report.docx", true}, PathCase{"/Users/a/.cache/x", true},
                    PathCase{"/Users/a/.config/x", true}, PathCase{"/Users/a/.fontconfig/x", true},
                    PathCase{"/Users/a/.local/share/x", true}, PathCase{"/Users/a/Music/iTunes/x.xml", true},
                    PathCase{"/Users/a/Music/SC Info/x", true}, PathCase{"/Users/a/.dropbox/x", true},
                    PathCase{"/Users/a/.ssgui_app/x", true}, PathCase{"/Users/a/syncclientconfig.xml", true},
                    PathCase{"/Users/a/FileCloudSyncData/client/syncclient.log", true},
                    PathCase{"/Users/a/FileCloudSyncData/client/syncclient.db", true},
                    PathCase{"/Users/a/FileCloudSyncData/client/offline.db", true},
                    PathCase{"/Users/a/FileCloudSyncData/client/other.db", false},
                    PathCase{"/Users/a/.CFUserTextEncoding", true}, PathCase{"/Users/a/.Xauthority", true},
                    PathCase{"/Users/a/.bash_history", true}, PathCase{"/Users/a/.pkglist", true},
                    PathCase{"/Users/a/library/x", false}, PathCase{"/users/a/Library/x", false},
                    PathCase{"/Users/a/Library", false}, PathCase{"/Users/a/.ds_store", false},
                    PathCase{"/Users/", false}, PathCase{"/Users", false}, PathCase{"", false}));

TEST(IgnoredPath, NullPathIsNotIgnored) { EXPECT_FALSE(cf::isIgnoredPath(nullptr)); }

}  // namespace
