#include "src/dlp/cap/detect/DictionarySetsHolder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using cf::DictionarySetsHolder;
using cf::EMPTY_SET_INDEX;

TEST(DictionarySetsHolder, InternsOrderedSets) {
  DictionarySetsHolder holder;
  struct Step {
    const char* name;
    unsigned int index;
    unsigned int expected;
    const char* what;
  } steps[] = {
      {"medical", EMPTY_SET_INDEX, 0, "medical alone is new"},
      {"legal", 0, 1, "medical, legal is new"},
      {"medical", 1, 1, "medical is already there"},
      {"medical", EMPTY_SET_INDEX, 0, "medical alone is shared"},
      {"legal", EMPTY_SET_INDEX, 2, "legal alone is new"},
      {"medical", 2, 3, "legal, medical differs from medical, legal"},
      {"Medical", 0, 4, "names compare byte for byte"},
  };
  for (const Step& step : steps) {
    EXPECT_EQ(step.expected, holder.assignDictionarySetIndex(step.name, step.index)) << step.what;
  }
  EXPECT_EQ((std::vector<std::string>{"legal", "medical"}), *holder.getSet(3));
}

TEST(DictionarySetsHolder, EmptyNameIsAppendedAgain) {
  DictionarySetsHolder holder;
  unsigned int first = holder.assignDictionarySetIndex("", EMPTY_SET_INDEX);
  unsigned int second = holder.assignDictionarySetIndex("", first);
  EXPECT_NE(first, second);
  EXPECT_EQ((std::vector<std::string>{"", ""}), *holder.getSet(second));
  // The same steps again find the sets made the first time.
  EXPECT_EQ(first, holder.assignDictionarySetIndex("", EMPTY_SET_INDEX));
  EXPECT_EQ(second, holder.assignDictionarySetIndex("", first));
}

TEST(DictionarySetsHolder, ClearEmptiesTheTable) {
  DictionarySetsHolder holder;
  holder.assignDictionarySetIndex("medical", EMPTY_SET_INDEX);
  holder.clear();
  EXPECT_EQ(0u, holder.size());
  EXPECT_EQ(0u, holder.assignDictionarySetIndex("legal", EMPTY_SET_INDEX));
}

}  // namespace
