#include "src/dlp/cap/detect/IdentityNumbersAsiaAfricaOceania.h"

// The South-East, South and Central Asian, Middle Eastern and African members:
// Singapore, Malaysia, Indonesia, Thailand, Kazakhstan, India, Israel, the
// Emirates and South Africa.

#include "src/dlp/cap/detect/DlpValidatorSupport.h"
#include "src/dlp/cap/detect/IdentityNumbersAsiaAfricaOceaniaFields.h"

using namespace cf::dlp;
using namespace cf::dlp::asiaAfricaOceania;

namespace {

constexpr char kMalaysia[] = "DDDDDD-DD-DDDD";
constexpr char kIndonesia[] = "DDDDDDDDDDDDDDDD";
constexpr char kThaiDigits[] = "DDDDDDDDDDDDD";
constexpr char kThaiGrouped[] = "D-DDDD-DDDDD-DD-D";
constexpr char kKazakhstan[] = "DDDDDDDDDDDD";
constexpr char kAadhaarDigits[] = "DDDDDDDDDDDD";
constexpr char kAadhaarGrouped[] = "DDDD DDDD DDDD";
constexpr char kIsrael[] = "DDDDDDDDD";
constexpr char kEmirates[] = "784-DDDD-DDDDDDD-D";
constexpr char kSouthAfricaDigits[] = "DDDDDDDDDDDDD";
constexpr char kSouthAfricaSpaced[] = "DDDDDD DDDD DDD";

}  // namespace

extern "C" {

size_t dlp_is_valid_sg_id(const unsigned char* text, size_t length) {
  constexpr size_t size = 9;
  if (length < size || !endsIdentifier(text, length, size)) {
    return 0;
  }
  const unsigned char kind = upperCased(text[0]);
  const unsigned char letter = upperCased(text[8]);
  if ((kind != 'S' && kind != 'T' && kind != 'F' && kind != 'G') || !isUpperLetter(letter)) {
    return 0;
  }
  for (size_t index = 1; index < 8; ++index) {
    if (!isDigit(text[index])) {
      return 0;
    }
  }
  static const int weights[7] = {2, 7, 6, 5, 4, 3, 2};
  static const char checkLetters_ST[] = "JZIHGFEDCBA";
  static const char checkLetters_FG[] = "XWUTRQPNMLK";
  unsigned char digits[7];
  collectDigits(text + 1, 7, digits);
  // T and G numbers were issued from 2000 on and are offset by 4.
  const int offset = kind == 'T' || kind == 'G' ? 4 : 0;
  const int remainder = (weightedSum(digits, weights, 7) + offset) % 11;
  const char* checkLetters = kind == 'S' || kind == 'T' ? checkLetters_ST : checkLetters_FG;
  return letter == static_cast<unsigned char>(checkLetters[remainder]) ? size : 0;
}

size_t dlp_is_valid_my_id(const unsigned char* text, size_t length) {
  constexpr size_t size = sizeOf(kMalaysia);
  if (length < size || !endsIdentifier(text, length, size) || !matchesLayout(text, kMalaysia)) {
    return 0;
  }
  unsigned char digits[12];
  collectDigits(text, size, digits);
  // Place-of-birth codes that were never assigned.
  static const int unassignedPlaces[] = {17, 18, 19, 20, 69, 70, 73, 80, 81, 94, 95, 96, 97};
  if (isOneOf(numberOf(digits + 6, 2), unassignedPlaces, sizeof(unassignedPlaces) / sizeof(int))) {
    return 0;
  }
  const int year = numberOf(digits, 2);
  const int month = numberOf(digits + 2, 2);
  const int day = numberOf(digits + 4, 2);
  return CheckDate(day, month, 1900 + year) || CheckDate(day, month, 2000 + year) ? size : 0;
}

size_t dlp_is_valid_id_id(const unsigned char* text, size_t length) {
  constexpr size_t size = sizeOf(kIndonesia);
  if (length < size || !endsIdentifier(text, length, size) || !matchesLayout(text, kIndonesia)) {
    return 0;
  }
  unsigned char digits[16];
  collectDigits(text, size, digits);
  static const int provinces[] = {11, 12, 13, 14, 15, 16, 17, 18, 19, 21, 31, 32, 33, 34, 35, 36, 51,
                                  52, 53, 61, 62, 63, 64, 71, 72, 73, 74, 75, 76, 81, 82, 91, 94};
  if (!isOneOf(numberOf(digits, 2), provinces, sizeof(provinces) / sizeof(int))) {
    return 0;
  }
  // Women's numbers carry the day of birth plus 40.
  int day = numberOf(digits + 6, 2);
  if (day >= 41 && day <= 71) {
    day -= 40;
  } else if (day < 1 || day > 31) {
    return 0;
  }
  const int month = numberOf(digits + 8, 2);
  const int year = numberOf(digits + 10, 2);
  return CheckDate(day, month, 1800 + year) || CheckDate(day, month, 1900 + year) ||
                 CheckDate(day, month, 2000 + year)
             ? size
             : 0;
}

size_t dlp_is_valid_th_id(const unsigned char* text, size_t length) {
  if (length < sizeOf(kThaiDigits)) {
    return 0;
  }
  const bool grouped = text[1] == '-';
  const size_t size = grouped ? sizeOf(kThaiGrouped) : sizeOf(kThaiDigits);
  if (length < size || !endsIdentifier(text, length, size) ||
      (grouped ? !matchesLayout(text, kThaiGrouped) : !matchesLayout(text, kThaiDigits))) {
    return 0;
  }
  unsigned char digits[13];
  collectDigits(text, size, digits);
  if (digits[0] == 0 || digits[0] == 9) {
    return 0;
  }
  static const int weights[12] = {13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2};
  return (11 - weightedSum(digits, weights, 12) % 11) % 10 == digits[12] ? size : 0;
}

size_t dlp_is_valid_kz_id(const unsigned char* text, size_t length) {
  constexpr size_t size = sizeOf(kKazakhstan);
  if (length < size || !endsIdentifier(text, length, size) || !matchesLayout(text, kKazakhstan)) {
    return 0;
  }
  unsigned char digits[12];
  collectDigits(text, size, digits);
  const int century = digits[6];
  if (digits[0] == 0 || century < 1 || century > 6) {
    return 0;
  }
  // 1 and 2 mark births in the 1800s, 3 and 4 in the 1900s, 5 and 6 in the 2000s.
  const int year = 1800 + 100 * ((century - 1) / 2) + numberOf(digits, 2);
  if (!CheckDate(numberOf(digits + 4, 2), numberOf(digits + 2, 2), year)) {
    return 0;
  }
  static const int firstWeights[11] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
  static const int secondWeights[11] = {3, 4, 5, 6, 7, 8, 9, 10, 11, 1, 2};
  const int sum = weightedSum(digits, firstWeights, 11);
  if (sum == 0) {
    return 0;
  }
  int remainder = sum % 11;
  if (remainder == 10) {
    remainder = weightedSum(digits, secondWeights, 11) % 11;
    if (remainder == 10) {
      return 0;
    }
  }
  return remainder == digits[11] ? size : 0;
}

size_t dlp_is_valid_in_aadhaar(const unsigned char* text, size_t length) {
  if (length < sizeOf(kAadhaarDigits)) {
    return 0;
  }
  const bool grouped = text[4] == ' ';
  const size_t size = grouped ? sizeOf(kAadhaarGrouped) : sizeOf(kAadhaarDigits);
  if (length < size || !endsIdentifier(text, length, size) ||
      (grouped ? !matchesLayout(text, kAadhaarGrouped) : !matchesLayout(text, kAadhaarDigits))) {
    return 0;
  }
  unsigned char digits[12];
  collectDigits(text, size, digits);
  return verhoeffValid(digits, 12) ? size : 0;
}

size_t dlp_is_valid_il_id(const unsigned char* text, size_t length) {
  constexpr size_t size = sizeOf(kIsrael);
  if (length < size || !endsIdentifier(text, length, size) || !matchesLayout(text, kIsrael)) {
    return 0;
  }
  unsigned char digits[9];
  collectDigits(text, size, digits);
  return luhnValid(digits, 9) ? size : 0;
}

size_t dlp_is_valid_ae_id(const unsigned char* text, size_t length) {
  constexpr size_t size = sizeOf(kEmirates);
  if (length < size || !endsIdentifier(text, length, size) || !matchesLayout(text, kEmirates)) {
    return 0;
  }
  unsigned char year[4];
  collectDigits(text + 4, 4, year);
  const int yearOfBirth = numberOf(year, 4);
  return yearOfBirth >= 1850 && yearOfBirth <= 2050 ? size : 0;
}

size_t dlp_is_valid_za_SAID(const unsigned char* text, size_t length) {
  if (length < sizeOf(kSouthAfricaDigits)) {
    return 0;
  }
  const bool spaced = text[6] == ' ';
  const size_t size = spaced ? sizeOf(kSouthAfricaSpaced) : sizeOf(kSouthAfricaDigits);
  if (length < size || !endsIdentifier(text, length, size) ||
      (spaced ? !matchesLayout(text, kSouthAfricaSpaced) : !matchesLayout(text, kSouthAfricaDigits))) {
    return 0;
  }
  unsigned char digits[13];
  collectDigits(text, size, digits);
  if (!plausibleMonthAndDay(digits) || digits[10] > 1) {
    return 0;
  }
  // Luhn written out: the odd places summed, the even places read as one number,
  // doubled, and its digits summed.
  int sum = 0;
  int evenPlaces = 0;
  for (size_t index = 0; index < 12; index += 2) {
    sum += digits[index];
    evenPlaces = evenPlaces * 10 + digits[index + 1];
  }
  for (int doubled = 2 * evenPlaces; doubled > 0; doubled /= 10) {
    sum += doubled % 10;
  }
  return (10 - sum % 10) % 10 == digits[12] ? size : 0;
}

}  // extern "C"
