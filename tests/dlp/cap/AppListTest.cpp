#include "src/dlp/cap/AppList.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using cf::AppList;
using cf::ScannerPolicy;
using cf::TransferChannels;

std::shared_ptr<const ScannerPolicy> makePolicy(const char* name) { return std::make_shared<ScannerPolicy>(name); }

const TransferChannels UNTOUCHED = 0xDEAD;

TEST(AppList, StartsEmptyWithFileTransfersEnabled) {
  AppList list;
  EXPECT_EQ(0u, list.size());
  EXPECT_EQ(cf::CHANNEL_FILE_TRANSFER, list.getEnabledChannels());
  TransferChannels channels = UNTOUCHED;
  EXPECT_EQ(nullptr, list.search("Editor", cf::CHANNEL_FILE_TRANSFER, &channels));
  EXPECT_EQ(UNTOUCHED, channels);
}

TEST(AppList, NamesMatchRegardlessOfCase) {
  auto first = makePolicy("first");
  auto second = makePolicy("second");
  AppList list;
  list.add("Editor", cf::CHANNEL_FILE_TRANSFER, first);
  list.add("editor", cf::CHANNEL_NETWORK_SECOND, second);

  EXPECT_EQ(1u, list.size());
  EXPECT_EQ(std::vector<std::string>{"Editor"}, list.getAppsForChannel(cf::CHANNELS_ALL));
  const char* spellings[] = {"Editor", "editor", "EDITOR", "eDiToR"};
  for (const char* name : spellings) {
    TransferChannels channels = UNTOUCHED;
    const cf::PolicySet* set = list.search(name, cf::CHANNEL_FILE_TRANSFER, &channels);
    ASSERT_NE(nullptr, set) << name;
    ASSERT_EQ(2u, set->size()) << name;
    EXPECT_EQ(first, (*set)[0]);
    EXPECT_EQ(second, (*set)[1]);
    EXPECT_EQ(cf::CHANNEL_FILE_TRANSFER | cf::CHANNEL_NETWORK_SECOND, channels) << name;
  }
  EXPECT_EQ(nullptr, list.search("Editor2", cf::CHANNEL_FILE_TRANSFER, nullptr));
  EXPECT_EQ(nullptr, list.search("Edito", cf::CHANNEL_FILE_TRANSFER, nullptr));
}

TEST(AppList, SamePolicyTwiceStaysOnce) {
  auto policy = makePolicy("p");
  AppList list;
  list.add("Editor", cf::CHANNEL_FILE_TRANSFER, policy);
  list.add("EDITOR", cf::CHANNEL_FILE_TRANSFER, policy);
  const cf::PolicySet* set = list.search("editor", cf::CHANNEL_FILE_TRANSFER, nullptr);
  ASSERT_NE(nullptr, set);
  EXPECT_EQ(1u, set->size());
}

TEST(AppList, KeepsNamesInCaseInsensitiveOrder) {
  auto policy = makePolicy("p");
  AppList list;
  for (const char* name : {"b", "A", "c", "Ab", "a0"}) {
    list.add(name, cf::CHANNEL_FILE_TRANSFER, policy);
  }
  EXPECT_EQ((std::vector<std::string>{"A", "a0", "Ab", "b", "c"}), list.getAppsForChannel(cf::CHANNELS_ALL));
}

TEST(AppList, ApplicationsWithTheSamePoliciesShareOneSet) {
  auto a = makePolicy("A");
  auto b = makePolicy("B");
  AppList list;
  list.add("one", cf::CHANNEL_FILE_TRANSFER, a);
  list.add("two", cf::CHANNEL_FILE_TRANSFER, a);
  list.add("one", cf::CHANNEL_FILE_TRANSFER, b);
  list.add("two", cf::CHANNEL_FILE_TRANSFER, b);
  list.add("three", cf::CHANNEL_FILE_TRANSFER, b);
  list.add("three", cf::CHANNEL_FILE_TRANSFER, a);
  EXPECT_EQ(list.search("one", cf::CHANNEL_FILE_TRANSFER, nullptr),
            list.search("two", cf::CHANNEL_FILE_TRANSFER, nullptr));
  EXPECT_NE(list.search("one", cf::CHANNEL_FILE_TRANSFER, nullptr),
            list.search("three", cf::CHANNEL_FILE_TRANSFER, nullptr));
}

// Whether an application gets its policies depends on the channel asked for, its
// own channels and whether network DLP (channels 2 and 4) is enabled.
TEST(AppList, SearchesByChannel) {
  struct Case {
    TransferChannels appChannels;
    TransferChannels enabled;
    TransferChannels asked;
    bool found;
  } cases[] = {
      {1 | 2, 1, 1, true},   {1 | 2, 7, 1, false}, {1, 7, 1, true},   {4, 1, 1, false}, {4, 1, 4, true},
      {2, 7, 2, false},      {1, 1, 2, false},     {1, 1, 1 | 2, true}, {0, 1, 7, false}, {0, 7, 7, false},
      {8, 1, 8, true},       {8, 7, 8, true},
  };
  auto policy = makePolicy("p");
  for (const Case& c : cases) {
    AppList list;
    list.setEnabledChannels(c.enabled);
    list.add("app", c.appChannels, policy);
    TransferChannels channels = UNTOUCHED;
    const cf::PolicySet* set = list.search("APP", c.asked, &channels);
    EXPECT_EQ(c.found, set != nullptr) << "app " << c.appChannels << " enabled " << c.enabled << " asked "
                                       << c.asked;
    EXPECT_EQ(c.appChannels, channels) << "channels are reported whenever the application is listed";
  }
}

TEST(AppList, ChannelZeroIsListedButNeverReturned) {
  AppList list;
  list.add("idle", 0, makePolicy("p"));
  EXPECT_EQ(1u, list.size());
  EXPECT_EQ(nullptr, list.search("idle", cf::CHANNELS_ALL, nullptr));
  EXPECT_TRUE(list.getAppsForChannel(cf::CHANNELS_ALL).empty());
}

TEST(AppList, ListsApplicationsForNetworkChannels) {
  auto policy = makePolicy("p");
  AppList list;
  list.add("mail", cf::CHANNEL_NETWORK_FIRST, policy);
  list.add("zip", cf::CHANNEL_FILE_TRANSFER, policy);
  list.add("web", cf::CHANNEL_NETWORK_SECOND | cf::CHANNEL_FILE_TRANSFER, policy);
  EXPECT_EQ((std::vector<std::string>{"mail", "web"}), list.getAppsForChannel(cf::CHANNELS_NETWORK));
  EXPECT_EQ((std::vector<std::string>{"web", "zip"}), list.getAppsForChannel(cf::CHANNEL_FILE_TRANSFER));
}

TEST(AppList, ClearKeepsTheEnabledChannels) {
  auto policy = makePolicy("p");
  AppList list;
  list.setEnabledChannels(cf::CHANNELS_ALL);
  list.add("app", cf::CHANNEL_FILE_TRANSFER, policy);
  list.clear();
  EXPECT_EQ(0u, list.size());
  EXPECT_EQ(cf::CHANNELS_ALL, list.getEnabledChannels());
  EXPECT_EQ(nullptr, list.search("app", cf::CHANNEL_FILE_TRANSFER, nullptr));
  EXPECT_EQ(1, policy.use_count()) << "clearing releases the list's shares of the policy";
}

TEST(AppList, NullNameIsNeitherAddedNorFound) {
  AppList list;
  list.add(nullptr, cf::CHANNEL_FILE_TRANSFER, makePolicy("p"));
  EXPECT_EQ(0u, list.size());
  EXPECT_EQ(nullptr, list.search(nullptr, cf::CHANNEL_FILE_TRANSFER, nullptr));
}

}  // namespace
