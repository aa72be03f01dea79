// Contextual confirmation of one finding: a pack of 20 entities, the finding's
// entity last, with four patterns over keyword, regular-expression and detector
// rules, evaluated over the default window (300 bytes of English prose on each
// side of a Visa number).

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench/EnglishText.h"
#include "src/dlp/cap/SearchContext.h"
#include "src/dlp/cap/ThreatLocation.h"
#include "src/dlp/cap/contextual_scan/MatchInfo.h"
#include "src/dlp/cap/contextual_scan/RulePack.h"

namespace {

constexpr std::size_t PROXIMITY = 300;
constexpr std::size_t BUFFER_COUNT = 64;
const char CARD_NUMBER[] = "4111 1111 1111 1111";

std::string benchmarkPack() {
  std::string rules = "<RulePackage><Rules>";
  const char* otherIds[] = {"SSN/USA",        "SSN/UK",           "SSN/France",     "IBAN",
                            "SWIFT",          "E-mail",           "Date",           "ID/Germany",
                            "ID/Italy",       "ID/China_Mainland", "Passport/UK",   "Passport/Japan",
                            "Phone_Number/USA", "Tax_ID/USA",     "Vat_ID/Germany", "Address/USA",
                            "Credit_Card/Amex", "Credit_Card/JCB", "Driving_License/UK"};
  for (const char* id : otherIds) {
    rules += std::string("<Entity id=\"") + id +
             "\"><Pattern confidenceLevel=\"80\"><IdMatch idRef=\"Func_Other\"/><Match idRef=\"Keyword_Card\"/>"
             "</Pattern></Entity>";
  }
  rules +=
      "<Entity id=\"Credit_Card/Visa\">"
      "<Pattern confidenceLevel=\"85\"><IdMatch idRef=\"Func_Visa\"/><Match idRef=\"Func_Visa\"/></Pattern>"
      "<Pattern confidenceLevel=\"75\"><IdMatch idRef=\"Func_Visa\"/><Match idRef=\"Keyword_Card\"/></Pattern>"
      "<Pattern confidenceLevel=\"65\"><IdMatch idRef=\"Func_Visa\"/><Match idRef=\"Regex_Expiry\"/></Pattern>"
      "<Pattern confidenceLevel=\"50\"><IdMatch idRef=\"Func_Visa\"/><Any minMatches=\"1\">"
      "<Match idRef=\"Keyword_Holder\"/><Match idRef=\"Regex_Cvv\"/></Any></Pattern>"
      "</Entity>"
      "<Function id=\"Func_Visa\" name=\"Credit_Card/Visa\"/>"
      "<Function id=\"Func_Other\" name=\"SSN/USA\"/>"
      "<Keyword id=\"Keyword_Card\"><Group><T>credit card</T><T>visa</T><T>card number</T><T>debit</T>"
      "</Group></Keyword>"
      "<Keyword id=\"Keyword_Holder\"><Group><T>cardholder</T><T>card holder</T><T>name on card</T></Group>"
      "</Keyword>"
      "<Regex id=\"Regex_Expiry\">\\b(?:exp(?:iry|ires)?|valid thru)\\b\\s*:?\\s*\\d{2}/\\d{2}</Regex>"
      "<Regex id=\"Regex_Cvv\">\\b(?:cvv|cvc|security code)\\s*:?\\s*\\d{3}\\b</Regex>"
      "</Rules></RulePackage>";
  return rules;
}

// Prose, then "Visa card number" and the number, then more prose, with an expiry
// date after it: the window holds every kind of evidence.
std::vector<std::string> buffers() {
  const std::string prose = qvp_bench::englishText(2 * PROXIMITY * BUFFER_COUNT);
  std::vector<std::string> result;
  for (std::size_t i = 0; i < BUFFER_COUNT; ++i) {
    const std::string before = prose.substr(2 * i * PROXIMITY, PROXIMITY - 17);
    const std::string after = prose.substr((2 * i + 1) * PROXIMITY, PROXIMITY - 16);
    result.push_back(before + "Visa card number " + CARD_NUMBER + " expires 09/28 " + after);
  }
  return result;
}

void BM_ContextualMatchEntity(benchmark::State& state) {
  contextual::RulePack pack;
  if (!pack.parseRule(benchmarkPack())) {
    state.SkipWithError("the pack does not parse");
    return;
  }
  const std::vector<std::string> texts = buffers();
  cf::SearchContext::Instance();  // built once, outside the timing
  std::size_t retained = 0;
  std::size_t items = 0;
  std::size_t next = 0;
  for (auto _ : state) {
    const std::string& text = texts[next++ % texts.size()];
    const auto* start = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t offset = text.find(CARD_NUMBER);
    const std::uint64_t length = sizeof(CARD_NUMBER) - 1;
    const cf::ThreatLocation location{start, start + text.size(), start + offset, length, -1, -1, -1};
    contextual::MatchInfo matchInfo;
    if (pack.matchEntity("credit-card/visa", location, "text/plain", 4096, length, matchInfo)) ++retained;
    items += matchInfo.items.size();
    benchmark::DoNotOptimize(matchInfo);
  }
  state.counters["retained_share"] =
      benchmark::Counter(static_cast<double>(retained) / static_cast<double>(state.iterations()));
  // 3 when the detector, a card word and the expiry all matched.
  state.counters["items_per_finding"] =
      benchmark::Counter(static_cast<double>(items) / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_ContextualMatchEntity)->Unit(benchmark::kMicrosecond);

}  // namespace
