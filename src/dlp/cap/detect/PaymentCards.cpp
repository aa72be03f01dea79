#include "src/dlp/cap/detect/PaymentCards.h"

#include <cstddef>

#include "src/dlp/cap/ActivePolicies.h"
#include "src/dlp/cap/detect/DlpValidatorSupport.h"
#include "src/dlp/cap/ScanContext.h"
#include "src/dlp/cap/detect/dlp.h"

namespace cf {

namespace {

using Brand = ScannerPolicy::CcTypes;

struct BrandNames {
  Brand brand;
  const char* threatName;
  const char* ruleName;
};

constexpr BrandNames kBrandNames[] = {
    {ScannerPolicy::DINERS_CLUB, "credit-card/diners", "DINERS_CLUB"},
    {ScannerPolicy::AMEX, "credit-card/amex", "AMEX"},
    {ScannerPolicy::JCB, "credit-card/jcb", "JCB"},
    {ScannerPolicy::VISA, "credit-card/visa", "VISA"},
    {ScannerPolicy::MASTERCARD, "credit-card/mastercard", "MASTERCARD"},
    {ScannerPolicy::DISCOVER, "credit-card/discover", "DISCOVER"},
    {ScannerPolicy::CHINA_UNIONPAY, "credit-card/china-unionpay", "CHINA_UNIONPAY"},
    {ScannerPolicy::MIR, "credit-card/mir", "MIR"},
    {ScannerPolicy::MAESTRO, "credit-card/maestro", "MAESTRO"},
    {ScannerPolicy::CARTE_BLANCHE, "credit-card/carte-blanche", "CARTE_BLANCHE"},
};

const BrandNames* namesOf(std::uint64_t brand) {
  for (const BrandNames& names : kBrandNames) {
    if (names.brand == brand) {
      return &names;
    }
  }
  return nullptr;
}

// The longest stretch of a number that is looked at, separators included.
constexpr std::size_t kCardWindow = 22;
constexpr std::size_t kMinCardDigits = 12;
constexpr std::size_t kMaxCardDigits = 19;

// The digits of a candidate number and the bytes they span.
struct CardDigits {
  unsigned char values[kCardWindow];
  std::size_t count = 0;
  // From the first digit to just after the last one.
  std::size_t spanLength = 0;
  // Where collecting stopped: the byte that ended the number, or the window's end.
  std::size_t stopIndex = 0;
};

// Collects the digits of the number at `text`. A space or hyphen is skipped while
// fewer than 16 digits are in and either a separator was seen already or at most
// 10 digits are in, so that grouped numbers ("4111 1111 1111 1111") read whole
// while a long undivided run of digits does not swallow what follows it.
void collectCardDigits(const unsigned char* text, std::size_t length, CardDigits& digits) {
  const std::size_t window = length < kCardWindow ? length : kCardWindow;
  bool separatorSeen = false;
  std::size_t index = 0;
  for (; index < window; ++index) {
    const unsigned char byte = text[index];
    if (dlp::isDigit(byte)) {
      digits.values[digits.count++] = static_cast<unsigned char>(byte - '0');
      digits.spanLength = index + 1;
      continue;
    }
    const bool separator = byte == ' ' || byte == '-';
    if (separator && digits.count < 16 && (separatorSeen || digits.count <= 10)) {
      separatorSeen = true;
      continue;
    }
    break;
  }
  digits.stopIndex = index;
}

bool hasPrefixInRange(const CardDigits& digits, unsigned width, unsigned low, unsigned high) {
  unsigned prefix = 0;
  for (unsigned i = 0; i < width; ++i) {
    prefix = prefix * 10 + digits.values[i];
  }
  return prefix >= low && prefix <= high;
}

bool hasPrefix(const CardDigits& digits, unsigned width, unsigned value) {
  return hasPrefixInRange(digits, width, value, value);
}

bool isMaestro(const CardDigits& digits) {
  static const unsigned kMaestroPrefixes[] = {5018, 5020, 5038, 5612, 5893, 6304,
                                              6390, 6759, 6761, 6762, 6763};
  for (unsigned prefix : kMaestroPrefixes) {
    if (hasPrefix(digits, 4, prefix)) {
      return true;
    }
  }
  return false;
}

bool isDinersPrefix(const CardDigits& digits) {
  return hasPrefixInRange(digits, 3, 300, 305) || hasPrefix(digits, 4, 3095) || hasPrefix(digits, 2, 36) ||
         hasPrefix(digits, 2, 38) || hasPrefix(digits, 2, 39);
}

bool isJcbPrefix(const CardDigits& digits) { return hasPrefixInRange(digits, 4, 3528, 3589); }

bool isDiscoverPrefix(const CardDigits& digits) {
  return hasPrefix(digits, 4, 6011) || hasPrefix(digits, 2, 64) || hasPrefix(digits, 2, 65);
}

bool isUnionPayPrefix(const CardDigits& digits) { return hasPrefix(digits, 2, 62); }

// The brand of a Luhn-valid number of 12 to 19 digits among the brands of
// `cardMask`; 0 for none. Maestro is recognised whatever the mask holds.
std::uint64_t brandOf(const CardDigits& digits, std::uint64_t cardMask) {
  if (isMaestro(digits)) {
    return ScannerPolicy::MAESTRO;
  }
  const auto enabled = [cardMask](Brand brand) { return (cardMask & brand) != 0; };
  switch (digits.count) {
    case 14:
      if (enabled(ScannerPolicy::DINERS_CLUB) && hasPrefix(digits, 2, 36)) return ScannerPolicy::DINERS_CLUB;
      if (enabled(ScannerPolicy::CARTE_BLANCHE) && hasPrefixInRange(digits, 3, 300, 305)) {
        return ScannerPolicy::CARTE_BLANCHE;
      }
      return 0;
    case 15:
      if (enabled(ScannerPolicy::DINERS_CLUB) && hasPrefix(digits, 2, 36)) return ScannerPolicy::DINERS_CLUB;
      if (enabled(ScannerPolicy::AMEX) && (hasPrefix(digits, 2, 34) || hasPrefix(digits, 2, 37))) {
        return ScannerPolicy::AMEX;
      }
      return 0;
    case 16:
      if (enabled(ScannerPolicy::DINERS_CLUB) && isDinersPrefix(digits)) return ScannerPolicy::DINERS_CLUB;
      if (enabled(ScannerPolicy::JCB) && isJcbPrefix(digits)) return ScannerPolicy::JCB;
      if (enabled(ScannerPolicy::VISA) && hasPrefix(digits, 1, 4)) return ScannerPolicy::VISA;
      if (enabled(ScannerPolicy::MASTERCARD) &&
          (hasPrefixInRange(digits, 4, 2221, 2720) || hasPrefixInRange(digits, 2, 51, 55))) {
        return ScannerPolicy::MASTERCARD;
      }
      if (enabled(ScannerPolicy::MIR) && hasPrefixInRange(digits, 4, 2200, 2204)) return ScannerPolicy::MIR;
      if (enabled(ScannerPolicy::DISCOVER) && isDiscoverPrefix(digits)) return ScannerPolicy::DISCOVER;
      if (enabled(ScannerPolicy::CHINA_UNIONPAY) && isUnionPayPrefix(digits)) return ScannerPolicy::CHINA_UNIONPAY;
      return 0;
    case 17:
    case 18:
      if (enabled(ScannerPolicy::DINERS_CLUB) && isDinersPrefix(digits)) return ScannerPolicy::DINERS_CLUB;
      if (enabled(ScannerPolicy::DISCOVER) && isDiscoverPrefix(digits)) return ScannerPolicy::DISCOVER;
      if (enabled(ScannerPolicy::CHINA_UNIONPAY) && isUnionPayPrefix(digits)) return ScannerPolicy::CHINA_UNIONPAY;
      if (enabled(ScannerPolicy::JCB) && isJcbPrefix(digits)) return ScannerPolicy::JCB;
      return 0;
    case 19:
      if (enabled(ScannerPolicy::JCB) && isJcbPrefix(digits)) return ScannerPolicy::JCB;
      if (enabled(ScannerPolicy::DINERS_CLUB) && isDinersPrefix(digits)) return ScannerPolicy::DINERS_CLUB;
      if (enabled(ScannerPolicy::DISCOVER) && isDiscoverPrefix(digits)) return ScannerPolicy::DISCOVER;
      if (enabled(ScannerPolicy::CHINA_UNIONPAY) && isUnionPayPrefix(digits)) return ScannerPolicy::CHINA_UNIONPAY;
      return 0;
    default:
      return 0;
  }
}

// Reports one card to the policies that look for its brand; true when that blocks.
bool reportCcThreat(const unsigned char* text, std::size_t length, const char* threatName, ScanContext& context,
                    Brand brand, const ThreatLocation& location) {
  const PolicyActionList policies = cardPolicyActions(context.policies, brand);
  if (policies.empty()) {
    return false;
  }
  return threatDetected(context, threatName, reinterpret_cast<const char*>(text), length, policies,
                        THREAT_CREDIT_CARD, location, cardRuleName(brand)) == 1;
}

}  // namespace

const char* cardThreatName(ScannerPolicy::CcTypes brand) {
  const BrandNames* names = namesOf(brand);
  return names != nullptr ? names->threatName : nullptr;
}

const char* cardRuleName(std::uint64_t brandWord) {
  if (brandWord == ScannerPolicy::CC_ALL) {
    return "CC_ALL";
  }
  const BrandNames* names = namesOf(brandWord);
  return names != nullptr ? names->ruleName : "";
}

PolicyActionList cardPolicyActions(const PolicySet& policies, ScannerPolicy::CcTypes brand) {
  // Selects policies by their card word's action for one brand.
  struct CardBrandSelector {
    ScannerPolicy::CcTypes brand;
    ConfigActionType actionOf(const ScannerPolicy& policy) const { return policy.getCardAction(brand); }
  };
  PolicyActionList actions;
  active_policy_for_threat2(policies, actions, CardBrandSelector{brand});
  return actions;
}

}  // namespace cf

extern "C" int dlp_is_valid_cc(const unsigned char* text, std::size_t length, std::uint64_t cardMask,
                               cf::ScanContext& context, const cf::ThreatLocation& location) {
  using namespace cf;
  if (length < kMinCardDigits || text[0] < '0' || text[0] > '6') {
    return 0;
  }
  CardDigits digits;
  collectCardDigits(text, length, digits);
  if (digits.count < kMinCardDigits) {
    return 0;
  }
  // The window ended inside a longer run of digits.
  if (digits.stopIndex < length && dlp::isDigit(text[digits.stopIndex])) {
    return 0;
  }
  if (digits.count > kMaxCardDigits || !dlp::luhnValid(digits.values, digits.count)) {
    return 0;
  }
  const std::uint64_t brand = brandOf(digits, cardMask);
  if (brand == 0) {
    return 0;
  }
  const auto cardBrand = static_cast<ScannerPolicy::CcTypes>(brand);
  return reportCcThreat(text, digits.spanLength, cardThreatName(cardBrand), context, cardBrand, location) ? 1 : 0;
}
