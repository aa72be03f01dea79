#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "src/util/DefaultQvpEncryptedStream.h"
#include "src/util/EncryptedFileWriter.h"
#include "support/TempRoot.h"

namespace {

using qvp::DefaultQvpEncryptedStream;
using qvp::EncryptedFileWriter;

bool readStoredFile(const std::string& path, std::string& plain) {
  std::ifstream file(path, std::ios::binary);
  if (!file.is_open()) return false;
  DefaultQvpEncryptedStream stream(file);
  std::ostringstream out;
  out << stream.rdbuf();
  plain = out.str();
  return !stream.bad() && !out.bad();
}

// The names in a folder, one a line.
std::string filesIn(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.insert(entry.path().filename());
  std::string list;
  for (const std::string& name : names) list += name + "\n";
  return list;
}

TEST(EncryptedFileWriter, ReplacesTheTargetWithTheWholeNewFile) {
  qvp_test::TempRoot root;
  root.writeFile("/private/etc/qvp/reprovision.db", "");
  const std::string path = root.path("/private/etc/qvp/reprovision.db");
  ASSERT_TRUE(EncryptedFileWriter::writeFile(path, "first policy"));
  ASSERT_TRUE(EncryptedFileWriter::writeFile(path, std::string(100000, 'p')));
  std::string plain;
  ASSERT_TRUE(readStoredFile(path, plain));
  EXPECT_EQ(plain, std::string(100000, 'p'));
  EXPECT_EQ(filesIn(root.path("/private/etc/qvp")), "reprovision.db\n");
  struct stat status {};
  ASSERT_EQ(stat(path.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u);
}

// A folder of the test's own for the stored files.
std::string makeFolder(const qvp_test::TempRoot& root) {
  const std::string folder = root.path("/private/etc/qvp");
  qvp_test::makeDirectories(folder);
  return folder;
}

TEST(EncryptedFileWriter, StreamsContentWrittenInPieces) {
  qvp_test::TempRoot root;
  const std::string path = makeFolder(root) + "/sdr_obj.db";
  EncryptedFileWriter writer(path);
  ASSERT_TRUE(writer.isOpen());
  for (int i = 0; i < 1000; ++i) writer.stream() << "line " << i << "\n";
  EXPECT_FALSE(std::filesystem::exists(path));
  ASSERT_TRUE(writer.commit());
  std::string plain;
  ASSERT_TRUE(readStoredFile(path, plain));
  EXPECT_EQ(plain.substr(0, 14), "line 0\nline 1\n");
  EXPECT_EQ(plain.substr(plain.size() - 9), "line 999\n");
}

TEST(EncryptedFileWriter, AWriterNotCommittedLeavesTheOldFile) {
  qvp_test::TempRoot root;
  const std::string folder = makeFolder(root);
  const std::string path = folder + "/sdr.db";
  ASSERT_TRUE(EncryptedFileWriter::writeFile(path, "old policy"));
  {
    EncryptedFileWriter writer(path);
    writer.stream() << "half of a new pol";
  }
  std::string plain;
  ASSERT_TRUE(readStoredFile(path, plain));
  EXPECT_EQ(plain, "old policy");
  EXPECT_EQ(filesIn(folder), "sdr.db\n");
}

// A sealed content can be read whole beside the target before it replaces it;
// one never committed goes with its writer and leaves the target as it was.
TEST(EncryptedFileWriter, SealedContentIsReadAsideAndReplacesTheTargetOnlyWhenCommitted) {
  qvp_test::TempRoot root;
  const std::string folder = makeFolder(root);
  const std::string path = folder + "/reprovision.db";
  ASSERT_TRUE(EncryptedFileWriter::writeFile(path, "old policy"));
  const std::string newPolicy = std::string(70000, 'n') + "end";
  for (const bool committed : {false, true}) {
    SCOPED_TRACE(committed ? "committed" : "dropped");
    std::string aside;
    {
      EncryptedFileWriter writer(path);
      EXPECT_EQ(writer.sealedPath(), "") << "nothing sealed yet";
      writer.stream() << newPolicy;
      ASSERT_TRUE(writer.seal());
      ASSERT_TRUE(writer.seal()) << "sealing twice is sealing once";
      aside = writer.sealedPath();
      EXPECT_EQ(aside.rfind(path + ".tmp-", 0), 0u) << aside;
      std::string plain;
      ASSERT_TRUE(readStoredFile(aside, plain));
      EXPECT_EQ(plain, newPolicy);
      ASSERT_TRUE(readStoredFile(path, plain));
      EXPECT_EQ(plain, "old policy");
      if (committed) {
        ASSERT_TRUE(writer.commit());
        EXPECT_EQ(writer.sealedPath(), "");
      }
    }
    std::string plain;
    ASSERT_TRUE(readStoredFile(path, plain));
    EXPECT_EQ(plain, committed ? newPolicy : "old policy");
    EXPECT_FALSE(std::filesystem::exists(aside));
    EXPECT_EQ(filesIn(folder), "reprovision.db\n");
  }
}

TEST(EncryptedFileWriter, FailuresLeaveTheOldFileAndAreLogged) {
  qvp_test::TempRoot root;
  root.enableLog();
  const std::string folder = makeFolder(root);
  const std::string path = folder + "/reprovision.db";
  ASSERT_TRUE(EncryptedFileWriter::writeFile(path, "old policy"));

  DefaultQvpEncryptedStream::Key unusable;
  unusable.key = "short";
  unusable.iv = "short";
  EXPECT_FALSE(EncryptedFileWriter::writeFile(path, "new policy", unusable));
  EXPECT_NE(root.logText().find("ERROR  Failed to write file: " + path + ".tmp-"), std::string::npos) << root.logText();

  const std::string missingFolder = folder + "/missing/reprovision.db";
  EXPECT_FALSE(EncryptedFileWriter::writeFile(missingFolder, "new policy"));
  EXPECT_NE(root.logText().find("ERROR  Failed to create a temporary file beside: " + missingFolder), std::string::npos)
      << root.logText();

  const std::string folderInTheWay = folder + "/folder.db";
  std::filesystem::create_directories(folderInTheWay + "/inside");
  EXPECT_FALSE(EncryptedFileWriter::writeFile(folderInTheWay, "new policy"));
  EXPECT_NE(root.logText().find("ERROR  Failed to rename "), std::string::npos) << root.logText();
  EXPECT_TRUE(std::filesystem::is_directory(folderInTheWay + "/inside"));

  std::string plain;
  ASSERT_TRUE(readStoredFile(path, plain));
  EXPECT_EQ(plain, "old policy");
  EXPECT_EQ(filesIn(folder), "folder.db\nreprovision.db\n");
}

}  // namespace
