// Japanese addresses around a prefecture name. In Japanese script the address
// follows the prefecture: district or city, town, block numbers. In Latin script
// it comes before it, in the opposite order: block numbers, town, district or
// city, prefecture.

#include "src/dlp/cap/detect/JapanAddresses.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "src/dlp/cap/detect/DlpValidatorSupport.h"
#include "src/dlp/cap/detect/KeywordHits.h"
#include "src/dlp/cap/detect/KeywordMatchCallbacks.h"
#include "src/dlp/cap/ScannerPolicy.h"

namespace cf {

namespace {

using Position = std::ptrdiff_t;

const char DISTRICT[] = "\xE9\x83\xA1";                   // 郡
const char TOWN[] = "\xE7\x94\xBA";                       // 町
const char VILLAGE[] = "\xE6\x9D\x91";                    // 村
const char CITY[] = "\xE5\xB8\x82";                       // 市
const char WARD[] = "\xE5\x8C\xBA";                       // 区
const char BLOCK_DISTRICT[] = "\xE4\xB8\x81\xE7\x9B\xAE";  // 丁目
const Position KANJI_LENGTH = 3;
const Position BLOCK_DISTRICT_LENGTH = 6;

// How far the Japanese-script parts may stand from what precedes them.
const Position DISTRICT_WINDOW_AFTER_PREFECTURE = 30;
const Position TOWN_WINDOW_AFTER_DISTRICT = 60;
const Position BLOCK_WINDOW_AFTER_TOWN = 30;

// The same in Latin script, looking backwards.
const Position DISTRICT_WINDOW_BEFORE_PREFECTURE = 10;
const Position TOWN_WINDOW_BEFORE_DISTRICT = 20;
const Position BLOCK_WINDOW_BEFORE_TOWN = 50;

// Latin script: a district ("-gun") is preceded by a town or village, a city or
// ward ("-shi", "-ku") by a town or block district.
const char LATIN_DISTRICT[] = "gun";
const char* const LATIN_CITIES[] = {"ku", "shi"};
const char* const TOWNS_OF_A_DISTRICT[] = {"cho", "machi", "mura", "son"};
const char* const TOWNS_OF_A_CITY[] = {"choume", "cho", "machi"};

const std::size_t MAX_BLOCK_NUMBER_BYTES = 15;

Position textLength(const MatchHandlerParam& param) { return static_cast<Position>(param.textLength); }

// `marker` (a C string) stands at `at` and lies wholly inside the text.
bool markerAt(const MatchHandlerParam& param, Position at, const char* marker) {
  const Position length = static_cast<Position>(std::strlen(marker));
  return at >= 0 && at + length <= textLength(param) && std::memcmp(param.text + at, marker, length) == 0;
}

// How many numbers "%d-%d-%d" reads from a stored block-number run: each after
// the first needs a '-' before it, and each may carry a minus sign of its own.
int blockNumbersIn(const char* run, std::size_t length) {
  std::size_t at = 0;
  int numbers = 0;
  for (; numbers < 3; ++numbers) {
    if (numbers > 0) {
      if (at >= length || run[at] != '-') break;
      ++at;
    }
    std::size_t digits = at;
    if (digits < length && run[digits] == '-') ++digits;
    if (digits >= length || !dlp::isDigit(static_cast<unsigned char>(run[digits]))) break;
    while (digits < length && dlp::isDigit(static_cast<unsigned char>(run[digits]))) ++digits;
    at = digits;
  }
  return numbers;
}

// Where a town marker stands after a Japanese district or city marker at
// `district`: its end, or -1. A district (郡) takes a town or village; a city or
// ward (市, 区) a town or a block district (丁目).
Position townAfter(const MatchHandlerParam& param, Position district, bool afterCity) {
  const Position window = std::min(district + TOWN_WINDOW_AFTER_DISTRICT, textLength(param));
  for (Position k = district + KANJI_LENGTH; k <= window - 4; ++k) {
    if (markerAt(param, k, TOWN)) return k + KANJI_LENGTH;
    if (!afterCity && markerAt(param, k, VILLAGE)) return k + KANJI_LENGTH;
    if (afterCity && k + BLOCK_DISTRICT_LENGTH < window && markerAt(param, k, BLOCK_DISTRICT)) {
      return k + BLOCK_DISTRICT_LENGTH;
    }
  }
  return -1;
}

// Where a Latin town marker stands before a district or city marker at
// `district`, or -1.
template <std::size_t N>
Position townBefore(const MatchHandlerParam& param, Position district, const char* const (&towns)[N]) {
  for (Position j = std::max<Position>(district - TOWN_WINDOW_BEFORE_DISTRICT, 0); j < district - 3; ++j) {
    for (const char* town : towns) {
      if (markerAt(param, j, town)) return j;
    }
  }
  return -1;
}

bool reportAddress(MatchHandlerParam& param, const PolicyActionList& active, Position start, Position end) {
  return reportFinding(param, "address/jp", THREAT_ADDRESS_JP, active, static_cast<std::size_t>(start),
                       static_cast<std::size_t>(end - start), static_cast<std::size_t>(start));
}

}  // namespace

void searchJapanBuildingBlockNumbers(const MatchHandlerParam& param, Position from, Position to, Position& end,
                                     bool& found, bool) {
  const Position stop = std::min(to, textLength(param));
  Position i = std::max<Position>(from, 0);
  while (i < stop) {
    if (!dlp::isDigit(param.text[i])) {
      ++i;
      continue;
    }
    char run[MAX_BLOCK_NUMBER_BYTES];
    std::size_t stored = 0;
    // White space may split "1 - 2" but not two numbers: a digit after it starts
    // the next run unless a '-' came between.
    bool afterSpace = false;
    Position next = i;
    for (; next < stop && stored < MAX_BLOCK_NUMBER_BYTES; ++next) {
      const unsigned char byte = param.text[next];
      if (dlp::isDigit(byte)) {
        if (afterSpace) break;
        run[stored++] = static_cast<char>(byte);
      } else if (byte == '-') {
        run[stored++] = '-';
        afterSpace = false;
      } else if (dlp::isSpaceOrLineControl(byte)) {
        afterSpace = true;
      } else {
        break;
      }
    }
    if (blockNumbersIn(run, stored) > 1) {
      end = i;
      found = true;
      i = next + 1;
    } else {
      i = next;
    }
  }
}

bool japanStreetCb(const AC_MATCH* match, unsigned int patternIndex, unsigned long, MatchHandlerParam* param) {
  const PolicyActionList& active =
      activeKeywordPolicies(*param, match, patternIndex, &ScannerPolicy::getScanJapanAddress);
  if (active.empty()) return false;
  const KeywordSpan keyword = keywordSpan(match, patternIndex);
  const Position start = static_cast<Position>(keyword.start);
  const Position prefectureEnd = static_cast<Position>(keyword.end);

  bool found = false;
  Position end = 0;
  Position last = 0;
  const Position districtWindow = std::min(prefectureEnd + DISTRICT_WINDOW_AFTER_PREFECTURE, textLength(*param));
  for (Position m = prefectureEnd; m < districtWindow - 3 && !found; ++m) {
    const bool district = markerAt(*param, m, DISTRICT);
    const bool city = !district && (markerAt(*param, m, CITY) || markerAt(*param, m, WARD));
    if (!district && !city) continue;
    last = m + KANJI_LENGTH;
    const Position town = townAfter(*param, m, city);
    if (town < 0) continue;
    end = town;
    found = true;
  }
  Position blockSearchStart = end;
  if (!found) {
    if (last == 0) return false;
    end = last;
    blockSearchStart = last;
  }
  // The address is reported up to the last block number's first byte: the
  // search gives where a block number starts, not where it ends.
  searchJapanBuildingBlockNumbers(*param, blockSearchStart,
                                  std::min(blockSearchStart + BLOCK_WINDOW_AFTER_TOWN, textLength(*param)), end, found);
  if (!found) return false;
  return reportAddress(*param, active, start, end);
}

bool japanEnStreetCb(const AC_MATCH* match, unsigned int patternIndex, unsigned long, MatchHandlerParam* param) {
  const PolicyActionList& active =
      activeKeywordPolicies(*param, match, patternIndex, &ScannerPolicy::getScanJapanAddress);
  if (active.empty()) return false;
  const KeywordSpan keyword = keywordSpan(match, patternIndex);
  const Position start = static_cast<Position>(keyword.start);
  const Position prefectureEnd = static_cast<Position>(keyword.end);

  bool found = false;
  Position end = 0;
  Position last = 0;
  for (Position m = std::max<Position>(start - DISTRICT_WINDOW_BEFORE_PREFECTURE, 0); m < start && !found; ++m) {
    Position town = -1;
    if (markerAt(*param, m, LATIN_DISTRICT)) {
      town = townBefore(*param, m, TOWNS_OF_A_DISTRICT);
    } else if (markerAt(*param, m, LATIN_CITIES[0]) || markerAt(*param, m, LATIN_CITIES[1])) {
      town = townBefore(*param, m, TOWNS_OF_A_CITY);
    } else {
      continue;
    }
    if (town < 0) {
      last = m;
      continue;
    }
    // Position 0 doubles as "no town" here, so a town marker that starts the
    // text ends the check.
    if (town == 0) return false;
    end = town;
    found = true;
  }
  if (!found) {
    if (last == 0) return false;
    end = last;
  }
  searchJapanBuildingBlockNumbers(*param, std::max<Position>(end - BLOCK_WINDOW_BEFORE_TOWN, 0), end, end, found);
  if (!found) return false;
  return reportAddress(*param, active, end, prefectureEnd);
}

}  // namespace cf
