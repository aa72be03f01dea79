// Scans of nested archives and of a mail with an archive attached, on three
// threads, while another thread puts documents in force by turns (one of them
// never scans plain text) with the nesting depth and metadata settings changed
// before each load, and a third switches the offline password on and off:
// every scan finds what a quiet scan under the load its context holds finds.

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "dlp/cap/PolicyDocumentFixture.h"
#include "dlp/cap/StoreServices.h"
#include "src/dlp/cap/IgnoredMimeTypes.h"
#include "src/dlp/cap/LoadedPolicies.h"
#include "src/dlp/cap/ScanContext.h"
#include "src/dlp/cap/ScanPipeline.h"
#include "src/dlp/cap/ScannerConfig.h"
#include "src/dlp/cap/discovery/PersistentScanCache.h"
#include "support/FilterTestSupport.h"
#include "support/TempRoot.h"

namespace {

using cf::ScannerConfig;
using qvp_test::PolicyDocument;
using qvp_test::soapItem;
using qvp_test::soapStrings;

const char SETTINGS_FOLDER[] = "/private/etc/qvp/";

struct ItemScan {
  ItemScan(ScannerConfig& config, cf::DlpAppServicesInterface* services, const std::string& path)
      : context(path, policiesOf(config), &config, cf::FILE_OPERATION_TRANSFER, &ItemScan::record, this, services,
                cf::ProcessInfo("Finder"), nullptr, nullptr) {}
  static cf::PolicySet policiesOf(const ScannerConfig& config) {
    cf::PolicySet policies;
    config.getPoliciesList(policies);
    return policies;
  }
  static bool record(cf::ScanContext& context, cf::ThreatType, const char*, const char* text, unsigned long length,
                     const char*, ActionType, const char*, void* userData, bool, unsigned long long,
                     const cf::ThreatLocation&, const contextual::MatchInfo&) {
    if (std::string(text, length) == "confidential") static_cast<ItemScan*>(userData)->found.insert(context.itemName);
    return true;
  }
  // What decides what the scan finds: the load its context holds.
  std::tuple<bool, bool, unsigned, bool> load() const {
    const auto& loaded = *context.loaded;
    return {loaded.policies.empty(), loaded.ignoredMimes->shouldScanMimeType("text/plain"),
            static_cast<unsigned>(loaded.maxRecursionLevel), loaded.metadataExtraction};
  }
  cf::ScanContext context;
  std::set<std::string> found;
};

PolicyDocument keywordPolicy() {
  PolicyDocument document;
  document.policy("Words", {{"kind", "0"},
                            {"policy-action", "report"},
                            {"content", soapItem("wordlist", "report")},
                            {"word-list", soapStrings({"confidential"})}});
  return document;
}

class ReloadStorm : public ::testing::Test {
 protected:
  void SetUp() override { qvp_test::prepareForPolicyLoads(root); }
  void TearDown() override {
    cf::resetFirstPolicyLoadForTesting();
    scan_persist::PersistentScanCache::deleteInstanceForTesting();
  }
  std::string storedFile(const std::string& name) const { return root.path(std::string(SETTINGS_FOLDER) + name); }
  qvp_test::TempRoot root;
  qvp_test::StoreServices services;
};

TEST_F(ReloadStorm, NestedArchivesAndMailPartsFindWhatTheirOwnLoadFinds) {
  const std::string folder = root.path("/Users/ann/Documents");
  qvp_test::makeDirectories(folder);
  const std::string script =
      "/usr/bin/python3 -c \"\n"
      "import zipfile, io, base64\n"
      "def z(name, members, inner=None):\n"
      "    b = io.BytesIO()\n"
      "    with zipfile.ZipFile(b, 'w', zipfile.ZIP_DEFLATED) as f:\n"
      "        for i in range(members):\n"
      "            f.writestr('%s%03d.txt' % (name, i), 'Part %d is confidential.\\n' % i)\n"
      "        if inner: f.writestr(inner[0], inner[1])\n"
      "    return b.getvalue()\n"
      "deep = z('deep', 40)\n"
      "mid = z('mid', 40, ('deep.zip', deep))\n"
      "outer = z('outer', 120, ('mid.zip', mid))\n"
      "open('nested.zip', 'wb').write(outer)\n"
      "mail = 'From: a@example.com\\nTo: b@example.com\\nSubject: s\\nMIME-Version: 1.0\\n'\n"
      "mail += 'Content-Type: multipart/mixed; boundary=XX\\n\\n--XX\\nContent-Type: text/plain\\n\\n'\n"
      "mail += 'The body is confidential.\\n--XX\\nContent-Type: application/zip; name=a.zip\\n'\n"
      "mail += 'Content-Disposition: attachment; filename=a.zip\\nContent-Transfer-Encoding: base64\\n\\n'\n"
      "mail += base64.encodebytes(mid).decode() + '--XX--\\n'\n"
      "open('mail.eml', 'w').write(mail)\n"
      "\"";
  ASSERT_TRUE(filter_test::shell(folder, script));
  const std::vector<std::string> files = {folder + "/nested.zip", folder + "/mail.eml"};
  const std::string scanning = storedFile("scanning.db");
  const std::string ignoring = storedFile("ignoring.db");
  qvp_test::storeReply(scanning, qvp_test::contentReply(keywordPolicy()));
  qvp_test::storeReply(ignoring,
                       qvp_test::contentReply(keywordPolicy().global("cap_ignored_mimes", soapStrings({"text/plain"}))));
  ScannerConfig config(&services);

  // What a quiet scan finds under each load, by what decides it.
  const char* const depths[] = {"0", "1", "2"};
  const char* const metadata[] = {"0", "1"};
  std::map<std::tuple<bool, bool, unsigned, bool>, std::map<std::string, std::set<std::string>>> quiet;
  for (const std::string& document : {scanning, ignoring}) {
    for (const char* depth : depths) {
      for (const char* meta : metadata) {
        services.store.setOptionString("cap.text_extractor_max_recursion_level", depth, false);
        services.store.setOptionString("scan.metadata", meta, false);
        ASSERT_TRUE(config.loadConfig(document.c_str(), false, nullptr));
        for (const std::string& file : files) {
          ItemScan scan(config, &services, file);
          cf::scanFileByPath(scan.context, config);
          quiet[scan.load()][file] = scan.found;
        }
      }
    }
  }
  config.setActivePwdForCAP(true);
  for (const std::string& file : files) {
    ItemScan scan(config, &services, file);
    cf::scanFileByPath(scan.context, config);
    quiet[scan.load()][file] = scan.found;
  }
  config.setActivePwdForCAP(false);
  ASSERT_GT(quiet.size(), 4u);
  std::set<std::size_t> distinctCounts;
  for (const auto& [load, found] : quiet) {
    for (const auto& [file, items] : found) distinctCounts.insert(items.size());
  }
  std::string counts;
  for (std::size_t count : distinctCounts) counts += std::to_string(count) + " ";
  std::printf("%zu loads told apart; items found per file under them: %s\n", quiet.size(), counts.c_str());
  // The depth and the ignored type both change what is found.
  EXPECT_GT(distinctCounts.size(), 3u);

  std::atomic<bool> stop{false};
  std::atomic<int> loads{0};
  std::atomic<int> switches{0};
  std::thread reloader([&] {
    for (int i = 0; !stop; ++i) {
      services.store.setOptionString("cap.text_extractor_max_recursion_level", depths[i % 3], false);
      services.store.setOptionString("scan.metadata", metadata[(i / 3) % 2], false);
      config.loadConfig((i % 2 == 0 ? ignoring : scanning).c_str(), false, nullptr);
      ++loads;
    }
  });
  std::thread password([&] {
    for (int i = 0; !stop; ++i) {
      config.setActivePwdForCAP(i % 2 == 0);
      ++switches;
      std::this_thread::yield();
    }
  });
  std::atomic<int> scans{0};
  std::atomic<int> unknownLoads{0};
  std::vector<std::string> wrong;
  std::mutex wrongLock;
  std::vector<std::thread> scanners;
  for (int t = 0; t < 3; ++t) {
    scanners.emplace_back([&, t] {
      for (int i = 0; i < 30; ++i) {
        const std::string& file = files[(t + i) % files.size()];
        ItemScan scan(config, &services, file);
        cf::scanFileByPath(scan.context, config);
        ++scans;
        if (std::get<0>(scan.load())) {
          // No policy in force (the password): nothing can be found.
          if (!scan.found.empty()) {
            std::lock_guard<std::mutex> lock(wrongLock);
            wrong.push_back(file + ": found under no policy");
          }
          continue;
        }
        const auto expected = quiet.find(scan.load());
        if (expected == quiet.end()) {
          ++unknownLoads;
          continue;
        }
        if (expected->second.at(file) != scan.found) {
          std::lock_guard<std::mutex> lock(wrongLock);
          wrong.push_back(file + ": found " + std::to_string(scan.found.size()) + " items, quiet " +
                          std::to_string(expected->second.at(file).size()));
        }
      }
    });
  }
  for (std::thread& scanner : scanners) scanner.join();
  stop = true;
  reloader.join();
  password.join();
  config.setActivePwdForCAP(false);
  std::string named;
  for (const std::string& each : wrong) named += each + "\n";
  EXPECT_TRUE(wrong.empty()) << wrong.size() << " of " << scans << " scans (" << loads << " loads, " << switches
                             << " password switches):\n"
                             << named;
  EXPECT_EQ(unknownLoads.load(), 0);
  std::printf("%d scans, %d loads, %d password switches\n", scans.load(), loads.load(), switches.load());
}

}  // namespace
