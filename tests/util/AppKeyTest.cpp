#include "src/util/AppKey.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "src/util/StringUtils.h"

namespace {

std::string keyFor(const std::string& context, size_t length = 32) {
  std::string key(length, '\0');
  qvp::gen_app_key(reinterpret_cast<unsigned char*>(&key[0]), length,
                   reinterpret_cast<const unsigned char*>(context.data()), context.size());
  return key;
}

std::string hex(const std::string& bytes) {
  std::string out;
  qvp::str::hexEncode(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), out);
  return out;
}

TEST(AppKey, SameContextGivesSameKey) {
  EXPECT_EQ(keyFor("engine"), keyFor("engine"));
  EXPECT_EQ(keyFor(""), keyFor(""));
}

// Secret values already stored depend on these keys: a change of the derivation
// would make them unreadable.
TEST(AppKey, BuiltInMaterialGivesTheKnownKeys) {
  EXPECT_EQ(hex(keyFor("")), "601072760181cd8283c6d56d9c571f1028f48ffbde2d522ebffc0e8a0f013f3f");
  EXPECT_EQ(hex(keyFor("cap-engine")), "111637f351f431cc2464c026bb5ac1386f9ab37ee44ee7ba21c1e32d4b0e3e49");
}

TEST(AppKey, DifferentContextsGiveDifferentKeys) {
  const char* const contexts[] = {
      "", "a", "b", "ab", "ba", "abcdef", "abcdeg", "context-one-0001", "context-one-0002", "a much longer context text",
  };
  for (const char* first : contexts) {
    for (const char* second : contexts) {
      if (std::strcmp(first, second) == 0) continue;
      EXPECT_NE(keyFor(first), keyFor(second)) << "'" << first << "' and '" << second << "'";
    }
  }
}

TEST(AppKey, NullContextIsTheEmptyContext) {
  std::string key(32, 'x');
  qvp::gen_app_key(reinterpret_cast<unsigned char*>(&key[0]), key.size(), nullptr, 5);
  EXPECT_EQ(key, keyFor(""));
}

TEST(AppKey, WritesExactlyTheRequestedLength) {
  unsigned char buffer[12];
  std::memset(buffer, 0xee, sizeof(buffer));
  const std::string context = "ctx";
  qvp::gen_app_key(buffer, 7, reinterpret_cast<const unsigned char*>(context.data()), context.size());
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 7), keyFor(context, 32).substr(0, 7));
  for (size_t i = 7; i < sizeof(buffer); ++i) EXPECT_EQ(buffer[i], 0xee) << "byte " << i;
}

TEST(AppKey, OtherSeedMaterialGivesOtherKey) {
  unsigned char seed[qvp::APP_KEY_SEED_LENGTH];
  std::memcpy(seed, qvp::APP_KEY_BUILT_IN_SEED, sizeof(seed));
  seed[sizeof(seed) - 1] ^= 1;
  std::string key(32, '\0');
  const std::string context = "engine";
  qvp::gen_app_key(reinterpret_cast<unsigned char*>(&key[0]), key.size(),
                   reinterpret_cast<const unsigned char*>(context.data()), context.size(), seed);
  EXPECT_NE(key, keyFor(context));

  qvp::gen_app_key(reinterpret_cast<unsigned char*>(&key[0]), key.size(),
                   reinterpret_cast<const unsigned char*>(context.data()), context.size(),
                   qvp::APP_KEY_BUILT_IN_SEED);
  EXPECT_EQ(key, keyFor(context));
}

}  // namespace
