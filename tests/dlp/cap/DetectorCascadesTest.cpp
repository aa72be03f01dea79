#include "src/dlp/cap/DetectorCascades.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "RecordedThreat.h"
#include "src/dlp/cap/ScanContext.h"
#include "src/dlp/cap/ScannerPolicy.h"

namespace {

using cf::ScannerPolicy;
using qvp_test::RecordedThreat;

constexpr std::uint64_t kVisa = ScannerPolicy::VISA;
constexpr std::uint64_t kMastercard = ScannerPolicy::MASTERCARD;
constexpr std::uint64_t kAmex = ScannerPolicy::AMEX;

// The brand's word with its report bit set: found and reported, never blocked.
constexpr std::uint64_t reporting(std::uint64_t brands) { return brands | (brands << 1); }

std::shared_ptr<ScannerPolicy> policyWithCards(const char* name, std::uint64_t cardWord) {
  auto policy = std::make_shared<ScannerPolicy>(name);
  policy->setScanCc(cardWord);
  return policy;
}

// What the callback received, with the whole location it was handed.
struct Finding {
  RecordedThreat threat;
  cf::ThreatLocation location;
};

bool recordFinding(cf::ScanContext& context, cf::ThreatType type, const char* typeName, const char* text,
                   unsigned long length, const char* ruleName, ActionType action, const char* policyName,
                   void* userData, bool hideNotifications, unsigned long long count,
                   const cf::ThreatLocation& location, const contextual::MatchInfo& matchInfo) {
  std::vector<RecordedThreat> one;
  qvp_test::recordThreat(context, type, typeName, text, length, ruleName, action, policyName, &one,
                         hideNotifications, count, location, matchInfo);
  static_cast<std::vector<Finding>*>(userData)->push_back(Finding{one.front(), location});
  return true;
}

class DetectorCascades : public ::testing::Test {
 protected:
  void usePolicies(const cf::PolicySet& policies) { context_.policies = policies; }

  // Runs the digit cascade over exactly the bytes of `text` (an exact-size copy,
  // so a read past the end is a read past the allocation).
  bool scanDigits(const std::string& text) {
    buffer_.assign(text.begin(), text.end());
    return cf::containsSsnOrCc(buffer_.data(), buffer_.size(), context_);
  }

  bool scanTokens(const std::string& text) {
    buffer_.assign(text.begin(), text.end());
    return cf::tokenSearch(buffer_.data(), buffer_.size(), context_);
  }

  // Runs the digit cascade, then the token cascade, over `text`, neither
  // blocking: the type name and text of each finding of either.
  std::vector<std::string> foundByBothCascades(const std::string& text) {
    found_.clear();
    EXPECT_FALSE(scanDigits(text));
    EXPECT_FALSE(scanTokens(text));
    std::vector<std::string> found;
    for (const Finding& finding : found_) found.push_back(finding.threat.typeName + " " + finding.threat.text);
    return found;
  }

  std::vector<std::string> foundTexts() const {
    std::vector<std::string> texts;
    for (const Finding& finding : found_) texts.push_back(finding.threat.text);
    return texts;
  }

  std::vector<unsigned char> buffer_;
  std::vector<Finding> found_;
  cf::ScanContext context_{"/Users/ann/notes.txt",
                           cf::PolicySet{policyWithCards("Cards", reporting(ScannerPolicy::CC_ALL))},
                           nullptr,
                           cf::FILE_OPERATION_TRANSFER,
                           recordFinding,
                           &found_,
                           nullptr,
                           cf::ProcessInfo("Finder"),
                           nullptr,
                           nullptr};
};

TEST_F(DetectorCascades, OffersACardOnlyWhereADigitRunStartsTheBufferOrFollowsADelimiter) {
  struct Case {
    std::string text;
    std::vector<std::string> found;
  };
  const Case cases[] = {
      {"4111111111111111 is mine", {"4111111111111111"}},
      {"card 4111111111111111 ok", {"4111111111111111"}},
      {"card\t4111111111111111\n", {"4111111111111111"}},
      {"card:4111111111111111", {"4111111111111111"}},
      {"\"4111111111111111\"", {"4111111111111111"}},
      {"'4111111111111111'", {"4111111111111111"}},
      {"no=4111111111111111", {"4111111111111111"}},
      {"<4111111111111111>", {"4111111111111111"}},
      {"\xC2\xA0" "4111111111111111", {"4111111111111111"}},
      {"card 4111 1111 1111 1111 ok", {"4111 1111 1111 1111"}},
      // Not at a delimiter: a letter, '-', '/', '.', or the middle of a longer run.
      {"x4111111111111111 no", {}},
      {"ref-4111111111111111", {}},
      {"ref/4111111111111111", {}},
      {"ref.4111111111111111", {}},
      {"94111111111111111 no", {}},
      {"card 94111111111111111", {}},
  };
  for (const Case& c : cases) {
    found_.clear();
    EXPECT_FALSE(scanDigits(c.text)) << c.text;
    EXPECT_EQ(c.found, foundTexts()) << c.text;
  }
}

TEST_F(DetectorCascades, ReportsEveryCardOfTheBufferInOrderWithItsBrandAndPlace) {
  const std::string text = "visa 4111111111111111, mc 5555555555554444; amex 378282246310005.";
  EXPECT_FALSE(scanDigits(text)) << "reported cards do not block";

  ASSERT_EQ(3u, found_.size());
  const struct {
    const char* typeName;
    const char* number;
  } expected[] = {{"credit-card/visa", "4111111111111111"},
                  {"credit-card/mastercard", "5555555555554444"},
                  {"credit-card/amex", "378282246310005"}};
  for (std::size_t n = 0; n < 3; ++n) {
    const Finding& finding = found_[n];
    EXPECT_EQ(expected[n].typeName, finding.threat.typeName);
    EXPECT_EQ(cf::THREAT_CREDIT_CARD, finding.threat.type);
    EXPECT_EQ(expected[n].number, finding.threat.text) << "unmasked, as written";
    EXPECT_EQ(ACTION_TYPE_REPORT, finding.threat.action);
    EXPECT_EQ(buffer_.data() + text.find(expected[n].number), finding.threat.matchStart);
    EXPECT_EQ(buffer_.data(), finding.location.bufferStart);
    EXPECT_EQ(buffer_.data() + buffer_.size(), finding.location.bufferEnd);
    EXPECT_EQ(-1, finding.location.filePosition1);
    EXPECT_EQ(-1, finding.location.filePosition2);
    EXPECT_EQ(-1, finding.location.filePosition3);
  }
}

TEST_F(DetectorCascades, ABlockEndsTheCascadeBeforeTheLaterCards) {
  usePolicies({policyWithCards("Blocks Mastercard", kMastercard | reporting(kVisa | kAmex))});
  const std::string text = "4111111111111111 5555555555554444 378282246310005";

  EXPECT_TRUE(scanDigits(text));
  ASSERT_EQ(2u, found_.size());
  EXPECT_EQ("credit-card/visa", found_[0].threat.typeName);
  EXPECT_EQ(ACTION_TYPE_REPORT, found_[0].threat.action);
  EXPECT_EQ("credit-card/mastercard", found_[1].threat.typeName);
  EXPECT_EQ(ACTION_TYPE_BLOCK, found_[1].threat.action);
}

TEST_F(DetectorCascades, AReportThatRequestsAStopEndsTheCascadeWithoutBlocking) {
  context_.stopWhenThresholdReached = true;
  EXPECT_FALSE(scanDigits("4111111111111111 5555555555554444"));
  ASSERT_EQ(1u, found_.size());
  EXPECT_EQ("4111111111111111", found_[0].threat.text);
  EXPECT_TRUE(context_.stopRequested);
}

TEST_F(DetectorCascades, AStopAlreadyRequestedEndsTheCascadeAtTheFirstCardPosition) {
  context_.stopRequested = true;
  EXPECT_FALSE(scanDigits("text 4111111111111111 5555555555554444"));
  // The card step runs before the stop test at a card position; the cascade then
  // ends there.
  ASSERT_EQ(1u, found_.size());
  EXPECT_EQ("4111111111111111", found_[0].threat.text);
}

TEST_F(DetectorCascades, LooksForTheBrandsOfAnyPolicyAndReportsEachToThePoliciesOfItsBrand) {
  const auto visaReports = policyWithCards("Visa", reporting(kVisa));
  const auto amexReports = policyWithCards("Amex", reporting(kAmex));
  const auto noCards = std::make_shared<ScannerPolicy>("No cards");
  usePolicies({noCards, visaReports, amexReports});

  EXPECT_FALSE(scanDigits("378282246310005 5555555555554444 4111111111111111"));
  ASSERT_EQ(2u, found_.size()) << "no policy looks for Mastercard";
  EXPECT_EQ("credit-card/amex", found_[0].threat.typeName);
  EXPECT_EQ("Amex", found_[0].threat.policyName);
  EXPECT_EQ("credit-card/visa", found_[1].threat.typeName);
  EXPECT_EQ("Visa", found_[1].threat.policyName);
}

TEST_F(DetectorCascades, FindsNothingWithoutAPolicyThatLooksForCards) {
  const std::string text = "4111111111111111 5555555555554444 378282246310005";

  usePolicies({});
  EXPECT_FALSE(scanDigits(text));
  EXPECT_TRUE(found_.empty());

  usePolicies({std::make_shared<ScannerPolicy>("Nothing enabled")});
  EXPECT_FALSE(scanDigits(text));
  EXPECT_TRUE(found_.empty());

  // Report bits alone switch no brand on.
  usePolicies({policyWithCards("Report bits only", kVisa << 1 | kMastercard << 1 | kAmex << 1)});
  EXPECT_FALSE(scanDigits(text));
  EXPECT_TRUE(found_.empty());
}

TEST_F(DetectorCascades, CountsCardsTowardsThePolicyThreshold) {
  const auto policy = policyWithCards("Two cards", reporting(ScannerPolicy::CC_ALL));
  policy->setThreatThreshold(2, false);
  usePolicies({policy});

  EXPECT_FALSE(scanDigits("one 4111111111111111"));
  EXPECT_TRUE(found_.empty()) << "below the threshold";
  EXPECT_FALSE(scanDigits("two 4012888888881881"));
  EXPECT_EQ((std::vector<std::string>{"4111111111111111", "4012888888881881"}), foundTexts());
}

TEST_F(DetectorCascades, TheTokenCascadeDoesNotLookForCards) {
  EXPECT_FALSE(scanTokens("card 4111111111111111 and 5555555555554444"));
  EXPECT_TRUE(found_.empty());
}

TEST_F(DetectorCascades, ShortAndEmptyBuffersFindNothing) {
  for (const std::string& text : {std::string(), std::string("4"), std::string("41111")}) {
    EXPECT_FALSE(scanDigits(text));
    EXPECT_FALSE(scanTokens(text));
  }
  EXPECT_TRUE(found_.empty());
}

TEST_F(DetectorCascades, IdentityNumbersAreFoundByTheirOwnValidatorsInEachCascade) {
  auto policy = std::make_shared<ScannerPolicy>("Identities");
  policy->setScanSsnNormal(cf::CONFIG_ACTION_REPORT);
  policy->setScanDenmarkId(cf::CONFIG_ACTION_REPORT);
  policy->setScanInsuranceNoUk(cf::CONFIG_ACTION_REPORT);
  policy->setScanGermanNewId(cf::CONFIG_ACTION_REPORT);
  usePolicies(cf::PolicySet{policy});

  // A dashed US number, a Danish number after a delimiter, a UK insurance number
  // found from its digits, and a broken Danish number that is not found.
  EXPECT_FALSE(scanDigits("ssn 123-45-6789, cpr 311299-1234, nin AB 12 34 56 C, bad 320199-1234"));
  std::vector<std::string> types;
  for (const Finding& finding : found_) types.push_back(finding.threat.typeName);
  EXPECT_EQ(types, (std::vector<std::string>{"ssn/us", "id/dk", "ssn/gb"})) << ::testing::PrintToString(foundTexts());

  // The new German identity card is looked for at token starts.
  found_.clear();
  EXPECT_FALSE(scanTokens("card T220001293 issued"));
  ASSERT_EQ(found_.size(), 1u);
  EXPECT_EQ(found_.front().threat.typeName, std::string("id/de/new"));
  EXPECT_EQ(found_.front().threat.text, std::string("T220001293"));
}

TEST_F(DetectorCascades, AnIdentityNumberClosingASentenceIsFoundWhole) {
  auto policy = std::make_shared<ScannerPolicy>("Identities");
  policy->setScanDenmarkId(cf::CONFIG_ACTION_REPORT);
  usePolicies(cf::PolicySet{policy});

  EXPECT_FALSE(scanDigits("Her number is 311299-1234. His is 150203-4567; 250390-4821.5 is a version"));
  EXPECT_EQ(foundTexts(), (std::vector<std::string>{"311299-1234", "150203-4567"}));
}

// Ids, counts and times in log lines, records and query strings are often ten
// bare digits after an identifier label and ':', or after '='; people write
// phone numbers with separators, brackets or a country code, or name them.
TEST_F(DetectorCascades, TenBareDigitsAfterAnIdentifierLabelAreNoPhoneNumber) {
  auto policy = std::make_shared<ScannerPolicy>("Phones");
  policy->setScanUsPhone(cf::CONFIG_ACTION_REPORT);
  policy->setScanIndiaPhone(cf::CONFIG_ACTION_REPORT);
  usePolicies(cf::PolicySet{policy});
  const std::vector<std::string> us = {"phone-number/us 9703905715"};
  const std::vector<std::string> none;
  const struct {
    std::string text;
    std::vector<std::string> found;  // type name and text of each finding
  } cases[] = {
      {"call 9703905715 today", us},
      {"phone=970-390-5715", {"phone-number/us 970-390-5715"}},
      {"phone=19703905715", {"phone-number/us 19703905715"}},
      {"id = 9703905715", us},
      {"id=9703905715", none},
      {"user=9876543210", none},
      {"ID:9703905715", none},
      {"id: 9703905715", none},
      {"ID:  9703905715", none},
      {"ID:\t9703905715", none},
      {"request_id:9703905715", none},
      {"orderId: 9703905715", none},
      {"Customer ref: 9703905715", none},
      {"2024-05-01 10:22:31 pid: 9703905715", none},
      {"uid: 9876543210", none},
      {"key: 9703905715", none},
      {"code: 9703905715", none},
      {"seq: 9703905715", none},
      {"Order: 9703905715", none},
      {"count: 9703905715", none},
      {"status: 9703905715", none},
      // A label that names a phone keeps its number, after ':' or '='.
      {"Phone number: 9703905715", us},
      {"Mobile number: 9703905715", us},
      {"Home: 9703905715", us},
      {"Work: 9703905715", us},
      {"Office: 9703905715", us},
      {"Ph: 9703905715", us},
      {"Mob: 9703905715", us},
      {"WhatsApp: 9703905715", us},
      {"Emergency: 9703905715", us},
      {"Emergency contact ID:\t9703905715", us},
      {"Phone=9703905715", us},
      {"HomePhone=9703905715", us},
      {"Tel: 9703905715", us},
      {"phone:9703905715", us},
      // Any other label leaves the answer to the validator.
      {": 9703905715", us},
      {"Name: 9703905715", us},
      {"user: 9876543210", {"phone-number/in 9876543210"}},
      {"call 9876543210 today", {"phone-number/in 9876543210"}},
      {"user=09876543210", {"phone-number/in 09876543210"}},
      {"user=9876-543210", {"phone-number/in 9876-543210"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.found, foundByBothCascades(c.text));
  }
}

// A number written with '+' and its country code is one number, found whole
// by its country's check; the digit groups inside it are no numbers of their
// own.
TEST_F(DetectorCascades, PhoneNumbersWithTheirCountryCodeAreFoundWhole) {
  auto policy = std::make_shared<ScannerPolicy>("Phones");
  policy->setScanUsPhone(cf::CONFIG_ACTION_REPORT);
  policy->setScanIndiaPhone(cf::CONFIG_ACTION_REPORT);
  policy->setScanUkrainePhone(cf::CONFIG_ACTION_REPORT);
  policy->setScanGermanLocalPhone(cf::CONFIG_ACTION_REPORT);
  usePolicies(cf::PolicySet{policy});
  const struct {
    std::string text;
    std::vector<std::string> found;  // type name and text of each finding
  } cases[] = {
      {"+19703905715", {"phone-number/us +19703905715"}},
      {"phone: +19703905715", {"phone-number/us +19703905715"}},
      {"+1-970-390-5715", {"phone-number/us +1-970-390-5715"}},
      {"Call +1 970 390 5715 today", {"phone-number/us +1 970 390 5715"}},
      {"Office +1 (970) 390-5715.", {"phone-number/us +1 (970) 390-5715"}},
      {"1 970 390 5715", {"phone-number/us 1 970 390 5715"}},
      {"+919876543210", {"phone-number/in +919876543210"}},
      {"+91 9876543210", {"phone-number/in +91 9876543210"}},
      {"mobile:+91-98765 43210", {"phone-number/in +91-98765 43210"}},
      {"+380 44 123 45 67", {"phone-number/ua +380 44 123 45 67"}},
      {"+38 (044) 123-45-67", {"phone-number/ua +38 (044) 123-45-67"}},
      {"+49 30 9586473", {"phone-number/de +49 30 9586473"}},
      {"Tel. +49 (0)30 9586473", {"phone-number/de +49 (0)30 9586473"}},
      // The '+' belongs to the number only where a number may begin.
      {"x+19703905715", {}},
      {"x+919876543210", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.found, foundByBothCascades(c.text));
  }
}

}  // namespace
