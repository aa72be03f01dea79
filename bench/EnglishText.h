#pragma once

// Deterministic English-like input for benchmarks: lower-case prose made of common
// words, and keyword lists of the kind a content policy loads (real words,
// inflections, phrases, made-up words and codes). The same arguments give the same
// bytes on every machine: nothing is downloaded and no library random generator is
// used.

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace qvp_bench {

// About a thousand common English words, the most frequent first.
inline const char ENGLISH_WORDS[] =
    "the of and to a in is that it was for on are as with his they at be this have from or one had by "
    "word but not what all were we when your can said there use an each which she do how their if will up "
    "other about out many then them these so some her would make like him into time has look two more write "
    "go see number no way could people my than first water been call who oil its now find long down day did "
    "get come made may part over new sound take only little work know place year live me back give most very "
    "after thing our just name good sentence man think say great where help through much before line right "
    "too mean old any same tell boy follow came want show also around form three small set put end does "
    "another well large must big even such because turn here why ask went men read need land different home "
    "us move try kind hand picture again change off play spell air away animal house point page letter "
    "mother answer found study still learn should america world high every near add food between own below "
    "country plant last school father keep tree never start city earth eye light thought head under story saw "
    "left don't few while along might close something seem next hard open example begin life always those "
    "both paper together got group often run important until children side feet car mile night walk white "
    "sea began grow took river four carry state once book hear stop without second later miss idea enough eat "
    "face watch far indian real almost let above girl sometimes mountain cut young talk soon list song being "
    "leave family it's body music color stand sun question fish area mark dog horse birds problem complete room "
    "knew since ever piece told usually didn't friends easy heard order red door sure become top ship across "
    "today during short better best however low hours black products happened whole measure remember early "
    "waves reached listen wind rock space covered fast several hold himself toward five step morning passed "
    "vowel true hundred against pattern numeral table north slowly money map farm pulled draw voice seen cold "
    "cried plan notice south sing war ground fall king town i'll unit figure certain field travel wood fire "
    "upon done english road half ten fly gave box finally wait correct oh quickly person became shown minutes "
    "strong verb stars front feel fact inches street decided contain course surface produce building ocean "
    "class note nothing rest carefully scientists inside wheels stay green known island week less machine base "
    "ago stood plane system behind ran round boat game force brought understand warm common bring explain dry "
    "though language shape deep thousands yes clear equation yet government filled heat full hot check object "
    "am rule among noun power cannot able six size dark ball material special heavy fine pair circle include "
    "built can't matter square syllables perhaps bill felt suddenly test direction center farmers ready "
    "anything divided general energy subject europe moon region return believe dance members picked simple "
    "cells paint mind love cause rain exercise eggs train blue wish drop developed window difference distance "
    "heart sit sum summer wall forest probably legs sat main winter wide written length reason kept interest "
    "arms brother race present beautiful store job edge past sign record finished discovered wild happy beside "
    "gone sky glass million west lay weather root instruments meet third months paragraph raised represent soft "
    "whether clothes flowers shall teacher held describe drive cross speak solve appear metal son either ice "
    "sleep village factors result jumped snow ride care floor hill pushed baby buy century outside everything "
    "tall already instead phrase soil bed copy free hope spring case laughed nation quite type themselves "
    "temperature bright lead everyone method section lake consonant within dictionary hair age amount scale "
    "pounds although per broken moment tiny possible gold milk quiet natural lot stone act build middle speed "
    "count cat someone sail rolled bear wonder smiled angle fraction africa killed melody bottom trip hole poor "
    "let's fight surprise french died beat exactly remain dress iron couldn't fingers row least catch climbed "
    "wrote shouted continued itself else plains gas england burning design joined foot law ears grass you're "
    "grew skin valley cents key president brown trouble cool cloud lost sent symbols wear bad save experiment "
    "engine alone drawing east pay single touch information express mouth yard equal decimal yourself control "
    "practice report straight rise statement stick party seeds suppose woman coast bank period wire choose "
    "clean visit bit whose received garden please strange caught fell team god captain direct ring serve child "
    "desert increase history cost maybe business separate break uncle hunting flow lady students human art "
    "feeling supply corner electric insects crops tone hit sand doctor provide thus won't cook bones tail board "
    "modern compound mine wasn't fit addition belong safe soldiers guess silent trade rather compare crowd poem "
    "enjoy elements indicate except expect flat seven interesting sense string blow famous value wings movement "
    "pole exciting branches thick blood lie spot bell fun loud consider suggested thin position entered fruit "
    "tied rich dollars send sight chief japanese stream planets rhythm eight science major observe tube "
    "necessary weight meat lifted process army hat property particular swim terms current park sell shoulder "
    "industry wash block spread cattle wife sharp company radio we'll action capital factories settled yellow "
    "isn't southern truck fair printed wouldn't ahead chance born level triangle molecules france repeated "
    "column western church sister oxygen plural various agreed opposite wrong chart prepared pretty solution "
    "fresh shop suffix especially shoes actually nose afraid dead sugar adjective fig office huge gun similar "
    "death score forward stretched experience rose allow fear workers washington greek women bought led march "
    "northern create british difficult match win doesn't steel total deal determine evening hoping nor rope "
    "cotton apple details entire corn substances smell tools conditions cows track arrived located sir seat "
    "division effect underline view annual account patient salary contract invoice payment customer employee "
    "address phone private secret confidential medical insurance policy claim diagnosis treatment hospital "
    "license passport identity social security card credit debit balance transfer signature birth date "
    "manager staff meeting project budget revenue profit loss tax income statement audit legal court "
    "agreement partner client service support network computer software data file folder email message "
    "review approval request schedule deadline quarter annual forecast strategy market sales product price "
    "order delivery shipping warehouse inventory supplier vendor purchase department director executive";

// A small pseudo-random generator (SplitMix64) with a fixed definition.
class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
  }
  // 0 .. bound - 1.
  std::size_t below(std::size_t bound) { return static_cast<std::size_t>(next() % bound); }
  // True with the given chance in percent.
  bool percent(unsigned chance) { return below(100) < chance; }

 private:
  std::uint64_t state_;
};

// The built-in words, without repeats, in order.
inline std::vector<std::string> englishWords() {
  std::vector<std::string> words;
  std::set<std::string> seen;
  std::string word;
  for (const char* c = ENGLISH_WORDS;; ++c) {
    if (*c == ' ' || *c == '\0') {
      if (!word.empty() && seen.insert(word).second) words.push_back(word);
      word.clear();
      if (*c == '\0') break;
    } else {
      word.push_back(*c);
    }
  }
  return words;
}

// Picks word ranks with a Zipf-like law, as words occur in prose.
class WordPicker {
 public:
  explicit WordPicker(std::size_t count) {
    double total = 0;
    for (std::size_t rank = 0; rank < count; ++rank) {
      total += 1.0 / static_cast<double>(rank + 1);
      cumulative_.push_back(total);
    }
    for (double& value : cumulative_) value /= total;
  }
  std::size_t pick(Random& random) const {
    const double point = static_cast<double>(random.next() >> 11) / static_cast<double>(1ull << 53);
    std::size_t low = 0;
    std::size_t high = cumulative_.size() - 1;
    while (low < high) {
      const std::size_t middle = (low + high) / 2;
      if (cumulative_[middle] < point) {
        low = middle + 1;
      } else {
        high = middle;
      }
    }
    return low;
  }

 private:
  std::vector<double> cumulative_;
};

// `size` bytes of lower-case prose: sentences of 4 to 24 words with commas, full
// stops, questions, a few numbers, and paragraphs.
inline std::string englishText(std::size_t size, std::uint64_t seed = 1) {
  const std::vector<std::string> words = englishWords();
  const WordPicker picker(words.size());
  Random random(seed);
  std::string text;
  text.reserve(size + 256);
  std::size_t sentencesInParagraph = 0;
  while (text.size() < size) {
    const std::size_t length = 4 + random.below(21);
    for (std::size_t i = 0; i < length; ++i) {
      if (random.percent(2)) {
        text += std::to_string(random.below(random.percent(50) ? 100 : 10000));
      } else {
        text += words[picker.pick(random)];
      }
      if (i + 1 < length) text += random.percent(7) ? ", " : " ";
    }
    const std::size_t end = random.below(20);
    text += end < 17 ? "." : end < 19 ? "?" : "!";
    if (++sentencesInParagraph >= 3 + random.below(6)) {
      text += "\n\n";
      sentencesInParagraph = 0;
    } else {
      text += " ";
    }
  }
  text.resize(size);
  return text;
}

// A made-up word that reads like English: two to four syllables.
inline std::string madeUpWord(Random& random) {
  static const char* const ONSETS[] = {"b",  "c",  "d",  "f",  "g",  "h",  "j",  "k",  "l",  "m",  "n",
                                       "p",  "r",  "s",  "t",  "v",  "w",  "z",  "br", "cl", "cr", "dr",
                                       "fl", "gr", "pl", "pr", "st", "tr", "sh", "ch", "th", "qu", ""};
  static const char* const VOWELS[] = {"a", "e", "i", "o", "u", "y", "ea", "ou", "ai", "io", "ee"};
  static const char* const CODAS[] = {"", "", "", "n", "r", "l", "s", "t", "m", "nd", "st", "ck", "ng", "x"};
  std::string word;
  const std::size_t syllables = 2 + random.below(3);
  for (std::size_t i = 0; i < syllables; ++i) {
    word += ONSETS[random.below(sizeof(ONSETS) / sizeof(ONSETS[0]))];
    word += VOWELS[random.below(sizeof(VOWELS) / sizeof(VOWELS[0]))];
    word += CODAS[random.below(sizeof(CODAS) / sizeof(CODAS[0]))];
  }
  return word;
}

// `count` distinct keywords: a few hundred real words (not the most common ones)
// and phrases, many of which occur in englishText(); inflected words, real stems
// with made-up endings and codes, which lead deep into words of the text; and
// made-up words for the rest.
inline std::vector<std::string> englishKeywords(std::size_t count, std::uint64_t seed = 7) {
  const std::vector<std::string> words = englishWords();
  Random random(seed);
  std::set<std::string> seen;
  std::vector<std::string> keywords;
  auto add = [&](const std::string& keyword) {
    if (keywords.size() < count && seen.insert(keyword).second) keywords.push_back(keyword);
  };
  auto contentWord = [&]() -> const std::string& { return words[100 + random.below(words.size() - 100)]; };
  const std::size_t realWords = count / 100 + 20;
  for (std::size_t i = 0; i < realWords; ++i) add(contentWord());
  static const char* const LINKS[] = {" of the ", " and ", " ", " ", " for "};
  for (std::size_t i = 0; i < count / 50; ++i) {
    add(contentWord() + LINKS[random.below(sizeof(LINKS) / sizeof(LINKS[0]))] + contentWord());
  }
  static const char* const SUFFIXES[] = {"s", "ed", "ing", "ly", "ness", "ment", "er", "ers", "able", "ity"};
  for (std::size_t i = 0; i < count / 8; ++i) {
    add(words[random.below(words.size())] + SUFFIXES[random.below(sizeof(SUFFIXES) / sizeof(SUFFIXES[0]))]);
  }
  for (std::size_t i = 0; i < count / 8; ++i) {
    add(words[random.below(words.size())] + madeUpWord(random).substr(0, 2 + random.below(3)));
  }
  static const char* const CODE_PREFIXES[] = {"ref ", "id:", "acct#", "no. ", "form "};
  for (std::size_t i = 0; i < count / 100; ++i) {
    add(CODE_PREFIXES[random.below(sizeof(CODE_PREFIXES) / sizeof(CODE_PREFIXES[0]))] +
        std::to_string(random.below(100000)));
  }
  while (keywords.size() < count) add(madeUpWord(random));
  return keywords;
}

}  // namespace qvp_bench
