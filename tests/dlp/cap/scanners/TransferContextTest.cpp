#include "src/dlp/cap/scanners/TransferContext.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "src/dlp/cap/ScannerConfig.h"

namespace {

using cf::ScannerConfig;
using cf::ScannerPolicy;
using cf::tc::TransferContext;

constexpr cf::ConfigActionType BLOCK = cf::CONFIG_ACTION_BLOCK;
constexpr cf::ConfigActionType REPORT = cf::CONFIG_ACTION_REPORT;

std::shared_ptr<ScannerPolicy> policy(const char* name, ScannerPolicy::TransferInfo transfer = {}, int id = 0,
                                      std::vector<std::string> users = {}) {
  auto made = std::make_shared<ScannerPolicy>(name);
  made->setPolicyAction(BLOCK);
  made->setTransferInfo(transfer);
  made->setPolicyId(id);
  made->setUsersList(std::move(users));
  return made;
}

ScannerPolicy::TransferInfo removable(cf::ConfigActionType action = BLOCK) {
  ScannerPolicy::TransferInfo transfer;
  transfer.removableStorage = action;
  return transfer;
}

ScannerPolicy::TransferInfo clipboard() {
  ScannerPolicy::TransferInfo transfer;
  transfer.clipboard = REPORT;
  return transfer;
}

TransferContext context(std::uint8_t flags, const char* appName = nullptr, const std::string& user = "",
                        int devicePolicyId = 0) {
  TransferContext made;
  made.appName = appName;
  made.user = user;
  made.devicePolicyId = devicePolicyId;
  made.flags = flags;
  return made;
}

// The names of the policies selected for `transfer`, in order, joined by ','.
std::string selected(const ScannerConfig& config, const TransferContext& transfer,
                     cf::TransferChannels* channels = nullptr) {
  cf::PolicySet out;
  out.push_back(std::make_shared<ScannerPolicy>("left over"));
  cf::getTransferContextPolicies(config, transfer, out, channels);
  std::string names;
  for (const auto& chosen : out) names += std::string(names.empty() ? "" : ",") + chosen->getName();
  return names;
}

TEST(TransferContext, EachChannelSelectsThePoliciesWatchingIt) {
  ScannerPolicy::TransferInfo shares;
  shares.networkShares = REPORT;
  ScannerPolicy::TransferInfo screen;
  screen.printScreen = BLOCK;
  ScannerPolicy::TransferInfo traffic;
  traffic.networkTraffic = cf::CONFIG_ACTION_BLOCK_ONLY;
  ScannerConfig config(nullptr);
  config.installPolicies({{policy("Shares", shares), ""},
                          {policy("Storage", removable()), ""},
                          {policy("Clipboard", clipboard()), ""},
                          {policy("Screen", screen), ""},
                          {policy("Traffic", traffic), ""},
                          {policy("Nothing"), ""}});

  const struct {
    std::uint8_t flags;
    const char* expected;
  } cases[] = {
      {0, ""},
      {cf::tc::TRANSFER_NETWORK_SHARE, "Shares"},
      {cf::tc::TRANSFER_STORAGE_DEVICE, "Storage"},
      {cf::tc::TRANSFER_CLIPBOARD, "Clipboard"},
      {cf::tc::TRANSFER_PRINT_SCREEN, "Screen"},
      {cf::tc::TRANSFER_NETWORK_TRAFFIC, "Traffic"},
      {cf::tc::TRANSFER_CLIPBOARD | cf::tc::TRANSFER_NETWORK_SHARE, "Shares,Clipboard"},
      {0xff, "Shares,Storage,Clipboard,Screen,Traffic"},
      // Bits that name no channel select nothing.
      {0x08 | 0x20 | 0x80, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(selected(config, context(c.flags)), c.expected) << "flags " << int(c.flags);
  }
}

TEST(TransferContext, StorageDevicesSelectOnlyThePolicyOfTheirDevice) {
  ScannerConfig config(nullptr);
  config.installPolicies({{policy("Default storage", removable(), 0), ""},
                          {policy("Custom 7", removable(REPORT), 7), ""},
                          {policy("Custom 9", removable(), 9), ""},
                          {policy("Not storage", clipboard(), 7), ""}});

  EXPECT_EQ(selected(config, context(cf::tc::TRANSFER_STORAGE_DEVICE, nullptr, "", 0)), "Default storage");
  EXPECT_EQ(selected(config, context(cf::tc::TRANSFER_STORAGE_DEVICE, nullptr, "", 7)), "Custom 7");
  EXPECT_EQ(selected(config, context(cf::tc::TRANSFER_STORAGE_DEVICE, nullptr, "", 8)), "");
}

TEST(TransferContext, AUserListLimitsThePolicyToItsUsers) {
  ScannerConfig config(nullptr);
  config.installPolicies({{policy("Team", clipboard(), 0, {"Alice", "Bob"}), ""},
                          {policy("Everyone", clipboard()), ""}});

  const struct {
    const char* user;
    const char* expected;
  } cases[] = {
      {"alice", "Team,Everyone"},
      {"BOB", "Team,Everyone"},
      {"carol", "Everyone"},
      {"ali", "Everyone"},
      // No user: the lists are not looked at.
      {"", "Team,Everyone"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(selected(config, context(cf::tc::TRANSFER_CLIPBOARD, nullptr, c.user)), c.expected) << c.user;
  }
}

TEST(TransferContext, ApplicationsSelectThePoliciesThatListThem) {
  const auto copies = policy("Copies");
  const auto alsoCopies = policy("Also copies", removable());
  const auto sameName = policy("Copies");
  ScannerConfig config(nullptr);
  config.installPolicies({{copies, "", {{cf::TOVMIRA_PLACEHOLDER, cf::CHANNEL_FILE_TRANSFER}}},
                          {sameName, ""},
                          {alsoCopies, "", {{"tovmira_cap", cf::CHANNEL_FILE_TRANSFER}}}});

  std::vector<const ScannerPolicy*> chosen;
  cf::PolicySet out;
  cf::getTransferContextPolicies(config, context(0, cf::TOVMIRA_PLACEHOLDER), out, nullptr);
  for (const auto& one : out) chosen.push_back(one.get());
  // The listing policy object itself, not one that only shares its name; names
  // compare without case.
  const std::vector<const ScannerPolicy*> expected = {copies.get(), alsoCopies.get()};
  EXPECT_EQ(chosen, expected);
  EXPECT_EQ(out.front(), copies) << "shared with the configuration";

  EXPECT_EQ(selected(config, context(0, "Finder")), "");
  EXPECT_EQ(selected(config, context(0, nullptr)), "");
}

TEST(TransferContext, PoliciesWithoutChannelsApplyOnlyThroughTheirApplications) {
  ScannerConfig config(nullptr);
  config.installPolicies({{policy("Listed"), "", {{"Safari", cf::CHANNEL_FILE_TRANSFER}}}, {policy("Silent"), ""}});

  for (std::uint8_t flags : {0x00, 0x01, 0x02, 0x04, 0x10, 0x40, 0xff}) {
    EXPECT_EQ(selected(config, context(flags)), "") << "flags " << int(flags);
    EXPECT_EQ(selected(config, context(flags, "Safari")), "Listed") << "flags " << int(flags);
  }
}

TEST(TransferContext, TheChannelOutputKeepsTheLastApplicationLookup) {
  ScannerConfig config(nullptr);
  config.installPolicies({{policy("Network only"), "", {{"Mail", cf::CHANNELS_NETWORK}}},
                          {policy("Files"), "", {{"Finder", cf::CHANNEL_FILE_TRANSFER}}},
                          {policy("Clipboard", clipboard()), ""}});

  // Listed only for network traffic: its channels are reported, nothing is chosen.
  cf::TransferChannels channels = 0x80;
  EXPECT_EQ(selected(config, context(0, "Mail"), &channels), "");
  EXPECT_EQ(channels, cf::CHANNELS_NETWORK);

  channels = 0x80;
  EXPECT_EQ(selected(config, context(0, "Finder"), &channels), "Files");
  EXPECT_EQ(channels, cf::CHANNEL_FILE_TRANSFER);

  // Not listed, or no lookup at all: the output stays as it was.
  channels = 0x80;
  EXPECT_EQ(selected(config, context(0, "Preview"), &channels), "");
  EXPECT_EQ(channels, 0x80u);
  EXPECT_EQ(selected(config, context(cf::tc::TRANSFER_CLIPBOARD), &channels), "Clipboard");
  EXPECT_EQ(channels, 0x80u);
}

TEST(TransferContext, MatchAnswersForOnePolicy) {
  const auto team = policy("Team", clipboard(), 0, {"alice"});
  const auto listed = policy("Listed");
  ScannerConfig config(nullptr);
  config.installPolicies({{team, ""}, {listed, "", {{"Safari", cf::CHANNEL_FILE_TRANSFER}}}});

  EXPECT_TRUE(context(cf::tc::TRANSFER_CLIPBOARD, nullptr, "Alice").match(team, config, nullptr));
  EXPECT_FALSE(context(cf::tc::TRANSFER_CLIPBOARD, nullptr, "carol").match(team, config, nullptr));
  EXPECT_FALSE(context(cf::tc::TRANSFER_CLIPBOARD).match(listed, config, nullptr));
  EXPECT_TRUE(context(0, "safari").match(listed, config, nullptr));
  EXPECT_FALSE(context(0, "safari").match(team, config, nullptr));
}

TEST(TransferContext, NothingIsSelectedFromAnEmptyConfiguration) {
  ScannerConfig config(nullptr);
  EXPECT_EQ(selected(config, context(0xff, cf::TOVMIRA_PLACEHOLDER, "alice", 7)), "");
}

}  // namespace
