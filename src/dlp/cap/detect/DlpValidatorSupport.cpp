#include "src/dlp/cap/detect/DlpValidatorSupport.h"

#include <cstdint>

namespace cf::dlp {

namespace {

constexpr bool delimiterBit(unsigned char byte) {
  return byte <= 0x01 || (byte >= 0x09 && byte <= 0x0D) || byte == ' ' || byte == '"' || byte == '\'' ||
         byte == ',' || byte == ':' || (byte >= '<' && byte <= '>') || byte >= 0x7B;
}

struct DelimiterTable {
  bool isDelimiter[256];
  constexpr DelimiterTable() : isDelimiter() {
    for (int byte = 0; byte < 256; ++byte) {
      isDelimiter[byte] = delimiterBit(static_cast<unsigned char>(byte));
    }
  }
};

constexpr DelimiterTable kDelimiters;

bool isLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

}  // namespace

bool isIdentifierDelimiter(unsigned char byte) { return kDelimiters.isDelimiter[byte]; }

bool CheckDate(int day, int month, int year) { return year >= 1800 && year <= 2100 && isCalendarDate(day, month, year); }

bool isCalendarDate(int day, int month, int year) {
  static const int year_days[2][12] = {
      {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31},
      {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31},
  };
  if (year < 1 || month < 1 || month > 12 || day < 1) {
    return false;
  }
  return day <= year_days[isLeapYear(year) ? 1 : 0][month - 1];
}

bool luhnValid(const unsigned char* digitValues, std::size_t count) {
  unsigned sum = 0;
  bool doubled = false;
  for (std::size_t i = count; i-- > 0;) {
    unsigned value = digitValues[i];
    if (doubled) {
      value *= 2;
      if (value > 9) {
        value -= 9;
      }
    }
    sum += value;
    doubled = !doubled;
  }
  return sum % 10 == 0;
}

bool verhoeffValid(const unsigned char* digitValues, std::size_t count) {
  // The dihedral group D5: multiplication and the position permutation.
  static const std::uint8_t d[10][10] = {
      {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, {1, 2, 3, 4, 0, 6, 7, 8, 9, 5}, {2, 3, 4, 0, 1, 7, 8, 9, 5, 6},
      {3, 4, 0, 1, 2, 8, 9, 5, 6, 7}, {4, 0, 1, 2, 3, 9, 5, 6, 7, 8}, {5, 9, 8, 7, 6, 0, 4, 3, 2, 1},
      {6, 5, 9, 8, 7, 1, 0, 4, 3, 2}, {7, 6, 5, 9, 8, 2, 1, 0, 4, 3}, {8, 7, 6, 5, 9, 3, 2, 1, 0, 4},
      {9, 8, 7, 6, 5, 4, 3, 2, 1, 0}};
  static const std::uint8_t p[8][10] = {
      {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, {1, 5, 7, 6, 2, 8, 3, 0, 9, 4}, {5, 8, 0, 3, 7, 9, 6, 1, 4, 2},
      {8, 9, 1, 6, 0, 4, 3, 5, 2, 7}, {9, 4, 5, 3, 1, 2, 6, 8, 7, 0}, {4, 2, 8, 6, 5, 7, 3, 9, 0, 1},
      {2, 7, 9, 3, 8, 0, 6, 4, 1, 5}, {7, 0, 4, 6, 9, 1, 3, 2, 5, 8}};
  unsigned check = 0;
  for (std::size_t i = 0; i < count; ++i) {
    check = d[check][p[i % 8][digitValues[count - 1 - i]]];
  }
  return check == 0;
}

}  // namespace cf::dlp
