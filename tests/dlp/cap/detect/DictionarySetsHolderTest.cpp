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

// A keyword that many policies list in their own word lists gets the empty name
// from each: its set stays one name long, whatever the number of policies.
TEST(DictionarySetsHolder, EmptyNameIsHeldOnce) {
  DictionarySetsHolder holder;
  unsigned int index = holder.assignDictionarySetIndex("", EMPTY_SET_INDEX);
  for (int policy = 1; policy < 1000; ++policy) EXPECT_EQ(index, holder.assignDictionarySetIndex("", index));
  EXPECT_EQ((std::vector<std::string>{""}), *holder.getSet(index));
  EXPECT_EQ(1u, holder.size());
  const unsigned int named = holder.assignDictionarySetIndex("medical", index);
  EXPECT_EQ((std::vector<std::string>{"", "medical"}), *holder.getSet(named));
  EXPECT_EQ(named, holder.assignDictionarySetIndex("", named));
}

TEST(DictionarySetsHolder, ClearEmptiesTheTable) {
  DictionarySetsHolder holder;
  holder.assignDictionarySetIndex("medical", EMPTY_SET_INDEX);
  holder.clear();
  EXPECT_EQ(0u, holder.size());
  EXPECT_EQ(0u, holder.assignDictionarySetIndex("legal", EMPTY_SET_INDEX));
}

}  // namespace
