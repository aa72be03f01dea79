#pragma once

#include <cstddef>
#include <istream>
#include <locale>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <llvm/ADT/SmallVector.h>

#include "src/dlp/cap/ActivePolicies.h"
#include "src/dlp/cap/detect/AhoCorasick.h"
#include "src/dlp/cap/ConfigActionType.h"
#include "src/dlp/cap/detect/DictionarySetsHolder.h"
#include "src/dlp/cap/detect/LowerCasedText.h"
#include "src/dlp/cap/detect/NearDigitKeywords.h"
#include "src/dlp/cap/PolicySetsHolder.h"
#include "src/dlp/cap/ScannerPolicy.h"
#include "src/dlp/cap/SetInterner.h"
#include "src/dlp/cap/TextWindows.h"
#include "src/util/NonCopyable.h"

namespace cf {

class ScanContext;
struct MatchHandlerParam;

// Checks the text around one keyword hit and reports what it confirms. Called
// with the automaton's match, the index of the hit pattern within it, the category
// under which the keyword was added, and the search's parameters. True ends the
// search.
using MatchCallback = bool (*)(const AC_MATCH* match, unsigned int patternIndex, unsigned long category,
                               MatchHandlerParam* param);

// The categories that loading gives keywords; the constructor's table maps every
// category to its check.
constexpr unsigned long KEYWORD_CATEGORY_EMAIL = 99;
constexpr unsigned long KEYWORD_CATEGORY_HIPAA_DRUGS = 221;
constexpr unsigned long KEYWORD_CATEGORY_HIPAA_DISEASES = 222;
constexpr unsigned long KEYWORD_CATEGORY_HIPAA_COMPANIES = 223;
// Entries of policy word lists and dictionary files.
constexpr unsigned long KEYWORD_CATEGORY_WORD = 1000000;

// What a stream handed to WordList::load holds.
enum WordCategory : int {
  // A policy's own word list; the load also adds the keywords of the policy's
  // enabled detectors.
  WORD_CATEGORY_WORD_LIST = 0,
  WORD_CATEGORY_DICTIONARY = 1,
  WORD_CATEGORY_HIPAA_DRUGS = 2,
  WORD_CATEGORY_HIPAA_DISEASES = 3,
  WORD_CATEGORY_HIPAA_COMPANIES = 4,
};

// The byte test that a check makes first, before it selects policies: true when
// the lower-cased text around the keyword at [start, end) may still hold what the
// check looks for. A keyword of two or three bytes ("de", " t", "al.") stands
// inside most words of running text, and this test turns those hits away without
// a policy lookup or a call of the check. False only where the check would find
// nothing.
using KeywordPreCheck = bool (*)(const MatchHandlerParam& param, std::size_t start, std::size_t end);

// Keywords this long or shorter carry their check's pre-check.
constexpr std::size_t PRE_CHECKED_KEYWORD_LENGTH = 3;

// One check a keyword's hits go to.
struct KeywordHandler {
  // Null for a category without a check: its hits are passed over.
  MatchCallback callback;
  // Null where every hit goes to the check.
  KeywordPreCheck preCheck;
  unsigned long category;
};

// One distinct keyword. Never copied or moved once made: its automaton pattern
// points into its own key.
struct WordInfo : qvp::NonCopyable {
  WordInfo(const std::string& word, std::string key);

  // The keyword as first added.
  const std::string& word() const { return spelling_ != nullptr ? *spelling_ : key; }

  // The keyword lower-cased; what the automaton matches.
  const std::string key;
  // data = the key's bytes, tag = this record.
  AC_STRING pattern;
  // The policies that added the keyword under any category, in order of first
  // addition; EMPTY_SET_INDEX for none.
  unsigned int policySetIndex = EMPTY_SET_INDEX;
  // The dictionaries that named the keyword (empty names included).
  unsigned int dictionarySetIndex = EMPTY_SET_INDEX;
  // One per distinct category, in order of first addition. Most keywords have one
  // or two, kept inside the record so that a hit does not chase another pointer.
  llvm::SmallVector<KeywordHandler, 2> handlers;

 private:
  // The first spelling where it differs from the key; most lists are written in
  // lower case, and a keyword list of a million entries holds each once.
  std::unique_ptr<const std::string> spelling_;
};

// Orders keyword records by key, byte by byte; also compares a record with a key,
// so the set is searched by key alone.
struct WordInfoCompare {
  using is_transparent = void;

  bool operator()(const std::unique_ptr<WordInfo>& left, const std::unique_ptr<WordInfo>& right) const {
    return left->key < right->key;
  }
  bool operator()(const std::unique_ptr<WordInfo>& left, std::string_view right) const { return left->key < right; }
  bool operator()(std::string_view left, const std::unique_ptr<WordInfo>& right) const { return left < right->key; }
};

using WordSet = std::set<std::unique_ptr<WordInfo>, WordInfoCompare>;

// What every check of one search is handed.
struct MatchHandlerParam {
  // The buffer lower-cased; every match position refers to it.
  const unsigned char* text;
  std::size_t textLength;
  // The buffer as the caller passed it. Its length differs from textLength when
  // lower-casing changed the byte length of some characters.
  const unsigned char* source;
  std::size_t sourceLength;
  // Leads from offsets of `text` back to offsets of `source`. Null only where a
  // check is called on a text whose offsets are those of its source.
  const LowerCasedText* lowerCased;
  // Set to 1 by a check whose report blocks the transfer.
  int result;
  const WordSet* words;
  ScanContext* context;
  // Resolve a keyword's set indexes.
  const PolicySetsHolder* policySets;
  const DictionarySetsHolder* dictionarySets;
  // Hits that end at or before this offset of `text` lie in the lead of a window
  // and were handled by the window before it: they are passed over.
  std::size_t handledThrough = 0;
  // The hits of the keywords searched near digits only, merged into the search's
  // order as it goes; null where there are none.
  NearDigitKeywords::HeldHits* heldHits = nullptr;
  // Which of the scan's policies each keyword's policy set makes active, worked
  // out once per set and detector by the first hit that asks (activeKeywordPolicies).
  mutable std::unique_ptr<ActivePoliciesBySet> activePolicies = nullptr;
};

// The keywords of every loaded content policy (word-list entries, dictionary
// words, HIPAA lists and the keywords of keyword-anchored detectors) in one
// automaton, but for the short keywords whose checks need a digit nearby, which
// are searched around the digits of a buffer only (NearDigitKeywords). A buffer
// is lower-cased once and run through them; each hit goes, in text order, to the
// checks of the keyword's categories.
//
// Open after construction and clear: keywords are added. buildIndex freezes it:
// from then on it is searched and nothing is added until clear. It does not lock:
// the owner loads and clears it under an exclusive lock and searches it under a
// shared one, so any number of threads may search at once.
class WordList : qvp::NonCopyable {
 public:
  WordList();
  ~WordList();

  // Adds the keywords of one policy from `stream`, one per line, trimmed of white
  // space; empty lines are skipped. A word-list load first adds the keywords of
  // the policy's enabled detectors. Returns the number of lines added (detector
  // keywords are not counted); a stream error ends the reading.
  int load(std::istream& stream, const std::shared_ptr<const ScannerPolicy>& policy, WordCategory category,
           const std::string& dictionaryName);

  // load() over the lines of `text`, for lists that many policies share (each
  // policy of a document carries its own copy of a common word list or
  // dictionary): a text read before since the list was last frozen or cleared,
  // for the same category and dictionary name, is not read again. The keywords
  // its lines gave take the policy as reading it again would, so the keywords,
  // their sets, checks and the count returned are the same either way.
  int loadText(const std::string& text, const std::shared_ptr<const ScannerPolicy>& policy, WordCategory category,
               const std::string& dictionaryName);

  // Adds `word` under `category` for `policy` and the dictionary `dictionaryName`.
  // A word whose lower-cased form is already a keyword extends that keyword (which
  // keeps its first spelling); true then. False, logged, when the automaton
  // refuses a new keyword (empty, longer than AC_PATTERN_MAX_LENGTH bytes
  // lower-cased) or the list is frozen, whether or not the keyword exists.
  bool addWord(const std::string& word, unsigned long category, const std::shared_ptr<const ScannerPolicy>& policy,
               const std::string& dictionaryName);

  // Freezes the list so that it can be searched.
  void buildIndex();

  // At most `keywords` distinct keywords are taken from the lines that load()
  // reads; the lines past the limit are refused, and limitReached() tells. The
  // keywords of the detectors are not counted against it.
  void setKeywordLimit(std::size_t keywords) { keywordLimit_ = keywords; }
  bool limitReached() const { return limitReached_; }

  // Drops every keyword and set and opens the list again. The checks set per
  // category stay.
  void clear();

  // Runs `buffer` through the keywords and their checks. Returns 1 when a check's
  // report blocked, else 0. An open list finds nothing. A buffer long enough for
  // `windowing` is lower-cased and searched one window at a time, so that cost
  // and memory stay those of a window whatever the buffer's size; the checks
  // report exactly what one search of the whole buffer reports, in the same
  // order, each hit once.
  int searchBuffer(const char* buffer, std::size_t length, ScanContext& context,
                   const TextWindowing& windowing = {}) const;

  // The same in two steps, for a caller that takes the positions of the reports
  // back to its own buffer: the buffer lower-cased as the search needs it, then
  // the search over it.
  LowerCasedText lowerCase(const char* buffer, std::size_t length) const;
  int searchLowerCased(const LowerCasedText& lowered, ScanContext& context) const;

  // The automaton's callback: hands each pattern of the match to its keyword's
  // checks in order, after the held hits of the keywords searched near digits
  // that end before it (and with those that end with it, longest first); 1,
  // ending the search, at the first check that returns true.
  static int matchHandler(AC_MATCH* match, void* param);

  // The e-mail address around the "@" of `match`, reported to `policies`. True
  // when the report blocked (the search's result is then 1) or the scan is to
  // stop after it; false when nothing was reported or the scan goes on.
  static bool emailDetect(MatchHandlerParam* param, const AC_MATCH* match, const PolicyActionList& policies,
                          ConfigActionType action);

  // Replaces the check of `category` for keywords added from now on; they carry no
  // pre-check. The hook through which tests record hits; the product only uses the
  // constructor's table.
  void setCallback(unsigned long category, MatchCallback callback);

  // Whether short keywords added from now on carry their check's pre-check (they
  // do unless switched off); without one a keyword is also searched all through
  // every text rather than near its digits only. The hook through which tests
  // compare the findings of both ways.
  void setPreChecks(bool enabled) { preChecks_ = enabled; }

  const WordSet& words() const { return words_; }
  const PolicySetsHolder& policySets() const { return policySets_; }
  const DictionarySetsHolder& dictionarySets() const { return dictionarySets_; }

 private:
  // A text that loadText read whole, and the keyword each of its non-empty
  // lines gave, in order.
  struct ReadText {
    WordCategory category;
    std::string dictionaryName;
    std::string text;
    std::vector<WordInfo*> keywords;
  };

  // load()'s reading of the lines, after the detectors' keywords. With `read`,
  // notes the keyword of each line there; `complete` tells whether every line
  // gave one (none was refused and the keyword limit was not reached).
  int loadLines(std::istream& stream, const std::shared_ptr<const ScannerPolicy>& policy, WordCategory category,
                const std::string& dictionaryName, std::vector<WordInfo*>* read, bool& complete);
  // What reading `read` again for `policy` does to its keywords.
  int extendReadKeywords(const ReadText& read, const std::shared_ptr<const ScannerPolicy>& policy);
  // addWord's work; the keyword's record, or null when it was refused.
  WordInfo* addKeyword(const std::string& word, unsigned long category,
                       const std::shared_ptr<const ScannerPolicy>& policy, const std::string& dictionaryName);
  // The keywords of the policy's enabled detectors.
  void addBuiltInKeywords(const std::shared_ptr<const ScannerPolicy>& policy);
  // Adds the handler of `category` to `info` unless it has one for it.
  void addHandler(WordInfo& info, unsigned long category);
  // searchBuffer one window at a time.
  int searchInWindows(const char* buffer, std::size_t length, ScanContext& context,
                      const TextWindows& windows) const;
  // Searches `lowered` for hits that end after its offset `handledThrough` and
  // not after `searchedThrough`; the checks see the whole of it.
  int searchLowerCasedPart(const LowerCasedText& lowered, ScanContext& context, std::size_t handledThrough,
                           std::size_t searchedThrough) const;

  AC_AUTOMATA automaton_;
  // Short keywords go into one of the automatons when the list is frozen.
  NearDigitKeywords nearDigit_;
  WordSet words_;
  // The check of each category, the pre-check its short keywords carry, and how
  // near its keyword a digit must be for the check to report (0: it needs none).
  struct CategoryHandler {
    MatchCallback callback;
    KeywordPreCheck preCheck;
    std::size_t digitReach;
  };
  // True, with the group of NearDigitKeywords, when every hit of `info` that a
  // check could report lies near a digit.
  bool nearDigitGroup(const WordInfo& info, std::size_t& group) const;
  std::map<unsigned long, CategoryHandler> callbacks_;
  bool preChecks_ = true;
  std::size_t keywordLimit_ = static_cast<std::size_t>(-1);
  // The keywords that load() added, the detectors' not counted.
  std::size_t listedKeywords_ = 0;
  bool limitReached_ = false;
  PolicySetsHolder policySets_;
  DictionarySetsHolder dictionarySets_;
  // The texts loadText read since the list was last frozen or cleared, by hash.
  std::unordered_multimap<std::size_t, ReadText> readTexts_;
  // Lower-cases scanned buffers.
  std::locale locale_;
};

}  // namespace cf
