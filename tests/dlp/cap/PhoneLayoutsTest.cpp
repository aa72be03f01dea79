// The phone-number validators over realistic Indian, Ukrainian, German and North
// American numbers in the layouts people write: each text must give exactly the
// length that the generator's model of the member's checks expects (0 when the
// text must be refused).

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/ChildProcess.h"
#include "support/TempRoot.h"

namespace {

const char PYTHON[] = "/usr/bin/python3";
const int SKIPPED_EXIT = 77;
const size_t REPORTED_MISMATCHES = 20;
// Every member must accept a fair share of the texts, so that a generator that
// makes only refused texts cannot pass.
const size_t ACCEPTED_SHARE_DIVISOR = 4;

std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::istringstream in(text);
  std::string part;
  while (std::getline(in, part, separator)) parts.push_back(part);
  return parts;
}

struct Tally {
  size_t accepted = 0;
  size_t refused = 0;
};

TEST(PhoneLayouts, MembersMeasureRealisticNumbersAsTheirChecksSay) {
  qvp_test::TempRoot root;
  const qvp_test::RunResult cases = qvp_test::runToEnd(PYTHON, {QVP_PHONE_LAYOUTS_SCRIPT}, 120000);
  if (cases.exitCode == SKIPPED_EXIT) GTEST_SKIP() << "python3-phonenumbers is not installed";
  ASSERT_EQ(cases.exitCode, 0) << "the case generator failed";
  const std::vector<std::string> lines = split(cases.output, '\n');
  ASSERT_FALSE(lines.empty());
  std::vector<std::vector<std::string>> rows;
  const std::string caseFile = root.path("/tmp/phone-cases.txt");
  {
    std::ofstream out(caseFile, std::ios::binary);
    for (const std::string& line : lines) {
      rows.push_back(split(line, '\t'));
      const std::vector<std::string>& fields = rows.back();
      ASSERT_EQ(fields.size(), 5u) << line;
      out << fields[0] << '\t' << fields[1] << '\t' << fields[2] << '\n';
    }
  }
  const qvp_test::RunResult results = qvp_test::runToEnd(QVP_IDENTIFIER_ORACLE_DRIVER, {caseFile}, 120000);
  ASSERT_EQ(results.exitCode, 0);
  const std::vector<std::string> lengths = split(results.output, '\n');
  ASSERT_EQ(lengths.size(), rows.size());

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
