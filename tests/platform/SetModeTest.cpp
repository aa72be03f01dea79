#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace {

mode_t apply(const char* text, mode_t mode) {
  void* set = setmode(text);
  EXPECT_NE(set, nullptr) << text;
  if (set == nullptr) return 0;
  const mode_t result = getmode(set, mode);
  free(set);
  return result;
}

TEST(SetMode, AppliesChmodModeTexts) {
  const mode_t previousMask = umask(027);
  const struct {
    const char* text;
    mode_t start;
    mode_t expected;
  } cases[] = {
      {"755", 0100600, 0100755},     {"0", 0100644, 0100000},        {"u+x", 0100644, 0100744},
      {"go-w", 0100666, 0100644},    {"a=r", 0100755, 0100444},      {"+x", 0100600, 0100710},
      {"=rw", 0100777, 0100640},     {"o=u", 0100740, 0100747},      {"u-x,g+rx,o-rwx", 0100707, 0100650},
      {"a+X", 0100644, 0100644},     {"a+X", 0100744, 0100755},      {"a+X", 0040700, 0040711},
      {"u+s,g+s", 0100755, 0106755}, {"+t", 0040755, 0041755},       {"ug+w-x", 0100755, 0100665},
  };
  for (const auto& c : cases) EXPECT_EQ(apply(c.text, c.start), c.expected) << c.text << " on 0" << std::oct << c.start;
  umask(previousMask);
}

TEST(SetMode, RefusesTextsItCannotParse) {
  for (const char* text : {"", "u", "u+q", "888", "12345", "u+x,", "z+x", "+x y"}) {
    errno = 0;
    EXPECT_EQ(setmode(text), nullptr) << text;
    EXPECT_EQ(errno, EINVAL) << text;
  }
  EXPECT_EQ(setmode(nullptr), nullptr);
}

}  // namespace
