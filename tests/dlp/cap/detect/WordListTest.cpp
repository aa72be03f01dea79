#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <streambuf>
#include <string>
#include <thread>
#include <vector>

#include "src/dlp/cap/detect/KeywordMatchCallbacks.h"
#include "src/dlp/cap/ScanContext.h"
#include "src/dlp/cap/detect/WordList.h"
#include "support/TempRoot.h"

namespace {

using cf::KeywordHandler;
using cf::MatchHandlerParam;
using cf::ScannerPolicy;
using cf::WordInfo;
using cf::WordList;

using PolicyPointer = std::shared_ptr<const ScannerPolicy>;

// Characters whose lower-case form has another byte length.
const std::string CAPITAL_I_WITH_DOT = "\xC4\xB0";  // U+0130, 2 bytes
const std::string SMALL_I_WITH_DOT = "i\xCC\x87";   // U+0069 U+0307, 3 bytes
const std::string KELVIN_SIGN = "\xE2\x84\xAA";     // U+212A, 3 bytes; lower-cased "k"

// Categories outside the table: the first has no check, the tests give the others
// recordHit.
const unsigned long UNCHECKED_CATEGORY = 200;
const unsigned long RECORDED_CATEGORY = 226;
const unsigned long SECOND_RECORDED_CATEGORY = 227;

PolicyPointer makePolicy(const char* name, cf::ConfigActionType email = cf::CONFIG_ACTION_IGNORE) {
  auto policy = std::make_shared<ScannerPolicy>(name);
  policy->setScanEmail(email);
  return policy;
}

// One call of a check.
struct Hit {
  unsigned long category;
  // The matched keyword's key and first spelling.
  std::string key;
  std::string word;
  unsigned int patternIndex;
  // End of the match in the lower-cased text.
  std::size_t position;
};

// Collects the calls of recordHit made through the scan context it is the user
// data of; so each search (and each thread) records on its own.
struct Recorder {
  std::vector<Hit> hits;
  // The call, counted from 1, that reports a block (0: none).
  std::size_t blockAt = 0;
  // The call, counted from 1, that ends the search without a block (0: none).
  std::size_t stopAt = 0;
  // The search's parameters as the last call saw them.
  std::string text;
  const unsigned char* source = nullptr;
  std::size_t sourceLength = 0;
  const cf::WordSet* words = nullptr;
};

bool recordHit(const AC_MATCH* match, unsigned int patternIndex, unsigned long category, MatchHandlerParam* param) {
  auto* recorder = static_cast<Recorder*>(param->context->userData);
  const AC_STRING& pattern = match->patterns[patternIndex];
  const auto* info = static_cast<const WordInfo*>(pattern.tag);
  recorder->hits.push_back({category, info->key, info->word(), patternIndex, match->position});
  recorder->text.assign(reinterpret_cast<const char*>(param->text), param->textLength);
  recorder->source = param->source;
  recorder->sourceLength = param->sourceLength;
  recorder->words = param->words;
  // The keyword's bytes end at the match position of the lower-cased text.
  EXPECT_LE(pattern.length, match->position);
  EXPECT_EQ(0, std::memcmp(param->text + match->position - pattern.length, pattern.data, pattern.length));
  if (recorder->hits.size() == recorder->blockAt) {
    param->result = 1;
    return true;
  }
  return recorder->hits.size() == recorder->stopAt;
}

// The list with recordHit as the check of the word-list category and of the
// recorded categories.
std::unique_ptr<WordList> makeRecordingList() {
  auto list = std::make_unique<WordList>();
  list->setCallback(cf::KEYWORD_CATEGORY_WORD, recordHit);
  list->setCallback(RECORDED_CATEGORY, recordHit);
  list->setCallback(SECOND_RECORDED_CATEGORY, recordHit);
  return list;
}

int search(const WordList& list, const std::string& buffer, Recorder& recorder) {
  cf::ScanContext context("buffer", {}, nullptr, cf::FILE_OPERATION_TRANSFER, nullptr, &recorder, nullptr,
                          cf::ProcessInfo("test"), nullptr, nullptr);
  return list.searchBuffer(buffer.data(), buffer.size(), context);
}

const WordInfo* findKeyword(const WordList& list, const std::string& key) {
  const auto found = list.words().find(key);
  return found == list.words().end() ? nullptr : found->get();
}

std::vector<PolicyPointer> policiesOf(const WordList& list, const WordInfo& info) {
  const cf::PolicySet* set = list.policySets().getSet(info.policySetIndex);
  return set == nullptr ? std::vector<PolicyPointer>() : std::vector<PolicyPointer>(set->begin(), set->end());
}

std::vector<std::string> dictionariesOf(const WordList& list, const WordInfo& info) {
  const std::vector<std::string>* set = list.dictionarySets().getSet(info.dictionarySetIndex);
  return set == nullptr ? std::vector<std::string>() : *set;
}

std::vector<unsigned long> categoriesOf(const WordInfo& info) {
  std::vector<unsigned long> categories;
  for (const KeywordHandler& handler : info.handlers) categories.push_back(handler.category);
  return categories;
}

int loadText(WordList& list, const std::string& text, const PolicyPointer& policy, cf::WordCategory category,
             const std::string& dictionaryName = "") {
  std::istringstream stream(text);
  return list.load(stream, policy, category, dictionaryName);
}

TEST(WordListCategories, EveryCategoryGoesToItsCheck) {
  const struct {
    unsigned long category;
    cf::MatchCallback callback;
  } cases[] = {
      {97, nullptr},
      {98, cf::phoneNumberCb},
      {99, cf::emailCb},
      {100, cf::ibanCb},
      {150, cf::ibanCb},
      {199, cf::ibanCb},
      {200, nullptr},
      {201, cf::oldKoPassportCb},
      {202, cf::newKoPassportCb},
      {203, cf::koDrivingLicenseCb},
      {204, cf::koPhoneCb},
      {205, nullptr},
      {206, cf::jpPhoneCb},
      {207, cf::jpSpecialPhoneCb},
      {208, cf::localPhoneCb},
      {209, cf::dateCb},
      {210, cf::addressCb},
      {219, cf::addressCb},
      {220, nullptr},
      {221, cf::hipaaCb},
      {222, cf::hipaaCb},
      {223, cf::hipaaCb},
      {224, cf::cnForeginIdCb},
      {225, cf::cnSpecialIdCb},
      {226, nullptr},
      {228, nullptr},
      {229, cf::cnPhoneCb},
      {230, cf::maHkPhoneCb},
      {231, cf::trPhoneCb},
      {232, cf::germanAreaCodesCb},
      {233, nullptr},
      {235, nullptr},
      {236, cf::swiftBankCb},
      {237, cf::indiaAddressCb},
      {238, cf::colombiaStreetCb},
      {239, cf::coPhoneCb},
      {240, cf::greeceIdCb},
      {241, cf::polandStreetCb},
      {242, cf::japanStreetCb},
      {243, cf::japanEnStreetCb},
      {244, cf::unitedKingdomAddressCb},
      {368, cf::unitedKingdomAddressCb},
      {369, cf::irelandStreetCb},
      {370, nullptr},
      {999999, nullptr},
      {1000000, cf::dictionaryWordCb},
      {1000001, nullptr},
      {0, nullptr},
  };
  WordList list;
  const PolicyPointer policy = makePolicy("P");
  for (const auto& c : cases) {
    const std::string word = "word" + std::to_string(c.category);
    ASSERT_TRUE(list.addWord(word, c.category, policy, "")) << c.category;
    const WordInfo* info = findKeyword(list, word);
    ASSERT_NE(nullptr, info) << c.category;
    ASSERT_EQ(1u, info->handlers.size()) << c.category;
    EXPECT_EQ(c.category, info->handlers[0].category);
    EXPECT_EQ(c.callback, info->handlers[0].callback) << c.category;
  }
}

TEST(WordListKeywords, WordOfTwoPoliciesIsOneKeywordOfBoth) {
  WordList list;
  const PolicyPointer a = makePolicy("A");
  const PolicyPointer b = makePolicy("B");
  EXPECT_EQ(1, loadText(list, "secret\n", a, cf::WORD_CATEGORY_WORD_LIST));
  EXPECT_EQ(1, loadText(list, "Secret\n", b, cf::WORD_CATEGORY_WORD_LIST));

  ASSERT_EQ(1u, list.words().size());
  const WordInfo* info = findKeyword(list, "secret");
  ASSERT_NE(nullptr, info);
  EXPECT_EQ((std::vector<PolicyPointer>{a, b}), policiesOf(list, *info));
  EXPECT_EQ(std::vector<unsigned long>{cf::KEYWORD_CATEGORY_WORD}, categoriesOf(*info));
  // The pattern is the record's own key.
  EXPECT_EQ(info, info->pattern.tag);
  EXPECT_EQ(reinterpret_cast<const unsigned char*>(info->key.data()), info->pattern.data);
  EXPECT_EQ(info->key.size(), info->pattern.length);
}

TEST(WordListKeywords, FirstSpellingIsKept) {
  WordList list;
  const PolicyPointer policy = makePolicy("P");
  EXPECT_TRUE(list.addWord("Invoice", cf::KEYWORD_CATEGORY_WORD, policy, ""));
  EXPECT_TRUE(list.addWord("INVOICE", cf::KEYWORD_CATEGORY_WORD, policy, ""));

  ASSERT_EQ(1u, list.words().size());
  const WordInfo& info = **list.words().begin();
  EXPECT_EQ("invoice", info.key);
  EXPECT_EQ("Invoice", info.word());
  EXPECT_EQ(std::vector<PolicyPointer>{policy}, policiesOf(list, info));
  EXPECT_EQ(1u, info.handlers.size());
}

TEST(WordListKeywords, KeysAreLowerCasedByUnicodeRules) {
  WordList list;
  const PolicyPointer policy = makePolicy("P");
  ASSERT_TRUE(list.addWord(CAPITAL_I_WITH_DOT + "STANBUL", cf::KEYWORD_CATEGORY_WORD, policy, ""));
  ASSERT_TRUE(list.addWord("kelvin", cf::KEYWORD_CATEGORY_WORD, policy, ""));
  // The Kelvin sign lower-cases to the letter k: the same keyword.
  ASSERT_TRUE(list.addWord(KELVIN_SIGN + "ELVIN", cf::KEYWORD_CATEGORY_WORD, policy, ""));

  ASSERT_EQ(2u, list.words().size());
  const WordInfo* istanbul = findKeyword(list, SMALL_I_WITH_DOT + "stanbul");
  ASSERT_NE(nullptr, istanbul);
  EXPECT_EQ(CAPITAL_I_WITH_DOT + "STANBUL", istanbul->word());
  EXPECT_EQ(10u, istanbul->pattern.length);
  const WordInfo* kelvin = findKeyword(list, "kelvin");
  ASSERT_NE(nullptr, kelvin);
  EXPECT_EQ("kelvin", kelvin->word());
}

TEST(WordListKeywords, DictionaryNamesAreInternedPerKeyword) {
  WordList list;
  const PolicyPointer policy = makePolicy("P");
  EXPECT_EQ(2, loadText(list, "alpha\nbeta\n", policy, cf::WORD_CATEGORY_DICTIONARY, "names"));
  EXPECT_EQ(1, loadText(list, "beta\n", policy, cf::WORD_CATEGORY_DICTIONARY, "places"));
  EXPECT_EQ(1, loadText(list, "beta\n", policy, cf::WORD_CATEGORY_DICTIONARY, "names"));

  const WordInfo* alpha = findKeyword(list, "alpha");
  const WordInfo* beta = findKeyword(list, "beta");
  ASSERT_NE(nullptr, alpha);
  ASSERT_NE(nullptr, beta);
  EXPECT_EQ(std::vector<std::string>{"names"}, dictionariesOf(list, *alpha));
  EXPECT_EQ((std::vector<std::string>{"names", "places"}), dictionariesOf(list, *beta));
  EXPECT_EQ(2u, list.dictionarySets().size());
  // Both keywords hold the one set of the one policy.
  EXPECT_EQ(alpha->policySetIndex, beta->policySetIndex);
  EXPECT_EQ(1u, list.policySets().size());
}

TEST(WordListKeywords, KeywordOfTwoCategoriesHoldsThePoliciesOfBoth) {
  // A word-list entry of A that is also a phone keyword of B: one keyword, both
  // checks, and each check sees both policies (it selects the active ones).
  WordList list;
  const PolicyPointer a = makePolicy("A");
  const PolicyPointer b = makePolicy("B");
  EXPECT_EQ(1, loadText(list, "+44\n", a, cf::WORD_CATEGORY_WORD_LIST));
  EXPECT_TRUE(list.addWord("+44", 98, b, ""));
  EXPECT_TRUE(list.addWord("+44", cf::KEYWORD_CATEGORY_WORD, b, ""));

  ASSERT_EQ(1u, list.words().size());
  const WordInfo& info = **list.words().begin();
  EXPECT_EQ((std::vector<PolicyPointer>{a, b}), policiesOf(list, info));
  EXPECT_EQ((std::vector<unsigned long>{cf::KEYWORD_CATEGORY_WORD, 98}), categoriesOf(info));
  EXPECT_EQ(cf::dictionaryWordCb, info.handlers[0].callback);
  EXPECT_EQ(cf::phoneNumberCb, info.handlers[1].callback);
}

TEST(WordListLoad, LinesAreTrimmedAndBlankLinesSkipped) {
  const struct {
    const char* text;
    int count;
    std::vector<std::string> words;
  } cases[] = {
      {"  secret  \n\n\t", 1, {"secret"}},
      {"one\r\ntwo\r\n", 2, {"one", "two"}},
      {"last line without newline", 1, {"last line without newline"}},
      {"\v\f inner  spaces \t\n", 1, {"inner  spaces"}},
      {"", 0, {}},
      {"\n \n\t\n", 0, {}},
  };
  for (const auto& c : cases) {
    WordList list;
    EXPECT_EQ(c.count, loadText(list, c.text, makePolicy("P"), cf::WORD_CATEGORY_WORD_LIST)) << c.text;
    std::vector<std::string> words;
    for (const auto& info : list.words()) words.push_back(info->word());
    EXPECT_EQ(c.words, words) << c.text;
  }
}

TEST(WordListLoad, LineCategoryFollowsTheKindOfList) {
  const struct {
    cf::WordCategory kind;
    unsigned long category;
  } cases[] = {
      {cf::WORD_CATEGORY_WORD_LIST, cf::KEYWORD_CATEGORY_WORD},
      {cf::WORD_CATEGORY_DICTIONARY, cf::KEYWORD_CATEGORY_WORD},
      {cf::WORD_CATEGORY_HIPAA_DRUGS, cf::KEYWORD_CATEGORY_HIPAA_DRUGS},
      {cf::WORD_CATEGORY_HIPAA_DISEASES, cf::KEYWORD_CATEGORY_HIPAA_DISEASES},
      {cf::WORD_CATEGORY_HIPAA_COMPANIES, cf::KEYWORD_CATEGORY_HIPAA_COMPANIES},
  };
  for (const auto& c : cases) {
    WordList list;
    EXPECT_EQ(1, loadText(list, "aspirin\n", makePolicy("P"), c.kind, "list")) << c.kind;
    const WordInfo* info = findKeyword(list, "aspirin");
    ASSERT_NE(nullptr, info) << c.kind;
    EXPECT_EQ(std::vector<unsigned long>{c.category}, categoriesOf(*info)) << c.kind;
    EXPECT_EQ(std::vector<std::string>{"list"}, dictionariesOf(list, *info)) << c.kind;
  }
}

TEST(WordListLoad, EmailDetectionAddsTheAtSign) {
  WordList list;
  const PolicyPointer withEmail = makePolicy("E", cf::CONFIG_ACTION_REPORT);
  EXPECT_EQ(0, loadText(list, "", withEmail, cf::WORD_CATEGORY_WORD_LIST));

  const WordInfo* at = findKeyword(list, "@");
  ASSERT_NE(nullptr, at);
  EXPECT_EQ(std::vector<PolicyPointer>{withEmail}, policiesOf(list, *at));
  ASSERT_EQ(1u, at->handlers.size());
  EXPECT_EQ(cf::KEYWORD_CATEGORY_EMAIL, at->handlers[0].category);
  EXPECT_EQ(cf::emailCb, at->handlers[0].callback);
  EXPECT_EQ(std::vector<std::string>{""}, dictionariesOf(list, *at));
}

TEST(WordListLoad, AtSignOnlyForWordListsOfPoliciesWithEmailDetection) {
  const struct {
    cf::ConfigActionType email;
    cf::WordCategory kind;
    bool added;
  } cases[] = {
      {cf::CONFIG_ACTION_IGNORE, cf::WORD_CATEGORY_WORD_LIST, false},
      {cf::CONFIG_ACTION_BLOCK, cf::WORD_CATEGORY_WORD_LIST, true},
      {cf::CONFIG_ACTION_BLOCK_ONLY, cf::WORD_CATEGORY_WORD_LIST, true},
      {cf::CONFIG_ACTION_BLOCK, cf::WORD_CATEGORY_DICTIONARY, false},
      {cf::CONFIG_ACTION_BLOCK, cf::WORD_CATEGORY_HIPAA_DRUGS, false},
  };
  for (const auto& c : cases) {
    WordList list;
    EXPECT_EQ(1, loadText(list, "word\n", makePolicy("P", c.email), c.kind));
    EXPECT_EQ(c.added, findKeyword(list, "@") != nullptr) << c.email << " " << c.kind;
  }
}

TEST(WordListLoad, OverlongWordIsRefusedAndLoggedWhileOthersAreAdded) {
  qvp_test::TempRoot root;
  root.enableLog();
  // Both fit before lower-casing; the dotted capital I grows by a byte.
  const std::string longest = std::string(253, 'B') + CAPITAL_I_WITH_DOT;
  const std::string overlong = std::string(254, 'A') + CAPITAL_I_WITH_DOT;
  ASSERT_EQ(255u, longest.size());
  ASSERT_EQ(256u, overlong.size());

  WordList list;
  EXPECT_EQ(3, loadText(list, "first\n" + overlong + "\n" + longest + "\nlast\n", makePolicy("P"),
                        cf::WORD_CATEGORY_WORD_LIST));

  EXPECT_EQ(3u, list.words().size());
  EXPECT_NE(nullptr, findKeyword(list, "first"));
  EXPECT_NE(nullptr, findKeyword(list, "last"));
  EXPECT_NE(nullptr, findKeyword(list, std::string(253, 'b') + SMALL_I_WITH_DOT));
  EXPECT_NE(root.logText().find("ac_automata_add_string code: 2 for string: " + overlong + " ["), std::string::npos)
      << root.logText();
  EXPECT_EQ(root.logText().find("for string: " + longest), std::string::npos) << root.logText();
}

// What a list holds, keyword by keyword: key, first spelling, policies,
// dictionaries and categories.
std::vector<std::string> contentsOf(const WordList& list) {
  std::vector<std::string> contents;
  for (const auto& info : list.words()) {
    std::string line = info->key + "|" + info->word() + "|";
    for (const PolicyPointer& policy : policiesOf(list, *info)) line += std::string(policy->getName()) + ",";
    line += "|";
    for (const std::string& name : dictionariesOf(list, *info)) line += name + ",";
    line += "|";
    for (unsigned long category : categoriesOf(*info)) line += std::to_string(category) + ",";
    contents.push_back(line);
  }
  return contents;
}

TEST(WordListLoad, ATextReadAgainGivesWhatReadingItAnewGives) {
  qvp_test::TempRoot root;
  root.enableLog();
  const std::string overlong = std::string(300, 'x');
  const std::string common = "Invoice\nsalary\n  payroll  \nINVOICE\n\nbudget\n";
  const std::string other = "Budget\nmerger\nsalary\nsalary\n";
  const std::string refused = "alpha\n" + overlong + "\nbeta\n";
  std::vector<PolicyPointer> policies;
  for (int i = 0; i < 8; ++i) {
    policies.push_back(makePolicy(("P" + std::to_string(i)).c_str(),
                                  i % 3 == 0 ? cf::CONFIG_ACTION_REPORT : cf::CONFIG_ACTION_IGNORE));
  }
  struct Load {
    const std::string* text;
    int policy;
    cf::WordCategory category;
    const char* dictionary;
  } loads[] = {
      {&common, 0, cf::WORD_CATEGORY_WORD_LIST, ""},    {&common, 1, cf::WORD_CATEGORY_WORD_LIST, ""},
      {&other, 2, cf::WORD_CATEGORY_WORD_LIST, ""},     {&common, 3, cf::WORD_CATEGORY_DICTIONARY, "Finance"},
      {&common, 4, cf::WORD_CATEGORY_DICTIONARY, "Legal"}, {&common, 5, cf::WORD_CATEGORY_WORD_LIST, ""},
      {&other, 6, cf::WORD_CATEGORY_HIPAA_DRUGS, ""},   {&common, 3, cf::WORD_CATEGORY_DICTIONARY, "Finance"},
      {&refused, 6, cf::WORD_CATEGORY_WORD_LIST, ""},   {&refused, 7, cf::WORD_CATEGORY_WORD_LIST, ""},
      {&other, 7, cf::WORD_CATEGORY_WORD_LIST, ""},     {&common, 2, cf::WORD_CATEGORY_WORD_LIST, ""},
  };
  WordList anew;
  WordList shared;
  for (const Load& load : loads) {
    SCOPED_TRACE(*load.text + " for P" + std::to_string(load.policy));
    const int read = loadText(anew, *load.text, policies[load.policy], load.category, load.dictionary);
    EXPECT_EQ(read, shared.loadText(*load.text, policies[load.policy], load.category, load.dictionary));
  }
  EXPECT_EQ(contentsOf(anew), contentsOf(shared));
  EXPECT_NE(findKeyword(shared, "invoice"), nullptr);
  ASSERT_EQ(policiesOf(shared, *findKeyword(shared, "invoice")).size(), 6u);
  // Each refusal is told for each list that holds it.
  std::size_t refusals = 0;
  const std::string log = root.logText();
  for (std::size_t at = log.find("for string: " + overlong); at != std::string::npos;
       at = log.find("for string: " + overlong, at + 1)) {
    ++refusals;
  }
  EXPECT_EQ(refusals, 4u);

  // A list at its keyword limit takes no further line, known or not.
  WordList limitedAnew;
  WordList limitedShared;
  limitedAnew.setKeywordLimit(4);
  limitedShared.setKeywordLimit(4);
  EXPECT_EQ(5, loadText(limitedAnew, common, policies[1], cf::WORD_CATEGORY_WORD_LIST));
  EXPECT_EQ(5, limitedShared.loadText(common, policies[1], cf::WORD_CATEGORY_WORD_LIST, ""));
  EXPECT_FALSE(limitedShared.limitReached());
  EXPECT_EQ(0, loadText(limitedAnew, common, policies[2], cf::WORD_CATEGORY_WORD_LIST));
  EXPECT_EQ(0, limitedShared.loadText(common, policies[2], cf::WORD_CATEGORY_WORD_LIST, ""));
  EXPECT_TRUE(limitedAnew.limitReached());
  EXPECT_TRUE(limitedShared.limitReached());
  EXPECT_EQ(contentsOf(limitedAnew), contentsOf(limitedShared));

  // A frozen list refuses a text it read before, as any other.
  shared.buildIndex();
  EXPECT_EQ(0, shared.loadText(common, policies[7], cf::WORD_CATEGORY_WORD_LIST, ""));
}

TEST(WordListLoad, EmptyWordIsRefused) {
  WordList list;
  EXPECT_FALSE(list.addWord("", cf::KEYWORD_CATEGORY_WORD, makePolicy("P"), ""));
  EXPECT_TRUE(list.words().empty());
}

// Serves its text, then fails as a broken device would.
class FailingBuffer : public std::streambuf {
 public:
  explicit FailingBuffer(std::string text) : text_(std::move(text)) {
    setg(text_.data(), text_.data(), text_.data() + text_.size());
  }

 protected:
  int_type underflow() override { throw std::runtime_error("read error"); }

 private:
  std::string text_;
};

TEST(WordListLoad, StreamErrorEndsTheReading) {
  FailingBuffer buffer("one\ntwo\nthr");
  std::istream stream(&buffer);
  WordList list;
  EXPECT_EQ(2, list.load(stream, makePolicy("P"), cf::WORD_CATEGORY_WORD_LIST, ""));
  EXPECT_TRUE(stream.bad());
  EXPECT_EQ(2u, list.words().size());
  EXPECT_EQ(nullptr, findKeyword(list, "thr"));
}

TEST(WordListFreeze, AddingAfterBuildIndexFailsForEveryWord) {
  qvp_test::TempRoot root;
  root.enableLog();
  WordList list;
  const PolicyPointer a = makePolicy("A");
  const PolicyPointer b = makePolicy("B", cf::CONFIG_ACTION_BLOCK);
  ASSERT_TRUE(list.addWord("known", cf::KEYWORD_CATEGORY_WORD, a, "dictionary"));
  list.buildIndex();

  EXPECT_FALSE(list.addWord("fresh", cf::KEYWORD_CATEGORY_WORD, a, ""));
  EXPECT_FALSE(list.addWord("known", cf::KEYWORD_CATEGORY_WORD, b, "other"));
  EXPECT_FALSE(list.addWord("KNOWN", 98, a, ""));
  EXPECT_EQ(0, loadText(list, "more\nknown\n", b, cf::WORD_CATEGORY_WORD_LIST));

  // The known keyword is as it was before the freeze.
  ASSERT_EQ(1u, list.words().size());
  const WordInfo& info = **list.words().begin();
  EXPECT_EQ(std::vector<PolicyPointer>{a}, policiesOf(list, info));
  EXPECT_EQ(std::vector<std::string>{"dictionary"}, dictionariesOf(list, info));
  EXPECT_EQ(std::vector<unsigned long>{cf::KEYWORD_CATEGORY_WORD}, categoriesOf(info));
  const std::string log = root.logText();
  for (const char* word : {"fresh", "known", "KNOWN", "more", "@"}) {
    EXPECT_NE(log.find(std::string("ac_automata_add_string code: 4 for string: ") + word + " ["), std::string::npos)
        << word << "\n"
        << log;
  }
}

TEST(WordListFreeze, OpenListFindsNothing) {
  auto list = makeRecordingList();
  ASSERT_TRUE(list->addWord("secret", cf::KEYWORD_CATEGORY_WORD, makePolicy("P"), ""));
  Recorder recorder;
  EXPECT_EQ(0, search(*list, "a secret", recorder));
  EXPECT_TRUE(recorder.hits.empty());

  list->buildIndex();
  EXPECT_EQ(0, search(*list, "a secret", recorder));
  EXPECT_EQ(1u, recorder.hits.size());
}

TEST(WordListFreeze, ClearEmptiesTheListAndOpensIt) {
  auto list = makeRecordingList();
  const PolicyPointer policy = makePolicy("P");
  ASSERT_EQ(1, loadText(*list, "old\n", policy, cf::WORD_CATEGORY_DICTIONARY, "d"));
  list->buildIndex();

  list->clear();
  EXPECT_TRUE(list->words().empty());
  EXPECT_EQ(0u, list->policySets().size());
  EXPECT_EQ(0u, list->dictionarySets().size());

  // Open again, with the checks it had.
  ASSERT_EQ(1, loadText(*list, "new\n", policy, cf::WORD_CATEGORY_DICTIONARY, "d"));
  list->buildIndex();
  Recorder recorder;
  EXPECT_EQ(0, search(*list, "old new", recorder));
  ASSERT_EQ(1u, recorder.hits.size());
  EXPECT_EQ("new", recorder.hits[0].key);
  EXPECT_EQ(7u, recorder.hits[0].position);
}

TEST(WordListSearch, PositionsReferToTheLowerCasedText) {
  auto list = makeRecordingList();
  const PolicyPointer policy = makePolicy("P");
  ASSERT_EQ(2, loadText(*list, CAPITAL_I_WITH_DOT + "stanbul\nKelvin\n", policy, cf::WORD_CATEGORY_WORD_LIST));
  list->buildIndex();

  // Each Kelvin sign shrinks by 2 bytes, the dotted capital I grows by 1.
  const std::string buffer = KELVIN_SIGN + KELVIN_SIGN + "ELVIN " + CAPITAL_I_WITH_DOT + "STANBUL!";
  const std::string lowerCased = "kkelvin " + SMALL_I_WITH_DOT + "stanbul!";
  Recorder recorder;
  EXPECT_EQ(0, search(*list, buffer, recorder));

  ASSERT_EQ(2u, recorder.hits.size());
  EXPECT_EQ("kelvin", recorder.hits[0].key);
  EXPECT_EQ("Kelvin", recorder.hits[0].word);
  EXPECT_EQ(7u, recorder.hits[0].position);
  EXPECT_EQ(SMALL_I_WITH_DOT + "stanbul", recorder.hits[1].key);
  EXPECT_EQ(18u, recorder.hits[1].position);
  EXPECT_EQ(lowerCased, recorder.text);
  EXPECT_EQ(reinterpret_cast<const unsigned char*>(buffer.data()), recorder.source);
  EXPECT_EQ(buffer.size(), recorder.sourceLength);
  EXPECT_EQ(22u, buffer.size());
  EXPECT_EQ(19u, lowerCased.size());
  EXPECT_EQ(&list->words(), recorder.words);
}

TEST(WordListSearch, KeywordGoesToEachOfItsCategoriesInOrder) {
  auto list = makeRecordingList();
  const PolicyPointer policy = makePolicy("P");
  ASSERT_TRUE(list->addWord("acme", RECORDED_CATEGORY, policy, ""));
  ASSERT_TRUE(list->addWord("acme", UNCHECKED_CATEGORY, policy, ""));
  ASSERT_TRUE(list->addWord("Acme", cf::KEYWORD_CATEGORY_WORD, policy, ""));
  ASSERT_TRUE(list->addWord("ACME", RECORDED_CATEGORY, policy, ""));
  list->buildIndex();

  Recorder recorder;
  EXPECT_EQ(0, search(*list, "ACME corp", recorder));
  // The category without a check is passed over; a repeated category is one handler.
  ASSERT_EQ(2u, recorder.hits.size());
  EXPECT_EQ(RECORDED_CATEGORY, recorder.hits[0].category);
  EXPECT_EQ(cf::KEYWORD_CATEGORY_WORD, recorder.hits[1].category);
  EXPECT_EQ(4u, recorder.hits[1].position);
  EXPECT_EQ((std::vector<unsigned long>{RECORDED_CATEGORY, UNCHECKED_CATEGORY, cf::KEYWORD_CATEGORY_WORD}),
            categoriesOf(*findKeyword(*list, "acme")));
}

TEST(WordListSearch, PatternsEndingAtOnePositionGoLongestFirst) {
  auto list = makeRecordingList();
  const PolicyPointer policy = makePolicy("P");
  ASSERT_EQ(3, loadText(*list, "he\nshe\nhers\n", policy, cf::WORD_CATEGORY_WORD_LIST));
  list->buildIndex();

  Recorder recorder;
  EXPECT_EQ(0, search(*list, "USHERS", recorder));
  ASSERT_EQ(3u, recorder.hits.size());
  EXPECT_EQ("she", recorder.hits[0].key);
  EXPECT_EQ(0u, recorder.hits[0].patternIndex);
  EXPECT_EQ(4u, recorder.hits[0].position);
  EXPECT_EQ("he", recorder.hits[1].key);
  EXPECT_EQ(1u, recorder.hits[1].patternIndex);
  EXPECT_EQ(4u, recorder.hits[1].position);
  EXPECT_EQ("hers", recorder.hits[2].key);
  EXPECT_EQ(6u, recorder.hits[2].position);
}

TEST(WordListSearch, CheckThatEndsTheSearchStopsEveryLaterCall) {
  const struct {
    const char* what;
    std::size_t blockAt;
    std::size_t stopAt;
    int result;
    std::size_t calls;
  } cases[] = {
      {"first report blocks", 1, 0, 1, 1},
      {"second check of the same keyword blocks", 2, 0, 1, 2},
      {"shorter pattern of the same match blocks", 3, 0, 1, 3},
      {"stop without block", 0, 2, 0, 2},
      {"nothing stops", 0, 0, 0, 7},
  };
  for (const auto& c : cases) {
    auto list = makeRecordingList();
    const PolicyPointer policy = makePolicy("P");
    // "she" has two checks; "he" ends at the same position; "hers" comes later.
    ASSERT_EQ(3, loadText(*list, "she\nhe\nhers\n", policy, cf::WORD_CATEGORY_WORD_LIST));
    ASSERT_TRUE(list->addWord("she", SECOND_RECORDED_CATEGORY, policy, ""));
    list->buildIndex();
    Recorder recorder;
    recorder.blockAt = c.blockAt;
    recorder.stopAt = c.stopAt;
    EXPECT_EQ(c.result, search(*list, "ushers and she", recorder)) << c.what;
    EXPECT_EQ(c.calls, recorder.hits.size()) << c.what;
  }
}

TEST(WordListSearch, BytesThatAreNotUtf8DoNotHideKeywords) {
  auto list = makeRecordingList();
  ASSERT_EQ(1, loadText(*list, "secret\n", makePolicy("P"), cf::WORD_CATEGORY_WORD_LIST));
  list->buildIndex();
  const std::string buffer = std::string("\xFF\xC3 \0 SECRET", 11) + "\xE2\x84";
  Recorder recorder;
  EXPECT_EQ(0, search(*list, buffer, recorder));
  ASSERT_EQ(1u, recorder.hits.size());
  EXPECT_EQ(buffer.size(), recorder.sourceLength);
}

TEST(WordListSearch, EmptyBufferFindsNothing) {
  auto list = makeRecordingList();
  ASSERT_EQ(1, loadText(*list, "secret\n", makePolicy("P"), cf::WORD_CATEGORY_WORD_LIST));
  list->buildIndex();
  Recorder recorder;
  cf::ScanContext context("buffer", {}, nullptr, cf::FILE_OPERATION_TRANSFER, nullptr, &recorder, nullptr,
                          cf::ProcessInfo("test"), nullptr, nullptr);
  EXPECT_EQ(0, list->searchBuffer(nullptr, 0, context));
  EXPECT_TRUE(recorder.hits.empty());
}

TEST(WordListSearch, ThreadsSearchAtTheSameTime) {
  auto list = makeRecordingList();
  ASSERT_EQ(2, loadText(*list, "alpha\nbeta\n", makePolicy("P"), cf::WORD_CATEGORY_WORD_LIST));
  list->buildIndex();

  const int threadCount = 8;
  const int searches = 200;
  std::vector<Recorder> recorders(threadCount);
  std::vector<int> blocked(threadCount, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < threadCount; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < searches; ++i)
        blocked[t] += search(*list, "Alpha, " + KELVIN_SIGN + " BETA alpha", recorders[t]);
    });
  }
  for (std::thread& thread : threads) thread.join();

  for (int t = 0; t < threadCount; ++t) {
    EXPECT_EQ(0, blocked[t]);
    ASSERT_EQ(3u * searches, recorders[t].hits.size()) << t;
    for (int i = 0; i < searches; ++i) {
      EXPECT_EQ(5u, recorders[t].hits[3 * i].position);
      EXPECT_EQ(13u, recorders[t].hits[3 * i + 1].position);
      EXPECT_EQ(19u, recorders[t].hits[3 * i + 2].position);
    }
  }
}

}  // namespace
