#include "src/dlp/cap/detect/PhoneNumbersAndDates.h"

#include <algorithm>
#include <cstring>

#include "src/dlp/cap/detect/DlpValidatorSupport.h"

namespace {

using cf::dlp::allDigits;
using cf::dlp::decimalDigitValue;
using cf::dlp::decimalNumberAt;
using cf::dlp::endsIdentifier;
using cf::dlp::isDigit;

// The `count` (at most 3) digits at `text` are one of the `size` ascending
// strings of `table`, found by bisection.
template <size_t size>
bool inPrefixTable(const char* const (&table)[size], const unsigned char* text, size_t count) {
  char prefix[4] = {};
  std::memcpy(prefix, text, count);
  const auto before = [](const char* element, const char* key) { return std::strcmp(element, key) < 0; };
  const auto found = std::lower_bound(table, table + size, static_cast<const char*>(prefix), before);
  return found != table + size && std::strcmp(*found, prefix) == 0;
}

// The bytes that separate two digit groups of a North American number at
// `position`: none before a digit, one for a space or '-' before a digit, three
// for a space and any two bytes before a digit. kNoSeparator for anything else.
constexpr size_t kNoSeparator = static_cast<size_t>(-1);

size_t groupSeparatorLength(const unsigned char* text, size_t length, size_t position) {
  if (position >= length) {
    return kNoSeparator;
  }
  const unsigned char byte = text[position];
  if (isDigit(byte)) {
    return 0;
  }
  if ((byte == ' ' || byte == '-') && position + 1 < length && isDigit(text[position + 1])) {
    return 1;
  }
  if (byte == ' ' && position + 3 < length && isDigit(text[position + 3])) {
    return 3;
  }
  return kNoSeparator;
}

// A German number is never read past this position.
constexpr size_t kGermanPhoneScanLimit = 31;

// The count of digits, at most `maxDigits`, that start at `position` before
// `limit`.
size_t digitRun(const unsigned char* text, size_t limit, size_t position, size_t maxDigits) {
  size_t count = 0;
  while (count < maxDigits && position + count < limit && isDigit(text[position + count])) {
    ++count;
  }
  return count;
}

bool isDateSeparator(unsigned char byte) { return byte == '-' || byte == '.' || byte == '/'; }

bool isDateYear(int year) { return year >= 1900 && year <= 2034; }

// An Indian number as the country writes it, with its trunk '0' when
// `trunkAllowed`.
size_t indianNumber(const unsigned char* text, size_t length, bool trunkAllowed) {
  static const char* const twoLengthPrefixes[] = {"11", "20", "22", "33", "40", "44", "79", "80"};
  static const char* const threeLengthPrefixes[] = {
      "120", "124", "129", "135", "141", "160", "161", "172", "175", "181", "217", "231", "233",
      "240", "241", "250", "251", "253", "257", "260", "261", "265", "343", "413", "422", "431",
      "452", "462", "474", "484", "512", "522", "532", "542", "551", "562", "581", "591", "612",
      "621", "641", "657", "712", "721", "724", "751", "761", "831", "836", "870", "891"};
  if (length == 0) {
    return 0;
  }
  const size_t trunk = trunkAllowed && text[0] == '0' ? 1 : 0;
  if (length < 10 + trunk) {
    return 0;
  }
  if (text[trunk] < '1' || text[trunk] > '9' || !isDigit(text[trunk + 1])) {
    return 0;
  }
  size_t position = trunk + 2;
  size_t digits = 2;
  bool dashSeen = false;
  while (digits < 10) {
    if (position >= length) {
      return 0;
    }
    const unsigned char byte = text[position];
    if (isDigit(byte)) {
      // The last two digits are never split.
      if (digits == 9 && !isDigit(text[position - 1])) {
        return 0;
      }
      ++digits;
    } else if (byte == '-') {
      if (dashSeen || digits > 4) {
        return 0;
      }
      dashSeen = true;
    } else if (byte == ' ' || byte == '\t') {
      const bool besideDash = text[position - 1] == '-' || (position + 1 < length && text[position + 1] == '-');
      const bool afterDigitPair = isDigit(text[position - 1]) && isDigit(text[position - 2]);
      if (!besideDash && !afterDigitPair) {
        return 0;
      }
    } else {
      return 0;
    }
    ++position;
  }
  const size_t size = position;
  if (!endsIdentifier(text, length, size)) {
    return 0;
  }
  size_t subscriber = 0;
  if (inPrefixTable(twoLengthPrefixes, text + trunk, 2)) {
    subscriber = trunk + 2;
  } else if (!isDigit(text[trunk + 2])) {
    return 0;
  } else if (inPrefixTable(threeLengthPrefixes, text + trunk, 3)) {
    subscriber = trunk + 3;
  } else if (isDigit(text[trunk + 3]) && text[trunk] >= '6') {
    // Mobile numbers carry a four-digit operator prefix.
    subscriber = trunk + 4;
  } else {
    return 0;
  }
  unsigned char first = text[subscriber];
  if (first == ' ') {
    if (isDigit(text[subscriber + 1])) {
      first = text[subscriber + 1];
    } else if (subscriber + 3 < size) {
      first = text[subscriber + 3];
    } else {
      return 0;
    }
  } else if (first == '-') {
    first = text[subscriber + 1];
  }
  return first >= '2' && first <= '7' ? size : 0;
}

// A Ukrainian number from its operator code, written with its trunk '0' when
// `trunkWritten` ("0XX", "(0XX)"), else without it ("XX", "(XX)").
size_t ukrainianNumber(const unsigned char* text, size_t length, bool trunkWritten) {
  static const char* const vendors[] = {
      "10", "32", "33", "34", "35", "36", "37", "38", "39", "41", "43", "44", "45", "46", "47", "48",
      "50", "51", "52", "53", "54", "55", "56", "57", "61", "62", "63", "64", "65", "66", "67", "68",
      "69", "70", "73", "80", "89", "90", "91", "92", "93", "94", "95", "96", "97", "98", "99"};
  const size_t trunk = trunkWritten ? 1 : 0;
  if (length < 9 + trunk) {
    return 0;
  }
  const bool bracketed = text[0] == '(';
  const size_t code = (bracketed ? 1 : 0) + trunk;
  if ((trunkWritten && text[code - 1] != '0') || !isDigit(text[code]) || !isDigit(text[code + 1]) ||
      text[code] == '0' || text[code] == '2') {
    return 0;
  }
  size_t position = code + 2;
  if (bracketed) {
    if (text[position] != ')') {
      return 0;
    }
    ++position;
  }
  for (const size_t group : {3, 2, 2}) {
    if (position < length && text[position] == ' ') {
      ++position;
    }
    if (position < length && (text[position] == '-' || text[position] == '.')) {
      ++position;
    }
    if (position < length && text[position] == ' ') {
      ++position;
    }
    if (length - position < group || !allDigits(text + position, group)) {
      return 0;
    }
    position += group;
  }
  if (!endsIdentifier(text, length, position) || !inPrefixTable(vendors, text + code, 2)) {
    return 0;
  }
  return position;
}

// The end of the digits of a German number from `position` (`digits` of it
// counted before), read while its separators follow the rules, none before
// `firstSeparator`, and never up to `limit`; 0 when it does not end there as a
// number of ten to fifteen digits.
size_t germanNumberEnd(const unsigned char* text, size_t length, size_t position, size_t digits,
                       size_t firstSeparator, size_t limit) {
  size_t end = 0;
  bool slashSeen = false;
  bool dashSeen = false;
  const size_t scanEnd = length < limit ? length : limit;
  for (; position < scanEnd; ++position) {
    const unsigned char byte = text[position];
    if (isDigit(byte)) {
      if (++digits > 15) {
        return 0;
      }
      end = position + 1;
    } else if (byte == ' ') {
      if (position < firstSeparator || text[position - 1] == ' ') {
        break;
      }
    } else if (byte == '/') {
      if (slashSeen || position < firstSeparator || text[position - 1] == '-') {
        break;
      }
      slashSeen = true;
    } else if (byte == '-') {
      if (dashSeen || position < firstSeparator || text[position - 1] == '/') {
        break;
      }
      dashSeen = true;
    } else {
      break;
    }
  }
  if (position >= limit || digits < 10 || !endsIdentifier(text, length, end)) {
    return 0;
  }
  return end;
}

// The length of the country code `code` ("+" and its digits) at the start of
// `text` with one space or '-' after it, or 0 when the text does not start so.
size_t countryCodeLength(const unsigned char* text, size_t length, const char* code) {
  const size_t size = std::strlen(code);
  if (length < size || std::memcmp(text, code, size) != 0) {
    return 0;
  }
  return size < length && (text[size] == ' ' || text[size] == '-') ? size + 1 : size;
}

}  // namespace

extern "C" {

size_t dlp_is_valid_in_phone(const unsigned char* text, size_t length) {
  if (length > 0 && text[0] == '+') {
    // "+91", then the ten digits without the trunk '0'.
    const size_t code = countryCodeLength(text, length, "+91");
    const size_t national = code == 0 ? 0 : indianNumber(text + code, length - code, false);
    return national == 0 ? 0 : code + national;
  }
  return indianNumber(text, length, true);
}

size_t dlp_is_valid_ua_phone(const unsigned char* text, size_t length) {
  if (length > 0 && text[0] == '+') {
    // "+38" before the national number ("+38 044 ..."), or "+380" before the
    // operator code ("+380 44 ...").
    size_t code = countryCodeLength(text, length, "+38");
    size_t national = code == 0 ? 0 : ukrainianNumber(text + code, length - code, true);
    if (national == 0) {
      code = countryCodeLength(text, length, "+380");
      national = code == 0 ? 0 : ukrainianNumber(text + code, length - code, false);
    }
    return national == 0 ? 0 : code + national;
  }
  return ukrainianNumber(text, length, true);
}

size_t dlp_is_valid_us_phone(const unsigned char* text, size_t length) {
  // Area codes that are not assigned, ascending.
  static const char* const notUsedAreaCodes[] = {
      "200", "221", "222", "230", "232", "233", "235", "237", "238", "241", "243", "244", "245", "247", "255",
      "257", "258", "259", "261", "265", "266", "271", "273", "275", "277", "280", "282", "285", "286", "287",
      "288", "300", "322", "324", "328", "329", "333", "335", "338", "342", "344", "348", "349", "350", "353",
      "355", "356", "357", "358", "359", "362", "363", "366", "370", "371", "372", "373", "374", "375", "376",
      "377", "378", "379", "381", "383", "384", "388", "389", "400", "420", "421", "422", "426", "427", "429",
      "433", "436", "439", "444", "446", "448", "449", "451", "452", "453", "454", "455", "457", "459", "460",
      "461", "462", "465", "466", "467", "471", "472", "476", "477", "481", "482", "483", "485", "486", "487",
      "488", "489", "536", "537", "560", "565", "568", "572", "576", "583", "621", "624", "625", "632", "634",
      "635", "637", "638", "642", "643", "645", "648", "652", "653", "654", "656", "663", "665", "666", "668",
      "673", "674", "675", "676", "685", "686", "687", "722", "723", "728", "729", "733", "735", "736", "738",
      "739", "741", "744", "745", "746", "748", "749", "750", "751", "752", "755", "756", "759", "761", "766",
      "768", "771", "776", "777", "783", "788", "789", "821", "822", "823", "824", "826", "827", "834", "836",
      "837", "841", "842", "846", "851", "852", "853", "861", "871", "874", "875", "880", "881", "882", "883",
      "884", "885", "886", "887", "889", "921", "922", "923", "924", "926", "933", "942", "943", "944", "945",
      "946", "948", "953", "955", "957", "958", "960", "961", "962", "963", "964", "965", "966", "967", "968",
      "969", "974", "976", "977", "981", "982", "983", "987", "988"};
  if (length < 10) {
    return 0;
  }
  size_t position = 0;
  // The country code, "1" or "+1"; an area code in brackets may follow it
  // directly.
  const size_t plus = text[0] == '+' ? 1 : 0;
  if (plus == 1 && text[1] != '1') {
    return 0;
  }
  if (text[plus] == '1') {
    position = plus + 1;
    // Written with '+', the code may stand apart from a bracketed area code too
    // ("+1 (970) 390-5715").
    if (plus == 1 && (text[position] == ' ' || text[position] == '-') && text[position + 1] == '(') {
      ++position;
    }
    if (text[position] != '(') {
      const size_t separator = groupSeparatorLength(text, length, position);
      if (separator == kNoSeparator) {
        return 0;
      }
      position += separator;
    }
  }
  const bool bracketed = position < length && text[position] == '(';
  if (bracketed) {
    ++position;
  }
  const size_t area = position;
  if (length - position < 3 || !allDigits(text + area, 3) || text[area] < '2' || text[area + 1] == '9') {
    return 0;
  }
  position += 3;
  if (bracketed) {
    if (position >= length || text[position] != ')') {
      return 0;
    }
    ++position;
  }
  size_t separator = groupSeparatorLength(text, length, position);
  if (separator == kNoSeparator) {
    return 0;
  }
  position += separator;
  if (length - position < 3 || !allDigits(text + position, 3) || text[position] < '2') {
    return 0;
  }
  position += 3;
  separator = groupSeparatorLength(text, length, position);
  if (separator == kNoSeparator) {
    return 0;
  }
  position += separator;
  if (length - position < 4 || !allDigits(text + position, 4)) {
    return 0;
  }
  position += 4;
  if (!endsIdentifier(text, length, position) || inPrefixTable(notUsedAreaCodes, text + area, 3)) {
    return 0;
  }
  return position;
}

size_t dlp_is_valid_de_phone(const unsigned char* text, size_t length) {
  if (length < 10) {
    return 0;
  }
  if (text[0] == '+') {
    // "+49", then the area code without its trunk '0' ("+49 30 ...") or after
    // it in brackets ("+49 (0)30 ..."); the trunk counts among the digits.
    size_t start = countryCodeLength(text, length, "+49");
    if (start == 0) {
      return 0;
    }
    if (length - start >= 3 && std::memcmp(text + start, "(0)", 3) == 0) {
      start += 3;
      if (start < length && text[start] == ' ') {
        ++start;
      }
    }
    if (start >= length || text[start] < '1' || text[start] > '9') {
      return 0;
    }
    return germanNumberEnd(text, length, start, 1, start + 2, start + kGermanPhoneScanLimit - 1);
  }
  size_t position = 0;
  size_t digits = 0;
  if (text[0] == '(') {
    position = 1;
    while (position < 5 && isDigit(text[position])) {
      ++position;
    }
    if (text[position] != ')') {
      return 0;
    }
    digits = position - 1;
    // A bracket of three or four digits in a longer text may hold an area code
    // without its trunk '0'.
    const bool areaWithoutTrunk = length >= 12 && (position == 4 || position == 5);
    if (!areaWithoutTrunk && (text[1] != '0' || !isDigit(text[2]))) {
      return 0;
    }
    ++position;
  } else if (text[0] != '0' || !isDigit(text[1])) {
    return 0;
  }
  return germanNumberEnd(text, length, position, digits, 3, kGermanPhoneScanLimit);
}

size_t dlp_is_valid_date(const unsigned char* text, size_t length) {
  if (length < 6) {
    return 0;
  }
  const size_t limit = length < 12 ? length : 12;
  // Year first: four digits and a separator.
  const bool yearFirst = digitRun(text, limit, 0, 4) == 4 && isDateSeparator(text[4]);
  if (yearFirst && !isDateYear(decimalNumberAt(text, 4))) {
    return 0;
  }
  size_t position = yearFirst ? 5 : 0;
  const size_t firstDigits = digitRun(text, limit, position, 2);
  if (firstDigits == 0) {
    return 0;
  }
  const int first = decimalNumberAt(text + position, firstDigits);
  position += firstDigits;
  if (position >= limit || !isDateSeparator(text[position])) {
    return 0;
  }
  ++position;
  const size_t secondDigits = digitRun(text, limit, position, 2);
  if (secondDigits == 0) {
    return 0;
  }
  const int second = decimalNumberAt(text + position, secondDigits);
  position += secondDigits;
  if (!yearFirst) {
    if (position >= limit || !isDateSeparator(text[position])) {
      return 0;
    }
    ++position;
    const size_t yearDigits = digitRun(text, limit, position, 4);
    if (yearDigits == 4) {
      if (!isDateYear(decimalNumberAt(text + position, 4))) {
        return 0;
      }
    } else if (yearDigits != 2) {
      return 0;
    }
    position += yearDigits;
  }
  if (first == 0 || second == 0) {
    return 0;
  }
  // Day and month may come in either order.
  if (!((first <= 31 && second <= 12) || (first <= 12 && second <= 31))) {
    return 0;
  }
  return endsIdentifier(text, length, position) ? position : 0;
}

}  // extern "C"
