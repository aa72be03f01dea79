// The keyword list over outside text: a policy's word list and a second list
// (dictionary or HIPAA) are loaded from the input, the list is frozen and the
// rest of the input is searched. Every hit must name bytes of the lower-cased
// text equal to its keyword; a check that ends the search is the last one
// called; every keyword must be found in its own first spelling; a frozen list
// takes nothing more.
//
// Seeds are laid out for LLVM's FuzzedDataProvider: choices are taken from the
// end of the input, the two lists from the front (each ended by a backslash and
// one more character), the scanned text last.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>

#include "fuzz/FuzzSupport.h"
#include "src/dlp/cap/detect/KeywordHits.h"
#include "src/dlp/cap/ScanContext.h"
#include "src/dlp/cap/detect/WordList.h"

namespace {

// What the checks of one search saw.
struct Recorder {
  // The call, counted from 1, that ends the search (0: none), and whether it blocks.
  std::size_t stopAt = 0;
  bool blockAtStop = false;
  std::size_t calls = 0;
  bool stopped = false;
  // The keyword record every hit must include once (null: none).
  const cf::WordInfo* wanted = nullptr;
  bool wantedFound = false;
  const unsigned char* source = nullptr;
  std::size_t sourceLength = 0;
};

bool recordHit(const AC_MATCH* match, unsigned int patternIndex, unsigned long category,
               cf::MatchHandlerParam* param) {
  auto* recorder = static_cast<Recorder*>(param->context->userData);
  FUZZ_REQUIRE(!recorder->stopped);
  FUZZ_REQUIRE(patternIndex < match->count);
  FUZZ_REQUIRE(param->source == recorder->source && param->sourceLength == recorder->sourceLength);
  const AC_STRING& pattern = match->patterns[patternIndex];
  const auto* info = static_cast<const cf::WordInfo*>(pattern.tag);
  FUZZ_REQUIRE(match->position <= param->textLength);
  FUZZ_REQUIRE(pattern.length == info->key.size() && pattern.length <= match->position);
  FUZZ_REQUIRE(std::memcmp(param->text + match->position - pattern.length, info->key.data(), pattern.length) == 0);
  // The hit leads back to a non-empty span of the searched buffer.
  FUZZ_REQUIRE(param->lowerCased != nullptr);
  const std::size_t sourceStart = cf::sourceStartOf(*param, match->position - pattern.length);
  const std::size_t sourceEnd = cf::sourceEndOf(*param, match->position);
  FUZZ_REQUIRE(sourceStart < sourceEnd && sourceEnd <= param->sourceLength);
  bool handled = false;
  for (const cf::KeywordHandler& handler : info->handlers) handled = handled || handler.category == category;
  FUZZ_REQUIRE(handled);
  if (info == recorder->wanted) recorder->wantedFound = true;

  if (++recorder->calls != recorder->stopAt) return false;
  recorder->stopped = true;
  if (recorder->blockAtStop) param->result = 1;
  return true;
}

// One list for the whole run, cleared for each input: its locale is costly to make.
cf::WordList& sharedList() {
  static cf::WordList* list = [] {
    auto* made = new cf::WordList();
    for (unsigned long category :
         {cf::KEYWORD_CATEGORY_EMAIL, cf::KEYWORD_CATEGORY_HIPAA_DRUGS, cf::KEYWORD_CATEGORY_HIPAA_DISEASES,
          cf::KEYWORD_CATEGORY_HIPAA_COMPANIES, cf::KEYWORD_CATEGORY_WORD}) {
      made->setCallback(category, recordHit);
    }
    return made;
  }();
  return *list;
}

int search(const cf::WordList& list, const std::string& text, Recorder& recorder) {
  cf::ScanContext context("fuzz", {}, nullptr, cf::FILE_OPERATION_TRANSFER, nullptr, &recorder, nullptr,
                          cf::ProcessInfo("fuzz"), nullptr, nullptr);
  recorder.source = reinterpret_cast<const unsigned char*>(text.data());
  recorder.sourceLength = text.size();
  return list.searchBuffer(text.data(), text.size(), context);
}

// Lines that are not blank: an upper bound of what a load counts.
int nonBlankLines(const std::string& text) {
  int count = 0;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.find_first_not_of(" \t\n\v\f\r") != std::string::npos) ++count;
  }
  return count;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qvp_fuzz::usePrivateRoot();
  sharedList();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  auto wordListPolicy = std::make_shared<cf::ScannerPolicy>("word list");
  wordListPolicy->setScanEmail(input.ConsumeBool() ? cf::CONFIG_ACTION_BLOCK : cf::CONFIG_ACTION_IGNORE);
  const auto otherPolicy = std::make_shared<const cf::ScannerPolicy>("other");
  const auto secondKind = static_cast<cf::WordCategory>(input.ConsumeIntegralInRange<int>(1, 4));
  Recorder recorder;
  recorder.stopAt = input.ConsumeBool() ? input.ConsumeIntegralInRange<std::size_t>(1, 16) : 0;
  recorder.blockAtStop = input.ConsumeBool();
  const std::string wordList = input.ConsumeRandomLengthString(4096);
  const std::string secondList = input.ConsumeRandomLengthString(4096);
  const std::string text = input.ConsumeRemainingBytesAsString();

  cf::WordList& list = sharedList();
  list.clear();
  FUZZ_REQUIRE(list.words().empty());
  std::istringstream wordListStream(wordList);
  const int wordListCount = list.load(wordListStream, wordListPolicy, cf::WORD_CATEGORY_WORD_LIST, "");
  FUZZ_REQUIRE(wordListCount >= 0 && wordListCount <= nonBlankLines(wordList));
  std::istringstream secondStream(secondList);
  const int secondCount = list.load(secondStream, otherPolicy, secondKind, "dictionary");
  FUZZ_REQUIRE(secondCount >= 0 && secondCount <= nonBlankLines(secondList));

  for (const auto& info : list.words()) {
    FUZZ_REQUIRE(!info->key.empty() && info->key.size() <= AC_PATTERN_MAX_LENGTH);
    FUZZ_REQUIRE(info->pattern.tag == info.get());
    FUZZ_REQUIRE(info->pattern.data == reinterpret_cast<const unsigned char*>(info->key.data()));
    FUZZ_REQUIRE(!info->handlers.empty());
    FUZZ_REQUIRE(list.policySets().getSet(info->policySetIndex) != nullptr);
    FUZZ_REQUIRE(list.dictionarySets().getSet(info->dictionarySetIndex) != nullptr);
  }

  list.buildIndex();
  const int result = search(list, text, recorder);
  FUZZ_REQUIRE(result == (recorder.stopped && recorder.blockAtStop ? 1 : 0));

  // Each keyword is found in the spelling it was first added with.
  int checked = 0;
  for (const auto& info : list.words()) {
    if (++checked > 8) break;
    Recorder own;
    own.wanted = info.get();
    FUZZ_REQUIRE(search(list, info->word(), own) == 0);
    FUZZ_REQUIRE(own.wantedFound);
  }

  const std::size_t frozenSize = list.words().size();
  FUZZ_REQUIRE(!list.addWord("fuzz", cf::KEYWORD_CATEGORY_WORD, otherPolicy, ""));
  if (frozenSize > 0) {
    FUZZ_REQUIRE(!list.addWord((*list.words().begin())->word(), cf::KEYWORD_CATEGORY_WORD, otherPolicy, ""));
  }
  FUZZ_REQUIRE(list.words().size() == frozenSize);
  return 0;
}
