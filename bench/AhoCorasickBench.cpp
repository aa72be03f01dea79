// The keyword automaton over 8 MiB of lower-case English prose with 1,000, 16,000
// and 50,000 keywords, beside Vectorscan running the same literals over the same
// text. Before the first timed search of each keyword count, both must find the
// same number of (position, keyword) matches. The automaton's benchmark reports
// its speed as a fraction of Vectorscan's in the counter "of_vectorscan".

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/EnglishText.h"
#include "bench/VectorscanYardstick.h"
#include "src/dlp/cap/detect/AhoCorasick.h"

namespace {

constexpr std::size_t TEXT_SIZE = 8u << 20;

const std::string& text() {
  static const std::string prose = qvp_bench::englishText(TEXT_SIZE);
  return prose;
}

const std::vector<std::string>& keywords(std::size_t count) {
  static std::map<std::size_t, std::vector<std::string>> byCount;
  auto found = byCount.find(count);
  if (found == byCount.end()) found = byCount.emplace(count, qvp_bench::englishKeywords(count)).first;
  return found->second;
}

struct MatchCount {
  std::uint64_t matches = 0;
  std::vector<bool> seen;  // by keyword, when distinct keywords are wanted
};

int countMatches(AC_MATCH* match, void* param) {
  static_cast<MatchCount*>(param)->matches += match->count;
  return 0;
}

int countMatchesAndKeywords(AC_MATCH* match, void* param) {
  MatchCount* count = static_cast<MatchCount*>(param);
  count->matches += match->count;
  for (std::uint32_t i = 0; i < match->count; ++i) {
    count->seen[reinterpret_cast<std::uintptr_t>(match->patterns[i].tag)] = true;
  }
  return 0;
}

// A finalized automaton over the keywords of one count, kept for the whole run.
class Automaton {
 public:
  explicit Automaton(const std::vector<std::string>& keywords) {
    ac_automata_init(&automaton_, countMatches);
    for (std::size_t i = 0; i < keywords.size(); ++i) {
      AC_STRING pattern{reinterpret_cast<const unsigned char*>(keywords[i].data()),
                        static_cast<std::uint32_t>(keywords[i].size()),
                        reinterpret_cast<void*>(static_cast<std::uintptr_t>(i))};
      ac_automata_add_string(&automaton_, &pattern);
    }
    ac_automata_locate_failure(&automaton_);
  }
  ~Automaton() { ac_automata_release(&automaton_); }
  Automaton(const Automaton&) = delete;
  Automaton& operator=(const Automaton&) = delete;

  std::uint64_t search(const std::string& searched) const {
    MatchCount count;
    AC_TEXT input{reinterpret_cast<const unsigned char*>(searched.data()), static_cast<std::uint32_t>(searched.size())};
    ac_automata_search(&automaton_, &input, &count);
    return count.matches;
  }

  // The match count, and how many distinct keywords matched.
  MatchCount searchCountingKeywords(const std::string& searched) {
    MatchCount count;
    count.seen.assign(automaton_.patternCount, false);
    automaton_.matchCallback = countMatchesAndKeywords;
    AC_TEXT input{reinterpret_cast<const unsigned char*>(searched.data()), static_cast<std::uint32_t>(searched.size())};
    ac_automata_search(&automaton_, &input, &count);
    automaton_.matchCallback = countMatches;
    return count;
  }

  std::uint32_t states() const { return automaton_.nodeCount; }

 private:
  AC_AUTOMATA automaton_;
};

// Both matchers of one keyword count, built once for the run. Vectorscan holds the
// same keywords as literals; without HS_FLAG_SINGLEMATCH every end of every
// literal is reported, as the automaton does.
struct Matchers {
  Automaton automaton;
  qvp_bench::VectorscanYardstick vectorscan;
  std::uint64_t automatonMatches = 0;
  std::uint64_t vectorscanMatches = 0;
  std::size_t keywordsFound = 0;
  // Vectorscan's best speed over a few passes, bytes per second.
  double vectorscanBytesPerSecond = 0;

  explicit Matchers(const std::vector<std::string>& keywords) : automaton(keywords), vectorscan(keywords, 0, qvp_bench::VectorscanYardstick::Patterns::LITERALS) {}
};

double bestBytesPerSecond(const std::function<void()>& pass, int passes) {
  double best = 0;
  for (int i = 0; i < passes; ++i) {
    const auto start = std::chrono::steady_clock::now();
    pass();
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    best = std::max(best, static_cast<double>(TEXT_SIZE) / elapsed.count());
  }
  return best;
}

// Built and cross-checked on first use.
Matchers& matchers(std::size_t keywordCount) {
  static std::map<std::size_t, std::unique_ptr<Matchers>> byCount;
  std::unique_ptr<Matchers>& entry = byCount[keywordCount];
  if (!entry) {
    entry = std::make_unique<Matchers>(keywords(keywordCount));
    const MatchCount found = entry->automaton.searchCountingKeywords(text());
    entry->automatonMatches = found.matches;
    for (bool seen : found.seen) entry->keywordsFound += seen ? 1 : 0;
    if (entry->vectorscan.ready()) {
      entry->vectorscanMatches = entry->vectorscan.search(text());
      Matchers* built = entry.get();
      entry->vectorscanBytesPerSecond =
          bestBytesPerSecond([built] { benchmark::DoNotOptimize(built->vectorscan.search(text())); }, 5);
    }
  }
  return *entry;
}

void AhoCorasickSearch(benchmark::State& state) {
  const std::size_t keywordCount = static_cast<std::size_t>(state.range(0));
  Matchers& built = matchers(keywordCount);
  if (!built.vectorscan.ready()) {
    state.SkipWithError("Vectorscan could not compile the keywords");
    return;
  }
  if (built.automatonMatches != built.vectorscanMatches) {
    const std::string message = "match counts differ: automaton " + std::to_string(built.automatonMatches) +
                                ", vectorscan " + std::to_string(built.vectorscanMatches);
    state.SkipWithError(message.c_str());
    return;
  }
  const std::string& searched = text();
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) benchmark::DoNotOptimize(built.automaton.search(searched));
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;

  const double bytes = static_cast<double>(state.iterations()) * static_cast<double>(searched.size());
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
  state.counters["matches"] = static_cast<double>(built.automatonMatches);
  state.counters["keywords_found"] = static_cast<double>(built.keywordsFound);
  state.counters["states"] = static_cast<double>(built.automaton.states());
  state.counters["of_vectorscan"] = bytes / elapsed.count() / built.vectorscanBytesPerSecond;
}
BENCHMARK(AhoCorasickSearch)->Arg(1000)->Arg(16000)->Arg(50000)->Unit(benchmark::kMillisecond);

void VectorscanSearch(benchmark::State& state) {
  const Matchers& built = matchers(static_cast<std::size_t>(state.range(0)));
  if (!built.vectorscan.ready()) {
    state.SkipWithError("Vectorscan could not compile the keywords");
    return;
  }
  const std::string& searched = text();
  for (auto _ : state) benchmark::DoNotOptimize(built.vectorscan.search(searched));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * searched.size()));
  state.counters["matches"] = static_cast<double>(built.vectorscanMatches);
}
BENCHMARK(VectorscanSearch)->Arg(1000)->Arg(16000)->Arg(50000)->Unit(benchmark::kMillisecond);

// Adding the keywords and finalizing, as a policy load does.
void AhoCorasickBuild(benchmark::State& state) {
  const std::vector<std::string>& added = keywords(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    Automaton automaton(added);
    benchmark::DoNotOptimize(automaton.states());
  }
  state.counters["keywords"] = static_cast<double>(added.size());
}
BENCHMARK(AhoCorasickBuild)->Arg(16000)->Arg(50000)->Unit(benchmark::kMillisecond);

}  // namespace
