// Policies at scale, each at three sizes so that growth shows:
// - loading one keyword list shared by 1, 30 and 300 policies, and scanning
//   prose and text made of the listed keywords under them (the goal: 300
//   policies cost at most twice what one costs); the same load through a
//   stored document, the list in each policy or in one dictionary they name
//   (the goal there: at most three times);
// - the regular-expression registry with 4, 10, 100 and 500 expressions over the
//   same prose, beside `grep -E -c -o -f` of the same expressions on the same
//   text (the goal at 500: at least grep's speed, and the same match count);
// - the memory a load takes per keyword at 10,000, 30,000 and 100,000 keywords
//   (peak resident size of the load, run alone);
// - the kernel's rights table replaced with 10,000, 30,000 and 100,000 lines,
//   and one device decision over it.

#include <benchmark/benchmark.h>

#include <libkern/c++/OSContainers.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "KernelTestInterface.h"
#include "QVPDeviceController/DeviceInfo.h"
#include "QVPDeviceController/QVPDeviceRights.h"
#include "bench/PeakResident.h"
#include "bench/ScanBench.h"
#include "bench/ScratchFolder.h"
#include "src/dlp/cap/ScanContext.h"
#include "src/dlp/cap/ScanPipeline.h"
#include "src/dlp/cap/ScannerConfig.h"
#include "src/dlp/cap/ScannerPolicy.h"
#include "src/dlp/cap/detect/RegularExpressions.h"
#include "src/util/EncryptedFileWriter.h"
#include "tests/dlp/cap/PolicyDocument.h"

namespace {

constexpr std::size_t SHARED_KEYWORDS = 1000;

double wallSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}
constexpr std::size_t SCANNED_SIZE = 2u << 20;

// A report policy that looks for its word list, or for regular expressions.
std::shared_ptr<cf::ScannerPolicy> reportPolicy(const std::string& name, const char* content) {
  auto policy = std::make_shared<cf::ScannerPolicy>(name);
  policy->setPolicyAction(cf::CONFIG_ACTION_REPORT);
  const std::string wanted = content;
  policy->applyContentActions([wanted](const char* contentKey, const char* entryKey) -> const char* {
    return entryKey == nullptr && wanted == contentKey ? "report" : nullptr;
  });
  return policy;
}

const std::vector<std::string>& sharedKeywords() {
  static const std::vector<std::string> keywords = qvp_bench::englishKeywords(SHARED_KEYWORDS);
  return keywords;
}

std::string wordListOf(const std::vector<std::string>& keywords) {
  std::string list;
  for (const std::string& keyword : keywords) list += keyword + "\n";
  return list;
}

std::vector<cf::ScannerConfig::InstalledPolicy> policiesSharingOneList(int count) {
  const std::string list = wordListOf(sharedKeywords());
  std::vector<cf::ScannerConfig::InstalledPolicy> policies;
  for (int i = 0; i < count; ++i) policies.push_back({reportPolicy("P" + std::to_string(i), "wordlist"), list});
  return policies;
}

void BM_LoadPoliciesSharingOneList(benchmark::State& state) {
  const auto policies = policiesSharingOneList(static_cast<int>(state.range(0)));
  cf::ScannerConfig config(nullptr);
  for (auto _ : state) config.installPolicies(policies);
  state.counters["policies"] = static_cast<double>(state.range(0));
}
BENCHMARK(BM_LoadPoliciesSharingOneList)->Arg(1)->Arg(30)->Arg(300)->Unit(benchmark::kMillisecond);

// A stored policy document of `count` policies over the one list: each policy
// carries the list as its own word list (`dictionary` false), or names one
// dictionary of the document that holds it (true). Stored under the built-in
// key at `path`, as the agent stores a reply.
bool storeDocumentSharingOneList(const std::string& path, int count, bool dictionary) {
  const std::string words = qvp_test::soapStrings(sharedKeywords());
  qvp_test::PolicyDocument document;
  if (dictionary) document.global("dictionaries", qvp_test::soapItem("Shared", words));
  for (int i = 0; i < count; ++i) {
    qvp_test::SoapEntries policy = {
        {"kind", "0"}, {"policy-action", "report"}, {"content", qvp_test::soapItem("wordlist", "report")}};
    if (dictionary) {
      policy.emplace_back("dictionary-list", qvp_test::soapStrings({"Shared"}));
    } else {
      policy.emplace_back("word-list", words);
    }
    document.policy("P" + std::to_string(i), policy);
  }
  return qvp::EncryptedFileWriter::writeFile(
      path, qvp_test::familyReply("Reprovision", "ContentFilteringResponse", document));
}

// The same through the stored document, as the agent loads it: decrypted,
// parsed and read whole, every policy's list with it (the goal: 300 policies
// cost at most three times what one costs).
void BM_LoadStoredPoliciesSharingOneList(benchmark::State& state) {
  const std::string folder = qvp_bench::memoryScratchFolder("policy-scale");
  const std::string path = folder + "/reprovision.db";
  if (folder.empty() || !storeDocumentSharingOneList(path, static_cast<int>(state.range(0)), state.range(1) != 0)) {
    state.SkipWithError("no stored document");
    return;
  }
  cf::ScannerConfig config(nullptr);
  for (auto _ : state) {
    if (!config.loadConfig(path.c_str(), false, nullptr)) state.SkipWithError("the document did not load");
  }
  unlink(path.c_str());
  rmdir(folder.c_str());
}
BENCHMARK(BM_LoadStoredPoliciesSharingOneList)
    ->ArgsProduct({{1, 30, 300}, {0, 1}})
    ->ArgNames({"policies", "dictionary"})
    ->Unit(benchmark::kMillisecond);

// Text made of the listed keywords (arg 1: 1), or English prose (0).
const std::string& scannedText(bool keywords) {
  static const std::string prose = qvp_bench::englishText(SCANNED_SIZE);
  static const std::string listed = [] {
    std::string text;
    for (std::size_t i = 0; text.size() < SCANNED_SIZE; ++i) text += sharedKeywords()[i % SHARED_KEYWORDS] + " ";
    return text;
  }();
  return keywords ? listed : prose;
}

void BM_ScanUnderPoliciesSharingOneList(benchmark::State& state) {
  const auto installed = policiesSharingOneList(static_cast<int>(state.range(0)));
  const std::string& text = scannedText(state.range(1) != 0);
  cf::ScannerConfig config(nullptr);
  config.installPolicies(installed);
  cf::PolicySet policies;
  config.getPoliciesList(policies);
  std::uint64_t threats = 0;
  for (auto _ : state) {
    cf::ScanContext context("bench", policies, &config, cf::FILE_OPERATION_TRANSFER, qvp_bench::countThreat,
                            &threats, nullptr, cf::ProcessInfo("bench"), nullptr, nullptr);
    qvp_bench::forEachPiece(text, [&](const char* piece, std::size_t length) {
      benchmark::DoNotOptimize(config.wordListSearch(piece, length, context));
    });
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  state.counters["threats_per_pass"] =
      benchmark::Counter(static_cast<double>(threats) / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_ScanUnderPoliciesSharingOneList)
    ->ArgsProduct({{1, 30, 300}, {0, 1}})
    ->ArgNames({"policies", "keywords"})
    ->Unit(benchmark::kMillisecond);

// Project codes of three letters, four digits, each prefix its own expression:
// no text matches two of them, so the registry and grep count the same matches.
void BM_RegExpSearchBesideGrep(benchmark::State& state) {
  const std::size_t count = static_cast<std::size_t>(state.range(0));
  const std::vector<std::string> prefixes = qvp_bench::codePrefixes(count);
  std::vector<std::string> findings;
  for (std::size_t i = 0; i < 8; ++i) findings.push_back(prefixes[(i * 37) % count] + "-" + std::to_string(1000 + i));
  const std::string text = qvp_bench::proseWithFindings(findings, 500, 8u << 20);

  cf::RegularExpressions::ExpressionList expressions;
  std::string patterns;
  for (const std::string& prefix : prefixes) {
    expressions.emplace_back("\\b" + prefix + "-[0-9]{4}\\b", prefix);
    patterns += "\\b" + prefix + "-[0-9]{4}\\b\n";
  }
  auto policy = reportPolicy("Bench", "regex");
  cf::RegularExpressions registry;
  registry.setRegExpContainer(expressions, policy);

  // grep over the same text and expressions, its best of a few runs.
  char folderTemplate[] = "/tmp/qvp-bench-regex-XXXXXX";
  const std::string folder = mkdtemp(folderTemplate) != nullptr ? folderTemplate : "";
  if (folder.empty()) {
    state.SkipWithError("no scratch folder");
    return;
  }
  std::ofstream(folder + "/text") << text;
  std::ofstream(folder + "/patterns") << patterns;
  double grepSeconds = 1e9;
  double grepMatches = 0;
  for (int run = 0; run < 3; ++run) {
    const double start = wallSeconds();
    const std::string command = "grep -E -o -f '" + folder + "/patterns' '" + folder + "/text' | wc -l";
    std::FILE* grep = popen(command.c_str(), "r");
    if (grep == nullptr) break;
    unsigned long matches = 0;
    if (std::fscanf(grep, "%lu", &matches) == 1) grepMatches = static_cast<double>(matches);
    pclose(grep);
    grepSeconds = std::min(grepSeconds, wallSeconds() - start);
  }
  std::remove((folder + "/text").c_str());
  std::remove((folder + "/patterns").c_str());
  rmdir(folder.c_str());

  std::uint64_t threats = 0;
  const double start = wallSeconds();
  for (auto _ : state) {
    cf::ScanContext context("bench", cf::PolicySet{policy}, nullptr, cf::FILE_OPERATION_TRANSFER,
                            qvp_bench::countThreat, &threats, nullptr, cf::ProcessInfo("bench"), nullptr, nullptr);
    qvp_bench::forEachPiece(text, [&](const char* piece, std::size_t length) {
      benchmark::DoNotOptimize(registry.regExpSearch(piece, length, context));
    });
  }
  const double elapsed = wallSeconds() - start;
  const double bytes = static_cast<double>(state.iterations()) * static_cast<double>(text.size());
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  state.counters["matches_per_pass"] = static_cast<double>(threats) / static_cast<double>(state.iterations());
  state.counters["grep_matches"] = grepMatches;
  state.counters["of_grep"] = (bytes / elapsed) / (static_cast<double>(text.size()) / grepSeconds);
}
BENCHMARK(BM_RegExpSearchBesideGrep)->Arg(4)->Arg(10)->Arg(100)->Arg(500)->Unit(benchmark::kMillisecond)->Iterations(3);

// The peak resident size a load of `keywords` distinct keywords adds, per
// keyword. Run alone (--benchmark_filter), as the peak is the process's.
void BM_KeywordLoadMemory(benchmark::State& state) {
  const std::size_t count = static_cast<std::size_t>(state.range(0));
  std::vector<std::string> keywords;
  keywords.reserve(count);
  for (std::size_t i = 0; i < count; ++i) keywords.push_back("keyword" + std::to_string(i * 7919 % 1000003) + "x");
  const std::string list = wordListOf(keywords);
  auto policy = reportPolicy("Words", "wordlist");
  double perKeyword = 0;
  for (auto _ : state) {
    cf::ScannerConfig config(nullptr);
    qvp_bench::resetPeakResident();
    const double before = qvp_bench::peakResidentSinceResetMiB();
    config.installPolicies({{policy, list}});
    perKeyword = (qvp_bench::peakResidentSinceResetMiB() - before) * 1048576.0 / static_cast<double>(count);
  }
  state.counters["bytes_per_keyword"] = perKeyword;
}
BENCHMARK(BM_KeywordLoadMemory)->Arg(10000)->Arg(30000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(1);

// The kernel's rights table replaced by a table of `lines` lines (each its own
// vendor), and one device decision over it, which walks every line.
void BM_KernelRightsTable(benchmark::State& state) {
  const int lines = static_cast<int>(state.range(0));
  IOService::getResourceService();
  IOService* started =
      qvp_kernel_platform::startDriver("com_varnholt_driver_QVPDeviceRights", IOService::getResourceService());
  auto* rights = OSDynamicCast(com_varnholt_driver_QVPDeviceRights, started);
  if (rights == nullptr) {
    state.SkipWithError("the rights service did not start");
    return;
  }
  OSSet* table = OSSet::withCapacity(static_cast<unsigned int>(lines));
  char line[64];
  for (int i = 0; i < lines; ++i) {
    std::snprintf(line, sizeof(line), "1\t%x\t1690\tSERIAL%d\t0", 0x1000 + i, i);
    OSString* text = OSString::withCString(line);
    table->setObject(text);
    text->release();
  }
  OSDictionary* properties = OSDictionary::withCapacity(1);
  properties->setObject("rights-list", table);
  DeviceInfo device;
  device.setDeviceType(DEVICE_TYPE_USB_STORAGE);
  device.setVendorId(0x1000 + lines / 2);
  device.setProductId(0x1690);
  const std::string serial = "  serial" + std::to_string(lines / 2) + " ";
  device.setSerialNumber(serial.c_str());

  double replaceSeconds = 0;
  double decisionSeconds = 0;
  for (auto _ : state) {
    double start = wallSeconds();
    if (rights->setProperties(properties) != kIOReturnSuccess) state.SkipWithError("the table was refused");
    replaceSeconds += wallSeconds() - start;
    start = wallSeconds();
    if (rights->findDeviceRight(&device) != DEVICE_RIGHT_DENY) state.SkipWithError("the device was not found");
    decisionSeconds += wallSeconds() - start;
  }
  properties->release();
  table->release();
  started->terminate();
  started->release();
  state.counters["replace_ms"] = replaceSeconds * 1000 / static_cast<double>(state.iterations());
  state.counters["decision_us"] = decisionSeconds * 1e6 / static_cast<double>(state.iterations());
}
BENCHMARK(BM_KernelRightsTable)->Arg(10000)->Arg(30000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
