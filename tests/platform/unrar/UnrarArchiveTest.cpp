#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <unrar/dll.hpp>

#include <algorithm>
#include <string>
#include <vector>

#include "support/FileProbes.h"
#include "support/RarArchiveWriter.h"
#include "support/TempRoot.h"

namespace {

using qvp_test::contentOf;
using qvp_test::exists;
using qvp_test::RarFormat;
using qvp_test::RarMember;
using qvp_test::TempRoot;

struct HeaderSeen {
  std::string name;
  unsigned int flags;
  unsigned long long size;
};

class UnrarArchive : public ::testing::TestWithParam<RarFormat> {
 protected:
  // Writes the archive below the root and opens it; null with `openResult` set
  // when the layer refuses it.
  HANDLE open(const std::string& bytes, unsigned int& openResult) {
    root_.writeFile("/archive.rar", bytes);
    RAROpenArchiveDataEx data{};
    data.ArcName = path_.c_str();
    data.OpenMode = RAR_OM_EXTRACT;
    HANDLE handle = RAROpenArchiveEx(&data);
    openResult = data.OpenResult;
    return handle;
  }
  HANDLE open(const std::vector<RarMember>& members, const qvp_test::RarWriteOptions& options = {}) {
    unsigned int result = 0;
    HANDLE handle = open(qvp_test::writeRarArchive(GetParam(), members, options), result);
    EXPECT_EQ(result, static_cast<unsigned int>(ERAR_SUCCESS));
    return handle;
  }
  std::string destination(const std::string& name) const { return root_.path("/out/" + name); }

  TempRoot root_;
  std::string path_ = root_.path("/archive.rar");

  void SetUp() override { qvp_test::makeDirectories(root_.path("/out")); }
};

TEST_P(UnrarArchive, ReadsHeadersInOrderAndExtractsTheirBytes) {
  const std::vector<RarMember> members = {
      {"first.txt", "the first member"}, {"dir/second.bin", std::string("\0\1\2\3", 4)}, {"empty", ""}};
  HANDLE handle = open(members);
  ASSERT_NE(handle, nullptr);
  RARHeaderDataEx header;
  for (size_t i = 0; i < members.size(); ++i) {
    ASSERT_EQ(RARReadHeaderEx(handle, &header), ERAR_SUCCESS) << i;
    EXPECT_EQ(std::string(header.FileName), members[i].name);
    EXPECT_EQ(header.Flags & RHDF_ENCRYPTED, 0u);
    EXPECT_EQ(header.UnpSize, members[i].data.size());
    EXPECT_EQ(header.UnpSizeHigh, 0u);
    // The walk of RAR 1.5-4 headers tells the packing (the writer's: 2.0, stored);
    // libarchive tells none of RAR5.
    EXPECT_EQ(header.UnpVer, GetParam() == RarFormat::RAR4 ? 20u : 0u);
    EXPECT_EQ(header.Method, GetParam() == RarFormat::RAR4 ? 0x30u : 0u);
    const std::string target = destination("m" + std::to_string(i));
    ASSERT_EQ(RARProcessFile(handle, RAR_EXTRACT, nullptr, target.c_str()), ERAR_SUCCESS);
    EXPECT_EQ(contentOf(target), members[i].data);
    struct stat status;
    ASSERT_EQ(stat(target.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0600u);
  }
  EXPECT_EQ(RARReadHeaderEx(handle, &header), ERAR_END_ARCHIVE);
  EXPECT_EQ(RARCloseArchive(handle), ERAR_SUCCESS);
}

// Counts the blocks shown to it and stops at the one that would pass `allowed`.
struct BlockWatch {
  size_t allowed;
  size_t seen = 0;
  int calls = 0;
};

int watchBlocks(UINT message, LPARAM userData, LPARAM block, LPARAM size) {
  auto* watch = reinterpret_cast<BlockWatch*>(userData);
  EXPECT_EQ(message, UCM_PROCESSDATA);
  EXPECT_NE(block, 0);
  ++watch->calls;
  if (watch->seen + static_cast<size_t>(size) > watch->allowed) return -1;
  watch->seen += static_cast<size_t>(size);
  return 0;
}

// The callback sees every block before it is written; -1 stops the member there,
// keeping what was written, and the next member is read as usual.
TEST_P(UnrarArchive, TheCallbackSeesEachBlockAndCanStopTheMember) {
  std::string large;
  for (size_t i = 0; large.size() < 300 * 1024; ++i) large += std::to_string(i) + ' ';
  const struct {
    size_t allowed;
    int result;
  } cases[] = {{large.size(), ERAR_SUCCESS}, {100 * 1024, ERAR_UNKNOWN}, {0, ERAR_UNKNOWN}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.allowed);
    HANDLE handle = open({{"large.txt", large}, {"after.txt", "after"}});
    ASSERT_NE(handle, nullptr);
    BlockWatch watch{c.allowed};
    RARSetCallback(handle, watchBlocks, reinterpret_cast<LPARAM>(&watch));
    RARHeaderDataEx header;
    ASSERT_EQ(RARReadHeaderEx(handle, &header), ERAR_SUCCESS);
    const std::string target = destination("large-" + std::to_string(c.allowed));
    EXPECT_EQ(RARProcessFile(handle, RAR_EXTRACT, nullptr, target.c_str()), c.result);
    EXPECT_GE(watch.calls, 1);
    ASSERT_TRUE(exists(target));
    EXPECT_EQ(contentOf(target), large.substr(0, watch.seen));
    EXPECT_LE(watch.seen, c.allowed);

    RARSetCallback(handle, nullptr, 0);
    ASSERT_EQ(RARReadHeaderEx(handle, &header), ERAR_SUCCESS);
    EXPECT_EQ(std::string(header.FileName), "after.txt");
    const std::string after = destination("after-" + std::to_string(c.allowed));
    ASSERT_EQ(RARProcessFile(handle, RAR_EXTRACT, nullptr, after.c_str()), ERAR_SUCCESS);
    EXPECT_EQ(contentOf(after), "after");
    EXPECT_EQ(RARCloseArchive(handle), ERAR_SUCCESS);
  }
}

TEST_P(UnrarArchive, MarksEncryptedMembersAndRefusesToExtractThem) {
  RarMember secret{"secret.txt", "not really ciphertext"};
  secret.encrypted = true;
  HANDLE handle = open({{"plain.txt", "plain"}, secret, {"after.txt", "after"}});
  ASSERT_NE(handle, nullptr);
  RARHeaderDataEx header;
  ASSERT_EQ(RARReadHeaderEx(handle, &header), ERAR_SUCCESS);
  EXPECT_EQ(header.Flags & RHDF_ENCRYPTED, 0u);
  ASSERT_EQ(RARProcessFile(handle, RAR_SKIP, nullptr, nullptr), ERAR_SUCCESS);
  ASSERT_EQ(RARReadHeaderEx(handle, &header), ERAR_SUCCESS);
  EXPECT_EQ(std::string(header.FileName), "secret.txt");
  EXPECT_EQ(header.Flags & RHDF_ENCRYPTED, RHDF_ENCRYPTED);
  const std::string target = destination("secret");
  EXPECT_EQ(RARProcessFile(handle, RAR_EXTRACT, nullptr, target.c_str()), ERAR_MISSING_PASSWORD);
  EXPECT_FALSE(exists(target));
  ASSERT_EQ(RARReadHeaderEx(handle, &header), ERAR_SUCCESS);
  EXPECT_EQ(std::string(header.FileName), "after.txt");
  EXPECT_EQ(header.Flags & RHDF_ENCRYPTED, 0u);
  RARCloseArchive(handle);
}

TEST_P(UnrarArchive, FoldersWriteNothing) {
  RarMember folder{"folder", ""};
  folder.directory = true;
  HANDLE handle = open({folder, {"folder/file", "inside"}});
  ASSERT_NE(handle, nullptr);
  RARHeaderDataEx header;
  ASSERT_EQ(RARReadHeaderEx(handle, &header), ERAR_SUCCESS);
  EXPECT_EQ(std::string(header.FileName), "folder");
  EXPECT_EQ(RARProcessFile(handle, RAR_EXTRACT, nullptr, destination("f").c_str()), ERAR_SUCCESS);
  EXPECT_FALSE(exists(destination("f")));
  ASSERT_EQ(RARReadHeaderEx(handle, &header), ERAR_SUCCESS);
  ASSERT_EQ(RARProcessFile(handle, RAR_EXTRACT, nullptr, destination("g").c_str()), ERAR_SUCCESS);
  EXPECT_EQ(contentOf(destination("g")), "inside");
  RARCloseArchive(handle);
}

TEST(UnrarArchiveRar4, MembersTheLibraryCannotUnpackAreUnknownFormatAndWriteNothing) {
  qvp_test::TempRoot root;
  RarMember old{"old.txt", std::string("\x8F\x13\xC7packed", 9)};
  old.method = 0x33;  // packed by RAR 2.0
  RarMember solid{"solid.txt", std::string("\x11\x22\x33packed", 9)};
  solid.unpackVersion = 29;
  solid.method = 0x33;
  solid.solid = true;
  qvp_test::RarWriteOptions options;
  options.solidArchive = true;
  root.writeFile("/a.rar", qvp_test::writeRarArchive(RarFormat::RAR4,
                                                     {{"first.txt", "first"}, old, {"next.txt", "next"}, solid,
                                                      {"last.txt", "last"}},
                                                     options));
  qvp_test::makeDirectories(root.path("/out"));
  RAROpenArchiveDataEx data{};
  const std::string archive = root.path("/a.rar");
  data.ArcName = archive.c_str();
  data.OpenMode = RAR_OM_EXTRACT;
  HANDLE handle = RAROpenArchiveEx(&data);
  ASSERT_NE(handle, nullptr);
  const struct {
    const char* name;
    int result;
    unsigned flags;
    const char* content;
  } expected[] = {
      {"first.txt", ERAR_SUCCESS, 0, "first"},
      {"old.txt", ERAR_UNKNOWN_FORMAT, 0, nullptr},
      {"next.txt", ERAR_SUCCESS, 0, "next"},
      {"solid.txt", ERAR_UNKNOWN_FORMAT, RHDF_SOLID, nullptr},
      // libarchive reads nothing after a solid member.
      {"last.txt", ERAR_UNKNOWN_FORMAT, 0, nullptr},
  };
  RARHeaderDataEx header;
  for (const auto& member : expected) {
    SCOPED_TRACE(member.name);
    ASSERT_EQ(RARReadHeaderEx(handle, &header), ERAR_SUCCESS);
    EXPECT_EQ(std::string(header.FileName), member.name);
    EXPECT_EQ(header.Flags & RHDF_SOLID, member.flags);
    const std::string target = root.path(std::string("/out/") + member.name);
    EXPECT_EQ(RARProcessFile(handle, RAR_EXTRACT, nullptr, target.c_str()), member.result);
    if (member.content != nullptr) {
      EXPECT_EQ(contentOf(target), member.content);
    } else {
      EXPECT_FALSE(exists(target));
    }
  }
  EXPECT_EQ(RARReadHeaderEx(handle, &header), ERAR_END_ARCHIVE);
  EXPECT_EQ(RARCloseArchive(handle), ERAR_SUCCESS);
}

TEST_P(UnrarArchive, DamagedHeaderIsBadData) {
  qvp_test::RarWriteOptions options;
  options.badHeaderCrcMember = 1;
  HANDLE handle = open({{"a", "aaa"}, {"b", "bbbb"}}, options);
  ASSERT_NE(handle, nullptr);
  RARHeaderDataEx header;
  ASSERT_EQ(RARReadHeaderEx(handle, &header), ERAR_SUCCESS);
  ASSERT_EQ(RARProcessFile(handle, RAR_SKIP, nullptr, nullptr), ERAR_SUCCESS);
  EXPECT_EQ(RARReadHeaderEx(handle, &header), ERAR_BAD_DATA);
  RARCloseArchive(handle);
}

TEST_P(UnrarArchive, TruncatedDataIsBadDataAndLeavesNoFile) {
  const std::string whole = qvp_test::writeRarArchive(GetParam(), {{"a", "aaa"}, {"big", std::string(5000, 'x')}});
  unsigned int result = 0;
  HANDLE handle = open(whole.substr(0, whole.size() - 3000), result);
  ASSERT_NE(handle, nullptr);
  RARHeaderDataEx header;
  ASSERT_EQ(RARReadHeaderEx(handle, &header), ERAR_SUCCESS);
  ASSERT_EQ(RARProcessFile(handle, RAR_TEST, nullptr, nullptr), ERAR_SUCCESS);
  ASSERT_EQ(RARReadHeaderEx(handle, &header), ERAR_SUCCESS);
  const std::string target = destination("cut");
  EXPECT_EQ(RARProcessFile(handle, RAR_EXTRACT, nullptr, target.c_str()), ERAR_BAD_DATA);
  EXPECT_FALSE(exists(target));
  RARCloseArchive(handle);
}

TEST_P(UnrarArchive, CreatesTheDestinationExclusively) {
  HANDLE handle = open({{"a", "member bytes"}, {"b", "more bytes"}});
  ASSERT_NE(handle, nullptr);
  root_.writeFile("/out/existing", "kept");
  root_.writeFile("/victim", "untouched");
  ASSERT_EQ(symlink(root_.path("/victim").c_str(), destination("link").c_str()), 0);

  RARHeaderDataEx header;
  ASSERT_EQ(RARReadHeaderEx(handle, &header), ERAR_SUCCESS);
  EXPECT_EQ(RARProcessFile(handle, RAR_EXTRACT, nullptr, destination("existing").c_str()), ERAR_ECREATE);
  EXPECT_EQ(root_.readFile("/out/existing"), "kept");
  ASSERT_EQ(RARReadHeaderEx(handle, &header), ERAR_SUCCESS);
  EXPECT_EQ(RARProcessFile(handle, RAR_EXTRACT, nullptr, destination("link").c_str()), ERAR_ECREATE);
  EXPECT_EQ(root_.readFile("/victim"), "untouched");
  RARCloseArchive(handle);
}

// Reads the member whose header was read last with RARReadFileData in pieces of
// `piece` bytes; `result` gets the first answer other than ERAR_SUCCESS.
std::string readFileData(HANDLE handle, size_t piece, int& result, int maxCalls = 10000) {
  std::string data;
  std::vector<char> buffer(piece);
  result = ERAR_SUCCESS;
  for (int call = 0; call < maxCalls; ++call) {
    unsigned int count = 12345;
    result = RARReadFileData(handle, buffer.data(), static_cast<unsigned int>(piece), &count);
    if (result != ERAR_SUCCESS) {
      EXPECT_EQ(count, 0u);
      return data;
    }
    EXPECT_LE(count, piece);
    if (count == 0) return data;
    data.append(buffer.data(), count);
  }
  ADD_FAILURE() << "the member never ended";
  return data;
}

std::string countingText(size_t size) {
  std::string text;
  for (size_t i = 0; text.size() < size; ++i) text += std::to_string(i) + ' ';
  text.resize(size);
  return text;
}

// Every piece size gives the member's bytes, whole blocks and parts of blocks
// alike, and each member ends with 0 before the next header.
TEST_P(UnrarArchive, ReadFileDataGivesEachMembersBytesInAnyPieces) {
  const std::vector<RarMember> members = {{"small.txt", "the first member"},
                                          {"empty", ""},
                                          {"block.txt", countingText(65536)},
                                          {"block-and-one.txt", countingText(65537)},
                                          {"large.bin", countingText(300 * 1024)},
                                          {"last", std::string("\0\1\2", 3)}};
  for (size_t piece : {size_t{1}, size_t{1000}, size_t{65535}, size_t{65536}, size_t{100000}, size_t{262144}}) {
    SCOPED_TRACE(piece);
    HANDLE handle = open(members);
    ASSERT_NE(handle, nullptr);
    RARHeaderDataEx header;
    for (const RarMember& member : members) {
      ASSERT_EQ(RARReadHeaderEx(handle, &header), ERAR_SUCCESS);
      EXPECT_EQ(std::string(header.FileName), member.name);
      int result = ERAR_UNKNOWN;
      const int calls = static_cast<int>(member.data.size() / piece) + 3;
      EXPECT_TRUE(readFileData(handle, piece, result, calls) == member.data) << member.name;
      EXPECT_EQ(result, ERAR_SUCCESS);
      // Past its end the member stays at its end.
      unsigned int count = 1;
      char byte = 0;
      EXPECT_EQ(RARReadFileData(handle, &byte, 1, &count), ERAR_SUCCESS);
      EXPECT_EQ(count, 0u);
    }
    EXPECT_EQ(RARReadHeaderEx(handle, &header), ERAR_END_ARCHIVE);
    EXPECT_EQ(RARCloseArchive(handle), ERAR_SUCCESS);
  }
  // Nothing is written beside the archive.
  EXPECT_TRUE(qvp_test::exists(root_.path("/archive.rar")));
}

// A member left partly read is passed over by the next header.
TEST_P(UnrarArchive, ReadFileDataLeftMidwayIsPassedOver) {
  HANDLE handle = open({{"large.txt", countingText(200 * 1024)}, {"after.txt", "after"}});
  ASSERT_NE(handle, nullptr);
  RARHeaderDataEx header;
  ASSERT_EQ(RARReadHeaderEx(handle, &header), ERAR_SUCCESS);
  char buffer[5000];
  unsigned int count = 0;
  ASSERT_EQ(RARReadFileData(handle, buffer, sizeof buffer, &count), ERAR_SUCCESS);
  EXPECT_EQ(std::string(buffer, count), countingText(5000));
  ASSERT_EQ(RARReadHeaderEx(handle, &header), ERAR_SUCCESS);
  EXPECT_EQ(std::string(header.FileName), "after.txt");
  int result = ERAR_UNKNOWN;
  EXPECT_EQ(readFileData(handle, 4096, result), "after");
  EXPECT_EQ(RARCloseArchive(handle), ERAR_SUCCESS);
}

// The callback sees the same blocks as for extraction; a block it stops is not
// given, nor anything after it, and the next member is read as usual.
TEST_P(UnrarArchive, ReadFileDataShowsEachBlockToTheCallbackFirst) {
  const std::string large = countingText(300 * 1024);
  for (size_t allowed : {large.size(), size_t{100 * 1024}, size_t{65536}, size_t{0}}) {
    for (size_t piece : {size_t{4096}, size_t{65536}, size_t{200000}}) {
      SCOPED_TRACE(std::to_string(allowed) + " allowed, pieces of " + std::to_string(piece));
      HANDLE handle = open({{"large.txt", large}, {"after.txt", "after"}});
      ASSERT_NE(handle, nullptr);
      BlockWatch watch{allowed};
      RARSetCallback(handle, watchBlocks, reinterpret_cast<LPARAM>(&watch));
      RARHeaderDataEx header;
      ASSERT_EQ(RARReadHeaderEx(handle, &header), ERAR_SUCCESS);
      int result = ERAR_SUCCESS;
      const std::string given = readFileData(handle, piece, result);
      EXPECT_EQ(result, allowed == large.size() ? ERAR_SUCCESS : ERAR_UNKNOWN);
      EXPECT_TRUE(given == large.substr(0, watch.seen)) << given.size() << " bytes given";
      // The blocks of extraction: 64 KiB each, so the stop falls at a whole block.
      EXPECT_EQ(watch.seen, allowed >= large.size() ? large.size() : allowed / 65536 * 65536);
      unsigned int count = 1;
      char byte = 0;
      EXPECT_EQ(RARReadFileData(handle, &byte, 1, &count), allowed == large.size() ? ERAR_SUCCESS : ERAR_UNKNOWN);
      EXPECT_EQ(count, 0u);

      RARSetCallback(handle, nullptr, 0);
      ASSERT_EQ(RARReadHeaderEx(handle, &header), ERAR_SUCCESS);
      EXPECT_EQ(std::string(header.FileName), "after.txt");
      EXPECT_EQ(readFileData(handle, piece, result), "after");
      EXPECT_EQ(result, ERAR_SUCCESS);
      EXPECT_EQ(RARCloseArchive(handle), ERAR_SUCCESS);
    }
  }
}

TEST_P(UnrarArchive, ReadFileDataRefusesEncryptedMembersAndGivesNothingOfFolders) {
  RarMember secret{"secret.txt", "not really ciphertext"};
  secret.encrypted = true;
  RarMember folder{"folder", ""};
  folder.directory = true;
  HANDLE handle = open({folder, secret, {"folder/after.txt", "after"}});
  ASSERT_NE(handle, nullptr);
  RARHeaderDataEx header;
  int result = ERAR_UNKNOWN;
  ASSERT_EQ(RARReadHeaderEx(handle, &header), ERAR_SUCCESS);
  EXPECT_EQ(readFileData(handle, 4096, result), "");
  EXPECT_EQ(result, ERAR_SUCCESS);
  ASSERT_EQ(RARReadHeaderEx(handle, &header), ERAR_SUCCESS);
  EXPECT_EQ(readFileData(handle, 4096, result), "");
  EXPECT_EQ(result, ERAR_MISSING_PASSWORD);
  ASSERT_EQ(RARReadHeaderEx(handle, &header), ERAR_SUCCESS);
  EXPECT_EQ(readFileData(handle, 4096, result), "after");
  EXPECT_EQ(result, ERAR_SUCCESS);
  RARCloseArchive(handle);
}

// Damaged data is told after the bytes that came before it, and the member is
// done; a call with no member read is refused.
TEST_P(UnrarArchive, ReadFileDataTellsDamageAfterTheBytesBeforeIt) {
  const std::string big = countingText(200 * 1024);
  const std::string whole = qvp_test::writeRarArchive(GetParam(), {{"a", "aaa"}, {"big", big}});
  unsigned int openResult = 0;
  HANDLE handle = open(whole.substr(0, whole.size() - 100 * 1024), openResult);
  ASSERT_NE(handle, nullptr);
  char byte = 0;
  unsigned int count = 1;
  EXPECT_EQ(RARReadFileData(handle, &byte, 1, &count), ERAR_UNKNOWN);
  EXPECT_EQ(count, 0u);
  RARHeaderDataEx header;
  ASSERT_EQ(RARReadHeaderEx(handle, &header), ERAR_SUCCESS);
  ASSERT_EQ(RARProcessFile(handle, RAR_SKIP, nullptr, nullptr), ERAR_SUCCESS);
  EXPECT_EQ(RARReadFileData(handle, &byte, 1, &count), ERAR_UNKNOWN);
  ASSERT_EQ(RARReadHeaderEx(handle, &header), ERAR_SUCCESS);
  int result = ERAR_SUCCESS;
  const std::string given = readFileData(handle, 100000, result);
  EXPECT_EQ(result, ERAR_BAD_DATA);
  EXPECT_GT(given.size(), 0u);
  EXPECT_LT(given.size(), big.size());
  EXPECT_TRUE(given == big.substr(0, given.size()));
  EXPECT_EQ(RARReadFileData(handle, &byte, 1, &count), ERAR_UNKNOWN);
  EXPECT_EQ(count, 0u);
  RARCloseArchive(handle);
}

INSTANTIATE_TEST_SUITE_P(Formats, UnrarArchive, ::testing::Values(RarFormat::RAR4, RarFormat::RAR5),
                         [](const ::testing::TestParamInfo<RarFormat>& info) {
                           return std::string(qvp_test::rarFormatName(info.param));
                         });

TEST(UnrarArchiveOpen, RefusesWhatIsNoRarArchive) {
  TempRoot root;
  struct Case {
    const char* what;
    std::string bytes;
  };
  const Case cases[] = {{"text", "just some text, no archive"},
                        {"empty file", ""},
                        {"ZIP", std::string("PK\x03\x04", 4) + std::string(40, '\0')}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    root.writeFile("/not.rar", c.bytes);
    const std::string path = root.path("/not.rar");
    RAROpenArchiveDataEx data{};
    data.ArcName = path.c_str();
    data.OpenMode = RAR_OM_EXTRACT;
    EXPECT_EQ(RAROpenArchiveEx(&data), nullptr);
    EXPECT_EQ(data.OpenResult, static_cast<unsigned int>(ERAR_BAD_ARCHIVE));
  }
}

TEST(UnrarArchiveOpen, MissingFileCannotBeOpened) {
  TempRoot root;
  const std::string path = root.path("/absent.rar");
  RAROpenArchiveDataEx data{};
  data.ArcName = path.c_str();
  data.OpenMode = RAR_OM_EXTRACT;
  EXPECT_EQ(RAROpenArchiveEx(&data), nullptr);
  EXPECT_EQ(data.OpenResult, static_cast<unsigned int>(ERAR_EOPEN));
}

}  // namespace
