#include "src/dlp/cap/detect/TaxAndBankNumbers.h"

#include "src/dlp/cap/detect/DlpValidatorSupport.h"
#include "src/dlp/cap/detect/IdentityNumbersAmericas.h"

namespace {

using cf::dlp::allDigits;
using cf::dlp::decimalDigitValue;
using cf::dlp::decimalNumberAt;
using cf::dlp::endsIdentifier;
using cf::dlp::isBlankOrLineBreak;
using cf::dlp::isDigit;
using cf::dlp::isUpperLetter;

// The sum of `count` consecutive digits at `text`, each times its weight.
int weightedDigitSum(const unsigned char* text, const int* weights, size_t count) {
  int sum = 0;
  for (size_t index = 0; index < count; ++index) {
    sum += decimalDigitValue(text[index]) * weights[index];
  }
  return sum;
}

// The first digit of a VAT number of `digitCount` digits written after its upper-case country
// `prefix` and at most one separator (a space, or also '-' when `hyphenAllowed`), with the
// delimiter test after the last digit; null when the text holds no such form. `size` receives
// the length from the first prefix letter.
const unsigned char* vatNumberDigits(const unsigned char* text, size_t length, const char (&prefix)[3],
                                     size_t digitCount, bool hyphenAllowed, size_t& size) {
  size_t start = 2;
  if (length < start + digitCount || text[0] != prefix[0] || text[1] != prefix[1]) {
    return nullptr;
  }
  if (text[2] == ' ' || (hyphenAllowed && text[2] == '-')) {
    start = 3;
    if (length < start + digitCount) {
      return nullptr;
    }
  }
  size = start + digitCount;
  if (!endsIdentifier(text, length, size) || !allDigits(text + start, digitCount)) {
    return nullptr;
  }
  return text + start;
}

// The check digit of the Ecuadorian company forms: 0 for remainder 0, else 11 minus the
// remainder, so that remainder 1 gives 10 and matches no digit.
int ecuadorCompanyCheck(int sum) {
  const int remainder = sum % 11;
  return remainder == 0 ? 0 : 11 - remainder;
}

// The Bulgarian two-pass modulo-11 check: the first weights, and when they leave 10 the second
// ones, where another 10 counts as 0.
int bulgarianCheck(const unsigned char* digits, const int* firstWeights, const int* secondWeights, size_t count) {
  int remainder = weightedDigitSum(digits, firstWeights, count) % 11;
  if (remainder == 10) {
    remainder = weightedDigitSum(digits, secondWeights, count) % 11 % 10;
  }
  return remainder;
}

// A CUSIP character as a number: digits their value, letters from A = 10 to Z = 35.
int cusipValue(unsigned char byte) { return isDigit(byte) ? decimalDigitValue(byte) : byte - 'A' + 10; }

}  // namespace

extern "C" {

size_t dlp_is_valid_pe_ruc(const unsigned char* text, size_t length) {
  constexpr size_t kSize = 11;
  if (length < kSize || !endsIdentifier(text, length, kSize) || !allDigits(text, kSize)) {
    return 0;
  }
  // Kind of taxpayer: person, foreigner, company.
  const int kind = decimalNumberAt(text, 2);
  if (kind != 10 && kind != 15 && kind != 16 && kind != 17 && kind != 20) {
    return 0;
  }
  constexpr int kWeights[10] = {5, 4, 3, 2, 7, 6, 5, 4, 3, 2};
  const int check = (11 - weightedDigitSum(text, kWeights, 10) % 11) % 10;
  return check == decimalDigitValue(text[10]) ? kSize : 0;
}

size_t dlp_is_valid_pl_taxid(const unsigned char* text, size_t length) {
  size_t size = 0;
  const unsigned char* digits = vatNumberDigits(text, length, "PL", 10, false, size);
  if (digits == nullptr) {
    return 0;
  }
  constexpr int kWeights[9] = {6, 5, 7, 2, 3, 4, 5, 6, 7};
  const int check = weightedDigitSum(digits, kWeights, 9) % 11;
  return check != 10 && check == decimalDigitValue(digits[9]) ? size : 0;
}

size_t dlp_is_valid_br_cnpj(const unsigned char* text, size_t length) {
  constexpr size_t kSize = 18;
  if (length < kSize || !endsIdentifier(text, length, kSize)) {
    return 0;
  }
  if (text[2] != '.' || text[6] != '.' || text[10] != '/' || text[15] != '-') {
    return 0;
  }
  if (!allDigits(text, 2) || !allDigits(text + 3, 3) || !allDigits(text + 7, 3) || !allDigits(text + 11, 4) ||
      !allDigits(text + 16, 2)) {
    return 0;
  }
  constexpr size_t kOffsets[12] = {0, 1, 3, 4, 5, 7, 8, 9, 11, 12, 13, 14};
  constexpr int kFirstWeights[12] = {5, 4, 3, 2, 9, 8, 7, 6, 5, 4, 3, 2};
  constexpr int kSecondWeights[13] = {6, 5, 4, 3, 2, 9, 8, 7, 6, 5, 4, 3, 2};
  int firstSum = 0;
  int secondSum = 0;
  for (size_t index = 0; index < 12; ++index) {
    const int digit = decimalDigitValue(text[kOffsets[index]]);
    firstSum += digit * kFirstWeights[index];
    secondSum += digit * kSecondWeights[index];
  }
  const int first = firstSum % 11 < 2 ? 0 : 11 - firstSum % 11;
  secondSum += first * kSecondWeights[12];
  const int second = secondSum % 11 < 2 ? 0 : 11 - secondSum % 11;
  return first == decimalDigitValue(text[16]) && second == decimalDigitValue(text[17]) ? kSize : 0;
}

size_t dlp_is_valid_ec_taxid(const unsigned char* text, size_t length) {
  constexpr size_t kSize = 13;
  if (length < kSize || !endsIdentifier(text, length, kSize) || !allDigits(text, kSize)) {
    return 0;
  }
  const int third = decimalDigitValue(text[2]);
  if (decimalNumberAt(text, 2) > 24 || (text[0] == '2' && (third == 7 || third == 8))) {
    return 0;
  }
  if (third < 6) {
    // A person's identity number followed by the number of the establishment.
    return decimalNumberAt(text + 10, 3) == 1 && dlp_is_valid_ec_id(text, 10) == 10 ? kSize : 0;
  }
  if (third == 9) {
    constexpr int kWeights[9] = {4, 3, 2, 7, 6, 5, 4, 3, 2};
    return decimalNumberAt(text + 10, 3) == 1 &&
                   ecuadorCompanyCheck(weightedDigitSum(text, kWeights, 9)) == decimalDigitValue(text[9])
               ? kSize
               : 0;
  }
  if (third == 6) {
    constexpr int kWeights[8] = {3, 2, 7, 6, 5, 4, 3, 2};
    return decimalNumberAt(text + 9, 4) == 1 && ecuadorCompanyCheck(weightedDigitSum(text, kWeights, 8)) == decimalDigitValue(text[8])
               ? kSize
               : 0;
  }
  return 0;
}

size_t dlp_is_valid_au_tfn(const unsigned char* text, size_t length) {
  if (length < 8) {
    return 0;
  }
  // Groups of three, three and two digits, each gap an optional single space; a ninth digit
  // right after the eighth belongs to the number.
  constexpr size_t kGroupSizes[3] = {3, 3, 2};
  unsigned char digits[9];
  size_t digitCount = 0;
  size_t end = 0;
  for (size_t group = 0; group < 3; ++group) {
    if (group > 0 && end < length && text[end] == ' ') {
      ++end;
    }
    if (length - end < kGroupSizes[group] || !allDigits(text + end, kGroupSizes[group])) {
      return 0;
    }
    for (size_t index = 0; index < kGroupSizes[group]; ++index) {
      digits[digitCount++] = text[end++];
    }
  }
  if (end < length && isDigit(text[end])) {
    digits[digitCount++] = text[end++];
  }
  if (!endsIdentifier(text, length, end)) {
    return 0;
  }
  constexpr int weight[9] = {1, 4, 3, 7, 5, 8, 6, 9, 10};
  const int sum = weightedDigitSum(digits, weight, digitCount);
  return sum != 0 && sum % 11 == 0 ? end : 0;
}

size_t dlp_is_valid_es_taxid(const unsigned char* text, size_t length) {
  constexpr size_t kSize = 9;
  if (length < kSize || !endsIdentifier(text, length, kSize)) {
    return 0;
  }
  const unsigned char kind = text[0];
  const unsigned char control = text[8];
  if (!isUpperLetter(kind) || !allDigits(text + 1, 7) || (!isDigit(control) && !isUpperLetter(control))) {
    return 0;
  }
  switch (kind) {
    case 'I': case 'K': case 'L': case 'M': case 'O': case 'T': case 'X': case 'Y': case 'Z':
      return 0;
    default:
      break;
  }
  int sum = 0;
  for (size_t index = 0; index < 7; ++index) {
    const int digit = decimalDigitValue(text[1 + index]);
    if (index % 2 == 0) {
      const int doubled = 2 * digit;
      sum += doubled / 10 + doubled % 10;
    } else {
      sum += digit;
    }
  }
  const int check = (10 - sum % 10) % 10;
  static const char kCheckLetters[] = "JABCDEFGHI";
  const bool letterRequired =
      kind == 'P' || kind == 'Q' || kind == 'S' || kind == 'W' || (text[1] == '0' && text[2] == '0');
  const bool digitRequired = kind == 'A' || kind == 'B' || kind == 'E' || kind == 'H';
  const bool letterMatches = control == static_cast<unsigned char>(kCheckLetters[check]);
  const bool digitMatches = isDigit(control) && decimalDigitValue(control) == check;
  if (letterRequired && digitRequired) {
    return 0;
  }
  if (letterRequired) {
    return letterMatches ? kSize : 0;
  }
  if (digitRequired) {
    return digitMatches ? kSize : 0;
  }
  return letterMatches || digitMatches ? kSize : 0;
}

size_t dlp_is_valid_bg_eik(const unsigned char* text, size_t length) {
  constexpr size_t kShortDigits = 9;
  constexpr size_t kLongDigits = 13;
  if (length < kShortDigits) {
    return 0;
  }
  size_t start = 0;
  if (text[0] == 'B' && text[1] == 'G') {
    start = 2;
    if (length < start + kShortDigits) {
      return 0;
    }
  }
  // Only white space or the end of the text closes the nine-digit form; anything else must be
  // the rest of the thirteen-digit form of a branch.
  const size_t shortEnd = start + kShortDigits;
  const bool shortForm = shortEnd == length || isBlankOrLineBreak(text[shortEnd]);
  const size_t end = shortForm ? shortEnd : start + kLongDigits;
  if (length < end || !endsIdentifier(text, length, end)) {
    return 0;
  }
  const unsigned char* digits = text + start;
  if (!allDigits(digits, end - start)) {
    return 0;
  }
  constexpr int kFirstWeights[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  constexpr int kSecondWeights[8] = {3, 4, 5, 6, 7, 8, 9, 10};
  if (bulgarianCheck(digits, kFirstWeights, kSecondWeights, 8) != decimalDigitValue(digits[8])) {
    return 0;
  }
  if (shortForm) {
    return end;
  }
  constexpr int kBranchFirstWeights[4] = {2, 7, 3, 5};
  constexpr int kBranchSecondWeights[4] = {4, 9, 5, 7};
  return bulgarianCheck(digits + 8, kBranchFirstWeights, kBranchSecondWeights, 4) == decimalDigitValue(digits[12]) ? end
                                                                                                             : 0;
}

size_t dlp_is_valid_lu_vat(const unsigned char* text, size_t length) {
  size_t size = 0;
  const unsigned char* digits = vatNumberDigits(text, length, "LU", 8, false, size);
  if (digits == nullptr) {
    return 0;
  }
  return decimalNumberAt(digits, 6) % 89 == decimalNumberAt(digits + 6, 2) ? size : 0;
}

size_t dlp_is_valid_ie_vat(const unsigned char* text, size_t length) {
  // Seven digits and a letter: the letter stands where a digit would end the form.
  constexpr size_t kDigitCount = 7;
  size_t start = 2;
  if (length < start + kDigitCount + 1 || text[0] != 'I' || text[1] != 'E') {
    return 0;
  }
  if (text[2] == ' ') {
    start = 3;
    if (length < start + kDigitCount + 1) {
      return 0;
    }
  }
  const size_t size = start + kDigitCount + 1;
  const unsigned char letter = text[start + kDigitCount];
  if (!endsIdentifier(text, length, size) || !allDigits(text + start, kDigitCount) || !isUpperLetter(letter)) {
    return 0;
  }
  constexpr int kWeights[7] = {8, 7, 6, 5, 4, 3, 2};
  const int sum = weightedDigitSum(text + start, kWeights, kDigitCount);
  if (sum == 0) {
    return 0;
  }
  const int remainder = sum % 23;
  const unsigned char expected = remainder == 0 ? 'W' : static_cast<unsigned char>('A' + remainder - 1);
  return letter == expected ? size : 0;
}

size_t dlp_is_valid_si_vat(const unsigned char* text, size_t length) {
  size_t size = 0;
  const unsigned char* digits = vatNumberDigits(text, length, "SI", 8, false, size);
  if (digits == nullptr) {
    return 0;
  }
  constexpr int kWeights[7] = {8, 7, 6, 5, 4, 3, 2};
  const int sum = weightedDigitSum(digits, kWeights, 7);
  const int remainder = sum % 11;
  if (sum == 0 || remainder == 0) {
    return 0;
  }
  return (11 - remainder) % 10 == decimalDigitValue(digits[7]) ? size : 0;
}

size_t dlp_is_valid_de_vat(const unsigned char* text, size_t length) {
  size_t size = 0;
  const unsigned char* digits = vatNumberDigits(text, length, "DE", 9, true, size);
  if (digits == nullptr) {
    return 0;
  }
  // ISO 7064 MOD 11,10.
  int product = 10;
  for (size_t index = 0; index < 8; ++index) {
    int sum = (product + decimalDigitValue(digits[index])) % 10;
    if (sum == 0) {
      sum = 10;
    }
    product = 2 * sum % 11;
  }
  return (11 - product) % 10 == decimalDigitValue(digits[8]) ? size : 0;
}

size_t dlp_is_valid_fi_vat(const unsigned char* text, size_t length) {
  size_t size = 0;
  const unsigned char* digits = vatNumberDigits(text, length, "FI", 8, false, size);
  if (digits == nullptr) {
    return 0;
  }
  constexpr int kWeights[7] = {7, 9, 10, 5, 8, 4, 2};
  const int remainder = weightedDigitSum(digits, kWeights, 7) % 11;
  if (remainder == 1) {
    return 0;
  }
  const int check = remainder == 0 ? 0 : 11 - remainder;
  return check == decimalDigitValue(digits[7]) ? size : 0;
}

size_t dlp_is_valid_it_vat(const unsigned char* text, size_t length) {
  size_t size = 0;
  const unsigned char* digits = vatNumberDigits(text, length, "IT", 11, false, size);
  if (digits == nullptr) {
    return 0;
  }
  // The taxpayer's serial number, then the code of the tax office that issued it.
  const int office = decimalNumberAt(digits + 7, 3);
  if (decimalNumberAt(digits, 7) == 0 || !((office >= 1 && office <= 100) || office == 120 || office == 121)) {
    return 0;
  }
  unsigned char values[11];
  for (size_t index = 0; index < 11; ++index) {
    values[index] = static_cast<unsigned char>(decimalDigitValue(digits[index]));
  }
  return cf::dlp::luhnValid(values, 11) ? size : 0;
}

size_t dlp_is_valid_gr_vat(const unsigned char* text, size_t length) {
  size_t size = 0;
  const unsigned char* digits = vatNumberDigits(text, length, "EL", 9, false, size);
  if (digits == nullptr) {
    return 0;
  }
  constexpr int kWeights[8] = {256, 128, 64, 32, 16, 8, 4, 2};
  const int sum = weightedDigitSum(digits, kWeights, 8);
  return sum != 0 && sum % 11 % 10 == decimalDigitValue(digits[8]) ? size : 0;
}

size_t dlp_is_valid_na_cusip(const unsigned char* text, size_t length) {
  constexpr size_t kSize = 9;
  if (length < kSize || !endsIdentifier(text, length, kSize) || !isDigit(text[8])) {
    return 0;
  }
  bool onlyDigits = true;
  for (size_t index = 0; index < 8; ++index) {
    if (!isDigit(text[index])) {
      if (!isUpperLetter(text[index])) {
        return 0;
      }
      onlyDigits = false;
    }
  }
  int sum = 0;
  for (size_t index = 0; index < 8; ++index) {
    const int value = cusipValue(text[index]) * (index % 2 == 1 ? 2 : 1);
    sum += value / 10 + value % 10;
  }
  // Eight zeros would pass with check digit 0.
  if (onlyDigits && sum == 0) {
    return 0;
  }
  return (10 - sum % 10) % 10 == decimalDigitValue(text[8]) ? kSize : 0;
}

size_t dlp_is_valid_us_aba(const unsigned char* text, size_t length) {
  constexpr size_t kSize = 9;
  if (length < kSize || !endsIdentifier(text, length, kSize) || !allDigits(text, kSize)) {
    return 0;
  }
  // The leading two digits name a Federal Reserve district (or a special kind of institution);
  // these ranges are not routing numbers.
  const int district = decimalNumberAt(text, 2);
  if ((district >= 13 && district <= 20) || (district >= 33 && district <= 60) || district == 80) {
    return 0;
  }
  constexpr int kWeights[9] = {3, 7, 1, 3, 7, 1, 3, 7, 1};
  return weightedDigitSum(text, kWeights, kSize) % 10 == 0 ? kSize : 0;
}

}  // extern "C"
