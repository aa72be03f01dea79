#include "src/dlp/cap/data_at_rest/EcFileCrypt.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <optional>
#include <functional>
#include <string>
#include <vector>

#include "dlp/cap/data_at_rest/ContainerTestSupport.h"
#include "src/dlp/cap/data_at_rest/EcError.h"
#include "src/dlp/cap/data_at_rest/EcOpenSslCryptProvider.h"
#include "src/dlp/cap/data_at_rest/FileWipe.h"
#include "src/util/FileDescriptor.h"
#include "src/util/Sha256.h"
#include "support/ForkedChild.h"
#include "support/TempRoot.h"

namespace {

using container_test::exists;
using container_test::hasLogLine;
using container_test::hex;
using container_test::keyFrom;
using container_test::readWhole;
using container_test::runTool;
using container_test::sampleBytes;
using container_test::writeWhole;
using ec_crypt::EcCryptError;
using ec_crypt::EcError;
using ec_crypt::EcFileCrypt;
using ec_crypt::EcIOError;
using ec_crypt::EcKey;

const char PYTHON[] = "/usr/bin/python3";

class EcFileCryptTest : public ::testing::Test {
 protected:
  std::string file(const std::string& name) const { return root.path("/" + name); }
  std::string container(const std::string& name) const { return file(name) + ".qvp_encrypted"; }

  // The code and text of the EcError that `call` throws; {0, ""} when none.
  template <typename Call>
  std::pair<int, std::string> errorOf(Call call) {
    try {
      call();
    } catch (const EcError& error) {
      return {error.getCode(), error.what()};
    }
    return {0, ""};
  }

  // Decodes containers with the python3-cryptography reader (one run for all,
  // as the reader takes a while to start): their plaintexts, in order.
  std::vector<std::string> oracleDecode(const std::vector<std::string>& containers, const EcKey& key) {
    std::vector<std::string> arguments = {PYTHON, container_test::oracleScript(), "decode", hex(key)};
    for (size_t i = 0; i < containers.size(); ++i) {
      const std::string out = file("oracle-decoded-" + std::to_string(i));
      unlink(out.c_str());
      arguments.push_back(containers[i]);
      arguments.push_back(out);
    }
    const container_test::ToolRun run = runTool(arguments);
    EXPECT_EQ(run.exitCode, 0);
    std::vector<std::string> plaintexts;
    for (size_t i = 0; i < containers.size(); ++i) {
      plaintexts.push_back(readWhole(file("oracle-decoded-" + std::to_string(i))));
    }
    return plaintexts;
  }

  qvp_test::TempRoot root;
  EcFileCrypt crypt;
  const EcKey key1 = keyFrom(0x21);
  const EcKey key2 = keyFrom(0x91);
};

TEST_F(EcFileCryptTest, EncryptsAndDecryptsFilesOfEveryLength) {
  const size_t sizes[] = {0, 1, 15, 16, 17, 4095, 4096, 4097, 100000, (1 << 20) + 3};
  std::vector<std::string> contents;
  std::vector<std::string> containers;
  for (size_t size : sizes) {
    SCOPED_TRACE(size);
    contents.push_back(sampleBytes(size, static_cast<unsigned>(size)));
    const std::string path = file("doc-" + std::to_string(size) + ".txt");
    writeWhole(path, contents.back());
    crypt.encryptFile(path, key1, nullptr);
    EXPECT_FALSE(exists(path));
    containers.push_back(path + ".qvp_encrypted");
    EXPECT_EQ(readWhole(containers.back()).size(), 184 + (size / 16 + 1) * 16);
  }
  EXPECT_EQ(oracleDecode(containers, key1), contents);
  for (size_t i = 0; i < containers.size(); ++i) {
    SCOPED_TRACE(sizes[i]);
    crypt.decryptFile(containers[i], key1, false);
    EXPECT_FALSE(exists(containers[i]));
    const std::string path = file("doc-" + std::to_string(sizes[i]) + ".txt");
    EXPECT_EQ(container_test::digestOf(runTool({"/usr/bin/md5sum", path})), container_test::md5Of(contents[i]));
  }
}

// Every name whose container name fits in a folder entry (255 bytes) encrypts
// and decrypts: the temporary outputs' names do not grow with the file's.
TEST_F(EcFileCryptTest, NamesAsLongAsTheirContainersAllowEncryptAndDecrypt) {
  std::string cjk;
  for (int i = 0; i < 78; ++i) cjk += "\xE6\x96\x87";  // U+6587, three bytes each
  const std::vector<std::string> names = {std::string(227, 'a'), std::string(228, 'b'), std::string(241, 'c'), cjk};
  for (const std::string& name : names) {
    SCOPED_TRACE(name.size());
    const std::string folder = file("long-" + std::to_string(name.size()));
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    const std::string path = folder + "/" + name;
    const std::string content = sampleBytes(70000, static_cast<unsigned>(name.size()));
    writeWhole(path, content);
    const auto encrypted = errorOf([&] { crypt.encryptFile(path, key1, nullptr); });
    EXPECT_EQ(encrypted.first, 0) << encrypted.second;
    EXPECT_EQ(runTool({"/bin/ls", "-A", folder}).output, name + ".qvp_encrypted\n");
    const auto decrypted = errorOf([&] { crypt.decryptFile(path + ".qvp_encrypted", key1, false); });
    EXPECT_EQ(decrypted.first, 0) << decrypted.second;
    EXPECT_EQ(readWhole(path), content);
    EXPECT_EQ(runTool({"/bin/ls", "-A", folder}).output, name + "\n");
  }
}

TEST_F(EcFileCryptTest, AnEmptyFileGivesAHeaderAndOnePaddingBlock) {
  writeWhole(file("empty"), "");
  crypt.encryptFile(file("empty"), key1, nullptr);
  EXPECT_FALSE(exists(file("empty")));
  EXPECT_EQ(readWhole(container("empty")).size(), 200u);
}

TEST_F(EcFileCryptTest, EitherClientKeyOpensTheContainer) {
  writeWhole(file("both"), "two keys");
  crypt.encryptFile(file("both"), key1, &key2);
  EXPECT_EQ(oracleDecode({container("both")}, key2), std::vector<std::string>{"two keys"});
  crypt.decryptFile(container("both"), key2, false);
  EXPECT_EQ(readWhole(file("both")), "two keys");
}

TEST_F(EcFileCryptTest, OpensContainersOfAnotherWriter) {
  const std::string content = sampleBytes(70000, 7);
  writeWhole(file("source"), content);
  // Versions 3 and 2 under key 1 alone, and under keys 1 and 2.
  ASSERT_EQ(runTool({PYTHON, container_test::oracleScript(), "build", hex(key1), "-", "3", file("source"),
                     container("v3"), "2", file("source"), container("v2")})
                .exitCode,
            0);
  ASSERT_EQ(runTool({PYTHON, container_test::oracleScript(), "build", hex(key1), hex(key2), "3", file("source"),
                     container("v3-two-keys"), "2", file("source"), container("v2-two-keys")})
                .exitCode,
            0);
  ASSERT_EQ(runTool({PYTHON, container_test::oracleScript(), "build", hex(key1), hex(key2), "4", file("source"),
                     container("v4-two-keys")})
                .exitCode,
            0);
  // Earlier versions are restored, but reported as unverified: anyone can
  // recompute their digests and HMAC.
  using Outcome = EcFileCrypt::DecryptOutcome;
  const struct {
    const char* name;
    const EcKey& key;
    Outcome outcome;
  } cases[] = {{"v3", key1, Outcome::UNVERIFIED_FORMAT},          {"v2", key1, Outcome::UNVERIFIED_FORMAT},
               {"v3-two-keys", key2, Outcome::UNVERIFIED_FORMAT}, {"v2-two-keys", key2, Outcome::UNVERIFIED_FORMAT},
               {"v4-two-keys", key2, Outcome::VERIFIED}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(crypt.decryptFile(container(c.name), c.key, false), c.outcome);
    EXPECT_EQ(readWhole(file(c.name)), content);
    EXPECT_FALSE(exists(container(c.name)));
  }
}

// What a forger can do without a client key: change any byte, and recompute
// whatever needs no key (the plaintext's SHA-256 when the plaintext is known,
// the HMAC of versions 2 and 3, keyed with the header key in the header).
namespace forge {

std::string oldHeaderHmac(const std::string& bytes, int version) {
  ec_crypt::EcOpenSslCryptProvider provider;
  std::string message = bytes.substr(0, 120) + (version == 2 ? std::string() : bytes.substr(152, 32));
  EcKey out;
  provider.hmacCreate(reinterpret_cast<const uint8_t*>(message.data()), message.size(),
                      reinterpret_cast<const uint8_t*>(bytes.data() + 12), 6, out);
  return std::string(reinterpret_cast<const char*>(out.data()), out.size());
}

std::string sha256Of(const std::string& text) {
  qvp::Sha256 digest;
  digest.update(text.data(), text.size());
  uint8_t out[32];
  digest.finalize(out);
  return std::string(reinterpret_cast<const char*>(out), sizeof out);
}

void setVersion(std::string& bytes, int version) { bytes[4] = static_cast<char>(version); }

}  // namespace forge

TEST_F(EcFileCryptTest, ForgedContainersAreRefusedWithNothingWritten) {
  root.enableLog();
  // The amount sits where a flipped initialisation-vector byte changes it.
  const std::string plaintext = "Pay0100.00 to the account of Bob, 2024-03-01, ref 7781";
  std::string changed = plaintext;
  changed[3] = '9';
  const struct {
    const char* name;
    std::function<void(std::string&)> forge;
    int code;
  } cases[] = {
      {"relabel to v2",
       [](std::string& bytes) {
         forge::setVersion(bytes, 2);
         bytes[6] = static_cast<char>(152);
         bytes.erase(152, 32);
         bytes.replace(120, 32, forge::oldHeaderHmac(bytes, 2));
       },
       22},
      {"flip an IV byte",
       [&](std::string& bytes) {
         bytes[11] = static_cast<char>(bytes[11] ^ ('0' ^ '9'));
         bytes.replace(152, 32, forge::sha256Of(changed));
         bytes.replace(120, 32, forge::oldHeaderHmac(bytes, 3));
       },
       22},
      {"flip a body byte", [](std::string& bytes) { bytes.back() = static_cast<char>(bytes.back() ^ 0x40); }, 94},
      {"recompute the old header HMAC",
       [](std::string& bytes) {
         forge::setVersion(bytes, 3);
         bytes.replace(120, 32, forge::oldHeaderHmac(bytes, 3));
       },
       22},
      {"truncate", [](std::string& bytes) { bytes.resize(bytes.size() - 16); }, 94},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string folder = file(std::string("forged-") + c.name);
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    const std::string path = folder + "/payment.txt";
    writeWhole(path, plaintext);
    crypt.encryptFile(path, key1, nullptr);
    std::string bytes = readWhole(path + ".qvp_encrypted");
    c.forge(bytes);
    writeWhole(path + ".qvp_encrypted", bytes);

    const auto error = errorOf([&] { crypt.decryptFile(path + ".qvp_encrypted", key1, false); });
    EXPECT_EQ(error.first, c.code) << error.second;
    EXPECT_FALSE(exists(path)) << "nothing written";
    EXPECT_EQ(readWhole(path + ".qvp_encrypted"), bytes) << "the container untouched";
    EXPECT_EQ(runTool({"/bin/ls", "-A", folder}).output, "payment.txt.qvp_encrypted\n") << "no temporary file left";
  }
}

// A stop reaches a large file between two blocks instead of waiting for its
// end: the output goes, the input stays as it was.
TEST_F(EcFileCryptTest, AStopBetweenBlocksLeavesTheInputAndNoOutput) {
  const std::string content = sampleBytes(5 * 65536 + 7);
  ASSERT_EQ(mkdir(file("stopped").c_str(), 0700), 0);
  const std::string path = file("stopped/big.bin");
  writeWhole(path, content);
  std::atomic<bool> stop{false};
  crypt.setStopFlag(&stop);
  std::vector<uint64_t> seen;
  crypt.setBlockHookForTesting([&](uint64_t done) {
    seen.push_back(done);
    stop = true;
  });
  auto error = errorOf([&] { crypt.encryptFile(path, key1, nullptr); });
  EXPECT_EQ(error.first, ec_crypt::EC_STOPPED);
  EXPECT_EQ(seen, std::vector<uint64_t>{65536}) << "stopped after the first block";
  EXPECT_EQ(readWhole(path), content);
  EXPECT_EQ(runTool({"/bin/ls", "-A", file("stopped")}).output, "big.bin\n");

  stop = false;
  crypt.setBlockHookForTesting(nullptr);
  crypt.encryptFile(path, key1, nullptr);
  const std::string containerBytes = readWhole(path + ".qvp_encrypted");
  crypt.setBlockHookForTesting([&](uint64_t) { stop = true; });
  error = errorOf([&] { crypt.decryptFile(path + ".qvp_encrypted", key1, false); });
  EXPECT_EQ(error.first, ec_crypt::EC_STOPPED);
  EXPECT_EQ(readWhole(path + ".qvp_encrypted"), containerBytes);
  EXPECT_EQ(runTool({"/bin/ls", "-A", file("stopped")}).output, "big.bin.qvp_encrypted\n");
}

// A stop is seen while the plaintext is overwritten: the container stays in
// place, the file stays under the private name its wipe gave it, out of
// reach of whatever opens it by its name, and the next run of the action,
// told what the first one recorded, finishes the wipe.
TEST_F(EcFileCryptTest, AStopDuringTheWipeLeavesTheFileForTheNextRunToFinish) {
  const std::string content = sampleBytes(5 * 65536 + 7);
  ASSERT_EQ(mkdir(file("wiping").c_str(), 0700), 0);
  const std::string path = file("wiping/big.bin");
  writeWhole(path, content);
  struct stat plain;
  ASSERT_EQ(stat(path.c_str(), &plain), 0);
  std::atomic<bool> stop{false};
  crypt.setStopFlag(&stop);
  std::vector<std::string> saved;
  EcFileCrypt::ActionRecord record;
  record.save = [&](const std::string& text) { saved.push_back(text); };
  std::vector<int> passes;
  ec_crypt_util::setWipePassHookForTesting([&](int pass, int) {
    passes.push_back(pass);
    stop = true;
  });
  const qvp::FileDescriptor folder(open(file("wiping").c_str(), O_RDONLY | O_DIRECTORY));
  const auto error = errorOf([&] { crypt.encryptFile(folder.get(), "big.bin", key1, nullptr, &record); });
  ec_crypt_util::setWipePassHookForTesting(nullptr);
  EXPECT_EQ(error.first, ec_crypt::EC_STOPPED) << error.second;
  EXPECT_EQ(passes, std::vector<int>{1}) << "stopped after the first pass";
  const std::string listing = runTool({"/bin/ls", "-A", file("wiping")}).output;
  ASSERT_EQ(listing.size(), std::string(".qvp-retired-12345678\nbig.bin.qvp_encrypted\n").size()) << listing;
  const std::string privateName = listing.substr(0, listing.find('\n'));
  EXPECT_EQ(privateName.compare(0, 13, ".qvp-retired-"), 0) << listing;
  EXPECT_EQ(readWhole(file("wiping/" + privateName)), std::string(content.size(), '\0'))
      << "the file under its private name, overwritten in part";
  EXPECT_EQ(oracleDecode({container("wiping/big.bin")}, key1), std::vector<std::string>{content});
  const std::string digest = hex(readWhole(container("wiping/big.bin")).substr(24, 16));
  EXPECT_EQ(saved, (std::vector<std::string>{
                       "container=" + digest,
                       "container=" + digest + ";wipe=" + std::to_string(plain.st_dev) + ":" +
                           std::to_string(plain.st_ino) + ":" + std::to_string(content.size()) + ":" +
                           std::to_string(plain.st_mtim.tv_sec) + ":" + std::to_string(plain.st_mtim.tv_nsec) + ":" +
                           privateName}))
      << "the container recorded before it was placed, the wipe before the file's name went";

  // Without the record, nothing names the file: the action finds no file.
  EcFileCrypt::ActionRecord none;
  EXPECT_EQ(errorOf([&] { crypt.encryptFile(folder.get(), "big.bin", key1, nullptr, &none); }).first, ENOENT);
  // A program that makes a new file under the name meanwhile keeps it.
  writeWhole(path, "a new file");
  stop = false;
  EXPECT_EQ(errorOf([&] { crypt.encryptFile(folder.get(), "big.bin", key1, nullptr, &record); }).first, 0);
  EXPECT_EQ(runTool({"/bin/ls", "-A", file("wiping")}).output, "big.bin\nbig.bin.qvp_encrypted\n");
  EXPECT_EQ(readWhole(path), "a new file");
  EXPECT_EQ(oracleDecode({container("wiping/big.bin")}, key1), std::vector<std::string>{content});
}

// What happens to a wiped file's private name meanwhile decides whether its
// wipe is finished: only the very file, of the size it had, with no writer.
TEST_F(EcFileCryptTest, AResumedWipeFinishesOnlyTheFileItBegan) {
  const std::string content = sampleBytes(3 * 65536 + 5);
  const struct {
    const char* name;
    // Acts on the folder after the stop: its private name `privateName`.
    std::function<void(const std::string& privateName)> meanwhile;
    int code;
    // The folder's entries after the next run, the private name left out.
    std::string listing;
  } rows[] = {
      {"left as it was", [](const std::string&) {}, 0, "big.bin.qvp_encrypted\n"},
      {"appended to by its private name",
       [&](const std::string& privateName) {
         const int fd = open(file("resumed/" + privateName).c_str(), O_WRONLY | O_APPEND);
         ASSERT_GE(fd, 0);
         ASSERT_EQ(write(fd, "more", 4), 4);
         close(fd);
       },
       ec_crypt::EC_FILE_IN_USE, "big.bin\nbig.bin.qvp_encrypted\n"},
      {"the container gone", [&](const std::string&) { unlink(container("resumed/big.bin").c_str()); },
       0, "big.bin.qvp_encrypted\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    qvp_test::removeTree(file("resumed"));
    ASSERT_EQ(mkdir(file("resumed").c_str(), 0700), 0);
    writeWhole(file("resumed/big.bin"), content);
    std::atomic<bool> stop{false};
    crypt.setStopFlag(&stop);
    EcFileCrypt::ActionRecord record;
    ec_crypt_util::setWipePassHookForTesting([&](int, int) { stop = true; });
    const qvp::FileDescriptor folder(open(file("resumed").c_str(), O_RDONLY | O_DIRECTORY));
    ASSERT_EQ(errorOf([&] { crypt.encryptFile(folder.get(), "big.bin", key1, nullptr, &record); }).first,
              ec_crypt::EC_STOPPED);
    ec_crypt_util::setWipePassHookForTesting(nullptr);
    const std::string listing = runTool({"/bin/ls", "-A", file("resumed")}).output;
    const std::string privateName = listing.substr(0, listing.find('\n'));
    ASSERT_EQ(privateName.compare(0, 13, ".qvp-retired-"), 0) << listing;
    row.meanwhile(privateName);
    const std::string before = readWhole(file("resumed/" + privateName));

    stop = false;
    EXPECT_EQ(errorOf([&] { crypt.encryptFile(folder.get(), "big.bin", key1, nullptr, &record); }).first, row.code);
    EXPECT_EQ(runTool({"/bin/ls", "-A", file("resumed")}).output, row.listing);
    if (row.code != 0) {
      EXPECT_EQ(readWhole(file("resumed/big.bin")), before) << "what it held, under its name again";
      EXPECT_EQ(oracleDecode({container("resumed/big.bin")}, key1), std::vector<std::string>{content});
    }
  }
  crypt.setStopFlag(nullptr);
}

TEST_F(EcFileCryptTest, AVersionFourHeaderRevealsNothingOfTheContent) {
  // Two containers of one short secret: without a client key their headers
  // hold no digest that a guess of the content could be checked against.
  const std::string secret = "Employee SSN: 536-22-1845";
  writeWhole(file("first"), secret);
  writeWhole(file("second"), secret);
  crypt.encryptFile(file("first"), key1, nullptr);
  crypt.encryptFile(file("second"), key1, nullptr);
  const std::string first = readWhole(container("first"));
  const std::string second = readWhole(container("second"));
  EXPECT_EQ(first[4], 4) << "version 4";
  EXPECT_EQ(first.substr(24, 16), first.substr(152, 16)) << "the MD5 field holds the content MAC's first bytes";
  EXPECT_NE(first.substr(152, 32), forge::sha256Of(secret));
  EXPECT_NE(first.substr(24, 16), container_test::unhex(container_test::md5Of(secret)));
  EXPECT_NE(first.substr(24, 16), second.substr(24, 16)) << "identical files, unrelated digests";
  EXPECT_NE(first.substr(152, 32), second.substr(152, 32));
  EXPECT_EQ(oracleDecode({container("first")}, key1), std::vector<std::string>{secret})
      << "a peer reads version 4 as the README describes it";
}

TEST_F(EcFileCryptTest, AContainerIsNotEncryptedTwice) {
  root.enableLog();
  writeWhole(file("twice"), sampleBytes(500));
  crypt.encryptFile(file("twice"), key1, nullptr);
  const std::string before = readWhole(container("twice"));
  const auto error = errorOf([&] { crypt.encryptFile(container("twice"), key1, nullptr); });
  EXPECT_EQ(error.first, 22);
  EXPECT_EQ(error.second, "File is already encrypted!");
  EXPECT_EQ(readWhole(container("twice")), before);
  EXPECT_FALSE(exists(container("twice") + ".qvp_encrypted"));
  EXPECT_TRUE(hasLogLine(root.logText(), "ERROR", "File is already encrypted!"));
}

TEST_F(EcFileCryptTest, AHeaderWithNothingAfterItIsEncryptedLikeAnyFile) {
  writeWhole(file("inner"), sampleBytes(500));
  crypt.encryptFile(file("inner"), key1, nullptr);
  const std::string headerOnly = readWhole(container("inner")).substr(0, 184);
  writeWhole(file("header-only"), headerOnly);
  crypt.encryptFile(file("header-only"), key1, nullptr);
  EXPECT_FALSE(exists(file("header-only")));
  crypt.decryptFile(container("header-only"), key1, false);
  EXPECT_EQ(readWhole(file("header-only")), headerOnly);
}

TEST_F(EcFileCryptTest, DecryptionNamesItsOutput) {
  struct NameCase {
    const char* container;
    bool suffix;
    const char* output;
  };
  const NameCase cases[] = {
      {"a.txt.qvp_encrypted", false, "a.txt"},
      {"b.txt.qvp_encrypted", true, "b.txt.qvp_decrypted"},
      {"c.bin", true, "c.bin.qvp_decrypted"},
  };
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.container);
    writeWhole(file("source"), "named");
    crypt.encryptFile(file("source"), key1, nullptr);
    ASSERT_EQ(rename(container("source").c_str(), file(c.container).c_str()), 0);
    crypt.decryptFile(file(c.container), key1, c.suffix);
    EXPECT_EQ(readWhole(file(c.output)), "named");
    EXPECT_FALSE(exists(file(c.container)));
  }
}

TEST_F(EcFileCryptTest, AnAlteredBodyFailsTheIntegrityCheckAndLeavesNothing) {
  root.enableLog();
  writeWhole(file("altered.txt"), sampleBytes(1000));
  crypt.encryptFile(file("altered.txt"), key1, nullptr);
  std::string bytes = readWhole(container("altered.txt"));
  // A byte of the first body block: the padding at the end stays valid.
  bytes[184 + 3] = static_cast<char>(bytes[184 + 3] ^ 0x40);
  writeWhole(container("altered.txt"), bytes);
  const auto error = errorOf([&] { crypt.decryptFile(container("altered.txt"), key1, false); });
  EXPECT_EQ(error.first, 94);
  EXPECT_EQ(error.second, "File integrity check failure during decryption");
  EXPECT_FALSE(exists(file("altered.txt")));
  EXPECT_EQ(readWhole(container("altered.txt")), bytes);
  // The header itself is still valid.
  EXPECT_NE(crypt.getEncryptionInfo(container("altered.txt")), nullptr);
}

TEST_F(EcFileCryptTest, DecryptionFailuresKeepTheContainer) {
  writeWhole(file("kept"), "kept text");
  crypt.encryptFile(file("kept"), key1, nullptr);
  const std::string bytes = readWhole(container("kept"));

  auto error = errorOf([&] { crypt.decryptFile(container("kept"), key2, false); });
  EXPECT_EQ(error.second, "Wrong key for decryption!");
  // Without the suffix the output would be the container itself.
  ASSERT_EQ(rename(container("kept").c_str(), file("plain-name").c_str()), 0);
  error = errorOf([&] { crypt.decryptFile(file("plain-name"), key1, false); });
  EXPECT_EQ(error.first, EEXIST);
  EXPECT_EQ(error.second, "Failed to open destination file for writing!");
  EXPECT_EQ(readWhole(file("plain-name")), bytes);

  writeWhole(container("not-one"), sampleBytes(300));
  error = errorOf([&] { crypt.decryptFile(container("not-one"), key1, false); });
  EXPECT_EQ(error.first, 22);
  EXPECT_EQ(error.second, "File header failed validation");
  EXPECT_FALSE(exists(file("not-one")));

  error = errorOf([&] { crypt.decryptFile(container("gone"), key1, false); });
  EXPECT_EQ(error.first, ENOENT);
  EXPECT_EQ(error.second, "Failed to open source file for reading!");
}

TEST_F(EcFileCryptTest, EncryptionInfoReadsOnlyContainerNames) {
  root.enableLog();
  // No suffix: none, without opening anything (a FIFO would hold an open).
  ASSERT_EQ(mkfifo(file("fifo").c_str(), 0600), 0);
  EXPECT_EQ(crypt.getEncryptionInfo(file("fifo")), nullptr);
  EXPECT_EQ(crypt.getEncryptionInfo("x"), nullptr);

  writeWhole(file("info"), "information");
  const std::string md5 = container_test::digestOf(runTool({"/usr/bin/md5sum", file("info")}));
  crypt.encryptFile(file("info"), key1, nullptr);
  const auto header = crypt.getEncryptionInfo(container("info"));
  ASSERT_NE(header, nullptr);
  EXPECT_EQ(header->version, 4);
  EXPECT_EQ(header->plainLength(), 11u);
  EXPECT_NE(hex(header->md5, 16), md5) << "no digest in clear";
  EXPECT_EQ(hex(header->md5, 16), hex(reinterpret_cast<const uint8_t*>(readWhole(container("info")).data() + 24), 16));

  writeWhole(container("bad"), "not a header");
  EXPECT_EQ(crypt.getEncryptionInfo(container("bad")), nullptr);
  EXPECT_TRUE(hasLogLine(root.logText(), "WARN", "File header incorrect for: " + container("bad")));

  const auto error = errorOf([&] { crypt.getEncryptionInfo(container("missing")); });
  EXPECT_EQ(error.first, ENOENT);
  EXPECT_EQ(error.second, "Failed to open source file for reading!");
}

TEST_F(EcFileCryptTest, WorksInAnOpenFolder) {
  qvp_test::makeDirectories(file("folder"));
  writeWhole(file("folder/inside.txt"), "inside");
  const qvp::FileDescriptor folder(open(file("folder").c_str(), O_RDONLY | O_DIRECTORY));
  crypt.encryptFile(folder.get(), "inside.txt", key1, nullptr);
  EXPECT_FALSE(exists(file("folder/inside.txt")));
  const auto header = crypt.getEncryptionInfo(folder.get(), "inside.txt.qvp_encrypted");
  ASSERT_NE(header, nullptr);
  crypt.decryptFile(folder.get(), "inside.txt.qvp_encrypted", key1, false);
  EXPECT_EQ(readWhole(file("folder/inside.txt")), "inside");
}

TEST_F(EcFileCryptTest, RefusesLinksSecondNamesAndExistingOutputs) {
  root.enableLog();
  const std::string secret = file("secret");
  writeWhole(secret, "someone else's data");

  // A link in the plaintext's place.
  ASSERT_EQ(symlink(secret.c_str(), file("link").c_str()), 0);
  EXPECT_NE(errorOf([&] { crypt.encryptFile(file("link"), key1, nullptr); }).first, 0);
  EXPECT_FALSE(exists(container("link")));

  // A second name of someone else's file.
  ASSERT_EQ(link(secret.c_str(), file("hard").c_str()), 0);
  auto error = errorOf([&] { crypt.encryptFile(file("hard"), key1, nullptr); });
  EXPECT_EQ(error.first, EMLINK);
  EXPECT_FALSE(exists(container("hard")));
  EXPECT_EQ(readWhole(file("hard")), "someone else's data");
  EXPECT_EQ(readWhole(secret), "someone else's data");

  // A container that exists already, and a link where the container goes.
  writeWhole(file("plain"), "plain text");
  writeWhole(container("plain"), "an older container");
  error = errorOf([&] { crypt.encryptFile(file("plain"), key1, nullptr); });
  EXPECT_EQ(error.first, EEXIST);
  EXPECT_EQ(error.second, "Failed to open destination file for writing");
  EXPECT_EQ(readWhole(container("plain")), "an older container");
  EXPECT_EQ(readWhole(file("plain")), "plain text");
  ASSERT_EQ(unlink(container("plain").c_str()), 0);
  ASSERT_EQ(symlink(file("elsewhere").c_str(), container("plain").c_str()), 0);
  EXPECT_EQ(errorOf([&] { crypt.encryptFile(file("plain"), key1, nullptr); }).first, EEXIST);
  EXPECT_FALSE(exists(file("elsewhere")));
  EXPECT_EQ(readWhole(file("plain")), "plain text");
  ASSERT_EQ(unlink(container("plain").c_str()), 0);

  // A decryption target that exists already.
  crypt.encryptFile(file("plain"), key1, nullptr);
  const std::string containerBytes = readWhole(container("plain"));
  writeWhole(file("plain"), "a newer file");
  error = errorOf([&] { crypt.decryptFile(container("plain"), key1, false); });
  EXPECT_EQ(error.first, EEXIST);
  EXPECT_EQ(error.second, "Failed to open destination file for writing!");
  EXPECT_EQ(readWhole(file("plain")), "a newer file");
  EXPECT_EQ(readWhole(container("plain")), containerBytes);
}

TEST_F(EcFileCryptTest, ALinkSwappedInWhileEncryptingIsRefused) {
  const std::string secret = file("secret");
  writeWhole(secret, "someone else's data");
  writeWhole(file("swapped"), "my data");
  crypt.setBlockHookForTesting([&](uint64_t) {
    rename(file("swapped").c_str(), file("moved-aside").c_str());
    symlink(secret.c_str(), file("swapped").c_str());
  });
  EXPECT_NE(errorOf([&] { crypt.encryptFile(file("swapped"), key1, nullptr); }).first, 0);
  EXPECT_FALSE(exists(container("swapped")));
  EXPECT_EQ(readWhole(secret), "someone else's data");
  EXPECT_EQ(readWhole(file("moved-aside")), "my data");
}

TEST_F(EcFileCryptTest, AFileAppendedToWhileEncryptingKeepsItsPlaintext) {
  root.enableLog();
  const std::string path = file("growing.log");
  writeWhole(path, sampleBytes(10000));
  crypt.setBlockHookForTesting([&](uint64_t) {
    const int fd = open(path.c_str(), O_WRONLY | O_APPEND);
    (void)!write(fd, "appended", 8);
    close(fd);
  });
  const auto error = errorOf([&] { crypt.encryptFile(path, key1, nullptr); });
  EXPECT_EQ(error.first, 16);
  EXPECT_EQ(error.second, "file in use");
  EXPECT_EQ(readWhole(path), sampleBytes(10000) + "appended");
  EXPECT_FALSE(exists(path + ".qvp_encrypted"));
}

TEST_F(EcFileCryptTest, AFullDiskBeforeTheWipeLeavesThePlaintext) {
  const std::string path = file("large.bin");
  const std::string content = sampleBytes(65536);
  writeWhole(path, content);
  // A child whose files may not grow past 16 KiB: writing the container fails.
  const std::optional<int> status = qvp_test::runInForkedChild([&] {
    if (!qvp_test::limitFileSize(16384)) return 100;
    try {
      EcFileCrypt childCrypt;
      childCrypt.encryptFile(path, keyFrom(0x21), nullptr);
    } catch (const EcIOError& error) {
      return error.getCode() == EFBIG ? 0 : 2;
    } catch (...) {
      return 3;
    }
    return 1;
  });
  ASSERT_TRUE(status) << "the child ran";
  ASSERT_TRUE(WIFEXITED(*status));
  EXPECT_EQ(WEXITSTATUS(*status), 0);
  EXPECT_EQ(readWhole(path), content);
  EXPECT_FALSE(exists(path + ".qvp_encrypted"));
}

TEST_F(EcFileCryptTest, TheWipeRunsOverThePlaintextOnceTheContainerIsComplete) {
  const std::string path = file("wiped.txt");
  writeWhole(path, sampleBytes(100000));
  std::vector<int> passes;
  std::vector<size_t> containerSizes;
  ec_crypt_util::setWipePassHookForTesting([&](int pass, int descriptor) {
    struct stat status;
    fstat(descriptor, &status);
    passes.push_back(pass);
    EXPECT_EQ(status.st_size, 100000);
    containerSizes.push_back(readWhole(path + ".qvp_encrypted").size());
  });
  crypt.encryptFile(path, key1, nullptr);
  ec_crypt_util::setWipePassHookForTesting(nullptr);
  EXPECT_EQ(passes, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(containerSizes, (std::vector<size_t>(3, 184 + 100000 / 16 * 16 + 16)));
  EXPECT_FALSE(exists(path));
}

struct stat statusOf(const std::string& path) {
  struct stat status {};
  lstat(path.c_str(), &status);
  return status;
}

TEST_F(EcFileCryptTest, OwnerAndPermissionsTravelWithTheData) {
  if (geteuid() != 0) GTEST_SKIP() << "giving files to another owner needs root";
  const mode_t previousMask = umask(077);
  struct ModeCase {
    mode_t mode;
    mode_t carried;
  };
  const ModeCase cases[] = {{0640, 0640}, {0604, 0604}, {04755, 0755}, {02775, 0775}, {01777, 0777}};
  for (const ModeCase& c : cases) {
    SCOPED_TRACE(c.mode);
    const std::string path = file("owned");
    writeWhole(path, "owned data");
    ASSERT_EQ(chown(path.c_str(), 1234, 5678), 0);
    ASSERT_EQ(chmod(path.c_str(), c.mode), 0);
    crypt.encryptFile(path, key1, nullptr);
    struct stat status = statusOf(path + ".qvp_encrypted");
    EXPECT_EQ(status.st_uid, 1234u);
    EXPECT_EQ(status.st_gid, 5678u);
    EXPECT_EQ(status.st_mode & 07777, c.carried);

    ASSERT_EQ(chown((path + ".qvp_encrypted").c_str(), 4321, 8765), 0);
    ASSERT_EQ(chmod((path + ".qvp_encrypted").c_str(), c.mode), 0);
    crypt.decryptFile(path + ".qvp_encrypted", key1, false);
    status = statusOf(path);
    EXPECT_EQ(status.st_uid, 4321u);
    EXPECT_EQ(status.st_gid, 8765u);
    EXPECT_EQ(status.st_mode & 07777, c.carried);
    EXPECT_EQ(readWhole(path), "owned data");
    unlink(path.c_str());
  }
  umask(previousMask);
}

}  // namespace
