// Lower-casing alone, as the keyword search does it before every search: 64 MiB of
// mixed-case English prose lower-cased in 256 KiB pieces and in one call, beside
// Boost.Locale's conversion of the same pieces in the same run. Both must give the
// same bytes. Counters: "boost_MBps", the yardstick's speed; "of_boost",
// cf::toLowerCase's speed as a fraction of it; "offsets_of_boost", the same for
// the lower-cased copy with its map back to the source (cf::LowerCasedText);
// "new_buffer_MBps", the speed of merely making a zero-filled buffer of each
// piece's size, the floor of any copy (in one call it is all first-touch page faults).
// The second argument adds a word outside ASCII (accented Latin, Greek, Cyrillic)
// about every 2 KiB. Times are the thread's processor time (page faults
// included), so that a loaded machine's waits for a core stay out of the ratios.

#include <benchmark/benchmark.h>

#include <boost/locale/conversion.hpp>

#include <algorithm>
#include <cstddef>
#include <ctime>
#include <map>
#include <string>

#include "bench/EnglishText.h"
#include "bench/ScanBench.h"
#include "src/dlp/cap/LowerCase.h"
#include "src/dlp/cap/detect/LowerCasedText.h"

namespace {

constexpr std::size_t TEXT_SIZE = 64u << 20;

const char* const FOREIGN_WORDS[] = {
    "caf\xC3\xA9",                                          // café
    "M\xC3\xBCller",                                        // Müller
    "na\xC3\xAFve",                                         // naïve
    "Z\xC3\xBCrich",                                        // Zürich
    "\xCE\xA3\xCE\xA9\xCE\x9A\xCE\xA1\xCE\x91\xCE\xA4\xCE\x97\xCE\xA3",  // ΣΩΚΡΑΤΗΣ
    "\xD0\x9C\xD0\xBE\xD1\x81\xD0\xBA\xD0\xB2\xD0\xB0",     // Москва
    "S\xC3\xA3o",                                           // São
    "\xC3\x89LAN",                                          // ÉLAN
};

// englishText() with capitals as prose has them: sentences start with one, some
// words are capitalised and a few written in capitals; with `foreign`, a word
// outside ASCII follows about one sentence in twenty.
std::string mixedCaseEnglish(bool foreign) {
  const std::string prose = qvp_bench::englishText(TEXT_SIZE, 3);
  qvp_bench::Random random(11);
  std::string text;
  text.reserve(TEXT_SIZE + 64);
  bool sentenceStart = true;
  bool wordStart = true;
  bool shouting = false;
  bool capitalised = false;
  for (const char c : prose) {
    const bool letter = c >= 'a' && c <= 'z';
    if (letter && wordStart) {
      capitalised = sentenceStart || random.percent(8);
      shouting = random.percent(1);
    }
    if (letter && (shouting || (capitalised && wordStart))) {
      text.push_back(static_cast<char>(c - ('a' - 'A')));
    } else {
      text.push_back(c);
    }
    wordStart = !letter && c != '\'';
    if (letter) sentenceStart = false;
    if (c == '.' || c == '?' || c == '!') {
      sentenceStart = true;
      if (foreign && random.percent(5)) {
        text += ' ';
        text += FOREIGN_WORDS[random.below(sizeof(FOREIGN_WORDS) / sizeof(FOREIGN_WORDS[0]))];
        text += '.';
      }
    }
  }
  text.resize(TEXT_SIZE);
  return text;
}

const std::string& text(bool foreign) {
  static std::map<bool, std::string> byKind;
  auto found = byKind.find(foreign);
  if (found == byKind.end()) found = byKind.emplace(foreign, mixedCaseEnglish(foreign)).first;
  return found->second;
}

const std::locale& lowerCasingLocale() {
  static const std::locale locale = cf::makeLowerCasingLocale();
  return locale;
}

// Seconds to lower-case the whole text in pieces of `pieceSize` with `lowerCase`.
template <typename LowerCase>
double secondsInPieces(const std::string& source, std::size_t pieceSize, LowerCase lowerCase) {
  const double start = qvp_bench::threadSeconds();
  for (std::size_t at = 0; at < source.size(); at += pieceSize) {
    const std::size_t length = std::min(pieceSize, source.size() - at);
    lowerCase(source.data() + at, source.data() + at + length);
  }
  return qvp_bench::threadSeconds() - start;
}

void BM_LowerCaseMixedCaseEnglish(benchmark::State& state) {
  const auto pieceSize = static_cast<std::size_t>(state.range(0));
  const std::string& source = text(state.range(1) != 0);
  const std::locale& locale = lowerCasingLocale();

  // Both give the same bytes, piece by piece.
  for (std::size_t at = 0; at < source.size(); at += pieceSize) {
    const char* begin = source.data() + at;
    const char* end = begin + std::min(pieceSize, source.size() - at);
    if (cf::toLowerCase(begin, end, locale) != boost::locale::to_lower(begin, end, locale)) {
      state.SkipWithError("cf::toLowerCase differs from Boost.Locale");
      return;
    }
  }

  double fastSeconds = 0;
  double boostSeconds = 0;
  double offsetsSeconds = 0;
  double newBufferSeconds = 0;
  for (auto _ : state) {
    const double fast = secondsInPieces(source, pieceSize, [&](const char* begin, const char* end) {
      benchmark::DoNotOptimize(cf::toLowerCase(begin, end, locale));
    });
    boostSeconds += secondsInPieces(source, pieceSize, [&](const char* begin, const char* end) {
      benchmark::DoNotOptimize(boost::locale::to_lower(begin, end, locale));
    });
    offsetsSeconds += secondsInPieces(source, pieceSize, [&](const char* begin, const char* end) {
      const cf::LowerCasedText lowered(begin, end, locale);
      benchmark::DoNotOptimize(lowered.text().data());
    });
    newBufferSeconds += secondsInPieces(source, pieceSize, [&](const char* begin, const char* end) {
      const std::string buffer(static_cast<std::size_t>(end - begin), '\0');
      benchmark::DoNotOptimize(buffer.data());
    });
    fastSeconds += fast;
    state.SetIterationTime(fast);
  }
  const double bytes = static_cast<double>(state.iterations()) * static_cast<double>(source.size());
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
  state.counters["boost_MBps"] = bytes / boostSeconds / 1e6;
  state.counters["of_boost"] = boostSeconds / fastSeconds;
  state.counters["offsets_of_boost"] = boostSeconds / offsetsSeconds;
  state.counters["new_buffer_MBps"] = bytes / newBufferSeconds / 1e6;
}
BENCHMARK(BM_LowerCaseMixedCaseEnglish)
    ->ArgNames({"piece", "foreign"})
    ->Args({256 << 10, 0})
    ->Args({64 << 20, 0})
    ->Args({256 << 10, 1})
    ->Args({64 << 20, 1})
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

}  // namespace
