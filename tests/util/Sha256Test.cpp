#include "src/util/Sha256.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "src/util/ShellCommand.h"
#include "src/util/StringUtils.h"
#include "support/TempRoot.h"

namespace {

std::string hexOf(const unsigned char* bytes, size_t length) {
  std::string text;
  qvp::str::hexEncode(bytes, length, text);
  return text;
}

// The digest as the sha256sum tool computes it.
std::string sha256sumOf(const std::string& path) {
  struct Collector {
    std::string text;
    void operator()(const char* piece) { text += piece; }
  } output;
  const char* const argv[] = {"/usr/bin/sha256sum", path.c_str(), nullptr};
  EXPECT_EQ(qvp::runSynchronousCommand(argv, output), 0);
  return output.text.substr(0, 64);
}

TEST(Sha256, DigestsMatchTheTool) {
  qvp_test::TempRoot root;
  const size_t sizes[] = {0, 1, 55, 56, 64, 1000, 100000};
  for (size_t size : sizes) {
    SCOPED_TRACE(size);
    std::string content(size, '\0');
    for (size_t i = 0; i < size; ++i) content[i] = static_cast<char>(i * 7 + size);
    root.writeFile("/data", content);
    qvp::Sha256 digest;
    // In uneven pieces.
    for (size_t at = 0; at < size; at += 333) digest.update(content.data() + at, std::min<size_t>(333, size - at));
    unsigned char out[qvp::Sha256::DIGEST_LENGTH];
    ASSERT_TRUE(digest.finalize(out));
    EXPECT_EQ(hexOf(out, sizeof out), sha256sumOf(root.path("/data")));
  }
}

TEST(Sha256, StartsAgainAfterEachDigest) {
  qvp::Sha256 digest;
  unsigned char first[32];
  unsigned char second[32];
  digest.update("abc", 3);
  ASSERT_TRUE(digest.finalize(first));
  digest.update("abc", 3);
  ASSERT_TRUE(digest.finalize(second));
  EXPECT_EQ(hexOf(first, 32), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(hexOf(second, 32), hexOf(first, 32));
}

}  // namespace
