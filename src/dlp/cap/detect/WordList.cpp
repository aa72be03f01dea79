#include "src/dlp/cap/detect/WordList.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <iterator>
#include <sstream>
#include <utility>

#include "src/dlp/cap/detect/BaseCAPDetect.h"
#include "src/dlp/cap/detect/IbanDetector.h"
#include "src/dlp/cap/detect/KeywordMatchCallbacks.h"
#include "src/dlp/cap/LowerCase.h"
#include "src/dlp/cap/ScanContext.h"
#include "src/dlp/cap/detect/UKAddressDetector.h"
#include "src/util/Logger.h"
#include "src/util/StringUtils.h"

namespace cf {

namespace {

// How near a digit must be for a check to report: within this many bytes of its
// keyword (see NearDigitKeywords); ANY_TEXT where the check needs none. A keyword
// that holds a digit is near one anyway.
constexpr std::size_t ANY_TEXT = 0;

// A range of categories, the check of their keywords, the pre-check their short
// keywords carry (null for none) and how near a digit the check needs.
struct CategoryCallbacks {
  unsigned long first;
  unsigned long last;
  MatchCallback callback;
  KeywordPreCheck preCheck;
  std::size_t digitReach;
};

const CategoryCallbacks CATEGORY_CALLBACKS[] = {
    {98, 98, phoneNumberCb, mayStartDelimitedPhone, ANY_TEXT},
    {KEYWORD_CATEGORY_EMAIL, KEYWORD_CATEGORY_EMAIL, emailCb, mayJoinEmailAddress, ANY_TEXT},
    {100, 199, ibanCb, mayStartIban, 2},  // one category per IBAN country
    {201, 201, oldKoPassportCb, mayStartKoreanPassport, 14},
    {202, 202, newKoPassportCb, mayStartKoreanPassport, 14},
    {203, 203, koDrivingLicenseCb, nullptr, ANY_TEXT},
    {204, 204, koPhoneCb, mayStartDelimitedPhone, ANY_TEXT},
    {206, 206, jpPhoneCb, mayStartDelimitedPhone, ANY_TEXT},
    {207, 207, jpSpecialPhoneCb, mayStartDelimitedPhone, ANY_TEXT},
    {208, 208, localPhoneCb, mayStartLocalPhone, ANY_TEXT},
    {209, 209, dateCb, nullptr, ANY_TEXT},
    {210, 219, addressCb, mayBeStateOfUsAddress, 3},  // one category per first ZIP digit
    {KEYWORD_CATEGORY_HIPAA_DRUGS, KEYWORD_CATEGORY_HIPAA_COMPANIES, hipaaCb, nullptr, ANY_TEXT},
    {224, 224, cnForeginIdCb, mayStartChinaForeignId, 1},
    {225, 225, cnSpecialIdCb, mayStartChinaSpecialId, 1},
    {229, 229, cnPhoneCb, mayStartDelimitedPhone, ANY_TEXT},
    {230, 230, maHkPhoneCb, mayStartDelimitedPhone, ANY_TEXT},
    {231, 231, trPhoneCb, mayStartDelimitedPhone, ANY_TEXT},
    {232, 232, germanAreaCodesCb, mayBeTownOfGermanAddress, 5},
    {236, 236, swiftBankCb, nullptr, ANY_TEXT},
    {237, 237, indiaAddressCb, mayBeRegionOfIndiaAddress, 33},
    {238, 238, colombiaStreetCb, nullptr, ANY_TEXT},
    {239, 239, coPhoneCb, mayStartDelimitedPhone, ANY_TEXT},
    {240, 240, greeceIdCb, mayStartGreekId, 2},
    {241, 241, polandStreetCb, mayStartPolishAddress, 40},
    {242, 242, japanStreetCb, nullptr, ANY_TEXT},
    {243, 243, japanEnStreetCb, nullptr, ANY_TEXT},
    {244, 368, unitedKingdomAddressCb, mayBeTownOfUkAddress, 25},  // one category per postcode area
    {369, 369, irelandStreetCb, mayBeIrishRoutingKey, ANY_TEXT},
    {KEYWORD_CATEGORY_WORD, KEYWORD_CATEGORY_WORD, dictionaryWordCb, nullptr, ANY_TEXT},
};

bool holdsDigit(const std::string& key) {
  return std::any_of(key.begin(), key.end(), [](char byte) { return byte >= '0' && byte <= '9'; });
}

// Hands each pattern of `match` to its keyword's checks in order; 1 at the first
// check that ends the search.
int dispatchPatterns(const AC_MATCH* match, MatchHandlerParam* param) {
  // A hit in a window's lead was handled by the window before it.
  if (match->position <= param->handledThrough) return 0;
  for (std::uint32_t i = 0; i < match->count; ++i) {
    const auto* info = static_cast<const WordInfo*>(match->patterns[i].tag);
    const std::size_t start = match->position - match->patterns[i].length;
    for (const KeywordHandler& handler : info->handlers) {
      if (handler.callback == nullptr) continue;
      if (handler.preCheck != nullptr && !handler.preCheck(*param, start, match->position)) continue;
      if (handler.callback(match, i, handler.category, param)) return 1;
    }
  }
  return 0;
}

// The category of the lines of a load.
unsigned long lineCategory(WordCategory category) {
  switch (category) {
    case WORD_CATEGORY_HIPAA_DRUGS:
      return KEYWORD_CATEGORY_HIPAA_DRUGS;
    case WORD_CATEGORY_HIPAA_DISEASES:
      return KEYWORD_CATEGORY_HIPAA_DISEASES;
    case WORD_CATEGORY_HIPAA_COMPANIES:
      return KEYWORD_CATEGORY_HIPAA_COMPANIES;
    default:
      return KEYWORD_CATEGORY_WORD;
  }
}

// White space as isspace() knows it in the C locale.
const char LINE_SPACE[] = " \t\n\v\f\r";

// The offset of `lowered`'s text at which the character at `sourceOffset` of its
// source starts.
std::size_t loweredOffset(const LowerCasedText& lowered, std::size_t sourceOffset) {
  if (lowered.sameOffsets()) return sourceOffset;
  std::size_t low = 0;
  std::size_t high = lowered.text().size();
  while (low < high) {
    const std::size_t middle = low + (high - low) / 2;
    if (lowered.sourceStart(middle) < sourceOffset) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  return low;
}

}  // namespace

WordInfo::WordInfo(const std::string& word, std::string key) : key(std::move(key)) {
  if (word != this->key) spelling_ = std::make_unique<const std::string>(word);
  pattern.data = reinterpret_cast<const unsigned char*>(this->key.data());
  pattern.length = static_cast<std::uint32_t>(this->key.size());
  pattern.tag = this;
}

WordList::WordList() : locale_(makeLowerCasingLocale()) {
  ac_automata_init(&automaton_, &WordList::matchHandler);
  for (const CategoryCallbacks& range : CATEGORY_CALLBACKS) {
    for (unsigned long category = range.first; category <= range.last; ++category) {
      callbacks_[category] = {range.callback, range.preCheck, range.digitReach};
    }
  }
}

WordList::~WordList() { ac_automata_release(&automaton_); }

void WordList::setCallback(unsigned long category, MatchCallback callback) {
  callbacks_[category] = {callback, nullptr, ANY_TEXT};
}

int WordList::load(std::istream& stream, const std::shared_ptr<const ScannerPolicy>& policy, WordCategory category,
                   const std::string& dictionaryName) {
  if (category == WORD_CATEGORY_WORD_LIST && policy != nullptr) {
    addBuiltInKeywords(policy);
  }
  bool complete = true;
  return loadLines(stream, policy, category, dictionaryName, nullptr, complete);
}

int WordList::loadText(const std::string& text, const std::shared_ptr<const ScannerPolicy>& policy,
                       WordCategory category, const std::string& dictionaryName) {
  const std::size_t hash = std::hash<std::string>()(text);
  if (automaton_.open != 0) {
    const auto candidates = readTexts_.equal_range(hash);
    for (auto known = candidates.first; known != candidates.second; ++known) {
      const ReadText& read = known->second;
      if (read.category == category && read.dictionaryName == dictionaryName && read.text == text) {
        if (category == WORD_CATEGORY_WORD_LIST && policy != nullptr) addBuiltInKeywords(policy);
        return extendReadKeywords(read, policy);
      }
    }
  }
  if (category == WORD_CATEGORY_WORD_LIST && policy != nullptr) addBuiltInKeywords(policy);
  std::istringstream stream(text);
  ReadText read{category, dictionaryName, std::string(), {}};
  bool complete = true;
  const int count = loadLines(stream, policy, category, dictionaryName, &read.keywords, complete);
  // A text whose lines were refused is read again each time, so that each
  // refusal is told again.
  if (complete && automaton_.open != 0) {
    read.text = text;
    readTexts_.emplace(hash, std::move(read));
  }
  return count;
}

int WordList::loadLines(std::istream& stream, const std::shared_ptr<const ScannerPolicy>& policy,
                        WordCategory category, const std::string& dictionaryName, std::vector<WordInfo*>* read,
                        bool& complete) {
  const unsigned long keywordCategory = lineCategory(category);
  int count = 0;
  std::string line;
  while (std::getline(stream, line, stream.widen('\n'))) {
    qvp::str::trimString(line, LINE_SPACE);
    if (line.empty()) continue;
    if (listedKeywords_ >= keywordLimit_) {
      limitReached_ = true;
      complete = false;
      break;
    }
    const std::size_t known = words_.size();
    WordInfo* keyword = addKeyword(line, keywordCategory, policy, dictionaryName);
    if (keyword != nullptr) {
      ++count;
      if (read != nullptr) read->push_back(keyword);
    } else {
      complete = false;
    }
    if (words_.size() > known) ++listedKeywords_;
  }
  return count;
}

int WordList::extendReadKeywords(const ReadText& read, const std::shared_ptr<const ScannerPolicy>& policy) {
  // Every line names a keyword already held, so none counts against the limit;
  // but a list at its limit takes no further line, known or not.
  if (read.keywords.empty()) return 0;
  if (listedKeywords_ >= keywordLimit_) {
    limitReached_ = true;
    return 0;
  }
  const unsigned long keywordCategory = lineCategory(read.category);
  // The keywords of a list mostly share their sets, so each step is asked for
  // once per run of equal sets; the holders answer a repeated step alike.
  unsigned int policyFrom = EMPTY_SET_INDEX;
  unsigned int policyTo = EMPTY_SET_INDEX;
  unsigned int dictionaryFrom = EMPTY_SET_INDEX;
  unsigned int dictionaryTo = EMPTY_SET_INDEX;
  bool first = true;
  for (WordInfo* keyword : read.keywords) {
    if (first || keyword->policySetIndex != policyFrom) {
      policyFrom = keyword->policySetIndex;
      policyTo = policySets_.assignPolicySetIndex(policy, policyFrom);
    }
    if (first || keyword->dictionarySetIndex != dictionaryFrom) {
      dictionaryFrom = keyword->dictionarySetIndex;
      dictionaryTo = dictionarySets_.assignDictionarySetIndex(read.dictionaryName, dictionaryFrom);
    }
    first = false;
    keyword->policySetIndex = policyTo;
    keyword->dictionarySetIndex = dictionaryTo;
    addHandler(*keyword, keywordCategory);
  }
  return static_cast<int>(read.keywords.size());
}

void WordList::addBuiltInKeywords(const std::shared_ptr<const ScannerPolicy>& policy) {
  // A source of keywords that a word-list load adds when the policy enables its
  // detector.
  using Getter = ConfigActionType (ScannerPolicy::*)() const;
  struct BuiltInKeywords {
    enum Kind { EMAIL_SIGN, IBAN_COUNTRIES, TABLES, UK_POST_TOWNS };
    Kind kind;
    Getter enabledBy;
    // A second detector that needs the same keywords; null for none.
    Getter alsoEnabledBy;
    // The tables' categories (first and last), or where the IBAN countries and the
    // UK postcode areas start counting.
    unsigned long firstCategory;
    unsigned long lastCategory;  // TABLES only
  };

  static const BuiltInKeywords BUILT_IN_KEYWORDS[] = {
      {BuiltInKeywords::EMAIL_SIGN, &ScannerPolicy::getScanEmail, nullptr, KEYWORD_CATEGORY_EMAIL, 0},
      {BuiltInKeywords::IBAN_COUNTRIES, &ScannerPolicy::getScanIban, nullptr, 100, 100},
      {BuiltInKeywords::TABLES, &ScannerPolicy::getScanPhone, nullptr, 98, 98},
      {BuiltInKeywords::TABLES, &ScannerPolicy::getScanPassportKo, nullptr, 201, 202},
      {BuiltInKeywords::TABLES, &ScannerPolicy::getScanDrivingLicenseKo, nullptr, 203, 203},
      {BuiltInKeywords::TABLES, &ScannerPolicy::getScanKoPhone, nullptr, 204, 204},
      {BuiltInKeywords::TABLES, &ScannerPolicy::getScanLocalPhone, nullptr, 208, 208},
      {BuiltInKeywords::TABLES, &ScannerPolicy::getScanJpPhone, nullptr, 207, 207},
      {BuiltInKeywords::TABLES, &ScannerPolicy::getScanJpPhone, nullptr, 206, 206},
      {BuiltInKeywords::TABLES, &ScannerPolicy::getScanDate, nullptr, 209, 209},
      {BuiltInKeywords::TABLES, &ScannerPolicy::getScanAddress, nullptr, 210, 219},
      {BuiltInKeywords::TABLES, &ScannerPolicy::getScanChinaForeignId, nullptr, 224, 224},
      {BuiltInKeywords::TABLES, &ScannerPolicy::getScanChinaSpecialId, nullptr, 225, 225},
      {BuiltInKeywords::TABLES, &ScannerPolicy::getScanChinaPhone, nullptr, 229, 229},
      {BuiltInKeywords::TABLES, &ScannerPolicy::getScanMacaoPhone, &ScannerPolicy::getScanHKPhone, 230, 230},
      {BuiltInKeywords::TABLES, &ScannerPolicy::getScanTurkishPhone, nullptr, 231, 231},
      {BuiltInKeywords::TABLES, &ScannerPolicy::getScanGermanAreaCode, nullptr, 232, 232},
      {BuiltInKeywords::TABLES, &ScannerPolicy::getScanSwiftCode, nullptr, 236, 236},
      {BuiltInKeywords::TABLES, &ScannerPolicy::getScanIndiaAddress, nullptr, 237, 237},
      {BuiltInKeywords::TABLES, &ScannerPolicy::getScanColombiaAddress, nullptr, 238, 238},
      {BuiltInKeywords::TABLES, &ScannerPolicy::getScanPolandAddress, nullptr, 241, 241},
      {BuiltInKeywords::TABLES, &ScannerPolicy::getScanJapanAddress, nullptr, 242, 243},
      {BuiltInKeywords::UK_POST_TOWNS, &ScannerPolicy::getScanUnitedKingdomAddress, nullptr, 244, 244},
      {BuiltInKeywords::TABLES, &ScannerPolicy::getScanIrelandAddress, nullptr, 369, 369},
      {BuiltInKeywords::TABLES, &ScannerPolicy::getScanColombiaPhone, nullptr, 239, 239},
      {BuiltInKeywords::TABLES, &ScannerPolicy::getScanGreeceId, nullptr, 240, 240},
  };

  const auto enables = [&policy](Getter getter) {
    return getter != nullptr && ((*policy).*getter)() != CONFIG_ACTION_IGNORE;
  };
  // The order fixes the order of the checks on a keyword that several tables share.
  for (const BuiltInKeywords& source : BUILT_IN_KEYWORDS) {
    if (!enables(source.enabledBy) && !enables(source.alsoEnabledBy)) continue;
    switch (source.kind) {
      case BuiltInKeywords::EMAIL_SIGN:
        addWord("@", KEYWORD_CATEGORY_EMAIL, policy, "");
        break;
      case BuiltInKeywords::IBAN_COUNTRIES: {
        std::size_t category = source.firstCategory;
        IbanDetector::addStrings(*this, category, policy);
        break;
      }
      case BuiltInKeywords::UK_POST_TOWNS: {
        unsigned long category = source.firstCategory;
        UKAddressDetector::addStrings(*this, category, policy);
        break;
      }
      case BuiltInKeywords::TABLES:
        for (unsigned long category = source.firstCategory; category <= source.lastCategory; ++category) {
          BaseCAPDetect::addStrings(*this, category, policy);
        }
        break;
    }
  }
}

bool WordList::addWord(const std::string& word, unsigned long category,
                       const std::shared_ptr<const ScannerPolicy>& policy, const std::string& dictionaryName) {
  return addKeyword(word, category, policy, dictionaryName) != nullptr;
}

WordInfo* WordList::addKeyword(const std::string& word, unsigned long category,
                               const std::shared_ptr<const ScannerPolicy>& policy, const std::string& dictionaryName) {
  std::string key = toLowerCase(word.data(), word.data() + word.size());

  // A frozen list takes nothing, not even another policy for a keyword it holds:
  // the automaton refuses below and the refusal is logged like any other. A
  // keyword that another policy listed already is found before any record is
  // made: many policies sharing one list pay for one record per keyword.
  if (automaton_.open != 0) {
    const auto existing = words_.find(std::string_view(key));
    if (existing != words_.end()) {
      WordInfo& known = **existing;
      known.policySetIndex = policySets_.assignPolicySetIndex(policy, known.policySetIndex);
      known.dictionarySetIndex = dictionarySets_.assignDictionarySetIndex(dictionaryName, known.dictionarySetIndex);
      addHandler(known, category);
      return &known;
    }
  }
  auto info = std::make_unique<WordInfo>(word, std::move(key));
  if (automaton_.open != 0) {
    info->policySetIndex = policySets_.assignPolicySetIndex(policy, EMPTY_SET_INDEX);
    info->dictionarySetIndex = dictionarySets_.assignDictionarySetIndex(dictionaryName, EMPTY_SET_INDEX);
    addHandler(*info, category);
  }

  // A short keyword goes into one automaton or the other when the list is frozen,
  // once all its checks are known.
  WordInfo* added = info.get();
  if (automaton_.open != 0 && !info->key.empty() && info->key.size() <= PRE_CHECKED_KEYWORD_LENGTH) {
    words_.insert(std::move(info));
    return added;
  }
  const int code = ac_automata_add_string(&automaton_, &info->pattern);
  if (code != AC_ADDED) {
    QLOG_ERROR("ac_automata_add_string code: %d for string: %s", code, word.c_str());
    return nullptr;
  }
  words_.insert(std::move(info));
  return added;
}

void WordList::addHandler(WordInfo& info, unsigned long category) {
  for (const KeywordHandler& handler : info.handlers) {
    if (handler.category == category) return;
  }
  // A category without a check still holds its keywords; their hits are passed over.
  const auto found = callbacks_.find(category);
  if (found == callbacks_.end()) {
    info.handlers.push_back({nullptr, nullptr, category});
    return;
  }
  const bool preChecked = preChecks_ && info.key.size() <= PRE_CHECKED_KEYWORD_LENGTH;
  info.handlers.push_back({found->second.callback, preChecked ? found->second.preCheck : nullptr, category});
}

bool WordList::nearDigitGroup(const WordInfo& info, std::size_t& group) const {
  if (info.handlers.empty()) return false;
  const bool keyHoldsDigit = holdsDigit(info.key);
  std::size_t reach = 0;
  for (const KeywordHandler& handler : info.handlers) {
    // Without its pre-check a keyword is searched as every other.
    if (handler.preCheck == nullptr) return false;
    const auto found = callbacks_.find(handler.category);
    if (found == callbacks_.end() || found->second.callback != handler.callback) return false;
    if (keyHoldsDigit) continue;
    if (found->second.digitReach == ANY_TEXT) return false;
    reach = std::max(reach, found->second.digitReach);
  }
  return NearDigitKeywords::groupFor(reach, group);
}

void WordList::buildIndex() {
  readTexts_.clear();
  if (automaton_.open != 0) {
    for (const std::unique_ptr<WordInfo>& info : words_) {
      if (info->key.size() > PRE_CHECKED_KEYWORD_LENGTH) continue;
      std::size_t group = 0;
      const int code = nearDigitGroup(*info, group) ? nearDigit_.add(group, &info->pattern)
                                                    : ac_automata_add_string(&automaton_, &info->pattern);
      if (code != AC_ADDED) QLOG_ERROR("ac_automata_add_string code: %d for string: %s", code, info->word().c_str());
    }
  }
  ac_automata_locate_failure(&automaton_);
  nearDigit_.freeze();
}

void WordList::clear() {
  ac_automata_release(&automaton_);
  nearDigit_.clear();
  readTexts_.clear();
  words_.clear();
  listedKeywords_ = 0;
  limitReached_ = false;
  policySets_.clear();
  dictionarySets_.clear();
  ac_automata_init(&automaton_, &WordList::matchHandler);
}

int WordList::searchBuffer(const char* buffer, std::size_t length, ScanContext& context,
                           const TextWindowing& windowing) const {
  const TextWindows windows(buffer, length, windowing);
  // A scan that is to stop already ends at its first report, which one search
  // of the whole buffer shows best.
  if (windows.single() || context.stopRequested) return searchLowerCased(lowerCase(buffer, length), context);
  return searchInWindows(buffer, length, context, windows);
}

int WordList::searchInWindows(const char* buffer, std::size_t length, ScanContext& context,
                              const TextWindows& windows) const {
  // Bytes carried over from a previous chunk lie at the buffer's start; only a
  // window that starts there measures its findings' places from there.
  const std::size_t carriedBytes = context.carriedBytes;
  int result = 0;
  std::size_t ownedBegin = 0;
  while (ownedBegin < length) {
    const TextWindow window = windows.windowFrom(ownedBegin);
    const LowerCasedText lowered = lowerCase(buffer + window.begin, window.end - window.begin);
    context.carriedBytes = window.begin == 0 ? carriedBytes : 0;
    result = searchLowerCasedPart(lowered, context, loweredOffset(lowered, window.ownedBegin - window.begin),
                                  loweredOffset(lowered, window.ownedEnd - window.begin));
    // A check ends the search only when its report blocked or stopped the scan.
    if (result == 1 || context.stopRequested) break;
    ownedBegin = window.ownedEnd;
  }
  context.carriedBytes = carriedBytes;
  return result;
}

LowerCasedText WordList::lowerCase(const char* buffer, std::size_t length) const {
  return LowerCasedText(buffer, buffer + length, locale_);
}

int WordList::searchLowerCased(const LowerCasedText& lowered, ScanContext& context) const {
  return searchLowerCasedPart(lowered, context, 0, lowered.text().size());
}

int WordList::searchLowerCasedPart(const LowerCasedText& lowered, ScanContext& context, std::size_t handledThrough,
                                   std::size_t searchedThrough) const {
  const std::string& text = lowered.text();

  MatchHandlerParam param{};
  param.text = reinterpret_cast<const unsigned char*>(text.data());
  param.textLength = text.size();
  param.source = reinterpret_cast<const unsigned char*>(lowered.source());
  param.sourceLength = lowered.sourceLength();
  param.lowerCased = &lowered;
  param.result = 0;
  param.words = &words_;
  param.context = &context;
  param.policySets = &policySets_;
  param.dictionarySets = &dictionarySets_;
  param.handledThrough = handledThrough;

  NearDigitKeywords::HeldHits held;
  // Digits past the searched part may still wake a keyword in it; hits that end
  // past it belong to the next window.
  nearDigit_.find(param.text, param.textLength, held);
  while (!held.hits.empty() && held.hits.back().position > searchedThrough) held.hits.pop_back();
  param.heldHits = held.hits.empty() ? nullptr : &held;

  // Scanned buffers are chunks far below 4 GiB.
  const AC_TEXT automatonText{param.text, static_cast<std::uint32_t>(searchedThrough)};
  ac_automata_search(&automaton_, &automatonText, &param);
  // Hits after the last position of the main automaton.
  while (!held.stopped && held.next < held.hits.size()) {
    const NearDigitKeywords::Hit& hit = held.hits[held.next++];
    const AC_MATCH match{hit.patterns, hit.position, hit.count};
    if (dispatchPatterns(&match, &param) != 0) break;
  }
  return param.result;
}

int WordList::matchHandler(AC_MATCH* match, void* param) {
  auto* handlerParam = static_cast<MatchHandlerParam*>(param);
  NearDigitKeywords::HeldHits* held = handlerParam->heldHits;
  if (held == nullptr) return dispatchPatterns(match, handlerParam);

  // Held hits before this position come first; at this position the patterns of
  // both go in one list, longest first, as one automaton would have given them.
  const auto stop = [held] {
    held->stopped = true;
    return 1;
  };
  while (held->next < held->hits.size() && held->hits[held->next].position < match->position) {
    const NearDigitKeywords::Hit& hit = held->hits[held->next++];
    const AC_MATCH early{hit.patterns, hit.position, hit.count};
    if (dispatchPatterns(&early, handlerParam) != 0) return stop();
  }
  if (held->next == held->hits.size() || held->hits[held->next].position != match->position) {
    return dispatchPatterns(match, handlerParam) != 0 ? stop() : 0;
  }
  const NearDigitKeywords::Hit& hit = held->hits[held->next++];
  llvm::SmallVector<AC_STRING, 8> patterns;
  joinPatternsLongestFirst(match->patterns, match->count, hit.patterns, hit.count, std::back_inserter(patterns));
  const AC_MATCH merged{patterns.data(), match->position, static_cast<std::uint32_t>(patterns.size())};
  return dispatchPatterns(&merged, handlerParam) != 0 ? stop() : 0;
}

}  // namespace cf
