#include "src/dlp/cap/ActivePolicies.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using cf::ConfigActionType;
using cf::PolicyActionList;
using cf::PolicySet;
using cf::ScannerPolicy;

std::shared_ptr<ScannerPolicy> policyWithIban(const char* name, ConfigActionType action) {
  auto policy = std::make_shared<ScannerPolicy>(name);
  policy->setScanIban(action);
  return policy;
}

const cf::policy::SkipperByIgnoredProp IBAN{&ScannerPolicy::getScanIban};

std::vector<std::string> namesOf(const PolicyActionList& list) {
  std::vector<std::string> names;
  for (const auto& entry : list) names.push_back(entry.first->getName());
  return names;
}

TEST(ActivePolicyForThreat2, KeepsTheScanOrderAndSkipsIgnore) {
  auto report = policyWithIban("Report", cf::CONFIG_ACTION_REPORT);
  auto ignore = policyWithIban("Ignore", cf::CONFIG_ACTION_IGNORE);
  auto block = policyWithIban("Block", cf::CONFIG_ACTION_BLOCK);
  auto blockOnly = policyWithIban("BlockOnly", cf::CONFIG_ACTION_BLOCK_ONLY);
  PolicySet scan{report, ignore, block, blockOnly};

  PolicyActionList out;
  EXPECT_EQ(cf::CONFIG_ACTION_REPORT, cf::active_policy_for_threat2(scan, out, IBAN))
      << "the summary is the first action appended, not the strongest";
  EXPECT_EQ((std::vector<std::string>{"Report", "Block", "BlockOnly"}), namesOf(out));
  EXPECT_EQ(cf::CONFIG_ACTION_REPORT, out[0].second);
  EXPECT_EQ(cf::CONFIG_ACTION_BLOCK, out[1].second);
  EXPECT_EQ(cf::CONFIG_ACTION_BLOCK_ONLY, out[2].second);
  EXPECT_EQ(block, out[1].first) << "the policy is shared, not copied";
}

TEST(ActivePolicyForThreat2, AppendsToWhatTheListHoldsAndNeverDeduplicates) {
  auto block = policyWithIban("Block", cf::CONFIG_ACTION_BLOCK);
  auto earlier = policyWithIban("Earlier", cf::CONFIG_ACTION_REPORT);
  PolicySet scan{block, block};

  PolicyActionList out{{earlier, cf::CONFIG_ACTION_REPORT}};
  EXPECT_EQ(cf::CONFIG_ACTION_BLOCK, cf::active_policy_for_threat2(scan, out, IBAN))
      << "an entry already in the list does not count as appended";
  EXPECT_EQ((std::vector<std::string>{"Earlier", "Block", "Block"}), namesOf(out));
}

TEST(ActivePolicyForThreat2, NoActivePolicyGivesIgnoreAndAnEmptyList) {
  auto ignore = policyWithIban("Ignore", cf::CONFIG_ACTION_IGNORE);
  for (const PolicySet& scan : {PolicySet{}, PolicySet{ignore, ignore}}) {
    PolicyActionList out;
    EXPECT_EQ(cf::CONFIG_ACTION_IGNORE, cf::active_policy_for_threat2(scan, out, IBAN));
    EXPECT_TRUE(out.empty());
  }
}

TEST(ActivePolicyForThreat, FollowsTheCandidatesOrderAndSkipsPoliciesOutsideTheScan) {
  auto first = policyWithIban("First", cf::CONFIG_ACTION_BLOCK);
  auto second = policyWithIban("Second", cf::CONFIG_ACTION_REPORT);
  auto ignored = policyWithIban("Ignored", cf::CONFIG_ACTION_IGNORE);
  auto notInScan = policyWithIban("NotInScan", cf::CONFIG_ACTION_BLOCK);
  // A policy with the same name and action that is not the scan's own object.
  auto lookAlike = policyWithIban("First", cf::CONFIG_ACTION_BLOCK);
  PolicySet scan{first, second, ignored};
  PolicySet candidates{notInScan, lookAlike, cf::NULL_POLICY, ignored, second, first};

  PolicyActionList out;
  EXPECT_EQ(cf::CONFIG_ACTION_REPORT, cf::active_policy_for_threat(scan, candidates, out, IBAN))
      << "the first action in the candidates' order";
  ASSERT_EQ(2u, out.size());
  EXPECT_EQ(second, out[0].first);
  EXPECT_EQ(cf::CONFIG_ACTION_REPORT, out[0].second);
  EXPECT_EQ(first, out[1].first) << "found by pointer, not by name";
  EXPECT_EQ(cf::CONFIG_ACTION_BLOCK, out[1].second);
}

TEST(ActivePolicyForThreat, NoCandidateInTheScanGivesIgnore) {
  auto inScan = policyWithIban("InScan", cf::CONFIG_ACTION_BLOCK);
  auto outside = policyWithIban("Outside", cf::CONFIG_ACTION_BLOCK);
  PolicySet scan{inScan};
  for (const PolicySet& candidates : {PolicySet{}, PolicySet{outside}, PolicySet{cf::NULL_POLICY}}) {
    PolicyActionList out;
    EXPECT_EQ(cf::CONFIG_ACTION_IGNORE, cf::active_policy_for_threat(scan, candidates, out, IBAN));
    EXPECT_TRUE(out.empty());
  }
}

TEST(ActivePolicyForThreat, RepeatedCandidatesAreAllKept) {
  auto policy = policyWithIban("Twice", cf::CONFIG_ACTION_BLOCK_ONLY);
  PolicySet scan{policy};
  PolicyActionList out;
  EXPECT_EQ(cf::CONFIG_ACTION_BLOCK_ONLY, cf::active_policy_for_threat(scan, PolicySet{policy, policy}, out, IBAN));
  EXPECT_EQ(2u, out.size());
}

}  // namespace
