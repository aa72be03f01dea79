#pragma once

#include <cstddef>
#include <memory>

namespace cf {

class ScannerPolicy;
class WordList;

// International bank account numbers (ISO 13616). The country codes of the table
// are keywords; a hit on one asks validateIban whether an IBAN of that country
// stands there.
class IbanDetector {
 public:
  struct CountryIban {
    const char* code;  // two upper-case letters; null closes the table
    std::size_t length;
  };
  // The row index is the IBAN type.
  static const CountryIban COUNTRY_IBANS[];
  static constexpr unsigned int COUNTRY_COUNT = 75;

  // Adds each country code, in row order, as a keyword of `policy` with the
  // current category, which it increments after each.
  static void addStrings(WordList& words, std::size_t& category, const std::shared_ptr<const ScannerPolicy>& policy);

  // Whether an IBAN of type `type` starts at `text` (the country code's first
  // letter). `length` holds the bytes available; on success, the bytes the IBAN
  // occupies, separators inside included.
  static bool validateIban(const char* text, std::size_t& length, unsigned int type);
};

}  // namespace cf
