// The short keywords searched around digits only: the stretches of a text are
// searched joined into one text, with a byte no keyword holds between them, and
// must give exactly the hits that searching each stretch alone gives. Keywords
// that use every byte value leave no such byte, and their stretches are searched
// one by one: the two ways are compared on the same texts, from short ones to
// texts whose joined stretches fill several joined texts and texts that are one
// long stretch.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "src/dlp/cap/detect/NearDigitKeywords.h"

namespace {

// Keywords of each reach, as the tables give them: country codes, state codes,
// passport type codes, street words.
const std::vector<std::vector<std::string>> KEYWORDS_BY_GROUP = {
    {"de", "at", "it", "gb"},
    {"mp", "m", "and"},
    {"ul.", "al.", "au", "il"},
};

class Keywords {
 public:
  // With `everyByte`, each group also holds keywords that pair every ASCII byte
  // with a byte above 0x7f: they never match ASCII text, and no byte is left
  // unused.
  explicit Keywords(bool everyByte) {
    for (std::size_t group = 0; group < KEYWORDS_BY_GROUP.size(); ++group) {
      for (const std::string& keyword : KEYWORDS_BY_GROUP[group]) keys_.push_back({group, keyword});
      if (!everyByte) continue;
      for (int byte = 0; byte < 128; ++byte) {
        keys_.push_back({group, std::string{static_cast<char>(byte), static_cast<char>(byte + 128)}});
      }
    }
    for (const auto& [group, key] : keys_) {
      AC_STRING pattern{reinterpret_cast<const unsigned char*>(key.data()), static_cast<std::uint32_t>(key.size()),
                        nullptr};
      EXPECT_EQ(AC_ADDED, keywords_.add(group, &pattern)) << key;
    }
    keywords_.freeze();
  }

  // Every hit as "position: keywords", in order.
  std::vector<std::string> find(const std::string& text) const {
    cf::NearDigitKeywords::HeldHits held;
    keywords_.find(reinterpret_cast<const unsigned char*>(text.data()), text.size(), held);
    std::vector<std::string> found;
    for (const cf::NearDigitKeywords::Hit& hit : held.hits) {
      std::ostringstream out;
      out << hit.position << ":";
      for (std::uint32_t i = 0; i < hit.count; ++i) {
        out << " " << std::string(reinterpret_cast<const char*>(hit.patterns[i].data), hit.patterns[i].length);
      }
      found.push_back(out.str());
    }
    return found;
  }

 private:
  std::vector<std::pair<std::size_t, std::string>> keys_;
  cf::NearDigitKeywords keywords_;
};

TEST(NearDigitKeywords, JoinedStretchesGiveTheHitsOfStretchesSearchedAlone) {
  const Keywords joined(false);
  const Keywords alone(true);
  const std::vector<std::string> pieces = {"de", "at", "it", "gb", "mp", "m", "and", "ul.", "al.", "au", "il",
                                           "the", "estate", "x", "0", "12", "7", "1234567", "00-950"};
  const std::vector<std::string> separators = {" ", " ", "", "\n", ",", ".", "-"};
  std::mt19937 random(61);
  std::size_t hits = 0;
  for (const std::size_t size : {std::size_t{1}, std::size_t{40}, std::size_t{300}, std::size_t{5000},
                                 std::size_t{100000}, std::size_t{300000}}) {
    for (int round = 0; round < 3; ++round) {
      std::string text;
      while (text.size() < size) {
        // Digits now close together, now far apart, so stretches stand alone or
        // join; in the first round close after the first 2,000 bytes, so that a
        // long text ends in one long stretch, searched where it lies after the
        // short ones before it.
        const bool sparse = round != 0 ? random() % 2 == 0 : text.size() < 2000;
        std::string piece = pieces[random() % pieces.size()];
        if (sparse && piece[0] >= '0' && piece[0] <= '9') piece = "word " + std::string(random() % 120, 'q') + piece;
        text += piece + separators[random() % separators.size()];
      }
      text.resize(size);
      const std::vector<std::string> expected = alone.find(text);
      const std::vector<std::string> found = joined.find(text);
      const auto differs = std::mismatch(expected.begin(), expected.end(), found.begin(), found.end());
      ASSERT_TRUE(differs.first == expected.end() && differs.second == found.end())
          << "text of " << size << " bytes, hit " << (differs.first - expected.begin()) << " of " << expected.size()
          << ": expected \"" << (differs.first == expected.end() ? "none" : *differs.first) << "\", found \""
          << (differs.second == found.end() ? "none" : *differs.second) << "\"";
      hits += expected.size();
    }
  }
  EXPECT_GT(hits, 1000u);
}

}  // namespace
