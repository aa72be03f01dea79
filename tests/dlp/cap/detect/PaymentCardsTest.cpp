#include "src/dlp/cap/detect/PaymentCards.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/dlp/cap/RecordedThreat.h"
#include "src/dlp/cap/ScanContext.h"
#include "src/dlp/cap/detect/dlp.h"

namespace {

using cf::ScannerPolicy;

// Every brand, each to block.
constexpr std::uint64_t kAllBrands = ScannerPolicy::CC_ALL;

using ReportedThreat = qvp_test::RecordedThreat;
using qvp_test::recordThreat;

std::shared_ptr<ScannerPolicy> policyWithCards(const char* name, std::uint64_t cardWord) {
  auto policy = std::make_shared<ScannerPolicy>(name);
  policy->setScanCc(cardWord);
  return policy;
}

// The number with a Luhn check digit appended, computed independently of the
// validator under test.
std::string withCheckDigit(const std::string& payload) {
  int sum = 0;
  bool doubled = true;
  for (auto digit = payload.rbegin(); digit != payload.rend(); ++digit) {
    int value = *digit - '0';
    if (doubled) {
      value = value * 2 > 9 ? value * 2 - 9 : value * 2;
    }
    sum += value;
    doubled = !doubled;
  }
  return payload + static_cast<char>('0' + (10 - sum % 10) % 10);
}

// A Luhn-valid number of `digits` digits that starts with `prefix`.
std::string cardNumber(const std::string& prefix, std::size_t digits) {
  return withCheckDigit(prefix + std::string(digits - 1 - prefix.size(), '0'));
}

class PaymentCards : public ::testing::Test {
 protected:
  // Runs the validator over exactly the bytes of `text` (an exact-size copy, so a
  // read past the end is a read past the allocation).
  int validate(const std::string& text, std::uint64_t cardMask = kAllBrands) {
    buffer_.assign(text.begin(), text.end());
    location_ = {buffer_.data(), buffer_.data() + buffer_.size(), buffer_.data(), 0, -1, -1, -1};
    return dlp_is_valid_cc(buffer_.data(), buffer_.size(), cardMask, context_, location_);
  }

  void usePolicies(const cf::PolicySet& policies) { context_.policies = policies; }

  std::vector<unsigned char> buffer_;
  cf::ThreatLocation location_{};
  std::vector<ReportedThreat> reported_;
  cf::ScanContext context_{"/Users/ann/cards.txt",
                           cf::PolicySet{policyWithCards("Cards", kAllBrands)},
                           nullptr,
                           cf::FILE_OPERATION_TRANSFER,
                           recordThreat,
                           &reported_,
                           nullptr,
                           cf::ProcessInfo("Finder"),
                           nullptr,
                           nullptr};
};

TEST_F(PaymentCards, RecognisesEveryBrandByPrefixAndLength) {
  struct Case {
    std::string number;
    const char* threatName;
    const char* ruleName;
  };
  const Case cases[] = {
      {"4111111111111111", "credit-card/visa", "VISA"},
      {"4012888888881881", "credit-card/visa", "VISA"},
      {"5555555555554444", "credit-card/mastercard", "MASTERCARD"},
      {"5105105105105100", "credit-card/mastercard", "MASTERCARD"},
      {"2223003122003222", "credit-card/mastercard", "MASTERCARD"},
      {cardNumber("2720", 16), "credit-card/mastercard", "MASTERCARD"},
      {"378282246310005", "credit-card/amex", "AMEX"},
      {"371449635398431", "credit-card/amex", "AMEX"},
      {cardNumber("34", 15), "credit-card/amex", "AMEX"},
      {"6011111111111117", "credit-card/discover", "DISCOVER"},
      {"6011000990139424", "credit-card/discover", "DISCOVER"},
      {cardNumber("64", 16), "credit-card/discover", "DISCOVER"},
      {cardNumber("65", 16), "credit-card/discover", "DISCOVER"},
      {"36227206271667", "credit-card/diners", "DINERS_CLUB"},
      {cardNumber("36", 15), "credit-card/diners", "DINERS_CLUB"},
      {"3056930009020004", "credit-card/diners", "DINERS_CLUB"},
      {cardNumber("3095", 16), "credit-card/diners", "DINERS_CLUB"},
      {cardNumber("38", 16), "credit-card/diners", "DINERS_CLUB"},
      {cardNumber("39", 18), "credit-card/diners", "DINERS_CLUB"},
      {"30569309025904", "credit-card/carte-blanche", "CARTE_BLANCHE"},
      {cardNumber("300", 14), "credit-card/carte-blanche", "CARTE_BLANCHE"},
      {"3530111333300000", "credit-card/jcb", "JCB"},
      {"3566002020360505", "credit-card/jcb", "JCB"},
      {cardNumber("3589", 19), "credit-card/jcb", "JCB"},
      {cardNumber("3528", 17), "credit-card/jcb", "JCB"},
      {"6200000000000005", "credit-card/china-unionpay", "CHINA_UNIONPAY"},
      {"6205500000000000004", "credit-card/china-unionpay", "CHINA_UNIONPAY"},
      {cardNumber("62", 17), "credit-card/china-unionpay", "CHINA_UNIONPAY"},
      {cardNumber("2200", 16), "credit-card/mir", "MIR"},
      {cardNumber("2204", 16), "credit-card/mir", "MIR"},
      {"6759649826438453", "credit-card/maestro", "MAESTRO"},
      {cardNumber("6761", 16), "credit-card/maestro", "MAESTRO"},
      {cardNumber("5018", 12), "credit-card/maestro", "MAESTRO"},
      {cardNumber("6304", 19), "credit-card/maestro", "MAESTRO"},
      {cardNumber("6011", 17), "credit-card/discover", "DISCOVER"},
      {cardNumber("6011", 19), "credit-card/discover", "DISCOVER"},
  };
  for (const Case& c : cases) {
    reported_.clear();
    EXPECT_EQ(1, validate(c.number)) << c.number;
    ASSERT_EQ(1u, reported_.size()) << c.number;
    EXPECT_EQ(cf::THREAT_CREDIT_CARD, reported_[0].type);
    EXPECT_EQ(c.threatName, reported_[0].typeName) << c.number;
    EXPECT_EQ(c.ruleName, reported_[0].ruleName) << c.number;
    EXPECT_EQ(c.number, reported_[0].text);
    EXPECT_EQ(ACTION_TYPE_BLOCK, reported_[0].action);
    EXPECT_EQ("Cards", reported_[0].policyName);
  }
}

TEST_F(PaymentCards, RejectsNearMisses) {
  struct Case {
    std::string text;
    const char* why;
  };
  const Case cases[] = {
      {"4111111111111112", "one digit off"},
      {"4111111111111121", "two digits swapped"},
      {"4222222222222", "13-digit Visa"},
      {cardNumber("4", 19), "19-digit Visa"},
      {cardNumber("4", 15), "15-digit Visa"},
      {cardNumber("7", 16), "starts with 7"},
      {cardNumber("8", 16), "starts with 8"},
      {cardNumber("9", 16), "starts with 9"},
      {cardNumber("6760", 16), "6760 is no Maestro and no other brand"},
      {cardNumber("38", 14), "14 digits take Diners only with 36"},
      {cardNumber("306", 14), "Carte Blanche ends at 305"},
      {cardNumber("35", 15), "15 digits: Amex needs 34 or 37"},
      {cardNumber("2205", 16), "between MIR and Mastercard"},
      {cardNumber("2721", 16), "after the Mastercard range"},
      {cardNumber("56", 16), "56 is no Mastercard"},
      {cardNumber("3527", 16), "before the JCB range"},
      {cardNumber("4", 12), "12 digits carry no brand but Maestro"},
      {"41111111111111112222222", "23 digits"},
      {"4111111111111111" "2", "17 digits starting with 4"},
      {"41111111111", "too short to look at"},
      {"4111.1111.1111.1111", "full stops are no separators"},
      {"4111/1111/1111/1111", "slashes are no separators"},
      {"41111111111 11111", "a separator after 11 undivided digits ends the number"},
      {"a4111111111111111", "not a digit first"},
  };
  for (const Case& c : cases) {
    reported_.clear();
    EXPECT_EQ(0, validate(c.text)) << c.text << ": " << c.why;
    EXPECT_TRUE(reported_.empty()) << c.text << ": " << c.why;
  }
}

TEST_F(PaymentCards, ReadsGroupedNumbersWithSpacesAndHyphens) {
  struct Case {
    std::string text;
    std::string reported;
  };
  const Case cases[] = {
      {"4111 1111 1111 1111", "4111 1111 1111 1111"},
      {"4111  1111  1111  1111", "4111  1111  1111  1111"},
      {"4111-1111-1111-1111", "4111-1111-1111-1111"},
      {"4111 -1111- 1111 1111", "4111 -1111- 1111 1111"},
      {"4111111111 111111", "4111111111 111111"},
      {"3782 822463 10005", "3782 822463 10005"},
      {"4111 1111 1111 1111 2222", "4111 1111 1111 1111"},
      {"4111111111111111 2222", "4111111111111111"},
      {"4111111111111111-", "4111111111111111"},
      {"3782 822463 10005 x", "3782 822463 10005"},
  };
  for (const Case& c : cases) {
    reported_.clear();
    EXPECT_EQ(1, validate(c.text)) << c.text;
    ASSERT_EQ(1u, reported_.size()) << c.text;
    EXPECT_EQ(c.reported, reported_[0].text) << c.text;
  }
}

TEST_F(PaymentCards, OnlyAFollowingDigitRejectsWhatComesAfterTheNumber) {
  for (const std::string follower : {"A", ":", ">", "\xC3", "-", "/", ".", ")", " x"}) {
    reported_.clear();
    EXPECT_EQ(1, validate("4111111111111111" + follower)) << "followed by " << follower;
    ASSERT_EQ(1u, reported_.size());
    EXPECT_EQ("4111111111111111", reported_[0].text);
  }
}

TEST_F(PaymentCards, LooksOnlyForTheBrandsOfTheMask) {
  EXPECT_EQ(0, validate("4111111111111111", kAllBrands & ~ScannerPolicy::VISA));
  EXPECT_EQ(0, validate("4111111111111111", 0));
  EXPECT_TRUE(reported_.empty());
  EXPECT_EQ(1, validate("4111111111111111", ScannerPolicy::VISA));
  // A 16-digit number with a Diners prefix falls to the next brand when Diners is off.
  reported_.clear();
  EXPECT_EQ(0, validate(cardNumber("36", 16), kAllBrands & ~ScannerPolicy::DINERS_CLUB));
  EXPECT_TRUE(reported_.empty());
}

TEST_F(PaymentCards, TakesMaestroWhateverTheMaskButReportsOnlyToPoliciesThatLookForIt) {
  const std::string maestro = cardNumber("6761", 16);
  usePolicies({policyWithCards("Visa only", ScannerPolicy::VISA)});
  EXPECT_EQ(0, validate(maestro, ScannerPolicy::VISA));
  EXPECT_TRUE(reported_.empty()) << "no policy looks for Maestro";

  usePolicies({policyWithCards("Maestro", ScannerPolicy::MAESTRO)});
  EXPECT_EQ(1, validate(maestro, 0));
  ASSERT_EQ(1u, reported_.size());
  EXPECT_EQ("credit-card/maestro", reported_[0].typeName);
}

TEST_F(PaymentCards, HandsTheMatchLocationToThreatReporting) {
  EXPECT_EQ(1, validate("4111111111111111"));
  ASSERT_EQ(1u, reported_.size());
  EXPECT_EQ(buffer_.data(), reported_[0].matchStart) << "the caller's location, unchanged";
}

TEST(CardPolicyActions, ListsThePoliciesOfTheBrandInOrderWithReportOrBlock) {
  const auto reports = policyWithCards("Reports Visa", ScannerPolicy::VISA | (ScannerPolicy::VISA << 1));
  const auto blocks = policyWithCards("Blocks Visa", ScannerPolicy::VISA | ScannerPolicy::AMEX);
  const auto amexOnly = policyWithCards("Amex only", ScannerPolicy::AMEX | (ScannerPolicy::AMEX << 1));
  // The report bit alone does not switch the brand on.
  const auto reportBitOnly = policyWithCards("Report bit only", ScannerPolicy::VISA << 1);

  const cf::PolicyActionList visa =
      cf::cardPolicyActions({reports, amexOnly, reportBitOnly, blocks}, ScannerPolicy::VISA);
  ASSERT_EQ(2u, visa.size());
  EXPECT_EQ(reports, visa[0].first);
  EXPECT_EQ(cf::CONFIG_ACTION_REPORT, visa[0].second);
  EXPECT_EQ(blocks, visa[1].first);
  EXPECT_EQ(cf::CONFIG_ACTION_BLOCK, visa[1].second);

  const cf::PolicyActionList amex = cf::cardPolicyActions({reports, amexOnly, blocks}, ScannerPolicy::AMEX);
  ASSERT_EQ(2u, amex.size());
  EXPECT_EQ(amexOnly, amex[0].first);
  EXPECT_EQ(cf::CONFIG_ACTION_REPORT, amex[0].second);
  EXPECT_EQ(blocks, amex[1].first);
  EXPECT_EQ(cf::CONFIG_ACTION_BLOCK, amex[1].second);
}

TEST_F(PaymentCards, AReportedCardDoesNotBlockAndABlockedOneDoes) {
  const auto reports = policyWithCards("Reports Visa", ScannerPolicy::VISA | (ScannerPolicy::VISA << 1));
  const auto blocks = policyWithCards("Blocks Visa", ScannerPolicy::VISA);

  usePolicies({reports, blocks});
  EXPECT_EQ(0, validate("4111111111111111"));
  ASSERT_EQ(1u, reported_.size());
  EXPECT_EQ(ACTION_TYPE_REPORT, reported_[0].action);
  EXPECT_EQ("Reports Visa", reported_[0].policyName);

  reported_.clear();
  usePolicies({blocks, reports});
  EXPECT_EQ(1, validate("4111111111111111"));
  ASSERT_EQ(1u, reported_.size());
  EXPECT_EQ(ACTION_TYPE_BLOCK, reported_[0].action);
}

TEST(CardNames, NameEachBrandAndTheWholeWord) {
  EXPECT_STREQ("credit-card/carte-blanche", cf::cardThreatName(ScannerPolicy::CARTE_BLANCHE));
  EXPECT_STREQ("credit-card/china-unionpay", cf::cardThreatName(ScannerPolicy::CHINA_UNIONPAY));
  EXPECT_EQ(nullptr, cf::cardThreatName(ScannerPolicy::CC_ALL));
  EXPECT_STREQ("CC_ALL", cf::cardRuleName(0x55555));
  EXPECT_STREQ("MIR", cf::cardRuleName(0x4000));
  EXPECT_STREQ("", cf::cardRuleName(0x4000 | 0x40));
  EXPECT_STREQ("", cf::cardRuleName(0x8000));
}

}  // namespace
