// The phone-number validators over realistic Indian, Ukrainian, German and North
// American numbers in the layouts people write: each text must give exactly the
// length that the generator's model of the member's checks expects (0 when the
// text must be refused).

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "support/OracleDriverCases.h"
#include "support/TempRoot.h"

namespace {

const size_t REPORTED_MISMATCHES = 20;
// Every member must accept a fair share of the texts, so that a generator that
// makes only refused texts cannot pass.
const size_t ACCEPTED_SHARE_DIVISOR = 4;

struct Tally {
  size_t accepted = 0;
  size_t refused = 0;
};

TEST(PhoneLayouts, MembersMeasureRealisticNumbersAsTheirChecksSay) {
  qvp_test::TempRoot root;
  const qvp_test::DriverCases cases =
      qvp_test::runDriverCases(root, QVP_PHONE_LAYOUTS_SCRIPT, QVP_IDENTIFIER_ORACLE_DRIVER, 5);
  if (cases.skipped) GTEST_SKIP() << "python3-phonenumbers is not installed";
  ASSERT_FALSE(cases.rows.empty());
  const std::vector<std::vector<std::string>>& rows = cases.rows;
  const std::vector<std::string>& lengths = cases.answers;

  size_t mismatches = 0;
  std::map<std::string, Tally> tallies;
  for (size_t i = 0; i < rows.size(); ++i) {
    const std::vector<std::string>& fields = rows[i];
    ASSERT_NE(lengths[i], "unknown") << fields[0] << " is not in the member table";
    const unsigned long measured = std::stoul(lengths[i]);
    const unsigned long expected = std::stoul(fields[3]);
    Tally& tally = tallies[fields[0]];
    (measured == 0 ? tally.refused : tally.accepted) += 1;
    if (measured != expected && ++mismatches <= REPORTED_MISMATCHES) {
      ADD_FAILURE() << fields[0] << " (" << fields[4] << ") gives " << measured << " for \"" << fields[2]
                    << "\", expected " << expected;
    }
  }
  EXPECT_EQ(mismatches, 0u) << "of " << rows.size() << " texts";

  for (const char* member : {"dlp_is_valid_in_phone", "dlp_is_valid_ua_phone", "dlp_is_valid_de_phone",
                             "dlp_is_valid_us_phone"}) {
    const Tally& tally = tallies[member];
    const size_t total = tally.accepted + tally.refused;
    EXPECT_GE(tally.accepted * ACCEPTED_SHARE_DIVISOR, total)
        << member << " accepts " << tally.accepted << " of " << total << " texts";
    EXPECT_GT(tally.refused, 0u) << member << " refuses none of " << total << " texts";
  }
}

}  // namespace
