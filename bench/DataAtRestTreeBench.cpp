// A data-at-rest job over a real tree, as the agent runs it: a copy of the
// system's documentation ("/usr/share/doc", the regular files) with planted
// texts, Word documents and PDFs that hold card numbers, names and a marking,
// under "/Users" of a private root on a memory file system; and the same job
// over the benchmarks' tree of 10,000 ordinary files (prose, C source, CSV,
// JSON, HTML, mail). The server's order is stored in "sdr.db"; the job
// discovers the files, scans each one through the filter chain (typing
// included) and records files and findings in "scan_jobs.db", without its
// pauses. Beside it, in the same run, `grep -rlE` looks for the same cards,
// names and marking over the same tree. Both are timed in processor time (the
// job's whole process, grep's own), so the load of a shared machine counts
// against neither; "of_grep" is the job's files per processor second over
// grep's.
//
// The argument chooses the policy: 0 names no file type, so UTF-8 text without
// a mark of another type is typed without libmagic's database tests; 1 also
// monitors a type that only those tests can tell in text, so every text is
// typed with the database's copies for the types the engine reads; 2 monitors
// a source-code type instead, so every text is typed with the whole database.
// The runs with 1 and 2 compare their findings with the run with 0 before
// them: "same_findings" is 1 when they are identical.
//
// QVP_BENCH_FINDINGS names a file that receives the job's findings, one per
// line (path, finding, text), sorted, to compare two builds.

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/ChainBench.h"
#include "bench/EnglishText.h"
#include "bench/OfficePackage.h"
#include "bench/OrdinaryFiles.h"
#include "bench/ScratchFolder.h"
#include "src/db/DbConnection.h"
#include "src/dlp/cap/data_at_rest/ScanJobManager.h"
#include "src/util/EncryptedFileWriter.h"
#include "tests/dlp/cap/PolicyDocument.h"
#include "tests/dlp/cap/StoreServices.h"
#include "tests/support/OnePagePdf.h"

namespace {

const char DOCUMENTATION[] = "/usr/share/doc";
const char POLICY_HASH[] = "bench-tree";
constexpr int PLANTED_TEXTS = 600;
constexpr int PLANTED_DOCUMENTS = 150;
constexpr int PLANTED_PDFS = 150;

// The type each argument's policy monitors: none; one that only libmagic's
// database tests tell in text; a source-code type that only the tests left out
// of the database's copies give.
const char* const MONITORED_TYPES[] = {nullptr, "application/x-dbf", "application/javascript"};

const char* const CARDS[] = {"4111111111111111", "5555555555554444", "378282246310005", "6011111111111117"};
// Names as they stand in the documentation's authors and copyright files, and a
// marking.
const char* const KEYWORDS[] = {"Clécio", "François", "Müller", "Rosenkränzer", "Courtès", "confidential"};
// What grep looks for: the same cards written with or without separators, the
// same names and marking.
const char GREP_PATTERN[] =
    "[0-9]{4}[ -]?[0-9]{4}[ -]?[0-9]{4}[ -]?[0-9]{4}|3[47][0-9]{2}[ -]?[0-9]{6}[ -]?[0-9]{5}|"
    "Clécio|François|Müller|Rosenkränzer|Courtès|confidential";

// Files of the tree: the copied documentation and the planted files.
struct Tree {
  std::string root;
  std::string users;
  std::size_t files = 0;
  bool complete = false;
};

bool writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
  return static_cast<bool>(out.flush());
}

// Copies the regular files below `from` into `to`, folders made as needed, links
// and anything unreadable left out; the number copied.
std::size_t copyRegularFiles(const std::string& from, const std::string& to) {
  namespace fs = std::filesystem;
  std::size_t copied = 0;
  std::error_code error;
  for (fs::recursive_directory_iterator it(from, fs::directory_options::skip_permission_denied, error), end;
       it != end; it.increment(error)) {
    if (error) break;
    if (it->is_symlink() || !it->is_regular_file()) continue;
    const fs::path target = fs::path(to) / fs::relative(it->path(), from);
    fs::create_directories(target.parent_path(), error);
    if (fs::copy_file(it->path(), target, fs::copy_options::overwrite_existing, error)) ++copied;
  }
  return copied;
}

// Planted text `i`: prose with a card, a name or the marking in some.
std::string plantedText(int i) {
  std::string text = qvp_bench::englishText(1024u << (i % 5), 300 + static_cast<std::uint64_t>(i));
  if (i % 3 == 0) text += "\nCard on file: " + std::string(CARDS[i % 4]) + ".\n";
  if (i % 4 == 1) text += "\nWritten by " + std::string(KEYWORDS[i % 5]) + " and the team.\n";
  if (i % 10 == 2) text += "\nThis memo is confidential.\n";
  return text;
}

std::string wordDocument(const std::string& text) {
  const std::string document =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<w:document "
      "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body><w:p><w:r>"
      "<w:t xml:space=\"preserve\">" +
      text + "</w:t></w:r></w:p></w:body></w:document>";
  return qvp_bench::makePackage({
      {"[Content_Types].xml", "<?xml version=\"1.0\"?>\n<Types/>"},
      {"_rels/.rels", qvp_bench::rels({{"officeDocument", "word/document.xml"}})},
      {"word/document.xml", document},
  });
}

bool plantFiles(const std::string& folder) {
  std::filesystem::create_directories(folder);
  for (int i = 0; i < PLANTED_TEXTS; ++i) {
    if (!writeFile(folder + "/memo" + std::to_string(i) + ".txt", plantedText(i))) return false;
  }
  for (int i = 0; i < PLANTED_DOCUMENTS; ++i) {
    const std::string text = qvp_bench::englishText(2000, 900 + static_cast<std::uint64_t>(i)) + " card " +
                             CARDS[i % 4] + " " + KEYWORDS[i % 6];
    if (!writeFile(folder + "/report" + std::to_string(i) + ".docx", wordDocument(text))) return false;
  }
  for (int i = 0; i < PLANTED_PDFS; ++i) {
    // A page's text is a PDF string literal: ASCII words and the card.
    const std::string text = qvp_bench::englishText(300, 1200 + static_cast<std::uint64_t>(i)) + " card " +
                             CARDS[i % 4];
    if (!writeFile(folder + "/statement" + std::to_string(i) + ".pdf", filter_test::onePagePdf(text))) return false;
  }
  return true;
}

// A tree made once in a memory folder for the whole program by `fill` (the
// number of files it put below "/Users", 0 when it failed), removed when the
// program exits.
struct MadeTree : Tree {
  MadeTree(const std::string& name, const std::function<std::size_t(const std::string& users)>& fill) {
    root = qvp_bench::memoryScratchFolder(name);
    if (root.empty()) return;
    users = root + "/Users";
    // The job's temporary files (PDF, RAR and legacy Office documents spool to
    // one) go to the private root's "/tmp".
    std::error_code ignored;
    std::filesystem::create_directories(root + "/tmp", ignored);
    files = fill(users);
    complete = files != 0;
  }
  ~MadeTree() {
    std::error_code ignored;
    if (!root.empty()) std::filesystem::remove_all(root, ignored);
  }
};

const Tree& documentationTree() {
  static const MadeTree tree("doc-tree", [](const std::string& users) -> std::size_t {
    const std::size_t copied = copyRegularFiles(DOCUMENTATION, users + "/doc");
    if (copied == 0 || !plantFiles(users + "/planted")) return 0;
    return copied + PLANTED_TEXTS + PLANTED_DOCUMENTS + PLANTED_PDFS;
  });
  return tree;
}

const Tree& ordinaryFilesTree() {
  static const MadeTree tree("ordinary-tree", [](const std::string& users) -> std::size_t {
    const std::string folder = users + "/ordinary";
    std::filesystem::create_directories(folder);
    for (int i = 0; i < qvp_bench::ORDINARY_FILES; ++i) {
      if (!writeFile(folder + "/" + qvp_bench::ordinaryFileName(i),
                     qvp_bench::ordinaryFile(i, qvp_bench::ordinaryFileSize(i)))) {
        return 0;
      }
    }
    return qvp_bench::ORDINARY_FILES;
  });
  return tree;
}

// The job's findings, collected on its thread.
class Findings {
 public:
  static bool record(cf::ScanContext& context, cf::ThreatType, const char* threatName, const char* text,
                     unsigned long length, const char*, ActionType, const char*, void* userData, bool,
                     unsigned long long, const cf::ThreatLocation&, const contextual::MatchInfo&) {
    auto* self = static_cast<Findings*>(userData);
    std::lock_guard<std::mutex> guard(self->lock_);
    self->lines_.push_back(context.path + " | " + threatName + " | " + std::string(text, length));
    return true;
  }
  // The findings in order, each path below `root` given from the root.
  std::vector<std::string> sorted(const std::string& root) {
    std::lock_guard<std::mutex> guard(lock_);
    std::vector<std::string> lines = lines_;
    for (std::string& line : lines) {
      if (line.compare(0, root.size(), root) == 0) line.erase(0, root.size());
    }
    std::sort(lines.begin(), lines.end());
    return lines;
  }

 private:
  std::mutex lock_;
  std::vector<std::string> lines_;
};

// The order of a clean discovery of "/Users" under a policy that reports the
// cards and the keywords, and with `monitoredType` also that file type, stored
// as re-provisioning stores it.
bool storeOrder(const std::string& settings, qvp_test::StoreServices& services, const char* monitoredType) {
  std::vector<std::string> keywords(std::begin(KEYWORDS), std::end(KEYWORDS));
  qvp_test::PolicyDocument document;
  document.global("sdr_action", "1").global("sdr_scan_id", "bench");
  qvp_test::SoapEntries policy = {{"kind", "0"},
                                  {"policy-action", "report"},
                                  {"content", qvp_test::soapItems({{"credit-card", qvp_test::soapItems({
                                                                                       {"visa", "report"},
                                                                                       {"mastercard", "report"},
                                                                                       {"amex", "report"},
                                                                                       {"discover", "report"},
                                                                                   })},
                                                                   {"wordlist", "report"}})},
                                  {"word-list", qvp_test::soapStrings(keywords)}};
  if (monitoredType != nullptr) {
    policy.emplace_back("file-type", qvp_test::soapItem("types", qvp_test::soapStrings({monitoredType})));
  }
  document.policy("Discovery", policy);
  const std::string reply = qvp_test::familyReply("Reprovision", "DataRestResponse", document);
  if (!qvp::EncryptedFileWriter::writeFile(settings + "sdr.db", reply)) return false;
  services.store.setOptionString("sdr_hash", POLICY_HASH, false);
  return true;
}

// One job over the tree: its processor seconds, or below 0 when it failed.
double runJob(const Tree& tree, const char* monitoredType, Findings& findings, std::size_t& recorded) {
  const std::string settings = tree.root + "/private/etc/qvp/";
  std::error_code ignored;
  std::filesystem::remove_all(settings, ignored);
  std::filesystem::create_directories(settings);
  qvp_test::StoreServices services;
  if (!storeOrder(settings, services, monitoredType)) return -1;
  qvp::ScanJobManager::Settings withoutPauses;
  withoutPauses.pacing.lockYield = std::chrono::milliseconds(0);
  withoutPauses.pacing.waitBeforeScan = std::chrono::milliseconds(0);

  const double start = qvp_bench::processorSeconds();
  {
    qvp::ScanJobManager manager(settings.c_str(), POLICY_HASH, &Findings::record, &findings, false, &services,
                                withoutPauses);
    while (manager.isBusy()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const double seconds = qvp_bench::processorSeconds() - start;
  qvp::DbConnection database(settings + "scan_jobs.db", qvp::LOCAL_SCAN_JOBS_DB);
  qvp::DbStatement count = database.createStatement("select count(*) from cap_file where scan_count > 0");
  const qvp::DbRowProxy row = count.uniqueResult();
  recorded = row.isInvalid() ? 0 : static_cast<std::size_t>(row.getInt64(0));
  return seconds;
}

// The findings of the runs without a monitored type, by tree.
std::map<const Tree*, std::vector<std::string>>& findingsWithoutTypeRules() {
  static std::map<const Tree*, std::vector<std::string>> findings;
  return findings;
}

void runJobsBesideGrep(benchmark::State& state, const Tree& tree) {
  if (!tree.complete) {
    state.SkipWithError("could not make the tree");
    return;
  }
  const char* const monitoredType = MONITORED_TYPES[state.range(0)];
  setenv("QVP_ROOT", tree.root.c_str(), 1);
  Findings findings;
  std::size_t scanned = 0;
  double jobSeconds = 0;
  double grepSeconds = 0;
  for (auto _ : state) {
    const double seconds = runJob(tree, monitoredType, findings, scanned);
    if (seconds < 0 || scanned != tree.files) {
      state.SkipWithError("the job did not scan every file");
      break;
    }
    state.SetIterationTime(seconds);
    jobSeconds += seconds;
    const char* const grep[] = {"/usr/bin/grep", "-rlE", GREP_PATTERN, tree.users.c_str(), nullptr};
    const qvp_bench::ToolRun run = qvp_bench::runReferenceTool(grep);
    if (run.seconds < 0) {
      state.SkipWithError("grep failed");
      break;
    }
    grepSeconds += run.seconds;
  }
  unsetenv("QVP_ROOT");
  const double files = static_cast<double>(tree.files) * static_cast<double>(state.iterations());
  state.counters["files"] = static_cast<double>(tree.files);
  state.counters["files_per_s"] = jobSeconds > 0 ? files / jobSeconds : 0;
  state.counters["grep_files_per_s"] = grepSeconds > 0 ? files / grepSeconds : 0;
  state.counters["of_grep"] = jobSeconds > 0 ? grepSeconds / jobSeconds : 0;
  // Each finding once: every iteration finds the same.
  std::vector<std::string> found = findings.sorted(tree.root);
  found.erase(std::unique(found.begin(), found.end()), found.end());
  state.counters["findings"] = static_cast<double>(found.size());
  // The content's findings: what the monitored type adds is its own.
  std::vector<std::string> content;
  std::copy_if(found.begin(), found.end(), std::back_inserter(content),
               [](const std::string& line) { return line.find(" | file-type | ") == std::string::npos; });
  if (monitoredType == nullptr) {
    findingsWithoutTypeRules()[&tree] = content;
  } else if (findingsWithoutTypeRules().count(&tree) != 0) {
    state.counters["same_findings"] = findingsWithoutTypeRules()[&tree] == content ? 1 : 0;
  }
  if (const char* output = getenv("QVP_BENCH_FINDINGS")) {
    std::ofstream out(std::string(output) + (state.range(0) == 0 ? "" : "." + std::to_string(state.range(0))));
    for (const std::string& line : found) out << line << '\n';
  }
}

void BM_DataAtRestJobOverTheDocumentationTree(benchmark::State& state) {
  runJobsBesideGrep(state, documentationTree());
}
BENCHMARK(BM_DataAtRestJobOverTheDocumentationTree)
    ->DenseRange(0, 2)
    ->Unit(benchmark::kSecond)
    ->UseManualTime()
    ->Iterations(1);

void BM_DataAtRestJobOverOrdinaryFiles(benchmark::State& state) { runJobsBesideGrep(state, ordinaryFilesTree()); }
BENCHMARK(BM_DataAtRestJobOverOrdinaryFiles)->DenseRange(0, 2)->Unit(benchmark::kSecond)->UseManualTime()->Iterations(1);

}  // namespace
