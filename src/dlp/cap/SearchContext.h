#pragma once
// The search context of the contextual rules: answers whether a piece of text
// holds a valid instance of a named kind of sensitive data ("SSN/USA", "IBAN",
// "Credit_Card/Visa", ...) and where it lies. It detects nothing itself: each
// entity name maps to a country, a way of walking the text and one validator,
// and the validators run the engine's own identifier checks or its keyword list
// against a private policy.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include <boost/thread/shared_mutex.hpp>

#include "src/dlp/cap/ActionType.h"
#include "src/dlp/cap/ScannerPolicy.h"
#include "src/dlp/cap/ThreatLocation.h"
#include "src/dlp/cap/ThreatType.h"
#include "src/dlp/cap/detect/WordList.h"
#include "src/util/NonCopyable.h"

namespace contextual {
struct MatchInfo;
}

namespace cf {

class ScanContext;

// Which country's (or card brand's) check a validator runs.
enum COUNTRY_CODE : std::uint32_t {
  COUNTRY_ALBANIA = 0,
  COUNTRY_ROMANIA = 1,
  COUNTRY_GERMANY = 2,
  COUNTRY_GREECE = 3,
  COUNTRY_FRANCE = 4,
  COUNTRY_RUSSIA = 5,
  COUNTRY_BULGARIA = 6,
  COUNTRY_ITALY = 7,
  COUNTRY_ICELAND = 8,
  COUNTRY_HUNGARY = 9,
  COUNTRY_IRELAND = 10,
  COUNTRY_FINLAND = 11,
  COUNTRY_SWEDEN = 12,
  COUNTRY_NORWAY = 13,
  COUNTRY_DENMARK = 14,
  COUNTRY_SPAIN = 15,
  COUNTRY_ECUADOR = 16,
  COUNTRY_ESTONIA = 17,
  COUNTRY_BRAZIL = 18,
  COUNTRY_CHILE = 19,
  COUNTRY_CROATIA = 20,
  COUNTRY_CANADA = 21,
  COUNTRY_UNITED_KINGDOM = 22,
  COUNTRY_CYPRUS = 23,
  COUNTRY_SOUTH_KOREA = 24,
  COUNTRY_LUXEMBOURG = 25,
  COUNTRY_CHINA_MAINLAND = 26,
  COUNTRY_HONG_KONG = 27,
  COUNTRY_MACAO = 28,
  COUNTRY_UNITED_ARAB_EMIRATES = 29,
  COUNTRY_POLAND = 30,
  COUNTRY_PORTUGAL = 31,
  COUNTRY_PERU = 32,
  COUNTRY_MEXICO = 33,
  COUNTRY_JAPAN = 34,
  COUNTRY_ISRAEL = 35,
  COUNTRY_INDIA = 36,
  COUNTRY_AUSTRALIA = 37,
  COUNTRY_AUSTRIA = 38,
  COUNTRY_ARGENTINA = 39,
  COUNTRY_UKRAINE = 40,
  COUNTRY_UNITED_STATES = 41,
  COUNTRY_THAILAND = 42,
  COUNTRY_SINGAPORE = 43,
  COUNTRY_SLOVENIA = 44,
  COUNTRY_SOUTH_AFRICA = 45,
  COUNTRY_TURKEY = 46,
  COUNTRY_KAZAKHSTAN = 47,
  COUNTRY_LATVIA = 48,
  COUNTRY_LITHUANIA = 49,
  COUNTRY_INDONESIA = 50,
  COUNTRY_CZECH_REPUBLIC = 51,
  COUNTRY_BELGIUM = 52,
  COUNTRY_TAIWAN = 53,
  COUNTRY_NETHERLANDS = 54,
  COUNTRY_SWITZERLAND = 55,
  COUNTRY_MALAYSIA = 56,
  COUNTRY_COLOMBIA = 57,
  CARD_AMERICAN_EXPRESS = 58,
  CARD_DISCOVER = 59,
  CARD_MAESTRO = 60,
  CARD_DINERS_CARTE_BLANCHE = 61,
  CARD_JCB = 62,
  CARD_VISA = 63,
  CARD_DINERS_CLUB = 64,
  CARD_MASTERCARD = 65,
  CARD_CHINA_UNIONPAY = 66,
  CARD_MIR = 67,
  // The entity is not tied to a country.
  COUNTRY_NONE = 70,
  // What a table row holds before it sets its own code.
  COUNTRY_UNSET = 71,
};

// How the text is walked for candidates.
enum SEARCH_METHOD : std::uint32_t {
  // Offset 0, then every later offset that holds an ASCII digit.
  SEARCH_DIGIT_STARTS = 0,
  // Leading delimiters skipped, then every offset whose byte is not a separator.
  SEARCH_WORD_POSITIONS = 1,
  // One validator call over the whole text; the validator reports the offset.
  SEARCH_WHOLE_TEXT = 2,
};

// What a keyword-list check of a validator records of the findings reported to
// its scan: the last one of the expected type.
struct SearchResult {
  ThreatType expectedType;
  bool found = false;
  unsigned long length = 0;
  std::string text;
  ThreatLocation location = NullThreatLocation;
};

// The threat callback of the validators' scans; `userData` is a SearchResult.
// Records a finding of the expected type (replacing any earlier one) and answers
// false; passes over other findings and answers true.
bool searchCallback(ScanContext& context, ThreatType type, const char* typeName, const char* text,
                    unsigned long length, const char* ruleName, ActionType action, const char* policyName,
                    void* userData, bool hideNotifications, unsigned long long count, const ThreatLocation& location,
                    const contextual::MatchInfo& matchInfo);

// Bytes that end an identifier: NUL, 0x01, TAB to CR, space, '"', '\'', ',',
// ':', '<', '=', '>' and every byte from 0x7B up (so no candidate starts inside a
// multi-byte character).
inline bool isSearchDelimiter(unsigned char byte) {
  switch (byte) {
    case 0x00: case 0x01: case '\t': case '\n': case '\v': case '\f': case '\r':
    case ' ': case '"': case '\'': case ',': case ':': case '<': case '=': case '>':
      return true;
    default:
      return byte >= 0x7B;
  }
}

// Delimiters and brackets: no word candidate starts on one.
inline bool isSearchSeparator(unsigned char byte) {
  return isSearchDelimiter(byte) || byte == '(' || byte == ')' || byte == '[' || byte == ']';
}

// Walks `text` by `method`, handing each candidate to `check(candidate,
// remainingLength, scratchPosition)`, which answers the accepted length or 0. The
// first acceptance wins: true with the offset from the start of `text` and the
// accepted length. False, both 0, when nothing is accepted or the method is
// unknown. Under the whole-text walk the offset is the one `check` writes.
template <typename Check>
bool walkSearchText(const unsigned char* text, unsigned long length, SEARCH_METHOD method, Check&& check,
                    unsigned long& position, unsigned long& matchLength) {
  position = 0;
  matchLength = 0;
  unsigned long scratch = 0;
  switch (method) {
    case SEARCH_DIGIT_STARTS: {
      if (length < 2) return false;
      // Offset 0 is tried whatever it holds; the last byte never starts a candidate.
      for (unsigned long i = 0; i + 1 < length;) {
        if (const unsigned long accepted = check(text + i, length - i, scratch)) {
          position = i;
          matchLength = accepted;
          return true;
        }
        do {
          ++i;
        } while (i + 1 < length && (text[i] < '0' || text[i] > '9'));
      }
      return false;
    }
    case SEARCH_WORD_POSITIONS: {
      unsigned long skipped = 0;
      while (skipped < length && isSearchDelimiter(text[skipped])) ++skipped;
      const unsigned char* start = text + skipped;
      const unsigned long remaining = length - skipped;
      if (remaining < 2) return false;
      for (unsigned long i = 0; i + 1 < remaining;) {
        if (const unsigned long accepted = check(start + i, remaining - i, scratch)) {
          position = skipped + i;
          matchLength = accepted;
          return true;
        }
        do {
          ++i;
        } while (i + 1 < remaining && isSearchSeparator(start[i]));
      }
      return false;
    }
    case SEARCH_WHOLE_TEXT: {
      if (const unsigned long accepted = check(text, length, scratch)) {
        position = scratch;
        matchLength = accepted;
        return true;
      }
      return false;
    }
  }
  return false;
}

class SearchContext;

// A validator: the length of the identifier it accepts at (or, searching the
// whole text, somewhere in) `text`, 0 for none.
using SearchValidator = unsigned long (SearchContext::*)(const unsigned char* text, unsigned long length,
                                                         COUNTRY_CODE country, unsigned long& position);

// One row of the entity table.
struct SearchEntity {
  COUNTRY_CODE country = COUNTRY_UNSET;
  SEARCH_METHOD method = SEARCH_DIGIT_STARTS;
  SearchValidator validator = nullptr;
};

// The process-wide search context. Built on first use and kept until the process
// ends; its entity table never changes after construction.
class SearchContext : qvp::NonCopyable {
 public:
  using Validator = SearchValidator;

  static SearchContext& Instance();

  // Walks `text` by `method` with `validator` for `country`; see walkSearchText.
  bool searchKeywords(const unsigned char* text, unsigned long length, COUNTRY_CODE country, Validator validator,
                      unsigned long& position, unsigned long& matchLength, SEARCH_METHOD method);

  // The row of `entityName` (exact, case-sensitive), null when there is none.
  const SearchEntity* entity(const std::string& entityName) const;
  std::size_t entityCount() const;

  // The validators. Each answers the length of the identifier it accepts, 0 for
  // none or for a country it has no check for, and runs under the context's
  // exclusive lock. Those that search the whole text write the offset of their
  // finding into `position`; the others leave it alone.
  unsigned long validateSocialSecurityNumber(const unsigned char* text, unsigned long length, COUNTRY_CODE country,
                                             unsigned long& position);
  unsigned long validateIdentificationNumber(const unsigned char* text, unsigned long length, COUNTRY_CODE country,
                                             unsigned long& position);
  unsigned long validatePassportNumber(const unsigned char* text, unsigned long length, COUNTRY_CODE country,
                                       unsigned long& position);
  unsigned long validatePhoneNumber(const unsigned char* text, unsigned long length, COUNTRY_CODE country,
                                    unsigned long& position);
  unsigned long validateDrivingLicence(const unsigned char* text, unsigned long length, COUNTRY_CODE country,
                                       unsigned long& position);
  unsigned long validateTaxIdentificationNumber(const unsigned char* text, unsigned long length,
                                                COUNTRY_CODE country, unsigned long& position);
  unsigned long validateValueAddedTax(const unsigned char* text, unsigned long length, COUNTRY_CODE country,
                                      unsigned long& position);
  unsigned long validateHealthInsurance(const unsigned char* text, unsigned long length, COUNTRY_CODE country,
                                        unsigned long& position);
  unsigned long validateAddress(const unsigned char* text, unsigned long length, COUNTRY_CODE country,
                                unsigned long& position);
  unsigned long validateDate(const unsigned char* text, unsigned long length, COUNTRY_CODE country,
                             unsigned long& position);
  unsigned long validateIban(const unsigned char* text, unsigned long length, COUNTRY_CODE country,
                             unsigned long& position);
  unsigned long validateSwift(const unsigned char* text, unsigned long length, COUNTRY_CODE country,
                              unsigned long& position);
  unsigned long validateEmail(const unsigned char* text, unsigned long length, COUNTRY_CODE country,
                              unsigned long& position);
  unsigned long validateCreditCard(const unsigned char* text, unsigned long length, COUNTRY_CODE country,
                                   unsigned long& position);

 private:
  SearchContext();
  ~SearchContext();

  // Takes the context's lock for one validator run and switches every action of
  // the private policy off: the validators share the policy and the keyword
  // list, and the actions must stay put from enabling a detector to the end of
  // its search.
  std::unique_lock<boost::shared_mutex> beginCheck();

  // Fills the entity table.
  void addEntities();

  // Searches the keyword list over `text` with only the detector of `setter`
  // enabled; the accepted length of the last finding of `expectedType`, whose
  // offset goes to `position`.
  unsigned long keywordCheck(const unsigned char* text, unsigned long length,
                             void (ScannerPolicy::*setter)(ConfigActionType), ThreatType expectedType,
                             unsigned long& position);

  std::shared_ptr<ScannerPolicy> policy_;
  PolicySet policies_;
  boost::shared_mutex mutex_;
  WordList wordList_;
  std::map<std::string, SearchEntity> entities_;
};

// Where the first identifier of `entityName` accepted in `text` lies, with its
// length in matchLength; the null location for an unknown name or no identifier.
ThreatLocation searchContextThreat(const std::string& entityName, const unsigned char* text, unsigned long length);

}  // namespace cf
