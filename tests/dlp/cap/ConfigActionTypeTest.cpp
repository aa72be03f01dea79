#include "src/dlp/cap/ConfigActionType.h"

#include <gtest/gtest.h>

namespace {

using cf::ConfigActionType;

TEST(ConfigActionType, ParsesActionWordsOneWay) {
  struct Case {
    const char* text;
    ConfigActionType expected;
  } cases[] = {
      {"0", cf::CONFIG_ACTION_IGNORE},
      {"1", cf::CONFIG_ACTION_BLOCK},
      {"2", cf::CONFIG_ACTION_REPORT},
      {"3", cf::CONFIG_ACTION_BLOCK_ONLY},
      {"2x", cf::CONFIG_ACTION_REPORT},
      {"3abc", cf::CONFIG_ACTION_BLOCK_ONLY},
      {"1block", cf::CONFIG_ACTION_BLOCK},
      {"block", cf::CONFIG_ACTION_BLOCK},
      {"report", cf::CONFIG_ACTION_REPORT},
      {"Block", cf::CONFIG_ACTION_IGNORE},
      {"Report", cf::CONFIG_ACTION_IGNORE},
      {"blocked", cf::CONFIG_ACTION_IGNORE},
      {"reported", cf::CONFIG_ACTION_IGNORE},
      {"block ", cf::CONFIG_ACTION_IGNORE},
      {" 1", cf::CONFIG_ACTION_IGNORE},
      {"4", cf::CONFIG_ACTION_IGNORE},
      {"9", cf::CONFIG_ACTION_IGNORE},
      {"-1", cf::CONFIG_ACTION_IGNORE},
      {"yes", cf::CONFIG_ACTION_IGNORE},
      {"", cf::CONFIG_ACTION_IGNORE},
      {nullptr, cf::CONFIG_ACTION_IGNORE},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.expected, cf::parseConfigAction(c.text)) << (c.text != nullptr ? c.text : "(null)");
  }
}

TEST(ConfigActionType, FlagIsSetUnlessTheTextReadsAsIgnore) {
  struct Case {
    const char* text;
    bool expected;
  } cases[] = {
      {"0", false}, {"block", true}, {"report", true}, {"3", true}, {"yes", false}, {"true", false}, {"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.expected, cf::parseConfigFlag(c.text)) << c.text;
  }
}

TEST(ConfigActionType, NamesActionsForLogLines) {
  struct Case {
    int value;
    const char* name;
  } cases[] = {
      {0, "ignored"}, {1, "blocked"}, {2, "reported"}, {3, "block-only"}, {4, "Unknown!"}, {-1, "Unknown!"},
  };
  for (const auto& c : cases) {
    EXPECT_STREQ(c.name, cf::configActionName(static_cast<ConfigActionType>(c.value))) << c.value;
  }
}

}  // namespace
