#include "src/util/SecureBuf.h"

#include <gtest/gtest.h>

#include <cstring>
#include <new>

namespace {

using Key = qvp::SecureBuf<32>;

bool allZero(const unsigned char* bytes, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    if (bytes[i] != 0) return false;
  }
  return true;
}

TEST(SecureBuf, StartsZeroedWithItsFixedSize) {
  const Key key;
  EXPECT_EQ(key.size(), 32u);
  EXPECT_EQ(Key::LENGTH, 32u);
  EXPECT_TRUE(allZero(key.data(), key.size()));
}

TEST(SecureBuf, TakesAtMostItsSizeOfTheGivenBytes) {
  const unsigned char bytes[40] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20,
                                   21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40};
  const Key full(bytes, sizeof bytes);
  EXPECT_EQ(memcmp(full.data(), bytes, 32), 0);
  const Key partial(bytes, 4);
  EXPECT_EQ(partial[3], 4);
  EXPECT_TRUE(allZero(partial.data() + 4, 28));

  Key copy(full);
  EXPECT_EQ(memcmp(copy.data(), bytes, 32), 0);
  copy = partial;
  EXPECT_EQ(memcmp(copy.data(), partial.data(), 32), 0);
  copy.clear();
  EXPECT_TRUE(allZero(copy.data(), copy.size()));
}

TEST(SecureBuf, IsWipedWhenItGoes) {
  alignas(Key) unsigned char storage[sizeof(Key)];
  Key* key = new (storage) Key;
  memset(key->data(), 0xA5, key->size());
  key->~Key();
  EXPECT_TRUE(allZero(storage, sizeof storage));
}

}  // namespace
