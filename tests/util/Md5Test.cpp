#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "src/util/Md5.h"

namespace {

using qvp::Md5;

TEST(Md5, ComputesStandardDigests) {
  const struct {
    std::string data;
    const char* digest;
  } cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {std::string(1000000, 'a'), "7707d6ae4e027c70eea2a935c2296f21"},
  };
  for (const auto& c : cases) {
    std::string out;
    Md5::compute(c.data.data(), c.data.size(), out);
    EXPECT_EQ(out, c.digest) << "length " << c.data.size();
  }
}

TEST(Md5, IncrementalUpdatesGiveTheOneCallDigest) {
  const std::string text = "The quick brown fox jumps over the lazy dog";
  Md5 digest;
  for (size_t i = 0; i < text.size(); i += 5) digest.update(text.data() + i, std::min<size_t>(5, text.size() - i));
  std::string hex;
  digest.finalize(hex, true);
  EXPECT_EQ(hex, "9e107d9d372bb6826bd81d3542a419d6");
}

TEST(Md5, FinalizeGivesRawBytesOrHexAndResetStartsAgain) {
  Md5 digest;
  digest.update("abc", 3);
  std::string raw;
  digest.finalize(raw, false);
  ASSERT_EQ(raw.size(), 16u);
  EXPECT_EQ(static_cast<unsigned char>(raw[0]), 0x90);
  EXPECT_EQ(static_cast<unsigned char>(raw[15]), 0x72);

  digest.reset();
  digest.update("unused", 6);
  digest.reset();
  std::string hex;
  digest.finalize(hex, true);
  EXPECT_EQ(hex, "d41d8cd98f00b204e9800998ecf8427e");
}

}  // namespace
