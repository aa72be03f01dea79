#include "src/util/TempFiles.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <string>

#include "support/EnvironmentSetting.h"
#include "support/TempRoot.h"
#include "support/TextPatterns.h"

namespace {

using qvp_test::EnvironmentSetting;
using qvp_test::TempRoot;

// Eight characters of a unique name. A random name may begin with "XX" (once in
// 3844), so whether a system call left its placeholder there is seen only over
// several names: they differ and do not all begin with "XX".
const char UNIQUE_PART[] = "[A-Za-z0-9]{8}";

std::string quoted(const std::string& text) { return qvp_test::replacePattern(text, R"([.^$|()\[\]{}*+?\\])", R"(\$&)"); }

bool matches(const std::string& text, const std::string& pattern) { return qvp_test::matchesPattern(text, pattern); }

mode_t modeOf(const std::string& path) {
  struct stat status;
  EXPECT_EQ(stat(path.c_str(), &status), 0) << path;
  return status.st_mode & 07777;
}

TEST(TempPath, PrefersTmpdirThenTmpThenVarTmp) {
  TempRoot root;
  qvp_test::makeDirectories(root.path("/mine"));
  std::string folder;
  {
    EnvironmentSetting tmpdir("TMPDIR", root.path("/mine").c_str());
    EXPECT_TRUE(qvp::file_util::getTempPath(folder));
    EXPECT_EQ(folder, root.path("/mine/")) << "TMPDIR as given, with a '/' added";
  }
  {
    EnvironmentSetting tmpdir("TMPDIR", root.path("/missing").c_str());
    EXPECT_TRUE(qvp::file_util::getTempPath(folder));
    EXPECT_EQ(folder, root.path("/tmp/")) << "a TMPDIR that does not exist is passed over";
  }
  {
    EnvironmentSetting tmpdir("TMPDIR", nullptr);
    EXPECT_TRUE(qvp::file_util::getTempPath(folder));
    EXPECT_EQ(folder, root.path("/tmp/"));
    qvp_test::removeTree(root.path("/tmp"));
    EXPECT_TRUE(qvp::file_util::getTempPath(folder));
    EXPECT_EQ(folder, root.path("/var/tmp/")) << "the last choice, existing or not";
  }
}

TEST(TempFile, DefaultFolderGivesAPrivateFileOpenForReadingAndWriting) {
  TempRoot root;
  EnvironmentSetting tmpdir("TMPDIR", nullptr);
  std::string name;
  FILE* file = qvp::file_util::getTempFileAndName(nullptr, name);
  ASSERT_NE(file, nullptr);
  EXPECT_TRUE(matches(name, quoted(root.path("/tmp/qvp-")) + UNIQUE_PART)) << name;
  EXPECT_EQ(modeOf(name), 0600u);
  ASSERT_GE(fputs("written", file), 0);
  rewind(file);
  char buffer[16] = {};
  ASSERT_NE(fgets(buffer, sizeof(buffer), file), nullptr);
  EXPECT_STREQ(buffer, "written");
  fclose(file);
  EXPECT_EQ(unlink(name.c_str()), 0);
}

TEST(TempFile, FolderGetsItsSlashAndEmptyFolderMeansTheCurrentOne) {
  TempRoot root;
  std::string name;
  FILE* file = qvp::file_util::getTempFileAndName(root.dir().c_str(), name);
  ASSERT_NE(file, nullptr);
  fclose(file);
  EXPECT_TRUE(matches(name, quoted(root.dir() + "/qvp-") + UNIQUE_PART)) << name;

  char previous[4096];
  ASSERT_NE(getcwd(previous, sizeof(previous)), nullptr);
  ASSERT_EQ(chdir(root.path("/tmp").c_str()), 0);
  file = qvp::file_util::getTempFileAndName("", name);
  ASSERT_EQ(chdir(previous), 0);
  ASSERT_NE(file, nullptr);
  fclose(file);
  EXPECT_TRUE(matches(name, std::string("qvp-") + UNIQUE_PART)) << name;
  EXPECT_TRUE(root.exists("/tmp/" + name));
}

TEST(TempFile, MissingFolderGivesNullAndEmptyName) {
  TempRoot root;
  root.enableLog();
  std::string name = "stale";
  EXPECT_EQ(qvp::file_util::getTempFileAndName(root.path("/missing/").c_str(), name), nullptr);
  EXPECT_EQ(name, "");
  EXPECT_NE(root.logText().find("mkstemp " + root.path("/missing/qvp-XXXXXXXX") +
                                " failed, errno: 2,No such file or directory"),
            std::string::npos)
      << root.logText();
}

TEST(TempDir, MakesAPrivateFolderNamedWithItsSlash) {
  TempRoot root;
  EnvironmentSetting tmpdir("TMPDIR", nullptr);
  std::string name;
  ASSERT_TRUE(qvp::file_util::makeTempDir(nullptr, name));
  EXPECT_TRUE(matches(name, quoted(root.path("/tmp/qvp-")) + UNIQUE_PART + "/")) << name;
  EXPECT_EQ(modeOf(name), 0700u);

  root.enableLog();
  EXPECT_FALSE(qvp::file_util::makeTempDir(root.path("/missing").c_str(), name));
  EXPECT_EQ(name, "");
  EXPECT_NE(root.logText().find("mkdtemp " + root.path("/missing/qvp-XXXXXXXX") + " failed, errno: 2,"),
            std::string::npos)
      << root.logText();
}

TEST(RandomizeFileName, InsertsEightUniqueCharactersBeforeTheExtension) {
  TempRoot root;
  qvp_test::makeDirectories(root.path("/a/b.d"));
  const struct {
    std::string path;
    std::string pattern;
  } cases[] = {
      {root.path("/a/report.pdf"), quoted(root.path("/a/report-")) + UNIQUE_PART + "\\.pdf"},
      {root.path("/a/b.d/readme"), quoted(root.path("/a/b.d/readme-")) + UNIQUE_PART},
      {root.path("/a/archive.tar.gz"), quoted(root.path("/a/archive.tar-")) + UNIQUE_PART + "\\.gz"},
  };
  std::set<std::string> uniqueParts;
  bool allBeginWithXX = true;
  for (const auto& c : cases) {
    std::string name = c.path;
    EXPECT_EQ(qvp::file_util::randomizeFileName(name), 0) << c.path;
    EXPECT_TRUE(matches(name, c.pattern)) << c.path << " gave " << name;
    EXPECT_NE(access(name.c_str(), F_OK), 0) << "the name is free";
    const size_t dash = name.rfind('-');
    EXPECT_NE(access(name.substr(0, dash + 9).c_str(), F_OK), 0) << "the probe file is removed again";
    uniqueParts.insert(name.substr(dash + 1, 8));
    allBeginWithXX = allBeginWithXX && name.compare(dash + 1, 2, "XX") == 0;
  }
  EXPECT_EQ(uniqueParts.size(), std::size(cases));
  EXPECT_FALSE(allBeginWithXX) << "a placeholder was left";
}

// Every one of the eight characters varies between names, the first two too.
TEST(TempNames, AllEightCharactersAreRandom) {
  TempRoot root;
  const std::string folder = root.path("/tmp/");
  std::set<std::string> firstTwo;
  std::set<std::string> names;
  for (int i = 0; i < 40; ++i) {
    std::string name;
    if (i % 2 == 0) {
      FILE* file = qvp::file_util::getTempFileAndName(folder.c_str(), name);
      ASSERT_NE(file, nullptr);
      fclose(file);
    } else {
      ASSERT_TRUE(qvp::file_util::makeTempDir(folder.c_str(), name));
      name.pop_back();
    }
    const std::string unique = name.substr(folder.size() + 4);
    ASSERT_TRUE(matches(unique, UNIQUE_PART)) << name;
    firstTwo.insert(unique.substr(0, 2));
    names.insert(unique);
  }
  EXPECT_EQ(names.size(), 40u);
  EXPECT_FALSE(firstTwo.size() == 1 && *firstTwo.begin() == "XX") << "a placeholder was left";
  EXPECT_GT(firstTwo.size(), 30u) << "the first two characters hardly vary";
}

TEST(RandomizeFileName, BareNameOrMissingFolderFailsAndKeepsTheName) {
  TempRoot root;
  root.enableLog();
  std::string name = "readme";
  EXPECT_EQ(qvp::file_util::randomizeFileName(name), -1);
  EXPECT_EQ(name, "readme");
  EXPECT_NE(root.logText().find("Invalid filename, aborting..."), std::string::npos);

  name = root.path("/missing/report.pdf");
  EXPECT_EQ(qvp::file_util::randomizeFileName(name), -1);
  EXPECT_EQ(name, root.path("/missing/report.pdf"));
  EXPECT_NE(root.logText().find("mktemp " + root.path("/missing/report-XXXXXXXX") + " failed, errno: 2,"),
            std::string::npos)
      << root.logText();
}

}  // namespace
