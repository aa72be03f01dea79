// Hits on the words that policies forbid: their own word lists, dictionary files
// and the HIPAA lists of drug, disease and company names.

#include <cctype>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "src/dlp/cap/detect/KeywordHits.h"
#include "src/dlp/cap/detect/KeywordMatchCallbacks.h"
#include "src/util/Logger.h"

namespace cf {
namespace {

// A word boundary is white space or a tag bracket, so words inside markup count;
// punctuation does not end a word.
bool isWordBoundary(unsigned char byte) { return std::isspace(byte) != 0 || byte == '<' || byte == '>'; }

bool isWholeWord(const MatchHandlerParam& param, const KeywordSpan& span) {
  const bool before = span.start == 0 || isWordBoundary(param.text[span.start - 1]);
  const bool after = span.end >= param.textLength || isWordBoundary(param.text[span.end]);
  return before && after;
}

// The first active policy decides how words are matched for all of them.
const ScannerPolicy& decidingPolicy(const PolicyActionList& active) { return *active.front().first; }

// A hit inside a word that every policy listing the keyword would drop: the
// deciding policy is one of them, so the hit goes before any policy is selected.
// Most hits of common words in running text are such.
bool droppedInsideAWord(const MatchHandlerParam& param, const AC_MATCH* match, unsigned int patternIndex) {
  if (isWholeWord(param, keywordSpan(match, patternIndex))) return false;
  return allKeywordPolicies(param, match, patternIndex,
                            [](const ScannerPolicy& owner) { return owner.getWordListWholeWordsOnly(); });
}

struct HipaaList {
  unsigned long category;
  ThreatType type;
  const char* ruleName;
};

const HipaaList HIPAA_LISTS[] = {
    {KEYWORD_CATEGORY_HIPAA_DRUGS, THREAT_HIPAA_DRUGS, "hipaa-drugs"},
    {KEYWORD_CATEGORY_HIPAA_DISEASES, THREAT_HIPAA_DISEASES, "hipaa-diseases"},
    {KEYWORD_CATEGORY_HIPAA_COMPANIES, THREAT_HIPAA_COMPANIES, "hipaa-companies"},
};

const HipaaList* hipaaListOf(unsigned long category) {
  for (const HipaaList& list : HIPAA_LISTS) {
    if (list.category == category) return &list;
  }
  return nullptr;
}

// "word", then "/" and each dictionary that holds the keyword, in the order they
// named it. Word-list loads name no dictionary and add nothing.
std::string wordThreatName(const MatchHandlerParam& param, const WordInfo& keyword, unsigned long category) {
  std::string name = "word";
  if (category != KEYWORD_CATEGORY_WORD) return name;
  const std::vector<std::string>* dictionaries = param.dictionarySets->getSet(keyword.dictionarySetIndex);
  if (dictionaries == nullptr) return name;
  for (const std::string& dictionary : *dictionaries) {
    if (dictionary.empty()) continue;
    QLOG_DEBUG("The word was found in dictionary: '%s'", dictionary.c_str());
    name += '/';
    name += dictionary;
  }
  return name;
}

}  // namespace

bool hipaaCb(const AC_MATCH* match, unsigned int patternIndex, unsigned long category, MatchHandlerParam* param) {
  const HipaaList* list = hipaaListOf(category);
  if (list == nullptr || droppedInsideAWord(*param, match, patternIndex)) return false;
  const PolicyActionList& active = activeKeywordPolicies(*param, match, patternIndex, &ScannerPolicy::getUseWordList);
  if (active.empty()) return false;
  const KeywordSpan span = keywordSpan(match, patternIndex);
  if (decidingPolicy(active).getWordListWholeWordsOnly() && !isWholeWord(*param, span)) return false;

  const WordInfo& keyword = keywordOf(match, patternIndex);
  // Only a block ends the search here: a scan that is to stop still sees the
  // other checks of this hit and the hits after it.
  return reportKeywordHit(*param, "word", reinterpret_cast<const unsigned char*>(keyword.key.data()),
                          keyword.key.size(), active, list->type, span.start, list->ruleName);
}

bool dictionaryWordCb(const AC_MATCH* match, unsigned int patternIndex, unsigned long category,
                      MatchHandlerParam* param) {
  if (droppedInsideAWord(*param, match, patternIndex)) return false;
  const PolicyActionList& active = activeKeywordPolicies(*param, match, patternIndex, &ScannerPolicy::getUseWordList);
  if (active.empty()) return false;
  const KeywordSpan span = keywordSpan(match, patternIndex);
  const ScannerPolicy& deciding = decidingPolicy(active);
  if (deciding.getWordListWholeWordsOnly() && !isWholeWord(*param, span)) return false;

  // Positions in the lower-cased text fit the source buffer only when lower-casing
  // kept every character's byte length; otherwise the source is not consulted.
  const bool sameLengths = offsetsAgree(*param);
  std::string_view found;
  if (sameLengths && span.start < param->sourceLength) {
    found = std::string_view(reinterpret_cast<const char*>(param->source) + span.start, span.length());
  }

  const WordInfo& keyword = keywordOf(match, patternIndex);
  if (deciding.getWordListIsCaseSensitive() && sameLengths) {
    if (span.start >= param->sourceLength) {
      QLOG_WARN(
          "Unexpected lowercase string length mismatch, match length (%u) >= original length (%u), discarding "
          "match",
          static_cast<unsigned int>(span.start), static_cast<unsigned int>(param->sourceLength));
      return false;
    }
    if (found != keyword.word()) {
      const std::string original(found);
      QLOG_DEBUG("discard matched word: '%s', original: %s, because: case sensitive", keyword.key.c_str(),
                 original.c_str());
      return false;
    }
  }

  const std::string threatName = wordThreatName(*param, keyword, category);
  const std::string_view reported = found.empty() ? std::string_view(keyword.key) : found;
  const bool blocked = reportKeywordHit(*param, threatName.c_str(),
                                        reinterpret_cast<const unsigned char*>(reported.data()), reported.size(),
                                        active, THREAT_WORD, span.start);
  return endsSearch(*param, blocked);
}

}  // namespace cf
