// The identity-number validators against python3-stdnum: valid numbers, every
// one-character change and every swap of neighbours, in each layout a member
// reads, must be accepted exactly when stdnum holds them valid. Each group of
// oracles (a module of identifier_oracles/, the larger ones in parts) is one
// test, in a process of its own (see tests/CMakeLists.txt), so that none takes
// long under a sanitizer.

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "support/OracleDriverCases.h"
#include "support/TempRoot.h"

namespace {

class IdentifierOracle : public ::testing::TestWithParam<const char*> {};

TEST_P(IdentifierOracle, MembersAcceptExactlyWhatStdnumHoldsValid) {
  qvp_test::TempRoot root;
  const qvp_test::DriverCases cases =
      qvp_test::runDriverCases(root, QVP_IDENTIFIER_ORACLE_SCRIPT, QVP_IDENTIFIER_ORACLE_DRIVER, 5, {GetParam()});
  if (cases.skipped) GTEST_SKIP() << "python3-stdnum is not installed";
  ASSERT_FALSE(cases.rows.empty());

  size_t mismatches = 0;
  for (size_t i = 0; i < cases.rows.size(); ++i) {
    const std::vector<std::string>& fields = cases.rows[i];
    ASSERT_NE(cases.answers[i], "unknown") << fields[0] << " variant " << fields[1] << " is not in the member table";
    const bool accepted = std::stoul(cases.answers[i]) == fields[2].size();
    const bool valid = fields[3] == "1";
    if (accepted != valid && ++mismatches <= 20) {
      ADD_FAILURE() << fields[0] << " (variant " << fields[1] << ", stdnum " << fields[4] << ") "
                    << (accepted ? "accepts" : "rejects") << " \"" << fields[2] << "\", which stdnum holds "
                    << (valid ? "valid" : "invalid");
    }
  }
  EXPECT_EQ(mismatches, 0u) << "of " << cases.rows.size() << " cases";
}

INSTANTIATE_TEST_SUITE_P(Groups, IdentifierOracle,
                         ::testing::Values("western_europe:1/2", "western_europe:2/2", "central_eastern_europe",
                                           "americas", "asia_africa_oceania", "tax_bank_health:1/3",
                                           "tax_bank_health:2/3", "tax_bank_health:3/3"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           // A test name holds letters, digits and underscores only.
                           std::string name = info.param;
                           for (char& c : name) {
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           }
                           return name;
                         });

}  // namespace
